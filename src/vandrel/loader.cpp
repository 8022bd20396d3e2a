// vandrel.loader: `Loader`, the per-process configuration loader.
//
// Construction checks and normalises the settings, stores them in the
// instance's slots together with an empty configuration dictionary, and then
// runs the load, which fills that dictionary. The class keeps one instance
// per process: every construction returns it, and only the first configures
// it.
#include "runtime/runtime.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace vandrel {
namespace {

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

/// Names the module binds, read through its namespace at each use.
namespace globals {
constexpr Name Extensions{"Extensions"}, LoaderIgnore{"LoaderIgnore"}, Path{"Path"}, os{"os"},
    ast{"ast"}, importlib{"importlib"}, inspect{"inspect"}, sys{"sys"}, yaml{"yaml"}, json{"json"},
    Any{"Any"}, Loader{"Loader"}, print{"print"};
}  // namespace globals

/// Attributes and methods read from objects.
namespace attr {
constexpr Name py{"py"}, yaml{"yaml"}, json{"json"}, env{"env"}, lower{"lower"},
    supported_extensions{"supported_extensions"}, dunder_new{"__new__"}, dunder_init{"__init__"},
    literal_eval{"literal_eval"}, util{"util"}, spec_from_file_location{"spec_from_file_location"},
    module_from_spec{"module_from_spec"}, loader{"loader"}, exec_module{"exec_module"},
    modules{"modules"}, ismodule{"ismodule"}, isclass{"isclass"}, isfunction{"isfunction"},
    exists{"exists"}, absolute{"absolute"}, open{"open"}, safe_load{"safe_load"}, load{"load"},
    startswith{"startswith"}, split{"split"}, replace{"replace"}, is_file{"is_file"},
    is_dir{"is_dir"}, rglob{"rglob"}, is_ignored{"is_ignored"}, suffix{"suffix"}, index{"index"},
    environ{"environ"}, name{"name"};
}  // namespace attr

/// The class's private attributes under their mangled names: the singleton,
/// the instance slots in the order construction stores them, the methods.
namespace mangled {
constexpr Name instance{"_Loader__instance"}, paths{"_Loader__paths"},
    env_prefix{"_Loader__env_prefix"}, env_separator{"_Loader__env_separator"},
    ignore{"_Loader__ignore"}, extensions{"_Loader__extensions"}, order{"_Loader__order"},
    config{"_Loader__config"}, load_config{"_Loader__load_config"}, enrich{"_Loader__enrich"},
    load_config_from_env{"_Loader__load_config__from_env"},
    load_config_from_file{"_Loader__load_config__from_file"};
}  // namespace mangled

/// Keyword names of the calls the load and the readers make.
namespace kw {
constexpr Name name{"name"}, location{"location"}, encoding{"encoding"}, stream{"stream"}, fp{"fp"},
    sep{"sep"}, path{"path"}, ext{"ext"}, env_vars{"env_vars"}, prefix{"prefix"},
    separator{"separator"}, current{"current"}, new_{"new"};
}  // namespace kw

/// Texts passed as values.
namespace texts {
constexpr Name read_mode{"r"}, utf_8{"utf-8"}, underscore{"_"}, hyphen{"-"}, colon{":"}, empty{""},
    star{"*"};
}  // namespace texts

/// Annotation texts of this module's parameters that the checks leave alone.
constexpr UncheckedAnnotations unchecked{"Path", "Path | str", "LoaderIgnore"};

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

    static constexpr const Name& name = globals::Loader;
    /// The slots, in `__slots__` order; each names its field by the
    /// mangled name the code reads it by.
    static const PyMemberDef slots[];
};

constexpr PyMemberDef Loader::slots[] = {
    slot(mangled::paths, offsetof(Loader, paths)),
    slot(mangled::env_prefix, offsetof(Loader, env_prefix)),
    slot(mangled::env_separator, offsetof(Loader, env_separator)),
    slot(mangled::ignore, offsetof(Loader, ignore)),
    slot(mangled::extensions, offsetof(Loader, extensions)),
    slot(mangled::order, offsetof(Loader, order)),
    slot(mangled::config, offsetof(Loader, config)),
    end_of_slots,
};

/// `Extensions.env`, read through the module global at each use.
Ref env_marker(PyObject* module) {
    return getattr(global(module, globals::Extensions).get(), attr::env);
}

/// `self.supported_extensions`, which must still be a list (or None).
Ref supported(PyObject* self) {
    Ref value = getattr(self, attr::supported_extensions);
    expect_exact(value.get(), &PyList_Type);
    return value;
}

/// Raise `Exception` (the base class itself) with the message `head`, the
/// extension, and "\" not supported".
[[noreturn]] void raise_not_supported(const char* head, PyObject* extension) {
    Ref start = text(head);
    Ref tail = text("\" not supported");
    Ref message = add(add(start.get(), extension).get(), tail.get());
    PyErr_SetObject(PyExc_Exception, message.get());
    throw PyError{};
}

