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

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace vandrel {
namespace {

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

/// Names the module binds, read through its namespace at each use.
namespace globals {
constexpr Name Node{"Node"}, AttributeManager{"AttributeManager"}, Any{"Any"};
}  // namespace globals

/// Attributes and methods read from objects.
namespace attr {
constexpr Name set_attribute{"set_attribute"}, as_dict{"as_dict"}, replace{"replace"},
    dunder_dict{"__dict__"}, dunder_getattr{"__getattr__"}, dunder_init{"__init__"};
}  // namespace attr

/// The slot of the lock flag, under its mangled name.
namespace mangled {
constexpr Name read_only{"_Node__read_only"};
}  // namespace mangled

/// Keywords of the calls a node makes.
namespace kw {
constexpr Name obj{"obj"}, attr{"attr"}, value{"value"}, config{"config"}, read_only{"read_only"};
const KeywordNames set_attribute_call{obj, attr, value};
const KeywordNames node_call{config, read_only};
}  // namespace kw

/// Texts passed as values; `dunder_read_only` is the lock flag's private
/// name as written in the class, which `set_attribute` is given.
namespace texts {
constexpr Name hyphen{"-"}, underscore{"_"},
    dunder_read_only{as_written(globals::Node, mangled::read_only)};
}  // namespace texts

/// Annotation texts of this module's parameters that the checks leave alone.
constexpr UncheckedAnnotations unchecked{"Any"};

/* ------------------------------------------------------------------------ */
/* Instance layout                                                           */
/* ------------------------------------------------------------------------ */

struct Node {
    PyObject_HEAD
    PyObject* read_only;  ///< `_Node__read_only`: the lock flag

    /// `__dict__`, kept by the interpreter: the entries, keyed by attribute name.
    static constexpr bool instance_dict = true;
    static constexpr const Name& name = globals::Node;
    static const PyMemberDef slots[];
};

// `copy` and `pickle` take an instance only when its size is the sum of what
// its class declares: the object header and one pointer per slot (the
// interpreter keeps the dictionary in front of the object).
static_assert(sizeof(Node) == sizeof(PyObject) + sizeof(PyObject*));

constexpr PyMemberDef Node::slots[] = {
    slot(mangled::read_only, offsetof(Node, read_only)),
    end_of_slots,
};

/* ------------------------------------------------------------------------ */
/* Attribute reads                                                           */
/* ------------------------------------------------------------------------ */
//
// `Node` defines `__getattr__`, so the interpreter reads its attributes
// through its own hook: the generic lookup (the instance dictionary after
// the class's data descriptors), then `__getattr__` when that finds
// nothing. Left to the interpreter, the reads of existing entries are
// specialised as for any Python class with a `__dict__`.

/// What the interpreter's hook does once the generic lookup of `name` has
/// failed with the AttributeError still set: call the class's `__getattr__`
/// in its place, or let the error stand when the class has none.
Ref fall_back(PyObject* self, PyObject* name) {
    PyObject* hook = capi::type_lookup(Py_TYPE(self), attr::dunder_getattr.get());
    if (!hook) {
        throw PyError{};
    }
    PyErr_Clear();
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

/// `self.__dict__`: the runtime's read of the instance dictionary where the
/// instance's class reads `__dict__` through the runtime's descriptor, else
/// the attribute lookup.
Ref entries(PyObject* self) {
    if (reads_instance_dict(Py_TYPE(self))) {
        return instance_dict(self);
    }
    return getattr(self, attr::dunder_dict);
}

/// `self.__read_only` inside the class: the lock flag, taken for its truth.
bool locked(PyObject* self) { return truthy(getattr(self, mangled::read_only).get()); }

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

Ref init(Args<init_params> a);

constexpr FunctionSpec init_spec = {
    .name = attr::dunder_init.text(),
    .doc = init_doc,
    .body = implemented_by<init>,
};

/// The interpreter's `tp_init` for a class whose `__init__` sits in its
/// namespace (the slot that looks `__init__` up and calls it); taken from
/// `Node` when the module is made.
initproc init_slot = nullptr;

/// `AttributeManager.set_attribute(obj=self, attr="__read_only", value=flag)`,
/// with both names looked up afresh.
void set_lock(PyObject* module, PyObject* self, PyObject* flag) {
    Ref manager = global(module, globals::AttributeManager);
    Ref setter = static_method_of(manager.get(), attr::set_attribute.get());
    if (!setter) {
        setter = getattr(manager.get(), attr::set_attribute);
    }
    call(setter.get(), kw::set_attribute_call, {self, texts::dunder_read_only.get(), flag});
}

/// Whether the `str` `key` holds a hyphen.
bool has_hyphen(PyObject* key) {
    // Most keys take one byte per character: search the bytes.
    if (PyUnicode_KIND(key) == PyUnicode_1BYTE_KIND) {
        return std::memchr(PyUnicode_DATA(key), '-',
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(key))) != nullptr;
    }
    return PyUnicode_FindChar(key, '-', 0, PyUnicode_GET_LENGTH(key), 1) != -1;
}

/// Whether two exact `str` objects hold the same text.
bool same_text(PyObject* a, PyObject* b) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    return length == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(length) * PyUnicode_KIND(a)) == 0;
}

