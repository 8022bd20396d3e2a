// Python operations spelled as C++ calls: each one does what the matching
// Python expression does (same protocol, same errors) and throws `PyError`
// instead of returning NULL.
#pragma once

#include "capi.hpp"
#include "ref.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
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

using capi::get_optional_attr;

/// What `getattr(obj, name)` adds to the AttributeError it passes on: the
/// object and the name, unless the error names them already. Call with that
/// error set; it stays set.
void add_attribute_context(PyObject* obj, PyObject* name);

/// `hasattr(obj, name)`: false only for AttributeError; other errors raise.
bool hasattr(PyObject* obj, const Name& name);

/// `obj.name = value`
inline void setattr(PyObject* obj, const Name& name, PyObject* value) {
    check_status(PyObject_SetAttr(obj, name.get(), value));
}

/// `obj.name = value`, for a name made at run time.
inline void setattr(PyObject* obj, PyObject* name, PyObject* value) {
    check_status(PyObject_SetAttr(obj, name, value));
}

/// `obj[key]`
inline Ref getitem(PyObject* obj, PyObject* key) { return check(PyObject_GetItem(obj, key)); }

/// `obj[key] = value`
inline void setitem(PyObject* obj, PyObject* key, PyObject* value) {
    check_status(PyObject_SetItem(obj, key, value));
}

/// `del obj[key]`
inline void delitem(PyObject* obj, PyObject* key) { check_status(PyObject_DelItem(obj, key)); }

/// A special method as the interpreter looks it up (on the type, then bound
/// to `obj`); an empty `Ref` when the type has none.
Ref lookup_special(PyObject* obj, const Name& name);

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

/// `isinstance(obj, cls)`
bool isinstance(PyObject* obj, PyObject* cls);

/// `isinstance(obj, type)` for a type such as `dict` or `list`.
bool isinstance(PyObject* obj, PyTypeObject* type);

/// The basic built-in types: their instances cannot override `__class__`,
/// and their bases are built-in types too.
inline bool is_basic(PyTypeObject* type) {
    return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
           type == &PyBool_Type || type == Py_TYPE(Py_None) || type == &PyList_Type ||
           type == &PyTuple_Type || type == &PyDict_Type;
}

namespace detail {

/// Whether `obj.__class__` is certainly `type(obj)`: for the basic types,
/// and for any type that reads attributes the generic way and leaves
/// `__class__` to `object`.
bool reports_own_class(PyTypeObject* type);

/// `issubclass(type, cls)` for classes with metaclass `type`: the subclass
/// flags of `list` and `dict`, no search for a class defined in Python among
/// the bases of a basic type, else the search of `type.__mro__`.
inline bool is_subtype(PyTypeObject* type, PyTypeObject* cls) {
    if (cls == &PyList_Type) {
        return PyType_FastSubclass(type, Py_TPFLAGS_LIST_SUBCLASS);
    }
    if (cls == &PyDict_Type) {
        return PyType_FastSubclass(type, Py_TPFLAGS_DICT_SUBCLASS);
    }
    if (PyType_HasFeature(cls, Py_TPFLAGS_HEAPTYPE) && is_basic(type)) {
        return false;
    }
    return PyType_IsSubtype(type, cls) != 0;
}

}  // namespace detail

/// `isinstance(obj, cls)` where the answer follows from the types alone, so
/// that finding it runs no Python code: `cls` is a class whose metaclass is
/// exactly `type`, and `obj.__class__` is certainly `type(obj)`. Empty where
/// the interpreter would have to ask further.
inline std::optional<bool> isinstance_by_type(PyObject* obj, PyObject* cls) {
    // Against a class whose metaclass is exactly `type`, the interpreter
    // answers from the type and then from `obj.__class__`, which adds
    // nothing here.
    PyTypeObject* type = Py_TYPE(obj);
    if (type == reinterpret_cast<PyTypeObject*>(cls)) {
        return true;
    }
    if (PyType_CheckExact(cls) && (is_basic(type) || detail::reports_own_class(type))) {
        return detail::is_subtype(type, reinterpret_cast<PyTypeObject*>(cls));
    }
    return std::nullopt;
}

inline std::optional<bool> isinstance_by_type(PyObject* obj, PyTypeObject* type) {
    return isinstance_by_type(obj, reinterpret_cast<PyObject*>(type));
}

