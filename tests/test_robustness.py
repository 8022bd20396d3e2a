"""Repeated use does not leak memory or references, and reference cycles
are collected."""

import collections
import contextlib
import copy
import dataclasses
import functools
import gc
import io
import json
import os
import pathlib
import subprocess
import sys
import time
import tracemalloc
import weakref
from pathlib import Path

import pytest
import yaml

import tools.common
import vandrel.exclusion
import vandrel.extensions
import vandrel.loader
import vandrel.node
from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions, _Extensions
from vandrel.loader import Loader
from vandrel.node import Node

# The sanitizer build runs every path here too, a few times over.
SANITIZED = bool(os.environ.get("VANDREL_SANITIZED"))
ROUNDS = 40 if SANITIZED else 1000
UNTRACED_WARM_UP_SECONDS = 3


class StrSub(str):
    pass


def fails(error, call, *args, **kwargs):
    """Run an error path through to its message: `call` must raise `error`,
    whose text and notes are then built as a caller would see them."""
    try:
        call(*args, **kwargs)
    except error as exc:
        str(exc), repr(exc), getattr(exc, "__notes__", None)
    else:
        raise AssertionError(f"{call} did not raise {error.__name__}")


def build_rule_set():
    LoaderIgnore(file="a.yaml", files=["b.yaml", Path("c")], file_mask="*.x",
                 file_masks=["*.y"], path="p", paths=["q"], path_mask="*/z/*",
                 path_masks=["*/w/*"], env_name="A", env_names=["B"],
                 env_name_mask="C*", env_name_masks=["D*"])


RULES = LoaderIgnore(files=["skip.yaml"], file_masks=["*.tmp"],
                     paths=["/nowhere/at/all"], path_masks=["*/hidden/*"],
                     env_names=["HOME"], env_name_masks=["APP_*"])
CANDIDATE = Path("/srv/conf/app.yaml")


def decide():
    RULES.is_ignored(CANDIDATE, "OTHER")
    RULES.is_ignored(path=CANDIDATE)
    RULES.is_ignored(name="APP_X")
    RULES.is_ignored(name="HOME")
    RULES.is_ignored(Path("/srv/hidden/x.tmp"))
    RULES.is_ignored()


UNFIT = LoaderIgnore(file_masks=[5], env_name_masks=[b"x"])
UNFIT.files.append("not a path")


# Path.resolve() raises for a symbolic link loop up to 3.12; from 3.13 on it
# leaves the loop unresolved.
LOOPS_RAISE = sys.version_info < (3, 13)


def rule_set_errors():
    fails(TypeError, LoaderIgnore, files=("a",))
    fails(TypeError, LoaderIgnore, paths=[5])
    fails(TypeError, LoaderIgnore, env_name=StrSub("x"))
    fails(TypeError, LoaderIgnore, file_mask=1, files=2)
    fails(TypeError, LoaderIgnore, bogus=1)
    fails(TypeError, LoaderIgnore, "a", file="b")
    if LOOPS_RAISE:
        fails(RuntimeError, LoaderIgnore, path="loop")
    fails(ValueError, LoaderIgnore, path="nul\0byte")
    fails(TypeError, RULES.is_ignored, name=1)
    fails(TypeError, RULES.is_ignored, CANDIDATE, StrSub("x"))
    fails(AttributeError, RULES.is_ignored, path="text")
    if LOOPS_RAISE:
        fails(RuntimeError, RULES.is_ignored, path=Path("loop"))
    fails(TypeError, RULES.is_ignored, None, None, None)
    fails(TypeError, LoaderIgnore.is_ignored)
    fails(AttributeError, UNFIT.is_ignored, CANDIDATE)
    fails(TypeError, UNFIT.is_ignored, name="x")
    fails(AttributeError, setattr, RULES, "files", [])
    fails(AttributeError, setattr, RULES, "other", 1)
    fails(AttributeError, getattr, LoaderIgnore.__new__(LoaderIgnore),
          "files")


def construct_loader():
    Loader._Loader__instance = None
    loader = Loader(path="a", paths=["b", "a"], env_prefix="P",
                    env_separator="_", extension="Json",
                    extensions=["YAML"], order=["json"])
    Loader(paths=["ignored"])
    loader.config