/* ------------------------------------------------------------------------ */
/* The singleton                                                             */
/* ------------------------------------------------------------------------ */

constexpr Param new_params[] = {required("cls"), var_positional("args"), var_keyword("kwargs")};

Ref new_instance(Args<new_params> a) {
    PyObject* cls = a["cls"];
    if (getattr(cls, mangled::instance).is_none()) {
        Ref object_new = getattr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), attr::dunder_new);
        setattr(cls, mangled::instance, call(object_new.get(), {cls}).get());
    }
    return getattr(cls, mangled::instance);
}

constexpr FunctionSpec new_spec = {
    .name = attr::dunder_new.text(),
    .body = implemented_by<new_instance>,
};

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
    optional("path", unchecked["Path | str"]),
    optional("paths", "list[Path | str]"),
    optional("env_prefix", "str"),
    optional("env_separator", "str"),
    optional("ignore", unchecked["LoaderIgnore"]),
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
            Ref location = equal(item, marker.get())
                               ? marker
                               : call(global(module, globals::Path).get(), {item});
            check_status(PyList_Append(locations.get(), location.get()));
            return false;
        });
    }
    if (path != Py_None) {
        Ref location = equal(path, env_marker(module).get())
                           ? Ref::borrow(path)
                           : call(global(module, globals::Path).get(), {path});
        if (!contains(locations.get(), location.get())) {
            check_status(PyList_Append(locations.get(), location.get()));
        }
    }
    if (PyList_GET_SIZE(locations.get()) == 0) {
        Ref default_text = text("./configs");
        Ref default_location = call(global(module, globals::Path).get(), {default_text.get()});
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
            check_status(PyList_Append(accepted.get(), call_method(item, attr::lower).get()));
            return false;
        });
    }
    if (extension != Py_None) {
        Ref lowered = call_method(extension, attr::lower);
        if (!contains(accepted.get(), lowered.get())) {
            check_status(PyList_Append(accepted.get(), lowered.get()));
        }
    }
    for_each(accepted.get(), [&](PyObject* item) {
        if (!contains(getattr(self, attr::supported_extensions).get(), item)) {
            raise_not_supported("Extention \"", item);
        }
        return false;
    });
    if (PyList_GET_SIZE(accepted.get()) == 0) {
        return supported(self);
    }
    return accepted;
}

Ref init(Args<init_params> a) {
    PyObject* self = a["self"];
    PyObject* module = a.module();
    // A configured instance ignores later constructions (their arguments
    // have been type-checked all the same).
    if (hasattr(self, mangled::config)) {
        return Ref::none();
    }
    Ref new_paths = normalise_locations(module, a["path"], a["paths"]);
    Ref new_extensions = normalise_extensions(self, a["extension"], a["extensions"]);
    Ref new_ignore = a["ignore"] == Py_None ? call(global(module, globals::LoaderIgnore).get())
                                            : Ref::borrow(a["ignore"]);
    Ref new_order = a["order"] == Py_None ? supported(self) : Ref::borrow(a["order"]);

    setattr(self, mangled::paths, new_paths.get());
    setattr(self, mangled::env_prefix, a["env_prefix"]);
    setattr(self, mangled::env_separator, a["env_separator"]);
    setattr(self, mangled::ignore, new_ignore.get());
    setattr(self, mangled::extensions, new_extensions.get());
    setattr(self, mangled::order, new_order.get());
    setattr(self, mangled::config, check(PyDict_New()).get());
    // A load that fails leaves the instance unconfigured, so that the next
    // construction loads afresh instead of returning half a configuration.
    on_error([&] { call_method(self, mangled::load_config); },
             [&] {
                 if (hasattr(self, mangled::config)) {
                     check_status(PyObject_DelAttr(self, mangled::config.get()));
                 }
             });
    return Ref::none();
}

constexpr FunctionSpec init_spec = {
    .name = attr::dunder_init.text(),
    .doc = init_doc,
    .body = implemented_by<init>,
};

/* ------------------------------------------------------------------------ */
/* config                                                                    */
/* ------------------------------------------------------------------------ */

constexpr Param self_only[] = {required("self")};

Ref get_config(Args<self_only> a) { return getattr(a["self"], mangled::config); }

constexpr FunctionSpec config_spec = {
    .name = "config",
    .returns = "dict[str, Any]",
    .body = implemented_by<get_config>,
};

/* ------------------------------------------------------------------------ */
/* The load                                                                  */
/* ------------------------------------------------------------------------ */

constexpr const char load_config_doc[] = R"(
            Load all configs.

            :return:
            )";

