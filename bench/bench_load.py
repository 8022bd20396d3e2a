"""Whole load: `Loader(...)` over a generated tree of 2,000 small files
against the floor, a plain-Python script that walks the same tree with
Path.rglob, skips the same files, and calls the same parsers on the same
files in the same order, merging the results the same way.
"""
import contextlib
import fnmatch
import importlib.util
import inspect
import json
import os
import sys
import tempfile
from pathlib import Path

import yaml

import harness
from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader

FILES = 2000
RANK = {".py": 0, ".yaml": 1, ".json": 2}


def build_tree(root):
    """2,000 small files in nested folders; some of them ignored."""
    for i in range(FILES):
        folder = root / f"service{i % 8}" / f"part{i % 5}" / f"level{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        kind = (".py", ".yaml", ".json")[i % 3]
        name = f"settings{i}{kind}"
        if i % 97 == 0:
            name = f"settings{i}.draft{kind}"      # ignored by mask
        if i % 89 == 0:
            name = f"local{kind}"                   # ignored by name
        section = f"section{i % 50}"
        if kind == ".py":
            text = (f"{section.upper()} = {{'id': {i}, 'name': 'item{i}',"
                    f" 'tags': ['a', 'b'], 'enabled': True}}\n"
                    f"LIMIT_{i % 10} = {i}\n")
        elif kind == ".yaml":
            text = (f"{section}:\n  id: {i}\n  host: host{i}.example.org\n"
                    f"  ports: [80, 443]\n  nested:\n    level: {i % 7}\n")
        else:
            text = json.dumps({section: {"id": i, "path": f"/srv/{i}",
                                         "weights": [1, 2, 3]}})
        (folder / name).write_text(text)
    (root / "service0" / "notes.txt").write_text("not configuration")


def rules(root):
    return LoaderIgnore(file="local.yaml", files=["local.py", "local.json"],
                        file_mask="*.draft.*", path=root / "service7" / "part4")


# The floor, not the tests' model: the work any load of these files does.
def read_python(path):
    name = f"config_module_{hash(str(path.absolute()))}"
    spec = importlib.util.spec_from_file_location(name=name,
                                                  location=format(path))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
        return {k: getattr(module, k) for k in dir(module)
                if not k.startswith("_")
                and not inspect.ismodule(getattr(module, k))
                and not inspect.isclass(getattr(module, k))
                and not inspect.isfunction(getattr(module, k))}
    finally:
        del sys.modules[name]


def read_document(path, parse, keyword):
    with path.open("r", encoding="utf-8") as file:
        return parse(**{keyword: file})


def merge(current, new):
    for key, value in new.items():
        if isinstance(value, dict) and isinstance(current.get(key), dict):
            merge(current[key], value)
        else:
            current[key] = value


def floor(root, ignore=None):
    """Walk, skip, parse and merge in plain Python. The files are skipped by
    the application's own rule object, or, without one, by the same rules
    written out by name (which skips the path resolution the rules make)."""
    if ignore is not None:
        chosen = [f for f in root.rglob("*")
                  if f.suffix in RANK and not ignore.is_ignored(path=f)]
    else:
        skipped = root / "service7" / "part4"
        names = {"local.yaml", "local.py", "local.json"}
        chosen = [f for f in root.rglob("*")
                  if f.suffix in RANK and f.name not in names
                  and not fnmatch.fnmatch(f.name, "*.draft.*")
                  and skipped not in f.parents]
    chosen.sort(key=lambda f: (RANK[f.suffix], f.name))
    config = {}
    for path in chosen:
        if path.suffix == ".py":
            merge(config, read_python(path))
        elif path.suffix == ".yaml":
            merge(config, read_document(path, yaml.safe_load, "stream"))
        else:
            merge(config, read_document(path, json.load, "fp"))
    merge(config, Loader._Loader__load_config__from_env(
        env_vars=dict(os.environ), prefix="BENCH", separator="__"))
    return config


#: The settings of the benchmark's loads.
SETTINGS = dict(paths=["conf", "env"], env_prefix="BENCH", env_separator="__")


@contextlib.contextmanager
def tree_in_tmp():
    """A temporary working directory holding the tree of 2,000 files under
    ``conf``, with the variable the loads read set; yields the ignore
    rules."""
    with tempfile.TemporaryDirectory() as tmp, contextlib.chdir(tmp):
        root = Path(tmp) / "conf"
        build_tree(root)
        os.environ["BENCH__SERVICE__WORKERS"] = "4"
        yield rules(root)


def plain_load(ignore):
    """A fresh ``Loader`` over the tree, as an application makes it."""
    Loader._Loader__instance = None
    return Loader(**SETTINGS, ignore=ignore).config


def run():
    with tree_in_tmp() as ignore:

        def load():
            return plain_load(ignore)

        conf = Path("conf")
        assert load() == floor(conf, ignore) == floor(conf)
        harness.slowdown("load of 2,000 files and the environment",
                         load, lambda: floor(conf, ignore), at_most=1.15,
                         rounds=5)
        harness.slowdown("load of 2,000 files vs the parse floor (skipping "
                         "by name, without the rules' path resolution)",
                         load, lambda: floor(conf), at_most=1.15, rounds=5)
        Loader._Loader__instance = None
