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
// A class whose `__slots__` names "__dict__" lists one more field in the
// table with `instance_dict(offset)`: its instances then have a `__dict__`
// held in that field, exactly as a class statement gives them one (the
// `__dict__` descriptor, `vars()`, `copy` and `pickle`), and the collector
// sees the dictionary too.
#pragma once

#include "ref.hpp"

#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace vandrel {

namespace detail {
/// Name of the member that declares the instance dictionary's field. The
/// interpreter reads it as the type's `tp_dictoffset`.
inline constexpr char dictoffset_name[] = "__dictoffset__";
}  // namespace detail

/// A slot of a native class: a member descriptor under its mangled name.
constexpr PyMemberDef slot(const char* mangled_name, std::size_t offset) {
    return {mangled_name, Py_T_OBJECT_EX, static_cast<Py_ssize_t>(offset), 0, nullptr};
}

/// The instance dictionary of a native class: the field at `offset` holds
/// `__dict__` (NULL until first used).
constexpr PyMemberDef instance_dict(std::size_t offset) {
    return {detail::dictoffset_name, Py_T_PYSSIZET, static_cast<Py_ssize_t>(offset), Py_READONLY,
            nullptr};
}

namespace detail {

inline PyObject*& field(PyObject* self, const PyMemberDef& member) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + member.offset);
}

inline bool is_instance_dict(const PyMemberDef& member) {
    return member.name == dictoffset_name;
}

/// Whether the field of `member` owns a reference: every slot, and the
/// instance dictionary.
inline bool owns_reference(const PyMemberDef& member) {
    return member.type == Py_T_OBJECT_EX || is_instance_dict(member);
}

template <class Self>
int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        if (owns_reference(*member)) {
            Py_VISIT(field(self, *member));
        }
    }
    return 0;
}

template <class Self>
int clear(PyObject* self) noexcept {
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        if (owns_reference(*member)) {
            Py_CLEAR(field(self, *member));
        }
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

/// The `Py_tp_getset` entry of a class whose table declares an instance
/// dictionary (the `__dict__` descriptor), else the end of the slot list.
PyType_Slot instance_dict_getset(const PyMemberDef* members);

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
/// of `Self::slots`: no `__dict__` unless the table declares one with
/// `instance_dict`, no weak references; the class can be subclassed like any
/// Python class.
template <class Self>
Ref make_class(PyObject* module, const char* dotted_name,
               std::initializer_list<detail::ClassEntry> body) {
    static_assert(std::is_standard_layout_v<Self>);
    static PyType_Slot type_slots[] = {
        {Py_tp_traverse, reinterpret_cast<void*>(detail::traverse<Self>)},
        {Py_tp_clear, reinterpret_cast<void*>(detail::clear<Self>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(detail::dealloc<Self>)},
        {Py_tp_members, Self::slots},
        detail::instance_dict_getset(Self::slots),
        {0, nullptr},
    };
    static PyType_Spec spec = {
        dotted_name, sizeof(Self), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        type_slots,
    };
    return detail::make_class(module, spec, Self::slots, body);
}

}  // namespace vandrel