/// A table kept while nodes are being built: `Size` entries of `Entry`
/// (default-made empty, and telling by `operator bool` whether they hold
/// something), found by a hash. Each construction holds a `Scope`; when the
/// outermost one ends, the entries filled are emptied, so that what the
/// table holds lives no longer than the construction.
template <class Entry, std::size_t Size>
class ConstructionTable {
public:
    static_assert((Size & (Size - 1)) == 0, "found by the low bits of a hash");

    /// One construction under way.
    class Scope {
    public:
        Scope() { ++depth_; }
        ~Scope() {
            if (--depth_ == 0) {
                for (std::size_t index : filled_) {
                    entries_[index] = Entry{};
                }
                filled_.clear();
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    /// Whether a construction is under way (else nothing may be kept).
    static bool in_use() { return depth_ > 0; }

    /// Where an entry of `hash` goes.
    static std::size_t index(std::size_t hash) { return hash & (Size - 1); }

    static const Entry& at(std::size_t index) { return entries_[index]; }

    /// Put `entry` at `index`, in place of what is there.
    static void put(std::size_t index, Entry entry) {
        if (!entries_[index]) {
            filled_.push_back(index);
        }
        entries_[index] = std::move(entry);
    }

private:
    static inline int depth_ = 0;
    static inline std::array<Entry, Size> entries_{};
    static inline std::vector<std::size_t> filled_{};
};

/// The names met while nodes are being built, by text, so that keys of the
/// same text in node after node (a parsed document's sections, the items
/// of a list) find theirs with one comparison.
using RecentNames = ConstructionTable<Ref, 1024>;

/// `attribute_key(key)` for an exact `str`, found among the names met while
/// nodes are being built where it can be.
Ref recent_name(PyObject* key) {
    if (PyUnicode_CHECK_INTERNED(key) || !RecentNames::in_use()) {
        return attribute_key(key);
    }
    const Py_hash_t hash = PyObject_Hash(key);  // kept in the string once made
    if (hash == -1) {
        throw PyError{};
    }
    const std::size_t index = RecentNames::index(static_cast<std::size_t>(hash));
    if (PyObject* name = RecentNames::at(index).get(); name && same_text(name, key)) {
        return Ref::borrow(name);
    }
    Ref name = attribute_key(key);
    if (PyUnicode_CHECK_INTERNED(name.get())) {
        RecentNames::put(index, name);
    }
    return name;
}

/// `key.replace("-", "_")`; for a `str` itself, that method's own code,
/// which returns the key itself when there is nothing to replace. The name
/// is then the one code reads the entry by: an equal interned string where
/// `attribute_key` gives one, so reads of the entry are specialised.
Ref attribute_name(PyObject* key) {
    if (!PyUnicode_CheckExact(key)) {
        Ref name = call_method(key, attr::replace, {texts::hyphen.get(), texts::underscore.get()});
        return attribute_key(name.get());
    }
    if (!has_hyphen(key)) {
        return recent_name(key);
    }
    // The same few keys with hyphens come back in node after node: the
    // interned names made from them are kept, by key text, for up to
    // `max_renamed` keys.
    constexpr Py_ssize_t max_renamed = 1024;
    static PyObject* renamed = check(PyDict_New()).release();
    if (PyObject* known = PyDict_GetItemWithError(renamed, key)) {
        return Ref::borrow(known);
    }
    if (PyErr_Occurred()) {
        throw PyError{};
    }
    Ref replaced = check(PyUnicode_Replace(key, texts::hyphen.get(), texts::underscore.get(), -1));
    Ref name = attribute_key(replaced.get());
    if (PyUnicode_CHECK_INTERNED(name.get()) && PyDict_GET_SIZE(renamed) < max_renamed) {
        check_status(PyDict_SetItem(renamed, key, name.get()));
    }
    return name;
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

/// The class last found to construct plainly (see `plain_construction`).
ClassMemo plain_class;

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
    if (plain_class.holds(type)) {
        return true;
    }
    if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_init != init_slot ||
        PyType_HasFeature(type, Py_TPFLAGS_IS_ABSTRACT)) {
        return false;
    }
    PyObject* found = capi::type_lookup(type, attr::dunder_init.get());
    if (!found || !is_function(module, found, init_spec)) {
        return false;
    }
    plain_class.remember(type);
    return true;
}

/// The class last found to read `__dict__` through the runtime's descriptor.
ClassMemo dict_reading_class;

/// `reads_instance_dict(type)`, remembered while the class is unchanged.
bool reads_dict_plainly(PyTypeObject* type) {
    if (dict_reading_class.holds(type)) {
        return true;
    }
    if (!reads_instance_dict(type)) {
        return false;
    }
    dict_reading_class.remember(type);
    return true;
}

/// The instance dictionary of a node under construction, as the store
/// `self.__dict__[key] = entry` reads it.
///
/// The read is kept from one store to the next: only Python code could
/// replace the dictionary or change how the read goes, and a step that may
/// have run some says so (`python_may_have_run`). After that, the read kept
/// still stands when the class is unchanged and the node still holds the
/// dictionary read, which the read would give again.
class Entries {
public:
    Entries(PyObject* self, PyObject* config) : self_(self), config_(config) {}