/// `obj.method(keyword=value, ...)`, the method looked up afresh.
Ref call_with_keywords(PyObject* obj, const Name& method, std::initializer_list<Keyword> keywords) {
    return call(getattr(obj, method).get(), {}, keywords);
}

/// `self._Loader__ignore.is_ignored(keyword=value)`
bool ignored(PyObject* self, const Name& keyword, PyObject* value) {
    Ref rules = getattr(self, mangled::ignore);
    return truthy(call_with_keywords(rules.get(), attr::is_ignored, {{keyword, value}}).get());
}

/// `(first, second)`
Ref pair(PyObject* first, PyObject* second) { return check(PyTuple_Pack(2, first, second)); }

/// Discovery: the sources `(ext, path)` of every location, in location order
/// and, within a directory, in the order the traversal yields its files. A
/// missing location prints one warning line.
Ref discover(PyObject* self, PyObject* module) {
    Ref sources = check(PyList_New(0));
    Ref locations = getattr(self, mangled::paths);
    Ref from_second = check(PySlice_New(check(PyLong_FromLong(1)).get(), nullptr, nullptr));
    for_each(locations.get(), [&](PyObject* location) {
        Ref location_text = format(location);
        if (equal(call_method(location_text.get(), attr::lower).get(), env_marker(module).get())) {
            check_status(
                PyList_Append(sources.get(), pair(env_marker(module).get(), Py_None).get()));
            return false;
        }
        if (!truthy(call_method(location, attr::exists).get())) {
            Ref head = text("warning: Path \"");
            Ref middle = text("\" not found: ");
            Ref where = format(call_method(location, attr::absolute).get());
            Ref line = add(add(add(head.get(), location_text.get()).get(), middle.get()).get(),
                           where.get());
            call(global(module, globals::print).get(), {line.get()});
            return false;
        }
        Ref files = check(PyList_New(0));
        if (truthy(call_method(location, attr::is_file).get())) {
            check_status(PyList_Append(files.get(), location));
        }
        if (truthy(call_method(location, attr::is_dir).get())) {
            files = call_method(location, attr::rglob, {texts::star.get()});
        }
        // The ignore rules see every regular file, whatever its extension.
        for_each(files.get(), [&](PyObject* file) {
            if (!truthy(call_method(file, attr::is_file).get()) || ignored(self, kw::path, file)) {
                return false;
            }
            Ref suffix_text = getattr(file, attr::suffix);
            Ref ext = call_method(getitem(suffix_text.get(), from_second.get()).get(), attr::lower);
            if (contains(getattr(self, mangled::extensions).get(), ext.get())) {
                check_status(PyList_Append(sources.get(), pair(ext.get(), file).get()));
            }
            return false;
        });
        return false;
    });
    return sources;
}

/// Ordering: a stable sort of the sources by the rank of their kind in
/// `_Loader__order` (99999 when absent), then by file name ("" for the
/// environment marker).
Ref in_load_order(PyObject* self, PyObject* sources) {
    // Decorated with each source's position, so equal keys keep their order.
    Ref decorated = check(PyList_New(0));
    Ref last_rank = check(PyLong_FromLong(99999));
    Py_ssize_t position = 0;
    for_each(sources, [&](PyObject* source) {
        PyObject* ext = PyTuple_GET_ITEM(source, 0);
        PyObject* path = PyTuple_GET_ITEM(source, 1);
        Ref kinds_order = getattr(self, mangled::order);
        Ref rank = contains(kinds_order.get(), ext)
                       ? call_method(kinds_order.get(), attr::index, {ext})
                       : Ref::borrow(last_rank.get());
        Ref file_name =
            path == Py_None ? Ref::borrow(texts::empty.get()) : getattr(path, attr::name);
        Ref key = pair(rank.get(), file_name.get());
        Ref at = check(PyLong_FromSsize_t(position++));
        Ref entry = check(PyTuple_Pack(3, key.get(), at.get(), source));
        check_status(PyList_Append(decorated.get(), entry.get()));
        return false;
    });
    check_status(PyList_Sort(decorated.get()));
    Ref sorted = check(PyList_New(0));
    for_each(decorated.get(), [&](PyObject* entry) {
        check_status(PyList_Append(sorted.get(), PyTuple_GET_ITEM(entry, 2)));
        return false;
    });
    return sorted;
}

/// The process environment as a new dict, less the names the ignore rules
/// reject.
Ref environment(PyObject* self, PyObject* module) {
    Ref env_vars = check(PyDict_New());
    Ref environ_map = getattr(global(module, globals::os).get(), attr::environ);
    for_each_item(environ_map.get(), [&](PyObject* name, PyObject* value) {
        if (!ignored(self, kw::name, name)) {
            setitem(env_vars.get(), name, value);
        }
        return false;
    });
    return env_vars;
}

