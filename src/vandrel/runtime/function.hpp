// Native functions: C++ bodies behind objects that introspect like Python
// functions.
//
// A native function is declared by one parameter table and one
// `FunctionSpec`: its name, docstring, return annotation and the C++ body,
// whose own argument type names the table (`Args<params>`). The class the
// function is made in gives its qualified name. Everything else follows
// from that declaration, once, here:
//
// * introspection: `__name__`, `__qualname__`, `__module__`, `__doc__`,
//   `__annotations__` (texts; one dict for the life of the function),
//   `__defaults__`, `__kwdefaults__` and `__signature__`, so `inspect` and
//   `help()` see the real parameters;
// * binding: positional and keyword arguments are matched to parameters with
//   the interpreter's own `TypeError` texts, and the object binds as a method
//   when it sits in a class (it is a non-data descriptor, like a function);
// * argument types: a parameter annotated `str`, `bool`, `dict` or `list`
//   (`dict[...]` and `list[...]` count as `dict` and `list`) accepts exactly
//   that type, and `None` where its default is `None`; the checks run in
//   parameter order before the body;
// * result type: a result annotated with a `dict` type must be exactly a
//   `dict` or `None`.
//
// Compile-time guarantees
// -----------------------
// * Every annotation text is classified when the table is compiled: either
//   the checks enforce it, or the module has declared it unchecked (an
//   `UncheckedAnnotations` table, read as `unchecked["Path"]`). Any other
//   text (a typo such as "lst[str]", or "Pth" for a declared "Path") does
//   not compile, so a check cannot silently vanish.
// * A body reads each argument by its parameter's name, `a["path"]`; the
//   name is looked up in the body's own table when the body is compiled, and
//   a name the table lacks does not compile.
// * A table whose shape Python would reject (a required parameter after a
//   default, a parameter after `*args` or `**kwargs`, a name twice) does not
//   compile either.
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace vandrel {

/// Most parameters one native function may declare (`self` included).
inline constexpr std::size_t max_params = 16;

/* ------------------------------------------------------------------------ */
/* Annotations                                                               */
/* ------------------------------------------------------------------------ */

/// The built-in type an annotation makes the argument checks enforce.
enum class Enforced : unsigned char {
    nothing,  ///< not checked (no annotation, or one of `unchecked_annotations`)
    str,      ///< "str"
    bool_,    ///< "bool"
    list,     ///< "list", "list[...]"
    dict,     ///< "dict", "dict[...]"
};

namespace detail {

// Not constexpr on purpose: reaching one while a table is compiled stops
// the compilation at the offending declaration, with this name in the
// compiler's message.
void annotation_text_is_neither_enforced_nor_declared_unchecked();
void annotation_text_is_not_among_this_modules_unchecked_annotations();
void parameter_name_is_not_in_this_functions_table();

consteval Enforced classify(std::string_view text) {
    if (text == "str") {
        return Enforced::str;
    }
    if (text == "bool") {
        return Enforced::bool_;
    }
    if (text == "list" || (text.starts_with("list[") && text.ends_with(']'))) {
        return Enforced::list;
    }
    if (text == "dict" || (text.starts_with("dict[") && text.ends_with(']'))) {
        return Enforced::dict;
    }
    annotation_text_is_neither_enforced_nor_declared_unchecked();
    return Enforced::nothing;
}

}  // namespace detail

/// An annotation text, classified when it is compiled: a text the checks
/// enforce, or one a module's `UncheckedAnnotations` declares.
struct Annotation {
    const char* text = nullptr;             ///< the text `__annotations__` holds; nullptr for none
    Enforced enforced = Enforced::nothing;  ///< what the checks make of it

    consteval Annotation() = default;
    consteval Annotation(std::nullptr_t) {}
    consteval Annotation(const char* annotation)
        : text(annotation), enforced(detail::classify(annotation)) {}

private:
    template <std::size_t>
    friend struct UncheckedAnnotations;
    struct Unchecked {};
    consteval Annotation(const char* annotation, Unchecked) : text(annotation) {}
};

/// The annotation texts of one module that name no built-in type (its own
/// classes, "Path", "Any"), which the checks leave alone: declared once at
/// the top of the module, `constexpr UncheckedAnnotations unchecked{"Any",
/// "Path"};`, and written in its tables as `unchecked["Path"]`. A text the
/// module has not declared does not compile.
template <std::size_t N>
struct UncheckedAnnotations {
    const char* texts[N];

    consteval Annotation operator[](const char* annotation) const {
        for (const char* declared : texts) {
            if (std::string_view(declared) == annotation) {
                return {declared, Annotation::Unchecked{}};
            }
        }
        detail::annotation_text_is_not_among_this_modules_unchecked_annotations();
        return {};
    }
};

template <class... Texts>
UncheckedAnnotations(Texts...) -> UncheckedAnnotations<sizeof...(Texts)>;

/* ------------------------------------------------------------------------ */
/* Parameter tables                                                          */
/* ------------------------------------------------------------------------ */

enum class ParamKind : unsigned char {
    positional_or_keyword,  ///< `name` or `name=None`
    var_positional,         ///< `*name`
    var_keyword,            ///< `**name`
};

/// One parameter, as the `def` line declares it.
struct Param {
    const char* name;               ///< parameter name
    Annotation annotation;          ///< annotation text and what it enforces
    bool defaults_to_none = false;  ///< declared `= None`
    ParamKind kind = ParamKind::positional_or_keyword;
};

/// Shorthands that keep the parameter tables one line per parameter.
consteval Param required(const char* name, Annotation annotation = {}) {
    return {name, annotation, false};
}
consteval Param optional(const char* name, Annotation annotation = {}) {
    return {name, annotation, true};
}
consteval Param var_positional(const char* name) {
    return {name, {}, false, ParamKind::var_positional};
}
consteval Param var_keyword(const char* name) { return {name, {}, false, ParamKind::var_keyword}; }

namespace detail {

/// Whether `params` is a `def` line Python accepts: no required parameter
/// after one with a default, nothing after `*args` but `**kwargs`, nothing
/// after `**kwargs`, no name twice, and not too many.
consteval bool is_def_line(std::span<const Param> params) {
    if (params.size() > max_params) {
        return false;
    }
    bool defaults = false, star = false, star_star = false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& param = params[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (std::string_view(params[j].name) == param.name) {
                return false;
            }
        }
        if (star_star) {
            return false;
        }
        switch (param.kind) {
        case ParamKind::positional_or_keyword:
            if (star || (defaults && !param.defaults_to_none)) {
                return false;
            }
            defaults = defaults || param.defaults_to_none;
            break;
        case ParamKind::var_positional:
            if (star) {
                return false;
            }
            star = true;
            break;
        case ParamKind::var_keyword:
            star_star = true;
            break;
        }
    }
    return true;
}

/// The position of the parameter `name` in `params`.
consteval std::size_t index_of(std::span<const Param> params, std::string_view name) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (name == params[i].name) {
            return i;
        }
    }
    parameter_name_is_not_in_this_functions_table();
    return 0;
}

}  // namespace detail

