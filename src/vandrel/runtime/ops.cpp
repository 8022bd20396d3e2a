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

namespace detail {

Ref global_lookup(PyObject* namespace_, const Name& name) {
    // Watched before the read, so that any change after it ends the binding.
    const std::uint64_t epoch = capi::watch_namespace(namespace_);
    PyObject* found = PyDict_GetItemWithError(namespace_, name.get());
    if (found) {
        if (epoch) {
            name.binding() = {namespace_, epoch, found};
        }
    } else if (!PyErr_Occurred()) {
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

}  // namespace detail

void add_attribute_context(PyObject* obj, PyObject* name) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return;
    }
    PyObject* raised = PyErr_GetRaisedException();
    if (PyErr_GivenExceptionMatches(raised, PyExc_AttributeError)) {
        if (!capi::attribute_error_name(raised) && !capi::attribute_error_obj(raised) &&
            (PyObject_SetAttrString(raised, "name", name) < 0 ||
             PyObject_SetAttrString(raised, "obj", obj) < 0)) {
            Py_DECREF(raised);
            return;
        }
    }
    PyErr_SetRaisedException(raised);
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

Ref lookup_special(PyObject* obj, const Name& name) {
    PyObject* found = capi::type_lookup(Py_TYPE(obj), name.get());
    if (!found) {
        return Ref{};
    }
    Ref held = Ref::borrow(found);
    if (descrgetfunc get = Py_TYPE(found)->tp_descr_get) {
        return check(get(found, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
    }
    return held;
}


Ref import(const char* module) { return check(PyImport_ImportModule(module)); }

Ref import_from(const char* module, const char* name) {
    Ref imported = import(module);
    Ref attribute = text(name);
    PyObject* value = nullptr;
    if (check_status(get_optional_attr(imported.get(), attribute.get(), &value))) {
        return Ref::steal(value);
    }
    // As the interpreter's `from module import name` goes on: a submodule
    // already imported under that name, else ImportError with its message.
    static const Name dunder_name{"__name__"}, dunder_spec{"__spec__"},
        initializing{"_initializing"};
    Ref package = Ref::steal(PyObject_GetAttr(imported.get(), dunder_name.get()));
    if (package && PyUnicode_Check(package.get())) {
        Ref full_name = check(PyUnicode_FromFormat("%U.%U", package.get(), attribute.get()));
        if (PyObject* submodule = PyImport_GetModule(full_name.get())) {
            return Ref::steal(submodule);
        }
        if (PyErr_Occurred()) {
            throw PyError{};
        }
    } else {
        package = Ref();
    }
    Ref shown = package ? package : text("<unknown module name>");
    PyObject* raw_path = PyModule_GetFilenameObject(imported.get());
    Ref path = Ref::steal(raw_path);
    Ref message;
    if (!path || !PyUnicode_Check(path.get())) {
        PyErr_Clear();
        path = Ref();
        message = check(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                             attribute.get(), shown.get()));
    } else {
        bool partial = false;
        if (PyObject* spec = PyObject_GetAttr(imported.get(), dunder_spec.get())) {
            Ref held = Ref::steal(spec);
            PyObject* flag = nullptr;
            if (get_optional_attr(spec, initializing.get(), &flag) > 0) {
                partial = PyObject_IsTrue(flag) == 1;
                Py_DECREF(flag);
            }
        }
        PyErr_Clear();
        message = check(PyUnicode_FromFormat(
            partial ? "cannot import name %R from partially initialized module %R "
                      "(most likely due to a circular import) (%S)"
                    : "cannot import name %R from %R (%S)",
            attribute.get(), shown.get(), path.get()));
    }
    PyErr_SetImportError(message.get(), package.get(), path.get());
    throw PyError{};
}

namespace {

/// For each byte, whether it may start a name (2) and go on one (1), among
/// ASCII characters: letters and the underscore start one, digits go on.
constexpr std::array<unsigned char, 256> name_characters = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        table[c] = static_cast<unsigned char>((letter ? 3 : 0) | (c >= '0' && c <= '9' ? 1 : 0));
    }
    return table;
}();

}  // namespace

bool is_identifier(PyObject* text) {
    if (!PyUnicode_IS_ASCII(text)) {
        return PyUnicode_IsIdentifier(text) == 1;
    }
    const Py_UCS1* chars = PyUnicode_1BYTE_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length == 0 || !(name_characters[chars[0]] & 2)) {
        return false;
    }
    for (Py_ssize_t i = 1; i < length; ++i) {
        if (!(name_characters[chars[i]] & 1)) {
            return false;
        }
    }
    return true;
}

