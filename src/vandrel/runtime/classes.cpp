#include "classes.hpp"

#include "ops.hpp"

#include <cstring>

namespace vandrel {

Ref detail::make_class(PyObject* module, PyType_Spec& spec) {
    Ref cls = check(PyType_FromModuleAndSpec(module, &spec, nullptr));
    // A type made from a spec carries the dotted spec name as its C-level
    // name, which error messages print ("'vandrel.x.C' object has no ...");
    // a class statement gives the bare name. Assigning __name__ resets it.
    const char* bare = std::strrchr(spec.name, '.');
    Ref name = text(bare ? bare + 1 : spec.name);
    setattr(cls.get(), "__name__", name.get());
    return cls;
}

void add_to_class(const Ref& cls, const char* name, const Ref& value) {
    setattr(cls.get(), name, value.get());
}

}  // namespace vandrel
