"""Node: attribute access over a configuration dict, the lock, conversion.

Most behaviours are checked against ``models.Node``, the same class written
in Python: both must give the same results and the same errors.
"""
import collections
import copy
import gc
import inspect
import pickle
import subprocess
import sys
import textwrap
import types
import typing
import weakref

import pytest
from hypothesis import given
from hypothesis import strategies as st

import models.node as reference
from models import class_statement_names
import tools.common
import vandrel.node
from vandrel.node import Node


class StrSub(str):
    pass


def outcome(call):
    """What ``call()`` gives: its value, or its error's type, text, notes
    (and for an AttributeError, the name and the type name of the object)."""
    try:
        return "value", call()
    except Exception as error:
        context = ()
        if isinstance(error, AttributeError):
            context = (error.name, type(error.obj).__name__)
        text = str(error)
        if isinstance(error, RecursionError):
            # The text names the limit that tripped first, which depends on
            # the version: 3.13 counts calls from C and Python frames apart,
            # 3.14 measures the C stack instead of counting C calls.
            text = None
        return (type(error), text, getattr(error, "__notes__", None),
                context)


def shape(value, cls):
    """A value with the nodes of class ``cls`` in it spelled out."""
    if isinstance(value, cls):
        return ("node", {k: shape(v, cls) for k, v in vars(value).items()})
    if type(value) is dict:
        return ("dict", {k: shape(v, cls) for k, v in value.items()})
    if type(value) in (list, tuple):
        return (type(value).__name__, [shape(v, cls) for v in value])
    return value


def same(call):
    """``call(cls)`` for Node and for the reference class, compared."""
    native = outcome(lambda: call(Node))
    python = outcome(lambda: call(reference.Node))
    assert native == python
    return native


def nodes_in(value, cls):
    """Every node reachable from ``value`` through entries and lists."""
    if isinstance(value, cls):
        yield value
        value = list(vars(value).values())
    if isinstance(value, list):
        for item in value:
            yield from nodes_in(item, cls)


# ---------------------------------------------------------------------------
# The module and the class
# ---------------------------------------------------------------------------

def test_module_namespace():
    names = [n for n in vars(vandrel.node) if not n.startswith("__")]
    assert names == ["AttributeManager", "Any", "Node"]
    assert vandrel.node.AttributeManager is tools.common.AttributeManager
    assert vandrel.node.Any is typing.Any


def test_class_is_laid_out_as_the_python_class():
    assert type(Node) is type and Node.__bases__ == (object,)
    assert Node.__doc__ is None
    assert (Node.__module__, Node.__qualname__) == ("vandrel.node", "Node")
    assert Node.__slots__ == ("__dict__", "__read_only")
    assert list(vars(Node)) == class_statement_names(reference.Node)
    for name in ("_Node__read_only", "__dict__"):
        assert type(vars(Node)[name]) is type(vars(reference.Node)[name])
    # The `__dict__` descriptor a class statement adds: the class's own up
    # to 3.14, from 3.15 on one that all classes share (of `object`).
    native, python = vars(Node)["__dict__"], vars(reference.Node)["__dict__"]
    assert (repr(native), native.__qualname__, native.__doc__) == (
        repr(python), python.__qualname__, python.__doc__)
    assert native.__objclass__ is {reference.Node: Node}.get(
        python.__objclass__, python.__objclass__)
    assert type(vars(Node)["as_dict"]) is property
    assert Node.as_dict.fset is None and Node.as_dict.fdel is None
    # Python 3.13 strips a docstring's indentation when it compiles it;
    # the native texts keep theirs on every version, and read the same
    # through inspect.getdoc() and help().
    for name in ("as_dict", "__init__"):
        assert (inspect.getdoc(getattr(Node, name))
                == inspect.getdoc(getattr(reference.Node, name)))
    if sys.version_info < (3, 13):
        assert Node.as_dict.__doc__ == reference.Node.as_dict.__doc__


def test_no_weak_references():
    with pytest.raises(TypeError,
                       match="cannot create weak reference to 'Node' object"):
        weakref.ref(Node())


@pytest.mark.parametrize("call", [
    lambda cls: cls() == cls(),
    lambda cls: (lambda n: n == n and hash(n) == id(n) >> 4)(cls()),
    lambda cls: len(cls({"a": 1})),
    lambda cls: cls({"a": 1})["a"],
    lambda cls: list(cls({"a": 1})),
])
def test_no_equality_length_items_or_iteration(call):
    same(call)


# ---------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------

CONFIGS = [
    {},
    {"log-level": 3},
    {"a": {"b": 1}},
    {"items": [{"x": 1}, 2, [{"y": 2}]]},
    {"a-b": 1, "a_b": 2},
    {"a_b": 1, "a-b": 2, "-x-": 3},
    {"as_dict": 1, "b": {"as_dict": [2]}},
    {"1st": 1, "a.b": 2, "A B": 3, "": 4, "é-ß": 5},
    {"s": "x", "i": 1, "f": 1.5, "b": True, "n": None, "t": ({"k": 1},)},
    {"deep": {"er": {"est": {"x": [{"y": {"z": 1}}]}}}},
    {"empty": {}, "none": [], "lists": [[], [[{"a": 1}]]]},
    {"ordered": collections.OrderedDict(b=1, a={"c": 2}),
     "listed": [collections.OrderedDict(d=3), collections.defaultdict(int)]},
    {"frozen": frozenset({1}), "mapping": types.MappingProxyType({"m": 1})},
]


