#include "classes.hpp"

#include "ops.hpp"

#include <cstring>
#include <new>
#include <string>

namespace vandrel {

namespace {

/* ------------------------------------------------------------------------ */
/* The instance dictionary                                                   */
/* ------------------------------------------------------------------------ */
//
// The interpreter keeps the dictionary of a `Py_TPFLAGS_MANAGED_DICT` type
// in front of the object (capi.hpp has its entry points).

/// Replace the dictionary of `self` by `value` (a new reference, or NULL to
/// delete it: the next read makes a new empty one).
int replace_dict(PyObject* self, PyObject* value) noexcept {
    return capi::set_managed_dict(self, value);
}

/// `obj.__dict__ = value` through the descriptor: a dict, or deletion, after
/// which the next read makes a new empty one (as for a class statement).
int set_dict(PyObject* self, PyObject* value, void*) noexcept {
    if (value && !PyDict_Check(value)) {
        PyErr_Format(PyExc_TypeError, "__dict__ must be set to a dictionary, not a '%.200s'",
                     Py_TYPE(value)->tp_name);
        return -1;
    }
    return replace_dict(self, Py_XNewRef(value));
}

PyGetSetDef dict_getset[] = {
    {"__dict__", PyObject_GenericGetDict, set_dict, "dictionary for instance variables", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

/* ------------------------------------------------------------------------ */
/* The namespace                                                             */
/* ------------------------------------------------------------------------ */

const Name dunder_slots{"__slots__"}, dunder_annotations{"__annotations__"},
    dunder_dict{"__dict__"}, dunder_module{"__module__"}, dunder_doc{"__doc__"},
    dunder_name{"__name__"}, dunder_set_name{"__set_name__"};

/// A class as a class statement makes it, `type("_", (), {})`, kept for
/// the process: what the interpreter gives such classes and exports no
/// name for (its `__dict__` descriptor, its clear) is read from it.
PyTypeObject* class_statement_class() {
    static PyObject* const made =
        call(reinterpret_cast<PyObject*>(&PyType_Type),
             {text("_").get(), check(PyTuple_New(0)).get(), check(PyDict_New()).get()})
            .release();
    return reinterpret_cast<PyTypeObject*>(made);
}

/// Where a class statement's `__dict__` descriptor is the one all share
/// (`capi::dict_descriptor_is_shared`): that descriptor (borrowed).
PyObject* shared_dict_descriptor() {
    static PyObject* const shared = [] {
        PyObject* found = PyDict_GetItemWithError(class_statement_class()->tp_dict,
                                                  dunder_dict.get());
        if (!found) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_SystemError, "vandrel: a class made by type() has no __dict__");
            }
            throw PyError{};
        }
        return found;  // held by the class
    }();
    return shared;
}

/// One entry of a class body, made: its key and what it binds.
struct MadeEntry {
    Ref key;
    Ref value;
};

/// The key `def name` binds in the body of the class `cls`: `name`, or
/// its mangled form where it is private ("__x", not "__x__").
Ref function_key(const Name& cls, const char* name) {
    std::string mangled = "_";
    const char* bare = cls.text();
    while (*bare == '_') {
        ++bare;
    }
    mangled += bare;
    mangled += name;
    if (detail::written_name_offset(cls.text(), mangled.c_str()) == 0) {
        return check(PyUnicode_InternFromString(name));
    }
    return check(PyUnicode_InternFromString(mangled.c_str()));
}

/// `__slots__`: "__dict__" where instances have one, then each slot's name
/// as the class body writes it.
Ref slots_tuple(const detail::ClassDeclaration& declaration) {
    Ref names = check(PyList_New(0));
    if (declaration.instance_dict) {
        check_status(PyList_Append(names.get(), dunder_dict.get()));
    }
    for (const PyMemberDef* member = declaration.members; member->name; ++member) {
        const char* written =
            member->name + detail::written_name_offset(declaration.name.text(), member->name);
        check_status(PyList_Append(names.get(), text(written).get()));
    }
    return check(PyList_AsTuple(names.get()));
}

MadeEntry make_entry(PyObject* module, const detail::ClassDeclaration& declaration,
                     const ClassEntry& entry) {
    const Name& cls = declaration.name;
    switch (entry.kind) {
    case ClassEntry::Kind::value:
        return {Ref::borrow(entry.name->get()), entry.value};
    case ClassEntry::Kind::slots:
        return {Ref::borrow(dunder_slots.get()), slots_tuple(declaration)};
    case ClassEntry::Kind::function:
        return {function_key(cls, entry.spec->name), make_function(module, *entry.spec, cls)};
    case ClassEntry::Kind::static_method:
        return {function_key(cls, entry.spec->name), make_staticmethod(module, *entry.spec, cls)};
    case ClassEntry::Kind::property:
        return {function_key(cls, entry.spec->name), make_property(module, *entry.spec, cls)};
    }
    raise(PyExc_SystemError, "vandrel: unknown kind of class-body entry");
}

/// Reorder the namespace of a finished class as a class statement leaves it:
/// `__module__`, the body in order, the slot descriptors by name (the
/// interpreter sorts `__slots__`) and `__dict__` (before them from 3.15 on),
/// anything else by name, `__doc__`.
void order_namespace(PyTypeObject* type, const PyMemberDef* members, PyObject* body_keys) {
    PyObject* dict = type->tp_dict;
    Ref before = check(PyDict_Copy(dict));
    Ref names = check(PyList_New(0));
    auto take = [&](PyObject* name) {
        if (PyDict_Contains(before.get(), name) == 1 && !contains(names.get(), name)) {
            check_status(PyList_Append(names.get(), name));
        }
    };
    take(dunder_module.get());
    for_each(body_keys, [&](PyObject* key) {
        take(key);
        return false;
    });
    if constexpr (capi::dict_descriptor_before_slots) {
        take(dunder_dict.get());
    }
    Ref slot_names = check(PyList_New(0));
    for (const PyMemberDef* member = members; member->name; ++member) {
        check_status(PyList_Append(slot_names.get(), text(member->name).get()));
    }
    check_status(PyList_Sort(slot_names.get()));
    for_each(slot_names.get(), [&](PyObject* name) {
        take(name);
        return false;
    });
    take(dunder_dict.get());
    Ref rest = check(PyDict_Keys(before.get()));
    check_status(PyList_Sort(rest.get()));
    for_each(rest.get(), [&](PyObject* name) {
        if (!equal(name, dunder_doc.get())) {
            take(name);
        }
        return false;
    });
    take(dunder_doc.get());
    // Only str keys and plain values are moved: no Python code runs here.
    PyDict_Clear(dict);
    for_each(names.get(), [&](PyObject* name) {
        check_status(PyDict_SetItem(dict, name, PyDict_GetItem(before.get(), name)));
        return false;
    });
    PyType_Modified(type);
}

/// Put one entry of the class body into the namespace of `type`. Assigning
/// it reaches the type's slots (`__init__`, `__new__`) as a class
/// statement's namespace does; but `__annotations__`, which a class
/// statement's body writes into its namespace, is a property of `type`
/// itself, which from 3.14 on keeps an assigned value under another name:
/// it goes into the namespace directly.
void add_to_namespace(PyTypeObject* type, const MadeEntry& entry) {
    if (!equal(entry.key.get(), dunder_annotations.get())) {
        setattr(reinterpret_cast<PyObject*>(type), entry.key.get(), entry.value.get());
        return;
    }
    check_status(PyDict_SetItem(type->tp_dict, entry.key.get(), entry.value.get()));
    PyType_Modified(type);
}

}  // namespace

