"""``vandrel.node`` written in Python: ``Node``, the attribute-access view
over a configuration dictionary, with its lock.

``AttributeManager`` and ``Node`` are read from this module's namespace at
each use, as ``vandrel.node`` reads its own, so a test may replace either
here as it replaces them there.
"""
from __future__ import annotations

from typing import Any

from tools.common import AttributeManager

from .checks import check_argument


def _plain(value):
    """A nested dictionary for its node: a plain copy when its type derives
    from dict, which the nested node's own argument check would refuse (a
    configuration file may well hold an OrderedDict)."""
    if type(value) is not dict and issubclass(type(value), dict):
        return dict(value)
    return value


class Node:
    __slots__ = ("__dict__", "__read_only")

    def __init__(self, config: dict[str, Any] = None,
                 read_only: bool = None):
        """
            Init Config[Node].

            :param config: config dict (default={})
            :param read_only: lock config alfer creation (default=False)
            """
        check_argument(config, dict, "config")
        check_argument(read_only, bool, "read_only")
        if config is None:
            config = {}
        if read_only is None:
            read_only = False
        AttributeManager.set_attribute(obj=self, attr="__read_only",
                                       value=False)
        for key, value in config.items():
            key_attribute = key.replace("-", "_")
            if isinstance(value, dict):
                entry = Node(config=_plain(value), read_only=read_only)
            elif isinstance(value, list):
                entry = [Node(config=_plain(item), read_only=read_only)
                         if isinstance(item, dict) else item
                         for item in value]
            else:
                entry = value
            self.__dict__[key_attribute] = entry
        AttributeManager.set_attribute(obj=self, attr="__read_only",
                                       value=read_only)

    def __getattr__(self, name: str) -> Any:
        check_argument(name, str, "name", none_allowed=False)
        if name not in self.__dict__:
            raise AttributeError(f'Config[Node] attribute "{name}" not found')
        return self.__dict__[name]

    def __setattr__(self, name: str, value: Any):
        check_argument(name, str, "name", none_allowed=False)
        if self.__read_only:
            raise RuntimeError(f'Config[Node] is read-only, attribute '
                               f'"{name}" cannot be changed')
        self.__dict__[name] = value

    def __delattr__(self, name: str):
        check_argument(name, str, "name", none_allowed=False)
        if self.__read_only:
            raise RuntimeError(f'Config[Node] is read-only, attribute '
                               f'"{name}" cannot be deleted')
        if name not in self.__dict__:
            raise AttributeError(f'Config[Node] attribute "{name}" not found')
        del self.__dict__[name]

    def __repr__(self) -> str:
        return f"{self.__dict__}"

    @property
    def as_dict(self) -> dict[str, Any]:
        """
            Conversion of Config[Node] to dict.

            :return:
            """
        result = {}
        for key, value in self.__dict__.items():
            if isinstance(value, Node):
                result[key] = value.as_dict
            elif isinstance(value, list):
                result[key] = [item.as_dict if isinstance(item, Node)
                               else item for item in value]
            else:
                result[key] = value
        return result
