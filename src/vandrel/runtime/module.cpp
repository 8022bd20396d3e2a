#include "module.hpp"

#include "function.hpp"

namespace vandrel {

RuntimeState& runtime_state(PyObject* module) {
    return *static_cast<RuntimeState*>(PyModule_GetState(module));
}

namespace {

int traverse_module(PyObject* module, visitproc visit, void* arg) noexcept {
    if (auto* state = static_cast<RuntimeState*>(PyModule_GetState(module))) {
        Py_VISIT(state->function_type);
    }
    return 0;
}

int clear_module(PyObject* module) noexcept {
    if (auto* state = static_cast<RuntimeState*>(PyModule_GetState(module))) {
        Py_CLEAR(state->function_type);
    }
    return 0;
}

void free_module(void* module) noexcept { clear_module(static_cast<PyObject*>(module)); }

}  // namespace

PyModuleDef make_module_def(const char* name, PyModuleDef_Slot* slots) {
    return PyModuleDef{
        PyModuleDef_HEAD_INIT, name,         nullptr,     sizeof(RuntimeState), nullptr, slots,
        traverse_module,       clear_module, free_module,
    };
}

void init_runtime(PyObject* module) {
    runtime_state(module).function_type = make_function_type(module);
}

void add_global(PyObject* module, const char* name, const Ref& value) {
    check_status(PyModule_AddObjectRef(module, name, value.get()));
}

}  // namespace vandrel