int detail::visit_instance_dict(PyObject* self, visitproc visit, void* arg) noexcept {
    return capi::visit_managed_dict(self, visit, arg);
}

void detail::clear_instance_dict(PyObject* self) noexcept { capi::clear_managed_dict(self); }

Ref instance_dict(PyObject* obj) {
    if constexpr (capi::first_dict_read_may_share_keys) {
        // An instance without a dictionary gets a new one of its own. Where
        // the interpreter has made an empty one already (from the instance's
        // inline values, whose keys it shares with other instances) and
        // nothing but the instance holds it, replacing it is invisible.
        // Unlike the shared kind, a dictionary of its own lets the
        // interpreter specialise reads of its entries.
        PyObject** field = capi::dict_field(obj);
        if (field && (!*field || (PyDict_CheckExact(*field) && PyDict_GET_SIZE(*field) == 0 &&
                                  Py_REFCNT(*field) == 1))) {
            Ref made = check(PyDict_New());
            Py_XSETREF(*field, Py_NewRef(made.get()));
            return made;
        }
    }
    return check(PyObject_GenericGetDict(obj, nullptr));
}

PyObject* held_instance_dict(PyObject* obj) {
    PyObject** field = capi::dict_field(obj);
    return field ? *field : nullptr;
}

void adopt_instance_dict(PyObject* obj, const Ref& dict) {
    check_status(replace_dict(obj, Py_NewRef(dict.get())));
}