Ref load(Args<self_only> a) {
    PyObject* self = a["self"];
    PyObject* module = a.module();
    Ref sources = in_load_order(self, discover(self, module).get());
    // Merging: every source in order, each through the methods the instance
    // has, so a subclass that replaces a reader or the merge is honoured.
    for_each(sources.get(), [&](PyObject* source) {
        PyObject* ext = PyTuple_GET_ITEM(source, 0);
        PyObject* path = PyTuple_GET_ITEM(source, 1);
        Ref merge_into = getattr(self, mangled::enrich);
        if (equal(ext, env_marker(module).get())) {
            Ref env_vars = environment(self, module);
            Ref current = getattr(self, mangled::config);
            Ref result =
                call_with_keywords(self, mangled::load_config_from_env,
                                   {{kw::env_vars, env_vars.get()},
                                    {kw::prefix, getattr(self, mangled::env_prefix).get()},
                                    {kw::separator, getattr(self, mangled::env_separator).get()}});
            call(merge_into.get(), {}, {{kw::current, current.get()}, {kw::new_, result.get()}});
        } else {
            Ref current = getattr(self, mangled::config);
            Ref result = call_with_keywords(self, mangled::load_config_from_file,
                                            {{kw::path, path}, {kw::ext, ext}});
            call(merge_into.get(), {}, {{kw::current, current.get()}, {kw::new_, result.get()}});
        }
        return false;
    });
    return Ref::none();
}

constexpr FunctionSpec load_config_spec = {
    .name = as_written(globals::Loader, mangled::load_config),
    .doc = load_config_doc,
    .body = implemented_by<load>,
};

/* ------------------------------------------------------------------------ */
/* Merge                                                                     */
/* ------------------------------------------------------------------------ */

constexpr const char enrich_doc[] = R"(
            Enrich current config with new one.

            :param current: current config dict
            :param new: new config dict
            :return:
            )";

constexpr Param enrich_params[] = {
    required("current", "dict[str, Any]"),
    optional("new", "dict[str, Any]"),
};

void merge(PyObject* module, PyObject* current, PyObject* incoming);

Ref enrich(Args<enrich_params> a) {
    merge(a.module(), a["current"], a["new"]);
    return Ref::none();
}

constexpr FunctionSpec enrich_spec = {
    .name = as_written(globals::Loader, mangled::enrich),
    .doc = enrich_doc,
    .body = implemented_by<enrich>,
};

/// Whether `Loader._Loader__enrich`, looked up through the module's
/// `Loader` as bound now, is this module's own merge; `method` is left
/// holding what the lookup found.
bool own_merge(PyObject* module, Ref& method) {
    Ref cls = global(module, globals::Loader);
    method = static_method_of(cls.get(), mangled::enrich.get());
    if (!method) {
        method = getattr(cls.get(), mangled::enrich);
    }
    return is_function(module, method.get(), enrich_spec);
}

/// The entry `key: value` of the new side, where `value` is a dictionary.
void merge_nested(PyObject* module, PyObject* current, PyObject* key, PyObject* value) {
    if (contains(current, key) && isinstance(getitem(current, key).get(), &PyDict_Type)) {
        Ref method;
        const bool own = own_merge(module, method);
        Ref nested = getitem(current, key);
        // Our own merge runs directly. It skips the exact-dict argument check
        // on purpose: nested dict subclasses (an OrderedDict from a Python
        // configuration file) merge key by key like plain dicts.
        if (own) {
            merge(module, nested.get(), value);
        } else {
            call(method.get(), {nested.get(), value});
        }
        return;
    }
    setitem(current, key, value);
}

/// Merge one entry of the new side into `current`: dictionaries on both
/// sides merge through `Loader._Loader__enrich` (looked up afresh, so a
/// replaced method is honoured), anything else replaces the current value.
inline void merge_entry(PyObject* module, PyObject* current, PyObject* key, PyObject* value) {
    if (isinstance(value, &PyDict_Type)) {
        merge_nested(module, current, key, value);
    } else if (PyDict_CheckExact(current)) {
        check_status(PyDict_SetItem(current, key, value));
    } else {
        setitem(current, key, value);
    }
}

/// Merge `incoming` (a dict, or None for nothing) into `current` in place.
void merge(PyObject* module, PyObject* current, PyObject* incoming) {
    if (incoming == Py_None || !truthy(incoming)) {
        return;
    }
    // Each nesting level is one level of the interpreter's recursion guard:
    // deep or cyclic dictionaries raise RecursionError.
    RecursionScope depth(" while calling a Python object");
    if (PyDict_CheckExact(incoming)) {
        bool plain_target = PyDict_CheckExact(current);
        for_each_item_borrowed(incoming, [&](PyObject* raw_key, PyObject* raw_value) {
            // The common entry, a plain value stored into a plain dict: the
            // store takes its own references before it can run any code.
            PyTypeObject* type = Py_TYPE(raw_value);
            if (plain_target && type != &PyDict_Type && is_basic(type)) {
                check_status(PyDict_SetItem(current, raw_key, raw_value));
                return false;
            }
            Ref key = Ref::borrow(raw_key), value = Ref::borrow(raw_value);
            merge_entry(module, current, key.get(), value.get());
            return false;
        });
        return;
    }
    // A dict subclass met in a nested step: walk its own `items()`.
    for_each_item(incoming, [&](PyObject* key, PyObject* value) {
        merge_entry(module, current, key, value);
        return false;
    });
}

