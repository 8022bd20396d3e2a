"""Shared fixtures for the vandrel test suite."""

import contextlib
import ctypes
import gc
import os
import re
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

# --refleaks=WARMUPS:RUNS, on a debug build of Python.
pytest_plugins = ("refleaks",)

# Generated tests are deterministic in CI: the same examples every run, no
# example database, no time limit per example (the machine is shared, and the
# sanitizer build is several times slower). The sanitizer run
# (scripts/run-sanitized sets VANDREL_SANITIZED) tries fewer examples.
settings.register_profile("vandrel", derandomize=True, database=None,
                          deadline=None, print_blob=True)
settings.register_profile("sanitized", settings.get_profile("vandrel"),
                          max_examples=25,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("sanitized" if os.environ.get("VANDREL_SANITIZED")
                      else "vandrel")


def pytest_addoption(parser):
    parser.addoption(
        "--provisioning", action="store_true",
        help="also provision Python from nothing into a new cache and find "
             "the system unchanged (Debian, the network, about a minute)")


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Run the test inside an empty temporary working directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def env(monkeypatch, request):
    """Set environment variables in order (a reader sees them in that
    order), with no other variable of the test module's prefix ``P``
    around."""
    for name in list(os.environ):
        if name.startswith(request.module.P):
            monkeypatch.delenv(name)

    def set_all(**variables):
        for name, value in variables.items():
            monkeypatch.setenv(name, value)
    return set_all


@pytest.fixture
def reset_loader(in_tmp):
    """Give the test a Loader class with no registered instance.

    The singletons of Loader and of its plain-Python model are cleared
    before and after the test, so constructions in one test never see the
    instance configured by another.
    """
    import models
    from vandrel.loader import Loader

    Loader._Loader__instance = models.Loader._Loader__instance = None
    yield Loader
    Loader._Loader__instance = models.Loader._Loader__instance = None


# --- paths the load may not read -----------------------------------------------

# Runs in a new interpreter: imports what the code needs (the command line
# also imports locale and shutil when it runs, and from 3.15 on pathlib
# imports glob when it first walks a tree), then drops root's privileges
# (root reads everything; the interpreter itself may live where the
# unprivileged user cannot go, hence the imports first). Exit status 77:
# permissions deny nothing here.
UNPRIVILEGED = """\
import os, sys
import glob, importlib, locale, pkgutil, shutil, vandrel
# The command line and the checker import their parts as they need them:
# import them all while the files can still be read (typed settings, which
# need pydantic, and the command line's __main__ left out).
def import_all(package):
    for found in pkgutil.iter_modules(package.__path__,
                                      package.__name__ + "."):
        if found.name.rpartition(".")[2] not in ("__main__", "settings"):
            module = importlib.import_module(found.name)
            if found.ispkg:
                import_all(module)
import_all(vandrel)
if os.geteuid() == 0:
    try:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    except OSError:
        sys.exit(77)
try:
    os.listdir(os.path.join(os.path.dirname(os.getcwd()), "probe"))
except PermissionError:
    pass
else:
    sys.exit(77)
"""


@pytest.fixture
def unprivileged():
    """Make a tree every user can traverse (a test's tmp_path lies under a
    directory only its owner may enter) and run Python code over it as an
    unprivileged user: ``run(files, locked, code)`` writes ``files``, makes
    each path of ``locked`` (a dict of path to mode) inaccessible, runs
    ``code`` there and returns the finished process. Skips where no
    privileges can be dropped and permissions deny nothing."""
    import shutil
    import subprocess
    import tempfile

    from trees import write

    outer = Path(tempfile.mkdtemp(prefix="vandrel-"))
    outer.chmod(0o755)
    (outer / "probe").mkdir(mode=0o000)
    top = outer / "tree"
    top.mkdir(mode=0o755)

    def run(files, locked, code):
        write(top, files)
        for path in top.rglob("*"):
            path.chmod(0o755 if path.is_dir() else 0o644)
        for name, mode in locked.items():
            (top / name).chmod(mode)
        result = subprocess.run([sys.executable, "-c", UNPRIVILEGED + code],
                                cwd=top, capture_output=True, text=True)
        if result.returncode == 77:
            pytest.skip("no privileges to drop, and permissions deny "
                        "nothing here")
        return result

    yield run
    for path in [outer / "probe", *top.rglob("*")]:
        if not path.is_symlink():
            path.chmod(0o755)
    shutil.rmtree(outer)


# --- leak check under the sanitizers (scripts/run-sanitized) -------------------

# Processes started by the tests inherit this environment: they take the
# sanitizer options meant for them (no leak attribution, fast unwinding).
if os.environ.get("VANDREL_CHILD_ASAN_OPTIONS"):
    os.environ["ASAN_OPTIONS"] = os.environ["VANDREL_CHILD_ASAN_OPTIONS"]


def pytest_sessionfinish(session):
    """Fail the session on memory leaked by vandrel's own code.

    Only under the sanitizer build, which sets VANDREL_LEAK_REPORT: the leak
    checker runs once, here, and only reports whose allocation stack passes
    through one of vandrel's modules count; the interpreter's own
    allocations are its business.
    """
    report_path = os.environ.get("VANDREL_LEAK_REPORT")
    if not report_path:
        return
    gc.collect()
    with open(report_path, "w") as report, _stderr_to(report):
        ctypes.CDLL(None).__lsan_do_recoverable_leak_check()
    ours = [block for block in _leak_blocks(Path(report_path).read_text())
            if "/vandrel/" in block and not _tracemalloc_record(block)]
    if ours:
        sys.stderr.write("".join(ours))
        sys.stderr.write(f"{len(ours)} leak(s) in vandrel's code; the full "
                         f"report is {report_path}\n")
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


@contextlib.contextmanager
def _stderr_to(file):
    sys.stderr.flush()
    saved = os.dup(2)
    os.dup2(file.fileno(), 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def _tracemalloc_record(block):
    """Whether the leaked block is one of tracemalloc's own records (a copy
    of a traceback, allocated with its raw allocator), which the interpreter
    does not free when tracing stops; the stack passes through vandrel only
    because the traced allocation happened there."""
    first_frames = block.splitlines()[1:3]
    return any("in raw_malloc Python/tracemalloc.c" in frame
               for frame in first_frames)


def _leak_blocks(text):
    """The reports of single leaks, each with its allocation stack."""
    return re.findall(r"^(?:Direct|Indirect) leak of .*?(?=^\S|\Z)", text,
                      flags=re.MULTILINE | re.DOTALL)
