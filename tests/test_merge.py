"""The configuration merge, compared against a plain-Python model."""

import collections
import copy
import subprocess
import sys
import textwrap
import types

import pytest
from hypothesis import given, strategies as st

import models
import vandrel.loader
from vandrel.loader import Loader

enrich = Loader._Loader__enrich
model_enrich = models.Loader._Loader__enrich


def merged(merge, current, new):
    """`current` after `merge(current, new)`, as a text that shows key order
    and types, with what the call returned or raised."""
    current, new = copy.deepcopy(current), copy.deepcopy(new)
    try:
        outcome = merge(current, new)
    except Exception as exc:
        outcome = (type(exc), str(exc))
    return repr(current), outcome


class ItemsInReverse(dict):
    def items(self):
        return reversed(list(super().items()))


class LoudSet(dict):
    def __setitem__(self, key, value):
        super().__setitem__(key, ("set", value))


class PosingAsDict:
    """Not a dict, but isinstance(x, dict) says so through __class__."""
    __class__ = property(lambda self: dict)

    def __bool__(self):
        return True

    def items(self):
        return [("posed", 1)]

    def __repr__(self):
        return "PosingAsDict()"


CASES = [
    # the worked cases of the merge rules
    ({"a": {"x": 1, "y": 2}, "b": 1}, {"a": {"y": 3, "z": 4}, "c": 5}),
    ({"l": [1, 2]}, {"l": [3]}),
    ({"a": {"x": 1}}, {"a": 5}),
    ({"a": 5}, {"a": {"x": 1}}),
    ({"a": 1}, {"a": None}),
    ({"a": 1}, None),
    ({"a": 1}, {}),
    ({}, {"b": 2, "a": 1}),
    # keys are matched by equality only: 1 and True are one key
    ({1: "int", "1": "str"}, {True: "bool", "1": {"x": 1}}),
    # deep nesting, key order kept in current
    ({"a": {"b": {"c": {"d": 1}, "e": 2}}, "z": 0},
     {"z": {"new": 1}, "a": {"b": {"c": {"f": 3}, "e": {"g": 4}}}}),
    # nested dict subclasses merge key by key
    ({"o": collections.OrderedDict(x=1, y=2)},
     {"o": collections.OrderedDict(y=3, z=4)}),
    ({"o": {"x": 1}}, {"o": collections.defaultdict(int, y=2)}),
    ({"o": collections.Counter(x=1)}, {"o": {"x": 5}}),
    # a nested subclass walks its own items() and __setitem__
    ({"o": {"x": 1}}, {"o": ItemsInReverse(a=1, b=2, x=3)}),
    ({"o": LoudSet(x=1)}, {"o": {"x": 2, "y": 3}}),
    # isinstance sees through __class__
    ({"p": {"x": 1}}, {"p": PosingAsDict()}),
    ({"p": PosingAsDict()}, {"p": {"x": 1}}),
]


@pytest.mark.parametrize("current, new", CASES)
def test_merge_matches_model(current, new):
    assert merged(enrich, current, new) == merged(model_enrich, current, new)


def test_worked_example_and_return_value():
    current = {"a": {"x": 1, "y": 2}, "b": 1}
    assert enrich(current=current, new={"a": {"y": 3, "z": 4}, "c": 5}) is None
    assert current == {"a": {"x": 1, "y": 3, "z": 4}, "b": 1, "c": 5}
    assert list(current) == ["a", "b", "c"]
    assert list(current["a"]) == ["x", "y", "z"]


def test_new_values_are_stored_by_reference():
    inner, listed = {"x": 1}, [1]
    current = {"a": 5}
    enrich(current, {"a": inner, "l": listed})
    assert current["a"] is inner and current["l"] is listed
    enrich(current, {"a": {"y": 2}})
    assert inner == {"x": 1, "y": 2}


def test_merging_twice_is_merging_once():
    new = {"a": {"b": [1]}, "c": {"d": {"e": None}}}
    once, twice = {"a": {"x": 1}}, {"a": {"x": 1}}
    enrich(once, new)
    enrich(twice, new)
    enrich(twice, new)
    assert repr(once) == repr(twice)


configs = st.recursive(
    st.none() | st.booleans() | st.integers(-3, 3) | st.text("ab", max_size=2),
    lambda children: st.lists(children, max_size=2)
    | st.dictionaries(st.sampled_from("abc"), children, max_size=3),
    max_leaves=12)
config_dicts = st.dictionaries(st.sampled_from("abcd"), configs, max_size=4)


@given(config_dicts, config_dicts)
def test_any_merge_matches_model(current, new):
    assert merged(enrich, current, new) == merged(model_enrich, current, new)


class StrKeyed(dict):
    pass


