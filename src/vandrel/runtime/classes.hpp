// Native classes: plain Python classes (metaclass `type`, base `object`)
// whose instances are C++ structs.
//
// A class is a struct that starts with `PyObject_HEAD` followed by one
// `PyObject*` per slot, and a static `slots` table naming each field under
// its mangled attribute name (`_LoaderIgnore__files`, ...). The runtime makes
// the heap type from the struct, gives it garbage-collector support that
// walks the table, and then fills the class namespace in the order a class
// body would (`__slots__`, methods, properties, class attributes), so special
// methods such as `__init__` reach the type's slots the ordinary way and
// `vars(cls)` lists what a class statement would, in the same order.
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

#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace vandrel {

/// A slot of a native class: a member descriptor under its mangled name.
constexpr PyMemberDef slot(const char* mangled_name, std::size_t offset) {
    return {mangled_name, Py_T_OBJECT_EX, static_cast<Py_ssize_t>(offset), 0, nullptr};
}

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

/// One name of a class body.
struct ClassEntry {
    const char* name;
    Ref value;
};

Ref make_class(PyObject* module, PyType_Spec& spec, const PyMemberDef* members,
               std::initializer_list<ClassEntry> body);

}  // namespace detail

/// The heap type for struct `Self`, named `dotted_name` ("module.Class"),
/// whose namespace holds `body` in order. Instances have exactly the fields
/// of `Self::slots` (each an owned `PyObject*`): no `__dict__` unless
/// `Self::instance_dict` says so, no weak references; the class can be
/// subclassed like any Python class.
template <class Self>
Ref make_class(PyObject* module, const char* dotted_name,
               std::initializer_list<detail::ClassEntry> body) {
    static_assert(std::is_standard_layout_v<Self>);
    static PyType_Slot type_slots[] = {
        {Py_tp_traverse, reinterpret_cast<void*>(detail::traverse<Self>)},
        {Py_tp_clear, reinterpret_cast<void*>(detail::clear<Self>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(detail::dealloc<Self>)},
        {Py_tp_members, Self::slots},
        detail::instance_dict_getset(has_instance_dict<Self>()),
        {0, nullptr},
    };
    constexpr unsigned long dict_flag = has_instance_dict<Self>() ? Py_TPFLAGS_MANAGED_DICT : 0;
    static PyType_Spec spec = {
        dotted_name,
        sizeof(Self),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | dict_flag,
        type_slots,
    };
    return detail::make_class(module, spec, Self::slots, body);
}

}  // namespace vandrel