/* ------------------------------------------------------------------------ */
/* File readers                                                              */
/* ------------------------------------------------------------------------ */

constexpr const char from_file_doc[] = R"(
            Load config from file.

            :param path: file path
            :param ext: file extension
            :return:  config dict
            )";

constexpr Param from_file_params[] = {required("path", unchecked["Path"]), required("ext", "str")};

/// Run a Python configuration file as a throw-away module and copy its
/// public plain values (not modules, classes or functions) into `config`.
/// The module sits in `sys.modules` only while it runs.
void read_python(PyObject* module, PyObject* path, PyObject* config) {
    Ref absolute_text = check(PyObject_Str(call_method(path, attr::absolute).get()));
    Py_hash_t hash = PyObject_Hash(absolute_text.get());
    if (hash == -1) {
        throw PyError{};
    }
    Ref module_name = check(PyUnicode_FromFormat("config_module_%zd", hash));
    Ref util = getattr(global(module, globals::importlib).get(), attr::util);
    Ref location_text = format(path);
    Ref spec = call(getattr(util.get(), attr::spec_from_file_location).get(), {},
                    {{kw::name, module_name.get()}, {kw::location, location_text.get()}});
    if (!truthy(spec.get()) || !truthy(getattr(spec.get(), attr::loader).get())) {
        return;
    }
    Ref config_module = call(getattr(util.get(), attr::module_from_spec).get(), {spec.get()});
    setitem(getattr(global(module, globals::sys).get(), attr::modules).get(), module_name.get(),
            config_module.get());
    try_finally(
        [&] {
            Ref loader = getattr(spec.get(), attr::loader);
            call(getattr(loader.get(), attr::exec_module).get(), {config_module.get()});
            Ref names = check(PyObject_Dir(config_module.get()));
            for_each(names.get(), [&](PyObject* name) {
                bool is_private =
                    PyUnicode_CheckExact(name)
                        ? PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_'
                        : truthy(
                              call_method(name, attr::startswith, {texts::underscore.get()}).get());
                if (is_private) {
                    return false;
                }
                Ref value = check(PyObject_GetAttr(config_module.get(), name));
                Ref inspector = global(module, globals::inspect);
                Ref tests[] = {
                    call(getattr(inspector.get(), attr::ismodule).get(), {value.get()}),
                    call(getattr(inspector.get(), attr::isclass).get(), {value.get()}),
                    call(getattr(inspector.get(), attr::isfunction).get(), {value.get()}),
                };
                for (const Ref& test : tests) {
                    if (truthy(test.get())) {
                        return false;
                    }
                }
                setitem(config, name, value.get());
                return false;
            });
        },
        [&] {
            Ref table = getattr(global(module, globals::sys).get(), attr::modules);
            if (contains(table.get(), module_name.get())) {
                delitem(table.get(), module_name.get());
            }
        });
}

/// `with path.open("r", encoding="utf-8") as file:`
/// `    config = library.function(keyword=file)`
void read_document(PyObject* module, PyObject* path, const Name& library, const Name& function,
                   const Name& keyword, Ref& config) {
    Ref file = call(getattr(path, attr::open).get(), {texts::read_mode.get()},
                    {{kw::encoding, texts::utf_8.get()}});
    with(file.get(), [&](PyObject* stream) {
        Ref parser = getattr(global(module, library).get(), function);
        config = call(parser.get(), {}, {{keyword, stream}});
    });
}

/// The result check the function's return annotation makes ("Expected
/// dict, got list"), made here first so that the error also carries a note
/// naming the file; type and message stay those of the result check.
void expect_mapping(PyObject* path, PyObject* config) {
    try {
        expect_exact(config, &PyDict_Type);
    } catch (const PyError&) {
        static const Name add_note{"add_note"};
        Ref error = Ref::steal(PyErr_GetRaisedException());
        Ref head = text("Configuration file \"");
        Ref tail = text("\": the top-level value must be a mapping (or empty).");
        Ref note = add(add(head.get(), format(path).get()).get(), tail.get());
        call_method(error.get(), add_note, {note.get()});
        PyErr_SetRaisedException(error.release());
        throw;
    }
}

