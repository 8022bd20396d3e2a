"""Configuration directories as deployments lay them out.

A Kubernetes ConfigMap volume holds the real files in a timestamped folder
(``..2024_05_01_12_00_00.123456789``), a link ``..data`` to that folder,
and one link per file through ``..data``. The recursive search does not
enter the linked ``..data`` but does enter the timestamped folder, so every
file is found twice; the path mask ``*/..[0-9]*`` keeps only the links.
"""

from pathlib import Path

import pytest

from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader

MOUNT_MASK = "*/..[0-9]*"
STAMP = "..2024_05_01_12_00_00.123456789"


class Reading(Loader):
    """A loader that notes every file it reads."""

    __slots__ = ()
    read = []

    @staticmethod
    def _Loader__load_config__from_file(path, ext):
        Reading.read.append(str(path))
        return Loader._Loader__load_config__from_file(path=path, ext=ext)


@pytest.fixture
def config_map(reset_loader, in_tmp):
    """A mounted ConfigMap with one YAML and one Python file, as kubelet
    writes it."""
    mount = Path("config")
    (mount / STAMP).mkdir(parents=True)
    (mount / STAMP / "app.yaml").write_text("db: {host: mounted}\n")
    (mount / STAMP / "defaults.py").write_text("workers = 2\n")
    (mount / "..data").symlink_to(STAMP)
    for name in ("app.yaml", "defaults.py"):
        (mount / name).symlink_to(Path("..data") / name)
    Reading.read = []
    yield mount
    Reading.__dict__.get("_Loader__instance") and delattr(
        Reading, "_Loader__instance")


@pytest.mark.parametrize("ignore, found", [
    (None, ["config/defaults.py", f"config/{STAMP}/defaults.py",
            "config/app.yaml", f"config/{STAMP}/app.yaml"]),
    (LoaderIgnore(path_mask=MOUNT_MASK),
     ["config/defaults.py", "config/app.yaml"]),
])
def test_config_map_files_are_found_twice_unless_masked(config_map, ignore,
                                                        found):
    loader = Reading(paths=[config_map], ignore=ignore)
    assert sorted(Reading.read) == sorted(found)
    assert loader.config == {"workers": 2, "db": {"host": "mounted"}}


@pytest.mark.parametrize("path", ["config/../config/app.yaml",
                                  "../config/app.yaml"])
def test_the_mount_mask_leaves_parent_steps_and_other_dots_alone(path):
    assert not LoaderIgnore(path_mask=MOUNT_MASK).is_ignored(path=Path(path))