@pytest.mark.parametrize("args, param, got, noted", [
    ((None,), "current", "NoneType", False),
    (([],), "current", "list", False),
    (({}, []), "new", "list", False),
    ((StrKeyed(), {}), "current", "StrKeyed", True),
    (({}, collections.OrderedDict()), "new", "collections.OrderedDict",
      True),
    ((None, []), "current", "NoneType", False),
])
def test_arguments_must_be_exact_dicts(args, param, got, noted):
    with pytest.raises(TypeError) as info:
        enrich(*args)
    assert str(info.value) == (
        f"Argument '{param}' has incorrect type (expected dict, got {got})")
    assert hasattr(info.value, "__notes__") == noted


def test_recursive_step_calls_the_method_the_class_holds_now(monkeypatch):
    calls = []

    def replacement(current, new=None):
        calls.append((dict(current), dict(new)))
        current["replaced"] = True

    monkeypatch.setattr(Loader, "_Loader__enrich", staticmethod(replacement))
    current = {"a": {"x": 1}, "b": 1}
    enrich(current, {"a": {"y": 2}, "b": {"z": 3}})
    assert calls == [({"x": 1}, {"y": 2})]
    assert current == {"a": {"x": 1, "replaced": True}, "b": {"z": 3}}


def test_recursive_step_through_a_python_wrapper(monkeypatch):
    seen = []

    def wrapper(current, new=None):
        seen.append(sorted(new))
        enrich(current, new)

    monkeypatch.setattr(Loader, "_Loader__enrich", staticmethod(wrapper))
    current = {"a": {"b": {"c": 1}}}
    enrich(current, {"a": {"b": {"d": 2}}})
    assert current == {"a": {"b": {"c": 1, "d": 2}}}
    assert seen == [["b"], ["d"]]


class Intercepting(type):
    """A metaclass whose classes answer every attribute themselves."""

    def __getattribute__(cls, name):
        if name == "_Loader__enrich":
            return cls.hook
        return super().__getattribute__(name)


def finders(hook):
    """Ways for the module's Loader to lead to ``hook`` as the merge."""
    return {
        "namespace": lambda mp: mp.setattr(
            vandrel.loader, "Loader",
            types.SimpleNamespace(_Loader__enrich=hook)),
        "metaclass": lambda mp: mp.setattr(
            vandrel.loader, "Loader",
            Intercepting("Other", (), {"hook": staticmethod(hook)})),
        # the class keeps its static method, which now wraps another function
        "static method made anew":
            lambda mp: vars(Loader)["_Loader__enrich"].__init__(hook),
    }


@pytest.mark.parametrize("way", ["namespace", "metaclass",
                                 "static method made anew"])
def test_recursive_step_follows_the_module_loader_as_bound_now(monkeypatch,
                                                               way):
    calls = []

    def hook(current, new=None):
        calls.append((dict(current), dict(new)))

    method = vars(Loader)["_Loader__enrich"]
    original = method.__func__
    try:
        finders(hook)[way](monkeypatch)
        current = {"a": {"x": 1}}
        enrich(current, {"a": {"y": 2}})
    finally:
        method.__init__(original)
    assert calls == [({"x": 1}, {"y": 2})]
    assert current == {"a": {"x": 1}}


def test_replaced_method_changing_new_side_is_caught(monkeypatch):
    def greedy(current, new=None):
        outer["added"] = 1

    outer = {"a": {"x": 1}, "b": 2}
    monkeypatch.setattr(Loader, "_Loader__enrich", staticmethod(greedy))
    with pytest.raises(RuntimeError,
                       match="dictionary changed size during iteration"):
        enrich({"a": {}}, outer)


def test_error_in_nested_merge_keeps_what_was_merged(monkeypatch):
    def failing(current, new=None):
        raise KeyError("inner")

    monkeypatch.setattr(Loader, "_Loader__enrich", staticmethod(failing))
    current = {"b": {"x": 1}}
    with pytest.raises(KeyError):
        enrich(current, {"a": 1, "b": {"y": 2}, "c": 3})
    assert current == {"b": {"x": 1}, "a": 1}


@pytest.mark.parametrize("script", [
    # a nested depth of 100,000 on both sides
    """
    def deep():
        d = leaf = {}
        for _ in range(100_000):
            leaf["k"] = {}
            leaf = leaf["k"]
        return d
    enrich(deep(), deep())
    """,
    # dictionaries that contain themselves
    """
    a, b = {}, {}
    a["x"], b["x"] = a, b
    enrich(a, b)
    """,
    """
    a = {}
    a["x"] = a
    enrich(a, a)
    """,
])
def test_deep_or_cyclic_data_raises_recursion_error(script):
    code = "from vandrel.loader import Loader\n" \
           "enrich = Loader._Loader__enrich\n" \
           "try:\n" + textwrap.indent(textwrap.dedent(script), "    ") + \
           "except RecursionError:\n    print('RecursionError')\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "RecursionError\n"