    /// `self.__dict__`
    PyObject* dict() {
        if (dict_ && (!stale_ || (dict_reading_class.holds(Py_TYPE(self_)) &&
                                  held_instance_dict(self_) == dict_.get()))) {
            stale_ = false;
            return dict_.get();
        }
        if (reads_dict_plainly(Py_TYPE(self_)) && !held_instance_dict(self_)) {
            // The read makes a new empty dictionary, and keeps it.
            dict_ = check(PyDict_New());
            adopt_instance_dict(self_, dict_);
            stale_ = false;
            fresh_ = true;
        } else {
            dict_ = entries(self_);
            // A read through Python code: the next store reads again.
            stale_ = !reads_dict_plainly(Py_TYPE(self_));
            python_ran_ = python_ran_ || stale_;
        }
        return dict_.get();
    }

    /// `self.__dict__[name] = entry`. The name and entry may be borrowed
    /// from the configuration; a read of `__dict__` other than the one kept
    /// may run Python code, which could drop them from it, so they are held
    /// meanwhile.
    void store(PyObject* name, PyObject* entry) {
        if (dict_ && !stale_) {
            store_into(dict_.get(), name, entry);
            return;
        }
        Ref held_name = Ref::borrow(name), held_entry = Ref::borrow(entry);
        store_into(dict(), name, entry);
    }

    /// Give the node, which holds no dictionary yet, a copy of `made` as
    /// the one its first read would make (an empty one) and the stores to
    /// come fill: the stores that follow then replace values only. Returns
    /// whether it applied.
    bool adopt_copy(PyObject* made) {
        if (dict_ || held_instance_dict(self_) || !reads_dict_plainly(Py_TYPE(self_))) {
            return false;
        }
        dict_ = check(PyDict_Copy(made));
        adopt_instance_dict(self_, dict_);
        return true;
    }

    /// `self.__dict__[name] = value` where the dictionary adopted from a
    /// run holds `name` already, with a value it holds elsewhere too: the
    /// replaced value goes without running any finaliser.
    void replace(PyObject* name, PyObject* value) {
        check_status(PyDict_SetItem(dict_.get(), name, value));
    }

    /// The dictionary stored into, where it holds `count` entries, all
    /// stored by this construction and read without Python code; else NULL.
    PyObject* exactly(Py_ssize_t count) const {
        return dict_ && !stale_ && fresh_ && PyDict_GET_SIZE(dict_.get()) == count ? dict_.get()
                                                                                    : nullptr;
    }

    /// Python code may have run since the last read.
    void python_may_have_run() {
        stale_ = true;
        python_ran_ = true;
    }

    /// Whether Python code may have run since construction began.
    bool python_ran() const { return python_ran_; }

    /// The whole loop at once, for a `config` whose entries are all stored
    /// as they are, into a dictionary that is still empty: the same entries
    /// in the same order. Returns whether it applied.
    bool store_all() {
        if (!reads_dict_plainly(Py_TYPE(self_))) {
            return false;  // each store reads `self.__dict__`, through Python code
        }
        if (!dict_ && !held_instance_dict(self_)) {
            // The read would make a new empty dictionary: a copy of
            // `config` is what the loop then leaves in it.
            dict_ = check(PyDict_Copy(config_));
            adopt_instance_dict(self_, dict_);
            return true;
        }
        PyObject* target = dict();
        if (!PyDict_CheckExact(target) || PyDict_GET_SIZE(target) != 0) {
            return false;
        }
        // Into an empty dictionary, the update copies the table at once.
        check_status(PyDict_Update(target, config_));
        return true;
    }

private:
    /// `target[name] = entry`, into the dictionary read.
    void store_into(PyObject* target, PyObject* name, PyObject* entry) {
        if (!PyDict_CheckExact(target) || !PyUnicode_CheckExact(name)) {
            check_status(PyObject_SetItem(target, name, entry));
            python_may_have_run();
            return;
        }
        const Py_ssize_t before = PyDict_GET_SIZE(target);
        check_status(PyDict_SetItem(target, name, entry));
        if (PyDict_GET_SIZE(target) == before) {
            python_may_have_run();  // the value replaced may have run a finaliser as it went
        }
    }

