"""Names, documentation and annotations of the classes and their methods."""

import types

import pytest

from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader
from vandrel.node import Node

INDENT = " " * 12


def docstring(*lines):
    """A method docstring: a newline, indented lines, a last indented line."""
    body = "".join((INDENT + line if line else "") + "\n" for line in lines)
    return "\n" + body + INDENT


LOADER_INIT_DOC = docstring(
    "Init Config[Loader] class.",
    "",
    ":param path: config path",
    ":param paths: config path list",
    ":param env_prefix: env-vars prefix",
    ":param env_separator: env-var separator",
    ":param ignor: objects to be ignored",
    ":param extension: config file extension",
    ":param extensions: config files extensions list "
    "(default: py / yaml / json / env)",
    ":param order: load order (default: py->yaml->json->env)",
    ":return:",
)
LOAD_CONFIG_DOC = docstring("Load all configs.", "", ":return:")
ENRICH_DOC = docstring(
    "Enrich current config with new one.",
    "",
    ":param current: current config dict",
    ":param new: new config dict",
    ":return:",
)
FROM_FILE_DOC = docstring(
    "Load config from file.",
    "",
    ":param path: file path",
    ":param ext: file extension",
    ":return:  config dict",
)
FROM_ENV_DOC = docstring(
    "Load config from ENV.",
    "",
    ":param env_vars: env-vars dict",
    ":param prefix: prefix (default='')",
    ":param separator: separator (default=':')",
    ":return: config dict",
)
IS_IGNORED_DOC = docstring(
    "Check if a file path or environment variable name should be ignored.",
    "",
    ":param path: file path",
    ":param name: env-var name",
    ":return:",
)

LOADER_INIT_ANNOTATIONS = {
    "path": "Path | str", "paths": "list[Path | str]", "env_prefix": "str",
    "env_separator": "str", "ignore": "LoaderIgnore", "extension": "str",
    "extensions": "list[str]", "order": "list[str]",
}
NODE_INIT_DOC = docstring(
    "Init Config[Node].",
    "",
    ":param config: config dict (default={})",
    ":param read_only: lock config alfer creation (default=False)",
)
AS_DICT_DOC = docstring("Conversion of Config[Node] to dict.", "", ":return:")

IGNORE_INIT_ANNOTATIONS = {}
for _kind in ("file", "path"):
    IGNORE_INIT_ANNOTATIONS[_kind] = "Path | str"
    IGNORE_INIT_ANNOTATIONS[_kind + "s"] = "list[Path | str]"
    IGNORE_INIT_ANNOTATIONS[_kind + "_mask"] = "str"
    IGNORE_INIT_ANNOTATIONS[_kind + "_masks"] = "list[str]"
for _kind in ("env_name", "env_name_mask"):
    IGNORE_INIT_ANNOTATIONS[_kind] = "str"
    IGNORE_INIT_ANNOTATIONS[_kind + "s"] = "list[str]"
IGNORE_PROPERTIES = ("files", "file_masks", "paths", "path_masks",
                     "env_names", "env_name_masks")

L, E, N = "vandrel.loader", "vandrel.exclusion", "vandrel.node"
CALLABLES = [
    # (reach, __name__, __qualname__, __module__, __doc__, annotations,
    #  __defaults__)
    (lambda: Loader.__init__, "__init__", "Loader.__init__", L,
     LOADER_INIT_DOC, LOADER_INIT_ANNOTATIONS, (None,) * 8),
    (lambda: Loader.__new__, "__new__", "Loader.__new__", L, None, {}, None),
    (lambda: Loader.__dict__["__new__"].__func__, "__new__",
     "Loader.__new__", L, None, {}, None),
    (lambda: Loader._Loader__load_config, "__load_config",
     "Loader.__load_config", L, LOAD_CONFIG_DOC, {}, None),
    (lambda: Loader.config.fget, "config", "Loader.config", L, None,
     {"return": "dict[str, Any]"}, None),
    (lambda: Loader._Loader__enrich, "__enrich", "Loader.__enrich", L,
     ENRICH_DOC, {"current": "dict[str, Any]", "new": "dict[str, Any]"},
     (None,)),
    (lambda: Loader._Loader__load_config__from_env, "__load_config__from_env",
     "Loader.__load_config__from_env", L, FROM_ENV_DOC,
     {"env_vars": "dict[str, str]", "prefix": "str", "separator": "str",
      "return": "dict[str, Any]"}, (None, None)),
    (lambda: Loader._Loader__load_config__from_file,
     "__load_config__from_file", "Loader.__load_config__from_file", L,
     FROM_FILE_DOC, {"path": "Path", "ext": "str", "return": "dict[str, Any]"},
     None),
    (lambda: LoaderIgnore.__init__, "__init__", "LoaderIgnore.__init__", E,
     None, IGNORE_INIT_ANNOTATIONS, (None,) * 12),
    (lambda: LoaderIgnore.is_ignored, "is_ignored",
     "LoaderIgnore.is_ignored", E, IS_IGNORED_DOC,
     {"path": "Path", "name": "str", "return": "bool"}, (None, None)),
    (lambda: Node.__init__, "__init__", "Node.__init__", N, NODE_INIT_DOC,
     {"config": "dict[str, Any]", "read_only": "bool"}, (None, None)),
    (lambda: Node.__getattr__, "__getattr__", "Node.__getattr__", N, None,
     {"name": "str", "return": "Any"}, None),
    (lambda: Node.__setattr__, "__setattr__", "Node.__setattr__", N, None,
     {"name": "str", "value": "Any"}, None),
    (lambda: Node.__delattr__, "__delattr__", "Node.__delattr__", N, None,
     {"name": "str"}, None),
    (lambda: Node.__repr__, "__repr__", "Node.__repr__", N, None,
     {"return": "str"}, None),
    (lambda: Node.as_dict.fget, "as_dict", "Node.as_dict", N, AS_DICT_DOC,
     {"return": "dict[str, Any]"}, None),
] + [
    (lambda name=name: getattr(LoaderIgnore, name).fget, name,
     f"LoaderIgnore.{name}", E, None, {}, None)
    for name in IGNORE_PROPERTIES
]


