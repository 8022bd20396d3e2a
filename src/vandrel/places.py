"""Places: where a fact about a configuration lies.

A ``Place`` is a small record made where the fact is gathered: what it is
(a file, a directory, an environment variable, or a location as given that
names nothing on disk), its name as the load knows it, the absolute path of
a file or a directory, and a line and column in a file where one is known.
Output code formats it and never asks the disk again what it was.

A ``LoadedFile`` is a configuration file as the load read it: its kind
and the very text the reader parsed. ``position(loaded, key_path)`` gives
the line and column of a key in it, worked out only when asked, from that
text, by a parse that agrees with the reader's own (see ``positions``).
Nothing here runs during a plain load.
"""
from __future__ import annotations

import dataclasses
import enum
import os

__all__ = ["Kind", "LoadedFile", "Place", "position"]


class Kind(enum.StrEnum):
    FILE = "file"
    DIRECTORY = "directory"
    VARIABLE = "variable"
    LOCATION = "location"  # a location as given, which names nothing


@dataclasses.dataclass(frozen=True)
class Place:
    """Where a fact lies. ``name``: a file or a directory as the load found
    it (its path as given, not made absolute), a variable's name, a
    location as given. ``path``: a file's or a directory's absolute path
    (not resolved through links), made when the place is; None for the
    other kinds. ``line`` and ``column``: from 1, where known."""
    kind: Kind
    name: str
    path: str | None = None
    line: int | None = None
    column: int | None = None

    @classmethod
    def file(cls, name, line=None, column=None):
        name = format(name, "")
        return cls(Kind.FILE, name, os.path.abspath(name), line, column)

    @classmethod
    def directory(cls, name):
        name = format(name, "")
        return cls(Kind.DIRECTORY, name, os.path.abspath(name))

    @classmethod
    def variable(cls, name):
        return cls(Kind.VARIABLE, name)

    @classmethod
    def location(cls, name):
        return cls(Kind.LOCATION, format(name, ""))

    def at(self, line, column=None):
        """This place at ``line`` and ``column``."""
        return dataclasses.replace(self, line=line, column=column)

    def __str__(self):
        """``NAME[:LINE[:COLUMN]]``, as compilers and linters write it."""
        text = self.name
        if self.line is not None:
            text += f":{self.line}"
            if self.column is not None:
                text += f":{self.column}"
        return text


class LoadedFile:
    """A configuration file as the load read it: its ``kind`` ("yaml",
    "json" or "py"), its ``place`` (no line), and ``text``, what the reader
    read; for a Python file None, and its source is read from its path
    when a position is first asked (the import system read it for the
    load, from the same file)."""

    __slots__ = ("kind", "place", "text", "_finder")

    def __init__(self, kind, place, text):
        self.kind = kind
        self.place = place
        self.text = text
        self._finder = None

    def __repr__(self):
        return f"<LoadedFile {self.kind} {self.place.name!r}>"

    def place_of(self, key_path):
        """The file's place at the key ``key_path``: at its line and column,
        or the nearest key above it that has one, or the file alone."""
        where = position(self, key_path)
        return self.place if where is None else self.place.at(*where)


def position(loaded, key_path):
    """The line and column (from 1; the column None where the format gives
    none) of the key ``key_path`` in the ``LoadedFile`` ``loaded``, or of the
    nearest key above it whose place is known; None where none is (a file
    that does not parse, a path the file does not hold). The file is parsed
    on the first call, and only then."""
    if loaded._finder is None:
        from vandrel import positions
        text = loaded.text
        if text is None:
            try:
                with open(loaded.place.path, "rb") as file:
                    text = file.read()
            except OSError:
                text = b""
        loaded._finder = positions.finder(loaded.kind, text)
    return loaded._finder(tuple(key_path))