    PyObject* self_;
    PyObject* config_;
    Ref dict_;
    bool stale_ = false;
    bool python_ran_ = false;
    bool fresh_ = false;  ///< `dict_` was made empty by this construction
};

void construct(PyObject* module, PyObject* self, PyObject* config, PyObject* read_only);

/// `Node(config=value, read_only=flag)`, calling the module's `Node` as it
/// is bound now.
Ref make_child(PyObject* module, PyObject* value, PyObject* flag) {
    Ref cls = global(module, globals::Node);
    Ref config = plain_dict(value);
    if (!plain_construction(module, cls.get(), config.get(), flag)) {
        return call(cls.get(), kw::node_call, {config.get(), flag});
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

/// What the entry for `value` is, where its exact type alone says: a node
/// for a `dict`, a new list for a `list`, the value itself for the other
/// basic types (none of which derives from `dict` or `list`). `unknown` for
/// any other type, which the `isinstance` tests decide.
enum class EntryKind { node, list, as_is, unknown };

EntryKind entry_kind(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyDict_Type) {
        return EntryKind::node;
    }
    if (type == &PyList_Type) {
        return EntryKind::list;
    }
    return is_basic(type) ? EntryKind::as_is : EntryKind::unknown;
}

/// `isinstance(value, type)`; a step that may run Python code where the
/// types alone do not answer.
bool is_a(PyObject* value, PyTypeObject* type, Entries& entries) {
    if (auto known = isinstance_by_type(value, type)) {
        return *known;
    }
    entries.python_may_have_run();
    return isinstance(value, type);
}

/// The list entry: a new list of the items, each dictionary among them
/// made a node; deeper levels stay as they are.
Ref convert_list(PyObject* module, PyObject* items, PyObject* flag, Entries& entries) {
    Ref converted = check(PyList_New(0));
    for_each(items, [&](PyObject* item) {
        Ref entry;
        if (is_a(item, &PyDict_Type, entries)) {
            entry = make_child(module, item, flag);
            entries.python_may_have_run();
        } else {
            entry = Ref::borrow(item);
        }
        check_status(PyList_Append(converted.get(), entry.get()));
        return false;
    });
    if (!PyList_CheckExact(items)) {
        entries.python_may_have_run();  // a list subclass may iterate in Python
    }
    return converted;
}

/// Whether the entry `key: value` is stored as it is, decided without
/// running Python code: the key is an interned `str` without a hyphen
/// (which `attribute_name` leaves as it is), and the value, by its type
/// alone, neither a dictionary nor a list.
bool stored_as_is(PyObject* key, PyObject* value) {
    if (!PyUnicode_CheckExact(key) || !PyUnicode_CHECK_INTERNED(key) || has_hyphen(key)) {
        return false;
    }
    if (EntryKind kind = entry_kind(value); kind != EntryKind::unknown) {
        return kind == EntryKind::as_is;
    }
    auto is_dict = isinstance_by_type(value, &PyDict_Type);
    auto is_list = isinstance_by_type(value, &PyList_Type);
    return is_dict && is_list && !*is_dict && !*is_list;
}

/// How many entries, from the first, of the dict `config` are stored as
/// they are.
Py_ssize_t leading_as_is(PyObject* config) {
    Py_ssize_t position = 0, count = 0;
    PyObject *key, *value;
    while (PyDict_Next(config, &position, &key, &value) && stored_as_is(key, value)) {
        ++count;
    }
    return count;
}

/// `self.__dict__[key.replace("-", "_")] = entry`, the entry made from
/// `value` (a node, a converted list or the value itself), for one entry of
/// the configuration, borrowed from it, which is not a value stored as it
/// is under a `str` key (`construct` stores those).
void store_entry(PyObject* module, PyObject* raw_key, PyObject* raw_value, PyObject* read_only,
                 Entries& entries) {
    EntryKind kind = entry_kind(raw_value);
    // The steps below may run Python code, which could drop the entry from
    // the configuration: hold it, as the dictionary's item iterator does.
    Ref key = Ref::borrow(raw_key), value = Ref::borrow(raw_value);
    if (!PyUnicode_CheckExact(key.get())) {
        entries.python_may_have_run();  // `replace` of another type may be Python code
    }
    Ref name = attribute_name(key.get());
    if (kind == EntryKind::unknown) {
        kind = is_a(value.get(), &PyDict_Type, entries)   ? EntryKind::node
               : is_a(value.get(), &PyList_Type, entries) ? EntryKind::list
                                                          : EntryKind::as_is;
    }
    Ref entry;
    if (kind == EntryKind::node) {
        entry = make_child(module, value.get(), read_only);
        entries.python_may_have_run();
    } else if (kind == EntryKind::list) {
        entry = convert_list(module, value.get(), read_only, entries);
    } else {
        entry = value;
    }
    // Straight into the instance dictionary, not through `__setattr__`.
    entries.store(name.get(), entry.get());
}

/// The first entries of configurations met while nodes are being built,
/// each kept with the instance dictionary it made: a run of entries whose
/// values are stored as they are (of a basic type, neither a dictionary nor
/// a list) under interned names. A configuration whose first entries have
/// the same key texts in the same order, with values stored as they are
/// (the next section of a document, the next item of a list), gets a copy
/// of that dictionary with its own values put in. That is the dictionary
/// storing its entries one by one makes: the same names (interned, so the
/// very same objects), in the same order, in a table of the same size,
/// for a fraction of the work. No Python code runs meanwhile: the values
/// replaced are still held by the dictionary kept. The runs are held only
/// until the outermost construction under way ends, so they keep nothing
/// alive.
class KnownRuns {
public:
    struct Run {
        Ref keys;    ///< tuple of the keys as the configuration gave them
        Ref names;   ///< tuple of the names they were stored under
        Ref values;  ///< tuple of the values stored
        Ref made;    ///< the dictionary of the names and values stored
        explicit operator bool() const noexcept { return bool(keys); }
    };
    using Table = ConstructionTable<Run, 64>;

    /// The run met before that `config`'s first entries repeat: the
    /// dictionary it made (borrowed), the names it holds and the values of
    /// `config` for them (borrowed, valid until Python code runs), and where
    /// `PyDict_Next` goes on after them in `config`. `made` is NULL where no
    /// run is repeated.
    struct Match {
        PyObject* made = nullptr;
        PyObject* names = nullptr;
        PyObject* made_values = nullptr;  ///< the values `made` holds
        const std::vector<PyObject*>* values = nullptr;
        Py_ssize_t position = 0;
        Py_ssize_t length() const { return PyTuple_GET_SIZE(names); }
    };

    static Match find(PyObject* config) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        if (!PyDict_Next(config, &position, &key, &value) || !PyUnicode_CheckExact(key)) {
            return {};
        }
        const Run& run = Table::at(slot(key, PyDict_GET_SIZE(config)));
        if (!run || PyDict_GET_SIZE(config) < PyTuple_GET_SIZE(run.keys.get())) {
            return {};
        }
        values_.clear();
        for (Py_ssize_t i = 0;;) {
            PyObject* known = PyTuple_GET_ITEM(run.keys.get(), i);
            if ((key != known && (!PyUnicode_CheckExact(key) || !same_text(key, known))) ||
                entry_kind(value) != EntryKind::as_is) {
                return {};
            }
            values_.push_back(value);
            if (++i == PyTuple_GET_SIZE(run.keys.get())) {
                break;
            }
            PyDict_Next(config, &position, &key, &value);
        }
        return {run.made.get(), run.names.get(), run.values.get(), &values_, position};
    }

    /// Keep the first `length` entries of `config` as a run, with `made`,
    /// the dictionary that holds exactly them as stored (NULL where none
    /// does); it takes the place of a run kept with the same first key.
    static void remember(PyObject* config, Py_ssize_t length, PyObject* made) {
        if (!Table::in_use() || length < min_length || !made) {
            return;
        }
        Ref keys = check(PyTuple_New(length)), names = check(PyTuple_New(length)),
            values = check(PyTuple_New(length));
        Py_ssize_t in_config = 0, in_made = 0;
        PyObject *key, *value, *name;
        for (Py_ssize_t i = 0; i < length; ++i) {
            PyDict_Next(config, &in_config, &key, &value);
            PyDict_Next(made, &in_made, &name, &value);
            PyTuple_SET_ITEM(keys.get(), i, Py_NewRef(key));
            PyTuple_SET_ITEM(names.get(), i, Py_NewRef(name));
            PyTuple_SET_ITEM(values.get(), i, Py_NewRef(value));
        }
        const std::size_t at = slot(PyTuple_GET_ITEM(keys.get(), 0), PyDict_GET_SIZE(config));
        Table::put(at, Run{keys, names, values, check(PyDict_Copy(made))});
    }

private:
    /// Runs shorter than this are stored one by one as fast.
    static constexpr Py_ssize_t min_length = 2;

    /// Where the run of a configuration of `entries` entries starting with
    /// `key`, an exact `str`, is kept: configurations of one kind tend to
    /// have as many entries, and those of kinds sharing a first key (a
    /// `name`, say) do not.
    static std::size_t slot(PyObject* key, Py_ssize_t entries) {
        // The hash of a key in a dictionary is made already, and kept.
        const auto hash = static_cast<std::size_t>(PyObject_Hash(key));
        return Table::index(hash + static_cast<std::size_t>(entries) * 0x9E3779B9u);
    }

    static inline std::vector<PyObject*> values_{};  ///< of the last match
};

/// Unlock, store the entries of `config`, lock as asked.
void construct(PyObject* module, PyObject* self, PyObject* config, PyObject* read_only) {
    RecentNames::Scope names;
    KnownRuns::Table::Scope runs;
    set_lock(module, self, Py_False);
    // The entries found stored as they are need no further test while no
    // Python code has run (nothing else could change them); when all are,
    // they go in at once.
    const Py_ssize_t as_is = leading_as_is(config);
    Entries entries(self, config);
    if (as_is == PyDict_GET_SIZE(config) && entries.store_all()) {
        set_lock(module, self, read_only);
        return;
    }
    // `for key, value in config.items()`, the walk its item iterator makes.
    Ref held = Ref::borrow(config);
    ItemWalk walk(config);
    Py_ssize_t index = 0;
    // The first entries as a run met before: its dictionary, with their
    // values. Where none is, the run these entries make is kept instead:
    // while they are values stored as they are under interned names and no
    // Python code has run, the dictionary holds exactly them.
    bool in_run = false;
    if (KnownRuns::Match run = KnownRuns::find(config); !run.made) {
        in_run = true;
    } else if (entries.adopt_copy(run.made)) {
        for (Py_ssize_t i = 0; i < run.length(); ++i) {
            // A value the copy holds already (the same `True`, the same
            // small number) stays as it is.
            PyObject* value = (*run.values)[static_cast<std::size_t>(i)];
            if (value != PyTuple_GET_ITEM(run.made_values, i)) {
                entries.replace(PyTuple_GET_ITEM(run.names, i), value);
            }
        }
        walk = ItemWalk(config, run.position, run.length());
        index = run.length();
    }
    auto end_run = [&] {
        if (in_run && !entries.python_ran()) {
            KnownRuns::remember(config, index, entries.exactly(index));
        }
        in_run = false;
    };
    PyObject *key, *value;
    for (; walk.next(key, value); ++index) {
        if (index < as_is && !entries.python_ran()) {
            entries.store(key, value);
        } else if (entry_kind(value) == EntryKind::as_is && PyUnicode_CheckExact(key)) {
            // Naming a `str` runs no Python code, and the store holds the
            // entry wherever its read of `__dict__` may run some: no
            // reference needed.
            Ref name = attribute_name(key);
            if (!PyUnicode_CHECK_INTERNED(name.get())) {
                end_run();
            }
            entries.store(name.get(), value);
        } else {
            end_run();
            store_entry(module, key, value, read_only, entries);
        }
    }
    end_run();
    set_lock(module, self, read_only);
}

Ref init(Args<init_params> a) {
    Ref config = a["config"] == Py_None ? check(PyDict_New()) : Ref::borrow(a["config"]);
    PyObject* read_only = a["read_only"] == Py_None ? Py_False : a["read_only"];
    construct(a.module(), a["self"], config.get(), read_only);
    return Ref::none();
}

/* ------------------------------------------------------------------------ */
/* Attribute access                                                          */
/* ------------------------------------------------------------------------ */

constexpr Param getattr_params[] = {required("self"), required("name", "str")};

/// Reached only when the ordinary lookup finds nothing.
Ref get_entry(Args<getattr_params> a) {
    PyObject* name = a["name"];
    Ref dict = entries(a["self"]);
    if (!contains(dict.get(), name)) {
        raise_not_found(name);
    }
    return check(PyObject_GetItem(dict.get(), name));
}

constexpr FunctionSpec getattr_spec = {
    .name = attr::dunder_getattr.text(),
    .returns = unchecked["Any"],
    .body = implemented_by<get_entry>,
};

constexpr Param setattr_params[] = {required("self"), required("name", "str"),
                                    required("value", unchecked["Any"])};

Ref set_entry(Args<setattr_params> a) {
    PyObject* self = a["self"];
    PyObject* name = a["name"];
    if (locked(self)) {
        raise(PyExc_RuntimeError, "Config[Node] is read-only, attribute \"%U\" cannot be changed",
              name);
    }
    Ref dict = entries(self);
    check_status(PyObject_SetItem(dict.get(), name, a["value"]));
    return Ref::none();
}

constexpr FunctionSpec setattr_spec = {
    .name = "__setattr__",
    .body = implemented_by<set_entry>,
};

Ref delete_entry(Args<getattr_params> a) {
    PyObject* self = a["self"];
    PyObject* name = a["name"];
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

constexpr FunctionSpec delattr_spec = {
    .name = "__delattr__",
    .body = implemented_by<delete_entry>,
};

/* ------------------------------------------------------------------------ */
/* Representation and conversion                                             */
/* ------------------------------------------------------------------------ */

constexpr Param self_only[] = {required("self")};

/// The instance dictionary's own text; nested nodes print through their
/// `__repr__`, so a tree prints like the nested dictionaries it holds.
Ref repr(Args<self_only> a) {
    Ref dict = entries(a["self"]);
    return format(dict.get());
}

constexpr FunctionSpec repr_spec = {
    .name = "__repr__",
    .returns = "str",
    .body = implemented_by<repr>,
};

constexpr const char as_dict_doc[] = R"(
            Conversion of Config[Node] to dict.

            :return:
            )";

/// A result dictionary made as a copy of the instance dictionary it converts
/// (`source`), whose entries are then replaced in order where they convert
/// to something else. While `copied`, it holds the entries from `from` on
/// ahead of their turn: the loop that stores each entry in turn would not
/// have stored them yet. No Python code runs while that is so; before any
/// may run, `catch_up` removes them, and the loop goes on storing entries in
/// turn. Whatever Python code then sees is what the loop would have built.
struct CopiedResult {
    PyObject* result;
    PyObject* source;
    Py_ssize_t from = 0;  ///< where the entries not yet reached begin, for `PyDict_Next`
    bool copied = true;
    CopiedResult* outer = nullptr;  ///< the enclosing conversion's, if any

