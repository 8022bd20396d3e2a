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
#pragma once

#include "ref.hpp"

#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace vandrel {

/// A slot of a native class: a member descriptor under its mangled name.
constexpr PyMemberDef slot(const char* mangled_name, std::size_t offset) {
    return {mangled_name, Py_T_OBJECT_EX, static_cast<Py_ssize_t>(offset), 0, nullptr};
}

namespace detail {

inline PyObject*& field(PyObject* self, const PyMemberDef& member) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + member.offset);
}

template <class Self>
int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        Py_VISIT(field(self, *member));
    }
    return 0;
}

template <class Self>
int clear(PyObject* self) noexcept {
    for (const PyMemberDef* member = Self::slots; member->name; ++member) {
        Py_CLEAR(field(self, *member));
    }
    return 0;
}

template <class Self>
void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear<Self>(self);
    type->tp_free(self);
    Py_DECREF(type);
}

/// One name of a class body.
struct ClassEntry {
    const char* name;
    Ref value;
};

Ref make_class(PyObject* module, PyType_Spec& spec, std::initializer_list<ClassEntry> body);

}  // namespace detail

/// The heap type for struct `Self`, named `dotted_name` ("module.Class"),
/// whose namespace holds `body` in order. Instances have exactly the slots of
/// `Self::slots`: no `__dict__`, no weak references; the class can be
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
        {0, nullptr},
    };
    static PyType_Spec spec = {
        dotted_name, sizeof(Self), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        type_slots,
    };
    return detail::make_class(module, spec, body);
}

}  // namespace vandrel
