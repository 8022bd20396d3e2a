// Native classes: plain Python classes (metaclass `type`, base `object`)
// whose instances are C++ structs.
//
// A class is a struct that starts with `PyObject_HEAD` followed by one
// `PyObject*` per slot, names the class (`static constexpr const Name& name
// = globals::LoaderIgnore;`) and has a static `slots` table naming each
// field by the `Name` of its mangled attribute (`slot(mangled::files,
// offsetof(LoaderIgnore, files))`). The runtime makes the heap type from the
// struct, gives it garbage-collector support that walks the table, and then
// fills the class namespace from the class body's entries in the order a
// class body would, so special methods such as `__init__` reach the type's
// slots the ordinary way and `vars(cls)` lists what a class statement would,
// in the same order.
//
// Each name is written once. The slot table gives the member descriptors
// and `__slots__` (`body::slots()`: each mangled name as the class body
// writes it, "__files"); a function's entry (`body::method(spec)`) takes
// its key from the function spec's name, mangled where it is private, and its
// `__qualname__` from the class's name. A slot table naming anything but a
// private name of its class does not compile.
//
// A class whose `__slots__` names "__dict__" says so in its struct with
// `static constexpr bool instance_dict = true;`. Its instances then get the
// dictionary a class statement gives them: one managed by the interpreter
// (`Py_TPFLAGS_MANAGED_DICT`, kept in front of the object rather than in a
// field), with the `__dict__` descriptor, `vars()`, `copy` and `pickle`
// behaving as for the class statement, and the collector seeing it. Because
// the layout is the interpreter's own, its specialised attribute reads apply
// to these instances as they do to those of a Python class.
#pragma once

#include "capi.hpp"
#include "ref.hpp"