    /// Drop the entries held ahead of their turn.
    void catch_up() {
        // Deleting `str` keys runs no Python code, and the values deleted are
        // still held by `source`; an error being raised stays set.
        PyObject* pending = PyErr_GetRaisedException();
        Py_ssize_t position = from;
        PyObject *key, *value;
        int status = 0;
        while (status == 0 && PyDict_Next(source, &position, &key, &value)) {
            status = PyDict_DelItem(result, key);
        }
        copied = false;
        if (pending) {
            PyErr_SetRaisedException(pending);
        } else if (status < 0) {
            throw PyError{};
        }
    }
};

/// The state of one conversion back to dictionaries, shared by the nested
/// conversions it makes. What it has found (the module's `Node`, a class
/// whose instances convert without Python code) stays true while no Python
/// code runs, since only Python code can rebind the name or change a class;
/// a step that may have run some calls `forget`.
class Conversion {
public:
    explicit Conversion(PyObject* module) : module_(module) {}

    PyObject* module() const { return module_; }

    /// The module's `Node` as bound now.
    PyObject* node_class() {
        if (!node_class_) {
            node_class_ = global(module_, globals::Node);
        }
        return node_class_.get();
    }

    /// Whether instances of `type` read attributes generically and read
    /// `__dict__` through the runtime's descriptor.
    bool reads_plainly(PyTypeObject* type) {
        if (type == plain_type_) {
            return true;
        }
        if (!reads_instance_dict(type)) {
            return false;
        }
        plain_type_ = type;
        return true;
    }