Ref load_from_file(Args<from_file_params> a) {
    PyObject* module = a.module();
    PyObject* path = a["path"];
    Ref ext = call_method(a["ext"], attr::lower);
    Ref supported_now = getattr(global(module, globals::Loader).get(), attr::supported_extensions);
    if (!contains(supported_now.get(), ext.get())) {
        raise_not_supported("Extension \"", ext.get());
    }
    Ref config = check(PyDict_New());
    if (!truthy(call_method(path, attr::exists).get())) {
        return config;
    }
    // A broken file must not stop the load: its failure becomes one printed
    // line, and what was read before it stays.
    try_except(
        PyExc_Exception,
        [&] {
            Ref kinds = global(module, globals::Extensions);
            if (equal(ext.get(), getattr(kinds.get(), attr::py).get())) {
                read_python(module, path, config.get());
            } else if (equal(ext.get(), getattr(kinds.get(), attr::yaml).get())) {
                read_document(module, path, globals::yaml, attr::safe_load, kw::stream, config);
            } else if (equal(ext.get(), getattr(kinds.get(), attr::json).get())) {
                read_document(module, path, globals::json, attr::load, kw::fp, config);
            }
        },
        [&](PyObject* error) {
            Ref head = text("Failed to load \"");
            Ref middle = text("\": ");
            Ref line = add(add(add(head.get(), format(path).get()).get(), middle.get()).get(),
                           check(PyObject_Str(error)).get());
            call(global(module, globals::print).get(), {line.get()});
        });
    expect_mapping(path, config.get());
    return config;
}

constexpr FunctionSpec from_file_spec = {
    .name = as_written(globals::Loader, mangled::load_config_from_file),
    .doc = from_file_doc,
    .returns = "dict[str, Any]",
    .body = implemented_by<load_from_file>,
};

/* ------------------------------------------------------------------------ */
/* Environment reader                                                        */
/* ------------------------------------------------------------------------ */

constexpr const char from_env_doc[] = R"(
            Load config from ENV.

            :param env_vars: env-vars dict
            :param prefix: prefix (default='')
            :param separator: separator (default=':')
            :return: config dict
            )";

constexpr Param from_env_params[] = {
    required("env_vars", "dict[str, str]"),
    optional("prefix", "str"),
    optional("separator", "str"),
};

constexpr std::string_view true_words[] = {"true", "yes", "on", "enabled"};
constexpr std::string_view false_words[] = {"false", "no", "off", "disabled"};

/// Exact `str` objects made only of ASCII characters, which the native
/// paths below read directly.
bool is_ascii_text(PyObject* obj) { return PyUnicode_CheckExact(obj) && PyUnicode_IS_ASCII(obj); }

std::string_view ascii_view(PyObject* text) {
    return {static_cast<const char*>(PyUnicode_DATA(text)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

/// `text.lower() in words` for an ASCII text.
template <std::size_t N>
bool lowers_to_one_of(std::string_view text, const std::string_view (&words)[N]) {
    for (std::string_view word : words) {
        if (text.size() == word.size() &&
            std::equal(text.begin(), text.end(), word.begin(),
                       [](char c, char w) { return ascii_lower(c) == w; })) {
            return true;
        }
    }
    return false;
}

/// `value.lower() in words` through the value's own `lower`.
template <std::size_t N>
bool lowers_to_one_of(PyObject* value, const std::string_view (&words)[N]) {
    Ref lowered = call_method(value, attr::lower);
    for (std::string_view word : words) {
        Ref candidate = check(PyUnicode_FromStringAndSize(word.data(), Py_ssize_t(word.size())));
        if (lowered.get() == candidate.get() || equal(candidate.get(), lowered.get())) {
            return true;
        }
    }
    return false;
}

/// What `ast.literal_eval` gives for a plain decimal integer (an optional
/// minus sign, then 0 or digits without a leading zero, short enough for a
/// machine integer); empty for any other text.
Ref plain_integer(std::string_view text) {
    bool negative = text.starts_with('-');
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && digits.size() > 1)) {
        return Ref{};
    }
    long long number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return Ref{};
        }
        number = number * 10 + (c - '0');
    }
    return check(PyLong_FromLongLong(negative ? -number : number));
}

