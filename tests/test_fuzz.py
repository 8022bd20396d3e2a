"""Generated inputs to every entry point, against the plain-Python models.

Whatever the input, nothing crashes; every failure is an exception the
loader's rules name, with the same type, text and notes as the model's;
inputs stay as the rules say; and results equal the model's. The models are
the ones every test compares against, from ``models``, argument checks
included.
"""

import collections
import contextlib
import copy
import io
import os
import tempfile
from pathlib import Path, PurePosixPath

import pytest
from hypothesis import given, strategies as st

import models
from test_file_reader import config_modules
from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader
from vandrel.node import Node


def outcome(call):
    """What ``call()`` gives: ("value", result), or the error's type, text
    and notes. Recursion errors are compared by type: the depth at which the
    interpreter's guard trips, and so its message, differs between routes."""
    try:
        return "value", call()
    except RecursionError:
        return (RecursionError,)
    except Exception as error:
        return type(error), str(error), getattr(error, "__notes__", None)


def noisy(call):
    """``outcome(call)`` as text, with what was printed; interruptions
    (``SystemExit``, ``KeyboardInterrupt``) count as outcomes too."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            result = outcome(call)
        except BaseException as error:
            result = type(error), str(error)
    if result[0] == "value":
        result = "value", repr(result[1])
    return result, out.getvalue()


class Ordered(collections.OrderedDict):
    """A dict subclass such as a Python configuration file may hold."""


class Text(str):
    """A str subclass, which the argument checks refuse."""


class Items(list):
    """A list subclass, which the argument checks refuse."""


# ---------------------------------------------------------------------------
# Texts: any code point (NUL and lone surrogates included), the undecodable
# bytes of an environment as os.environ shows them, and byte strings
# ---------------------------------------------------------------------------

any_text = st.text(st.characters(exclude_categories=()), max_size=8)
fs_text = st.binary(max_size=8).map(os.fsdecode)
texts = st.one_of(any_text, fs_text, st.text("aAzZ_-:.09", max_size=6))
short_texts = st.one_of(st.text("aA_-:", max_size=3), any_text.map(lambda t: t[:2]))
not_texts = st.one_of(st.binary(max_size=4), st.integers(), st.none(),
                      texts.map(Text))


# ---------------------------------------------------------------------------
# Environment reader
# ---------------------------------------------------------------------------

env_values = st.one_of(
    texts,
    st.sampled_from(["1", "-0", "0x1F", "1_0", "1e3", "Yes", "oFF", "None",
                     "'q'", "b'\\xff'", "[1, 'a']", "(1,)", "{'k': [1]}",
                     "{1, 2}", "{[1]}", "[" * 200, "(" * 5000, "1j", "-inf",
                     " 42", " true", "2024-1-1", "a:b:c", "\x00", "\udcff"]))


@st.composite
def environments(draw):
    """(env_vars, prefix, separator): names mostly under the prefix, cut by
    the separator, so that every step of the reading is reached."""
    prefix = draw(st.none() | short_texts)
    separator = draw(st.none() | short_texts)
    start = ("" if prefix is None else prefix) + (
        "" if prefix is None else (":" if separator is None else separator))
    joined = st.lists(short_texts, max_size=3).map(
        (":" if separator is None else separator).join)
    names = st.one_of(joined.map(start.__add__), texts)
    env = draw(st.dictionaries(names, env_values, max_size=6))
    if draw(st.integers(0, 9)) == 0:  # now and then, a name or value of another type
        env[draw(not_texts)] = draw(texts)
        env[start + "x"] = draw(not_texts)
    return env, prefix, separator


@given(environments())
def test_environment_reader(arguments):
    env, prefix, separator = arguments
    before = list(env.items())
    native = outcome(lambda: Loader._Loader__load_config__from_env(
        env, prefix, separator))
    assert list(env.items()) == before
    model = outcome(lambda: models.Loader._Loader__load_config__from_env(
        env, prefix, separator))
    assert repr(native) == repr(model)
    if native[0] == "value":
        assert type(native[1]) is dict
    else:
        assert native[0] in (TypeError, ValueError, AttributeError)


@given(st.sampled_from([os.environ, dict(os.environ), Ordered(PATH="/bin"),
                        None, [("A", "1")]]),
       st.none() | not_texts, st.none() | not_texts)
def test_environment_reader_argument_types(env, prefix, separator):
    native = outcome(lambda: Loader._Loader__load_config__from_env(
        env, prefix, separator))
    model = outcome(lambda: models.Loader._Loader__load_config__from_env(
        env, prefix, separator))
    assert native == model


# ---------------------------------------------------------------------------
# Merge and Node: nested data with dict subclasses, lists, tuples, cycles
# ---------------------------------------------------------------------------

keys = st.one_of(st.sampled_from(["a", "b", "c-d", "c_d", 1, True, 1.0, None,
                                  (1, 2), "as_dict", "_Node__read_only"]),
                 short_texts)
leaves = st.one_of(st.none(), st.booleans(), st.integers(-2, 2),
                   short_texts, st.binary(max_size=2), st.floats(),
                   st.frozensets(st.integers(0, 2), max_size=2))
nested = st.recursive(
    leaves,
    lambda inner: st.one_of(
        st.dictionaries(keys, inner, max_size=4),
        st.dictionaries(keys, inner, max_size=3).map(Ordered),
        st.lists(inner, max_size=3),
        st.lists(inner, max_size=3).map(tuple)),
    max_leaves=20)
dicts = st.dictionaries(keys, nested, max_size=5)


def with_cycles(data, config):
    """`config`, with now and then an entry that leads back to itself,
    directly or through a list."""
    choice = data.draw(st.integers(0, 5), label="cycle")
    if choice == 1:
        config["loop"] = config
    elif choice == 2:
        config["loop"] = [1, config]
    elif choice == 3 and config:
        inner = {"up": config}
        config["down"] = inner
    return config


@given(st.data(), dicts, dicts)
def test_merge(data, current, new):
    current, new = with_cycles(data, current), with_cycles(data, new)
    native_sides = copy.deepcopy((current, new))
    model_sides = copy.deepcopy((current, new))
    native = outcome(lambda: Loader._Loader__enrich(*native_sides))
    model = outcome(lambda: models.Loader._Loader__enrich(*model_sides))
    assert native == model
    # Both sides as the model leaves them: `current` merged in place, `new`
    # as it was except where the merge stored into its own dictionaries.
    assert repr(native_sides) == repr(model_sides)


@given(st.one_of(dicts, nested, st.just(None)), st.one_of(dicts, nested))
def test_merge_argument_types(current, new):
    native_sides = copy.deepcopy((current, new))
    model_sides = copy.deepcopy((current, new))
    assert outcome(lambda: Loader._Loader__enrich(*native_sides)) == outcome(
        lambda: models.Loader._Loader__enrich(*model_sides))
    assert repr(native_sides) == repr(model_sides)


def node_view(node, cls):
    """A node tree as plain data: entries, nested nodes and lock flags."""
    if isinstance(node, cls):
        return ("node", object.__getattribute__(node, "_Node__read_only"),
                [(k, node_view(v, cls)) for k, v in vars(node).items()])
    if type(node) is list:
        return [node_view(item, cls) for item in node]
    return node


def use_node(cls, config, read_only, names):
    """Build a node, then read, set and delete the given names and convert
    it back; every step's outcome in order."""
    steps = []
    node = cls(config, read_only)
    steps.append(node_view(node, cls))
    steps.append(repr(node))
    for name in names:
        steps.append(outcome(lambda: node_view(getattr(node, name), cls)))
        steps.append(outcome(lambda: setattr(node, name, [name])))
        steps.append(outcome(lambda: delattr(node, name)))
        steps.append(outcome(lambda: delattr(node, name)))
    steps.append(repr(node.as_dict))
    return steps


