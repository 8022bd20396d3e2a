"""Node construction when the classes involved change between uses.

A nested node of the module's own class is built without calling the class,
and what was found about that class (its ``__init__``, how its instances
read ``__dict__``) is kept while the class stays unchanged. Changing the
class afterwards must make the next construction behave as the Python class
(``models.node.Node``) does with the same change.
"""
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
