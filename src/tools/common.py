"""Helpers shared by the ``tools`` packages: ``AttributeManager``.

This portion of the ``tools`` namespace package ships with vandrel, whose
``vandrel.node`` sets the lock flag of a ``Node`` through
``AttributeManager.set_attribute``. The class lives in
``vandrel.tools_common``, where an application's own ``tools`` package can
find it too.
"""

from vandrel.tools_common import AttributeManager

__all__ = ["AttributeManager"]
