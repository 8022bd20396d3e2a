#include "paths.hpp"

#include "classes.hpp"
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
const Name resolve{"resolve"}, realpath{"realpath"}, parents{"parents"},
    with_segments{"with_segments"}, stat{"stat"}, fget{"fget"}, dunder_eq{"__eq__"},
    dunder_getattr{"__getattr__"},
    str_normcase{capi::pathlib_str_normcase},
    str_normcase_cached{capi::pathlib_str_normcase_cached}, flavour{capi::pathlib_flavour};
}  // namespace attr

namespace texts {
const Name pathlib_dot{"pathlib."};
}  // namespace texts

/* ------------------------------------------------------------------------ */
/* What the C++ walk stands in for                                           */
/* ------------------------------------------------------------------------ */

/// Whether `function` is a Python function defined in `module` (the
/// namespace its code reads as globals), rather than one put in its place.
bool defined_in(PyObject* function, PyObject* module) {
    return function && PyFunction_Check(function) &&
           PyFunction_GetGlobals(function) == PyModule_GetDict(module);
}

/// Whether `function` is a Python function defined in one of pathlib's
/// modules (`pathlib`, or from 3.13 on a submodule such as `pathlib._abc`).
bool defined_in_pathlib(PyObject* function) {
    if (!function || !PyFunction_Check(function)) {
        return false;
    }
    PyObject* module_name = PyFunction_GetModule(function);
    if (!module_name || !PyUnicode_Check(module_name) ||
        !(PyUnicode_CompareWithASCIIString(module_name, "pathlib") == 0 ||
          check_status(PyUnicode_Tailmatch(module_name, texts::pathlib_dot.get(), 0,
                                           PY_SSIZE_T_MAX, -1)) == 1)) {
        return false;
    }
    Ref module = Ref::steal(PyImport_GetModule(module_name));
    if (!module && PyErr_Occurred()) {
        throw PyError{};
    }
    return module && defined_in(function, module.get());
}

/// The pieces of pathlib and os.path the walk stands in for, found once.
/// Kept for the life of the process, like interned names.
struct Pathlib {
    PyObject* posix_path = nullptr;   ///< `pathlib.PosixPath`
    PyObject* path_module = nullptr;  ///< the namespace of `os.path`
    PyObject* realpath = nullptr;     ///< `os.path.realpath`, the path module's own
    /// What `PosixPath.resolve` goes through besides `realpath`, pathlib's
    /// own: itself, what makes its result (`with_segments`), and (up to
    /// 3.12) the `stat` that finds a link loop in the result.
    PyObject* resolve = nullptr;
    PyObject* with_segments = nullptr;
    PyObject* stat = nullptr;
    ClassMemo unchanged;  ///< `PosixPath`, as last found holding them
    /// Whether the walk may stand in at all: file names are encoded as
    /// UTF-8 with lone surrogates standing for undecodable bytes, which is
    /// what the walk's byte texts assume.
    bool usable = false;
};

