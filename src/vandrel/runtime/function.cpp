#include "function.hpp"

#include "classes.hpp"

#include "module.hpp"
#include "ops.hpp"

#include <cstring>
#include <string_view>

namespace vandrel {

/* ------------------------------------------------------------------------ */
/* Argument types derived from annotation texts                              */
/* ------------------------------------------------------------------------ */

namespace {

/// The built-in type the checks enforce for `annotation`, or nullptr.
PyTypeObject* enforced_type(const Annotation& annotation) {
    switch (annotation.enforced) {
    case Enforced::str:
        return &PyUnicode_Type;
    case Enforced::bool_:
        return &PyBool_Type;
    case Enforced::list:
        return &PyList_Type;
    case Enforced::dict:
        return &PyDict_Type;
    case Enforced::nothing:
        break;
    }
    return nullptr;
}

/// What one parameter (or the result) accepts.
struct TypeCheck {
    PyTypeObject* type = nullptr;  ///< exact type required; nullptr: unchecked
    bool allow_none = false;       ///< `None` accepted as well
};

}  // namespace

[[noreturn]] void raise_argument_type(const char* param, PyTypeObject* expected, PyObject* value) {
    PyTypeObject* given = Py_TYPE(value);
    Ref message = check(
        PyUnicode_FromFormat("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                             param, expected->tp_name, given->tp_name));
    Ref error = call(PyExc_TypeError, {message.get()});
    if (PyType_IsSubtype(given, expected)) {
        static const Name add_note{"add_note"};
        Ref note = check(PyUnicode_FromFormat(
            "Subclasses of built-in types are not accepted: pass a plain %.200s, "
            "not a %.200s.",
            expected->tp_name, given->tp_name));
        call_method(error.get(), add_note, {note.get()});
    }
    PyErr_SetRaisedException(error.release());
    throw PyError{};
}

/* ------------------------------------------------------------------------ */
/* The function object                                                       */
/* ------------------------------------------------------------------------ */

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;                 ///< entry point of every call
    PyObject* weakrefs;                        ///< weak-reference list
    PyObject* dict;                            ///< `__dict__`: attributes set by users
    PyObject* module;                          ///< defining module (globals of the body)
    PyObject* name;                            ///< `__name__`
    PyObject* qualname;                        ///< `__qualname__`
    PyObject* module_name;                     ///< `__module__`
    PyObject* doc;                             ///< `__doc__`
    PyObject* annotations;                     ///< `__annotations__`: dict, or NULL until read
    PyObject* annotate;                        ///< `__annotate__` (3.14+): NULL for the own, until read
    PyObject* defaults;                        ///< `__defaults__`: tuple, or None
    const FunctionSpec* spec;                  ///< the declaration this object was made from
    Py_ssize_t positional;                     ///< parameters that take positional arguments
    Py_ssize_t required;                       ///< leading parameters without a default
    Py_ssize_t var_positional;                 ///< index of `*args`, or -1
    Py_ssize_t var_keyword;                    ///< index of `**kwargs`, or -1
    std::array<TypeCheck, max_params> checks;  ///< per parameter
    TypeCheck result;                          ///< for the returned value

    static PyObject* vectorcall_entry(PyObject* self, PyObject* const* args, size_t nargsf,
                                      PyObject* kwnames) noexcept;
    Ref invoke(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    void bind(Call& call, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    [[noreturn]] void raise_too_many(Py_ssize_t given);
    [[noreturn]] void raise_missing(const Call& call);
    Py_ssize_t keyword_index(PyObject* key) const;
};

static_assert(std::is_standard_layout_v<FunctionObject>);

namespace {

FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

/// The fields that own references, for the garbage collector.
constexpr PyObject* FunctionObject::* owned_fields[] = {
    &FunctionObject::module,      &FunctionObject::name, &FunctionObject::qualname,
    &FunctionObject::module_name, &FunctionObject::doc,  &FunctionObject::annotations,
    &FunctionObject::defaults,    &FunctionObject::dict, &FunctionObject::annotate,
};

}  // namespace

/* Binding --------------------------------------------------------------- */

Py_ssize_t FunctionObject::keyword_index(PyObject* key) const {
    for (Py_ssize_t i = 0; i < positional; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, spec->body.params[i].name) == 0) {
            return i;
        }
    }
    return -1;
}

void FunctionObject::raise_too_many(Py_ssize_t given) {
    Py_ssize_t with_default = positional - required;
    Ref signature = with_default
                        ? check(PyUnicode_FromFormat("from %zd to %zd", required, positional))
                        : check(PyUnicode_FromFormat("%zd", positional));
    bool plural = with_default || positional != 1;
    raise(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given",
          qualname,
          signature.get(), plural ? "s" : "", given, given == 1 ? "was" : "were");
}

void FunctionObject::raise_missing(const Call& call) {
    Ref names = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (!call.at(static_cast<std::size_t>(i))) {
            Ref name = check(PyUnicode_FromFormat("'%s'", spec->body.params[i].name));
            check_status(PyList_Append(names.get(), name.get()));
        }
    }
    // The interpreter's wording: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
    Py_ssize_t count = PyList_GET_SIZE(names.get());
    Ref listed;
    if (count == 1) {
        listed = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    } else {
        Ref last_two = check(PyUnicode_FromFormat(count == 2 ? "%U and %U" : "%U, and %U",
                                                  PyList_GET_ITEM(names.get(), count - 2),
                                                  PyList_GET_ITEM(names.get(), count - 1)));
        check_status(PyList_SetSlice(names.get(), count - 2, count, nullptr));
        check_status(PyList_Append(names.get(), last_two.get()));
        Ref comma = text(", ");
        listed = check(PyUnicode_Join(comma.get(), names.get()));
    }
    raise(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", qualname,
          count,
          count == 1 ? "" : "s", listed.get());
}

void FunctionObject::bind(Call& call, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Same order of checks as the interpreter's own functions: keywords
    // first, then surplus positional arguments, then missing ones.
    Py_ssize_t taken = nargs < positional ? nargs : positional;
    for (Py_ssize_t i = 0; i < taken; ++i) {
        call.args_[static_cast<std::size_t>(i)] = Ref::borrow(args[i]);
    }
    if (var_positional >= 0) {
        Py_ssize_t extra = nargs > positional ? nargs - positional : 0;
        Ref surplus = check(PyTuple_New(extra));
        for (Py_ssize_t i = 0; i < extra; ++i) {
            PyTuple_SET_ITEM(surplus.get(), i, Py_NewRef(args[taken + i]));
        }
        call.args_[static_cast<std::size_t>(var_positional)] = surplus;
    }
    Ref extra_keywords;
    if (var_keyword >= 0) {
        extra_keywords = check(PyDict_New());
        call.args_[static_cast<std::size_t>(var_keyword)] = extra_keywords;
    }
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(key)) {
            raise(PyExc_TypeError, "%U() keywords must be strings", qualname);
        }
        Py_ssize_t index = keyword_index(key);
        if (index < 0) {
            if (!extra_keywords) {
                raise(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                      qualname, key);
            }
            check_status(PyDict_SetItem(extra_keywords.get(), key, value));
            continue;
        }
        Ref& slot = call.args_[static_cast<std::size_t>(index)];
        if (slot) {
            raise(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname,
                  key);
        }
        slot = Ref::borrow(value);
    }
    if (nargs > positional && var_positional < 0) {
        raise_too_many(nargs);
    }
    for (Py_ssize_t i = 0; i < positional; ++i) {
        Ref& slot = call.args_[static_cast<std::size_t>(i)];
        if (!slot) {
            if (i < required) {
                raise_missing(call);
            }
            slot = Ref::none();
        }
    }
}

