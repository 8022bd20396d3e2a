"""Node construction when the classes involved change between uses.

A nested node of the module's own class is built without calling the class,
and what was found about that class (its ``__init__``, how its instances
read ``__dict__``) is kept while the class stays unchanged. Changing the
class afterwards must make the next construction behave as the Python class
(``models.node.Node``) does with the same change.
"""
import sys

import pytest

import models.node as reference
import vandrel.node
from vandrel.node import Node


def build(base, module, change):
    """Construct twice through a subclass bound as the module's ``Node``,
    applying ``change`` to it in between; what the hooks saw, and the
    trees."""
    seen = []

    class Sub(base):
        pass

    saved = module.Node
    module.Node = Sub
    try:
        first = base({"a": {"b": 1, "c": 2}})
        change(Sub, base, seen)
        second = base({"a": {"b": 3, "c": 4}})
    finally:
        module.Node = saved
    return seen, repr(first), repr(second), type(second.a) is Sub


def new_init(sub, base, seen):
    def __init__(self, config=None, read_only=None):
        seen.append(("init", config))
        base.__init__(self, config, read_only)
    sub.__init__ = __init__


def new_getattribute(sub, base, seen):
    def __getattribute__(self, name):
        seen.append(("read", name))
        return object.__getattribute__(self, name)
    sub.__getattribute__ = __getattribute__


@pytest.mark.parametrize("change", [new_init, new_getattribute])
def test_class_changed_after_use_behaves_as_in_python(change):
    native = build(Node, vandrel.node, change)
    assert native == build(reference.Node, reference, change)
    assert native[0]  # the change was seen


# --- nodes whose first entries repeat an earlier node's ---------------------------
#
# Within one construction, a configuration whose first entries have the same
# keys, in the same order, with plain values as an earlier one's (the next
# section of a document, the next item of a list) gets a copy of the
# dictionary the earlier one made, with its own values put in. It must be
# the dictionary storing its entries one by one makes.


class Opaque:
    """A value of a type the walk cannot judge by its exact type alone."""

    def __eq__(self, other):
        return type(other) is Opaque

    def __repr__(self):
        return "Opaque()"

    __hash__ = object.__hash__


class Text(str):
    pass


SIBLINGS = [
    # the same keys and plain values: each later one from the first's run,
    # its values the same objects, equal ones, or others
    [{"host": "a", "port": 1, "ssl": True}, {"host": "b", "port": 2, "ssl": None},
     {"host": "c", "port": 3.5, "ssl": (1, 2)}, {"host": "c", "port": 3.5, "ssl": (1, 2)},
     {"host": "c", "port": 1, "ssl": True}],
    [{"big": 10 ** 6, "text": "long text"},
     {"big": int("1" + "0" * 6), "text": "long " + "text".lower()}],
    # a run, then entries that make nodes and lists, or a value of another kind
    [{"k1": 1, "k2": 2, "k3": 3, "sub": {"x": 1}, "items": [{"y": 1}]},
     {"k1": 4, "k2": 5, "k3": 6, "sub": {"x": 2}, "items": []},
     {"k1": 7, "k2": 8, "k3": 9, "sub": 10, "items": "none"}],
    # hyphens renamed within the run; names that are no identifiers end it
    [{"log-level": "info", "max-size": 1, "with space": 2, "ok": 3},
     {"log-level": "debug", "max-size": 4, "with space": 5, "ok": 6}],
    # a later one differing in a key, in order, in length
    [{"aa": 1, "bb": 2, "cc": 3}, {"aa": 1, "bb": 2, "dd": 3},
     {"aa": 1, "bb": 2, "cd": 3}, {"bb": 2, "aa": 1, "cc": 3}, {"aa": 1, "bb": 2},
     {"aa": 1, "bb": 2, "cc": 3, "dd": 4}, {"aa": 1, "bb": 2, "cc": 3}],
    # the same first key and length, the others in another order
    [{"aa": 1, "bb": 2, "cc": 3}, {"aa": 4, "cc": 5, "bb": 6},
     {"aa": 7, "cc": 8, "bb": 9}],
    # ... or in a value's kind
    [{"aa": 1, "bb": 2, "cc": 3}, {"aa": {"n": 1}, "bb": 2, "cc": 3}],
    [{"aa": 1, "bb": 2, "cc": 3}, {"aa": 1, "bb": [2], "cc": 3}],
    [{"aa": 1, "bb": 2, "cc": 3}, {"aa": 1, "bb": 2, "cc": Opaque()}],
    # a key of a str subclass, whose own replace names it
    [{"aa": 1, Text("bb"): 2, "cc": 3}, {"aa": 1, Text("bb"): 2, "cc": 3},
     {Text("aa"): 1, "bb": 2, "cc": 3}, {Text("aa"): 1, "bb": 2, "cc": 3}],
]