/// What `ast.literal_eval` gives for a flat list of plain decimal integers
/// and simple quoted texts, such as [8080, 8081] or ["a", 'b'] (ASCII, blanks
/// only around items and commas, a trailing comma allowed, no escapes, no
/// nesting); empty for any other text.
Ref plain_list(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return Ref{};
    }
    Ref list = check(PyList_New(0));
    std::size_t at = 1;
    const std::size_t end = text.size() - 1;
    auto skip_blanks = [&] {
        while (at < end && text[at] == ' ') {
            ++at;
        }
    };
    skip_blanks();
    while (at < end) {
        Ref item;
        char quote = text[at];
        if (quote == '"' || quote == '\'') {
            std::size_t close = at + 1;
            for (; close < end && text[close] != quote; ++close) {
                char c = text[close];
                if (c == '\\' || c < ' ' || c == '\x7f') {
                    return Ref{};
                }
            }
            if (close == end) {
                return Ref{};
            }
            item = check(
                PyUnicode_FromStringAndSize(text.data() + at + 1, Py_ssize_t(close - at - 1)));
            at = close + 1;
        } else {
            std::size_t stop = text[at] == '-' ? at + 1 : at;
            while (stop < end && text[stop] >= '0' && text[stop] <= '9') {
                ++stop;
            }
            item = plain_integer(text.substr(at, stop - at));
            if (!item) {
                return Ref{};
            }
            at = stop;
        }
        check_status(PyList_Append(list.get(), item.get()));
        skip_blanks();
        if (at == end) {
            break;
        }
        if (text[at] != ',') {
            return Ref{};
        }
        ++at;
        skip_blanks();
    }
    return list;
}

constexpr bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

/// Whether `ast.literal_eval` must reject the ASCII text, judged by its first
/// token alone. A literal begins with a digit, a sign, a dot, a quote, a
/// bracket, one of the names None, True, False and set, or a string prefix,
/// possibly after blanks, a comment or a line continuation. A text whose
/// first token can begin none of these fails to parse or is an expression
/// the literal evaluation refuses; every other text is left to the parser.
bool never_literal(std::string_view text) {
    if (text.empty()) {
        return true;
    }
    char first = text[0];
    if (std::string_view("/:@$?!`%&*=<>|^)]},;~").find(first) != std::string_view::npos) {
        return true;
    }
    if (first == '.') {
        // ".5" and "..." are literals; a lone dot token starts nothing.
        return text.size() == 1 || !((text[1] >= '0' && text[1] <= '9') || text[1] == '.');
    }
    if (!is_name_start(first)) {
        return false;
    }
    std::size_t end = 1;
    while (end < text.size() && is_name_char(text[end])) {
        ++end;
    }
    std::string_view name = text.substr(0, end);
    for (std::string_view literal_name : {"None", "True", "False", "set"}) {
        if (name == literal_name) {
            return false;
        }
    }
    if (name.size() <= 2) {
        std::string lowered;
        for (char c : name) {
            lowered += ascii_lower(c);
        }
        for (std::string_view prefix : {"b", "r", "u", "f", "br", "rb", "fr", "rf"}) {
            if (lowered == prefix) {
                return false;
            }
        }
    }
    return true;
}

/// `ast.literal_eval(value)`, or the value text itself when it raises.
Ref literal_or_text(PyObject* module, PyObject* value) {
    Ref typed;
    try_except(
        PyExc_Exception,
        [&] {
            Ref literal_eval_fn = getattr(global(module, globals::ast).get(), attr::literal_eval);
            typed = call(literal_eval_fn.get(), {value});
        },
        [&](PyObject*) { typed = Ref::borrow(value); });
    return typed;
}

/// The typed value of one variable: True or False for the boolean words,
/// else what `ast.literal_eval` makes of the text, else the text itself.
/// Exact ASCII texts whose answer is plain without the parser (the words,
/// plain integers, texts that cannot be literals, flat lists of integers and
/// simple texts) are answered natively.
Ref typed_value(PyObject* module, PyObject* value) {
    if (is_ascii_text(value)) {
        std::string_view text = ascii_view(value);
        if (lowers_to_one_of(text, true_words)) {
            return Ref::boolean(true);
        }
        if (lowers_to_one_of(text, false_words)) {
            return Ref::boolean(false);
        }
        if (Ref number = plain_integer(text)) {
            return number;
        }
        if (never_literal(text)) {
            return Ref::borrow(value);
        }
        if (Ref list = plain_list(text)) {
            return list;
        }
    } else {
        if (lowers_to_one_of(value, true_words)) {
            return Ref::boolean(true);
        }
        if (lowers_to_one_of(value, false_words)) {
            return Ref::boolean(false);
        }
    }
    return literal_or_text(module, value);
}

/// `piece.lower().replace("-", "_")`
Ref normalise_key(PyObject* piece) {
    if (is_ascii_text(piece)) {
        std::string_view text = ascii_view(piece);
        Ref key = check(PyUnicode_New(Py_ssize_t(text.size()), 127));
        char* out = static_cast<char*>(PyUnicode_DATA(key.get()));
        for (char c : text) {
            *out++ = c == '-' ? '_' : ascii_lower(c);
        }
        return key;
    }
    Ref lowered = call_method(piece, attr::lower);
    return call_method(lowered.get(), attr::replace,
                       {texts::hyphen.get(), texts::underscore.get()});
}

