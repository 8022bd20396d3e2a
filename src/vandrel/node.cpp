// vandrel.node: `Node`, an attribute-access view over a configuration
// dictionary that can be locked against change.
//
// Construction copies the dictionary's entries into the node's own
// `__dict__`: nested dictionaries become nested nodes, and so do the
// dictionaries that stand directly in a list; hyphens in keys become
// underscores. The lock flag lives in the slot `_Node__read_only`, which only
// `AttributeManager.set_attribute` from `tools.common` writes: once before the
// entries are stored (unlocked) and once after (locked if asked). Assignment
// and deletion check the flag; `as_dict` turns a node back into plain
// dictionaries.
#include "runtime/runtime.hpp"

#include <cstddef>

namespace vandrel {
namespace {

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

const Name Node_name{"Node"}, AttributeManager{"AttributeManager"}, set_attribute{"set_attribute"},
    as_dict_name{"as_dict"}, replace{"replace"}, dunder_dict{"__dict__"},
    dunder_getattr{"__getattr__"}, dunder_init{"__init__"}, hyphen{"-"}, underscore{"_"};

/// Keywords of the calls a node makes.
const Name obj_kw{"obj"}, attr_kw{"attr"}, value_kw{"value"}, config_kw{"config"},
    read_only_kw{"read_only"};
const KeywordNames set_attribute_keywords{obj_kw, attr_kw, value_kw};
const KeywordNames node_keywords{config_kw, read_only_kw};

/// The lock flag: its private name as written in the class, and the slot
/// that name stands for.
const Name private_flag{"__read_only"}, flag_slot{"_Node__read_only"};

/* ------------------------------------------------------------------------ */
/* Instance layout                                                           */
/* ------------------------------------------------------------------------ */

struct Node {
    PyObject_HEAD
    PyObject* dict;       ///< `__dict__`: the entries, keyed by attribute name
    PyObject* read_only;  ///< `_Node__read_only`: the lock flag

    static PyMemberDef slots[];
};

// `copy` and `pickle` take an instance only when its size is the sum of what
// its class declares: the object header, the dictionary and one pointer per
// name in `__slots__`.
static_assert(sizeof(Node) == sizeof(PyObject) + 2 * sizeof(PyObject*));

PyMemberDef Node::slots[] = {
    instance_dict(offsetof(Node, dict)),
    slot("_Node__read_only", offsetof(Node, read_only)),
    {nullptr, 0, 0, 0, nullptr},
};

/* ------------------------------------------------------------------------ */
/* Attribute reads                                                           */
/* ------------------------------------------------------------------------ */

/// Attribute reads of `Node`. A class that defines `__getattr__` gets the
/// interpreter's generic hook, which looks up `__getattribute__` and
/// `__getattr__` on the type before every read. While these are
/// `object.__getattribute__` and the class's own `__getattr__`, the hook
/// comes down to the generic lookup (with AttributeError from descriptors
/// suppressed) and, when that finds nothing, a call of `__getattr__`: exactly
/// what this does. It is installed on the class once its namespace is filled;
/// assigning either name on the class later makes the interpreter put its
/// hook back, and subclasses get the hook from the start, so the two lookups
/// saved here can only have the answers assumed. A `str` name that no class
/// attribute takes is looked up in the instance dictionary directly, which is
/// all the generic lookup does for it.
PyObject* getattro(PyObject* self, PyObject* name) noexcept;

/// What `getattro` does when the generic lookup finds nothing: call the
/// class's `__getattr__` as the interpreter's hook calls it.
Ref fall_back(PyObject* self, PyObject* name) {
    PyObject* hook = _PyType_Lookup(Py_TYPE(self), dunder_getattr.get());
    if (!hook) {
        // Not reached while `getattro` is installed; the ordinary error if it were.
        return check(PyObject_GenericGetAttr(self, name));
    }
    Ref held = Ref::borrow(hook);
    if (PyType_HasFeature(Py_TYPE(hook), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        PyObject* args[] = {self, name};
        return check(PyObject_Vectorcall(hook, args, 2, nullptr));
    }
    if (descrgetfunc bind = Py_TYPE(hook)->tp_descr_get) {
        held = check(bind(hook, self, reinterpret_cast<PyObject*>(Py_TYPE(self))));
    }
    return call(held.get(), {name});
}

PyObject* getattro(PyObject* self, PyObject* name) noexcept {
    PyObject* found = nullptr;
    if (PyUnicode_CheckExact(name) && !_PyType_Lookup(Py_TYPE(self), name)) {
        if (PyObject* dict = reinterpret_cast<Node*>(self)->dict) {
            Ref held = Ref::borrow(dict);
            found = PyDict_GetItemWithError(dict, name);
            if (found) {
                return Py_NewRef(found);
            }
            if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    return nullptr;
                }
                PyErr_Clear();
            }
        }
    } else {
        found = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
        if (found || PyErr_Occurred()) {
            return found;
        }
    }
    return guard<PyObject*>(nullptr, [&] { return fall_back(self, name).release(); });
}

/// `self.__dict__`. An instance of the class made here whose reads are still
/// `getattro` finds the class's own `__dict__` descriptor, which no
/// assignment can replace: its field is read (the dictionary is made on first
/// use). Everything else takes the attribute lookup.
Ref entries(PyObject* self) {
    if (Py_TYPE(self)->tp_getattro == getattro) {
        return check(PyObject_GenericGetDict(self, nullptr));
    }
    return getattr(self, dunder_dict);
}

/// `self.__read_only` inside the class: the lock flag, taken for its truth.
bool locked(PyObject* self) { return truthy(getattr(self, flag_slot).get()); }

[[noreturn]] void raise_not_found(PyObject* name) {
    raise(PyExc_AttributeError, "Config[Node] attribute \"%U\" not found", name);
}

/* ------------------------------------------------------------------------ */
/* Construction                                                              */
/* ------------------------------------------------------------------------ */

constexpr const char init_doc[] = R"(
            Init Config[Node].

