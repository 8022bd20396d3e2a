// vandrel.loader: `Loader`, the per-process configuration loader.
//
// Construction checks and normalises the settings, stores them in the
// instance's slots together with an empty configuration dictionary, and then
// runs the load, which fills that dictionary. The class keeps one instance
// per process: every construction returns it, and only the first configures
// it.
#include "runtime/runtime.hpp"

namespace vandrel {
namespace {

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

const Name Extensions{"Extensions"}, LoaderIgnore{"LoaderIgnore"}, Path{"Path"}, env{"env"},
    lower{"lower"}, supported_extensions{"supported_extensions"}, dunder_new{"__new__"};

/// Class attribute holding the singleton.
const Name instance{"_Loader__instance"};

/// The instance slots, by mangled name, in the order construction stores them.
const Name paths{"_Loader__paths"}, env_prefix{"_Loader__env_prefix"},
    env_separator{"_Loader__env_separator"}, ignore{"_Loader__ignore"},
    extensions{"_Loader__extensions"}, order{"_Loader__order"}, config{"_Loader__config"},
    load_config{"_Loader__load_config"};

/* ------------------------------------------------------------------------ */
/* Instance layout                                                           */
/* ------------------------------------------------------------------------ */

struct Loader {
    PyObject_HEAD
    PyObject* paths;          ///< list of Path, or the text "env" for the environment
    PyObject* env_prefix;     ///< str or None: prefix of the variables read
    PyObject* env_separator;  ///< str or None: nesting separator in variable names
    PyObject* ignore;         ///< the ignore rules (anything with `is_ignored`)
    PyObject* extensions;     ///< list of lower-case extensions to read
    PyObject* order;          ///< list: load order of extensions
    PyObject* config;         ///< dict: the merged configuration

    static PyMemberDef slots[];
};

PyMemberDef Loader::slots[] = {
    slot("_Loader__paths", offsetof(Loader, paths)),
    slot("_Loader__env_prefix", offsetof(Loader, env_prefix)),
    slot("_Loader__env_separator", offsetof(Loader, env_separator)),
    slot("_Loader__ignore", offsetof(Loader, ignore)),
    slot("_Loader__extensions", offsetof(Loader, extensions)),
    slot("_Loader__order", offsetof(Loader, order)),
    slot("_Loader__config", offsetof(Loader, config)),
    {nullptr, 0, 0, 0, nullptr},
};

/// `Extensions.env`, read through the module global at each use.
Ref env_marker(PyObject* module) { return getattr(global(module, Extensions).get(), env); }

/// `self.supported_extensions`, which must still be a list (or None).
Ref supported(PyObject* self) {
    Ref value = getattr(self, supported_extensions);
    expect_exact(value.get(), &PyList_Type);
    return value;
}

/* ------------------------------------------------------------------------ */
/* The singleton                                                             */
/* ------------------------------------------------------------------------ */

constexpr Param new_params[] = {required("cls"), var_positional("args"), var_keyword("kwargs")};

Ref new_instance(const Call& a) {
    PyObject* cls = a[0];
    if (getattr(cls, instance).is_none()) {
        Ref object_new = getattr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), dunder_new);
        setattr(cls, instance, call(object_new.get(), {cls}).get());
    }
    return getattr(cls, instance);
}

const FunctionSpec new_spec = {"__new__",  "Loader.__new__", nullptr,
                               new_params, nullptr,          new_instance};

/* ------------------------------------------------------------------------ */
/* Construction                                                              */
/* ------------------------------------------------------------------------ */

constexpr const char init_doc[] = R"(
            Init Config[Loader] class.

            :param path: config path
            :param paths: config path list
            :param env_prefix: env-vars prefix
            :param env_separator: env-var separator
            :param ignor: objects to be ignored
            :param extension: config file extension
            :param extensions: config files extensions list (default: py / yaml / json / env)
            :param order: load order (default: py->yaml->json->env)
            :return:
            )";

constexpr Param init_params[] = {
    required("self"),
    optional("path", "Path | str"),
    optional("paths", "list[Path | str]"),
    optional("env_prefix", "str"),
    optional("env_separator", "str"),
    optional("ignore", "LoaderIgnore"),
    optional("extension", "str"),
    optional("extensions", "list[str]"),
    optional("order", "list[str]"),
};

/// The locations: `paths` in order, then `path` unless already listed; the
/// environment marker stays text, everything else becomes a `Path`.
Ref normalise_locations(PyObject* module, PyObject* path, PyObject* path_list) {
    Ref locations = check(PyList_New(0));
    if (path_list != Py_None) {
        for_each(path_list, [&](PyObject* item) {
            Ref marker = env_marker(module);
            Ref location =
                equal(item, marker.get()) ? marker : call(global(module, Path).get(), {item});
            check_status(PyList_Append(locations.get(), location.get()));
            return false;
        });
    }
    if (path != Py_None) {
        Ref location = equal(path, env_marker(module).get())
                           ? Ref::borrow(path)
                           : call(global(module, Path).get(), {path});
        if (!contains(locations.get(), location.get())) {
            check_status(PyList_Append(locations.get(), location.get()));
        }
    }
    if (PyList_GET_SIZE(locations.get()) == 0) {
        Ref default_text = text("./configs");
        Ref default_location = call(global(module, Path).get(), {default_text.get()});
        check_status(PyList_Append(locations.get(), default_location.get()));
    }
    return locations;
}

