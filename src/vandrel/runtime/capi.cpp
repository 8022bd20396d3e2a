#include "capi.hpp"

#include "ref.hpp"

namespace vandrel::capi {

/* ------------------------------------------------------------------------ */
/* Watching module namespaces                                               */
/* ------------------------------------------------------------------------ */

namespace {

/// The watcher one module adds for all four, and the epoch it advances.
/// Its address is what the modules share; the layout is fixed, since any
/// module of the package may have made it.
struct NamespaceWatch {
    int watcher_id;
    std::uint64_t epoch;  ///< starts at 1: 0 means "not watched"
};
static_assert(sizeof(NamespaceWatch) == 16);

/// This module's own, used if it is the first to need one. Static storage:
/// the watcher may call back until the interpreter ends.
NamespaceWatch own_watch{-1, 1};

int on_namespace_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    ++own_watch.epoch;
    return 0;
}

/// The shared watch once found or made; `watch_unavailable` once every
/// watcher id was found taken.
NamespaceWatch* shared_watch = nullptr;
bool watch_unavailable = false;

/// The key in the interpreter's state dictionary (and the capsule's name;
/// a change of `NamespaceWatch` takes a new one).
constexpr const char* watch_key = "vandrel.runtime.namespace_watch.v1";

NamespaceWatch* find_or_add_watch() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!state) {
        return nullptr;  // no state dictionary: nothing is kept
    }
    PyObject* found = PyDict_GetItemString(state, watch_key);  // borrowed, raises nothing
    if (found) {
        void* shared = PyCapsule_GetPointer(found, watch_key);
        if (!shared) {
            throw PyError{};
        }
        return static_cast<NamespaceWatch*>(shared);
    }
    int id = PyDict_AddWatcher(on_namespace_event);
    if (id < 0) {
        PyErr_Clear();  // every id taken: correct without, only slower
        return nullptr;
    }
    own_watch.watcher_id = id;
    Ref capsule = check(PyCapsule_New(&own_watch, watch_key, nullptr));
    check_status(PyDict_SetItemString(state, watch_key, capsule.get()));
    return &own_watch;
}

}  // namespace

const std::uint64_t* detail::namespace_epoch = nullptr;

std::uint64_t watch_namespace(PyObject* dict) {
    if (!shared_watch) {
        if (watch_unavailable || !(shared_watch = find_or_add_watch())) {
            watch_unavailable = true;
            return 0;
        }
        detail::namespace_epoch = &shared_watch->epoch;
    }
    check_status(PyDict_Watch(shared_watch->watcher_id, dict));
    return shared_watch->epoch;
}

}  // namespace vandrel::capi