/// The key path of variable `name`: the non-empty pieces of the name after
/// `prefix_`, cut at `separator` and normalised; empty when the name does
/// not start with `prefix_` or leaves no piece.
Ref key_path(PyObject* name, PyObject* prefix_, PyObject* separator) {
    Ref pieces;
    Py_ssize_t skip = PyUnicode_GET_LENGTH(prefix_);
    if (PyUnicode_CheckExact(name)) {
        if (!check_status(PyUnicode_Tailmatch(name, prefix_, 0, PY_SSIZE_T_MAX, -1))) {
            return Ref{};
        }
        Ref rest = check(PyUnicode_Substring(name, skip, PY_SSIZE_T_MAX));
        pieces = check(PyUnicode_Split(rest.get(), separator, -1));
    } else {
        if (!truthy(call_method(name, attr::startswith, {prefix_}).get())) {
            return Ref{};
        }
        Ref start = check(PyLong_FromSsize_t(skip));
        Ref cut = check(PySlice_New(start.get(), nullptr, nullptr));
        Ref rest = getitem(name, cut.get());
        pieces = call(getattr(rest.get(), attr::split).get(), {}, {{kw::sep, separator}});
    }
    Ref parts = check(PyList_New(0));
    for_each(pieces.get(), [&](PyObject* piece) {
        if (truthy(piece)) {
            check_status(PyList_Append(parts.get(), normalise_key(piece).get()));
        }
        return false;
    });
    return PyList_GET_SIZE(parts.get()) ? parts : Ref{};
}

/// Store `value` under the key path `parts` in `config`, making (or
/// replacing with) a dictionary at every level but the last.
void store(PyObject* config, PyObject* parts, PyObject* value) {
    Ref node = Ref::borrow(config);
    Py_ssize_t last = PyList_GET_SIZE(parts) - 1;
    for (Py_ssize_t i = 0; i < last; ++i) {
        Ref part = Ref::borrow(PyList_GET_ITEM(parts, i));
        if (!contains(node.get(), part.get()) ||
            !isinstance(getitem(node.get(), part.get()).get(), &PyDict_Type)) {
            setitem(node.get(), part.get(), check(PyDict_New()).get());
        }
        node = getitem(node.get(), part.get());
    }
    Ref leaf = Ref::borrow(PyList_GET_ITEM(parts, last));
    setitem(node.get(), leaf.get(), value);
}

Ref load_from_env(Args<from_env_params> a) {
    PyObject* module = a.module();
    Ref separator =
        a["separator"] == Py_None ? Ref::borrow(texts::colon.get()) : Ref::borrow(a["separator"]);
    Ref prefix_ = a["prefix"] == Py_None ? Ref::borrow(texts::empty.get())
                                         : add(a["prefix"], separator.get());
    Ref config = check(PyDict_New());
    for_each_item(a["env_vars"], [&](PyObject* name, PyObject* value) {
        if (Ref parts = key_path(name, prefix_.get(), separator.get())) {
            store(config.get(), parts.get(), typed_value(module, value).get());
        }
        return false;
    });
    return config;
}

constexpr FunctionSpec from_env_spec = {
    .name = as_written(globals::Loader, mangled::load_config_from_env),
    .doc = from_env_doc,
    .returns = "dict[str, Any]",
    .body = implemented_by<load_from_env>,
};

/* ------------------------------------------------------------------------ */
/* Module                                                                    */
/* ------------------------------------------------------------------------ */

/// `[Extensions.py, Extensions.yaml, Extensions.json, Extensions.env]`
Ref supported_kinds(PyObject* module) {
    Ref record = global(module, globals::Extensions);
    Ref kinds = check(PyList_New(0));
    for (const Name* kind : {&attr::py, &attr::yaml, &attr::json, &attr::env}) {
        check_status(PyList_Append(kinds.get(), getattr(record.get(), *kind).get()));
    }
    return kinds;
}

Ref make_loader_class(PyObject* module) {
    return make_class<Loader>(
        module,
        {
            body::annotations({{attr::supported_extensions, "list[str]"}}),
            body::slots(),
            body::value(mangled::instance, Ref::none()),
            body::value(attr::supported_extensions, supported_kinds(module)),
            body::static_method(new_spec),
            body::method(init_spec),
            body::property(config_spec),
            body::method(load_config_spec),
            body::static_method(enrich_spec),
            body::static_method(from_env_spec),
            body::static_method(from_file_spec),
        });
}

void exec(PyObject* module) {
    import_global_from(module, "vandrel.extensions", globals::Extensions);
    import_global_from(module, "vandrel.exclusion", globals::LoaderIgnore);
    import_global_from(module, "pathlib", globals::Path);
    import_global(module, globals::os);
    import_global(module, globals::ast);
    import("importlib.util");
    import_global(module, globals::importlib);
    import_global(module, globals::inspect);
    import_global(module, globals::sys);
    import_global(module, globals::yaml);
    import_global(module, globals::json);
    import_global_from(module, "typing", globals::Any);
    add_global(module, globals::Loader, make_loader_class(module));
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(loader, vandrel::exec)