Pathlib find_pathlib() {
    Pathlib found;
    Ref posix_path = import_from("pathlib", "PosixPath");
    Ref os_path = import_from("os", "path");
    if (!PyType_Check(posix_path.get()) || !PyModule_Check(os_path.get())) {
        return found;
    }
    auto* posix = reinterpret_cast<PyTypeObject*>(posix_path.get());
    PyObject* resolve = capi::type_lookup(posix, attr::resolve.get());
    PyObject* with_segments = capi::type_lookup(posix, attr::with_segments.get());
    PyObject* stat = capi::type_lookup(posix, attr::stat.get());
    PyObject* realpath =
        PyDict_GetItemWithError(PyModule_GetDict(os_path.get()), attr::realpath.get());
    if (!realpath && PyErr_Occurred()) {
        throw PyError{};
    }
    if (!defined_in_pathlib(resolve) || !defined_in_pathlib(with_segments) ||
        !defined_in_pathlib(stat) || !defined_in(realpath, os_path.get())) {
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
    found.path_module = Py_NewRef(PyModule_GetDict(os_path.get()));
    found.realpath = Py_NewRef(realpath);
    found.resolve = Py_NewRef(resolve);
    found.with_segments = Py_NewRef(with_segments);
    found.stat = Py_NewRef(stat);
    return found;
}

/// The pieces, found on first use; a failure to find them propagates and
/// is tried again next time.
Pathlib& pathlib() {
    static std::optional<Pathlib> found;
    if (!found) {
        found = find_pathlib();
    }
    return *found;
}

/// Whether `path.resolve()` would run pathlib's own code for `path`.
bool resolves_as_pathlib(Pathlib& lib, PyObject* path) {
    auto* posix = reinterpret_cast<PyTypeObject*>(lib.posix_path);
    if (!lib.usable || !Py_IS_TYPE(path, posix)) {
        return false;
    }
    auto holds_pathlibs = [&lib](PyTypeObject* type) {
        auto finds = [type](const Name& name, PyObject* expected) {
            return capi::type_lookup(type, name.get()) == expected;
        };
        return finds(attr::resolve, lib.resolve) && finds(attr::with_segments, lib.with_segments) &&
               finds(attr::stat, lib.stat);
    };
    if (!lib.unchanged.holds_or_passes(posix, holds_pathlibs)) {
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

/// Whether `text` is an absolute path as pathlib writes it: one leading
/// slash, no empty or "." component, no trailing slash. pathlib keeps such
/// a text as it is (`str(PosixPath(text)) == text`), and the texts of its
/// parents are those up to each later slash, then "/".
bool is_normal_absolute(std::string_view text) {
    if (!text.starts_with('/')) {
        return false;
    }
    if (text.size() == 1) {
        return true;
    }
    std::size_t start = 1;
    for (std::size_t slash; start <= text.size(); start = slash + 1) {
        slash = std::min(text.find('/', start), text.size());
        std::string_view component = text.substr(start, slash - start);
        if (component.empty() || component == ".") {
            return false;
        }
    }
    return true;
}

/// `path.resolve()`; where the C++ walk made the result, `*text` is set to
/// its text if that is `is_normal_absolute` (the walk's always is).
Ref resolve(PyObject* path, Ref* text) {
    Pathlib& lib = pathlib();
    if (!resolves_as_pathlib(lib, path)) {
        return call_method(path, attr::resolve);
    }
    // `os.fspath(path)`, as realpath takes it.
    Ref given = check(PyOS_FSPath(path));
    if (!PyUnicode_CheckExact(given.get())) {
        return call_method(path, attr::resolve);
    }
    Py_ssize_t size = 0;
    const char* encoded = PyUnicode_AsUTF8AndSize(given.get(), &size);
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
    if (text && is_normal_absolute(*resolved)) {
        *text = result;  // decoding keeps every slash and component apart
    }
    // `self.with_segments(text)`, which is `type(self)(text)`.
    return call(lib.posix_path, {result.get()});
}

/* ------------------------------------------------------------------------ */
/* What the C++ path-rule test stands in for                                 */
/* ------------------------------------------------------------------------ */
//
// `abs_path == rule`, for exact `PosixPath` and `PurePosixPath` objects, is
// pathlib's `PurePath.__eq__`: `rule` is a `PurePath`, so it compares the
// two texts `_str_normcase` gives (on this flavour the texts themselves,
// kept in a slot once made) and requires the same flavour, which the two
// classes share. `rule in abs_path.parents` walks the parents, each made by
// `with_segments` from the text up to a slash, and compares each the same
// way. With `abs_path`'s text absolute and normal, the expression is true
// exactly when the rule's kept text is that text or one of those prefixes.
// What the comparison goes through is checked, by identity with what
// pathlib defined, whenever a class's version tag says it may have
// changed; replacing a private helper of pathlib (`_PathParents`,
// `_from_parsed_parts`) or a module global alone is not seen.

/// Whether `obj` is a `property` (exactly) whose getter pathlib defined.
bool is_pathlib_property(PyObject* obj) {
    return obj && Py_IS_TYPE(obj, &PyProperty_Type) &&
           defined_in_pathlib(getattr(obj, attr::fget).get());
}

/// pathlib's exact path classes a rule may be compared against in C++, and
/// the members of theirs the expression goes through, as pathlib defined
/// them. Found on first use and kept for the life of the process.
class PathRuleClasses {
public:
    /// Found on first use; a failure to find them propagates and is tried
    /// again next time.
    static PathRuleClasses& get() {
        static std::optional<PathRuleClasses> found;
        if (!found) {
            found.emplace();
        }
        return *found;
    }

    PathRuleClasses();

    /// Whether `type` is `PosixPath` or `PurePosixPath` and, like
    /// `PosixPath` (`abs_path`'s class), still holds the members found.
    bool compares_natively(PyTypeObject* type) {
        auto holds_members = [this](PyTypeObject* checked) {
            return this->holds_members(checked);
        };
        return usable_ && (type == posix_path_ || type == pure_posix_path_) &&
               posix_path_checked_.holds_or_passes(posix_path_, holds_members) &&
               (type == posix_path_ ||
                pure_posix_path_checked_.holds_or_passes(type, holds_members));
    }

    /// The text `_str_normcase` has kept in `path`, an instance of a class
    /// that `compares_natively` (borrowed; NULL while none is kept).
    PyObject* kept_text(PyObject* path) const {
        return capi::slot_value(str_normcase_cached_, path);
    }

private:
    /// Whether attribute reads on `type`'s instances are the generic ones
    /// and its lookups find the members found first.
    bool holds_members(PyTypeObject* type) const {
        auto finds = [type](const Name& name, PyObject* expected) {
            return capi::type_lookup(type, name.get()) == expected;
        };
        return reads_generically(type) && finds(attr::dunder_getattr, nullptr) &&
               finds(attr::dunder_eq, eq_) && finds(attr::parents, parents_) &&
               finds(attr::with_segments, with_segments_) &&
               finds(attr::str_normcase, str_normcase_) &&
               finds(attr::str_normcase_cached, str_normcase_cached_) &&
               finds(attr::flavour, flavour_);
    }

    PyTypeObject* posix_path_ = nullptr;       ///< `PosixPath`: `abs_path`, or a rule
    PyTypeObject* pure_posix_path_ = nullptr;  ///< `PurePosixPath`: a rule
    PyObject* eq_ = nullptr;                   ///< `PurePath.__eq__`
    PyObject* parents_ = nullptr;              ///< the `parents` property
    PyObject* with_segments_ = nullptr;        ///< what makes each parent
    PyObject* str_normcase_ = nullptr;         ///< the text `__eq__` compares
    PyObject* str_normcase_cached_ = nullptr;  ///< the slot keeping that text
    PyObject* flavour_ = nullptr;              ///< `posixpath`, which equal paths share
    ClassMemo posix_path_checked_, pure_posix_path_checked_;
    bool usable_ = false;
};

PathRuleClasses::PathRuleClasses() {
    const Pathlib& lib = pathlib();
    Ref pure_posix_path = import_from("pathlib", "PurePosixPath");
    if (!lib.usable || !PyType_Check(pure_posix_path.get())) {
        return;
    }
    auto* posix = reinterpret_cast<PyTypeObject*>(lib.posix_path);
    auto* pure = reinterpret_cast<PyTypeObject*>(pure_posix_path.get());
    if (!PyType_IsSubtype(posix, pure)) {
        return;
    }
    // `isinstance(other, PurePath)` in `__eq__` runs no Python code while
    // every class of theirs is made by `type` itself.
    PyObject* mro = posix->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        if (!Py_IS_TYPE(PyTuple_GET_ITEM(mro, i), &PyType_Type)) {
            return;
        }
    }
    auto lookup = [pure](const Name& name) { return capi::type_lookup(pure, name.get()); };
    PyObject* eq = lookup(attr::dunder_eq);
    PyObject* parents = lookup(attr::parents);
    PyObject* with_segments = lookup(attr::with_segments);
    PyObject* str_normcase = lookup(attr::str_normcase);
    PyObject* str_normcase_cached = lookup(attr::str_normcase_cached);
    PyObject* flavour = lookup(attr::flavour);
    if (!defined_in_pathlib(eq) || !is_pathlib_property(parents) ||
        !defined_in_pathlib(with_segments) || !is_pathlib_property(str_normcase) ||
        !capi::is_object_slot_of(str_normcase_cached, pure) || !flavour ||
        !PyModule_CheckExact(flavour)) {
        return;
    }
    posix_path_ = reinterpret_cast<PyTypeObject*>(Py_NewRef(lib.posix_path));
    pure_posix_path_ = reinterpret_cast<PyTypeObject*>(pure_posix_path.release());
    eq_ = Py_NewRef(eq);
    parents_ = Py_NewRef(parents);
    with_segments_ = Py_NewRef(with_segments);
    str_normcase_ = Py_NewRef(str_normcase);
    str_normcase_cached_ = Py_NewRef(str_normcase_cached);
    flavour_ = Py_NewRef(flavour);
    usable_ = true;
}

/// Whether `rule_text` is `text` or the text of one of its parents, for a
/// `text` that `is_normal_absolute`: `text` up to a slash, or "/".
bool is_itself_or_ancestor(PyObject* text, PyObject* rule_text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(rule_text);
    if (length == 0 || length > PyUnicode_GET_LENGTH(text) ||
        check_status(PyUnicode_Tailmatch(text, rule_text, 0, length, -1)) == 0) {
        return false;
    }
    return length == PyUnicode_GET_LENGTH(text) || length == 1 ||
           PyUnicode_READ_CHAR(text, length) == '/';
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* resolve() and the path-rule test                                          */
/* ------------------------------------------------------------------------ */

Ref resolve_path(PyObject* path) { return resolve(path, nullptr); }

ResolvedPath::ResolvedPath(PyObject* path) { path_ = resolve(path, &text_); }

bool ResolvedPath::is_or_is_below(PyObject* rule) {
    if (text_) {
        PathRuleClasses& classes = PathRuleClasses::get();
        if (classes.compares_natively(Py_TYPE(rule))) {
            PyObject* rule_text = classes.kept_text(rule);
            if (rule_text && PyUnicode_CheckExact(rule_text)) {
                return is_itself_or_ancestor(text_.get(), rule_text);
            }
        }
    }
    // Python's own expression, which may run code that reaches `abs_path`
    // (a rule's `__eq__`, or code it calls): from here on, every rule gets
    // the expression.
    text_ = Ref{};
    if (equal(path_.get(), rule)) {
        return true;
    }
    Ref ancestors = getattr(path_.get(), attr::parents);
    return contains(ancestors.get(), rule);
}

}  // namespace vandrel
