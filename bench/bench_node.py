"""vandrel.node.Node against the same class written in plain Python.

Two configurations of 100,000 leaves each, with lists of dictionaries: a
deployment (services with a few settings, small nested sections and lists
of small dictionaries) and application settings (sections of a few dozen
options with lists of handler dictionaries). ``PyNode``, the tests' model
of ``Node``, follows the same rules with the same ``AttributeManager``: two
calls of ``set_attribute`` per node on both sides, a cost no native code can
remove, which weighs the more the smaller the dictionaries are.
"""
import json
import types

from models import Node as PyNode
from tools.common import AttributeManager
from vandrel.node import Node

import harness

SERVICES = 3125  # 32 leaves each
SECTIONS = 1250  # 80 leaves each


def make_deployment():
    services = {}
    for i in range(SERVICES):
        services[f"service-{i}"] = {
            "image": f"registry.local/app-{i}:1.{i % 7}",
            "replicas": 1 + i % 4,
            "enabled": i % 5 != 0,
            "log-level": "info",
            "restart-policy": "always",
            "timeout": 2.5,
            "resources": {"cpu": 0.5, "memory": "256Mi", "cpu_limit": 2,
                          "memory_limit": "1Gi"},
            "database": {"host": f"db-{i % 10}.internal", "port": 5432,
                         "name": f"app_{i}", "user": "app",
                         "password": "secret", "pool_size": 10, "ssl": True,
                         "timeout": 5.0},
            "ports": [
                {"name": "http", "port": 8080 + i % 100, "protocol": "TCP"},
                {"name": "metrics", "port": 9100, "protocol": "TCP"},
            ],
            "env": [
                {"name": "MODE", "value": "production"},
                {"name": "REGION", "value": "eu-west"},
                {"name": "WORKERS", "value": str(1 + i % 8)},
            ],
            "tags": ["web", f"tier-{i % 3}"],
        }
    return {"version": 3, "services": services}


def make_settings():
    sections = {}
    for i in range(SECTIONS):
        section = {f"option_{j}": (i * j) % 97 if j % 3 else f"value-{j}"
                   for j in range(36)}
        section["log-level"] = "debug"
        section["enabled"] = i % 2 == 0
        section["handlers"] = [{f"field_{k}": k for k in range(10)}
                               for _ in range(4)]
        sections[f"section-{i}"] = section
    return {"settings": sections}


class Plain:
    """A plain class whose instances keep attributes in a ``__dict__``."""


READS = 100_000


def read_db_host(root):
    for _ in range(READS):
        root.db.host


def reader():
    """``read_db_host`` with a code object of its own: the interpreter
    specialises each attribute read for the type it meets, so subjects
    sharing one loop would undo each other's specialisation."""
    return types.FunctionType(read_db_host.__code__.replace(), globals())


def nodes_in(node):
    """Every node of a tree, the root first."""
    found = [node]
    for value in vars(node).values():
        for item in value if isinstance(value, list) else [value]:
            if isinstance(item, Node):
                found += nodes_in(item)
    return found


def two_calls_per_node(nodes):
    """The two ``set_attribute`` calls each construction makes, alone."""
    for node in nodes:
        AttributeManager.set_attribute(obj=node, attr="__read_only",
                                       value=False)
        AttributeManager.set_attribute(obj=node, attr="__read_only",
                                       value=True)


def no_calls(nodes):
    for node in nodes:
        pass


def compare(title, make_config, construction_target=5):
    config = make_config()
    node = Node(config, read_only=True)
    py_node = PyNode(config, read_only=True)
    assert node.as_dict == py_node.as_dict
    ratio = harness.speedup(f"{title}: Node(config, read_only=True)",
                            lambda: Node(config, read_only=True),
                            lambda: PyNode(config, read_only=True),
                            at_least=construction_target, rounds=11)
    # What no construction can avoid: the two calls per node, run alone;
    # the baseline's time over theirs bounds the ratio above.
    nodes = nodes_in(node)
    calls, loop = harness.race(lambda: two_calls_per_node(nodes),
                               lambda: no_calls(nodes), rounds=11)
    _, python = harness.race(lambda: Node(config, read_only=True),
                             lambda: PyNode(config, read_only=True), rounds=5)
    print(f"    ({len(nodes)} nodes; their 2 set_attribute calls alone: "
          f"{(calls - loop) * 1e3:.3f} ms, so at most "
          f"{python / (calls - loop):.2f}x; this run: {ratio:.2f}x)")
    harness.speedup(f"{title}: node.as_dict",
                    lambda: node.as_dict, lambda: py_node.as_dict,
                    at_least=5, rounds=11)
    harness.memory(f"{title}: node tree vs its dict tree",
                   harness.allocated(lambda: Node(config, read_only=True)),
                   harness.allocated(make_config), at_most=1.5)


