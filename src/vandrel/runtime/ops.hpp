// Python operations spelled as C++ calls: each one does what the matching
// Python expression does (same protocol, same errors) and throws `PyError`
// instead of returning NULL.
#pragma once

#include "ref.hpp"

#include <initializer_list>
#include <utility>

namespace vandrel {

/// One keyword argument of `call`.
struct Keyword {
    const Name& name;
    PyObject* value;
};

/// `obj.name`
inline Ref getattr(PyObject* obj, const Name& name) {
    return check(PyObject_GetAttr(obj, name.get()));
}

/// `hasattr(obj, name)`: false only for AttributeError; other errors raise.
bool hasattr(PyObject* obj, const Name& name);

/// `obj.name = value`
inline void setattr(PyObject* obj, const Name& name, PyObject* value) {
    check_status(PyObject_SetAttr(obj, name.get(), value));
}

/// `obj.name = value`
inline void setattr(PyObject* obj, const char* name, PyObject* value) {
    check_status(PyObject_SetAttrString(obj, name, value));
}

/// `obj[key]`
inline Ref getitem(PyObject* obj, PyObject* key) { return check(PyObject_GetItem(obj, key)); }

/// `obj[key] = value`
inline void setitem(PyObject* obj, PyObject* key, PyObject* value) {
    check_status(PyObject_SetItem(obj, key, value));
}

/// `del obj[key]`
inline void delitem(PyObject* obj, PyObject* key) { check_status(PyObject_DelItem(obj, key)); }

/// Whether `type` is one of the built-in value types (str, int, float, bool,
/// list, tuple, bytes, NoneType), whose instances cannot pose as another
/// class through `__class__`.
inline bool is_plain_value_type(PyTypeObject* type) {
    return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyList_Type ||
           type == &PyFloat_Type || type == &PyBool_Type || type == Py_TYPE(Py_None) ||
           type == &PyTuple_Type || type == &PyBytes_Type;
}

/// `isinstance(obj, type)` consulting `obj.__class__`, as the built-in does.
bool isinstance_by_class(PyObject* obj, PyTypeObject* type);

/// `isinstance(obj, type)` for a class whose metaclass is `type`. A real
/// instance, and any instance of a built-in value type, is answered from
/// its type alone.
inline bool isinstance(PyObject* obj, PyTypeObject* type) {
    bool by_type = type == &PyDict_Type ? PyDict_Check(obj) : PyObject_TypeCheck(obj, type);
    if (by_type) {
        return true;
    }
    return is_plain_value_type(Py_TYPE(obj)) ? false : isinstance_by_class(obj, type);
}

/// A special method as the interpreter looks it up (on the type, then bound
/// to `obj`); an empty `Ref` when the type has none.
Ref lookup_special(PyObject* obj, const Name& name);

/// `first, second = item`, with the interpreter's unpacking errors.
void unpack_pair(PyObject* item, Ref& first, Ref& second);

/// `bool(obj)`
inline bool truthy(PyObject* obj) { return check_status(PyObject_IsTrue(obj)) != 0; }

/// `a == b` taken for its truth: the full rich comparison, with no identity
/// shortcut (unlike `in`).
inline bool equal(PyObject* a, PyObject* b) {
    Ref result = check(PyObject_RichCompare(a, b, Py_EQ));
    return truthy(result.get());
}

/// `item in container`
inline bool contains(PyObject* container, PyObject* item) {
    return check_status(PySequence_Contains(container, item)) != 0;
}

/// `a + b`
inline Ref add(PyObject* a, PyObject* b) { return check(PyNumber_Add(a, b)); }

/// `format(obj, "")`, which is `str(obj)` for the types vandrel meets.
inline Ref format(PyObject* obj) { return check(PyObject_Format(obj, nullptr)); }

inline Ref text(const char* utf8) { return check(PyUnicode_FromString(utf8)); }

/// `callable(*positional, **keywords)` through the vectorcall protocol.
Ref call(PyObject* callable, std::initializer_list<PyObject*> positional = {},
         std::initializer_list<Keyword> keywords = {});

/// `obj.name(*positional)`
Ref call_method(PyObject* obj, const Name& name, std::initializer_list<PyObject*> positional = {});

/// A global name of `module` as code of that module reads it: the module's
/// namespace first, then the builtins; `NameError` when neither has it.
Ref global(PyObject* module, const Name& name);

/// `import name` (the top-level module) or `from package import name`.
Ref import(const char* module);
Ref import_from(const char* module, const char* name);

/// Iterate `iterable` as a `for` loop does, calling `visit(item)` for each
/// item; `visit` returns true to stop early. Returns whether it stopped.
template <class Visit>
bool for_each(PyObject* iterable, Visit&& visit) {
    Ref iterator = check(PyObject_GetIter(iterable));
    while (PyObject* raw = PyIter_Next(iterator.get())) {
        Ref item = Ref::steal(raw);
        if (visit(item.get())) {
            return true;
        }
    }
    if (PyErr_Occurred()) {
        throw PyError{};
    }
    return false;
}

/// Iterate `dict.items()` of an exact `dict` as a `for` loop does, calling
/// `visit(key, value)` with borrowed pointers to each entry; `visit` returns
/// true to stop early. A change of the dictionary's size or keys during the
/// walk raises the same `RuntimeError` as the dictionary's own iterator.
/// The pointers stay valid only until Python code runs: a visitor that may
/// run any takes its own references first (or uses `for_each_item`).
template <class Visit>
bool for_each_item_borrowed(PyObject* dict, Visit&& visit) {
    const Py_ssize_t used = PyDict_GET_SIZE(dict);
    Py_ssize_t remaining = used, position = 0;
    PyObject *key, *value;
    while (true) {
        if (PyDict_GET_SIZE(dict) != used) {
            raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        }
        if (!PyDict_Next(dict, &position, &key, &value)) {
            return false;
        }
        if (remaining-- == 0) {
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        }
        // Large dicts walk objects scattered over the heap: ask for the next
        // value while this one is visited. A hint only; nothing is read.
        Py_ssize_t ahead = position;
        PyObject *next_key, *next_value;
        if (PyDict_Next(dict, &ahead, &next_key, &next_value)) {
            __builtin_prefetch(next_key);
            __builtin_prefetch(next_value);
        }
        if (visit(key, value)) {
            return true;
        }
    }
}

/// `for_each_item_borrowed` with owned references: the visitor may run any
/// Python code.
template <class Visit>
bool for_each_item(PyObject* dict, Visit&& visit) {
    return for_each_item_borrowed(dict, [&](PyObject* raw_key, PyObject* raw_value) {
        Ref key = Ref::borrow(raw_key), value = Ref::borrow(raw_value);
        return visit(key.get(), value.get());
    });
}

/// The check a typed local makes on assignment: `value` must be exactly
/// `type` (or `None` where allowed), else TypeError "Expected %s, got %.200s".
void expect_exact(PyObject* value, PyTypeObject* type, bool allow_none = true);

}  // namespace vandrel
