"""On a debug build of Python, whole workloads move the interpreter's
reference total (``sys.gettotalrefcount()``) per run as the same workloads
on the plain-Python models do: whatever the modules take, they give back.

Runs only on a debug build (``bash scripts/run-tests --python 3.14d``),
which alone keeps the total; ``tests/refleaks.py`` runs single tests over
and over the same way (``--refleaks``).
"""

import contextlib
import io
import sys

import pytest

import models
from refleaks import settled_total, uncounted_modules

pytestmark = pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"),
    reason="needs a debug build of Python (sys.gettotalrefcount)")

# Read with the caches that keep what a run leaves emptied
# (`refleaks.clear_caches`), the total moves by exactly what the runs keep:
# one reference kept per run is a leak.
RUNS = 6


def native():
    from vandrel.exclusion import LoaderIgnore
    from vandrel.loader import Loader
    from vandrel.node import Node
    return Loader, Node, LoaderIgnore


def plain():
    return models.Loader, models.Node, models.LoaderIgnore


def load(Loader, Node, LoaderIgnore):
    """A load of a small tree: YAML, JSON, a Python file, a broken file,
    the environment, ignore rules; nested entries merged."""
    with contextlib.redirect_stdout(io.StringIO()):
        Loader._Loader__instance = None
        Loader(paths=["conf", "env"], env_prefix="APPX", env_separator="__",
               ignore=LoaderIgnore(file_mask="*.tmp", env_name="APPX__J"))
    return Loader._Loader__instance.config


def use_nodes(Loader, Node, LoaderIgnore):
    """A locked node of that load: reads, `as_dict`, a refused write; a
    small nested node."""
    node = Node(load(Loader, Node, LoaderIgnore), True)
    node.a, node.b.c, node.d.e, node.h.i, node.as_dict
    with pytest.raises(RuntimeError):
        node.a = 2
    Node({"x": {"y": 1}, "l": [{"z": 2}]}).as_dict


def argument_errors(Loader, Node, LoaderIgnore):
    for make, arguments in [(Node, {"config": [1]}),
                            (Node, {"config": {}, "read_only": 1}),
                            (LoaderIgnore, {"files": "x"}),
                            (LoaderIgnore, {"bogus": 1}),
                            (Loader, {"paths": "x"})]:
        Loader._Loader__instance = None
        with pytest.raises(TypeError):
            make(**arguments)


DEEP = {}
_level = DEEP
for _ in range(40_000):
    _level["k"] = _level = {}


def deep_mapping(Loader, Node, LoaderIgnore):
    """A node of a 40,000-deep mapping: `RecursionError`, every level
    unwound."""
    with pytest.raises(RecursionError):
        Node(DEEP)


def growth_per_run(work, classes):
    work(*classes)
    before = settled_total()
    for _ in range(RUNS):
        work(*classes)
    return (settled_total() - before) / RUNS


@pytest.fixture
def tree(reset_loader, in_tmp, monkeypatch):
    """The small tree, in the working directory; the variables. Two
    sources share `b`, and the files and the variables `d`: their entries
    merge key by key."""
    (in_tmp / "conf").mkdir()
    (in_tmp / "conf" / "a.yaml").write_text("a: 1\nb: {c: [1, {n: 2}]}\n")
    (in_tmp / "conf" / "b.json").write_text('{"b": {"m": 3}, "d": {"e": "x"}}')
    (in_tmp / "conf" / "c.py").write_text("F = {'g': 1}\n")
    (in_tmp / "conf" / "broken.yaml").write_text("a: [\n")
    (in_tmp / "conf" / "skip.tmp").write_text("")
    monkeypatch.setenv("APPX__D__F", "1")
    monkeypatch.setenv("APPX__H__I", "1")
    monkeypatch.setenv("APPX__J", "2")


def test_modules_count_their_references_in_the_total():
    # A module built against the release headers (no Py_DEBUG) changes
    # counts the total never sees: objects it frees leave the total higher
    # by references nobody leaked.
    assert uncounted_modules() == []


@pytest.mark.parametrize("work", [load, use_nodes, argument_errors,
                                  deep_mapping])
def test_reference_total_grows_as_for_the_models(tree, work):
    grown = growth_per_run(work, native())
    model_grown = growth_per_run(work, plain())
    assert abs(grown - model_grown) < 1, (grown, model_grown)
