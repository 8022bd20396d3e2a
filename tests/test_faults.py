"""Faults around a load: interruptions, broken files over many loads, a
directory that changes under the load, and very large inputs.

After any of them the process must be as before: no configuration module in
the module table, no file left open, and a loader that an interrupted load
leaves unconfigured.
"""

import contextlib
import io
import json
import os
import subprocess
import sys
import textwrap

import pytest

import models
from test_file_reader import config_modules
from trees import write
from vandrel.loader import Loader

pytestmark = pytest.mark.usefixtures("reset_loader")

SANITIZED = bool(os.environ.get("VANDREL_SANITIZED"))


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))



def quietly(call):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        return call(), out.getvalue()


def is_configured(loader):
    return hasattr(loader, "_Loader__config")


# ---------------------------------------------------------------------------
# Interruptions
# ---------------------------------------------------------------------------

def test_interrupt_raised_by_a_configuration_file(in_tmp, capsys):
    write(in_tmp, {"conf/a.py": "A = 1\n", "conf/b.yaml": "b: 2\n",
                   "conf/c.json": '{"c": 3}', "conf/m.py": "raise KeyboardInterrupt\n"})
    descriptors = open_descriptors()
    with pytest.raises(KeyboardInterrupt):
        Loader(paths=["conf"])
    assert config_modules() == []
    assert open_descriptors() == descriptors
    assert not is_configured(Loader._Loader__instance)
    assert capsys.readouterr().out == ""
    # The next construction loads afresh, from its own arguments.
    (in_tmp / "conf/m.py").write_text("M = 4\n")
    assert Loader(paths=["conf"]).config == {"A": 1, "M": 4, "b": 2, "c": 3}


# A long load interrupted from a signal handler at a point spread over the
# whole load, again and again, in a process of its own. Each time: the
# module table, the open files and the loader are checked, and where the
# interruption landed is noted.
INTERRUPTED_LOADS = """
import json, os, signal, sys, traceback
from pathlib import Path
from vandrel.loader import Loader

root, rounds, most = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
signal.signal(signal.SIGALRM, signal.default_int_handler)

def descriptors():
    return len(os.listdir("/proc/self/fd"))

def load():
    Loader._Loader__instance = None
    return Loader(paths=[root, "env"], env_prefix="FAULTS", env_separator="__")

import time
full = load().config
durations = []
for _ in range(3):
    start = time.perf_counter()
    load()
    durations.append(time.perf_counter() - start)
duration = min(durations)
base = descriptors()
places, completed = set(), 0

def covered():
    # the discovery's traversal, a Python configuration file, the YAML parser
    return ("pathlib" in places
            and any(p.startswith("m") and p.endswith(".py") for p in places)
            and places & {"reader.py", "scanner.py", "parser.py",
                          "composer.py", "constructor.py", "resolver.py"})

i = 0
while i < rounds or (not covered() and i < most):
    i += 1
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, max(duration * ((i * 0.618) % 1), 1e-6))
            load()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt as error:
        last = traceback.extract_tb(error.__traceback__)[-1]
        if not hasattr(Loader._Loader__instance, "_Loader__config"):
            # pathlib is a module on 3.12 and a package on 3.13
            where = Path(last.filename)
            places.add("pathlib" if "pathlib" in (where.stem, where.parent.name)
                       else where.name)
    # Whole or not at all: an interrupted load leaves the loader
    # unconfigured (an interruption just after it may find it loaded).
    if hasattr(Loader._Loader__instance, "_Loader__config"):
        completed += 1
        assert Loader._Loader__instance.config == full
    assert [m for m in sys.modules if m.startswith("config_module_")] == []
    assert descriptors() == base, (descriptors(), base)
assert load().config == full
print(json.dumps({"places": sorted(places), "completed": completed,
                  "covered": bool(covered()), "rounds": i}))
"""


