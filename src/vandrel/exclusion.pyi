from os import PathLike
from pathlib import Path
from typing import TypeVar

# Anything pathlib.Path() takes; a list of them may hold any mix.
_StrPath = TypeVar("_StrPath", bound=str | PathLike[str])

class LoaderIgnore:
    def __init__(
        self,
        file: str | PathLike[str] | None = None,
        files: list[_StrPath] | None = None,
        file_mask: str | None = None,
        file_masks: list[str] | None = None,
        path: str | PathLike[str] | None = None,
        paths: list[_StrPath] | None = None,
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
