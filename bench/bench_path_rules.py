"""Path rules in a load: `Loader(...)` over the load benchmark's tree of
2,000 files with ten path rules, against the same load without rules.

The rules name folders near the tree's own (siblings, deeper levels that do
not exist, other children of the tree's parent) and skip none of its files,
so both loads read the same files: the difference is the test of every
candidate against every rule. For information: the same rules as objects of
a `PosixPath` subclass, which the test leaves to Python's own
`abs_path == rule or rule in abs_path.parents`; and what the rules add to
`is_ignored` per candidate, measured on the candidates alone, where the
parsing does not blur it.
"""
from pathlib import Path, PosixPath

import harness
from bench_load import plain_load, tree_in_tmp
from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader


class RulePath(PosixPath):
    """Path rules the native test leaves to Python."""


def near_misses(root):
    """Ten folders beside, below or above the tree's folders; none holds
    a file of the tree."""
    return [root / "service7" / "part4" / "level9",
            root / "service1" / "part1" / "level1" / "settings1.py.bak",
            root / "service2" / "part9",
            root / "service3x",
            root / "service",
            root / "settings",
            root.parent / "conf2",
            root.parent / "co",
            root.parent / "other" / "service0",
            Path("/srv/app/conf")]


def run():
    with tree_in_tmp():
        native = LoaderIgnore(paths=near_misses(Path("conf").resolve()))
        python = LoaderIgnore(paths=[])
        python.paths.extend(RulePath(rule) for rule in native.paths)
        without = LoaderIgnore()
        assert (plain_load(native) == plain_load(python)
                == plain_load(without))

        harness.slowdown(
            "load of 2,000 files with ten path rules vs without rules",
            lambda: plain_load(native), lambda: plain_load(without),
            at_most=1.05, rounds=7)
        harness.note(
            "the same load, the rules tested by Python's expression, "
            "vs without rules", lambda: plain_load(python),
            lambda: plain_load(without), rounds=5, as_time=True)

        candidates = [f for f in Path("conf").rglob("*") if f.is_file()]

        def ask(rules):
            return lambda: [rules.is_ignored(path=f) for f in candidates]

        assert ask(native)() == ask(python)() == ask(without)()
        for test, rules in (("the C++ test", native),
                            ("Python's expression", python)):
            harness.extra_cost(
                f"is_ignored over the {len(candidates):,} candidates, "
                f"ten rules by {test} vs none",
                ask(rules), ask(without), items=len(candidates))
        Loader._Loader__instance = None