Ref FunctionObject::invoke(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    call.module_ = Ref::borrow(module);
    bind(call, args, nargs, kwnames);
    for (Py_ssize_t i = 0; i < positional; ++i) {
        const TypeCheck& expect = checks[static_cast<std::size_t>(i)];
        PyObject* value = call.at(static_cast<std::size_t>(i));
        if (expect.type && Py_TYPE(value) != expect.type &&
            !(expect.allow_none && value == Py_None)) {
            raise_argument_type(spec->body.params[i].name, expect.type, value);
        }
    }
    Ref returned = spec->body.run(call);
    if (result.type) {
        expect_exact(returned.get(), result.type, result.allow_none);
    }
    return returned;
}

PyObject* FunctionObject::vectorcall_entry(PyObject* self, PyObject* const* args, size_t nargsf,
                                           PyObject* kwnames) noexcept {
    return guard<PyObject*>(nullptr, [&] {
        RecursionScope depth(" while calling a Python object");
        return as_function(self)->invoke(args, PyVectorcall_NARGS(nargsf), kwnames).release();
    });
}

/* Type slots ------------------------------------------------------------ */

namespace {

/// A function in a class binds to the instance it is read from, exactly as
/// a Python function does.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    if (obj == nullptr || obj == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

PyObject* repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    for (auto field : owned_fields) {
        Py_VISIT(as_function(self)->*field);
    }
    return 0;
}

