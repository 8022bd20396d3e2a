// Native functions: C++ bodies behind objects that introspect like Python
// functions.
//
// A native function is declared by one `FunctionSpec` table: its name,
// qualified name, docstring, the parameters of its `def` line with their
// annotation texts and defaults, its return annotation, and the C++ body.
// Everything else follows from that table, once, here:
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
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace vandrel {

/// Most parameters one native function may declare (`self` included).
inline constexpr std::size_t max_params = 16;

enum class ParamKind : unsigned char {
    positional_or_keyword,  ///< `name` or `name=None`
    var_positional,         ///< `*name`
    var_keyword,            ///< `**name`
};

/// One parameter, as the `def` line declares it.
struct Param {
    const char* name;                  ///< parameter name
    const char* annotation = nullptr;  ///< annotation text; nullptr for none
    bool defaults_to_none = false;     ///< declared `= None`
    ParamKind kind = ParamKind::positional_or_keyword;
};

/// Shorthands that keep the parameter tables one line per parameter.
constexpr Param required(const char* name, const char* annotation = nullptr) {
    return {name, annotation, false};
}
constexpr Param optional(const char* name, const char* annotation = nullptr) {
    return {name, annotation, true};
}
constexpr Param var_positional(const char* name) {
    return {name, nullptr, false, ParamKind::var_positional};
}
constexpr Param var_keyword(const char* name) {
    return {name, nullptr, false, ParamKind::var_keyword};
}

class Call;
/// A native function's body: receives the bound, checked arguments.
using Body = Ref (*)(const Call& call);

/// The declaration of one native function. Must have static storage: the
/// function object keeps a pointer to it.
struct FunctionSpec {
    const char* name;               ///< `__name__`
    const char* qualname;           ///< `__qualname__`
    const char* doc;                ///< `__doc__`; nullptr for None
    std::span<const Param> params;  ///< the parameters, in `def` order
    const char* returns;            ///< return annotation text; nullptr for none
    Body body;                      ///< the C++ implementation
};

/// The arguments of one call, bound to the parameters in declaration order:
/// `call[i]` is the value of parameter `i` (a tuple for `*args`, a dict for
/// `**kwargs`). All references are owned for the duration of the call.
class Call {
public:
    PyObject* operator[](std::size_t index) const noexcept { return args_[index].get(); }
    /// The module that defines the function, where its global names live.
    PyObject* module() const noexcept { return module_.get(); }

private:
    friend struct FunctionObject;
    std::array<Ref, max_params> args_;
    Ref module_;
};

/// Create the native function type for `module` (once, at module exec).
PyTypeObject* make_function_type(PyObject* module);

/// A native function defined by `spec` in `module`.
Ref make_function(PyObject* module, const FunctionSpec& spec);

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
Ref make_staticmethod(PyObject* module, const FunctionSpec& spec);
Ref make_property(PyObject* module, const FunctionSpec& getter);

/// Raise the argument-type TypeError for `value` given as `param`, with the
/// note about subclasses when its type derives from `expected`.
[[noreturn]] void raise_argument_type(const char* param, PyTypeObject* expected, PyObject* value);

}  // namespace vandrel