/// `format(obj, "")`, which is `str(obj)` for the types vandrel meets.
inline Ref format(PyObject* obj) { return check(PyObject_Format(obj, nullptr)); }

inline Ref text(const char* utf8) { return check(PyUnicode_FromString(utf8)); }

/// `text.isidentifier()` for an exact `str`.
bool is_identifier(PyObject* text);

/// Most texts `attribute_key` makes immortal on an interpreter whose
/// interned strings never die (3.12): about a megabyte of names.
inline constexpr Py_ssize_t max_immortal_keys = 10'000;

/// Most names `attribute_key` keeps at hand on 3.12.
inline constexpr Py_ssize_t max_known_keys = 20'000;

/// `text` as the key of an instance-dictionary entry: for an exact `str`
/// that is an identifier, so that code can name it as an attribute, the
/// interpreter's interned string of that text, which is what its
/// specialised attribute reads compare keys with (by identity); anything
/// else as it is. The key is equal to `text` either way.
///
/// From 3.13 on an interned string dies with its last reference (but for
/// the names in compiled code, which the interpreter makes immortal). On
/// 3.12 every interned string lives as long as the process, so unbounded
/// data would hold memory for ever: there, once `max_immortal_keys` texts
/// that nothing had interned yet have been interned here, only names
/// already found (the first `max_known_keys`, kept at hand by text) are
/// swapped, and new texts stay as they are.
Ref attribute_key(PyObject* text);

/// `callable(*positional, **keywords)` through the vectorcall protocol.
Ref call(PyObject* callable, std::initializer_list<PyObject*> positional = {},
         std::initializer_list<Keyword> keywords = {});

/// The keyword names of one call site, made into a tuple on first use and
/// kept for the life of the process (like `Name`), for calls made often.
/// Use as `static const KeywordNames names{a, b};`.
template <std::size_t N>
class KeywordNames {
public:
    template <class... Names>
    constexpr explicit KeywordNames(const Names&... names) noexcept : names_{&names...} {}

    PyObject* get() const {
        if (!tuple_) {
            Ref made = check(PyTuple_New(static_cast<Py_ssize_t>(N)));
            for (std::size_t i = 0; i < N; ++i) {
                PyTuple_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i),
                                 Py_NewRef(names_[i]->get()));
            }
            tuple_ = made.release();
        }
        return tuple_;
    }

private:
    std::array<const Name*, N> names_;
    mutable PyObject* tuple_ = nullptr;
};

template <class... Names>
KeywordNames(const Names&...) -> KeywordNames<sizeof...(Names)>;

/// `callable(name_0=values[0], ...)`: keyword arguments only, named by `names`.
template <std::size_t N>
Ref call(PyObject* callable, const KeywordNames<N>& names, const std::array<PyObject*, N>& values) {
    // Slot 0 stays free so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
    std::array<PyObject*, N + 1> stack{};
    for (std::size_t i = 0; i < N; ++i) {
        stack[i + 1] = values[i];
    }
    return check(PyObject_Vectorcall(callable, stack.data() + 1, PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     names.get()));
}

/// `obj.name(*positional)`
Ref call_method(PyObject* obj, const Name& name, std::initializer_list<PyObject*> positional = {});

namespace detail {

/// `global` where the binding kept does not stand: the lookup itself, in
/// the namespace `namespace_` and then the builtins.
Ref global_lookup(PyObject* namespace_, const Name& name);

}  // namespace detail

/// A global name of `module` as code of that module reads it: the module's
/// namespace first, then the builtins; `NameError` when neither has it.
inline Ref global(PyObject* module, const Name& name) {
    PyObject* namespace_ = PyModule_GetDict(module);
    // Unchanged since the name was last found there: the same binding.
    const Name::Binding& last = name.binding();
    if (last.dict == namespace_ && capi::namespace_unchanged_since(last.epoch)) {
        return Ref::borrow(last.value);
    }
    return detail::global_lookup(namespace_, name);
}

/// `import name` (the top-level module) or `from package import name`.
Ref import(const char* module);
Ref import_from(const char* module, const char* name);

