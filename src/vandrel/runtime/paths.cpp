#include "paths.hpp"

#include "ops.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vandrel {

namespace {

namespace attr {
const Name resolve{"resolve"}, realpath{"realpath"};
}  // namespace attr

/* ------------------------------------------------------------------------ */
/* What the C++ walk stands in for                                           */
/* ------------------------------------------------------------------------ */

/// The pieces of pathlib and os.path the walk stands in for, found once.
/// Kept for the life of the process, like interned names.
struct Pathlib {
    PyObject* posix_path = nullptr;   ///< `pathlib.PosixPath`
    PyObject* resolve = nullptr;      ///< `PosixPath.resolve`, pathlib's own
    PyObject* path_module = nullptr;  ///< the namespace of `os.path`
    PyObject* realpath = nullptr;     ///< `os.path.realpath`, the path module's own
    /// Whether the walk may stand in at all: file names are encoded as
    /// UTF-8 with lone surrogates standing for undecodable bytes, which is
    /// what the walk's byte texts assume.
    bool usable = false;
};

/// Whether `function` is a Python function defined in `module` (the
/// namespace its code reads as globals), rather than one put in its place.
bool defined_in(PyObject* function, PyObject* module) {
    return function && PyFunction_Check(function) &&
           PyFunction_GetGlobals(function) == PyModule_GetDict(module);
}

Pathlib find_pathlib() {
    Pathlib found;
    Ref posix_path = import_from("pathlib", "PosixPath");
    Ref os_path = import_from("os", "path");
    if (!PyType_Check(posix_path.get()) || !PyModule_Check(os_path.get())) {
        return found;
    }
    // pathlib's classes live in `pathlib` up to 3.12 and in `pathlib._local`
    // from 3.13 on: the module `PosixPath` names is the one `resolve` must
    // come from.
    static const Name dunder_module{"__module__"};
    Ref module_name = getattr(posix_path.get(), dunder_module);
    Ref pathlib_module = check(PyImport_Import(module_name.get()));
    PyObject* resolve =
        capi::type_lookup(reinterpret_cast<PyTypeObject*>(posix_path.get()), attr::resolve.get());
    PyObject* realpath =
        PyDict_GetItemWithError(PyModule_GetDict(os_path.get()), attr::realpath.get());
    if (!realpath && PyErr_Occurred()) {
        throw PyError{};
    }
    if (!defined_in(resolve, pathlib_module.get()) || !defined_in(realpath, os_path.get())) {
        return found;
    }
    Ref sys = import("sys");
    static const Name getfilesystemencoding{"getfilesystemencoding"},
        getfilesystemencodeerrors{"getfilesystemencodeerrors"};
    Ref encoding = call_method(sys.get(), getfilesystemencoding);
    Ref errors = call_method(sys.get(), getfilesystemencodeerrors);
    found.usable = PyUnicode_Check(encoding.get()) && PyUnicode_Check(errors.get()) &&
                   PyUnicode_CompareWithASCIIString(encoding.get(), "utf-8") == 0 &&
                   PyUnicode_CompareWithASCIIString(errors.get(), "surrogateescape") == 0;
    found.posix_path = posix_path.release();
    found.resolve = Py_NewRef(resolve);
    found.path_module = Py_NewRef(PyModule_GetDict(os_path.get()));
    found.realpath = Py_NewRef(realpath);
    return found;
}

/// The pieces, found on first use; a failure to find them propagates and
/// is tried again next time.
const Pathlib& pathlib() {
    static std::optional<Pathlib> found;
    if (!found) {
        found = find_pathlib();
    }
    return *found;
}

/// Whether `path.resolve()` would run pathlib's own code for `path`.
bool resolves_as_pathlib(const Pathlib& lib, PyObject* path) {
    if (!lib.usable || !Py_IS_TYPE(path, reinterpret_cast<PyTypeObject*>(lib.posix_path)) ||
        capi::type_lookup(reinterpret_cast<PyTypeObject*>(lib.posix_path), attr::resolve.get()) !=
            lib.resolve) {
        return false;
    }
    PyObject* realpath = PyDict_GetItemWithError(lib.path_module, attr::realpath.get());
    if (!realpath && PyErr_Occurred()) {
        throw PyError{};
    }
    return realpath == lib.realpath;
}

/* ------------------------------------------------------------------------ */
/* The walk                                                                  */
/* ------------------------------------------------------------------------ */
//
// `os.path.realpath(text)` as 3.13 writes it, on encoded texts, without the
// interpreter lock. Up to 3.12 realpath walks a relative path relative to
// the current directory and makes it absolute at the end, stops at a link
// loop, and `resolve` then asks `stat` whether the result runs into a loop;
// 3.13 starts from the current directory and leaves a loop's link in place.
// Without a loop, and without any component failing otherwise than by not
// existing, all of these give the same text: the walk hands over to
// pathlib as soon as either turns up.

/// Holds the interpreter lock released for a scope, as `os.lstat` and
/// `os.readlink` release it around their system calls.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() : saved_(PyEval_SaveThread()) {}
    ~WithoutInterpreterLock() { PyEval_RestoreThread(saved_); }
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

private:
    PyThreadState* saved_;
};