    /// Whether instances of `type` read attributes generically and find
    /// this module's own `as_dict` property.
    bool converts_directly(PyTypeObject* type, const FunctionSpec& getter) {
        if (type == direct_type_) {
            return true;
        }
        PyObject* found =
            reads_generically(type) ? capi::type_lookup(type, attr::as_dict.get()) : nullptr;
        if (!found || !is_property(module_, found, getter)) {
            return false;
        }
        direct_type_ = type;
        return true;
    }

    /// Python code may run from here on: forget what was found, and bring
    /// the results made by copying back to what the loop would have stored.
    void forget() {
        node_class_ = Ref();
        plain_type_ = direct_type_ = nullptr;
        for (CopiedResult* copy = copies_; copy && copy->copied; copy = copy->outer) {
            copy->catch_up();
        }
    }

    /// The copied results of the conversions under way, innermost first.
    class Copying {
    public:
        Copying(Conversion& conversion, CopiedResult& copy)
            : conversion_(conversion), copy_(copy) {
            copy.outer = conversion.copies_;
            conversion.copies_ = &copy;
        }
        ~Copying() { conversion_.copies_ = copy_.outer; }
        Copying(const Copying&) = delete;
        Copying& operator=(const Copying&) = delete;

    private:
        Conversion& conversion_;
        CopiedResult& copy_;
    };

private:
    PyObject* module_;
    CopiedResult* copies_ = nullptr;
    Ref node_class_;
    // Classes found to qualify; compared only, never used.
    PyTypeObject* plain_type_ = nullptr;
    PyTypeObject* direct_type_ = nullptr;
};

Ref convert(Conversion& conversion, PyObject* self);

Ref as_dict(Args<self_only> a) {
    Conversion conversion(a.module());
    return convert(conversion, a["self"]);
}

constexpr FunctionSpec as_dict_spec = {
    .name = attr::as_dict.text(),
    .doc = as_dict_doc,
    .returns = "dict[str, Any]",
    .body = implemented_by<as_dict>,
};

/// `node.as_dict`. For an instance whose class reads attributes
/// generically and holds this module's own `as_dict` property, that read
/// runs: the generic lookup, which finds the property before the instance
/// dictionary; the property's call of this module's getter, inside one level
/// of the recursion guard; if that fails with AttributeError, the class's
/// `__getattr__` in its place; and on failure, the context `getattr` adds to
/// an AttributeError. The same steps run here, without the property and the
/// call.
Ref as_dict_of(Conversion& conversion, PyObject* node) {
    if (!conversion.converts_directly(Py_TYPE(node), as_dict_spec)) {
        conversion.forget();
        return getattr(node, attr::as_dict);
    }
    try {
        try {
            RecursionScope getter_call(" while calling a Python object");
            return convert(conversion, node);
        } catch (const PyError&) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                throw;
            }
        }
        conversion.forget();
        return fall_back(node, attr::as_dict.get());
    } catch (const PyError&) {
        add_attribute_context(node, attr::as_dict.get());
        throw;
    }
}