            :param config: config dict (default={})
            :param read_only: lock config alfer creation (default=False)
            )";

constexpr Param init_params[] = {
    required("self"),
    optional("config", "dict[str, Any]"),
    optional("read_only", "bool"),
};

Ref init(const Call& a);

const FunctionSpec init_spec = {"__init__", "Node.__init__", init_doc, init_params, nullptr, init};

/// The interpreter's `tp_init` for a class whose `__init__` sits in its
/// namespace (the slot that looks `__init__` up and calls it); taken from
/// `Node` when the module is made.
initproc init_slot = nullptr;

/// `AttributeManager.set_attribute(obj=self, attr="__read_only", value=flag)`,
/// with both names looked up afresh.
void set_lock(PyObject* module, PyObject* self, PyObject* flag) {
    Ref manager = global(module, AttributeManager);
    Ref setter = getattr(manager.get(), set_attribute);
    call(setter.get(), set_attribute_keywords, {self, private_flag.get(), flag});
}

/// Whether the `str` `key` holds a hyphen.
bool has_hyphen(PyObject* key) {
    return PyUnicode_FindChar(key, '-', 0, PyUnicode_GET_LENGTH(key), 1) != -1;
}

/// `key.replace("-", "_")`; for a `str` itself, that method's own code,
/// which returns the key itself when there is nothing to replace.
Ref attribute_name(PyObject* key) {
    if (PyUnicode_CheckExact(key)) {
        return has_hyphen(key) ? check(PyUnicode_Replace(key, hyphen.get(), underscore.get(), -1))
                               : Ref::borrow(key);
    }
    return call_method(key, replace, {hyphen.get(), underscore.get()});
}

/// A nested dictionary as the `config` of its node: itself when it is a
/// plain `dict`; when its type derives from `dict` (say, an ordered
/// dictionary from a Python configuration file), a plain copy, which the
/// exact type check of `config` accepts.
Ref plain_dict(PyObject* value) {
    if (PyDict_Check(value) && !PyDict_CheckExact(value)) {
        return call(reinterpret_cast<PyObject*>(&PyDict_Type), {value});
    }
    return Ref::borrow(value);
}

/// Whether calling `cls(config=config, read_only=flag)` comes down to
/// `object.__new__(cls)` followed by this module's `__init__` with both
/// arguments passing its checks: the metaclass is `type`, the class is not
/// abstract and keeps `object.__new__`, and its `__init__`, called through
/// the interpreter's slot, is this module's own.
bool plain_construction(PyObject* module, PyObject* cls, PyObject* config, PyObject* flag) {
    if (!Py_IS_TYPE(cls, &PyType_Type) || !PyDict_CheckExact(config) || !PyBool_Check(flag)) {
        return false;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_init != init_slot ||
        PyType_HasFeature(type, Py_TPFLAGS_IS_ABSTRACT)) {
        return false;
    }
    PyObject* found = _PyType_Lookup(type, dunder_init.get());
    return found && is_function(module, found, init_spec);
}