#include "function.hpp"

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace vandrel {

/* ------------------------------------------------------------------------ */
/* Private names and slot tables                                            */
/* ------------------------------------------------------------------------ */

namespace detail {

// Not constexpr on purpose: reaching it while a table is compiled stops the
// compilation there, with this name in the compiler's message.
void name_is_not_a_private_name_of_the_class();

/// Where the written form ("__files") begins in `mangled`, the name
/// "_LoaderIgnore__files" the class `cls` makes of it (Python's mangling:
/// "_", the class name without its leading underscores, the private name);
/// 0 where `mangled` is no such name. Plain loops: this also runs when a
/// class is made, where the wheels' old C++ runtimes lack the helpers
/// behind `string_view`'s searches.
constexpr std::size_t written_name_offset(const char* cls, const char* mangled) {
    while (*cls == '_') {
        ++cls;
    }
    if (!*cls || *mangled != '_') {
        return 0;  // a class named only by underscores mangles nothing
    }
    std::size_t at = 1;
    for (; *cls; ++cls, ++at) {
        if (mangled[at] != *cls) {
            return 0;
        }
    }
    const char* written = mangled + at;
    std::size_t length = 0;
    for (; written[length]; ++length) {
        if (written[length] == '.') {
            return 0;
        }
    }
    // "__x", not "__x__": a name the class body mangles.
    if (length < 3 || written[0] != '_' || written[1] != '_' ||
        (written[length - 1] == '_' && written[length - 2] == '_')) {
        return 0;
    }
    return at;
}

/// Whether every slot of `slots` (up to the empty entry that ends it) is
/// named by a private name of the class `cls`.
consteval bool are_private_names_of(const Name& cls, const PyMemberDef* slots) {
    for (; slots->name; ++slots) {
        if (written_name_offset(cls.text(), slots->name) == 0) {
            name_is_not_a_private_name_of_the_class();
        }
    }
    return true;
}

}  // namespace detail

/// The private name `mangled` as the body of the class `cls` writes it:
/// "__enrich" for `mangled::enrich` ("_Loader__enrich") in `Loader`. A name
/// that is no private name of `cls` does not compile.
consteval const char* as_written(const Name& cls, const Name& mangled) {
    const std::size_t offset = detail::written_name_offset(cls.text(), mangled.text());
    if (offset == 0) {
        detail::name_is_not_a_private_name_of_the_class();
    }
    return mangled.text() + offset;
}

/// A slot of a native class: a member descriptor under the mangled name
/// `mangled` (the `Name` the code reads the slot by) for the field at
/// `offset`.
constexpr PyMemberDef slot(const Name& mangled, std::size_t offset) {
    return {
        .name = mangled.text(),
        .type = Py_T_OBJECT_EX,
        .offset = static_cast<Py_ssize_t>(offset),
        .flags = 0,
        .doc = nullptr,
    };
}

/// The entry that ends a slot table.
inline constexpr PyMemberDef end_of_slots = {};

/// Whether instances of the native class `Self` have a `__dict__`.
template <class Self>
constexpr bool has_instance_dict() {
    if constexpr (requires { Self::instance_dict; }) {
        return Self::instance_dict;
    }
    return false;
}

/// `obj.__dict__` of an instance of a native class with a `__dict__`, as
/// its descriptor reads it.
Ref instance_dict(PyObject* obj);

/// The dictionary `obj.__dict__` currently is, for an instance of a native
/// class with a `__dict__` that has one (borrowed); NULL while it has none,
/// so that the next read makes a new empty one.
PyObject* held_instance_dict(PyObject* obj);

/// Give `obj`, an instance of a native class with a `__dict__` that holds
/// none (`held_instance_dict` is NULL), the dictionary `dict`, which
/// `obj.__dict__` then reads.
void adopt_instance_dict(PyObject* obj, const Ref& dict);

/// What was found out about a class by looking into it, kept while the
/// class stays as it was. The interpreter gives a class a new version tag
/// whenever it or one of its bases changes (and tags are never reused), so
/// an unchanged tag means every lookup in the class gives what it gave.
class ClassMemo {
public:
    /// Whether `type`, a class object, is the class remembered, unchanged
    /// since.
    bool holds(PyTypeObject* type) const noexcept {
        return type == type_ && tag_ != 0 && capi::type_version(type) == tag_;
    }
    /// Remember `type` as it is now (its lookups have just been made, which
    /// gives it a tag; a class without one is not remembered).
    void remember(PyTypeObject* type) noexcept {
        tag_ = capi::type_version(type);
        type_ = type;
    }
    /// Whether `type` is the class remembered, unchanged since, or else
    /// passes `check(type)` now (and is then remembered).
    template <class Check>
    bool holds_or_passes(PyTypeObject* type, Check&& check) {
        if (holds(type)) {
            return true;
        }
        if (!check(type)) {
            return false;
        }
        remember(type);
        return true;
    }

private:
    PyTypeObject* type_ = nullptr;  ///< compared only, never used
    unsigned int tag_ = 0;
};

/// Whether attribute reads on instances of `type` are the generic lookup
/// (then the class's `__getattr__` where that fails): the
/// `__getattribute__` the type finds is `object.__getattribute__`.
bool reads_generically(PyTypeObject* type);

/// Whether `obj.__dict__`, for an instance `obj` of `type`, is read through
/// the runtime's `__dict__` descriptor, so that `instance_dict(obj)` is that
/// read.
bool reads_instance_dict(PyTypeObject* type);

namespace detail {

/// The collector's view of an instance dictionary managed by the interpreter.
int visit_instance_dict(PyObject* self, visitproc visit, void* arg) noexcept;
void clear_instance_dict(PyObject* self) noexcept;

inline PyObject*& field(PyObject* self, const PyMemberDef& member) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + member.offset);
}

template <class Self>
int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    if constexpr (has_instance_dict<Self>()) {
        if (int failed = visit_instance_dict(self, visit, arg)) {
            return failed;
        }
    }
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        Py_VISIT(field(self, *member));
    }
    return 0;
}

template <class Self>
int clear(PyObject* self) noexcept {
    if constexpr (has_instance_dict<Self>()) {
        clear_instance_dict(self);
    }
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        Py_CLEAR(field(self, *member));
    }
    return 0;
}

template <class Self>
void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    // A long chain of instances linked through their slots is freed in
    // bounded C stack depth, as for instances of a class statement.
    Py_TRASHCAN_BEGIN(self, dealloc<Self>)
    clear<Self>(self);
    type->tp_free(self);
    Py_DECREF(type);
    Py_TRASHCAN_END
}

