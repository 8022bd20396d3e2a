"""Loader: the singleton, checking and storing the settings, and config."""

import ast
import importlib
import inspect
import json
import os
import subprocess
import sys
import typing
from pathlib import Path

import pytest
import yaml

import vandrel.loader
from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.loader import Loader

pytestmark = pytest.mark.usefixtures("reset_loader")

SUPPORTED = ["py", "yaml", "json", "env"]
SETTINGS = ("paths", "env_prefix", "env_separator", "ignore", "extensions",
            "order", "config")


class ListSub(list):
    pass


class DictSub(dict):
    pass


class StrSub(str):
    pass


def stored(loader, name):
    return getattr(loader, f"_Loader__{name}")


# --- module and class --------------------------------------------------------


def test_module_namespace():
    names = {n for n in vars(vandrel.loader) if not n.startswith("__")}
    assert names == {"Extensions", "LoaderIgnore", "Path", "os", "ast",
                     "importlib", "inspect", "sys", "yaml", "json", "Any",
                     "Loader"}
    module = vandrel.loader
    assert module.Extensions is Extensions
    assert module.LoaderIgnore is LoaderIgnore
    assert module.Path is Path
    assert (module.os, module.ast, module.inspect, module.sys, module.yaml,
            module.json) == (os, ast, inspect, sys, yaml, json)
    assert module.importlib is importlib
    assert "importlib.util" in sys.modules
    assert module.Any is typing.Any