void construct(PyObject* module, PyObject* self, PyObject* config, PyObject* read_only);

/// `Node(config=value, read_only=flag)`, calling the module's `Node` as it
/// is bound now.
Ref make_child(PyObject* module, PyObject* value, PyObject* flag) {
    Ref cls = global(module, Node_name);
    Ref config = plain_dict(value);
    if (!plain_construction(module, cls.get(), config.get(), flag)) {
        return call(cls.get(), node_keywords, {config.get(), flag});
    }
    // What that call would run, without building it, inside the same two
    // levels of the recursion guard (the call of the class, then of
    // `__init__`).
    RecursionScope class_call(" while calling a Python object");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref child = check(type->tp_alloc(type, 0));
    RecursionScope init_call(" while calling a Python object");
    construct(module, child.get(), config.get(), flag);
    return child;
}

/// The list entry: a new list of the items, each dictionary among them
/// made a node; deeper levels stay as they are.
Ref convert_list(PyObject* module, PyObject* items, PyObject* flag) {
    Ref converted = check(PyList_New(0));
    for_each(items, [&](PyObject* item) {
        Ref entry = isinstance(item, &PyDict_Type) ? make_child(module, item, flag)
                                                   : Ref::borrow(item);
        check_status(PyList_Append(converted.get(), entry.get()));
        return false;
    });
    return converted;
}

/// Whether `value` is stored as it is, decided from types alone: it is
/// neither a dictionary nor a list.
bool plain_value(PyObject* value) {
    auto is_dict = isinstance_by_type(value, &PyDict_Type);
    auto is_list = isinstance_by_type(value, &PyList_Type);
    return is_dict && is_list && !*is_dict && !*is_list;
}

/// Whether construction stores every entry of the dict `config` unchanged
/// under its own key, decided without running Python code: each key is a
/// `str` without a hyphen, and each value a plain value.
bool stored_unchanged(PyObject* config) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(config, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key) || has_hyphen(key) || !plain_value(value)) {
            return false;
        }
    }
    return true;
}

/// The loop of `construct` at once, for a node of the class made here whose
/// instance dictionary is empty and a `config` whose entries are all stored
/// unchanged: the same entries in the same order. No Python code runs from
/// these tests to the end of the update, so nothing can change what the loop
/// would have found. Returns whether it applied.
bool store_at_once(PyObject* self, PyObject* config) {
    if (Py_TYPE(self)->tp_getattro != getattro || !PyDict_CheckExact(config) ||
        !stored_unchanged(config)) {
        return false;
    }
    Ref dict = entries(self);
    if (!PyDict_CheckExact(dict.get()) || PyDict_GET_SIZE(dict.get()) != 0) {
        return false;
    }
    check_status(PyDict_Update(dict.get(), config));
    return true;
}

/// Unlock, store the entries of `config`, lock as asked.
void construct(PyObject* module, PyObject* self, PyObject* config, PyObject* read_only) {
    set_lock(module, self, Py_False);
    if (store_at_once(self, config)) {
        set_lock(module, self, read_only);
        return;
    }
    for_each_item(config, [&](PyObject* key, PyObject* value) {
        Ref name = attribute_name(key);
        Ref entry = isinstance(value, &PyDict_Type)   ? make_child(module, value, read_only)
                    : isinstance(value, &PyList_Type) ? convert_list(module, value, read_only)
                                                      : Ref::borrow(value);
        // Straight into the instance dictionary, not through `__setattr__`.
        Ref dict = entries(self);
        check_status(PyObject_SetItem(dict.get(), name.get(), entry.get()));
        return false;
    });
    set_lock(module, self, read_only);
}

Ref init(const Call& a) {
    Ref config = a[1] == Py_None ? check(PyDict_New()) : Ref::borrow(a[1]);
    PyObject* read_only = a[2] == Py_None ? Py_False : a[2];
    construct(a.module(), a[0], config.get(), read_only);
    return Ref::none();
}

