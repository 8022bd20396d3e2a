"""``vandrel.loader`` written in Python: ``Loader``, with its load, the file
readers, the merge and the environment reader.

Its methods read only the instance's mangled slots and reach the readers and
the merge through the instance, so ``Loader._Loader__load_config`` also runs
on a native loader, with the native readers (or a subclass's), to compare
the load step by step.
"""
from __future__ import annotations

import ast
import importlib.util
import inspect
import json
import os
import sys
from pathlib import Path
from typing import Any

import yaml

from .checks import check_argument, check_result, type_name
from .exclusion import LoaderIgnore
from .extensions import Extensions

TRUE_WORDS = ("true", "yes", "on", "enabled")
FALSE_WORDS = ("false", "no", "off", "disabled")


class Loader:
    __slots__ = ("__paths", "__env_prefix", "__env_separator", "__ignore",
                 "__extensions", "__order", "__config")
    __instance = None
    supported_extensions: list[str] = [Extensions.py, Extensions.yaml,
                                       Extensions.json, Extensions.env]

    def __new__(cls, *args, **kwargs):
        if cls.__instance is None:
            cls.__instance = object.__new__(cls)
        return cls.__instance

    def __init__(self, path: Path | str = None,
                 paths: list[Path | str] = None, env_prefix: str = None,
                 env_separator: str = None, ignore: LoaderIgnore = None,
                 extension: str = None, extensions: list[str] = None,
                 order: list[str] = None):
        """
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
            """
        check_argument(paths, list, "paths")
        check_argument(env_prefix, str, "env_prefix")
        check_argument(env_separator, str, "env_separator")
        check_argument(extension, str, "extension")
        check_argument(extensions, list, "extensions")
        check_argument(order, list, "order")
        if hasattr(self, "_Loader__config"):
            return
        locations = []
        for item in paths if paths is not None else []:
            locations.append(Extensions.env if item == Extensions.env
                             else Path(item))
        if path is not None:
            path = path if path == Extensions.env else Path(path)
            if path not in locations:
                locations.append(path)
        if not locations:
            locations = [Path("./configs")]
        accepted = [item.lower()
                    for item in (extensions if extensions is not None else [])]
        if extension is not None:
            extension = extension.lower()
            if extension not in accepted:
                accepted.append(extension)
        for item in accepted:
            if item not in self.supported_extensions:
                raise Exception('Extention "' + item + '" not supported')
        if not accepted:
            accepted = _supported(self)
        if ignore is None:
            ignore = LoaderIgnore()
        if order is None:
            order = _supported(self)
        self.__paths = locations
        self.__env_prefix = env_prefix
        self.__env_separator = env_separator
        self.__ignore = ignore
        self.__extensions = accepted
        self.__order = order
        self.__config = {}
        # A load that fails leaves the instance unconfigured, so that the
        # next construction loads afresh.
        try:
            self.__load_config()
        except BaseException:
            if hasattr(self, "_Loader__config"):
                del self.__config
            raise

    @property
    def config(self) -> dict[str, Any]:
        return check_result(self.__config, dict)

    def __load_config(self):
        """
            Load all configs.

            :return:
            """
        config_files = []
        for path in self.__paths:
            text = format(path, "")
            if text.lower() == Extensions.env:
                config_files.append((Extensions.env, None))
                continue
            if not path.exists():
                print('warning: Path "' + text + '" not found: '
                      + format(path.absolute(), ""))
                continue
            files = []
            if path.is_file():
                files = [path]
            if path.is_dir():
                files = path.rglob("*")
            for file in files:
                if not file.is_file() or self.__ignore.is_ignored(path=file):
                    continue
                ext = file.suffix[1:].lower()
                if ext in self.__extensions:
                    config_files.append((ext, file))
        # A stable sort: sources of one rank and file name stay in the order
        # they were found, locations first, then the traversal's order.
        config_files.sort(key=lambda source: (
            self.__order.index(source[0]) if source[0] in self.__order
            else 99999,
            source[1].name if source[1] is not None else ""))
        for ext, path in config_files:
            merge = self.__enrich
            if ext == Extensions.env:
                env_vars = {k: v for k, v in os.environ.items()
                            if not self.__ignore.is_ignored(name=k)}
                current = self.__config
                result = self.__load_config__from_env(
                    env_vars=env_vars, prefix=self.__env_prefix,
                    separator=self.__env_separator)
            else:
                current = self.__config
                result = self.__load_config__from_file(path=path, ext=ext)
            merge(current=current, new=result)

    @staticmethod
    def __enrich(current: dict[str, Any], new: dict[str, Any] = None):
        """
            Enrich current config with new one.

            :param current: current config dict
            :param new: new config dict
            :return:
            """
        check_argument(current, dict, "current", none_allowed=False)
        check_argument(new, dict, "new")
        _merge(current, new)

    @staticmethod
    def __load_config__from_env(env_vars: dict[str, str], prefix: str = None,
                                separator: str = None) -> dict[str, Any]:
        """
            Load config from ENV.

            :param env_vars: env-vars dict
            :param prefix: prefix (default='')
            :param separator: separator (default=':')
            :return: config dict
            """
        check_argument(env_vars, dict, "env_vars", none_allowed=False)
        check_argument(prefix, str, "prefix")
        check_argument(separator, str, "separator")
        if separator is None:
            separator = ":"
        prefix_ = "" if prefix is None else prefix + separator
        config = {}
        for name, value in env_vars.items():
            if not name.startswith(prefix_):
                continue
            parts = [piece.lower().replace("-", "_")
                     for piece in name[len(prefix_):].split(sep=separator)
                     if piece]
            if not parts:
                continue
            if value.lower() in TRUE_WORDS:
                typed = True
            elif value.lower() in FALSE_WORDS:
                typed = False
            else:
                try:
                    typed = ast.literal_eval(value)
                except Exception:
                    # Whatever the literal reader rejects stays text, a set
                    # holding a list as well as a malformed literal.
                    typed = value
            node = config
            for part in parts[:-1]:
                if part not in node or not isinstance(node[part], dict):
                    node[part] = {}
                node = node[part]
            node[parts[-1]] = typed
        return config

    @staticmethod
    def __load_config__from_file(path: Path, ext: str) -> dict[str, Any]:
        """
            Load config from file.

            :param path: file path
            :param ext: file extension
            :return:  config dict
            """
        check_argument(ext, str, "ext", none_allowed=False)
        ext = ext.lower()
        if ext not in Loader.supported_extensions:
            raise Exception('Extension "' + ext + '" not supported')
        config = {}
        if not path.exists():
            return config
        try:
            if ext == Extensions.py:
                _read_python(path, config)
            elif ext == Extensions.yaml:
                with path.open("r", encoding="utf-8") as file:
                    config = yaml.safe_load(stream=file)
            elif ext == Extensions.json:
                with path.open("r", encoding="utf-8") as file:
                    config = json.load(fp=file)
        except Exception as exc:
            print('Failed to load "' + format(path, "") + '": ' + str(exc))
        if config is not None and type(config) is not dict:
            error = TypeError(f"Expected dict, got {type_name(type(config))}")
            error.add_note('Configuration file "' + format(path, "")
                           + '": the top-level value must be a mapping (or '
                           'empty).')
            raise error
        return config