/* The walk's storage --------------------------------------------------- */
//
// The wheels promise to need no C++ runtime newer than the oldest systems
// they install on, and the standard containers of items wider than a byte
// (and `string_view::substr`) call helpers of newer runtimes. The walk
// therefore keeps its texts in one `std::string` and its lists in
// `RawArray`, in memory that needs no interpreter lock.

/// A growable array of trivially copyable items in raw memory.
template <class T>
class RawArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    RawArray() = default;
    ~RawArray() { PyMem_RawFree(items_); }
    RawArray(const RawArray&) = delete;
    RawArray& operator=(const RawArray&) = delete;

    void push_back(const T& item) {
        if (size_ == capacity_) {
            std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
            void* grown = PyMem_RawRealloc(items_, capacity * sizeof(T));
            if (!grown) {
                throw std::bad_alloc();
            }
            items_ = static_cast<T*>(grown);
            capacity_ = capacity;
        }
        items_[size_++] = item;
    }
    T pop_back() noexcept { return items_[--size_]; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + size_; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

/// A text kept in the walk's arena, by its place there, which stays valid
/// as the arena grows.
struct Span {
    std::size_t start = 0;   ///< offset of the first byte
    std::size_t length = 0;  ///< bytes
};

/// The texts the walk's parts point into: the path given, link paths and
/// link targets, and the paths links resolve to.
class Arena {
public:
    Span keep(std::string_view text) {
        Span kept{texts_.size(), text.size()};
        texts_.append(text.data(), text.size());
        return kept;
    }
    std::string_view view(Span span) const { return {texts_.data() + span.start, span.length}; }

private:
    std::string texts_;
};

/// One entry of the stack of parts still to walk: a component, or (with
/// `ends_link` set) the mark that the parts of the target of the link
/// `name` are done, so the path reached is what that link resolves to.
struct Part {
    Span name;               ///< the component, or the link's path
    bool ends_link = false;  ///< the mark, not a component
};

/// A link met on the walk, and what it resolves to once that is known.
struct SeenLink {
    Span link;              ///< the link's path
    bool resolved = false;  ///< whether `path` holds its resolution yet
    Span path;              ///< what it resolves to
};

/* The walk -------------------------------------------------------------- */

/// `os.getcwd()`, encoded; nothing where it fails.
std::optional<std::string> current_directory() {
    std::string buffer(PATH_MAX, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

/// What the walk learns of one path: `realpath` asks `os.lstat` whether it
/// is a link and `os.readlink` for the target. One `readlink` answers both:
/// it fails with EINVAL for an entry that is not a link, and with ENOENT or
/// ENOTDIR where `lstat` would.
enum class Entry {
    link,     ///< a symbolic link; its target is read
    other,    ///< an entry that is not a link
    missing,  ///< a component does not exist (or is no directory)
    unknown,  ///< any other failure: pathlib must answer
};

Entry look_at(const std::string& path, Arena& arena, Span& target) {
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    if (length >= 0) {
        if (static_cast<std::size_t>(length) >= sizeof buffer) {
            return Entry::unknown;  // no longer than PATH_MAX on this system
        }
        target = arena.keep({buffer, static_cast<std::size_t>(length)});
        return Entry::link;
    }
    switch (errno) {
    case EINVAL:
        return Entry::other;
    case ENOENT:
    case ENOTDIR:
        return Entry::missing;
    default:
        return Entry::unknown;
    }
}

/// Push the components of the text `whole` (`text.split("/")`) so that they
/// come off in order.
void push_components(RawArray<Part>& rest, const Arena& arena, Span whole) {
    const std::size_t first = rest.size();
    std::string_view text = arena.view(whole);
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        rest.push_back({{whole.start + start, slash - start}});
    }
    rest.push_back({{whole.start + start, text.size() - start}});
    std::reverse(rest.begin() + first, rest.end());
}

/// The text `realpath(text)` gives, or nothing where pathlib must answer.
std::optional<std::string> walk(std::string_view text) {
    std::string path = "/";
    if (!text.starts_with('/')) {
        auto cwd = current_directory();
        if (!cwd) {
            return std::nullopt;
        }
        path = std::move(*cwd);
    }
    Arena arena;
    RawArray<Part> rest;
    push_components(rest, arena, arena.keep(text));
    RawArray<SeenLink> seen;
    auto seen_link = [&](std::string_view link) -> SeenLink* {
        for (SeenLink& entry : seen) {
            if (arena.view(entry.link) == link) {
                return &entry;
            }
        }
        return nullptr;
    };
    while (!rest.empty()) {
        Part part = rest.pop_back();
        std::string_view name = arena.view(part.name);
        if (part.ends_link) {
            SeenLink* entry = seen_link(name);
            entry->path = arena.keep(path);
            entry->resolved = true;
            continue;
        }
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
            continue;
        }
        std::string candidate = path;
        if (path != "/") {
            candidate += '/';
        }
        candidate += name;
        if (SeenLink* known = seen_link(candidate)) {
            if (!known->resolved) {
                return std::nullopt;  // a loop: each version has its own answer
            }
            path = arena.view(known->path);
            continue;
        }
        Span target;
        switch (look_at(candidate, arena, target)) {
        case Entry::unknown:
            return std::nullopt;
        case Entry::missing:  // realpath goes on with the name as it is
        case Entry::other:
            path = std::move(candidate);
            continue;
        case Entry::link:
            break;
        }
        Span link = arena.keep(candidate);
        seen.push_back({link, false, {}});
        if (arena.view(target).starts_with('/')) {
            path.resize(1);  // the root: the path is absolute throughout
        }
        rest.push_back({link, true});
        push_components(rest, arena, target);
    }
    return path;
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* resolve()                                                                 */
/* ------------------------------------------------------------------------ */

Ref resolve_path(PyObject* path) {
    const Pathlib& lib = pathlib();
    if (!resolves_as_pathlib(lib, path)) {
        return call_method(path, attr::resolve);
    }
    // `os.fspath(path)`, as realpath takes it.
    Ref text = check(PyOS_FSPath(path));
    if (!PyUnicode_CheckExact(text.get())) {
        return call_method(path, attr::resolve);
    }
    Py_ssize_t size = 0;
    const char* encoded = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!encoded) {
        // A lone surrogate: the texts realpath builds keep it as it is,
        // which the byte texts of the walk cannot.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            throw PyError{};
        }
        PyErr_Clear();
        return call_method(path, attr::resolve);
    }
    std::string_view view(encoded, static_cast<std::size_t>(size));
    if (view.find('\0') != std::string_view::npos) {
        return call_method(path, attr::resolve);  // `lstat` raises ValueError
    }
    std::optional<std::string> resolved;
    {
        WithoutInterpreterLock unlocked;
        resolved = walk(view);
    }
    if (!resolved) {
        return call_method(path, attr::resolve);
    }
    Ref result = check(PyUnicode_DecodeFSDefaultAndSize(resolved->data(),
                                                        static_cast<Py_ssize_t>(resolved->size())));
    // `self.with_segments(text)`, which is `type(self)(text)`.
    return call(lib.posix_path, {result.get()});
}

}  // namespace vandrel
