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