@given(st.data(), st.one_of(dicts, nested),
       st.sampled_from([None, True, False, 0, "yes"]),
       st.lists(st.one_of(keys.filter(lambda k: isinstance(k, str)), texts),
                max_size=3))
def test_node(data, config, read_only, names):
    if type(config) is dict:
        config = with_cycles(data, config)
    before = repr(config)
    native = outcome(lambda: use_node(Node, config, read_only, names))
    assert repr(config) == before
    model = outcome(lambda: use_node(models.Node, config, read_only, names))
    assert repr(native) == repr(model)


# ---------------------------------------------------------------------------
# File reader and the whole load: any bytes under every suffix
# ---------------------------------------------------------------------------

FRAGMENTS = {
    "py": [b"A = 1\n", b"b = [1, {'c-d': 2}]\n", b"_p = 0\n", b"import os\n",
           b"from os import getcwd\n", b"class C: pass\n",
           b"def f(): pass\n", b"g = lambda: 0\n",
           b"from collections import OrderedDict as O\nod = O(a={'b': 1})\n",
           b"raise ValueError('bad')\n", b"import sys\nsys.exit(3)\n",
           b"raise KeyboardInterrupt\n", b"x = (\n", b"A = '\xff'\n",
           b"def __dir__():\n    return ['A', 'missing', 7]\n",
           b"def __getattr__(name):\n    raise LookupError(name)\n"],
    "yaml": [b"a: 1\n", b"b: {c: [1, 2]}\n", b"- 1\n", b"a: [\n", b"null\n",
             b"# c\n", b"a: &x [*x]\n", b"? [1]\n: 2\n", b"---\nz: 1\n",
             b"a: !!binary aGk=\n", b"a: !!python/name:os.system\n",
             b"d: 2001-12-14\n", b"1: x\n", b"e: .inf\n", b"text\n", b"\t"],
    "json": [b'{"a": 1}', b'{"b": {"c": [true, null]}}', b"[1]", b"null",
             b'"x"', b'{"a": NaN}', b'{"a": 1e999}', b"{", b"[" * 3000,
             b'{"a": "\\ud800"}', b"\xef\xbb\xbf{}", b"1.5"],
}
SUFFIXES = ["py", "yaml", "json", "env", "PY", "Yaml", "JSON", "yml", "txt",
            ""]


