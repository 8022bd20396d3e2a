#include "module.hpp"

#include "function.hpp"
#include "ops.hpp"

namespace vandrel {

RuntimeState& runtime_state(PyObject* module) {
    return *static_cast<RuntimeState*>(PyModule_GetState(module));
}

namespace {

int traverse_module(PyObject* module, visitproc visit, void* arg) noexcept {
    if (auto* state = static_cast<RuntimeState*>(PyModule_GetState(module))) {
        Py_VISIT(state->function_type);
    }
    return 0;
}

int clear_module(PyObject* module) noexcept {
    if (auto* state = static_cast<RuntimeState*>(PyModule_GetState(module))) {
        Py_CLEAR(state->function_type);
    }
    return 0;
}

void free_module(void* module) noexcept { clear_module(static_cast<PyObject*>(module)); }

}  // namespace

PyModuleDef make_module_def(const char* name, PyModuleDef_Slot* slots) {
    return PyModuleDef{
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = name,
        .m_doc = nullptr,
        .m_size = sizeof(RuntimeState),
        .m_methods = nullptr,
        .m_slots = slots,
        .m_traverse = traverse_module,
        .m_clear = clear_module,
        .m_free = free_module,
    };
}

void init_runtime(PyObject* module) {
    runtime_state(module).function_type = make_function_type(module);
}

void add_global(PyObject* module, const Name& name, const Ref& value) {
    check_status(PyModule_AddObjectRef(module, name.text(), value.get()));
}

void import_global(PyObject* module, const Name& name) {
    add_global(module, name, import(name.text()));
}

void import_global_from(PyObject* module, const char* package, const Name& name) {
    add_global(module, name, import_from(package, name.text()));
}

}  // namespace vandrel