def loader_errors():
    Loader._Loader__instance = None
    fails(Exception, Loader, extensions=["xml"])
    fails(TypeError, Loader, paths="x")
    fails(TypeError, Loader, env_prefix=StrSub("x"))
    fails(AttributeError, Loader, extensions=["py", 5])
    fails(TypeError, Loader, path=5)
    fails(TypeError, Loader, *[None] * 9)
    fails(TypeError, Loader, bogus=1)
    fails(AttributeError, getattr, Loader._Loader__instance, "config")
    Loader()
    fails(TypeError, Loader, paths="x")
    fails(AttributeError, setattr, Loader._Loader__instance, "config", {})
    Loader._Loader__instance._Loader__config = []
    fails(TypeError, getattr, Loader._Loader__instance, "config")


def merge():
    enrich = Loader._Loader__enrich
    current = {"a": {"b": 1}, "l": [1]}
    enrich(current, {"a": {"c": {"d": 2}}, "l": [2], "n": None})
    enrich(current=current, new=None)
    enrich(current, {})
    nested = {"o": collections.OrderedDict(x=1)}
    enrich(nested, {"o": collections.OrderedDict(y={"z": 2})})
    fails(TypeError, enrich, None)
    fails(TypeError, enrich, {}, collections.OrderedDict())
    fails(TypeError, enrich, {}, [])
    fails(TypeError, enrich, {"a": {}}, {"a": {"b": 1}, "c": 2}, 3)


ENV = {"APP__DB__HOST": "db.local", "APP__DB__PORT": "5432", "APP__X": "on",
       "APP__L": "[1, 'a']", "APP__BAD": "{[1]}", "APP__DB": "/path",
       "APP__DEEP": "[" * 300, "APP__T": "(1, {'a': b'x'})",
       "APP__Ü": "ü", "APP__S": "\udcff", "OTHER": "1"}


def read_environment():
    read = Loader._Loader__load_config__from_env
    read(ENV, "APP", "__")
    read(ENV)
    fails(ValueError, read, ENV, "APP", "")
    fails(AttributeError, read, {"APP_X": 1}, "APP", "_")
    fails(TypeError, read, {b"APP_X": "1"}, "APP", "_")
    fails(TypeError, read, os.environ)
    fails(TypeError, read, {}, 1)
    fails(TypeError, read, {}, None, StrSub(":"))


FILES = {"good.py": "A = [1]\nB = {'c': 2}\nimport os\n"
                    "from collections import OrderedDict\ndef f(): pass\n",
         "raises.py": "A = 1\nraise ValueError('x')\n",
         "exits.py": "import sys\nsys.exit(1)\n",
         "stops.py": "raise KeyboardInterrupt\n",
         "bad_dir.py": "def __dir__():\n    return ['A', 'missing']\nA = 1\n",
         "upper.PY": "A = 1\n",
         "good.yaml": "a: [1, {b: 2}]\n", "bad.yaml": "a: [\n",
         "null.yaml": "", "good.json": '{"a": [1]}', "list.json": "[1]",
         "empty.json": "", "deep.json": "[" * 5000}
BINARY = {"latin.json": b'{"a": "\xe9"}', "latin.yaml": b"a: \xff\n",
          "latin.py": b"A = '\xff'\n"}


def read_files(directory):
    read = Loader._Loader__load_config__from_file
    with contextlib.redirect_stdout(io.StringIO()):
        for name in ("good.py", "raises.py", "bad_dir.py", "good.yaml",
                     "bad.yaml", "null.yaml", "good.json", "empty.json",
                     "deep.json", "missing.json", *BINARY):
            read(directory / name, name.rpartition(".")[2])
        read(directory / "upper.PY", "py")
        read(directory / "good.py", "ENV")
        read(directory / "a", "json")  # a directory: cannot be opened
        fails(TypeError, read, directory / "list.json", "json")
        fails(SystemExit, read, directory / "exits.py", "py")
        fails(KeyboardInterrupt, read, directory / "stops.py", "py")
        fails(Exception, read, directory / "good.json", "xml")
        fails(TypeError, read, directory / "good.json", None)
        fails(AttributeError, read, "good.json", "json")


def load_tree():
    with contextlib.redirect_stdout(io.StringIO()):
        Loader._Loader__instance = None
        Loader(paths=["tree", "env", "missing"], env_prefix="APP",
               env_separator="__", ignore=LoaderIgnore(file_mask="*.tmp"))
        Loader._Loader__instance = None
        fails(TypeError, Loader, paths=["tree", "list.json"])
        fails(KeyboardInterrupt, Loader, paths=["tree", "stops.py"])