/* ------------------------------------------------------------------------ */
/* Calls                                                                     */
/* ------------------------------------------------------------------------ */

/// The arguments of one call, bound to the parameters in declaration order
/// (a tuple for `*args`, a dict for `**kwargs`). All references are owned
/// for the duration of the call. Bodies read it through `Args`.
class Call {
public:
    /// The module that defines the function, where its global names live.
    PyObject* module() const noexcept { return module_.get(); }

private:
    friend struct FunctionObject;
    template <const auto& Params>
    friend class Args;

    PyObject* at(std::size_t index) const noexcept { return args_[index].get(); }

    std::array<Ref, max_params> args_;
    Ref module_;
};

/// A parameter of the table `Params`, named in the source: converting the
/// name to its position happens at compile time, and fails there for a name
/// the table lacks.
template <const auto& Params>
struct ParamName {
    std::size_t index;  ///< position in `Params`

    consteval ParamName(const char* name) : index(detail::index_of(Params, name)) {}
};

/// What a body receives: the bound, checked arguments of a function whose
/// parameter table is `Params`, read by parameter name (`a["path"]`).
template <const auto& Params>
class Args {
public:
    static_assert(detail::is_def_line(Params),
                  "the parameter table is not a def line Python accepts");

    explicit Args(const Call& call) noexcept : call_(call) {}

