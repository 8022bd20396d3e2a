// vandrel.exclusion: `LoaderIgnore`, the rules by which the loader skips
// configuration files and environment variables.
//
// Six rule lists: exact file names, file-name masks, paths (whole subtrees),
// path masks, environment-variable names and name masks. `is_ignored`
// answers for one candidate path and/or one variable name, reading the lists
// afresh at every call so that changes made through the properties apply.
#include "runtime/runtime.hpp"

namespace vandrel {
namespace {

/* ------------------------------------------------------------------------ */
/* Names                                                                     */
/* ------------------------------------------------------------------------ */

/// Names the module binds, read through its namespace at each use.
namespace globals {
constexpr Name Path{"Path"}, fnmatch{"fnmatch"}, LoaderIgnore{"LoaderIgnore"};
}  // namespace globals

/// Attributes and methods read from objects.
namespace attr {
constexpr Name fnmatch{"fnmatch"}, name{"name"}, dunder_init{"__init__"};
}  // namespace attr

/// The six slots, in the order construction assigns them.
namespace mangled {
constexpr Name files{"_LoaderIgnore__files"}, file_masks{"_LoaderIgnore__file_masks"},
    paths{"_LoaderIgnore__paths"}, path_masks{"_LoaderIgnore__path_masks"},
    env_names{"_LoaderIgnore__env_names"}, env_name_masks{"_LoaderIgnore__env_name_masks"};
}  // namespace mangled

/// Annotation texts of this module's parameters that the checks leave alone.
constexpr UncheckedAnnotations unchecked{"Path", "Path | str"};

/* ------------------------------------------------------------------------ */
/* Instance layout                                                           */
/* ------------------------------------------------------------------------ */

struct LoaderIgnore {
    PyObject_HEAD
    PyObject* files;           ///< list of Path: exact file rules, matched by file name
    PyObject* file_masks;      ///< list: shell-style masks over file names
    PyObject* paths;           ///< list of Path, resolved: each skips its whole subtree
    PyObject* path_masks;      ///< list: shell-style masks over the path text as given
    PyObject* env_names;       ///< list: exact environment-variable names
    PyObject* env_name_masks;  ///< list: shell-style masks over variable names

    static constexpr const Name& name = globals::LoaderIgnore;
    /// The slots, in `__slots__` order; each names its field by the
    /// mangled name the code reads it by.
    static const PyMemberDef slots[];
};

constexpr PyMemberDef LoaderIgnore::slots[] = {
    slot(mangled::files, offsetof(LoaderIgnore, files)),
    slot(mangled::file_masks, offsetof(LoaderIgnore, file_masks)),
    slot(mangled::paths, offsetof(LoaderIgnore, paths)),
    slot(mangled::path_masks, offsetof(LoaderIgnore, path_masks)),
    slot(mangled::env_names, offsetof(LoaderIgnore, env_names)),
    slot(mangled::env_name_masks, offsetof(LoaderIgnore, env_name_masks)),
    end_of_slots,
};

/* ------------------------------------------------------------------------ */
/* Construction                                                              */
/* ------------------------------------------------------------------------ */

/// `Path(value)`, then `.resolve()` when `resolved`.
Ref to_path(PyObject* module, PyObject* value, bool resolved) {
    Ref path = call(global(module, globals::Path).get(), {value});
    return resolved ? resolve_path(path.get()) : path;
}

/// A new list of `Path(p)` (resolved when asked) for each element of
/// `values`, then `single` appended unless an equal entry is present.
Ref path_rules(PyObject* module, PyObject* values, PyObject* single, bool resolved) {
    Ref rules = check(PyList_New(0));
    if (values != Py_None) {
        for_each(values, [&](PyObject* value) {
            Ref path = to_path(module, value, resolved);
            check_status(PyList_Append(rules.get(), path.get()));
            return false;
        });
    }
    if (single != Py_None) {
        Ref path = to_path(module, single, resolved);
        if (!contains(rules.get(), path.get())) {
            check_status(PyList_Append(rules.get(), path.get()));
        }
    }
    return rules;
}

/// The caller's own list (or a new one for None), with `single` appended to
/// it unless already present: the caller sees the addition.
Ref text_rules(PyObject* values, PyObject* single) {
    Ref rules = values == Py_None ? check(PyList_New(0)) : Ref::borrow(values);
    if (single != Py_None && !contains(rules.get(), single)) {
        check_status(PyList_Append(rules.get(), single));
    }
    return rules;
}

constexpr Param init_params[] = {
    required("self"),
    optional("file", unchecked["Path | str"]),
    optional("files", "list[Path | str]"),
    optional("file_mask", "str"),
    optional("file_masks", "list[str]"),
    optional("path", unchecked["Path | str"]),
    optional("paths", "list[Path | str]"),
    optional("path_mask", "str"),
    optional("path_masks", "list[str]"),
    optional("env_name", "str"),
    optional("env_names", "list[str]"),
    optional("env_name_mask", "str"),
    optional("env_name_masks", "list[str]"),
};

Ref init(Args<init_params> a) {
    PyObject* self = a["self"];
    PyObject* module = a.module();
    Ref new_files = path_rules(module, a["files"], a["file"], false);
    Ref new_file_masks = text_rules(a["file_masks"], a["file_mask"]);
    Ref new_paths = path_rules(module, a["paths"], a["path"], true);
    Ref new_path_masks = text_rules(a["path_masks"], a["path_mask"]);
    Ref new_env_names = text_rules(a["env_names"], a["env_name"]);
    Ref new_env_name_masks = text_rules(a["env_name_masks"], a["env_name_mask"]);
    // Assigned only now, so a failure above leaves the instance untouched.
    check_status(PyObject_SetAttr(self, mangled::files.get(), new_files.get()));
    check_status(PyObject_SetAttr(self, mangled::file_masks.get(), new_file_masks.get()));
    check_status(PyObject_SetAttr(self, mangled::paths.get(), new_paths.get()));
    check_status(PyObject_SetAttr(self, mangled::path_masks.get(), new_path_masks.get()));
    check_status(PyObject_SetAttr(self, mangled::env_names.get(), new_env_names.get()));
    check_status(PyObject_SetAttr(self, mangled::env_name_masks.get(), new_env_name_masks.get()));
    return Ref::none();
}

constexpr FunctionSpec init_spec = {
    .name = attr::dunder_init.text(),
    .body = implemented_by<init>,
};

/* ------------------------------------------------------------------------ */
/* Read-only properties: the live rule lists                                 */
/* ------------------------------------------------------------------------ */

constexpr Param getter_params[] = {required("self")};

template <const Name& Slot>
Ref read_rules(Args<getter_params> a) {
    return getattr(a["self"], Slot);
}

/// The property over the rule list in `Slot`, named like the slot as the
/// class writes it, without its underscores ("files" for "__files").
template <const Name& Slot>
constexpr FunctionSpec rules_spec = {
    .name = as_written(globals::LoaderIgnore, Slot) + 2,
    .body = implemented_by<read_rules<Slot>>,
};

/* ------------------------------------------------------------------------ */
/* The decision                                                              */
/* ------------------------------------------------------------------------ */

constexpr const char is_ignored_doc[] = R"(
            Check if a file path or environment variable name should be ignored.

