"""vandrel's classes written as plain Python classes, to compare against.

One module per native module, each holding the class as it would be
written in Python: the same class bodies (slots, class attributes,
annotations as text, defaults, docstrings), the same argument checks
(``checks``), the same calls in the same order. What the interpreter derives
from a class statement (namespaces, error texts, signatures, binding
errors, subclassing) can so be compared with the native classes, and so can
every result and error of the readers, the merge, the load and ``Node``.

Where vandrel mends a fault instead of failing (see the README), the models
mend it the same way.
"""
from .exclusion import LoaderIgnore
from .extensions import Extensions, _Extensions
from .loader import Loader
from .node import Node

__all__ = ["Extensions", "Loader", "LoaderIgnore", "Node", "_Extensions",
           "SOURCE_RECORDS", "class_statement_names"]

# Names a class statement records from its source since Python 3.13: the
# line it starts on and the attributes its methods assign through self.
# Native classes have no source and leave both out.
SOURCE_RECORDS = ("__firstlineno__", "__static_attributes__")


def class_statement_names(cls):
    """The names of ``vars(cls)`` in order, less what only source gives."""
    return [name for name in vars(cls) if name not in SOURCE_RECORDS]