/* ------------------------------------------------------------------------ */
/* Attribute access                                                          */
/* ------------------------------------------------------------------------ */

constexpr Param getattr_params[] = {required("self"), required("name", "str")};

/// Reached only when the ordinary lookup finds nothing.
Ref get_entry(const Call& a) {
    PyObject* name = a[1];
    Ref dict = entries(a[0]);
    if (!contains(dict.get(), name)) {
        raise_not_found(name);
    }
    return check(PyObject_GetItem(dict.get(), name));
}

const FunctionSpec getattr_spec = {"__getattr__",  "Node.__getattr__", nullptr,
                                   getattr_params, "Any",              get_entry};

constexpr Param setattr_params[] = {required("self"), required("name", "str"),
                                    required("value", "Any")};

Ref set_entry(const Call& a) {
    PyObject* self = a[0];
    PyObject* name = a[1];
    if (locked(self)) {
        raise(PyExc_RuntimeError, "Config[Node] is read-only, attribute \"%U\" cannot be changed",
              name);
    }
    Ref dict = entries(self);
    check_status(PyObject_SetItem(dict.get(), name, a[2]));
    return Ref::none();
}

const FunctionSpec setattr_spec = {"__setattr__",  "Node.__setattr__", nullptr,
                                   setattr_params, nullptr,            set_entry};

Ref delete_entry(const Call& a) {
    PyObject* self = a[0];
    PyObject* name = a[1];
    if (locked(self)) {
        raise(PyExc_RuntimeError, "Config[Node] is read-only, attribute \"%U\" cannot be deleted",
              name);
    }
    Ref dict = entries(self);
    if (!contains(dict.get(), name)) {
        raise_not_found(name);
    }
    check_status(PyObject_DelItem(dict.get(), name));
    return Ref::none();
}

const FunctionSpec delattr_spec = {"__delattr__",  "Node.__delattr__", nullptr,
                                   getattr_params, nullptr,            delete_entry};

/* ------------------------------------------------------------------------ */
/* Representation and conversion                                             */
/* ------------------------------------------------------------------------ */

constexpr Param self_only[] = {required("self")};

/// The instance dictionary's own text; nested nodes print through their
/// `__repr__`, so a tree prints like the nested dictionaries it holds.
Ref repr(const Call& a) {
    Ref dict = entries(a[0]);
    return format(dict.get());
}

const FunctionSpec repr_spec = {"__repr__", "Node.__repr__", nullptr, self_only, "str", repr};

constexpr const char as_dict_doc[] = R"(
            Conversion of Config[Node] to dict.

            :return:
            )";

Ref convert(PyObject* module, PyObject* self);

Ref as_dict(const Call& a) { return convert(a.module(), a[0]); }

const FunctionSpec as_dict_spec = {"as_dict", "Node.as_dict", as_dict_doc,
                                   self_only, "dict[str, Any]", as_dict};

/// `node.as_dict`. For an instance of the class made here whose reads are
/// still `getattro`, and whose class holds this module's own `as_dict`
/// property, that read runs: the generic lookup, which finds the property
/// before the instance dictionary; the property's call of this module's
/// getter, inside one level of the recursion guard; if that fails with
/// AttributeError, `__getattr__` in its place; and on failure, the context
/// `getattr` adds to an AttributeError. The same steps run here, without the
/// property and the call.
Ref as_dict_of(PyObject* module, PyObject* node) {
    PyTypeObject* type = Py_TYPE(node);
    PyObject* found = type->tp_getattro == getattro
                          ? _PyType_Lookup(type, as_dict_name.get())
                          : nullptr;
    if (!found || !is_property(module, found, as_dict_spec)) {
        return getattr(node, as_dict_name);
    }
    try {
        try {
            RecursionScope getter_call(" while calling a Python object");
            return convert(module, node);
        } catch (const PyError&) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                throw;
            }
            PyErr_Clear();
        }
        return fall_back(node, as_dict_name.get());
    } catch (const PyError&) {
        add_attribute_context(node, as_dict_name.get());
        throw;
    }
}

/// One loop of the conversion back to dictionaries. The module's `Node` is
/// looked up when first needed and again after any step that may have run
/// Python code: only Python code can rebind the name, so in between, a
/// lookup could only find the same class.
class Conversion {
public:
    explicit Conversion(PyObject* module) : module_(module) {}