/// `isinstance(value, cls)`; a step that may run Python code where the
/// types alone do not answer.
bool is_instance(Conversion& conversion, PyObject* value, PyObject* cls) {
    if (auto known = isinstance_by_type(value, cls)) {
        return *known;
    }
    conversion.forget();
    return isinstance(value, cls);
}

bool is_node(Conversion& conversion, PyObject* value) {
    return is_instance(conversion, value, conversion.node_class());
}

/// The result entry for a list: a new list of its items, each node among
/// them converted.
Ref list_entry(Conversion& conversion, PyObject* items) {
    Ref converted = check(PyList_New(0));
    const bool plain = PyList_CheckExact(items);
    if (!plain) {
        conversion.forget();  // a list subclass may iterate in Python
    }
    for_each(items, [&](PyObject* item) {
        Ref entry = is_node(conversion, item) ? as_dict_of(conversion, item) : Ref::borrow(item);
        check_status(PyList_Append(converted.get(), entry.get()));
        if (!plain) {
            conversion.forget();
        }
        return false;
    });
    return converted;
}

/// The result entry for `value`: the conversion of a node, a new list of a
/// list's items with its nodes converted, else `value` itself.
Ref result_entry(Conversion& conversion, PyObject* value) {
    if (is_node(conversion, value)) {
        return as_dict_of(conversion, value);
    }
    if (is_instance(conversion, value, reinterpret_cast<PyObject*>(&PyList_Type))) {
        return list_entry(conversion, value);
    }
    return Ref::borrow(value);
}

/// Whether the result entry for `value` is `value` itself, decided by types
/// alone: it is neither a node (of the class `node_class`) nor a list.
bool kept_as_is(PyObject* value, PyObject* node_class) {
    auto is_node = isinstance_by_type(value, node_class);
    if (!is_node || *is_node) {
        return false;
    }
    auto is_list = isinstance_by_type(value, &PyList_Type);
    return is_list && !*is_list;
}

/// How the entries of a dict convert, as far as types alone tell: whether
/// all keys are `str`, and how many entries, from the first, are kept as
/// they are (with the `PyDict_Next` position after them).
struct Survey {
    bool str_keys = true;
    Py_ssize_t kept = 0;
    Py_ssize_t after_kept = 0;
};

Survey survey(PyObject* dict, PyObject* node_class) {
    Survey found;
    bool counting = true;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) {
            found.str_keys = false;
            break;
        }
        if (counting && kept_as_is(value, node_class)) {
            ++found.kept;
            found.after_kept = position;
        } else {
            counting = false;
        }
    }
    return found;
}