@pytest.mark.parametrize("config", CONFIGS)
@pytest.mark.parametrize("read_only", [None, False, True])
def test_construction_matches_python(config, read_only):
    native = Node(config, read_only=read_only)
    python = reference.Node(config, read_only=read_only)
    assert shape(native, Node) == shape(python, reference.Node)
    assert repr(native) == repr(python) == str(native)
    assert native.as_dict == python.as_dict
    for node in nodes_in(native, Node):
        assert type(node) is Node
        assert node._Node__read_only is bool(read_only)


# Keys the interpreter stores in two bytes a character (Cyrillic, CJK) or
# four (emoji); Latin-1 keys take one byte a character, as ASCII ones do.
WIDE_KEYS = ["ключ-имя", "設定-値", "🚀-launch", "a-é-ключ-設定-🚀", "-🚀-"]


@pytest.mark.parametrize("key", WIDE_KEYS)
def test_hyphens_in_keys_beyond_latin_1_become_underscores(key):
    config = {key: {key: 1}, "items": [{key: 2}]}
    native, python = Node(config), reference.Node(config)
    assert shape(native, Node) == shape(python, reference.Node)
    assert native.as_dict == python.as_dict
    name = key.replace("-", "_")
    assert getattr(getattr(native, name), name) == 1
    assert getattr(native.items[0], name) == 2


KEYS = st.text(alphabet="ab-_.", max_size=4)
LEAVES = st.one_of(st.none(), st.booleans(), st.integers(), st.text(max_size=3),
                   st.tuples(st.integers()))
TREES = st.recursive(
    LEAVES,
    lambda inner: st.one_of(
        st.dictionaries(KEYS, inner, max_size=5),
        st.lists(inner, max_size=4),
        st.dictionaries(KEYS, inner, max_size=3).map(collections.OrderedDict)),
    max_leaves=25)


@given(st.dictionaries(KEYS, TREES, max_size=6), st.sampled_from([None, True]))
def test_any_tree_matches_python(config, read_only):
    native = Node(config, read_only)
    python = reference.Node(config, read_only)
    assert shape(native, Node) == shape(python, reference.Node)
    assert repr(native) == repr(python)
    assert native.as_dict == python.as_dict


def test_edge_cases_from_the_description():
    node = Node()
    assert vars(node) == {} and repr(node) == "{}" and node.as_dict == {}
    assert node._Node__read_only is False

    node = Node({"log-level": 3})
    assert node.log_level == 3 and node.as_dict == {"log_level": 3}
    assert Node({"a": {"b": 1}}).a.b == 1

    inner = [{"y": 2}]
    node = Node({"items": [{"x": 1}, 2, inner]})
    assert type(node.items[0]) is Node and node.items[0].x == 1
    assert node.items[1] == 2
    assert node.items[2] is inner and type(inner[0]) is dict

    node = Node({"a-b": 1, "a_b": 2})
    assert node.a_b == 2 and list(vars(node)) == ["a_b"]

    node = Node({"as_dict": 1})
    assert vars(node)["as_dict"] == 1 and node.as_dict == {"as_dict": 1}


def test_values_are_shared_and_the_input_left_alone():
    leaf, inner, in_tuple = object(), [{"y": 1}], ({"t": 1},)
    items = [{"x": 1}, inner, leaf]
    config = {"leaf": leaf, "items": items, "t": in_tuple, "sub": {"z": leaf}}
    before = copy.deepcopy(config, {id(leaf): leaf})
    references = sys.getrefcount(config)
    node = Node(config, read_only=True)
    assert node.leaf is leaf and node.t is in_tuple and node.sub.z is leaf
    assert node.items is not items and node.items[1] is inner
    assert node.items[2] is leaf
    assert config == before and sys.getrefcount(config) == references
    node.items.append(5)
    assert len(items) == 3


def test_a_dict_subclass_nests_like_a_dict_but_not_as_config():
    # Mended: as written, an ordered dictionary inside the configuration
    # made the whole construction fail.
    config = {"o": collections.OrderedDict(x={"y": 1}),
              "l": [collections.OrderedDict(z=2)]}
    node = Node(config, read_only=True)
    assert type(node.o) is Node and type(node.o.x) is Node
    assert type(node.l[0]) is Node and node.l[0].z == 2
    assert node.as_dict == {"o": {"x": {"y": 1}}, "l": [{"z": 2}]}
    with pytest.raises(RuntimeError):
        node.o.x = 1
    with pytest.raises(TypeError) as info:
        Node(collections.OrderedDict(a=1))
    assert str(info.value) == ("Argument 'config' has incorrect type "
                               "(expected dict, got collections.OrderedDict)")
    assert len(info.value.__notes__) == 1


class FakeDict:
    """Claims to be a dict through ``__class__`` without being one."""

    @property
    def __class__(self):
        return dict