int clear(PyObject* self) noexcept {
    for (auto field : owned_fields) {
        Py_CLEAR(as_function(self)->*field);
    }
    return 0;
}

void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs) {
        PyObject_ClearWeakRefs(self);
    }
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_kwdefaults(PyObject*, void*) noexcept { Py_RETURN_NONE; }

/* Annotations -------------------------------------------------------------- */
//
// Stored as texts, as under `from __future__ import annotations`. Up to
// 3.13 a function's `__annotations__` is made when the function is. From
// 3.14 on a function also has `__annotate__`, and `__annotations__` is made
// when first read, by calling it; a native function's own `__annotate__`
// gives the declared texts. Reading, assigning and deleting either follow
// the interpreter's functions step for step.

/// The annotations the declaration gives, as texts, in a new dict.
Ref declared_annotations(const FunctionSpec& spec) {
    Ref annotations = check(PyDict_New());
    for (const Param& param : spec.body.params) {
        if (param.annotation.text) {
            Ref annotation = text(param.annotation.text);
            check_status(PyDict_SetItemString(annotations.get(), param.name, annotation.get()));
        }
    }
    if (spec.returns.text) {
        Ref annotation = text(spec.returns.text);
        check_status(PyDict_SetItemString(annotations.get(), "return", annotation.get()));
    }
    return annotations;
}

/// `__annotations__` as it stands (borrowed), made first where it is not.
PyObject* current_annotations(FunctionObject* f) {
    if (f->annotations) {
        return f->annotations;
    }
    Ref made;
    if (capi::has_annotate && !f->annotate) {
        made = declared_annotations(*f->spec);
    } else if (capi::has_annotate && PyCallable_Check(f->annotate)) {
        Ref annotate = Ref::borrow(f->annotate);
        Ref value_format = check(PyLong_FromLong(1));
        made = call(annotate.get(), {value_format.get()});
        if (!PyDict_Check(made.get())) {
            capi::raise_annotate_returned_no_dict(made.get());
        }
    } else {
        made = check(PyDict_New());
    }
    // The call above may have stored annotations meanwhile: the interpreter
    // keeps the dict it made last.
    Py_XSETREF(f->annotations, made.release());
    return f->annotations;
}

/// The annotation of `name` as `__annotations__` holds it now, or `missing`.
Ref annotation_of(FunctionObject* f, PyObject* name, PyObject* missing) {
    PyObject* found = PyDict_GetItemWithError(current_annotations(f), name);
    if (!found && PyErr_Occurred()) {
        throw PyError{};
    }
    return Ref::borrow(found ? found : missing);
}