def contents(kind):
    """File contents: fragments of the kind (and of the others) joined, with
    arbitrary bytes among them (non-UTF-8 and NUL included)."""
    mine = st.sampled_from(FRAGMENTS.get(kind, FRAGMENTS["yaml"]))
    anything = st.sampled_from(sum(FRAGMENTS.values(), []))
    return st.lists(st.one_of(mine, mine, anything, st.binary(max_size=6)),
                    max_size=4).map(b"".join)


@st.composite
def config_files(draw):
    suffix = draw(st.sampled_from(SUFFIXES))
    content = draw(contents(suffix.lower()))
    ext = draw(st.sampled_from([suffix, suffix.lower(), "py", "XML", ""]))
    return suffix, content, ext


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    """A working directory for the module's generated tests."""
    with contextlib.chdir(tmp_path_factory.mktemp("fuzz")):
        yield Path.cwd()


@pytest.fixture(scope="module")
def reset_loaders():
    """Give each generated load fresh singletons of Loader and its model."""
    def reset():
        Loader._Loader__instance = None
        models.Loader._Loader__instance = None
    reset()
    yield reset
    reset()


@given(config_files())
def test_file_reader(workdir, arguments):
    suffix, content, ext = arguments
    path = Path(tempfile.mkdtemp(dir=workdir)) / f"conf.{suffix}"
    path.write_bytes(content)
    native = noisy(lambda: Loader._Loader__load_config__from_file(path, ext))
    assert config_modules() == []
    assert noisy(lambda: models.Loader._Loader__load_config__from_file(
        path, ext)) == native
    assert path.read_bytes() == content
    result = native[0]
    if result[0] != "value":
        assert result[0] in (TypeError, Exception, SystemExit,
                             KeyboardInterrupt)


@st.composite
def trees(draw):
    """A few configuration files in nested directories."""
    names = st.tuples(st.sampled_from(["", "sub/", "sub/deeper/", "other/"]),
                      st.sampled_from(["a", "b", "B", "z"]),
                      st.sampled_from(SUFFIXES))
    files = {}
    for folder, stem, suffix in draw(st.lists(names, max_size=5)):
        files[f"{folder}{stem}.{suffix}"] = draw(contents(suffix.lower()))
    return files


@given(trees(), st.sampled_from([None, ["json", "py"], []]),
       st.booleans())
def test_whole_load(workdir, reset_loaders, files, order, with_env):
    root = Path(tempfile.mkdtemp(dir=workdir))
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(content)
    locations = [str(root), str(root / "missing")] + (["env"] * with_env)
    settings = dict(paths=locations, env_prefix="VANDREL_FUZZ",
                    env_separator="__", order=order)
    reset_loaders()
    loaded = noisy(lambda: Loader(**settings).config)
    assert config_modules() == []
    if loaded[0][0] != "value":
        # A failed load leaves the loader unconfigured.
        assert not hasattr(Loader._Loader__instance, "_Loader__config")
    model = noisy(lambda: models.Loader(**settings).config)
    assert loaded == model


# ---------------------------------------------------------------------------
# Ignore rules: any paths, masks and names
# ---------------------------------------------------------------------------

path_texts = st.one_of(
    st.lists(st.sampled_from(["a", "b.yaml", "..", ".", "", "x.env",
                              "hidden", "\udcff", "a\x00b", "é"]),
             min_size=1, max_size=4).map("/".join),
    texts)
masks = st.one_of(st.text("*?[]!-ab/.^\\", max_size=6), texts)
paths = st.one_of(path_texts, path_texts.map(Path), path_texts.map(PurePosixPath))
rule_values = {
    "file": st.none() | paths | not_texts, "path": st.none() | paths | not_texts,
    "files": st.none() | st.lists(paths, max_size=3) | st.lists(not_texts, max_size=2)
    | st.lists(paths, max_size=2).map(Items) | st.tuples(paths),
    "paths": st.none() | st.lists(paths, max_size=3) | st.lists(not_texts, max_size=2)
    | st.lists(paths, max_size=2).map(Items),
}
for name in ("file_mask", "path_mask", "env_name", "env_name_mask"):
    rule_values[name] = st.one_of(st.none(), st.none(), masks, not_texts)