def test_interrupts_from_a_signal_handler_during_long_loads(tmp_path):
    files = {}
    for i in range(10):
        files[f"py/m{i}.py"] = (f"import os\nP{i} = len([n * 2 for n in range(3000)])\n"
                                f"Q{i} = {{'k': os.sep}}\n")
        files[f"yaml/y{i}.yaml"] = "".join(
            f"y{i}_{j}: {{a: [1, 2, three], b: {{c: d}}}}\n" for j in range(10))
        files[f"json/j{i}.json"] = json.dumps(
            {f"j{i}_{j}": {"a": [1, 2], "b": "c"} for j in range(10)})
    write(tmp_path, files)
    # Under the sanitizers a few rounds, for the memory checks on the ways
    # out; where the interruptions land is left to the plain run.
    rounds, most = (15, 15) if SANITIZED else (120, 600)
    result = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_LOADS, str(tmp_path), str(rounds),
         str(most)], capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    # Most loads were cut short, at points all over the load: in the
    # discovery's traversal, inside Python configuration files and in the
    # YAML parser at least.
    assert report["completed"] < report["rounds"] / 2, report
    assert report["covered"] or SANITIZED, report


# ---------------------------------------------------------------------------
# Many loads of broken files
# ---------------------------------------------------------------------------

BROKEN_TREE = {
    "tree/good.yaml": "good: {a: 1}\n", "tree/bad.yaml": "a: [\n",
    "tree/latin.json": b'{"a": "\xe9"}', "tree/empty.json": "",
    "tree/deep.json": "[" * 5000, "tree/raises.py": "R = 1\nraise ValueError('no')\n",
    "tree/syntax.py": "x = (\n", "tree/ok.py": "OK = [1, 2]\n",
    "tree/sub/null.yaml": "", "tree/sub/notes.txt": "not read\n",
}


def test_a_thousand_loads_of_broken_files_keep_descriptors_flat(in_tmp):
    write(in_tmp, BROKEN_TREE)
    (in_tmp / "tree/dir.json").mkdir()
    (in_tmp / "tree/gone.yaml").symlink_to("nowhere.yaml")

    def load():
        Loader._Loader__instance = None
        return Loader(paths=["tree"]).config

    first, printed = quietly(load)
    assert first == {"OK": [1, 2], "good": {"a": 1}}
    assert printed.count("Failed to load") == 6
    descriptors = open_descriptors()
    for _ in range(100 if SANITIZED else 1000):
        assert quietly(load) == (first, printed)
    assert open_descriptors() == descriptors
    assert config_modules() == []


# ---------------------------------------------------------------------------
# A directory changing under the load
# ---------------------------------------------------------------------------

class Meddling:
    """Ignore rules that change the tree while the load asks them: at the
    `at`-th file asked about, `change(seen)` runs with the files seen so far.
    Nothing is ignored."""

    def __init__(self, at, change):
        self.at, self.change, self.seen = at, change, []

    def is_ignored(self, path=None, name=None):
        if path is not None:
            self.seen.append(path)
            if len(self.seen) == self.at:
                self.change(self.seen)
        return False


def keyed_tree(root, count):
    """Files whose content names them, so the result shows which were read."""
    files = {}
    for i in range(count):
        folder = ("", "sub/", "sub/deeper/")[i % 3]
        files[f"{folder}f{i}.json"] = json.dumps({f"f{i}": i})
    write(root, files)


def test_entries_removed_and_added_during_the_walk(tmp_path, capsys):
    keyed_tree(tmp_path, 12)

    def change(seen):
        # Everything not yet walked goes, subdirectories included; new
        # files and a new subdirectory appear.
        for path in sorted(tmp_path.rglob("*"), reverse=True):
            if path not in seen:
                path.rmdir() if path.is_dir() else path.unlink()
        write(tmp_path, {"new.json": '{"new": 1}', "fresh/n.json": '{"n": 1}'})

    rules = Meddling(1, change)
    config = Loader(paths=[tmp_path], ignore=rules).config
    assert len(config) < 12
    expected = {}
    for path in rules.seen:
        if path.exists():
            expected.update(json.loads(path.read_text()))
    assert config == expected
    assert capsys.readouterr().out == ""


def test_files_vanish_or_change_between_the_walk_and_the_read(tmp_path,
                                                              capsys):
    keyed_tree(tmp_path, 9)
    changed = {}

    def change(seen):
        # Files already found: one removed, one a directory now, one a
        # broken link, one no longer UTF-8, one rewritten.
        gone, folder, link, latin, rewritten = seen[:5]
        gone.unlink()
        folder.unlink()
        folder.mkdir()
        link.unlink()
        link.symlink_to("nowhere")
        latin.write_bytes(b'{"x": "\xff"}')
        rewritten.write_text('{"rewritten": true}')
        changed.update(folder=folder, latin=latin, rewritten=rewritten)

    rules = Meddling(9, change)
    config = Loader(paths=[tmp_path], ignore=rules).config
    expected = {}
    for path in sorted(rules.seen[5:] + [changed["rewritten"]],
                       key=lambda path: path.name):
        expected.update(json.loads(path.read_text()))
    assert config == expected
    out = capsys.readouterr().out.splitlines()
    assert sorted(out) == sorted([
        f'Failed to load "{changed["folder"]}": [Errno 21] Is a directory: '
        f"'{changed['folder']}'",
        f'Failed to load "{changed["latin"]}": \'utf-8\' codec can\'t decode '
        "byte 0xff in position 7: invalid start byte"])


