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

/// The check a typed local makes on assignment: `value` must be exactly
/// `type` (or `None` where allowed), else TypeError "Expected %s, got %.200s".
void expect_exact(PyObject* value, PyTypeObject* type, bool allow_none = true);

}  // namespace vandrel