def parsed(configs):
    """The configurations with every str key a new object, as a parser
    makes them (no key is interned)."""
    def fresh(value):
        if isinstance(value, dict):
            return {(k.encode().decode() if type(k) is str else k): fresh(v)
                    for k, v in value.items()}
        if isinstance(value, list):
            return [fresh(item) for item in value]
        return value
    return [fresh(config) for config in configs]


def interned(key):
    """Whether ``key`` is the interpreter's interned string of its text
    (asked without interning it)."""
    return type(key) is str and sys.intern(key[:-1] + key[-1:]) is key


def entries_of(node):
    """The instance dictionary of a node tree: its keys in order (and
    whether each is the interned name), values, and table size."""
    found = []
    for key, value in vars(node).items():
        kept = value
        if isinstance(value, Node):
            kept = entries_of(value)
        elif isinstance(value, list):
            kept = [entries_of(v) if isinstance(v, Node) else v for v in value]
        found.append((key, interned(key), kept))
    return found, sys.getsizeof(vars(node))


@pytest.mark.parametrize("siblings", SIBLINGS)
def test_nodes_from_earlier_runs_are_built_as_one_by_one(siblings):
    configs = parsed(siblings)
    together = Node({"items": configs}, read_only=True)
    alone = [Node(config, read_only=True) for config in parsed(siblings)]
    assert [entries_of(node) for node in together.items] == [
        entries_of(node) for node in alone]
    # A name no code can write stays the key object its own configuration
    # gave, and a value stored as it is the very object given, not an
    # earlier configuration's (equal numbers, texts and tuples included).
    for node, config in zip(together.items, configs):
        given = {key: key for key in config}
        for key in vars(node):
            if not interned(key) and key in given:
                assert key is given[key]
        for key, value in config.items():
            if type(value) not in (dict, list):
                assert vars(node)[key.replace("-", "_")] is value
    python = reference.Node({"items": parsed(siblings)}, read_only=True)
    assert together.as_dict == python.as_dict
    assert [list(vars(node)) for node in together.items] == [
        list(vars(node)) for node in python.items]


def test_code_run_during_construction_changes_what_later_nodes_repeat(
        monkeypatch):
    # Python code run by a store (here the lock's set_attribute) changes the
    # configurations still to come: each is judged as it is when its turn
    # comes.
    def build(cls, module):
        siblings = parsed([{"aa": 1, "bb": 2, "cc": 3}] * 4)
        calls = []
        original = module.AttributeManager.set_attribute

        def set_attribute(obj, attr, value):
            calls.append(value)
            if len(calls) == 4:
                siblings[2]["aa"] = {"now": "a dict"}
                siblings[3]["bb"] = Opaque()
                del siblings[1]["cc"]
            return original(obj=obj, attr=attr, value=value)

        monkeypatch.setattr(module.AttributeManager, "set_attribute",
                            staticmethod(set_attribute))
        try:
            node = cls({"items": siblings})
        finally:
            monkeypatch.undo()
        return [sorted(vars(item).items(), key=repr) for item in node.items]

    native = build(Node, vandrel.node)
    python = build(reference.Node, reference)
    assert repr(native) == repr(python)
