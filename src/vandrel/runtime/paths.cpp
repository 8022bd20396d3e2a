#include "paths.hpp"

#include "ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
        _PyType_Lookup(reinterpret_cast<PyTypeObject*>(posix_path.get()), attr::resolve.get());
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
        _PyType_Lookup(reinterpret_cast<PyTypeObject*>(lib.posix_path), attr::resolve.get()) !=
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

/// `os.readlink(path)`, encoded; nothing where it fails.
std::optional<std::string> link_target(const std::string& path) {
    char buffer[PATH_MAX + 1];
    ssize_t length = readlink(path.c_str(), buffer, PATH_MAX);
    if (length < 0 || length >= PATH_MAX) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

/// One entry of the stack of parts still to walk: a component, or (with
/// `link` set) the mark that the parts of the link `*link`'s target are
/// done, so the path reached is what the link resolves to.
struct Part {
    std::string_view name;
    const std::string* link = nullptr;
};

/// Push the components of `text` (`text.split("/")`) so that they come off
/// in order.
void push_components(std::vector<Part>& rest, std::string_view text) {
    const std::size_t first = rest.size();
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        rest.push_back({text.substr(start, slash - start)});
    }
    rest.push_back({text.substr(start)});
    std::reverse(rest.begin() + static_cast<std::ptrdiff_t>(first), rest.end());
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
    std::vector<Part> rest;
    push_components(rest, text);
    std::deque<std::string> texts;  // link paths and targets the parts point into
    // Links met, with what each resolves to once known.
    std::unordered_map<std::string, std::optional<std::string>> seen;
    while (!rest.empty()) {
        Part part = rest.back();
        rest.pop_back();
        if (part.link) {
            seen[*part.link] = path;
            continue;
        }
        std::string_view name = part.name;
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
        struct stat status;
        if (lstat(candidate.c_str(), &status) != 0) {
            // A missing component: realpath goes on with the name as it is.
            if (errno != ENOENT && errno != ENOTDIR) {
                return std::nullopt;
            }
            path = std::move(candidate);
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            path = std::move(candidate);
            continue;
        }
        if (auto known = seen.find(candidate); known != seen.end()) {
            if (!known->second) {
                return std::nullopt;  // a loop: each version has its own answer
            }
            path = *known->second;
            continue;
        }
        auto target = link_target(candidate);
        if (!target) {
            return std::nullopt;
        }
        seen.emplace(candidate, std::nullopt);
        if (target->starts_with('/')) {
            path.resize(1);  // the root: the path is absolute throughout
        }
        rest.push_back({{}, &texts.emplace_back(std::move(candidate))});
        push_components(rest, texts.emplace_back(std::move(*target)));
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
