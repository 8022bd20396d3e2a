from os import PathLike
from pathlib import Path
from typing import Any, ClassVar, Protocol, Self, TypeVar

# Anything pathlib.Path() takes; a list of them may hold any mix.
_StrPath = TypeVar("_StrPath", bound=str | PathLike[str])

class _IgnoreRules(Protocol):
    def is_ignored(self, path: Path | None = ..., name: str | None = ...) -> bool: ...

class Loader:
    supported_extensions: ClassVar[list[str]]
    def __new__(cls, *args: Any, **kwargs: Any) -> Self: ...
    def __init__(
        self,
        path: str | PathLike[str] | None = None,
        paths: list[_StrPath] | None = None,
        env_prefix: str | None = None,
        env_separator: str | None = None,
        ignore: _IgnoreRules | None = None,
        extension: str | None = None,
        extensions: list[str] | None = None,
        order: list[str] | None = None,
    ) -> None: ...
    @property
    def config(self) -> dict[str, Any]: ...
