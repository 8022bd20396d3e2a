"""The native classes written as plain Python classes, to compare against.

Same class bodies (slots, class attributes, annotations as text, defaults)
and the same attribute accesses in the same order, so that everything the
interpreter derives from a class statement (namespaces, error texts,
signatures, binding errors, subclassing) can be compared with the native
classes, and the load can be compared step by step. The argument type checks
are the native runtime's own rule and are left out; so are the docstrings.
The twin's methods read only the mangled slots, so they run on native
instances as well.
"""
from __future__ import annotations

import fnmatch
import os
from pathlib import Path
from typing import Any

from vandrel.extensions import Extensions
from vandrel.exclusion import LoaderIgnore as NativeLoaderIgnore
from vandrel.loader import Loader as NativeLoader

__all__ = ["Loader", "LoaderIgnore", "Any", "class_statement_names"]

# Names a class statement records from its source since Python 3.13: the
# line it starts on and the attributes its methods assign through self.
# Native classes have no source and leave both out.
SOURCE_RECORDS = ("__firstlineno__", "__static_attributes__")


def class_statement_names(cls):
    """The names of ``vars(cls)`` in order, less what only source gives."""
    return [name for name in vars(cls) if name not in SOURCE_RECORDS]


class LoaderIgnore:
    __slots__ = ("__files", "__file_masks", "__paths", "__path_masks",
                 "__env_names", "__env_name_masks")

    def __init__(self, file: Path | str = None,
                 files: list[Path | str] = None, file_mask: str = None,
                 file_masks: list[str] = None, path: Path | str = None,
                 paths: list[Path | str] = None, path_mask: str = None,
                 path_masks: list[str] = None, env_name: str = None,
                 env_names: list[str] = None, env_name_mask: str = None,
                 env_name_masks: list[str] = None):
        new_files = _path_rules(files, file, resolved=False)
        new_file_masks = _text_rules(file_masks, file_mask)
        new_paths = _path_rules(paths, path, resolved=True)
        new_path_masks = _text_rules(path_masks, path_mask)
        new_env_names = _text_rules(env_names, env_name)
        new_env_name_masks = _text_rules(env_name_masks, env_name_mask)
        self.__files = new_files
        self.__file_masks = new_file_masks
        self.__paths = new_paths
        self.__path_masks = new_path_masks
        self.__env_names = new_env_names
        self.__env_name_masks = new_env_name_masks

    @property
    def files(self):
        return self.__files

    @property
    def file_masks(self):
        return self.__file_masks

    @property
    def paths(self):
        return self.__paths

    @property
    def path_masks(self):
        return self.__path_masks

    @property
    def env_names(self):
        return self.__env_names

    @property
    def env_name_masks(self):
        return self.__env_name_masks

    def is_ignored(self, path: Path = None, name: str = None) -> bool:
        if path is not None:
            abs_path = path.resolve()
            file_name = path.name
            path_str = format(path, "")
            if any(file_name == file.name for file in self.__files):
                return True
            if any(fnmatch.fnmatch(file_name, mask)
                   for mask in self.__file_masks):
                return True
            if any(abs_path == rule or rule in abs_path.parents
                   for rule in self.__paths):
                return True
            if any(fnmatch.fnmatch(path_str, mask)
                   for mask in self.__path_masks):
                return True
        if name is None:
            return False
        if name in self.__env_names:
            return True
        return any(fnmatch.fnmatch(name, mask)
                   for mask in self.__env_name_masks)


def _path_rules(values, single, resolved):
    def convert(value):
        return Path(value).resolve() if resolved else Path(value)
    rules = [convert(v) for v in values] if values is not None else []
    if single is not None and convert(single) not in rules:
        rules.append(convert(single))
    return rules


def _text_rules(values, single):
    rules = values if values is not None else []
    if single is not None and single not in rules:
        rules.append(single)
    return rules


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
        if hasattr(self, "_Loader__config"):
            return
        locations = [Extensions.env if p == Extensions.env else Path(p)
                     for p in paths or []]
        if path is not None:
            path = path if path == Extensions.env else Path(path)
            if path not in locations:
                locations.append(path)
        if not locations:
            locations = [Path("./configs")]
        accepted = [e.lower() for e in extensions or []]
        if extension is not None and extension.lower() not in accepted:
            accepted.append(extension.lower())
        for item in accepted:
            if item not in self.supported_extensions:
                raise Exception('Extention "' + item + '" not supported')
        accepted = accepted or self.supported_extensions
        if ignore is None:
            ignore = NativeLoaderIgnore()
        if order is None:
            order = self.supported_extensions
        self.__paths = locations
        self.__env_prefix = env_prefix
        self.__env_separator = env_separator
        self.__ignore = ignore
        self.__extensions = accepted
        self.__order = order
        self.__config = {}
        self.__load_config()

    @property
    def config(self) -> dict[str, Any]:
        return self.__config

    def __load_config(self):
        config_files = []
        for path in self.__paths:
            if format(path, "").lower() == Extensions.env:
                config_files.append((Extensions.env, None))
                continue
            if path.exists():
                files = []
                if path.is_file():
                    files = [path]
                if path.is_dir():
                    files = path.rglob("*")
                for file in files:
                    if file.is_file() and not self.__ignore.is_ignored(
                            path=file):
                        ext = file.suffix[1:].lower()
                        if ext in self.__extensions:
                            config_files.append((ext, file))
            else:
                print(f'warning: Path "{path}" not found: {path.absolute()}')
        config_files.sort(key=lambda source: (
            self.__order.index(source[0]) if source[0] in self.__order
            else 99999,
            source[1].name if source[1] is not None else ""))
        for ext, path in config_files:
            if ext == Extensions.env:
                env_vars = {k: v for k, v in os.environ.items()
                            if not self.__ignore.is_ignored(name=k)}
                self.__enrich(current=self.__config,
                              new=self.__load_config__from_env(
                                  env_vars=env_vars, prefix=self.__env_prefix,
                                  separator=self.__env_separator))
            else:
                self.__enrich(current=self.__config,
                              new=self.__load_config__from_file(path=path,
                                                                ext=ext))

    # The readers and the merge are the native ones: their own behaviour is
    # compared with plain-Python models in their own tests.
    @staticmethod
    def __enrich(current: dict[str, Any], new: dict[str, Any] = None):
        NativeLoader._Loader__enrich(current, new)

    @staticmethod
    def __load_config__from_env(env_vars: dict[str, str], prefix: str = None,
                                separator: str = None) -> dict[str, Any]:
        return NativeLoader._Loader__load_config__from_env(
            env_vars, prefix, separator)

    @staticmethod
    def __load_config__from_file(path: Path, ext: str) -> dict[str, Any]:
        return NativeLoader._Loader__load_config__from_file(path, ext)
