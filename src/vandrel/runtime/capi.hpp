// The C API as the runtime needs it, on every supported version (3.12 to
// 3.15).
//
// Everything the runtime takes from CPython that is private (an underscore
// name, a struct field) or that differs between versions is here, each
// once, with the reason. The rest of the runtime and the modules call these
// and never test `PY_VERSION_HEX` themselves. A new version is ported here.
#pragma once

#include "ref.hpp"

#include <cstdint>

namespace vandrel::capi {

/* ------------------------------------------------------------------------ */
/* Attribute and type lookups                                               */
/* ------------------------------------------------------------------------ */

/// `getattr(obj, name, <missing>)`: 1 with a new reference in `*value`, 0
/// when the lookup raised `AttributeError` (cleared), -1 on any other error.
inline int get_optional_attr(PyObject* obj, PyObject* name, PyObject** value) {
#if PY_VERSION_HEX >= 0x030D0000
    // 3.13 made this lookup public and dropped the private spelling.
    return PyObject_GetOptionalAttr(obj, name, value);
#else
    return _PyObject_LookupAttr(obj, name, value);
#endif
}

/// What `name` finds in the method resolution order of `type` (borrowed; the
/// class keeps it while it is unchanged), or NULL, without raising. The one
/// lookup the interpreter makes for special methods and descriptors; its
/// only spelling on every version is the private one (3.13 added
/// `_PyType_LookupRef`, private as well).
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    return _PyType_Lookup(type, name);
}

/// The class's version tag: changed whenever the class or one of its bases
/// changes, never reused, 0 while it has none (see `ClassMemo`).
inline unsigned int type_version(PyTypeObject* type) { return type->tp_version_tag; }

/// The `name` and `obj` an `AttributeError` carries (borrowed; NULL where
/// unset). Read from the exception's fields, as `getattr` itself does: the
/// attributes of the same names may be overridden.
inline PyObject* attribute_error_name(PyObject* error) {
    return reinterpret_cast<PyAttributeErrorObject*>(error)->name;
}
inline PyObject* attribute_error_obj(PyObject* error) {
    return reinterpret_cast<PyAttributeErrorObject*>(error)->obj;
}

/// Whether `descriptor` is exactly the member descriptor of an object slot
/// (what `__slots__` makes, raising `AttributeError` while unset) that
/// instances of `type` have.
inline bool is_object_slot_of(PyObject* descriptor, PyTypeObject* type) {
    return descriptor && Py_IS_TYPE(descriptor, &PyMemberDescr_Type) &&
           reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member->type == Py_T_OBJECT_EX &&
           PyType_IsSubtype(type, PyDescr_TYPE(descriptor));
}

/// What the slot behind `descriptor` holds in `obj`, where
/// `is_object_slot_of(descriptor, Py_TYPE(obj))`: borrowed, NULL while
/// unset. The descriptor's own read, without the AttributeError.
inline PyObject* slot_value(PyObject* descriptor, PyObject* obj) {
    const PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + member->offset);
}

/* ------------------------------------------------------------------------ */
/* pathlib's private names                                                  */
/* ------------------------------------------------------------------------ */
//
// The path-rule test (paths.hpp) reads a path's text where pathlib's own
// equality reads it, and checks that two classes share their flavour as
// pathlib's equality demands. These names are pathlib's own, private ones.

/// The property behind pathlib's equality and hashing (the text, with case
/// normalised where the flavour ignores case), and the slot it keeps it in.
inline constexpr const char* pathlib_str_normcase = "_str_normcase";
inline constexpr const char* pathlib_str_normcase_cached = "_str_normcase_cached";

/// The class attribute naming a path class's flavour module (`posixpath`),
/// which equal paths must share: `_flavour` up to 3.12, `parser` from 3.13.
inline constexpr const char* pathlib_flavour =
    PY_VERSION_HEX >= 0x030D0000 ? "parser" : "_flavour";