def read_metadata():
    for func in (LoaderIgnore.__init__, LoaderIgnore.is_ignored,
                 Loader.__init__, Loader.config.fget, Node.__init__,
                 Node.as_dict.fget, Loader._Loader__enrich):
        func.__annotations__, func.__defaults__, func.__doc__
        func.__name__, func.__qualname__, func.__kwdefaults__
        func.__signature__, repr(func)
    LoaderIgnore().is_ignored
    hash(Extensions), repr(_Extensions(1, 2, 3, 4)), Extensions == _Extensions()
    fails(dataclasses.FrozenInstanceError, setattr, Extensions, "py", "x")


NODE_CONFIG = {"a": {"b": [1, {"c": 2}]}, "log-level": 3,
               "l": [{"x": 1}, {"y-z": [2]}, collections.OrderedDict(o=1)],
               "o": collections.OrderedDict(p={"q": 1})}
CYCLIC = {"a": 1}
CYCLIC["self"] = CYCLIC


class FailingNode(Node):
    @property
    def as_dict(self):
        raise AttributeError("inner")


def use_nodes():
    node = Node(NODE_CONFIG, read_only=True)
    node.as_dict, repr(node), str(node), node.a.b, vars(node), node.l[0].x
    node.log_level, node.o.p.q, getattr(node, "missing", None)
    fails(RuntimeError, setattr, node, "a", 1)
    fails(RuntimeError, setattr, node.a, "new", 1)
    fails(RuntimeError, delattr, node, "missing")
    fails(AttributeError, getattr, node, "missing")
    fails(TypeError, getattr, node, StrSub("missing"))
    fails(AttributeError, Node, {1: 2})
    fails(TypeError, Node, collections.OrderedDict())
    fails(TypeError, Node, [])
    fails(TypeError, Node, {"a": {}}, 0)
    free = Node({"a": 1})
    free.b = 2
    del free.b
    fails(AttributeError, delattr, free, "b")
    fails(TypeError, setattr, free, StrSub("x"), 1)
    fails(AttributeError, copy.copy, free)  # as for the class in Python
    free.inner = Node({"l": [FailingNode()]})
    fails(AttributeError, getattr, free, "as_dict")
    fails(AttributeError, Node.as_dict.fget, free)
    free.me = free


def recursion_errors():
    """Errors raised a thousand levels down, unwinding every level."""
    cycle = {}
    cycle["a"] = cycle
    fails(RecursionError, Loader._Loader__enrich, cycle, cycle)
    fails(RecursionError, Node, CYCLIC)
    looped = Node()
    looped.me = looped
    repr(looped)
    fails(RecursionError, getattr, looped, "as_dict")


def shared_objects():
    """Objects that every call may touch and none may keep: the modules, their
    classes, functions and imported helpers, and the shared records. (None,
    True, False and interned texts are immortal under 3.12, so their counts
    cannot move; they are watched all the same.)"""
    modules = [vandrel.extensions, vandrel.exclusion, vandrel.loader,
               vandrel.node, tools.common, pathlib, os, json, yaml]
    classes = [Loader, LoaderIgnore, Node, _Extensions, Path,
               tools.common.AttributeManager]
    functions = [value for cls in (Loader, LoaderIgnore, Node)
                 for value in vars(cls).values()
                 if not isinstance(value, (str, list, type(None), dict))]
    functions += [getattr(value, attr) for value in functions
                  for attr in ("__func__", "fget")
                  if getattr(value, attr, None) is not None]
    return [None, True, False, "env", "py", "_Loader__config", "__read_only",
            Extensions, Loader.supported_extensions, os.environ, print,
            *modules, *classes, *functions]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@dataclasses.dataclass
class Growth:
    blocks: int  # interpreter memory blocks (blind under PYTHONMALLOC=malloc)
    refs: list  # reference counts of the shared objects, in order
    traced: int  # bytes that tracemalloc sees allocated and not freed
    resident: int  # the process's resident size, in bytes