/// Iterate `iterable` as a `for` loop does, calling `visit(item)` for each
/// item; `visit` returns true to stop early. Returns whether it stopped.
template <class Visit>
bool for_each(PyObject* iterable, Visit&& visit) {
    if (PyList_CheckExact(iterable)) {
        // What the list's own iterator does, without the iterator: each step
        // takes the item at the next position while the list, as it stands
        // then, is longer.
        Ref held = Ref::borrow(iterable);
        for (Py_ssize_t index = 0; index < PyList_GET_SIZE(iterable); ++index) {
            Ref item = Ref::borrow(PyList_GET_ITEM(iterable, index));
            if (visit(item.get())) {
                return true;
            }
        }
        return false;
    }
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

/// A walk over `dict.items()` of an exact `dict`, step by step as its item
/// iterator makes it: a change of the dictionary's size or keys during the
/// walk raises the same `RuntimeError` as the iterator. The pointers a step
/// gives are borrowed and stay valid only until Python code runs.
class ItemWalk {
public:
    explicit ItemWalk(PyObject* dict) : dict_(dict), used_(PyDict_GET_SIZE(dict)), left_(used_) {}

    /// The same walk when its first `taken` steps, ending at `position`, have
    /// been made already (by `PyDict_Next`, with no change to `dict` since).
    ItemWalk(PyObject* dict, Py_ssize_t position, Py_ssize_t taken)
        : ItemWalk(dict) {
        left_ -= taken;
        position_ = start_ = position;
    }

    /// The next entry, or false at the end.
    bool next(PyObject*& key, PyObject*& value) {
        if (PyDict_GET_SIZE(dict_) != used_) {
            raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        }
        start_ = position_;
        if (!PyDict_Next(dict_, &position_, &key, &value)) {
            return false;
        }
        if (left_-- == 0) {
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        }
        return true;
    }

    /// Where the step that gave the current entry began (for `PyDict_Next`,
    /// which then gives that entry and those after it).
    Py_ssize_t start() const { return start_; }

    /// Where the next step begins.
    Py_ssize_t end() const { return position_; }

private:
    PyObject* dict_;
    Py_ssize_t used_, left_;
    Py_ssize_t position_ = 0, start_ = 0;
};

/// Iterate `dict.items()` of an exact `dict` as a `for` loop does, calling
/// `visit(key, value)` with borrowed pointers to each entry; `visit` returns
/// true to stop early. A change of the dictionary's size or keys during the
/// walk raises the same `RuntimeError` as the dictionary's own iterator.
/// The pointers stay valid only until Python code runs: a visitor that may
/// run any takes its own references first (or uses `for_each_item`).
template <class Visit>
bool for_each_item_borrowed(PyObject* dict, Visit&& visit) {
    ItemWalk walk(dict);
    PyObject *key, *value;
    while (walk.next(key, value)) {
        if (visit(key, value)) {
            return true;
        }
    }
    return false;
}

/// `first, second = item`, with the interpreter's errors for an item that
/// is not iterable or does not hold exactly two values.
void unpack_pair(PyObject* item, Ref& first, Ref& second);

/// `mapping.items()`
Ref items(PyObject* mapping);

/// Iterate `mapping` as `for key, value in mapping.items()` does, calling
/// `visit(key, value)` with owned references to each entry (the visitor may
/// run any Python code); `visit` returns true to stop early. Returns whether
/// it stopped. An exact `dict` is walked without an iterator or pairs.
template <class Visit>
bool for_each_item(PyObject* mapping, Visit&& visit) {
    if (PyDict_CheckExact(mapping)) {
        Ref held = Ref::borrow(mapping);  // as the iterator would hold it
        return for_each_item_borrowed(mapping, [&](PyObject* raw_key, PyObject* raw_value) {
            Ref key = Ref::borrow(raw_key), value = Ref::borrow(raw_value);
            return visit(key.get(), value.get());
        });
    }
    Ref view = items(mapping);
    return for_each(view.get(), [&](PyObject* item) {
        Ref key, value;
        unpack_pair(item, key, value);
        return visit(key.get(), value.get());
    });
}

/// The check a typed local makes on assignment: `value` must be exactly
/// `type` (or `None` where allowed), else TypeError "Expected %s, got %.200s".
void expect_exact(PyObject* value, PyTypeObject* type, bool allow_none = true);

}  // namespace vandrel