    /// The module's `Node` as bound now.
    PyObject* node_class() {
        if (!node_class_) {
            node_class_ = global(module_, Node_name);
        }
        return node_class_.get();
    }

    /// The result entry for `value`: the conversion of a node, a new list
    /// of a list's items with its nodes converted, else `value` itself.
    Ref entry(PyObject* value) {
        if (is_node(value)) {
            return after_python(as_dict_of(module_, value));
        }
        if (is_instance(value, reinterpret_cast<PyObject*>(&PyList_Type))) {
            return after_python(list_entry(value));
        }
        return Ref::borrow(value);
    }

    /// Python code may have run: look `Node` up again when next needed.
    void forget() { node_class_ = Ref(); }

private:
    Ref after_python(Ref value) {
        forget();
        return value;
    }

    bool is_instance(PyObject* value, PyObject* cls) {
        if (auto known = isinstance_by_type(value, cls)) {
            return *known;
        }
        bool answer = isinstance(value, cls);
        forget();
        return answer;
    }

    bool is_node(PyObject* value) { return is_instance(value, node_class()); }

    Ref list_entry(PyObject* items) {
        Ref converted = check(PyList_New(0));
        for_each(items, [&](PyObject* item) {
            Ref entry = is_node(item) ? after_python(as_dict_of(module_, item)) : Ref::borrow(item);
            check_status(PyList_Append(converted.get(), entry.get()));
            if (!PyList_CheckExact(items)) {
                forget();  // a list subclass may iterate in Python
            }
            return false;
        });
        return converted;
    }

    PyObject* module_;
    Ref node_class_;
};

/// Whether conversion keeps every entry of the dict `dict` as it is, decided
/// without running Python code: each key is a `str`, and no value is a node
/// (of the class `node_class`) or a list, by types alone.
bool kept_unchanged(PyObject* dict, PyObject* node_class) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto is_node = isinstance_by_type(value, node_class);
        auto is_list = isinstance_by_type(value, &PyList_Type);
        if (!PyUnicode_CheckExact(key) || !is_node || !is_list || *is_node || *is_list) {
            return false;
        }
    }
    return true;
}

Ref convert(PyObject* module, PyObject* self) {
    Ref dict = entries(self);
    Conversion conversion(module);
    const bool plain = PyDict_CheckExact(dict.get());
    // A node of plain values converts to a copy of its entries: the loop
    // below would store the same entries in the same order, looking `Node`
    // up at its first entry, and no Python code runs from that lookup to the
    // end of the copy.
    if (plain && PyDict_GET_SIZE(dict.get()) > 0 &&
        kept_unchanged(dict.get(), conversion.node_class())) {
        return check(PyDict_Copy(dict.get()));
    }
    // Sized for the entries at once rather than grown entry by entry.
    Ref result = check(plain ? _PyDict_NewPresized(PyDict_GET_SIZE(dict.get())) : PyDict_New());
    for_each_item(dict.get(), [&](PyObject* key, PyObject* value) {
        Ref entry = conversion.entry(value);
        check_status(PyDict_SetItem(result.get(), key, entry.get()));
        if (!plain || !PyUnicode_CheckExact(key)) {
            conversion.forget();  // iteration or hashing may have run Python
        }
        return false;
    });
    return result;
}

/* ------------------------------------------------------------------------ */
/* Module                                                                    */
/* ------------------------------------------------------------------------ */

void exec(PyObject* module) {
    add_global(module, "AttributeManager", import_from("tools.common", "AttributeManager"));
    add_global(module, "Any", import_from("typing", "Any"));

    Ref cls = make_class<Node>(
        module, "vandrel.node.Node",
        {
            {"__slots__", check(Py_BuildValue("(ss)", "__dict__", "__read_only"))},
            {"__init__", make_function(module, init_spec)},
            {"__getattr__", make_function(module, getattr_spec)},
            {"__setattr__", make_function(module, setattr_spec)},
            {"__delattr__", make_function(module, delattr_spec)},
            {"__repr__", make_function(module, repr_spec)},
            {"as_dict", make_property(module, as_dict_spec)},
        });
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    init_slot = type->tp_init;
    type->tp_getattro = getattro;
    PyType_Modified(type);
    add_global(module, "Node", cls);
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(node, vandrel::exec)