@pytest.mark.parametrize("call", [
    lambda cls: cls({"a": FakeDict()}),
    lambda cls: cls({"a": [FakeDict()]}),
    lambda cls: cls({1: "x"}),
    lambda cls: cls({"a": 1, (2,): 2}),
    lambda cls: cls({b"bytes": 1}),
    lambda cls: cls({StrSub("a-b"): 1}).a_b,
    lambda cls: cls(config={}, read_only=0),
    lambda cls: cls(config=[]),
    lambda cls: cls([], 0),
    lambda cls: cls({}, StrSub()),
    lambda cls: cls(collections.OrderedDict()),
    lambda cls: cls(types.MappingProxyType({})),
    lambda cls: cls(config={}, read_only=True, extra=1),
    lambda cls: cls({}, True, None),
])
def test_construction_errors_match_python(call):
    same(call)


def test_key_errors_leave_a_half_built_unlocked_node():
    node = Node.__new__(Node)
    with pytest.raises(AttributeError,
                       match="'int' object has no attribute 'replace'"):
        node.__init__({"a": 1, "b-c": {"d": 2}, 3: 4, "e": 5}, True)
    assert list(vars(node)) == ["a", "b_c"]
    assert node._Node__read_only is False and node.b_c._Node__read_only
    node.e = 5


def test_arguments_by_position_and_keyword():
    for node in (Node({"a": 1}, True), Node(read_only=True, config={"a": 1})):
        assert node.a == 1 and node._Node__read_only is True


def test_construction_again_resets_stores_over_and_relocks():
    node = Node({"a": 1, "b": 2}, read_only=True)
    Node.__init__(node, {"b": 3, "c": 4}, read_only=True)
    assert vars(node) == {"a": 1, "b": 3, "c": 4}
    with pytest.raises(RuntimeError):
        node.a = 0
    node.__init__({}, read_only=False)
    node.a = 0


# ---------------------------------------------------------------------------
# The lock flag, through AttributeManager
# ---------------------------------------------------------------------------

class Recorder:
    """An AttributeManager that records its calls and then does the work."""

    def __init__(self, target=tools.common.AttributeManager):
        self.calls = []
        self.target = target
        self.set_attribute = self._set_attribute

    def _set_attribute(self, *args, **kwargs):
        obj = kwargs["obj"]
        self.calls.append((args, obj, kwargs["attr"], kwargs["value"],
                           dict(vars(obj)), sorted(kwargs)))
        self.target.set_attribute(**kwargs)