def read_loaded_configuration():
    """``node.db.host`` on a node built from parsed JSON, whose keys the
    parser made, against a plain class instance."""
    loaded = json.loads('{"db": {"host": "localhost", "port": 5432}}')
    node = Node(loaded, read_only=True)
    plain = Plain()
    plain.db = Plain()
    plain.db.host, plain.db.port = "localhost", 5432
    read_node, read_plain = reader(), reader()
    harness.slowdown("node.db.host on a node from parsed JSON vs a plain "
                     "class instance", lambda: read_node(node),
                     lambda: read_plain(plain), at_most=1.1, rounds=11)
    # What any read from a dictionary costs against inline values: a plain
    # instance given a dictionary of its own, read as a node is (from 3.14
    # on, such a read is specialised only for names that an instance of
    # the class once kept inline, hence the first instance). From 3.14 on
    # the interpreter reads inline values faster than any dictionary.
    class OwnDict:
        pass

    first = OwnDict()
    first.db, first.host, first.port = None, None, None
    own = OwnDict()
    own.__dict__ = {"db": OwnDict()}
    own.db.__dict__ = {"host": "localhost", "port": 5432}
    read_own, read_plain = reader(), reader()
    harness.note("  (a plain instance with a dictionary of its own vs one "
                 "with inline values: the floor of a read from a dictionary)",
                 lambda: read_own(own), lambda: read_plain(plain), rounds=11,
                 as_time=True)


def run():
    compare("deployment", make_deployment, construction_target=3.5)
    compare("settings", make_settings)
    read_loaded_configuration()

    node = Node({"db": {"host": "localhost", "port": 5432}}, read_only=True)
    namespace = types.SimpleNamespace(
        db=types.SimpleNamespace(host="localhost", port=5432))
    plain = Plain()
    plain.db = Plain()
    plain.db.host, plain.db.port = "localhost", 5432
    py_node = PyNode({"db": {"host": "localhost", "port": 5432}},
                     read_only=True)
    for name, other in (("SimpleNamespace", namespace),
                        ("plain class instance", plain),
                        ("the same class in Python", py_node)):
        read_node, read_other = reader(), reader()
        harness.slowdown(f"node.db.host vs {name}",
                         lambda: read_node(node), lambda: read_other(other),
                         at_most=1.0, rounds=11)
    # A plain instance given its attributes one by one keeps them inline,
    # under keys the interpreter shares among the instances of the class
    # (at most 30 names per class); that is the fastest read there is. A
    # node keeps its entries in a dictionary of its own, read by a cached
    # position and the identity of the key: a name written in code is an
    # interned string, as is any name given to setattr, but the keys of a
    # document loaded from JSON are not. For comparison, the entries of a
    # plain instance stored through its __dict__ end up in a dictionary
    # whose keys are shared, which the interpreter does not specialise.
    filled = Plain()
    filled.__dict__["db"] = Plain()
    filled.db.__dict__.update(host="localhost", port=5432)
    loaded = json.loads('{"db": {"host": "localhost", "port": 5432}}')
    set_one_by_one = Plain()
    set_one_by_one.db = Plain()
    for key, value in loaded["db"].items():
        setattr(set_one_by_one.db, key, value)
    for name, subject, other in (
            ("node.db.host vs a plain instance filled through its __dict__",
             node, filled),
            ("node from JSON vs a plain instance given the same keys by "
             "setattr", Node(loaded, read_only=True), set_one_by_one)):
        read_subject, read_other = reader(), reader()
        harness.note(f"  ({name})", lambda: read_subject(subject),
                     lambda: read_other(other), rounds=11, as_time=True)