@pytest.mark.parametrize(
    "reach, name, qualname, module, doc, annotations, defaults", CALLABLES,
    ids=[row[2] for row in CALLABLES])
def test_callable_metadata(reach, name, qualname, module, doc, annotations,
                           defaults):
    func = reach()
    assert func.__name__ == name
    assert func.__qualname__ == qualname
    assert func.__module__ == module
    assert func.__doc__ == doc
    assert type(func.__annotations__) is dict
    assert func.__annotations__ == annotations
    assert list(func.__annotations__) == list(annotations)
    assert func.__annotations__ is func.__annotations__
    assert func.__defaults__ == defaults
    assert func.__kwdefaults__ is None


@pytest.mark.parametrize("cls, module", [
    (Loader, "vandrel.loader"),
    (LoaderIgnore, "vandrel.exclusion"),
])
def test_plain_class_with_slots_only(cls, module):
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__doc__ is None
    assert cls.__module__ == module
    assert cls.__qualname__ == cls.__name__
    assert "__dict__" not in cls.__dict__
    assert "__weakref__" not in cls.__dict__
    mangled = "_" + cls.__name__
    for slot in cls.__slots__:
        assert type(cls.__dict__[mangled + slot]) is types.MemberDescriptorType


def test_loader_class():
    assert Loader.__qualname__ == "Loader"
    assert Loader.__annotations__ == {"supported_extensions": "list[str]"}
    assert isinstance(Loader.__dict__["__new__"], staticmethod)
    assert type(Loader.__dict__["config"]) is property
    assert Loader.config.fset is None and Loader.config.fdel is None
    assert Loader.config.__doc__ is None
    assert sorted(Loader.__slots__) == sorted(
        ["__paths", "__env_prefix", "__env_separator", "__ignore",
         "__extensions", "__order", "__config"])
    static = ["_Loader__enrich", "_Loader__load_config__from_env",
              "_Loader__load_config__from_file"]
    for name in static:
        assert type(Loader.__dict__[name]) is staticmethod
    namespace = ["__module__", "__new__", "__init__", "config",
                 "_Loader__load_config", *static]
    assert [k for k in Loader.__dict__ if k in namespace] == namespace


def test_loader_ignore_class():
    assert LoaderIgnore.__qualname__ == "LoaderIgnore"
    assert LoaderIgnore.__slots__ == (
        "__files", "__file_masks", "__paths", "__path_masks", "__env_names",
        "__env_name_masks")
    for name in IGNORE_PROPERTIES:
        prop = LoaderIgnore.__dict__[name]
        assert type(prop) is property
        assert prop.fset is None and prop.fdel is None
        assert prop.__doc__ is None
    namespace = ["__module__", "__slots__", "__init__", *IGNORE_PROPERTIES,
                 "is_ignored"]
    assert [k for k in LoaderIgnore.__dict__ if k in namespace] == namespace


def test_slot_descriptors_are_ordered_as_a_class_statement_orders_them():
    def slots(cls):
        return [name for name, value in vars(cls).items()
                if type(value) is types.MemberDescriptorType]

    # `__slots__` and the descriptors are both made from one slot table:
    # the class statement makes the same descriptors from that `__slots__`.
    for cls in (Loader, LoaderIgnore, Node):
        python = type(cls.__name__, (), {"__slots__": cls.__slots__})
        assert slots(cls) == slots(python)