def test_set_attribute_is_called_twice_per_node_with_keywords(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(vandrel.node, "AttributeManager", recorder)
    node = Node({"a": 1, "sub": {"b": 2}, "l": [{"c": 3}]}, read_only=True)
    sub, item = node.sub, node.l[0]
    expected = [
        (node, False, {}),
        (sub, False, {}), (sub, True, {"b": 2}),
        (item, False, {}), (item, True, {"c": 3}),
        (node, True, {"a": 1, "sub": sub, "l": [item]}),
    ]
    assert [(c[1], c[3], c[4]) for c in recorder.calls] == expected
    for args, _, attr, _, _, keywords in recorder.calls:
        assert args == () and attr == "__read_only"
        assert keywords == ["attr", "obj", "value"]
    assert type(recorder.calls[0][2]) is str


@pytest.mark.parametrize("read_only, flag", [(None, False), (False, False),
                                             (True, True)])
def test_the_last_call_sets_the_effective_flag(monkeypatch, read_only, flag):
    recorder = Recorder()
    monkeypatch.setattr(vandrel.node, "AttributeManager", recorder)
    Node({}, read_only)
    assert [c[3] for c in recorder.calls] == [False, flag]
    assert type(recorder.calls[1][3]) is bool


def test_set_attribute_is_looked_up_at_each_use(monkeypatch):
    second = Recorder()
    first = Recorder()
    first.target = types.SimpleNamespace(set_attribute=lambda **kw: (
        monkeypatch.setattr(vandrel.node, "AttributeManager", second),
        tools.common.AttributeManager.set_attribute(**kw)))
    monkeypatch.setattr(vandrel.node, "AttributeManager", first)
    Node({"a": 1}, True)
    assert len(first.calls) == 1 and len(second.calls) == 1
    monkeypatch.setattr(vandrel.node, "AttributeManager", Recorder())
    del vandrel.node.AttributeManager.set_attribute
    with pytest.raises(AttributeError):
        Node()
    monkeypatch.delattr(vandrel.node, "AttributeManager")
    with pytest.raises(NameError,
                       match="name 'AttributeManager' is not defined"):
        Node()


class InterceptingMeta(type):
    """A metaclass whose classes answer ``set_attribute`` themselves."""

    def __getattribute__(cls, name):
        if name == "set_attribute":
            return cls.hook
        return super().__getattribute__(name)


def manager_classes(hook):
    """Classes through which ``AttributeManager.set_attribute`` is ``hook``,
    each read by another route."""
    plain = type("Plain", (), {"set_attribute": staticmethod(hook)})
    return {
        "static method": plain,
        "static method made anew": type("Anew", (), {
            "set_attribute": staticmethod(print)}),
        "function": type("Function", (), {"set_attribute": hook}),
        "inherited": type("Inherited", (plain,), {}),
        "metaclass": InterceptingMeta("Meta", (), {
            "hook": staticmethod(hook)}),
    }


@pytest.mark.parametrize("route", ["static method", "static method made anew",
                                   "function", "inherited", "metaclass"])
def test_set_attribute_is_read_as_the_class_gives_it(monkeypatch, route):
    calls = []

    def hook(obj, attr, value):
        calls.append(value)
        tools.common.AttributeManager.set_attribute(obj=obj, attr=attr,
                                                    value=value)

    manager = manager_classes(hook)[route]
    if route == "static method made anew":
        vars(manager)["set_attribute"].__init__(hook)
    monkeypatch.setattr(vandrel.node, "AttributeManager", manager)
    node = Node({"a": {"b": 1}}, True)
    assert calls == [False, False, True, True]
    assert node._Node__read_only is True


class Refusing:
    """Fails at the given call (0 or 1)."""

    def __init__(self, failing_call):
        self.count = 0
        self.failing_call = failing_call

    def set_attribute(self, **kwargs):
        self.count += 1
        if self.count - 1 == self.failing_call:
            raise KeyError("refused")
        tools.common.AttributeManager.set_attribute(**kwargs)


@pytest.mark.parametrize("failing_call, stored", [(0, []), (1, ["a"])])
def test_an_error_from_set_attribute_ends_construction(monkeypatch,
                                                       failing_call, stored):
    monkeypatch.setattr(vandrel.node, "AttributeManager",
                        Refusing(failing_call))
    node = Node.__new__(Node)
    with pytest.raises(KeyError, match="refused"):
        node.__init__({"a": 1}, True)
    assert list(vars(node)) == stored


def test_set_attribute_may_see_the_instance_dictionary(monkeypatch):
    # The entries go into the very dictionary set_attribute could see.
    seen = []

    class Peeking:
        @staticmethod
        def set_attribute(obj, attr, value):
            seen.append(vars(obj))
            tools.common.AttributeManager.set_attribute(obj=obj, attr=attr,
                                                        value=value)

    monkeypatch.setattr(vandrel.node, "AttributeManager", Peeking)
    for config in ({"a": 1, "b": 2}, {"a-b": 1, "c": {"d": 2}}):
        seen.clear()
        node = Node(config)
        assert seen[0] is vars(node) and vars(node)


def test_config_changed_during_construction_fails_as_in_python(monkeypatch):
    def grow(cls, module):
        config = {"a": {"b": 1}, "c": 2}

        class Growing:
            @staticmethod
            def set_attribute(obj, attr, value):
                if value is True and "late" not in config:
                    config["late"] = 1
                tools.common.AttributeManager.set_attribute(
                    obj=obj, attr=attr, value=value)

        monkeypatch.setattr(module, "AttributeManager", Growing)
        return cls(config, True)

    same(lambda cls: grow(cls, vandrel.node if cls is Node else reference))


@pytest.mark.parametrize("change", [
    lambda items: items.append({"late": len(items)}) if len(items) < 5 else 0,
    lambda items: items.pop() if items else 0,
])
def test_list_changed_during_construction_is_walked_as_in_python(monkeypatch,
                                                                 change):
    def build(cls, module):
        items = [{"a": 1}, 2, {"b": 3}]

        class Changing:
            @staticmethod
            def set_attribute(obj, attr, value):
                if value is False:
                    change(items)
                tools.common.AttributeManager.set_attribute(
                    obj=obj, attr=attr, value=value)

        monkeypatch.setattr(module, "AttributeManager", Changing)
        return shape(cls({"l": items}), cls)

    same(lambda cls: build(cls, vandrel.node if cls is Node else reference))


class Finalising:
    """Runs ``action`` when it is freed."""

    def __init__(self, action):
        self.action = action

    def __del__(self):
        self.action()


@pytest.mark.parametrize("action", [
    # the store that frees the old value is followed by a new dictionary
    lambda node, config: object.__setattr__(node, "__dict__", {"fresh": 0}),
    # or by a later entry of the configuration that is now a dictionary
    lambda node, config: config.__setitem__("b", {"x": 1}),
])
def test_code_run_by_a_store_is_seen_by_the_next_store(action):
    def build(cls):
        node, config = cls(), {"a": 1, "b": 2}
        node.__init__({"a": Finalising(lambda: action(node, config))})
        node.__init__(config)
        return shape(node, cls)

    same(build)


@pytest.mark.parametrize("make_key", [sys.intern, str])
def test_a_dict_read_that_empties_the_config_fails_as_in_python(make_key):
    # The keys and values are held by the configuration alone, so emptying
    # it while an entry is being stored frees them unless the store holds
    # them, as the loop variables of the Python class do. New texts made
    # right after would take the place of any freed too early.
    def build(cls):
        config = {make_key("k" + str(i)): "v" + str(i) for i in range(3)}
        nodes, made = [], []

        class Reading(cls):
            def __getattribute__(self, name):
                if name == "__dict__" and config:
                    config.clear()
                    made.extend("w" + str(i) for i in range(100))
                    nodes.append(self)
                return object.__getattribute__(self, name)

        with pytest.raises(RuntimeError, match="changed size"):
            Reading(config)
        return object.__getattribute__(nodes[0], "__dict__")

    same(build)


# ---------------------------------------------------------------------------
# Nested nodes: the module's Node as bound at the time of the call
# ---------------------------------------------------------------------------

class SubNode(Node):
    pass


def test_a_subclass_builds_plain_children():
    node = SubNode({"a": {"b": 1}, "l": [{"c": 2}]}, read_only=True)
    assert type(node) is SubNode
    assert type(node.a) is Node and type(node.l[0]) is Node
    with pytest.raises(RuntimeError):
        node.x = 1


def test_nested_nodes_come_from_the_name_bound_now(monkeypatch):
    made = []

    def factory(*args, **kwargs):
        made.append((args, sorted(kwargs), type(kwargs["config"]),
                     kwargs["read_only"]))
        return SubNode(**kwargs)

    monkeypatch.setattr(vandrel.node, "Node", factory)
    config = {"a": {"b": 1},
              "l": [collections.OrderedDict(c=2), 3, {"d": {"e": 4}}]}
    node = Node(config)
    assert type(node.a) is SubNode and type(node.l[2].d) is SubNode
    assert made == [((), ["config", "read_only"], dict, False)] * 4
    monkeypatch.setattr(vandrel.node, "Node", 42)
    with pytest.raises(TypeError, match="'int' object is not callable"):
        Node({"a": {}})


def test_the_direct_route_matches_the_call_route(monkeypatch):
    # A nested node is built without going through a call of the class
    # when the class is vandrel.node.Node itself; through a wrapper the
    # call really happens. Both must give the same tree and the same
    # set_attribute calls.
    config = {"a": {"b": [{"c": {}}], "d-e": 1}, "l": [{}, {"x": None}],
              "o": collections.OrderedDict(p={"q": 1})}

    def build(wrapped):
        recorder = Recorder()
        monkeypatch.setattr(vandrel.node, "AttributeManager", recorder)
        if wrapped:
            monkeypatch.setattr(vandrel.node, "Node",
                                lambda **kwargs: Node(**kwargs))
        node = Node(config, True)
        monkeypatch.setattr(vandrel.node, "Node", Node)
        calls = [(c[2], c[3], shape(c[4], Node)) for c in recorder.calls]
        return shape(node, Node), node.as_dict, repr(node), calls

    assert build(False) == build(True)


# ---------------------------------------------------------------------------
# The lock at every depth
# ---------------------------------------------------------------------------

TREE = {"port": 1, "db": {"host": "h", "opts": {"ssl": True}},
        "servers": [{"name": "a", "tags": ["x"]}, 7]}
PATHS = [lambda n: n, lambda n: n.db, lambda n: n.db.opts,
         lambda n: n.servers[0]]


@pytest.mark.parametrize("reach", PATHS)
@pytest.mark.parametrize("name", ["port", "host", "ssl", "name", "new"])
def test_a_locked_tree_refuses_changes_at_every_depth(reach, name):
    root = Node(TREE, read_only=True)
    node = reach(root)
    before = dict(vars(node))
    with pytest.raises(RuntimeError) as info:
        setattr(node, name, 0)
    assert str(info.value) == (f'Config[Node] is read-only, attribute '
                               f'"{name}" cannot be changed')
    with pytest.raises(RuntimeError) as info:
        delattr(node, name)
    assert str(info.value) == (f'Config[Node] is read-only, attribute '
                               f'"{name}" cannot be deleted')
    assert vars(node) == before


@pytest.mark.parametrize("reach", PATHS)
def test_an_unlocked_tree_takes_changes_at_every_depth(reach):
    node = reach(Node(TREE))
    node.added = {"k": 1}
    assert vars(node)["added"] == {"k": 1} and type(node.added) is dict
    del node.added
    with pytest.raises(AttributeError) as info:
        del node.added
    assert str(info.value) == 'Config[Node] attribute "added" not found'


def test_lock_protects_only_the_attribute_table():
    node = Node(TREE, read_only=True)
    node.servers.append(8)
    node.servers[0].tags.append("y")
    assert node.as_dict["servers"] == [{"name": "a", "tags": ["x", "y"]},
                                       7, 8]


def test_assigned_values_are_stored_as_given():
    node = Node()
    extra = {"k": 1}
    node.extra = extra
    setattr(node, "a-b", 2)
    with pytest.raises(AttributeError,
                       match="'dict' object has no attribute 'k'"):
        node.extra.k
    assert node.as_dict["extra"] is extra
    assert getattr(node, "a-b") == 2 and "a_b" not in vars(node)


def test_the_flag_slot_is_not_an_entry_name():
    node = Node({"a": 1})
    node._Node__read_only = True
    assert vars(node)["_Node__read_only"] is True
    node.b = 2  # still unlocked: the slot holds False
    assert object.__getattribute__(node, "_Node__read_only") is False
    assert repr(node) == "{'a': 1, '_Node__read_only': True, 'b': 2}"
    assert node.as_dict == {"a": 1, "_Node__read_only": True, "b": 2}


@pytest.mark.parametrize("call", [
    lambda cls: setattr(cls(read_only=True), "x", 1),
    lambda cls: delattr(cls(read_only=True), "missing"),
    lambda cls: delattr(cls(), "missing"),
    lambda cls: cls.__setattr__(cls(), 1, 2),
    lambda cls: cls.__setattr__(cls(read_only=True), StrSub("x"), 2),
    lambda cls: cls.__delattr__(cls(), None),
    lambda cls: setattr(cls.__new__(cls), "x", 1),
    lambda cls: delattr(cls.__new__(cls), "x"),
    lambda cls: cls.__setattr__(5, "x", 1),
    lambda cls: cls.__delattr__(cls(), "x", 1),
])
def test_change_errors_match_python(call):
    same(call)


# ---------------------------------------------------------------------------
# Attribute reads
# ---------------------------------------------------------------------------

def test_reading_a_missing_attribute():
    node = Node({"a": 1})
    with pytest.raises(AttributeError) as info:
        node.missing
    assert str(info.value) == 'Config[Node] attribute "missing" not found'
    assert info.value.name == "missing" and info.value.obj is node
    assert getattr(node, "missing", 5) == 5 and not hasattr(node, "missing")


@pytest.mark.parametrize("call", [
    lambda cls: cls({"a": 1}).a,
    lambda cls: cls({"a": 1}).b,
    lambda cls: getattr(cls({"a": 1}), StrSub("a")),
    lambda cls: cls.__getattr__(cls({"a": 1}), "a"),
    lambda cls: cls.__getattr__(cls({"a": 1}), 1),
    lambda cls: cls.__getattr__(cls({"as_dict": 1}), "as_dict"),
    lambda cls: cls.__getattr__(5, "a"),
    lambda cls: cls.__new__(cls)._Node__read_only,
    lambda cls: (lambda n: (n.__class__ is cls, n.__dict__ is vars(n)))(cls()),
    lambda cls: cls({"__class__": 1, "__dict__": 2}).__dict__,
    lambda cls: cls({"__init__": 1, "__repr__": 2}).__init__,
    lambda cls: cls({"__slots__": 1}).__slots__,
    lambda cls: (lambda n: (vars(n).clear(), n.a)[1])(cls({"a": 1})),
])
def test_reads_match_python(call):
    same(call)


def test_reads_after_the_class_is_changed_match_python():
    # Reads skip two lookups of the interpreter's hook only while the class
    # keeps its __getattr__ and object's __getattribute__; changing either
    # brings the hook back.
    script = textwrap.dedent("""
        import sys
        import models.node as reference
        from vandrel.node import Node

        def reads(cls):
            node = cls({"a": 1})
            out = [node.a]
            cls.__getattr__ = lambda self, name: "hook " + name
            out += [node.a, node.b]
            cls.__getattribute__ = lambda self, name: "all " + name
            out += [node.a, node.b]
            del cls.__getattribute__
            del cls.__getattr__
            out.append(node.a)
            try:
                node.b
            except AttributeError as error:
                out.append(str(error).replace("'Node'", "'N'"))
            return out

        print(reads(Node) == reads(reference.Node), reads(Node))
    """)
    result = subprocess.run([sys.executable, "-c", script], cwd="tests",
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True"), result.stdout


class LoudNode(Node):
    def __getattr__(self, name):
        return "loud " + name


def test_a_subclass_may_override_getattr():
    node = LoudNode({"a": 1})
    assert node.a == 1 and node.b == "loud b"


def test_hot_reads_follow_every_change_as_in_python():
    # The interpreter specialises a read repeated in a loop for the instance
    # dictionary it meets (bench/bench_read_routes.py prints how);
    # each change of the entries, or of the dictionary itself, must show in
    # the next read.
    def hot_reads(cls):
        node = cls({"db": {"host": "h", "port": 1}})

        def read():
            return node.db.host

        changes = [
            lambda: None,
            lambda: setattr(node.db, "host", "assigned"),
            lambda: node.__init__({"db": {"host": "built again"}}),
            lambda: object.__setattr__(node.db, "__dict__", {"host": "new"}),
            lambda: vars(node.db).update(host="updated"),
            lambda: vars(node.db).clear(),
            lambda: setattr(node, "db", types.SimpleNamespace(host="other")),
            lambda: delattr(node, "db"),
        ]
        reads = []
        for change in changes:
            change()
            reads.append({repr(outcome(read)) for _ in range(40)})
        return reads

    same(hot_reads)


# ---------------------------------------------------------------------------
# Representation and conversion back
# ---------------------------------------------------------------------------

def test_repr_of_cycles_and_nested_nodes_matches_python():
    def build(cls):
        node = cls({"a": {"b": [1, {"c": "x"}]}, "d": (1,)})
        node.me = node
        node.a.up = node
        return repr(node), str(node.a)

    same(build)


def test_as_dict_is_fresh_and_plain():
    inner = [{"x": 1}]
    node = Node({"a": {"b": 1}, "l": [{"c": 2}, inner], "v": 1},
                read_only=True)
    first, second = node.as_dict, node.as_dict
    assert first == second and first is not second
    assert first["a"] is not second["a"] and first["l"] is not second["l"]
    assert type(first["a"]) is dict and type(first["l"][0]) is dict
    assert first["l"][1] is inner
    assert node.a.as_dict is not vars(node.a)
    first["a"]["b"] = 5
    assert node.a.b == 1


def assigned_tree(cls):
    node = cls({"a": 1})
    node.child = cls({"b": [cls({"c": 3}), [cls()]]})
    node.plain = {"n": cls()}
    node.seq = (cls(),)
    return node


@pytest.mark.parametrize("call", [
    lambda cls: shape(assigned_tree(cls).as_dict, cls),
    lambda cls: cls({"a": 1, "b": {"c": 2}}).b.as_dict,
    lambda cls: (lambda n: (setattr(n, "me", n), n.as_dict))(cls()),
    lambda cls: (lambda n: (vars(n).__setitem__(1, 2), n.as_dict))(cls()),
    lambda cls: (lambda n: (vars(n).__setitem__((1, []), 2), n.as_dict))(
        cls()),
    lambda cls: cls.as_dict.fget(5),
])
def test_conversion_matches_python(call):
    same(call)


def test_conversion_uses_the_name_bound_now():
    def convert(cls, module):
        node = cls({"a": {"b": 1}, "l": [{"c": 2}]})
        node.s = SubNode() if cls is Node else type("S", (cls,), {})()
        saved = module.Node
        try:
            module.Node = type(node.s)
            return shape(node.as_dict, cls)
        finally:
            module.Node = saved

    same(lambda cls: convert(cls, vandrel.node if cls is Node else reference))


def test_conversion_looks_the_name_up_again_after_python_code():
    def convert(cls, module):
        class Rebinding(cls):
            @property
            def as_dict(self):
                module.Node = Rebinding
                return "converted"
        node = cls({"a": {"b": 1}})
        node.r = Rebinding()
        node.c = cls({"d": 2})
        node.l = [cls(), Rebinding(), cls()]
        saved = module.Node
        try:
            return [shape(node.as_dict, cls) for _ in range(2)]
        finally:
            module.Node = saved

    same(lambda cls: convert(cls, vandrel.node if cls is Node else reference))


class RebindingList(list):
    """Rebinds the module's ``Node`` when iterated."""

    def __iter__(self):
        self.module.Node = self.then
        return super().__iter__()


class RebindingDict(dict):
    """Rebinds the module's ``Node`` when its items are taken."""

    def items(self):
        self.module.Node = self.then
        return super().items()


@pytest.mark.parametrize("container", [RebindingList, RebindingDict])
def test_conversion_looks_the_name_up_after_iterating_in_python(container):
    def convert(cls, module):
        other = type("Other", (cls,), {})
        inner = cls()
        node = cls({"a": {"b": 1}})
        node.inner = inner
        if container is RebindingList:
            inner.l = container([cls({"c": 2}), other()])
        else:
            object.__setattr__(inner, "__dict__",
                               container(n=cls({"c": 2}), o=other()))
        container.module, container.then = module, other
        saved = module.Node
        try:
            return shape(node.as_dict, cls)
        finally:
            module.Node = saved

    same(lambda cls: convert(cls, vandrel.node if cls is Node else reference))


def test_python_code_during_a_conversion_sees_what_python_would_have_built():
    # The collector shows the conversion's unfinished result to Python code
    # that runs half way: it holds the entries before the current one only.
    def convert(cls):
        marker = f"marker of {cls.__module__}"  # apart from an earlier run's
        seen = []

        class Peeking(cls):
            @property
            def as_dict(self):
                seen.extend(sorted(key.split()[0] for key in d)
                            for d in gc.get_objects()
                            if type(d) is dict and marker in d
                            and d is not vars(root))
                return "peeked"

        root = cls({marker: [], "a": 2})
        root.p = Peeking()
        root.z = 3
        root.l = [cls({"b": 1}), Peeking(), cls()]
        converted = root.as_dict
        del converted[marker]
        return shape(converted, cls), seen

    same(convert)


def failing_subclass(cls):
    class Failing(cls):
        @property
        def as_dict(self):
            raise AttributeError("inner")
    return Failing


@pytest.mark.parametrize("call", [
    # An AttributeError from a nested conversion reaches the outer read of
    # as_dict, which then falls back to __getattr__.
    lambda cls: cls({"l": [failing_subclass(cls)()]}).as_dict,
    lambda cls: (lambda n: (n.l.append(failing_subclass(cls)()),
                            n.as_dict))(cls({"l": [], "as_dict": "entry"})),
    lambda cls: (lambda n: (n.inner.l.append(failing_subclass(cls)()),
                            n.as_dict))(cls({"inner": {"l": []}})),
    lambda cls: (lambda n: (n.inner.l.append(failing_subclass(cls)()),
                            shape(n.as_dict, cls)))(
        cls({"inner": {"l": [], "as_dict": "entry"}})),
    # The getter called directly shows the error of the nested read.
    lambda cls: (lambda n: (n.inner.l.append(failing_subclass(cls)()),
                            cls.as_dict.fget(n)))(cls({"inner": {"l": []}})),
])
def test_failures_inside_conversion_match_python(call):
    same(call)


def test_a_node_changed_during_its_conversion_fails_as_in_python():
    def convert(cls):
        class Growing(cls):
            @property
            def as_dict(self):
                root.late = 1
                return {}
        root = cls({"a": 1})
        root.g = Growing()
        root.b = 2
        return root.as_dict

    same(convert)


# ---------------------------------------------------------------------------
# The instance dictionary: vars, copy, pickle
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda cls: vars(cls({"a": {"b": 1}})) == {"a": vars(cls())} or 1,
    lambda cls: type(vars(cls({"a": 1}))),
    lambda cls: copy.copy(cls({"a": 1})),
    lambda cls: copy.copy(cls({"a": 1}, read_only=True)),
    lambda cls: copy.deepcopy(cls({"a": {"b": 1}})),
    lambda cls: pickle.loads(pickle.dumps(cls({"a": 1}))),
    lambda cls: pickle.loads(pickle.dumps(cls(), protocol=0)),
    lambda cls: vars(copy.copy(cls({"a": 1, "_Node__read_only": 0}))),
    lambda cls: cls({"a": 1}).__reduce_ex__(4)[2],
    lambda cls: (lambda n: (object.__setattr__(n, "__dict__", {"z": 1}),
                            n.z, repr(n))[1:])(cls({"a": 1})),
    lambda cls: (lambda n: (object.__delattr__(n, "__dict__"), vars(n)))(
        cls({"a": 1}))[1],
    lambda cls: object.__setattr__(cls(), "__dict__", 5),
    lambda cls: (lambda n: (object.__setattr__(
        n, "__dict__", collections.OrderedDict(o=1)), n.o, n.as_dict))(
        cls())[1:],
])
def test_instance_dictionary_behaves_as_in_python(call):
    native = outcome(lambda: call(Node))
    python = outcome(lambda: call(reference.Node))
    if native[0] == "value" and isinstance(native[1], Node):
        native = ("value", shape(native[1], Node))
        python = ("value", shape(python[1], reference.Node))
    assert native == python


