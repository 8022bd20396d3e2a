"""The reference-leak mode of the test suite, on a debug build of Python.

``--refleaks=WARMUPS:RUNS`` (as CPython's own ``-R``; ``3:3`` is the usual
choice) runs each selected test WARMUPS times to fill what caches it
fills, then RUNS times more, each a whole run of the test with its
function-scoped fixtures, and notes how far each of those runs moved the
interpreter's reference total (``sys.gettotalrefcount()``, read by
``settled_total``: after a collection, with the caches that outlive a run
emptied). A test whose total grew in every measured run holds on to
something each time: it fails with the figures. Then the test runs once
more as usual, and reports as usual.

Only a debug build (``Py_DEBUG``) keeps the total, and the total counts the
references a module takes and drops only where the module was built for
that build's ABI: a module built against the release headers changes
counts without telling the interpreter, so objects it frees (or keeps)
move the total by references nobody leaked. The mode refuses such a build
(``uncounted_modules``) rather than report its noise as leaks.
"""

import array
import gc
import importlib
import itertools
import re
import sys
from pathlib import Path

import pytest
from _pytest.fixtures import FixtureDef
from _pytest.runner import runtestprotocol

NATIVE_MODULES = ("vandrel.extensions", "vandrel.exclusion", "vandrel.loader",
                  "vandrel.node")

# What a module built for a debug interpreter calls for every reference it
# takes: its count then moves the interpreter's total.
COUNTS_IN_TOTAL = b"_Py_INCREF_IncRefTotal"

leak_deltas = pytest.StashKey[list]()


def uncounted_modules():
    """The native modules whose reference counting the interpreter's total
    does not see (built without ``Py_DEBUG``), by name."""
    return [name for name in NATIVE_MODULES
            if COUNTS_IN_TOTAL not in
            Path(importlib.import_module(name).__file__).read_bytes()]


def pytest_addoption(parser):
    parser.addoption(
        "--refleaks", metavar="WARMUPS:RUNS", type=_warmups_and_runs,
        help="run each selected test WARMUPS+RUNS times on a debug build "
             "of Python and fail it where its reference total grows in "
             "each of the last RUNS (e.g. 3:3)")


def _warmups_and_runs(text):
    match = re.fullmatch(r"(\d+):([1-9]\d*)", text)
    if not match:
        raise ValueError(f"expected WARMUPS:RUNS, e.g. 3:3, not {text!r}")
    return int(match[1]), int(match[2])


def pytest_configure(config):
    if not config.getoption("refleaks"):
        return
    if not hasattr(sys, "gettotalrefcount"):
        raise pytest.UsageError(
            "--refleaks needs a debug build of Python (sys.gettotalrefcount), "
            "e.g. bash scripts/run-tests --python 3.14d")
    if uncounted := uncounted_modules():
        raise pytest.UsageError(
            f"--refleaks: {', '.join(uncounted)} not built for this debug "
            f"interpreter's ABI (without Py_DEBUG): the reference total "
            f"cannot see its counts; rebuild against the debug build's "
            f"headers")


def settled_total():
    """The interpreter's reference total with no garbage left and the
    caches that outlive a run emptied, as CPython's own ``-R`` reads it:
    it then moves by exactly the references a run keeps."""
    clear_caches()
    gc.collect()
    return sys.gettotalrefcount()


def clear_caches():
    """Empty the caches that keep what a run leaves them beyond the run.

    The interpreter's type cache holds a name for each of its thousands of
    entries, replaced as any code runs, so each run moves the total up or
    down by a few references. ``AttributeManager`` keeps its setters for up
    to 256 classes, and with them each class a test makes, until it empties
    them. Hypothesis keeps a ``ConjectureData`` for each ``Random`` it draws
    a choice with, by a weak key that its own value holds, so neither ever
    goes: 55 references for each run of a generated test. And it keeps
    the last 1,024 strategies made by its functions (a composite strategy
    makes new ones as it draws: thousands of references a run)."""
    from hypothesis.internal.conjecture import data as hypothesis_data
    from hypothesis.strategies._internal import utils as hypothesis_utils
    from vandrel import tools_common

    if hasattr(sys, "_clear_internal_caches"):  # from 3.13 on
        sys._clear_internal_caches()
    else:
        sys._clear_type_cache()
    tools_common._setters.clear()
    getattr(hypothesis_data, "_DRAW_CHOICE_DATA", {}).clear()
    hypothesis_utils.clear_strategy_cache()


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    """Run the test repeatedly, unseen, before the run that reports."""
    setting = item.config.getoption("refleaks")
    if not setting:
        return None
    warmups, runs = setting
    # The readings around the measured runs (a reading, a collection and
    # caches emptied, costs more than most tests: none is taken between
    # warm-ups), kept where they hold no object the next reading counts.
    totals = array.array("q", bytes(8 * (runs + 1)))
    if not warmups:
        totals[0] = settled_total()
    for round_ in range(warmups + runs):
        # Torn down up to the test's own node: the fixtures of wider
        # scopes stay up between runs.
        reports = runtestprotocol(item, nextitem=item.parent, log=False)
        failed = any(report.failed for report in reports)
        del reports
        # What the runner keeps of a run: output capture's notes for its
        # report, and the finalizers of its fixtures left with wider ones.
        item._report_sections.clear()
        _drop_finished_finalizers(item)
        if failed:
            return None  # the run that reports shows the failure
        # Read with nothing else under way.
        if round_ + 1 >= warmups:
            totals[round_ + 1 - warmups] = settled_total()
    deltas = [after - before for before, after in itertools.pairwise(totals)]
    item.stash[leak_deltas] = deltas
    return None


def _drop_finished_finalizers(item):
    """A fixture that depends on one of a wider scope (``tmp_path`` on the
    session's ``tmp_path_factory``) leaves it a finalizer for each run,
    kept until the wider one ends, though it does nothing once the fixture
    has finished: those are dropped, so that the runner's own bookkeeping
    does not read as a leak."""
    for fixturedefs in item._fixtureinfo.name2fixturedefs.values():
        for fixturedef in fixturedefs:
            fixturedef._finalizers[:] = [
                finalizer for finalizer in fixturedef._finalizers
                if not _finished(finalizer)]


def _finished(finalizer):
    fixturedef = getattr(getattr(finalizer, "func", None), "__self__", None)
    return isinstance(fixturedef, FixtureDef) and \
        fixturedef.cached_result is None


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    report = yield
    deltas = item.stash.get(leak_deltas, None)
    if call.when == "call" and report.passed and deltas and \
            all(delta > 0 for delta in deltas):
        report.outcome = "failed"
        report.longrepr = (
            f"reference leak: the total grew in each of {len(deltas)} runs, "
            f"by {deltas} (sum {sum(deltas)})")
    return report