Ref attribute_key(PyObject* text) {
    if (!PyUnicode_CheckExact(text) || PyUnicode_CHECK_INTERNED(text)) {
        return Ref::borrow(text);
    }
    if constexpr (!capi::interned_strings_are_immortal) {
        // Interned strings die with their last reference (but for the names
        // of compiled code, which the interpreter makes immortal).
        if (!is_identifier(text)) {
            return Ref::borrow(text);
        }
        PyObject* interned = Py_NewRef(text);
        PyUnicode_InternInPlace(&interned);
        return Ref::steal(interned);
    }
    // Interned strings are immortal. The names found so far are kept at
    // hand, by text (holding them costs nothing more): most keys repeat a
    // name, in object after object, and so find it with one lookup; past
    // `max_immortal_keys` new names, they are all there is.
    static PyObject* known = check(PyDict_New()).release();
    static Py_ssize_t immortal_left = max_immortal_keys;
    if (PyObject* found = PyDict_GetItemWithError(known, text)) {
        return Ref::borrow(found);
    }
    if (PyErr_Occurred()) {
        throw PyError{};
    }
    if (immortal_left == 0 || !is_identifier(text)) {
        return Ref::borrow(text);
    }
    PyObject* interned = Py_NewRef(text);
    PyUnicode_InternInPlace(&interned);  // on failure, leaves `text` as it is
    Ref key = Ref::steal(interned);
    if (!PyUnicode_CHECK_INTERNED(interned)) {
        return key;
    }
    if (interned == text) {
        --immortal_left;  // made immortal just now, not found interned already
    }
    if (PyDict_GET_SIZE(known) < max_known_keys) {
        check_status(PyDict_SetItem(known, interned, interned));
    }
    return key;
}

bool detail::reports_own_class(PyTypeObject* type) {
    if (is_basic(type)) {
        return true;
    }
    static const Name dunder_class{"__class__"};
    static PyObject* const object_class =
        capi::type_lookup(&PyBaseObject_Type, dunder_class.get());  // lives as long as `object`
    return type->tp_getattro == PyObject_GenericGetAttr &&
           capi::type_lookup(type, dunder_class.get()) == object_class;
}

bool isinstance(PyObject* obj, PyObject* cls) {
    if (auto known = isinstance_by_type(obj, cls)) {
        return *known;
    }
    return check_status(PyObject_IsInstance(obj, cls)) != 0;
}

bool isinstance(PyObject* obj, PyTypeObject* type) {
    return isinstance(obj, reinterpret_cast<PyObject*>(type));
}

void unpack_pair(PyObject* item, Ref& first, Ref& second) {
    if ((PyTuple_CheckExact(item) || PyList_CheckExact(item)) && Py_SIZE(item) == 2) {
        PyObject** values = PyTuple_CheckExact(item) ? &PyTuple_GET_ITEM(item, 0)
                                                     : &PyList_GET_ITEM(item, 0);
        first = Ref::borrow(values[0]);
        second = Ref::borrow(values[1]);
        return;
    }
    // The interpreter's general unpacking, with its messages.
    PyObject* raw_iterator = PyObject_GetIter(item);
    if (!raw_iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(item)->tp_iter &&
            !PySequence_Check(item)) {
            raise(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                  Py_TYPE(item)->tp_name);
        }
        throw PyError{};
    }
    Ref iterator = Ref::steal(raw_iterator);
    Ref* targets[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        PyObject* value = PyIter_Next(iterator.get());
        if (!value) {
            if (!PyErr_Occurred()) {
                raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            }
            throw PyError{};
        }
        *targets[i] = Ref::steal(value);
    }
    PyObject* extra = PyIter_Next(iterator.get());
    if (!extra) {
        if (PyErr_Occurred()) {
            throw PyError{};
        }
        return;
    }
    Py_DECREF(extra);
    if (PyList_CheckExact(item) || PyTuple_CheckExact(item) || PyDict_CheckExact(item)) {
        Py_ssize_t size = PyDict_CheckExact(item) ? PyDict_Size(item) : Py_SIZE(item);
        raise(PyExc_ValueError, "too many values to unpack (expected 2, got %zd)", size);
    }
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
}

Ref items(PyObject* mapping) {
    static const Name items{"items"};
    return call_method(mapping, items);
}

void expect_exact(PyObject* value, PyTypeObject* type, bool allow_none) {
    if (Py_TYPE(value) == type || (allow_none && value == Py_None)) {
        return;
    }
    raise(PyExc_TypeError, "Expected %s, got %.200s", type->tp_name, Py_TYPE(value)->tp_name);
}

}  // namespace vandrel
