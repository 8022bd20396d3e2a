from pathlib import Path
from typing import Any, ClassVar, Protocol, Self

# The list-of-paths protocol and the path-like alias the ignore rules use.
from vandrel.exclusion import _ListOf, _StrPath

# What the load asks of its ignore rules; LoaderIgnore is one.
class _IgnoreRules(Protocol):
    def is_ignored(self, path: Path | None = ..., name: str | None = ...) -> bool: ...

class Loader:
    supported_extensions: ClassVar[list[str]]
    # The one instance of the process; arguments of later constructions
    # are checked by __init__ and otherwise ignored.
    def __new__(cls, *args: Any, **kwargs: Any) -> Self: ...
    def __init__(
        self,
        path: _StrPath | None = None,
        paths: _ListOf[_StrPath] | None = None,
        env_prefix: str | None = None,
        env_separator: str | None = None,
        ignore: _IgnoreRules | None = None,
        extension: str | None = None,
        extensions: list[str] | None = None,
        order: list[str] | None = None,
    ) -> None: ...
    @property
    def config(self) -> dict[str, Any]: ...
    # The merge and the readers the load calls, reachable from outside the
    # class under their private names.
    @staticmethod
    def _Loader__enrich(current: dict[str, Any], new: dict[str, Any] | None = None) -> None: ...
    # None for an empty or null YAML or JSON document.
    @staticmethod
    def _Loader__load_config__from_file(path: Path, ext: str) -> dict[str, Any] | None: ...
    @staticmethod
    def _Loader__load_config__from_env(
        env_vars: dict[str, str], prefix: str | None = None, separator: str | None = None
    ) -> dict[str, Any]: ...