/* ------------------------------------------------------------------------ */
/* Instance dictionaries the interpreter manages                            */
/* ------------------------------------------------------------------------ */
//
// A `Py_TPFLAGS_MANAGED_DICT` type keeps its instances' dictionary in front
// of the object. The entry points were private in 3.12 and became public in
// 3.13; 3.15 stopped exporting the private setter a class statement's
// `__dict__` descriptor uses.

/// Where an instance keeps its dictionary (NULL in the field while it has
/// none), or NULL for an object without one.
inline PyObject** dict_field(PyObject* obj) { return _PyObject_GetDictPtr(obj); }

inline int visit_managed_dict(PyObject* self, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_VisitManagedDict(self, visit, arg);
#else
    return _PyObject_VisitManagedDict(self, visit, arg);
#endif
}

inline void clear_managed_dict(PyObject* self) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject_ClearManagedDict(self);
#else
    _PyObject_ClearManagedDict(self);
#endif
}

/// Replace the dictionary of `self` by `value` (a new reference, stolen; or
/// NULL to drop it, so that the next read makes a new empty one).
inline int set_managed_dict(PyObject* self, PyObject* value) {
#if PY_VERSION_HEX >= 0x030F0000
    // The private setter is gone. The native classes keep no inline values
    // (their instances have slots), so the dictionary is the field itself:
    // the generic setter replaces it, and clearing drops it.
    int status = 0;
    if (value) {
        status = PyObject_GenericSetDict(self, value, nullptr);
    } else {
        PyObject_ClearManagedDict(self);
    }
    Py_XDECREF(value);
    return status;
#elif PY_VERSION_HEX >= 0x030D0000
    int status = _PyObject_SetManagedDict(self, value);
    Py_XDECREF(value);
    return status;
#else
    PyObject** field = _PyObject_GetDictPtr(self);
    if (!field) {
        Py_XDECREF(value);
        PyErr_SetString(PyExc_AttributeError, "This object has no __dict__");
        return -1;
    }
    Py_XSETREF(*field, value);
    return 0;
#endif
}

/// Give the instances of `type`, a native class just made (no instance yet),
/// a dictionary of their own rather than inline values. From 3.14 on, a
/// class with a managed dictionary keeps its instances' first attributes
/// inline, under keys all its instances share, and the interpreter
/// specialises a read from an instance's own dictionary only for names
/// among those shared keys. The native classes fill an instance's
/// dictionary at once (a node's entries are copied in), so their names
/// never reach the shared keys and no read of them would be specialised.
/// Without inline values, reads take the dictionary's own specialisation
/// (`LOAD_ATTR_WITH_HINT`), as on 3.12 and 3.13, where such a class has
/// none. Allocation reads the flag, so it is dropped before any instance
/// exists; subclasses decide for themselves.
///
/// A subclass made by a class statement keeps inline values, and its clear
/// (`subtype_clear`, which the collector calls on an instance in a cycle)
/// asserts that the nearest base with a clear of its own agrees with it on
/// them (a debug build of the interpreter checks). The class is therefore
/// given that same clear, `class_statement_clear` (taken from a class
/// `type()` made), so the walk passes it by as it passes a class
/// statement's: for an instance of the class it clears what the runtime's
/// own clear would, the object slots its members name and the managed
/// dictionary (with inline values where the instance's class has them).
inline void drop_inline_values(PyTypeObject* type, inquiry class_statement_clear) {
#if PY_VERSION_HEX >= 0x030E0000
    if (type->tp_flags & Py_TPFLAGS_INLINE_VALUES) {
        type->tp_flags &= ~Py_TPFLAGS_INLINE_VALUES;
        type->tp_clear = class_statement_clear;
        PyType_Modified(type);
    }
#else
    (void)type;
    (void)class_statement_clear;
#endif
}