def leak_signals(work, rounds):
    """What `rounds` calls of `work` leave behind, after a warm-up, under
    tracemalloc. Each signal is its smallest over up to four windows: a leak
    grows in each, while a cache fills (or a table resizes) only once. The
    interpreter's own caches behind opening files take several thousand
    opens to settle (on 3.15 too slowly for four windows of whole loads),
    so the warm-up first runs untraced, where a call is ten times faster.
    A window that shows no sign of a leak ends the measure."""
    warm_up_ends = time.monotonic() + UNTRACED_WARM_UP_SECONDS
    for _ in range(ROUNDS // 2):
        work()
        if time.monotonic() > warm_up_ends:
            break
    tracemalloc.start()
    try:
        for _ in range(max(rounds // 4, 2)):
            work()
        watched = shared_objects()
        windows = []
        for _ in range(4):
            gc.collect()
            refs = [sys.getrefcount(obj) for obj in watched]
            blocks = sys.getallocatedblocks()
            memory = tracemalloc.get_traced_memory()[0]
            resident = resident_bytes()
            for _ in range(rounds):
                work()
            gc.collect()
            refs_after = [sys.getrefcount(obj) for obj in watched]
            window = Growth(
                blocks=sys.getallocatedblocks() - blocks,
                refs=[after - before for before, after in zip(refs, refs_after)],
                traced=tracemalloc.get_traced_memory()[0] - memory,
                resident=resident_bytes() - resident)
            windows.append(window)
            if len(windows) >= 2 and not looks_leaky(window, rounds):
                break
    finally:
        tracemalloc.stop()
    return Growth(
        blocks=min(window.blocks for window in windows),
        refs=[(obj, min(grown)) for obj, *grown in
              zip(watched, *(window.refs for window in windows))],
        traced=min(window.traced for window in windows),
        resident=min(window.resident for window in windows))


def looks_leaky(growth, rounds):
    """Whether one window's growth fails the bounds the leak test sets."""
    if any(grown > 0 for grown in growth.refs):
        return True
    # Under the sanitizers only the reference counts tell: the interpreter
    # allocates with malloc there (its block count stays 0, and its own
    # caches, keyed by address, keep growing slowly under tracemalloc), and
    # freed memory waits in the sanitizer's quarantine.
    return not SANITIZED and (growth.blocks >= rounds // 10 + 10
                              or growth.traced >= rounds * 16 + 4096
                              or growth.resident >= 1 << 20)


@pytest.fixture
def small_tree(in_tmp):
    for name in ("a", "b", "configs", "ignored"):
        (in_tmp / name).mkdir()
    for name, content in FILES.items():
        (in_tmp / name).write_text(content)
    for name, content in BINARY.items():
        (in_tmp / name).write_bytes(content)
    (in_tmp / "tree" / "sub").mkdir(parents=True)
    for name, content in FILES.items():
        if name not in ("exits.py", "stops.py", "list.json"):
            (in_tmp / "tree" / "sub" / name).write_text(content)
    (in_tmp / "tree" / "x.tmp").write_text("")
    (in_tmp / "loop").symlink_to("loop")
    return in_tmp


@pytest.mark.parametrize("work, share", [
    (build_rule_set, 1), (decide, 1), (rule_set_errors, 1),
    (construct_loader, 1), (loader_errors, 1), (read_metadata, 1), (merge, 1),
    (read_environment, 1), (use_nodes, 1),
    # these run Python files, whole loads or deep recursions in each round:
    # fewer rounds still show a leak of one object per round
    (read_files, 2), (load_tree, 10), (recursion_errors, 40)])
def test_repeated_calls_do_not_leak(reset_loader, small_tree, work, share):
    rounds = ROUNDS // share
    growth = leak_signals(functools.partial(work, small_tree)
                          if work is read_files else work, rounds)
    assert [(obj, grown) for obj, grown in growth.refs if grown > 0] == []
    if not SANITIZED:
        assert growth.blocks < rounds // 10 + 10
        assert growth.traced < rounds * 16 + 4096
        assert growth.resident < 1 << 20


class Marker:
    pass


def test_cycle_through_rule_list_is_collected():
    marker = Marker()
    watch = weakref.ref(marker)
    ign = LoaderIgnore(file_masks=[marker])
    ign.file_masks.append(ign)
    del ign, marker
    gc.collect()
    assert watch() is None


def test_cycle_through_loader_config_is_collected(reset_loader):
    marker = Marker()
    watch = weakref.ref(marker)
    loader = Loader()
    loader.config["self"] = loader
    loader.config["marker"] = marker
    del loader, marker
    Loader._Loader__instance = None
    gc.collect()
    assert watch() is None


CHAINS = """
from tools.common import AttributeManager
from vandrel.exclusion import LoaderIgnore
from vandrel.node import Node

head = None
for _ in range(LENGTH):
    link = LoaderIgnore.__new__(LoaderIgnore)
    link._LoaderIgnore__files = head
    head = link
del head, link
head = None
for _ in range(LENGTH):
    link = Node()
    AttributeManager.set_attribute(obj=link, attr="__read_only", value=head)
    head = link
del head, link
print("done")
"""


def test_long_chains_through_slots_are_freed():
    # Shorter under the sanitizers, to keep their run short; their C frames
    # are larger, so a recursive free would still run out of stack.
    length = 100_000 if SANITIZED else 300_000
    result = subprocess.run([sys.executable, "-c",
                             CHAINS.replace("LENGTH", str(length))],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