def test_import_creates_no_instance_and_loads_compiled_modules(in_tmp):
    code = ("import sys, importlib.machinery as mach\n"
            "import vandrel.loader as m\n"
            "print(m.Loader._Loader__instance)\n"
            "for name in sorted(n for n in sys.modules"
            " if n.startswith('vandrel.')):\n"
            "    mod = sys.modules[name]\n"
            "    print(name, isinstance(mod.__loader__,"
            " mach.ExtensionFileLoader),"
            " mod.__file__.endswith(tuple(mach.EXTENSION_SUFFIXES)))\n")
    result = subprocess.run([sys.executable, "-c", code], cwd=in_tmp,
                            capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == [
        "None",
        "vandrel.exclusion True True",
        "vandrel.extensions True True",
        "vandrel.loader True True",
    ]


def test_supported_extensions():
    assert Loader.supported_extensions == SUPPORTED
    assert type(Loader.supported_extensions) is list


# --- singleton ---------------------------------------------------------------


def test_every_construction_returns_the_one_instance():
    first = Loader()
    assert Loader() is first
    assert Loader._Loader__instance is first
    assert type(first) is Loader


def test_new_accepts_and_ignores_any_arguments():
    instance = Loader.__new__(Loader, 1, "two", three=3)
    assert type(instance) is Loader
    assert Loader._Loader__instance is instance
    assert Loader.__new__(Loader) is instance
    with pytest.raises(AttributeError):
        stored(instance, "config")


def test_cleared_singleton_gives_a_fresh_instance():
    first = Loader(paths=["a"])
    Loader._Loader__instance = None
    second = Loader(paths=["b"])
    assert second is not first
    assert stored(second, "paths") == [Path("b")]


# --- normalisation and storage -----------------------------------------------


def test_defaults():
    loader = Loader()
    assert stored(loader, "paths") == [Path("./configs")]
    assert stored(loader, "env_prefix") is None
    assert stored(loader, "env_separator") is None
    assert type(stored(loader, "ignore")) is LoaderIgnore
    assert all(getattr(stored(loader, "ignore"), name) == [] for name in
               ("files", "file_masks", "paths", "path_masks", "env_names",
                "env_name_masks"))
    assert stored(loader, "extensions") is Loader.supported_extensions
    assert stored(loader, "order") is Loader.supported_extensions
    assert loader.config == {} and type(loader.config) is dict


@pytest.mark.parametrize("kwargs, expected", [
    ({"path": "env"}, ["env"]),
    ({"paths": ["env"]}, ["env"]),
    ({"paths": ["ENV"]}, [Path("ENV")]),
    ({"path": "ENV"}, [Path("ENV")]),
    ({"path": Path("env")}, [Path("env")]),
    ({"paths": [StrSub("env")]}, ["env"]),
    ({"path": StrSub("env")}, [StrSub("env")]),
    ({"path": "a", "paths": ["b"]}, [Path("b"), Path("a")]),
    ({"path": "a", "paths": ["a"]}, [Path("a")]),
    ({"path": "a", "paths": ["./a"]}, [Path("a")]),
    ({"path": "env", "paths": ["env", "x"]}, ["env", Path("x")]),
    ({"path": "env", "paths": [Path("env")]}, [Path("env"), "env"]),
    ({"paths": ["a", "a"]}, [Path("a"), Path("a")]),
    ({"paths": [Path("a"), "b/../c"]}, [Path("a"), Path("b/../c")]),
    ({"paths": []}, [Path("./configs")]),
    ({"path": "x"}, [Path("x")]),
])
def test_paths_normalisation(kwargs, expected):
    paths = stored(Loader(**kwargs), "paths")
    assert paths == expected
    assert [type(p) for p in paths] == [type(e) for e in expected]


def test_paths_list_is_new_and_callers_list_untouched():
    given = ["b"]
    loader = Loader(path="a", paths=given)
    assert stored(loader, "paths") is not given
    assert given == ["b"]


@pytest.mark.parametrize("kwargs, expected", [
    ({"extensions": ["YAML", "Json"]}, ["yaml", "json"]),
    ({"extension": "PY", "extensions": ["py"]}, ["py"]),
    ({"extension": "Env", "extensions": ["json"]}, ["json", "env"]),
    ({"extension": "yaml"}, ["yaml"]),
    ({"extensions": ["yaml", "YAML"]}, ["yaml", "yaml"]),
])
def test_extensions_normalisation(kwargs, expected):
    given = kwargs.get("extensions")
    snapshot = list(given) if given is not None else None
    extensions = stored(Loader(**kwargs), "extensions")
    assert extensions == expected
    assert extensions is not given
    assert extensions is not Loader.supported_extensions
    assert given == snapshot


def test_empty_extensions_use_the_supported_list():
    loader = Loader(extensions=[])
    assert stored(loader, "extensions") is Loader.supported_extensions


@pytest.mark.parametrize("order", [[], ["YAML"], ["xml", 5]])
def test_order_is_the_callers_list_unchanged(order):
    snapshot = list(order)
    loader = Loader(order=order)
    assert stored(loader, "order") is order
    assert order == snapshot


def test_settings_stored_unchanged():
    ignore = object()
    loader = Loader(env_prefix="APP", env_separator="__", ignore=ignore)
    assert stored(loader, "env_prefix") == "APP"
    assert stored(loader, "env_separator") == "__"
    assert stored(loader, "ignore") is ignore


def test_all_arguments_by_position():
    ignore = LoaderIgnore()
    order = ["json"]
    loader = Loader("a", ["b"], "P", "_", ignore, "json", ["yaml"], order)
    assert [stored(loader, n) for n in SETTINGS[:-1]] == [
        [Path("b"), Path("a")], "P", "_", ignore, ["yaml", "json"], order]


# --- load call ---------------------------------------------------------------


def test_load_runs_once_after_everything_is_stored(monkeypatch):
    seen = []

    def load(self):
        seen.append({n: stored(self, n) for n in SETTINGS})

    monkeypatch.setattr(Loader, "_Loader__load_config", load)
    loader = Loader(paths=["a"], env_prefix="P")
    assert len(seen) == 1
    assert seen[0]["config"] == {}
    assert seen[0]["config"] is loader.config
    assert seen[0]["paths"] == [Path("a")] and seen[0]["env_prefix"] == "P"

    Loader(paths=["b"])
    assert len(seen) == 1


@pytest.mark.parametrize("error", [ValueError, KeyboardInterrupt])
def test_failed_load_propagates_and_leaves_instance_unconfigured(monkeypatch,
                                                                 error):
    loads = []

    def load(self):
        loads.append(stored(self, "paths"))
        self._Loader__config["partial"] = len(loads)
        if len(loads) == 1:
            raise error("broken source")

    monkeypatch.setattr(Loader, "_Loader__load_config", load)
    with pytest.raises(error, match="^broken source$"):
        Loader(paths=["a"])
    first = Loader._Loader__instance
    with pytest.raises(AttributeError):
        first.config
    loader = Loader(paths=["b"])
    assert loader is first
    assert loader.config == {"partial": 2}
    assert loads == [[Path("a")], [Path("b")]]


# --- errors ------------------------------------------------------------------


@pytest.mark.parametrize("kwargs, name", [
    ({"extensions": ["xml"]}, "xml"),
    ({"extension": "ini"}, "ini"),
    ({"extensions": [".yaml"]}, ".yaml"),
    ({"extensions": ["yaml", "XML", "ini"]}, "xml"),
    ({"extension": "Toml", "extensions": ["py"]}, "toml"),
])
def test_unsupported_extension(kwargs, name):
    with pytest.raises(Exception) as info:
        Loader(**kwargs)
    assert type(info.value) is Exception
    assert str(info.value) == f'Extention "{name}" not supported'
    instance = Loader._Loader__instance
    for setting in SETTINGS:
        with pytest.raises(AttributeError):
            stored(instance, setting)


def test_failed_construction_is_configured_afresh_next_time():
    with pytest.raises(Exception):
        Loader(paths=["first"], extensions=["ini"])
    instance = Loader._Loader__instance
    assert Loader(paths=["second"], extensions=["json"]) is instance
    assert stored(instance, "paths") == [Path("second")]
    assert stored(instance, "extensions") == ["json"]


@pytest.mark.parametrize("kwargs, error", [
    # pathlib rejects the location before extensions are looked at
    ({"paths": [5], "extensions": ["xml"]}, TypeError),
    ({"path": 5}, TypeError),
    # an extension without lower() fails while the list is built
    ({"extensions": ["xml", 5]}, AttributeError),
    ({"extension": "xml", "extensions": ["py", None]}, AttributeError),
])
def test_errors_of_item_conversion_propagate(kwargs, error):
    with pytest.raises(error) as info:
        Loader(**kwargs)
    assert type(info.value) is error
    with pytest.raises(AttributeError):
        stored(Loader._Loader__instance, "paths")


def test_failing_default_rule_set_propagates(monkeypatch):
    def broken():
        raise RuntimeError("no rules")

    monkeypatch.setattr(vandrel.loader, "LoaderIgnore", broken)
    with pytest.raises(RuntimeError, match="^no rules$"):
        Loader()
    with pytest.raises(AttributeError):
        stored(Loader._Loader__instance, "paths")
    monkeypatch.undo()
    assert stored(Loader(), "paths") == [Path("./configs")]


@pytest.mark.parametrize("kwargs, fields, noted", [
    ({"paths": "conf"}, ("paths", "list", "str"), False),
    ({"paths": ("a",)}, ("paths", "list", "tuple"), False),
    ({"env_prefix": 1}, ("env_prefix", "str", "int"), False),
    ({"env_separator": b"_"}, ("env_separator", "str", "bytes"), False),
    ({"extension": ["py"]}, ("extension", "str", "list"), False),
    ({"extensions": ListSub(["py"])}, ("extensions", "list", "ListSub"),
     True),
    ({"order": ("py",)}, ("order", "list", "tuple"), False),
    # checks run in parameter order, before anything is converted
    ({"order": 1, "env_separator": 1, "paths": 1},
     ("paths", "list", "int"), False),
    ({"path": 5, "extensions": ["xml"], "order": 1},
     ("order", "list", "int"), False),
])
def test_wrong_argument_type(kwargs, fields, noted):
    with pytest.raises(TypeError) as info:
        Loader(**kwargs)
    assert str(info.value) == (
        "Argument '%s' has incorrect type (expected %s, got %s)" % fields)
    assert hasattr(info.value, "__notes__") is noted


@pytest.mark.parametrize("replacement, got", [
    (tuple(SUPPORTED), "tuple"),
    (ListSub(SUPPORTED), "ListSub"),
])
@pytest.mark.parametrize("kwargs", [{}, {"extensions": ["py"]}])
def test_supported_extensions_must_be_a_list(monkeypatch, replacement, got,
                                             kwargs):
    monkeypatch.setattr(Loader, "supported_extensions", replacement)
    with pytest.raises(TypeError) as info:
        Loader(**kwargs)
    assert str(info.value) == f"Expected list, got {got}"


def test_supported_extensions_read_at_construction(monkeypatch):
    monkeypatch.setattr(Loader, "supported_extensions", ["py"])
    with pytest.raises(Exception, match='^Extention "yaml" not supported$'):
        Loader(extensions=["yaml"])


# --- later constructions -----------------------------------------------------


def test_later_constructions_return_the_instance_unchanged():
    first = Loader(paths=["a"], env_prefix="P", order=["py"])
    config = first.config
    before = {n: stored(first, n) for n in SETTINGS}
    again = Loader(paths=["elsewhere"], env_prefix="Q", extensions=["xml"],
                   path=5)
    assert again is first
    assert again.config is config
    after = {n: stored(first, n) for n in SETTINGS}
    assert all(after[n] is before[n] for n in SETTINGS)


def test_later_constructions_still_check_argument_types():
    Loader()
    with pytest.raises(TypeError) as info:
        Loader(paths="elsewhere")
    assert str(info.value) == (
        "Argument 'paths' has incorrect type (expected list, got str)")


# --- config ------------------------------------------------------------------


def test_config_is_the_live_dictionary():
    loader = Loader()
    config = loader.config
    assert config is stored(loader, "config")
    config["db"] = {"host": "h"}
    assert loader.config is config
    assert loader.config == {"db": {"host": "h"}}
    assert Loader().config["db"]["host"] == "h"


def test_config_and_unknown_attributes_cannot_be_assigned():
    loader = Loader()
    with pytest.raises(AttributeError):
        loader.config = {}
    with pytest.raises(AttributeError):
        del loader.config
    with pytest.raises(AttributeError):
        loader.other = 1
    with pytest.raises(AttributeError):
        loader.__dict__


@pytest.mark.parametrize("value, got", [([], "list"), (DictSub(), "DictSub"),
                                        ("{}", "str")])
def test_config_checks_the_stored_type(value, got):
    loader = Loader()
    loader._Loader__config = value
    with pytest.raises(TypeError) as info:
        loader.config
    assert str(info.value) == f"Expected dict, got {got}"


def test_config_may_be_none():
    loader = Loader()
    loader._Loader__config = None
    assert loader.config is None


def test_config_of_unconfigured_instance():
    with pytest.raises(AttributeError):
        object.__new__(Loader).config
    with pytest.raises(Exception):
        Loader(extension="ini")
    with pytest.raises(AttributeError):
        Loader._Loader__instance.config