for name in ("file_masks", "path_masks", "env_names", "env_name_masks"):
    rule_values[name] = st.one_of(
        st.none(), st.lists(masks, max_size=3),
        st.lists(st.one_of(masks, not_texts), max_size=2),
        st.lists(masks, max_size=2).map(Items))


def rule_lists(rules):
    return [repr(getattr(rules, name)) for name in
            ("files", "file_masks", "paths", "path_masks", "env_names",
             "env_name_masks")]


@given(st.fixed_dictionaries({}, optional=rule_values),
       st.lists(st.tuples(st.none() | paths.map(Path) | path_texts,
                          st.none() | masks | not_texts), max_size=4))
def test_ignore_rules(workdir, kwargs, candidates):
    native_kwargs, model_kwargs = copy.deepcopy(kwargs), copy.deepcopy(kwargs)
    native = outcome(lambda: LoaderIgnore(**native_kwargs))
    model = outcome(lambda: models.LoaderIgnore(**model_kwargs))
    # The caller's lists as the rules leave them: path lists untouched, text
    # lists holding the singular value.
    assert repr(native_kwargs) == repr(model_kwargs)
    if native[0] != "value" or model[0] != "value":
        assert native == model
        return
    native_rules, model_rules = native[1], model[1]
    assert rule_lists(native_rules) == rule_lists(model_rules)
    for path, name in candidates:
        before = repr(path)
        decision = outcome(lambda: native_rules.is_ignored(path, name))
        expected = outcome(lambda: model_rules.is_ignored(path, name))
        assert decision == expected
        assert decision[0] != "value" or decision[1] is True or decision[1] is False
        assert repr(path) == before
    assert rule_lists(native_rules) == rule_lists(model_rules)


# ---------------------------------------------------------------------------
# Python code that changes the data while a walk is under way
# ---------------------------------------------------------------------------

class Meddler:
    """A key (or a text) whose comparisons change the dictionaries being
    walked: every instance hashes alike, so each lookup compares, and each
    comparison removes, adds or clears entries. What the interpreter then
    finds depends on where it allocated what, so only the outcome's kind is
    checked: a value, or the error of a dictionary changed under a walk."""

    targets = []
    budget = 0

    def __init__(self, n):
        self.n = n

    def __hash__(self):
        return 0

    def __eq__(self, other):
        if Meddler.budget > 0 and Meddler.targets:
            Meddler.budget -= 1
            target = Meddler.targets[Meddler.budget % len(Meddler.targets)]
            action = Meddler.budget % 3
            if action == 0 and target:
                target.pop(next(iter(target)), None)
            elif action == 1:
                target[Meddler(100 + Meddler.budget)] = {"x": Meddler.budget}
            else:
                target.clear()
        return isinstance(other, Meddler) and other.n == self.n

    def replace(self, old, new):
        return self


class MeddlingText(str):
    """An environment value whose lower() empties the variables walked."""

    def lower(self):
        Meddler.budget -= 1
        if Meddler.budget >= 0:
            for target in Meddler.targets:
                target.pop(next(iter(target), None), None)
        return super().lower()


meddled = st.recursive(
    st.integers(0, 3),
    lambda inner: st.dictionaries(
        st.integers(0, 5).map(Meddler) | st.sampled_from(["a", "b"]),
        inner, max_size=4),
    max_leaves=10)


def walked(call, *targets, budget):
    Meddler.targets = [target for target in targets if isinstance(target, dict)]
    Meddler.budget = budget
    try:
        call()
    except (RuntimeError, KeyError):
        pass
    finally:
        Meddler.targets, Meddler.budget = [], 0


@given(st.dictionaries(st.integers(0, 5).map(Meddler), meddled, max_size=4),
       st.dictionaries(st.integers(0, 5).map(Meddler), meddled, max_size=4),
       st.integers(0, 8))
def test_data_changed_during_a_walk(current, new, budget):
    nested = [v for v in list(current.values()) + list(new.values())
              if isinstance(v, dict)]
    walked(lambda: Loader._Loader__enrich(current, new), current, new,
           *nested, budget=budget)
    walked(lambda: Node(current).as_dict, current, *nested, budget=budget)
    node = Node(new)
    walked(lambda: node.as_dict, vars(node), budget=budget)
    env = {f"APP_{i}": MeddlingText(str(i)) for i in range(4)}
    walked(lambda: Loader._Loader__load_config__from_env(env, "APP", "_"),
           env, budget=budget)