/// A native function's own `__annotate__(format, /)`, bound to the function:
/// the declared texts for VALUE, FORWARDREF and STRING alike (texts read
/// the same in each). VALUE_WITH_FAKE_GLOBALS, which runs an annotate
/// function's code in a made-up namespace, and formats it does not know
/// raise NotImplementedError, as annotate functions written by hand do.
PyObject* own_annotate(PyObject* self, PyObject* format) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // Compared as the compiler's annotate functions compare `format`, so
        // that a format of the wrong type fails with the same message.
        Ref fake_globals = check(PyLong_FromLong(2)), last_known = check(PyLong_FromLong(4));
        if (check_status(PyObject_RichCompareBool(format, last_known.get(), Py_GT)) ||
            check_status(PyObject_RichCompareBool(format, fake_globals.get(), Py_EQ))) {
            PyErr_SetNone(PyExc_NotImplementedError);
            throw PyError{};
        }
        return declared_annotations(*as_function(self)->spec).release();
    });
}

PyMethodDef own_annotate_def = {
    .ml_name = "__annotate__",
    .ml_meth = own_annotate,
    .ml_flags = METH_O,
    .ml_doc = "__annotate__($self, format, /)\n--\n\n"
              "The declared annotations, as texts, in a new dict.",
};

/// `inspect.Signature` built from the parameter table, the annotations dict
/// as it stands and the defaults.
PyObject* get_signature(PyObject* self, void*) noexcept {
    return guard<PyObject*>(nullptr, [&] {
        static const Name Parameter{"Parameter"}, Signature{"Signature"}, empty{"empty"},
            default_{"default"}, annotation{"annotation"}, return_annotation{"return_annotation"};
        static const Name kind_names[] = {Name{"POSITIONAL_OR_KEYWORD"}, Name{"VAR_POSITIONAL"},
                                          Name{"VAR_KEYWORD"}};
        FunctionObject* f = as_function(self);
        Ref inspect = import("inspect");
        Ref parameter_type = getattr(inspect.get(), Parameter);
        Ref missing = getattr(parameter_type.get(), empty);
        Ref parameters = check(PyList_New(0));
        for (const Param& param : f->spec->body.params) {
            Ref name = text(param.name);
            Ref kind = getattr(parameter_type.get(), kind_names[static_cast<int>(param.kind)]);
            Ref annotated = annotation_of(f, name.get(), missing.get());
            Ref made = call(parameter_type.get(), {name.get(), kind.get()},
                            {{default_, param.defaults_to_none ? Py_None : missing.get()},
                             {annotation, annotated.get()}});
            check_status(PyList_Append(parameters.get(), made.get()));
        }
        Ref returns = annotation_of(f, text("return").get(), missing.get());
        Ref signature_type = getattr(inspect.get(), Signature);
        return call(signature_type.get(), {parameters.get()}, {{return_annotation, returns.get()}})
            .release();
    });
}

/* Attributes a user may edit ----------------------------------------------- */
//
// The same attributes a Python function lets users change, with the same
// checks and messages. Binding errors name the function by its current
// `__qualname__`, as the interpreter's do; binding itself and the argument
// checks keep following the declaration.

template <PyObject* FunctionObject::* Field>
PyObject* get_field(PyObject* self, void*) noexcept {
    PyObject* value = as_function(self)->*Field;
    return Py_NewRef(value ? value : Py_None);
}

/// `__name__` and `__qualname__` take texts only; the closure names the
/// attribute for the message.
template <PyObject* FunctionObject::* Field>
int set_text(PyObject* self, PyObject* value, void* closure) noexcept {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                     static_cast<const char*>(closure));
        return -1;
    }
    Py_XSETREF(as_function(self)->*Field, Py_NewRef(value));
    return 0;
}

/// `__doc__` and `__module__` take any value; deleting leaves `None`.
template <PyObject* FunctionObject::* Field>
int set_any(PyObject* self, PyObject* value, void*) noexcept {
    Py_XSETREF(as_function(self)->*Field, Py_XNewRef(value));
    return 0;
}

/// `__annotations__` is made afresh when read after being cleared: empty,
/// or from 3.14 on by `__annotate__`.
PyObject* get_annotations(PyObject* self, void*) noexcept {
    return guard<PyObject*>(nullptr,
                            [&] { return Py_NewRef(current_annotations(as_function(self))); });
}

