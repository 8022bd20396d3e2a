"""``vandrel.exclusion`` written in Python: ``LoaderIgnore``, the rules by
which the loader skips files, directories and environment variables."""
from __future__ import annotations

import fnmatch
from pathlib import Path

from .checks import check_argument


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
        check_argument(files, list, "files")
        check_argument(file_mask, str, "file_mask")
        check_argument(file_masks, list, "file_masks")
        check_argument(paths, list, "paths")
        check_argument(path_mask, str, "path_mask")
        check_argument(path_masks, list, "path_masks")
        check_argument(env_name, str, "env_name")
        check_argument(env_names, list, "env_names")
        check_argument(env_name_mask, str, "env_name_mask")
        check_argument(env_name_masks, list, "env_name_masks")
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
        """
            Check if a file path or environment variable name should be ignored.

            :param path: file path
            :param name: env-var name
            :return:
            """
        check_argument(name, str, "name")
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
    """The path rules: a new list of ``Path(value)`` (resolved for path
    rules), then the single value unless an equal one is there."""
    def convert(value):
        return Path(value).resolve() if resolved else Path(value)
    rules = [convert(v) for v in values] if values is not None else []
    if single is not None:
        single = convert(single)
        if single not in rules:
            rules.append(single)
    return rules


def _text_rules(values, single):
    """The caller's own list (or a new one), with the single value appended
    unless it is there already."""
    rules = values if values is not None else []
    if single is not None and single not in rules:
        rules.append(single)
    return rules