/// The `Py_tp_getset` entry of a class whose instances have a `__dict__`
/// (the `__dict__` descriptor), else the end of the slot list.
PyType_Slot instance_dict_getset(bool has_dict);

}  // namespace detail

/* ------------------------------------------------------------------------ */
/* Class bodies                                                             */
/* ------------------------------------------------------------------------ */

/// One entry of a class body, as the functions of `body` make it.
struct ClassEntry {
    enum class Kind : unsigned char { value, slots, function, static_method, property };

    Kind kind;
    const Name* name = nullptr;          ///< `value`: the key
    Ref value = {};                      ///< `value`: what it binds
    const FunctionSpec* spec = nullptr;  ///< the function kinds: the declaration
};

/// The entries of a class body, in the order it writes them.
namespace body {

/// `__slots__`: "__dict__" where instances have one, then each name of the
/// class's slot table as the body writes it ("__files").
inline ClassEntry slots() { return {.kind = ClassEntry::Kind::slots}; }

/// `name = value`.
inline ClassEntry value(const Name& name, Ref value) {
    return {.kind = ClassEntry::Kind::value, .name = &name, .value = std::move(value)};
}

/// `__annotations__`: each name's annotation text, in order.
struct AnnotatedName {
    const Name& name;
    const char* annotation;
};
ClassEntry annotations(std::initializer_list<AnnotatedName> names);

/// `def ...`, `@staticmethod def ...` and `@property def ...` of the
/// function `spec` declares: its key is its name, mangled where private.
inline ClassEntry method(const FunctionSpec& spec) {
    return {.kind = ClassEntry::Kind::function, .spec = &spec};
}
inline ClassEntry static_method(const FunctionSpec& spec) {
    return {.kind = ClassEntry::Kind::static_method, .spec = &spec};
}
inline ClassEntry property(const FunctionSpec& getter) {
    return {.kind = ClassEntry::Kind::property, .spec = &getter};
}

}  // namespace body

namespace detail {

/// What the class body needs of a native class's declaration.
struct ClassDeclaration {
    const Name& name;            ///< the class's name, which mangles its private names
    const PyMemberDef* members;  ///< the slot table
    bool instance_dict;          ///< whether "__dict__" leads `__slots__`
};

Ref make_class(PyObject* module, PyType_Spec& spec, const ClassDeclaration& declaration,
               std::initializer_list<ClassEntry> body);

/// "module.Class" for the class `cls` of `module`, kept for the process:
/// the name a type made from a spec takes its `__module__` from.
const char* dotted_name(PyObject* module, const Name& cls);

}  // namespace detail

/// The heap type for struct `Self`, named `Self::name` in `module`, whose
/// namespace holds `body` in order. Instances have exactly the fields of
/// `Self::slots` (each an owned `PyObject*`): no `__dict__` unless
/// `Self::instance_dict` says so, no weak references; the class can be
/// subclassed like any Python class.
template <class Self>
Ref make_class(PyObject* module, std::initializer_list<ClassEntry> body) {
    static_assert(std::is_standard_layout_v<Self>);
    static_assert(detail::are_private_names_of(Self::name, Self::slots),
                  "every slot is named by a private name of its class");
    static PyType_Slot type_slots[] = {
        {Py_tp_traverse, reinterpret_cast<void*>(detail::traverse<Self>)},
        {Py_tp_clear, reinterpret_cast<void*>(detail::clear<Self>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(detail::dealloc<Self>)},
        {Py_tp_members, const_cast<PyMemberDef*>(Self::slots)},
        detail::instance_dict_getset(has_instance_dict<Self>()),
        {0, nullptr},
    };
    constexpr unsigned long dict_flag = has_instance_dict<Self>() ? Py_TPFLAGS_MANAGED_DICT : 0;
    static PyType_Spec spec = {
        .name = detail::dotted_name(module, Self::name),
        .basicsize = sizeof(Self),
        .itemsize = 0,
        .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | dict_flag,
        .slots = type_slots,
    };
    return detail::make_class(module, spec, {Self::name, Self::slots, has_instance_dict<Self>()},
                              body);
}

}  // namespace vandrel