    /// The argument bound to the parameter `name`.
    PyObject* operator[](ParamName<Params> name) const noexcept { return call_.at(name.index); }

    /// The module that defines the function, where its global names live.
    PyObject* module() const noexcept { return call_.module(); }

private:
    const Call& call_;
};

/// The body and the parameter table it reads its arguments by, tied
/// together by the body's own argument type: `implemented_by<body>`.
struct Implementation {
    std::span<const Param> params;  ///< the parameters, in `def` order
    Ref (*run)(const Call& call);   ///< calls the body with its `Args`
};

namespace detail {

template <const auto& Params>
consteval std::span<const Param> params_of(Ref (*)(Args<Params>)) {
    return Params;
}

/// The argument type of a body (declared only, for `decltype`).
template <const auto& Params>
Args<Params> args_type(Ref (*)(Args<Params>));

template <auto Body>
Ref run(const Call& call) {
    return Body(decltype(args_type(Body))(call));
}

}  // namespace detail

/// The implementation of a native function by the C++ function `Body`,
/// declared as `Ref body(Args<params> a)`.
template <auto Body>
inline constexpr Implementation implemented_by = {detail::params_of(Body), detail::run<Body>};

/// The declaration of one native function, filled by field name
/// (`{.name = "is_ignored", .doc = ..., .returns = "bool", .body =
/// implemented_by<is_ignored>}`). Must have static storage: the function
/// object keeps a pointer to it.
struct FunctionSpec {
    /// `__name__`, as the `def` line writes it (a private name unmangled:
    /// "__enrich"); the class body mangles it for its key.
    const char* name;
    const char* doc = nullptr;  ///< `__doc__`; nullptr for None
    Annotation returns = {};    ///< return annotation; none by default
    Implementation body;        ///< `implemented_by<body>`: the body and its parameters
};

/// Create the native function type for `module` (once, at module exec).
PyTypeObject* make_function_type(PyObject* module);

/// A native function defined by `spec` in `module`, in the class named
/// `owner` (its `__qualname__` is "owner.name").
Ref make_function(PyObject* module, const FunctionSpec& spec, const Name& owner);

/// Whether `obj` is a native function that `module` made from `spec`:
/// calling it runs `spec.body`.
bool is_function(PyObject* module, PyObject* obj, const FunctionSpec& spec);

/// Whether `obj` is a `property` (exactly) whose getter is a native function
/// that `module` made from `getter`.
bool is_property(PyObject* module, PyObject* obj, const FunctionSpec& getter);

/// `cls.name` where the read finds a static method and can be made without
/// running Python code: `cls` is a class whose metaclass is exactly `type`,
/// `type` itself has no attribute `name`, and the class's own lookup finds a
/// `staticmethod` (exactly) under `name`; the read then gives the function
/// it holds. Empty where the read takes any other route.
Ref static_method_of(PyObject* cls, PyObject* name);

/// `staticmethod(function)` and `property(function)` for class namespaces.
Ref make_staticmethod(PyObject* module, const FunctionSpec& spec, const Name& owner);
Ref make_property(PyObject* module, const FunctionSpec& getter, const Name& owner);

/// Raise the argument-type TypeError for `value` given as `param`, with the
/// note about subclasses when its type derives from `expected`.
[[noreturn]] void raise_argument_type(const char* param, PyTypeObject* expected, PyObject* value);

}  // namespace vandrel
