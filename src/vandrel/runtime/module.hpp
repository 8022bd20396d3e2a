// Module definitions: every vandrel module is a multi-phase extension module
// whose state starts with the runtime's own.
#pragma once

#include "ref.hpp"

namespace vandrel {

/// Per-module state the runtime needs; each module's state is exactly this.
struct RuntimeState {
    PyTypeObject* function_type;  ///< type of the module's native functions
};

RuntimeState& runtime_state(PyObject* module);

/// The definition of module `name` (e.g. "vandrel.loader") whose exec step
/// is `exec`. `exec` runs inside `guard` after the runtime is set up, so it
/// may throw.
PyModuleDef make_module_def(const char* name, PyModuleDef_Slot* slots);

/// Set up the runtime state of `module`; first step of every exec function.
void init_runtime(PyObject* module);

/// The module exec slot for a C++ body `void exec(PyObject* module)`.
template <void (*Exec)(PyObject*)>
int exec_module(PyObject* module) noexcept {
    return guard(-1, [&] {
        init_runtime(module);
        Exec(module);
        return 0;
    });
}

/// Define the init function of extension module `vandrel.<name>`, whose exec
/// step is the C++ function `exec_fn(PyObject* module)`.
#define VANDREL_MODULE(name, exec_fn)                                                        \
    PyMODINIT_FUNC PyInit_##name() {                                                         \
        static PyModuleDef_Slot slots[] = {                                                  \
            {Py_mod_exec, reinterpret_cast<void*>(::vandrel::exec_module<exec_fn>)},         \
            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},      \
            {0, nullptr},                                                                    \
        };                                                                                   \
        static PyModuleDef definition = ::vandrel::make_module_def("vandrel." #name, slots); \
        return PyModuleDef_Init(&definition);                                                \
    }

/// Bind `name` (one of the module's `globals` constants) in `module`'s
/// namespace.
void add_global(PyObject* module, const Name& name, const Ref& value);

/// `import name` in `module`'s namespace.
void import_global(PyObject* module, const Name& name);

/// `from package import name` in `module`'s namespace.
void import_global_from(PyObject* module, const char* package, const Name& name);

}  // namespace vandrel
