"""The record of one thing a check found."""
from __future__ import annotations

import dataclasses

from vandrel.check.codes import Code, Severity


@dataclasses.dataclass(frozen=True)
class Finding:
    """One thing the check found.

    ``source`` is a file path as the loader found it, an environment
    variable's name or a location, or None; ``key`` a dotted key path (list
    items as ``[0]``), or None; ``line`` and ``column`` (1-based) where a
    parser gave them. ``after_stop``: found in a source the load never
    reaches, because it stopped at an earlier one; the check went on.
    """
    code: str
    severity: Severity
    message: str
    source: str | None = None
    key: str | None = None
    line: int | None = None
    column: int | None = None
    after_stop: bool = False

    @classmethod
    def of(cls, code: Code, message, source=None, key=None, line=None,
           column=None, after_stop=False):
        return cls(code.code, code.severity, message, source, key, line,
                   column, after_stop)

    def __str__(self):
        """One line, as linters print it: ``SOURCE[:LINE[:COL]]: CODE
        [KEY: ]MESSAGE``, or ``CODE ...`` where there is no source."""
        where = self.source
        if where is not None and self.line is not None:
            where += f":{self.line}"
            if self.column is not None:
                where += f":{self.column}"
        head = self.code if where is None else f"{where}: {self.code}"
        body = self.message if self.key is None else f"{self.key}: " \
                                                      f"{self.message}"
        return f"{head} {body}"
