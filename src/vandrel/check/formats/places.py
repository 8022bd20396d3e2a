"""Where a finding is: a file, a directory, an environment variable, the
environment as a whole, or a location that names nothing on disk.

A finding's ``source`` is a text: a file as the loader found it, a
variable's name, a location as given. What it names comes from the facts
of the load (the files it read or asked about, the variables it was given)
and, for the rest, from the disk. Files and directories are also given
relative to a root, the directory that output formats for a repository
(SARIF, GitHub's annotations) name paths from.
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
    ENVIRONMENT = "environment"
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
    ``files``, ``variables`` and ``environment``: the source texts the load
    knows to be files it met, variables it was given, and its reads of the
    whole environment."""

    def __init__(self, root=".", files=(), variables=(), environment=()):
        self.root = os.path.abspath(root)
        self.files = set(files)
        self.variables = set(variables)
        self.environment = set(environment)

    @classmethod
    def of_facts(cls, facts, root="."):
        files = {step.source for step in facts.steps if step.path is not None}
        files.update(format(path, "") for path, _ in facts.asked_paths)
        variables = set()
        for read in facts.env_reads:
            variables.update(read.env_vars)
        environment = {step.source for step in facts.steps
                       if step.path is None}
        return cls(root, files, variables, environment)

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
        if name in self.files:
            return self._on_disk(Kind.FILE, name)
        if name in self.variables:
            return Place(Kind.VARIABLE, name)
        if name in self.environment:
            return Place(Kind.ENVIRONMENT, name)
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