/// The conversion of a plain dict `source` with `str` keys only: a copy of
/// it, whose entries that convert to something else are then replaced in
/// turn (see `CopiedResult`). The first `survey.kept` entries are kept as
/// they are: the walk starts after them.
Ref convert_copy(Conversion& conversion, PyObject* source, const Survey& survey) {
    Ref result = check(PyDict_Copy(source));
    if (survey.kept == PyDict_GET_SIZE(source)) {
        return result;
    }
    CopiedResult copy{result.get(), source, survey.after_kept};
    Conversion::Copying copying(conversion, copy);
    ItemWalk walk(source, survey.after_kept, survey.kept);
    PyObject *raw_key, *raw_value;
    while (walk.next(raw_key, raw_value)) {
        if (kept_as_is(raw_value, conversion.node_class())) {
            if (!copy.copied) {
                check_status(PyDict_SetItem(result.get(), raw_key, raw_value));
            }
        } else {
            Ref key = Ref::borrow(raw_key), value = Ref::borrow(raw_value);
            Ref entry = result_entry(conversion, value.get());
            // In place of the copied value, or, once caught up, in turn.
            check_status(PyDict_SetItem(result.get(), key.get(), entry.get()));
        }
        copy.from = walk.end();
    }
    return result;
}

Ref convert(Conversion& conversion, PyObject* self) {
    Ref dict = conversion.reads_plainly(Py_TYPE(self))
                   ? instance_dict(self)
                   : (conversion.forget(), getattr(self, attr::dunder_dict));
    const bool plain = PyDict_CheckExact(dict.get());
    if (plain && PyDict_GET_SIZE(dict.get()) > 0) {
        // The survey looks `Node` up, as the first entry would.
        Survey found = survey(dict.get(), conversion.node_class());
        if (found.str_keys) {
            return convert_copy(conversion, dict.get(), found);
        }
    }
    Ref result = check(PyDict_New());
    if (!plain) {
        conversion.forget();  // the walk of a dict subclass may run Python
    }
    for_each_item(dict.get(), [&](PyObject* key, PyObject* value) {
        Ref entry = result_entry(conversion, value);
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

/// The module `name` if it has been imported, else nothing.
Ref imported(const char* name) {
    Ref module = Ref::steal(PyImport_GetModule(text(name).get()));
    if (!module && PyErr_Occurred()) {
        throw PyError{};
    }
    return module;
}

/// The note for an import error of `tools.common` (`error.name`) that an
/// application's own regular `tools` package caused by hiding the `tools`
/// namespace portion vandrel installs, with the fix; else nothing.
Ref shadowed_tools_note(PyObject* error) {
    static const Name name{"name"}, dunder_file{"__file__"}, dunder_path{"__path__"};
    Ref failed = getattr(error, name);
    if (!PyUnicode_Check(failed.get()) ||
        PyUnicode_CompareWithASCIIString(failed.get(), "tools.common") != 0) {
        return {};  // an import inside tools.common failed: not ours to explain
    }
    Ref tools = imported("tools");
    if (!tools) {
        return {};
    }
    PyObject* raw_init = nullptr;
    check_status(get_optional_attr(tools.get(), dunder_file.get(), &raw_init));
    Ref init = Ref::steal(raw_init);  // a namespace package has None
    if (!init || !PyUnicode_Check(init.get()) || !hasattr(tools.get(), dunder_path)) {
        return {};
    }
    static const char* const reexport = "from vandrel.tools_common import AttributeManager";
    Ref common = imported("tools.common");
    if (!common) {
        return check(PyUnicode_FromFormat(
            "The regular package 'tools' (%U) hides the 'tools' namespace package into "
            "which vandrel installs tools/common.py. To fix it, add this line to that "
            "__init__.py:\n"
            "    __path__ = __import__(\"pkgutil\").extend_path(__path__, __name__)\n"
            "or add a tools/common.py beside it that holds:\n"
            "    %s",
            init.get(), reexport));
    }
    Ref common_file = getattr(common.get(), dunder_file);
    return check(PyUnicode_FromFormat(
        "The regular package 'tools' (%U) hides the 'tools' namespace package into which "
        "vandrel installs tools/common.py, and its own tools.common (%S) has no "
        "AttributeManager. To fix it, add this line to that file:\n"
        "    %s",
        init.get(), common_file.get(), reexport));
}

/// `from tools.common import AttributeManager`; a failure caused by a
/// shadowing `tools` package carries a note that says so. Looking for the
/// cause never replaces the import error.
Ref import_attribute_manager() {
    try {
        return import_from("tools.common", globals::AttributeManager.text());
    } catch (const PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
            throw;
        }
        Ref error = Ref::steal(PyErr_GetRaisedException());
        try {
            if (Ref note = shadowed_tools_note(error.get())) {
                static const Name add_note{"add_note"};
                call_method(error.get(), add_note, {note.get()});
            }
        } catch (...) {
            PyErr_Clear();
        }
        PyErr_SetRaisedException(error.release());
        throw;
    }
}

void exec(PyObject* module) {
    add_global(module, globals::AttributeManager, import_attribute_manager());
    import_global_from(module, "typing", globals::Any);

    Ref cls = make_class<Node>(
        module,
        {
            body::slots(),
            body::method(init_spec),
            body::method(getattr_spec),
            body::method(setattr_spec),
            body::method(delattr_spec),
            body::method(repr_spec),
            body::property(as_dict_spec),
        });
    init_slot = reinterpret_cast<PyTypeObject*>(cls.get())->tp_init;
    add_global(module, globals::Node, cls);
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(node, vandrel::exec)
