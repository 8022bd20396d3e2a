"""The record of one thing a check found."""
from __future__ import annotations

import dataclasses

from vandrel.check.codes import Code, Severity
from vandrel.check.text import one_line
from vandrel.keypath import KeyPath
from vandrel.places import Place


@dataclasses.dataclass(frozen=True)
class Finding:
    """One thing the check found.

    ``place``: where it lies (a ``Place``: a file as the loader found it,
    with the line and column of the key where one is known, a directory,
    an environment variable or a location), or None; ``key``: the key path
    it is about (a ``KeyPath``), or None. ``after_stop``: found in a source
    the load never reaches, because it stopped at an earlier one; the check
    went on. ``source``, ``line`` and ``column`` read the place.
    """
    code: str
    severity: Severity
    message: str
    place: Place | None = None
    key: KeyPath | None = None
    after_stop: bool = False

    @classmethod
    def of(cls, code: Code, message, place=None, key=None,
           after_stop=False):
        """A finding of ``code``; ``key``: a key path (any sequence of
        keys; an empty one is none)."""
        return cls(code.code, code.severity, message, place,
                   KeyPath(key) if key else None, after_stop)

    @property
    def source(self):
        """The place's name: a file as the loader found it, a variable's
        name, a location as given; or None."""
        return None if self.place is None else self.place.name

    @property
    def line(self):
        return None if self.place is None else self.place.line

    @property
    def column(self):
        return None if self.place is None else self.place.column

    @property
    def body(self):
        """``[KEY: ]MESSAGE``: what every format says of the finding."""
        return self.message if self.key is None else \
            f"{self.key}: {self.message}"

    def __str__(self):
        """One line, as linters print it: ``SOURCE[:LINE[:COL]]: CODE
        [KEY: ]MESSAGE``, or ``CODE ...`` where there is no place; whatever
        a name, a key or a value holds, control characters escaped."""
        head = self.code if self.place is None else \
            f"{self.place}: {self.code}"
        return one_line(f"{head} {self.body}")
