// vandrel.extensions: the record naming the four kinds of configuration
// source.
//
// `_Extensions` is a genuine frozen data class: the module builds the class
// from its namespace with `type` and applies the standard library's
// `dataclass(frozen=True)` to it, so repr, equality, hashing, immutability
// and field introspection are exactly the standard library's own.
#include "runtime/runtime.hpp"

namespace vandrel {
namespace {

/// The fields in declaration order; each default is the field's own name.
constexpr const char* field_names[] = {"py", "yaml", "json", "env"};

Ref build_record_class(PyObject* module) {
    Ref namespace_ = check(PyDict_New());
    Ref annotations = check(PyDict_New());
    Ref str_annotation = text("str");
    Ref module_name = check(PyModule_GetNameObject(module));
    check_status(PyDict_SetItemString(namespace_.get(), "__module__", module_name.get()));
    Ref qualname = text("_Extensions");
    check_status(PyDict_SetItemString(namespace_.get(), "__qualname__", qualname.get()));
    check_status(PyDict_SetItemString(namespace_.get(), "__annotations__", annotations.get()));
    for (const char* field : field_names) {
        // Annotations stay texts, as under postponed evaluation.
        check_status(PyDict_SetItemString(annotations.get(), field, str_annotation.get()));
        Ref default_value = text(field);
        check_status(PyDict_SetItemString(namespace_.get(), field, default_value.get()));
    }
    Ref bases = check(PyTuple_New(0));
    return call(reinterpret_cast<PyObject*>(&PyType_Type),
                {qualname.get(), bases.get(), namespace_.get()});
}

void exec(PyObject* module) {
    static const Name frozen{"frozen"};
    Ref dataclass = import_from("dataclasses", "dataclass");
    add_global(module, "dataclass", dataclass);
    Ref record_class = build_record_class(module);
    Ref decorate = call(dataclass.get(), {}, {{frozen, Py_True}});
    Ref extensions_class = call(decorate.get(), {record_class.get()});
    add_global(module, "_Extensions", extensions_class);
    add_global(module, "Extensions", call(extensions_class.get()));
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(extensions, vandrel::exec)