def _supported(loader):
    """``loader.supported_extensions``, which must still be a list (or
    None) where it stands in for the extensions or the order."""
    return check_result(loader.supported_extensions, list)


def _merge(current, new):
    """The merge, after its argument checks. Dictionaries on both sides merge
    through ``Loader._Loader__enrich`` as the module's class holds it now;
    where that is still this merge, the walk goes on without the checks, so
    that nested dict subclasses (an OrderedDict from a Python configuration
    file) merge key by key like plain dictionaries."""
    if new is None or not new:
        return
    for key, value in new.items():
        if (isinstance(value, dict) and key in current
                and isinstance(current[key], dict)):
            method = Loader._Loader__enrich
            if method is _OWN_MERGE:
                _merge(current[key], value)
            else:
                method(current[key], value)
        else:
            current[key] = value


_OWN_MERGE = vars(Loader)["_Loader__enrich"].__func__


def _read_python(path, config):
    """Run a Python configuration file as a throw-away module and copy its
    public plain values (not modules, classes or functions) into
    ``config``. The module is in ``sys.modules`` only while it runs."""
    module_name = "config_module_" + str(hash(str(path.absolute())))
    spec = importlib.util.spec_from_file_location(name=module_name,
                                                  location=format(path, ""))
    if not spec or not spec.loader:
        return
    module = importlib.util.module_from_spec(spec)
    sys.modules[module_name] = module
    try:
        spec.loader.exec_module(module)
        for attribute__name in dir(module):
            if attribute__name.startswith("_"):
                continue
            attribute__value = getattr(module, attribute__name)
            if any([inspect.ismodule(attribute__value),
                    inspect.isclass(attribute__value),
                    inspect.isfunction(attribute__value)]):
                continue
            config[attribute__name] = attribute__value
    finally:
        if module_name in sys.modules:
            del sys.modules[module_name]
