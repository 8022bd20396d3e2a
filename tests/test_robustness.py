"""Repeated use does not leak memory, and reference cycles are collected."""

import collections
import contextlib
import copy
import functools
import gc
import io
import os
import subprocess
import sys
import weakref
from pathlib import Path

import pytest

from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions, _Extensions
from vandrel.loader import Loader
from vandrel.node import Node

ROUNDS = 3000


class StrSub(str):
    pass


def swallow(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception:
        pass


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
    RULES.is_ignored()


def rule_set_errors():
    swallow(LoaderIgnore, files=("a",))
    swallow(LoaderIgnore, paths=[5])
    swallow(LoaderIgnore, env_name=StrSub("x"))
    swallow(LoaderIgnore, bogus=1)
    swallow(LoaderIgnore, "a", file="b")
    swallow(RULES.is_ignored, name=1)
    swallow(RULES.is_ignored, path="text")
    swallow(RULES.is_ignored, None, None, None)
    swallow(LoaderIgnore.is_ignored)


def construct_loader():
    Loader._Loader__instance = None
    loader = Loader(path="a", paths=["b", "a"], env_prefix="P",
                    env_separator="_", extension="Json",
                    extensions=["YAML"], order=["json"])
    Loader(paths=["ignored"])
    loader.config


def loader_errors():
    Loader._Loader__instance = None
    swallow(Loader, extensions=["xml"])
    swallow(Loader, paths="x")
    swallow(Loader, env_prefix=StrSub("x"))
    swallow(Loader, extensions=["py", 5])
    swallow(Loader, path=5)
    swallow(Loader, *[None] * 9)
    swallow(Loader, bogus=1)
    Loader()
    Loader._Loader__instance._Loader__config = []
    swallow(getattr, Loader._Loader__instance, "config")


def merge():
    enrich = Loader._Loader__enrich
    current = {"a": {"b": 1}, "l": [1]}
    enrich(current, {"a": {"c": {"d": 2}}, "l": [2], "n": None})
    enrich(current=current, new=None)
    nested = {"o": collections.OrderedDict(x=1)}
    enrich(nested, {"o": collections.OrderedDict(y=2)})
    swallow(enrich, None)
    swallow(enrich, {}, collections.OrderedDict())
    swallow(enrich, {"a": {}}, {"a": {"b": 1}, "c": 2}, 3)


ENV = {"APP__DB__HOST": "db.local", "APP__DB__PORT": "5432", "APP__X": "on",
       "APP__L": "[1, 'a']", "APP__BAD": "{[1]}", "APP__DB": "/path",
       "APP__Ü": "ü", "OTHER": "1"}


def read_environment():
    read = Loader._Loader__load_config__from_env
    read(ENV, "APP", "__")
    read(ENV)
    swallow(read, ENV, "APP", "")
    swallow(read, {"APP_X": 1}, "APP", "_")
    swallow(read, os.environ)


def read_files(directory):
    read = Loader._Loader__load_config__from_file
    with contextlib.redirect_stdout(io.StringIO()):
        for name in ("good.py", "raises.py", "good.yaml", "bad.yaml",
                     "good.json", "list.json", "missing.json"):
            swallow(read, directory / name, name.rpartition(".")[2])
        with contextlib.suppress(SystemExit):
            read(directory / "exits.py", "py")
        swallow(read, directory / "good.json", "xml")


def load_tree():
    with contextlib.redirect_stdout(io.StringIO()):
        Loader._Loader__instance = None
        Loader(paths=["tree", "env", "missing"], env_prefix="APP",
               env_separator="__", ignore=LoaderIgnore(file_mask="*.tmp"))
        Loader._Loader__instance = None
        swallow(Loader, paths=["tree", "list.json"])


def read_metadata():
    for func in (LoaderIgnore.__init__, LoaderIgnore.is_ignored,
                 Loader.__init__, Loader.config.fget):
        func.__annotations__, func.__defaults__, func.__doc__
        func.__name__, func.__qualname__, func.__kwdefaults__
    LoaderIgnore().is_ignored
    hash(Extensions), repr(_Extensions(1, 2, 3, 4))


NODE_CONFIG = {"a": {"b": [1, {"c": 2}]}, "log-level": 3,
               "l": [{"x": 1}, {"y-z": [2]}, collections.OrderedDict(o=1)]}


class FailingNode(Node):
    @property
    def as_dict(self):
        raise AttributeError("inner")


def use_nodes():
    node = Node(NODE_CONFIG, read_only=True)
    node.as_dict, repr(node), node.a.b, vars(node), node.l[0].x
    swallow(setattr, node, "a", 1)
    swallow(delattr, node, "missing")
    swallow(getattr, node, "missing")
    swallow(Node, {1: 2})
    swallow(Node, collections.OrderedDict())
    swallow(Node, {"a": {}}, 0)
    free = Node({"a": 1})
    free.b = 2
    del free.b
    swallow(copy.copy, free)
    free.inner = Node({"l": [FailingNode()]})
    swallow(getattr, free, "as_dict")
    swallow(Node.as_dict.fget, free)
    free.me = free


def allocated_growth(work, rounds=ROUNDS):
    """Blocks gained over `rounds` calls: the smallest of up to four windows,
    since a leak grows in each while the interpreter's and the libraries'
    caches fill only once (reading files, they may take a few thousand
    calls to settle). A window that grows by less than a tenth of a block
    per call ends the measure."""
    for _ in range(200):
        work()
    growth = []
    for _ in range(4):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(rounds):
            work()
        gc.collect()
        growth.append(sys.getallocatedblocks() - before)
        if growth[-1] < rounds // 10:
            break
    return min(growth)


FILES = {"good.py": "A = [1]\nB = {'c': 2}\nimport os\n",
         "raises.py": "A = 1\nraise ValueError('x')\n",
         "exits.py": "import sys\nsys.exit(1)\n",
         "good.yaml": "a: [1, {b: 2}]\n", "bad.yaml": "a: [\n",
         "good.json": '{"a": [1]}', "list.json": "[1]"}


@pytest.mark.parametrize("work", [build_rule_set, decide, rule_set_errors,
                                  construct_loader, loader_errors,
                                  read_metadata, merge, read_environment,
                                  read_files, load_tree, use_nodes])
def test_repeated_calls_do_not_leak(reset_loader, in_tmp, work):
    for name in ("a", "b", "configs", "ignored"):
        (in_tmp / name).mkdir()
    for name, content in FILES.items():
        (in_tmp / name).write_text(content)
    for name, content in FILES.items():
        (in_tmp / "tree" / "sub").mkdir(parents=True, exist_ok=True)
        if name != "exits.py" and name != "list.json":
            (in_tmp / "tree" / "sub" / name).write_text(content)
    (in_tmp / "tree" / "x.tmp").write_text("")
    rounds = ROUNDS
    if work is load_tree:
        work, rounds = load_tree, ROUNDS // 10
    if work is read_files:
        # each round runs Python files: fewer rounds still show a leak
        work, rounds = functools.partial(read_files, in_tmp), ROUNDS // 5
    assert allocated_growth(work, rounds) < rounds // 10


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
for _ in range(300_000):
    link = LoaderIgnore.__new__(LoaderIgnore)
    link._LoaderIgnore__files = head
    head = link
del head, link
head = None
for _ in range(300_000):
    link = Node()
    AttributeManager.set_attribute(obj=link, attr="__read_only", value=head)
    head = link
del head, link
print("done")
"""


def test_long_chains_through_slots_are_freed():
    result = subprocess.run([sys.executable, "-c", CHAINS],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