def test_a_configuration_file_that_changes_its_siblings(in_tmp):
    code = textwrap.dedent("""\
        from pathlib import Path as _Path
        _here = _Path(__file__).parent
        (_here / "b.yaml").unlink()
        (_here / "c.json").unlink()
        (_here / "c.json").mkdir()
        (_here / "d.yaml").write_bytes(b"d: \\xff\\n")
        (_here / "e.json").unlink()
        (_here / "e.json").symlink_to("nowhere")
        (_here / "f.yaml").write_text("f: 6\\n")
        A = 1
        """)
    files = {"conf/a.py": code, "conf/b.yaml": "b: 2\n", "conf/c.json": "{}",
             "conf/d.yaml": "d: 4\n", "conf/e.json": '{"e": 5}',
             "conf/g.json": '{"g": 7}'}
    write(in_tmp, files)
    native = quietly(lambda: Loader(paths=["conf"]).config)
    # The same tree again, read by the plain-Python model of the loader.
    for path in sorted((in_tmp / "conf").rglob("*"), reverse=True):
        path.rmdir() if path.is_dir() and not path.is_symlink() else path.unlink()
    write(in_tmp, files)
    model = quietly(lambda: models.Loader(paths=["conf"]).config)
    assert native == model
    config, printed = native
    assert config == {"A": 1, "g": 7}
    assert printed.count("Failed to load") == 2
    assert config_modules() == []


# ---------------------------------------------------------------------------
# Very large inputs
# ---------------------------------------------------------------------------

# Loads one location in a process of its own and reports the resident
# memory it kept (the parsed data, as the process holds it) and the peak of
# the resident size during the load, both over the resident size before it.
MEASURED_LOAD = """
import json, os, sys, time
from vandrel.loader import Loader

def status(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak restarts from the present size
before = status("VmRSS")
start = time.perf_counter()
config = Loader(paths=[sys.argv[1]]).config
seconds = time.perf_counter() - start
print(json.dumps({"kept": status("VmRSS") - before,
                  "peak": status("VmHWM") - before,
                  "entries": len(config), "seconds": seconds}))
"""


def section(i):
    """One realistic configuration section."""
    return {"host": f"host-{i}.example.org", "port": 1000 + i % 50000,
            "enabled": i % 2 == 0, "tags": ["alpha", "beta", f"t{i}"],
            "ratio": i / 7, "path": f"/srv/app/{i}/data"}


