"""Check a configuration: see what a load forgave.

``check(...)`` takes a ``Loader``'s settings, runs one real load with them
and returns findings. The load is the loader's own discovery, order,
readers and merge, recorded by a subclass with a singleton slot of its own
(``recorder``), so an application's ``Loader`` is neither reset nor
disturbed. What the load cannot tell (directories it may not list) comes
from a separate walk.

A finding has a stable code (``V101``...: ``codes``, and the guide), a
severity, a message that says what happened and what to do, and, where one
applies, its place (``vandrel.places.Place``: a file as the loader found
it, with the line and column of the key, an environment variable, a
directory, a location) and its key path (``vandrel.keypath.KeyPath``).

``explain(...)`` takes the same settings and a key path, and tells every
source that set it, in merge order.

The package: ``codes`` declares every code; ``recorder`` records a load;
``facts`` gathers what a load did and met; ``rules`` makes the findings
from the facts, one module per area; ``suppressions`` drops the findings
accepted; ``checker`` puts them together; ``explainer`` follows one key.

Importing the package imports none of them: each name below is imported
from its module when it is first asked for, so that the command line's
plain load, which loads through ``recorder``, pays for nothing else.
"""
import importlib
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from vandrel.check.checker import check
    from vandrel.check.codes import CODES, Severity
    from vandrel.check.explainer import Entry, Explanation, explain
    from vandrel.check.finding import Finding

#: The module of each name the package offers.
_MODULES = {"CODES": "codes", "Entry": "explainer",
            "Explanation": "explainer", "Finding": "finding",
            "Severity": "codes", "check": "checker", "explain": "explainer"}

__all__ = sorted(_MODULES)


def __getattr__(name):
    if name not in _MODULES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{_MODULES[name]}"),
                    name)
    globals()[name] = value
    return value


def __dir__():
    return sorted({*globals(), *_MODULES})