def test_pickled_state_is_the_python_class_state():
    node = Node({"a": 1, "b": {"c": 2}}, read_only=True)
    state = node.__reduce_ex__(4)[2]
    assert state[0] == vars(node) and state[1] == {"_Node__read_only": True}


# ---------------------------------------------------------------------------
# Memory
# ---------------------------------------------------------------------------

class Marker:
    pass


def test_cycles_through_nodes_are_collected():
    marker = Marker()
    watch = weakref.ref(marker)
    node = Node({"a": {"b": 1}}, read_only=True)
    node.a.__init__({"root": node, "marker": marker}, True)
    assert node.a.root is node
    del node, marker
    gc.collect()
    assert watch() is None


def test_the_collector_sees_the_dictionary_and_the_flag():
    node = Node({"a": 1})
    referents = gc.get_referents(node)
    assert any(r is vars(node) for r in referents)
    assert Node in referents


RECURSION_SCRIPT = """
import sys
from vandrel.node import Node

def deep(depth):
    config = inner = {}
    for _ in range(depth):
        inner["x"] = {}
        inner = inner["x"]
    return config

def chain(depth):
    root = node = Node()
    for _ in range(depth):
        node.x = Node()
        node = node.x
    return root

def expect_recursion_error(call):
    try:
        call()
    except RecursionError:
        return "RecursionError"
    return "no error"

cyclic = {"a": 1}
cyclic["self"] = cyclic
listed = {"l": []}
listed["l"].append(listed)
root = chain(100_000)
print(expect_recursion_error(lambda: Node(deep(100_000))),
      expect_recursion_error(lambda: Node(cyclic, read_only=True)),
      expect_recursion_error(lambda: Node(listed)),
      expect_recursion_error(lambda: root.as_dict),
      expect_recursion_error(lambda: repr(root)),
      Node(deep(200)).as_dict == deep(200))
del root
print("done")
"""