            :param path: file path
            :param name: env-var name
            :return:
            )";

constexpr Param is_ignored_params[] = {
    required("self"),
    optional("path", unchecked["Path"]),
    optional("name", "str"),
};

/// `fnmatch.fnmatch(text, mask)`, both names looked up afresh each time.
bool mask_matches(PyObject* module, PyObject* text_value, PyObject* mask) {
    Ref fnmatch_module = global(module, globals::fnmatch);
    Ref match = getattr(fnmatch_module.get(), attr::fnmatch);
    return truthy(call(match.get(), {text_value, mask}).get());
}

/// True at the first entry of the rule list `slot_name` for which `test`
/// holds; the list is read from the instance for this test.
template <class Test>
bool any_rule(PyObject* self, const Name& slot_name, Test&& test) {
    Ref rules = getattr(self, slot_name);
    return for_each(rules.get(), test);
}

bool path_ignored(PyObject* module, PyObject* self, PyObject* path) {
    ResolvedPath abs_path(path);
    Ref file_name = getattr(path, attr::name);
    Ref path_str = format(path);

    return any_rule(self, mangled::files,
                    [&](PyObject* file) {
                        Ref rule_name = getattr(file, attr::name);
                        return equal(file_name.get(), rule_name.get());
                    }) ||
           any_rule(self, mangled::file_masks,
                    [&](PyObject* mask) { return mask_matches(module, file_name.get(), mask); }) ||
           any_rule(self, mangled::paths,
                    [&](PyObject* rule) {
                        // `abs_path == rule or rule in abs_path.parents`
                        return abs_path.is_or_is_below(rule);
                    }) ||
           any_rule(self, mangled::path_masks,
                    [&](PyObject* mask) { return mask_matches(module, path_str.get(), mask); });
}

bool name_ignored(PyObject* module, PyObject* self, PyObject* name) {
    Ref names = getattr(self, mangled::env_names);
    return contains(names.get(), name) ||
           any_rule(self, mangled::env_name_masks,
                    [&](PyObject* mask) { return mask_matches(module, name, mask); });
}

Ref is_ignored(Args<is_ignored_params> a) {
    PyObject* self = a["self"];
    PyObject* path = a["path"];
    PyObject* name = a["name"];
    if (path != Py_None && path_ignored(a.module(), self, path)) {
        return Ref::boolean(true);
    }
    if (name == Py_None) {
        return Ref::boolean(false);
    }
    return Ref::boolean(name_ignored(a.module(), self, name));
}

constexpr FunctionSpec is_ignored_spec = {
    .name = "is_ignored",
    .doc = is_ignored_doc,
    .returns = "bool",
    .body = implemented_by<is_ignored>,
};

/* ------------------------------------------------------------------------ */
/* Module                                                                    */
/* ------------------------------------------------------------------------ */

void exec(PyObject* module) {
    import_global_from(module, "pathlib", globals::Path);
    import_global(module, globals::fnmatch);

    Ref cls = make_class<LoaderIgnore>(
        module,
        {
            body::slots(),
            body::method(init_spec),
            body::property(rules_spec<mangled::files>),
            body::property(rules_spec<mangled::file_masks>),
            body::property(rules_spec<mangled::paths>),
            body::property(rules_spec<mangled::path_masks>),
            body::property(rules_spec<mangled::env_names>),
            body::property(rules_spec<mangled::env_name_masks>),
            body::method(is_ignored_spec),
        });
    add_global(module, globals::LoaderIgnore, cls);
}

}  // namespace
}  // namespace vandrel

VANDREL_MODULE(exclusion, vandrel::exec)
