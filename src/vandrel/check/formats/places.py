"""Where a finding is: a file, a directory, an environment variable, or
a location that names nothing on disk.

A finding's ``source`` is a text: a file as the loader found it, a
variable's name, a location as given. The facts of the load tell the
variables (those the load was given); the disk tells the rest. Files and
directories are also given relative to a root, the directory that output
formats for a repository (SARIF, GitHub's annotations) name paths from.
"""
from __future__ import annotations

import dataclasses
import enum
import os
from pathlib import Path


class Kind(enum.StrEnum):
    FILE = "file"
    DIRECTORY = "directory"
    VARIABLE = "variable"
    LOCATION = "location"  # a location as given, which names nothing


@dataclasses.dataclass(frozen=True)
class Place:
    """What a finding's ``source`` names. ``relative``: a file's or a
    directory's path below the root, with '/' between its parts; None
    outside the root and for every other kind. ``absolute``: its absolute
    path (not resolved through links); None for the other kinds."""
    kind: Kind
    name: str
    relative: str | None = None
    absolute: str | None = None


class Places:
    """The place of each finding of one load. ``root``: the directory
    paths are given relative to (default: the current directory);
    ``variables``: the names of the variables the load was given."""

    def __init__(self, root=".", variables=()):
        self.root = os.path.abspath(root)
        self.variables = set(variables)

    @classmethod
    def of_facts(cls, facts, root="."):
        variables = set()
        for read in facts.env_reads:
            variables.update(read.env_vars)
        return cls(root, variables)

    @property
    def root_uri(self):
        """The root as a file URI, ending in '/'."""
        return Path(self.root).as_uri().rstrip("/") + "/"

    def of(self, finding):
        """The ``Place`` of ``finding``'s source, or None where it has
        none."""
        name = finding.source
        if name is None:
            return None
        if name in self.variables:
            return Place(Kind.VARIABLE, name)
        if os.path.isdir(name):
            return self._on_disk(Kind.DIRECTORY, name)
        if os.path.lexists(name):
            return self._on_disk(Kind.FILE, name)
        return Place(Kind.LOCATION, name)

    def _on_disk(self, kind, name):
        absolute = os.path.abspath(name)
        relative = os.path.relpath(absolute, self.root)
        if relative == os.pardir or relative.startswith(os.pardir + os.sep):
            relative = None
        else:
            relative = Path(relative).as_posix()
        return Place(kind, name, relative, absolute)
