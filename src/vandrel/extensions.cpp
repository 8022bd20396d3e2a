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

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

/// Names the module binds.
namespace globals {
constexpr Name dataclass{"dataclass"}, Extensions_class{"_Extensions"}, Extensions{"Extensions"};
}  // namespace globals

/// Keys of the record class's namespace.
namespace attr {
constexpr Name dunder_module{"__module__"}, dunder_qualname{"__qualname__"},
    dunder_annotations{"__annotations__"};
}  // namespace attr

/// Keywords of the calls the module makes.
namespace kw {
constexpr Name frozen{"frozen"};
}  // namespace kw

/// Texts passed as values.
namespace texts {
constexpr Name str{"str"};
}  // namespace texts

/// The fields in declaration order; each default is the field's own name.
constexpr const char* field_names[] = {"py", "yaml", "json", "env"};

/* ------------------------------------------------------------------------ */
/* Module                                                                    */
/* ------------------------------------------------------------------------ */

Ref build_record_class(PyObject* module) {
    Ref namespace_ = check(PyDict_New());
    Ref annotations = check(PyDict_New());
    Ref module_name = check(PyModule_GetNameObject(module));
    setitem(namespace_.get(), attr::dunder_module.get(), module_name.get());
    setitem(namespace_.get(), attr::dunder_qualname.get(), globals::Extensions_class.get());
    setitem(namespace_.get(), attr::dunder_annotations.get(), annotations.get());
    for (const char* field : field_names) {
        // Annotations stay texts, as under postponed evaluation.
        Ref field_name = check(PyUnicode_InternFromString(field));
        setitem(annotations.get(), field_name.get(), texts::str.get());
        setitem(namespace_.get(), field_name.get(), field_name.get());
    }
    Ref bases = check(PyTuple_New(0));
    return call(reinterpret_cast<PyObject*>(&PyType_Type),
                {globals::Extensions_class.get(), bases.get(), namespace_.get()});
}

void exec(PyObject* module) {
    import_global_from(module, "dataclasses", globals::dataclass);
    Ref dataclass = global(module, globals::dataclass);
    Ref record_class = build_record_class(module);
    Ref decorate = call(dataclass.get(), {}, {{kw::frozen, Py_True}});
    Ref extensions_class = call(decorate.get(), {record_class.get()});
    add_global(module, globals::Extensions_class, extensions_class);
    add_global(module, globals::Extensions, call(extensions_class.get()));
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(extensions, vandrel::exec)