/// Whether the first read of an instance's `__dict__` may hand out a
/// dictionary made from the instance's inline values, which shares its keys
/// with other instances (3.12); from 3.13 on, the first read of a native
/// class's instance makes a dictionary of its own.
inline constexpr bool first_dict_read_may_share_keys = PY_VERSION_HEX < 0x030D0000;

/* ------------------------------------------------------------------------ */
/* Strings                                                                  */
/* ------------------------------------------------------------------------ */

/// Interned strings live for the rest of the process on 3.12; from 3.13 on,
/// they die with their last reference (but for the names of compiled code).
inline constexpr bool interned_strings_are_immortal = PY_VERSION_HEX < 0x030D0000;

/* ------------------------------------------------------------------------ */
/* Watching module namespaces                                               */
/* ------------------------------------------------------------------------ */
//
// A global name's binding is kept while its module's namespace is
// unchanged. Up to 3.13 every dictionary carried a version, changed by
// every insertion, replacement and deletion; 3.14 removed it. Dictionary
// watchers (public since 3.12) tell the same on every version: the
// namespaces read are watched, and any event on any of them (a change, a
// clear, a clone, the namespace freed) advances one counter, the epoch. A
// binding noted at one epoch stands while the epoch does.
//
// An interpreter has only 8 watcher ids, and CPython keeps two of them for
// itself from 3.13 on, so the four modules share one: the first module to need it adds
// the watcher and leaves the counter's address in the interpreter's state
// dictionary, where the others find it. Where no id is free, no binding is
// kept and every read is the lookup itself.

namespace detail {
/// The shared epoch, once a watcher is in place (process-wide: the modules
/// support one interpreter).
extern const std::uint64_t* namespace_epoch;
}  // namespace detail

/// Watch `dict`, a module's namespace, and return the epoch from which
/// what it holds now stands, or 0 when it cannot be watched (no watcher id
/// free). Raises only what the interpreter's state dictionary raises.
std::uint64_t watch_namespace(PyObject* dict);

/// Whether nothing in any watched namespace has changed since `epoch` (a
/// value `watch_namespace` returned for the namespace in question).
inline bool namespace_unchanged_since(std::uint64_t epoch) {
    return *detail::namespace_epoch == epoch;
}

/* ------------------------------------------------------------------------ */
/* What a class statement and a function carry                              */
/* ------------------------------------------------------------------------ */

/// From 3.14 on, annotations are evaluated lazily: a function carries
/// `__annotate__` beside `__annotations__` (None where they are stored as
/// texts, as under `from __future__ import annotations`), and
/// `functools.update_wrapper` copies `__annotate__`.
inline constexpr bool has_annotate = PY_VERSION_HEX >= 0x030E0000;

/// `TypeError` for an `__annotate__` that returned `made`, not a dict, as
/// the interpreter's functions word it.
[[noreturn]] inline void raise_annotate_returned_no_dict(PyObject* made) {
#if PY_VERSION_HEX >= 0x030F0000
    PyErr_Format(PyExc_TypeError, "__annotate__() must return a dict, not %T", made);
#else
    PyErr_Format(PyExc_TypeError, "__annotate__ returned non-dict of type '%.100s'",
                 Py_TYPE(made)->tp_name);
#endif
    throw PyError{};
}

/// Where a class statement puts the `__dict__` and `__weakref__`
/// descriptors it adds: after the slot descriptors up to 3.14, before them
/// from 3.15 on.
inline constexpr bool dict_descriptor_before_slots = PY_VERSION_HEX >= 0x030F0000;

/// Which `__dict__` descriptor a class statement adds: up to 3.14 one of
/// the class's own (`<attribute '__dict__' of 'C' objects>`); from 3.15 on
/// one descriptor that every class statement shares (`<attribute
/// '__dict__'>`, whose `__objclass__` is `object`), reading and assigning
/// the dictionary of any instance whose class has a managed one. The
/// interpreter makes it and exports no name for it.
inline constexpr bool dict_descriptor_is_shared = PY_VERSION_HEX >= 0x030F0000;

}  // namespace vandrel::capi