def test_deep_and_cyclic_input_raises_recursion_error():
    result = subprocess.run([sys.executable, "-c", RECURSION_SCRIPT],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["RecursionError"] * 5 + ["True", "done"]


# ---------------------------------------------------------------------------
# tools.common
# ---------------------------------------------------------------------------

class Guarded:
    __slots__ = ("__flag",)

    def __setattr__(self, name, value):
        raise AssertionError("bypassed")


class GuardedChild(Guarded):
    __slots__ = ()


class __Underscored:
    __slots__ = ("__flag",)


class Open:
    pass


@pytest.mark.parametrize("obj, attr, stored", [
    (Guarded(), "__flag", "_Guarded__flag"),
    (GuardedChild(), "__flag", "_Guarded__flag"),
    (globals()["__Underscored"](), "__flag", "_Underscored__flag"),
    (Open(), "__flag", "__flag"),
    (Open(), "plain", "plain"),
    (Open(), "__dunder__", "__dunder__"),
    (SubNode(), "__read_only", "_Node__read_only"),
])
def test_set_attribute_writes_the_private_name_of_its_class(obj, attr,
                                                            stored):
    for value in (1, None):
        tools.common.AttributeManager.set_attribute(obj=obj, attr=attr,
                                                    value=value)
        assert object.__getattribute__(obj, stored) is value


def test_set_attribute_unlocks_a_node():
    node = Node({"a": 1}, read_only=True)
    tools.common.AttributeManager.set_attribute(obj=node, attr="__read_only",
                                                value=False)
    node.a = 2
    assert node.a == 2


def test_tools_is_a_namespace_package_portion(tmp_path):
    assert not hasattr(tools, "__file__") or tools.__file__ is None
    other = tmp_path / "tools"
    other.mkdir()
    (other / "other.py").write_text("VALUE = 1\n")
    script = ("import sys; sys.path.insert(0, sys.argv[1]); "
              "import tools.other, vandrel.node; print(tools.other.VALUE)")
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1\n"


@pytest.mark.parametrize("files", [
    {"tools/common.py": "OTHER = 1\n"},
    {"tools/__init__.py": ""},
])
def test_import_fails_as_the_interpreter_fails(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(exist_ok=True)
        path.write_text(text)
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, sys.argv[1])
        def error(statement):
            try:
                exec(statement, {})
            except ImportError as e:
                return type(e).__name__, str(e), e.name, e.path
        print(error("import vandrel.node") ==
              error("from tools.common import AttributeManager"))
        print(error("import vandrel.node"))
    """)
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True\n"), result.stdout
