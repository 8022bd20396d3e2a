"""The checker: `check()` as `python -m vandrel --check` runs it, against a
plain `Loader` load of the same settings, over the load benchmark's tree
of 2,000 files and the environment.
"""
import contextlib
import os
import tempfile
from pathlib import Path

import harness
from bench_load import build_tree, rules
from vandrel.check import check
from vandrel.loader import Loader

SETTINGS = dict(paths=["conf", "env"], env_prefix="BENCH",
                env_separator="__")


def run():
    with tempfile.TemporaryDirectory() as tmp, contextlib.chdir(tmp):
        root = Path(tmp) / "conf"
        build_tree(root)
        os.environ["BENCH__SERVICE__WORKERS"] = "4"
        ignore = rules(root)

        def load():
            Loader._Loader__instance = None
            return Loader(**SETTINGS, ignore=ignore).config

        def checked():
            return check(**SETTINGS, ignore=ignore)

        findings = checked()
        assert not [f for f in findings if f.severity == "error"], findings
        harness.slowdown("check of 2,000 files and the environment",
                         checked, load, at_most=1.5, rounds=5)
        Loader._Loader__instance = None
