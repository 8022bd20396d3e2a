from os import PathLike
from pathlib import Path
from typing import Iterator, Protocol, SupportsIndex, TypeVar

_T_co = TypeVar("_T_co", covariant=True)

# A list of items of type T, read only: so that list[str], list[Path] and a
# literal list mixing both all fit where a list of path-likes is asked for
# (list itself is invariant). Tuples, deques and the like do not fit; the
# check at run time accepts only an exact list.
class _ListOf(Protocol[_T_co]):
    def __iter__(self) -> Iterator[_T_co]: ...
    def pop(self, index: SupportsIndex = -1, /) -> _T_co: ...
    def reverse(self) -> None: ...

# Anything pathlib.Path() takes.
_StrPath = str | PathLike[str]

class LoaderIgnore:
    def __init__(
        self,
        file: _StrPath | None = None,
        files: _ListOf[_StrPath] | None = None,
        file_mask: str | None = None,
        file_masks: list[str] | None = None,
        path: _StrPath | None = None,
        paths: _ListOf[_StrPath] | None = None,
        path_mask: str | None = None,
        path_masks: list[str] | None = None,
        env_name: str | None = None,
        env_names: list[str] | None = None,
        env_name_mask: str | None = None,
        env_name_masks: list[str] | None = None,
    ) -> None: ...
    @property
    def files(self) -> list[Path]: ...
    @property
    def file_masks(self) -> list[str]: ...
    @property
    def paths(self) -> list[Path]: ...
    @property
    def path_masks(self) -> list[str]: ...
    @property
    def env_names(self) -> list[str]: ...
    @property
    def env_name_masks(self) -> list[str]: ...
    def is_ignored(self, path: Path | None = None, name: str | None = None) -> bool: ...