/// A dict, or `None` / deletion to clear; from 3.14 on, either also sets
/// `__annotate__` to None.
int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    if (value == Py_None) {
        value = nullptr;
    }
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    FunctionObject* f = as_function(self);
    Py_XSETREF(f->annotations, Py_XNewRef(value));
    if (capi::has_annotate) {
        Py_XSETREF(f->annotate, Py_NewRef(Py_None));
    }
    return 0;
}

/// `__annotate__` (3.14+): the function's own until another is assigned.
PyObject* get_annotate(PyObject* self, void*) noexcept {
    FunctionObject* f = as_function(self);
    if (!f->annotate) {
        f->annotate = PyCFunction_NewEx(&own_annotate_def, self, f->module_name);
    }
    return Py_XNewRef(f->annotate);
}

/// A callable (which drops `__annotations__`, to be made by it when next
/// read) or None; never deleted.
int set_annotate(PyObject* self, PyObject* value, void*) noexcept {
    FunctionObject* f = as_function(self);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value != Py_None && !PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    Py_XSETREF(f->annotate, Py_NewRef(value));
    if (value != Py_None) {
        Py_CLEAR(f->annotations);
    }
    return 0;
}

/// Pickled and copied by reference, as a Python function is: `pickle` finds
/// it again under its module and qualified name.
PyObject* reduce(PyObject* self, PyObject*) noexcept {
    return Py_NewRef(as_function(self)->qualname);
}

