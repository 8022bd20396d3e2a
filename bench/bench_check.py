"""The checker: `check()` as `python -m vandrel --check` runs it, and
`explain()` of one key as `--explain` runs it, against a plain `Loader`
load of the same settings, over the load benchmark's tree of 2,000 files
and the environment.
"""
import harness
from bench_load import SETTINGS, plain_load, tree_in_tmp
from vandrel.check import check, explain
from vandrel.loader import Loader


def run():
    with tree_in_tmp() as ignore:

        def load():
            return plain_load(ignore)

        def checked():
            return check(**SETTINGS, ignore=ignore)

        def explained():
            return explain(**SETTINGS, ignore=ignore, key="section7.id")

        findings = checked()
        assert not [f for f in findings if f.severity == "error"], findings
        assert len(explained().entries) > 1
        harness.slowdown("check of 2,000 files and the environment",
                         checked, load, at_most=1.5, rounds=5)
        harness.note("explain of one key, same tree", explained, load,
                     rounds=5, as_time=True)
        Loader._Loader__instance = None