def measured_load(location):
    result = subprocess.run([sys.executable, "-c", MEASURED_LOAD,
                             str(location)],
                            capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# The memory bound is not checked under the sanitizers: their shadow memory,
# redzones and quarantine make the resident size say nothing about the code.
@pytest.mark.skipif(sys.platform != "linux", reason="reads /proc")
def test_a_fifty_megabyte_json_file(tmp_path):
    megabytes = 2 if SANITIZED else 50
    path = tmp_path / "big.json"
    count = megabytes * 1_000_000 // 170
    path.write_text(json.dumps(
        {f"section_{i}": section(i) for i in range(count)}))
    assert path.stat().st_size >= megabytes * 1_000_000
    report = measured_load(path)
    assert report["entries"] == count
    if not SANITIZED:
        assert report["peak"] <= 2 * report["kept"], report


@pytest.mark.skipif(sys.platform != "linux", reason="reads /proc")
def test_a_directory_of_twenty_thousand_files(tmp_path):
    count = 1000 if SANITIZED else 20_000
    for folder in range(100):
        os.mkdir(tmp_path / f"d{folder}")
    for i in range(count):
        text = json.dumps({f"section_{i}": section(i)}).encode()
        descriptor = os.open(tmp_path / f"d{i % 100}" / f"f{i}.json",
                             os.O_WRONLY | os.O_CREAT)
        os.write(descriptor, text)
        os.close(descriptor)
    report = measured_load(tmp_path)
    assert report["entries"] == count
    if not SANITIZED:
        assert report["peak"] <= 2 * report["kept"], report


# PyYAML's safe loader is written in Python and composes the whole node
# graph of a document before it builds the values: it needs about ten times
# the memory of what it returns, and reads some hundred kilobytes a second.
# The load must call it as it is, so the YAML case is small, measured with
# tracemalloc (which sees the graph come and go), and bounded by what
# `yaml.safe_load` itself needs for the same file.
YAML_LOAD = """
import gc, json, sys, tracemalloc
from pathlib import Path
import yaml
from vandrel.loader import Loader

def measured(work):
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        result = work()
        gc.collect()  # the parser's own reference cycles
        kept, peak = tracemalloc.get_traced_memory()
        return result, kept - before, peak - before
    finally:
        tracemalloc.stop()

path, small = Path(sys.argv[1]), Path(sys.argv[2])
Loader(paths=[small])  # first use: imports and caches
Loader._Loader__instance = None
config, kept, peak = measured(lambda: Loader(paths=[path]).config)
del config
with path.open(encoding="utf-8") as file:
    data, plain_kept, plain_peak = measured(lambda: yaml.safe_load(stream=file))
print(json.dumps({"kept": kept, "peak": peak, "plain_kept": plain_kept,
                  "plain_peak": plain_peak, "entries": len(data)}))
"""


def test_a_large_yaml_file_needs_no_more_than_the_parser(tmp_path):
    import yaml
    count = 50 if SANITIZED else 300
    path, small = tmp_path / "big.yaml", tmp_path / "small.yaml"
    path.write_text(yaml.safe_dump(
        {f"section_{i}": section(i) for i in range(count)}, sort_keys=False))
    small.write_text(yaml.safe_dump({"section": section(0)}))
    result = subprocess.run([sys.executable, "-c", YAML_LOAD, str(path),
                             str(small)],
                            capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["entries"] == count
    if not SANITIZED:
        assert report["kept"] <= 1.1 * report["plain_kept"], report
        assert report["peak"] <= 1.1 * report["plain_peak"], report


# ---------------------------------------------------------------------------
# Memory exhausted
# ---------------------------------------------------------------------------

# Every allocation from the n-th on fails, for each n in turn, inside the
# operations whose work is native code: the merge, Node and the environment
# reader on values it types itself. (The interpreter itself does not survive
# this everywhere in 3.12: its parser, pathlib and the raising of some errors
# crash as well from plain Python. So the readers of files, the literal
# evaluation, the ignore rules and the error paths are left out.)
EXHAUSTED = """
import collections, sys, _testcapi
from vandrel.loader import Loader
from vandrel.node import Node

ENV = {"APP__DB__HOST": "db.local", "APP__DB__PORT": "5432", "APP__X": "on",
       "APP__L": "[1, 'a']", "APP__P": "/srv/x", "APP__Y": "-12", "B": "1"}
CONFIG = {"a": {"b": [1, {"c": 2}]}, "log-level": 3,
          "l": [{"x": 1}, {"y-z": [2]}, collections.OrderedDict(o=1)]}

def merge():
    current = {"a": {"b": 1}, "l": [1], "o": collections.OrderedDict(x={"y": 1})}
    Loader._Loader__enrich(current, {"a": {"c": {"d": 2}}, "l": [2], "n": None,
                                     "o": {"x": {"z": 2}}})

def node():
    locked = Node(CONFIG, read_only=True)
    locked.as_dict, repr(locked), locked.a.b

def environment():
    Loader._Loader__load_config__from_env(ENV, "APP", "__")

failed = collections.Counter()
for operation in (merge, node, environment):
    operation()
    for n in range(1, 400):
        exhausted = False
        _testcapi.set_nomemory(n, 0)
        try:
            operation()
        except MemoryError:
            exhausted = True
        finally:
            _testcapi.remove_mem_hooks()
        failed[operation.__name__] += exhausted
print(" ".join(f"{name}={count}" for name, count in sorted(failed.items())))
"""


def test_memory_exhausted_inside_native_work_raises_memory_error():
    pytest.importorskip("_testcapi")
    result = subprocess.run([sys.executable, "-c", EXHAUSTED],
                            capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    counts = dict(item.split("=") for item in result.stdout.split())
    assert all(int(counts[name]) > 0 for name in
               ("merge", "node", "environment")), result.stdout