/// The accepted extensions, lower-cased; every one must be supported.
/// Empty means all supported extensions (the class attribute itself).
Ref normalise_extensions(PyObject* self, PyObject* extension, PyObject* extension_list) {
    Ref accepted = check(PyList_New(0));
    if (extension_list != Py_None) {
        for_each(extension_list, [&](PyObject* item) {
            check_status(PyList_Append(accepted.get(), call_method(item, lower).get()));
            return false;
        });
    }
    if (extension != Py_None) {
        Ref lowered = call_method(extension, lower);
        if (!contains(accepted.get(), lowered.get())) {
            check_status(PyList_Append(accepted.get(), lowered.get()));
        }
    }
    for_each(accepted.get(), [&](PyObject* item) {
        if (!contains(getattr(self, supported_extensions).get(), item)) {
            Ref head = text("Extention \"");
            Ref tail = text("\" not supported");
            Ref message = add(add(head.get(), item).get(), tail.get());
            PyErr_SetObject(PyExc_Exception, message.get());
            throw PyError{};
        }
        return false;
    });
    if (PyList_GET_SIZE(accepted.get()) == 0) {
        return supported(self);
    }
    return accepted;
}

Ref init(const Call& a) {
    PyObject* self = a[0];
    PyObject* module = a.module();
    // A configured instance ignores later constructions (their arguments
    // have been type-checked all the same).
    if (hasattr(self, config)) {
        return Ref::none();
    }
    Ref new_paths = normalise_locations(module, a[1], a[2]);
    Ref new_extensions = normalise_extensions(self, a[6], a[7]);
    Ref new_ignore = a[5] == Py_None ? call(global(module, LoaderIgnore).get()) : Ref::borrow(a[5]);
    Ref new_order = a[8] == Py_None ? supported(self) : Ref::borrow(a[8]);

    setattr(self, paths, new_paths.get());
    setattr(self, env_prefix, a[3]);
    setattr(self, env_separator, a[4]);
    setattr(self, ignore, new_ignore.get());
    setattr(self, extensions, new_extensions.get());
    setattr(self, order, new_order.get());
    setattr(self, config, check(PyDict_New()).get());
    call_method(self, load_config);
    return Ref::none();
}

const FunctionSpec init_spec = {"__init__",  "Loader.__init__", init_doc,
                                init_params, nullptr,           init};

/* ------------------------------------------------------------------------ */
/* config                                                                    */
/* ------------------------------------------------------------------------ */

constexpr Param self_only[] = {required("self")};

Ref get_config(const Call& a) { return getattr(a[0], config); }

const FunctionSpec config_spec = {"config",  "Loader.config",  nullptr,
                                  self_only, "dict[str, Any]", get_config};

/* ------------------------------------------------------------------------ */
/* The load                                                                  */
/* ------------------------------------------------------------------------ */

constexpr const char load_config_doc[] = R"(
            Load all configs.

            :return:
            )";

/// Discovery, ordering and merging of the sources arrive with the readers;
/// until then a load leaves the configuration empty.
Ref load(const Call&) { return Ref::none(); }

const FunctionSpec load_config_spec = {
    "__load_config", "Loader.__load_config", load_config_doc, self_only, nullptr, load};

/* ------------------------------------------------------------------------ */
/* Module                                                                    */
/* ------------------------------------------------------------------------ */

/// `[Extensions.py, Extensions.yaml, Extensions.json, Extensions.env]`
Ref supported_kinds(PyObject* module) {
    Ref record = global(module, Extensions);
    Ref kinds = check(PyList_New(0));
    for (const char* kind : {"py", "yaml", "json", "env"}) {
        Ref value = check(PyObject_GetAttrString(record.get(), kind));
        check_status(PyList_Append(kinds.get(), value.get()));
    }
    return kinds;
}

Ref make_loader_class(PyObject* module) {
    return make_class<Loader>(
        module, "vandrel.loader.Loader",
        {
            {"__annotations__", check(Py_BuildValue("{ss}", "supported_extensions", "list[str]"))},
            {"__slots__",
             check(Py_BuildValue("(sssssss)", "__paths", "__env_prefix", "__env_separator",
                                 "__ignore", "__extensions", "__order", "__config"))},
            {"_Loader__instance", Ref::none()},
            {"supported_extensions", supported_kinds(module)},
            {"__new__", make_staticmethod(module, new_spec)},
            {"__init__", make_function(module, init_spec)},
            {"config", make_property(module, config_spec)},
            {"_Loader__load_config", make_function(module, load_config_spec)},
        });
}

void exec(PyObject* module) {
    add_global(module, "Extensions", import_from("vandrel.extensions", "Extensions"));
    add_global(module, "LoaderIgnore", import_from("vandrel.exclusion", "LoaderIgnore"));
    add_global(module, "Path", import_from("pathlib", "Path"));
    add_global(module, "os", import("os"));
    add_global(module, "ast", import("ast"));
    import("importlib.util");
    add_global(module, "importlib", import("importlib"));
    add_global(module, "inspect", import("inspect"));
    add_global(module, "sys", import("sys"));
    add_global(module, "yaml", import("yaml"));
    add_global(module, "json", import("json"));
    add_global(module, "Any", import_from("typing", "Any"));
    add_global(module, "Loader", make_loader_class(module));
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(loader, vandrel::exec)
