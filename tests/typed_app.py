"""A small application typed against vandrel's stubs.

``tests/test_typing.py`` type-checks this file with mypy in strict mode and
also runs it: ``main`` is code the stubs accept and that works, each
function in ``REJECTED`` holds one line the stubs reject (with the error
code mypy gives it) and that fails at run time too. A rejection that
disappears leaves its ``type: ignore`` unused, which strict mode reports.
"""
from collections.abc import Callable
from pathlib import Path
from typing import Any, assert_type

from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions, _Extensions
from vandrel.loader import Loader
from vandrel.node import Node


class SkipNothing:
    """Ignore rules of the application's own, by shape alone."""

    def is_ignored(self, path: Path | None = None,
                   name: str | None = None) -> bool:
        return False


def main(base: Path) -> dict[str, Any]:
    """Load ``base`` (a directory) and the environment under APP__."""
    ignore = LoaderIgnore(files=[base / "skip.yaml", "skip.json"],
                          file_mask="*.local.yaml", env_names=["APP__SECRET"])
    assert_type(ignore.files, list[Path])
    assert_type(ignore.is_ignored(path=base / "a.yaml"), bool)
    assert_type(ignore.is_ignored(name="HOME"), bool)

    locations: list[Path] = [base]
    loader = Loader(paths=[base, "env"], env_prefix="APP",
                    env_separator="__", ignore=ignore,
                    extensions=["yaml", Extensions.json, Extensions.env],
                    order=["yaml", "json", "env"])
    # Later constructions return the same loader: a list of one kind of
    # path, and rules of another class, fit as well.
    assert Loader(paths=locations, ignore=SkipNothing()) is loader
    assert Loader(str(base)) is loader
    config = loader.config
    assert_type(config, dict[str, Any])
    assert_type(Loader.supported_extensions, list[str])

    cfg = Node(config, read_only=True)
    assert_type(cfg.database.host, Any)
    assert_type(cfg.as_dict, dict[str, Any])
    editable = Node({"workers": 2})
    editable.workers = 4
    del editable.workers

    assert_type(Extensions.py, str)
    assert _Extensions() == Extensions
    found = Loader._Loader__load_config__from_file(path=base / "a.yaml",
                                                   ext="yaml")
    assert_type(found, dict[str, Any] | None)
    merged: dict[str, Any] = {}
    Loader._Loader__enrich(merged, found)
    from_env = Loader._Loader__load_config__from_env(
        {"APP__X": "1"}, prefix="APP", separator="__")
    assert_type(from_env, dict[str, Any])
    return cfg.as_dict


def wrong_argument_type() -> None:
    Node({}, read_only="yes")  # type: ignore[arg-type]


def misspelt_keyword() -> None:
    Loader(env_prefx="APP")  # type: ignore[call-arg]


def tuple_of_paths() -> None:
    Loader(paths=("conf",))  # type: ignore[arg-type]


def text_for_a_path() -> None:
    LoaderIgnore().is_ignored(path="conf/a.yaml")  # type: ignore[arg-type]


def number_for_a_path() -> None:
    LoaderIgnore(file=5)  # type: ignore[arg-type]


def assigned_config() -> None:
    Loader().config = {}  # type: ignore[misc]


def assigned_extension() -> None:
    Extensions.py = "python"  # type: ignore[misc]


def text_for_a_config() -> None:
    Loader._Loader__enrich("{}")  # type: ignore[arg-type]


REJECTED: list[Callable[[], None]] = [
    wrong_argument_type, misspelt_keyword, tuple_of_paths, text_for_a_path,
    number_for_a_path, assigned_config, assigned_extension,
    text_for_a_config,
]