bool reads_generically(PyTypeObject* type) {
    static const Name dunder_getattribute{"__getattribute__"};
    static PyObject* const generic =
        capi::type_lookup(&PyBaseObject_Type, dunder_getattribute.get());
    return capi::type_lookup(type, dunder_getattribute.get()) == generic;
}

bool reads_instance_dict(PyTypeObject* type) {
    static const Name dunder_dict{"__dict__"};
    if (!reads_generically(type)) {
        return false;
    }
    // The class's own `__dict__` descriptor cannot be replaced, but a
    // subclass may define another.
    PyObject* found = capi::type_lookup(type, dunder_dict.get());
    if (capi::dict_descriptor_is_shared) {
        // The shared one reads any managed dictionary as the runtime does.
        return found && found == shared_dict_descriptor() &&
               PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
    }
    return found && Py_IS_TYPE(found, &PyGetSetDescr_Type) &&
           reinterpret_cast<PyGetSetDescrObject*>(found)->d_getset == dict_getset;
}

PyType_Slot detail::instance_dict_getset(bool has_dict) {
    // Where the descriptor is shared, `make_class` puts it in the namespace.
    if (has_dict && !capi::dict_descriptor_is_shared) {
        return {Py_tp_getset, dict_getset};
    }
    return {0, nullptr};
}

ClassEntry body::annotations(std::initializer_list<AnnotatedName> names) {
    Ref annotations = check(PyDict_New());
    for (const AnnotatedName& entry : names) {
        check_status(
            PyDict_SetItem(annotations.get(), entry.name.get(), text(entry.annotation).get()));
    }
    return value(dunder_annotations, std::move(annotations));
}

const char* detail::dotted_name(PyObject* module, const Name& cls) {
    const char* module_name = PyModule_GetName(module);
    if (!module_name) {
        throw PyError{};
    }
    std::string dotted = module_name;
    dotted += '.';
    dotted += cls.text();
    // Kept for the process, as the PyType_Spec that names the class is.
    char* kept = static_cast<char*>(PyMem_RawMalloc(dotted.size() + 1));
    if (!kept) {
        throw std::bad_alloc();
    }
    std::memcpy(kept, dotted.c_str(), dotted.size() + 1);
    return kept;
}

Ref detail::make_class(PyObject* module, PyType_Spec& spec, const ClassDeclaration& declaration,
                       std::initializer_list<ClassEntry> body) {
    Ref cls = check(PyType_FromModuleAndSpec(module, &spec, nullptr));
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    if (declaration.instance_dict) {
        capi::drop_inline_values(type, class_statement_class()->tp_clear);
    }
    // A type made from a spec carries the dotted spec name as its C-level
    // name, which error messages print ("'vandrel.x.C' object has no ...");
    // a class statement gives the bare name. Assigning __name__ resets it.
    setattr(cls.get(), dunder_name, declaration.name.get());
    if (declaration.instance_dict && capi::dict_descriptor_is_shared) {
        check_status(PyDict_SetItem(type->tp_dict, dunder_dict.get(), shared_dict_descriptor()));
        PyType_Modified(type);
    }
    // The entries made, in order, as (key, value) pairs.
    Ref made = check(PyList_New(0));
    for (const ClassEntry& entry : body) {
        MadeEntry pair = make_entry(module, declaration, entry);
        add_to_namespace(type, pair);
        Ref packed = check(PyTuple_Pack(2, pair.key.get(), pair.value.get()));
        check_status(PyList_Append(made.get(), packed.get()));
    }
    // A class statement tells descriptors their names (a property names
    // itself in its error messages).
    Ref keys = check(PyList_New(0));
    for_each(made.get(), [&](PyObject* pair) {
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        PyObject* value = PyTuple_GET_ITEM(pair, 1);
        check_status(PyList_Append(keys.get(), key));
        PyObject* value_type = reinterpret_cast<PyObject*>(Py_TYPE(value));
        if (hasattr(value_type, dunder_set_name)) {
            Ref hook = getattr(value_type, dunder_set_name);
            call(hook.get(), {value, cls.get(), key});
        }
        return false;
    });
    order_namespace(type, declaration.members, keys.get());
    return cls;
}

}  // namespace vandrel