#define FIELD(name) offsetof(FunctionObject, name)
PyMemberDef function_members[] = {
    {"__defaults__", Py_T_OBJECT_EX, FIELD(defaults), Py_READONLY, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, FIELD(dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, FIELD(weakrefs), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, FIELD(vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef FIELD

char name_label[] = "__name__", qualname_label[] = "__qualname__";

PyGetSetDef function_getset[] = {
    {"__name__", get_field<&FunctionObject::name>, set_text<&FunctionObject::name>, nullptr,
     name_label},
    {"__qualname__", get_field<&FunctionObject::qualname>, set_text<&FunctionObject::qualname>,
     nullptr, qualname_label},
    {"__module__", get_field<&FunctionObject::module_name>,
     set_any<&FunctionObject::module_name>, nullptr, nullptr},
    {"__doc__", get_field<&FunctionObject::doc>, set_any<&FunctionObject::doc>, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    // Last: before 3.14 its empty name ends the table here.
    {capi::has_annotate ? "__annotate__" : nullptr, get_annotate, set_annotate, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_members, function_members},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

PyType_Spec function_spec = {
    .name = "vandrel.function",
    .basicsize = sizeof(FunctionObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
             Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = function_slots,
};

}  // namespace

PyTypeObject* make_function_type(PyObject* module) {
    return reinterpret_cast<PyTypeObject*>(
        check(PyType_FromModuleAndSpec(module, &function_spec, nullptr)).release());
}

/* Construction ---------------------------------------------------------- */

Ref make_function(PyObject* module, const FunctionSpec& spec, const Name& owner) {
    // The table's shape was checked when it was compiled (see `Args`).
    const std::span<const Param> params = spec.body.params;
    PyTypeObject* type = runtime_state(module).function_type;
    Ref self = check(reinterpret_cast<PyObject*>(PyObject_GC_New(FunctionObject, type)));
    FunctionObject* f = as_function(self.get());
    for (auto field : owned_fields) {
        f->*field = nullptr;
    }
    f->vectorcall = FunctionObject::vectorcall_entry;
    f->weakrefs = nullptr;
    f->spec = &spec;
    f->positional = f->required = 0;
    f->var_positional = f->var_keyword = -1;
    f->checks = {};
    f->result = {};
    PyObject_GC_Track(self.get());

    f->module = Py_NewRef(module);
    f->name = text(spec.name).release();
    f->qualname = check(PyUnicode_FromFormat("%s.%s", owner.text(), spec.name)).release();
    f->module_name = PyModule_GetNameObject(module);
    if (!f->module_name) {
        throw PyError{};
    }
    f->doc = spec.doc ? text(spec.doc).release() : Py_NewRef(Py_None);
    if (!capi::has_annotate) {
        f->annotations = declared_annotations(spec).release();
    }

    Py_ssize_t with_default = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& param = params[i];
        auto index = static_cast<Py_ssize_t>(i);
        switch (param.kind) {
        case ParamKind::positional_or_keyword:
            with_default += param.defaults_to_none;
            f->positional = index + 1;
            f->checks[i] = {enforced_type(param.annotation), param.defaults_to_none};
            break;
        case ParamKind::var_positional:
            f->var_positional = index;
            break;
        case ParamKind::var_keyword:
            f->var_keyword = index;
            break;
        }
    }
    f->required = f->positional - with_default;
    // Only results annotated with a dict type are checked.
    if (spec.returns.text && spec.returns.enforced == Enforced::dict) {
        f->result = {&PyDict_Type, true};
    }
    if (with_default) {
        f->defaults = check(PyTuple_New(with_default)).release();
        for (Py_ssize_t i = 0; i < with_default; ++i) {
            PyTuple_SET_ITEM(f->defaults, i, Py_NewRef(Py_None));
        }
    } else {
        f->defaults = Py_NewRef(Py_None);
    }
    return self;
}

bool is_function(PyObject* module, PyObject* obj, const FunctionSpec& spec) {
    return Py_IS_TYPE(obj, runtime_state(module).function_type) &&
           as_function(obj)->spec == &spec;
}

namespace {

/// The offset of the field that the member `name` of the built-in `type`
/// reads (`property.fget`, `staticmethod.__func__`), or -1.
Py_ssize_t member_offset(PyTypeObject* type, const char* name) {
    for (const PyMemberDef* member = type->tp_members; member && member->name; ++member) {
        if (std::strcmp(member->name, name) == 0) {
            return member->offset;
        }
    }
    return -1;
}

/// The field at `offset` of `obj` (NULL for an offset of -1).
PyObject* field_at(PyObject* obj, Py_ssize_t offset) {
    return offset < 0 ? nullptr
                      : *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}

}  // namespace

bool is_property(PyObject* module, PyObject* obj, const FunctionSpec& getter) {
    if (!Py_IS_TYPE(obj, &PyProperty_Type)) {
        return false;
    }
    static const Py_ssize_t fget_offset = member_offset(&PyProperty_Type, "fget");
    PyObject* fget = field_at(obj, fget_offset);
    return fget && is_function(module, fget, getter);
}

Ref static_method_of(PyObject* cls, PyObject* name) {
    static const Py_ssize_t func_offset = member_offset(&PyStaticMethod_Type, "__func__");
    // The static method last found, and where: the class holds it while
    // it is unchanged (`type` itself cannot change).
    static ClassMemo found_in;
    static PyObject* found_name = nullptr;  // compared only (callers pass interned names)
    static PyObject* found = nullptr;       // held by the class
    if (!Py_IS_TYPE(cls, &PyType_Type)) {
        return Ref{};
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (name == found_name && found_in.holds(type)) {
        return Ref::borrow(field_at(found, func_offset));
    }
    if (capi::type_lookup(&PyType_Type, name)) {
        return Ref{};
    }
    found = capi::type_lookup(type, name);
    if (!found || !Py_IS_TYPE(found, &PyStaticMethod_Type)) {
        found_name = nullptr;
        return Ref{};
    }
    found_in.remember(type);
    found_name = name;
    // An uninitialised static method has no function; its read raises.
    return Ref::borrow(field_at(found, func_offset));
}

Ref make_staticmethod(PyObject* module, const FunctionSpec& spec, const Name& owner) {
    Ref function = make_function(module, spec, owner);
    return check(PyStaticMethod_New(function.get()));
}

Ref make_property(PyObject* module, const FunctionSpec& getter, const Name& owner) {
    Ref function = make_function(module, getter, owner);
    return call(reinterpret_cast<PyObject*>(&PyProperty_Type), {function.get()});
}

}  // namespace vandrel
