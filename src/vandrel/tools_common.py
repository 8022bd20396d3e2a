"""``AttributeManager``, as ``vandrel.node`` uses it from ``tools.common``.

vandrel installs ``tools/common.py``, a portion of the ``tools`` namespace
package, which re-exports this class. An application whose own regular
``tools`` package hides that portion can re-export it from its own
``tools/common.py`` in one line::

    from vandrel.tools_common import AttributeManager
"""

__all__ = ["AttributeManager"]

# The setter found for each class and attribute name. A class's slots are
# fixed when it is created, so the answer holds; the table is emptied when
# it grows large, so that classes made at run time are not kept alive.
_setters = {}
_MAX_CLASSES = 256


class AttributeManager:
    """Attribute writes that bypass an instance's own ``__setattr__``."""

    @staticmethod
    def set_attribute(obj: object, attr: str, value: object) -> None:
        """Set the attribute ``attr`` of ``obj`` to ``value``.

        A private name such as ``"__flag"`` means what it means inside the
        class that declares it: the write goes to ``_Class__flag`` (usually
        a slot) of the first class in ``type(obj).__mro__`` that has that
        name. Any other name is written as given. The write is the one
        ``object.__setattr__`` makes; ``type(obj).__setattr__`` is not called.
        """
        try:
            setter = _setters[type(obj)][attr]
        except KeyError:
            setter = _find_setter(type(obj), attr)
        setter(obj, value)


def _find_setter(cls, attr):
    """A function ``(obj, value)`` writing ``attr`` of instances of ``cls``."""
    name = _resolve(cls, attr)
    owner = next((c for c in cls.__mro__ if name in vars(c)), None)
    descriptor = vars(owner)[name] if owner is not None else None
    if hasattr(type(descriptor), "__set__"):
        # A slot, or another data descriptor: what object.__setattr__ calls.
        setter = descriptor.__set__
    else:
        def setter(obj, value):
            object.__setattr__(obj, name, value)
    if len(_setters) >= _MAX_CLASSES:
        _setters.clear()
    _setters.setdefault(cls, {})[attr] = setter
    return setter


def _resolve(cls, attr):
    """The attribute that the name ``attr`` stands for on ``cls``."""
    if attr.startswith("__") and not attr.endswith("__"):
        for owner in cls.__mro__:
            stripped = owner.__name__.lstrip("_")
            if stripped and f"_{stripped}{attr}" in vars(owner):
                return f"_{stripped}{attr}"
    return attr
