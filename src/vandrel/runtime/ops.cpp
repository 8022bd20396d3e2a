#include "ops.hpp"

#include <array>

namespace vandrel {

Ref call(PyObject* callable, std::initializer_list<PyObject*> positional,
         std::initializer_list<Keyword> keywords) {
    // Slot 0 stays free so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
    constexpr std::size_t capacity = 16;
    std::array<PyObject*, capacity + 1> stack{};
    std::size_t count = positional.size() + keywords.size();
    if (count > capacity) {
        raise(PyExc_SystemError, "vandrel: too many arguments in one call");
    }
    std::size_t at = 1;
    for (PyObject* arg : positional) {
        stack[at++] = arg;
    }
    Ref names;
    if (keywords.size()) {
        names = check(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
        Py_ssize_t k = 0;
        for (const Keyword& keyword : keywords) {
            PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(keyword.name.get()));
            stack[at++] = keyword.value;
        }
    }
    return check(PyObject_Vectorcall(callable, stack.data() + 1,
                                     positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     names.get()));
}

Ref call_method(PyObject* obj, const Name& name, std::initializer_list<PyObject*> positional) {
    constexpr std::size_t capacity = 16;
    std::array<PyObject*, capacity + 1> stack{};
    if (positional.size() > capacity) {
        raise(PyExc_SystemError, "vandrel: too many arguments in one call");
    }
    stack[0] = obj;
    std::size_t at = 1;
    for (PyObject* arg : positional) {
        stack[at++] = arg;
    }
    return check(PyObject_VectorcallMethod(name.get(), stack.data(),
                                           (positional.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

Ref global(PyObject* module, const Name& name) {
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name.get());
    if (!found && !PyErr_Occurred()) {
        found = PyDict_GetItemWithError(PyEval_GetBuiltins(), name.get());
    }
    if (found) {
        return Ref::borrow(found);
    }
    if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
    }
    throw PyError{};
}

bool hasattr(PyObject* obj, const Name& name) {
    PyObject* value = PyObject_GetAttr(obj, name.get());
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw PyError{};
    }
    PyErr_Clear();
    return false;
}

bool isinstance_by_class(PyObject* obj, PyTypeObject* type) {
    return check_status(PyObject_IsInstance(obj, reinterpret_cast<PyObject*>(type))) != 0;
}

Ref lookup_special(PyObject* obj, const Name& name) {
    PyObject* found = _PyType_Lookup(Py_TYPE(obj), name.get());
    if (!found) {
        return Ref{};
    }
    Ref held = Ref::borrow(found);
    if (descrgetfunc get = Py_TYPE(found)->tp_descr_get) {
        return check(get(found, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
    }
    return held;
}

void unpack_pair(PyObject* item, Ref& first, Ref& second) {
    if ((PyTuple_CheckExact(item) || PyList_CheckExact(item)) &&
        PySequence_Fast_GET_SIZE(item) == 2) {
        first = Ref::borrow(PySequence_Fast_GET_ITEM(item, 0));
        second = Ref::borrow(PySequence_Fast_GET_ITEM(item, 1));
        return;
    }
    PyObject* raw = PyObject_GetIter(item);
    if (!raw) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(item)->tp_iter &&
            !PySequence_Check(item)) {
            PyErr_Clear();
            raise(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                  Py_TYPE(item)->tp_name);
        }
        throw PyError{};
    }
    Ref iterator = Ref::steal(raw);
    Ref* targets[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(iterator.get());
        if (!next) {
            if (!PyErr_Occurred()) {
                raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            }
            throw PyError{};
        }
        *targets[i] = Ref::steal(next);
    }
    if (PyObject* extra = PyIter_Next(iterator.get())) {
        Py_DECREF(extra);
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) {
        throw PyError{};
    }
}

Ref import(const char* module) { return check(PyImport_ImportModule(module)); }

Ref import_from(const char* module, const char* name) {
    Ref imported = import(module);
    PyObject* value = PyObject_GetAttrString(imported.get(), name);
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    }
    return check(value);
}

void expect_exact(PyObject* value, PyTypeObject* type, bool allow_none) {
    if (Py_TYPE(value) == type || (allow_none && value == Py_None)) {
        return;
    }
    raise(PyExc_TypeError, "Expected %s, got %.200s", type->tp_name, Py_TYPE(value)->tp_name);
}

}  // namespace vandrel
