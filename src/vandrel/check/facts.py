"""The facts of a checked load, gathered before any finding is made.

``gather`` runs one recorded load with the given settings, then walks the
locations' directories for what the load cannot tell (directories it may
not list, files it may not look at, links that lead nowhere). The rules
make their findings from these facts alone.
"""
from __future__ import annotations

import dataclasses
import os
from pathlib import Path
from typing import Any

from vandrel.check.recorder import (Origin, Origins, Recorder, WatchedRules,
                                    place_of, recorded)
from vandrel.check.text import masks_of, value_class
from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.places import Place


@dataclasses.dataclass(frozen=True)
class Unreadable:
    """A path the load cannot read or look at (its ``place``), and how
    that showed: ``read`` (its reader failed to open it), ``stop`` (the
    load stopped on it), ``directory`` (it cannot be listed) or ``entry``
    (it cannot be looked at)."""
    place: Place
    error: OSError
    how: str


@dataclasses.dataclass(frozen=True)
class BrokenLink:
    place: Place
    name: str
    target: str
    error: OSError


@dataclasses.dataclass(frozen=True)
class Replacement:
    """A value a source replaced with one of another class (see
    ``value_class``), with the origins of both."""
    step: Any
    path: tuple
    before: Any
    after: Any
    earlier: list[Origin]
    later: list[Origin]


class Replacements:
    """Before each source is merged: every key where its value and the
    value merged so far are of different classes. Null replaced by
    anything is no replacement worth a word."""

    def __init__(self):
        self.found = []

    def __call__(self, step, current, new, origins):
        pending = [((), current, new)]
        seen = set()
        while pending:
            path, old_side, new_side = pending.pop(0)
            if (id(old_side), id(new_side)) in seen:
                continue
            seen.add((id(old_side), id(new_side)))
            for key, value in new_side.items():
                if key not in old_side:
                    continue
                before = old_side[key]
                here = (*path, key)
                if isinstance(value, dict) and isinstance(before, dict):
                    pending.append((here, before, value))
                elif before is not None and \
                        value_class(before) != value_class(value):
                    self.found.append(Replacement(
                        step, here, before, value, origins.under(here),
                        Origins(step.labels or {}).under(here)))


@dataclasses.dataclass
class Facts:
    """What one checked load did and met."""
    settings: dict
    locations: list            # as the loader stores them
    accepted_kinds: list       # the extensions the loader reads
    rules: Any                 # the ignore rules as given
    asked_paths: list          # (path, ignored) for every file discovery met
    asked_names: list          # (name, ignored) for every variable
    asking: Path | None        # the file asked about when the load failed
    missing: list              # (location or None, its "warning" line)
    steps: list                # every source, in merge order
    failure: BaseException | None  # what ended the load before its sources
    config: dict               # merged over every source, after a stop too
    result: dict               # what the load had when it ended
    origins: Origins
    replacements: list[Replacement]
    unreadable: dict[str, Unreadable]   # one per path, the first way seen
    broken_links: list[BrokenLink]
    silenced: list             # (path, True): unreadable paths the rules skip
    redact: tuple = ()
    validator: Any = None
    model: Any = None          # the application's model, where one is given

    @property
    def complete(self):
        """Whether the load went over every source (discovery finished)."""
        return self.failure is None

    @property
    def stopped(self):
        """The step the load stopped at, or None."""
        return next((step for step in self.steps if step.raised is not None),
                    None)

    def value_at(self, path):
        """The merged value at ``path``, or None when nothing is there."""
        node = self.config
        for key in path:
            if not isinstance(node, dict) or key not in node:
                return None
            node = node[key]
        return node

    def place_of(self, origin, path=()):
        """The place of ``origin`` (an ``Origin``, or None): a variable, or
        the file, at the key ``path`` where the file holds it."""
        return None if origin is None else place_of(self.steps, origin, path)

    def key_place(self, path):
        """Where the key ``path`` is written: in the one source that set
        everything at it; else in the first file, in merge order, that
        sets something at it (one with a line), or None."""
        origins = self.origins.under(path)
        if len(origins) == 1:
            return self.place_of(origins[0], path)
        files = [origin for origin in origins if not origin.variable]
        if not files:
            return None
        return self.place_of(min(files, key=lambda o: o.position), path)

    def files_setting(self, path):
        """The files whose values hold ``path``, earlier ones first,
        whether a later source replaced them or not."""
        return [step.source for step in self.steps
                if step.path is not None and _holds(step.labels, path)]

    def variable_text(self, name):
        """The text of the environment variable ``name`` as the load read
        it, or None."""
        for record in self.env_reads:
            if name in record.env_vars:
                return record.env_vars[name]
        return None

    def sources_after_stop(self):
        """The sources (files and variables) only the steps after the stop
        read: what the load never reaches."""
        before, after = set(), set()
        for step in self.steps:
            names = {step.source}
            if step.env is not None:
                names.update(name for name, _, _ in step.env.read)
            (after if step.after_stop else before).update(names)
        return after - before

    @property
    def env_reads(self):
        return [step.env for step in self.steps if step.env is not None]

    def is_marker(self, location):
        return format(location, "").lower() == Extensions.env


def _holds(tree, path):
    for key in path:
        if not isinstance(tree, dict) or key not in tree:
            return False
        tree = tree[key]
    return True


def gather(settings, *, recorder=None, redact=(), validator=None,
           model=None):
    """The facts of one load with ``settings`` (the ``Loader``'s keyword
    arguments). ``recorder``: a ``Recorder`` to load with (the command line
    keeps it to say where an interruption came); ``validator`` and
    ``model``: a schema's validator and the application's model, for their
    rules. Settings the ``Loader``
    rejects raise as it raises them; ``KeyboardInterrupt`` propagates."""
    rules = settings.get("ignore")
    rules = LoaderIgnore() if rules is None else rules
    watched = WatchedRules(rules)
    replacements = Replacements()
    if recorder is None:
        recorder = Recorder()
    recorder.takes_diagnostics = True  # they become findings
    recorder.keeps_texts = True  # for the lines and columns of findings
    recorder.goes_on = True  # every problem in one run
    recorder.observers.append(replacements)
    failure = None
    try:
        recorder.load({**settings, "ignore": watched})
    except KeyboardInterrupt:
        raise
    except BaseException as error:  # noqa: BLE001 - becomes a finding
        if not recorder.started:
            raise  # the settings themselves were rejected: the caller's error
        failure = error
    facts = Facts(
        settings=settings, locations=recorder.locations,
        accepted_kinds=recorder.accepted_kinds, rules=rules,
        asked_paths=watched.paths, asked_names=watched.names,
        asking=watched.asking, missing=recorder.missing,
        steps=recorder.steps, failure=failure, config=recorder.config,
        result=recorder.result, origins=recorder.origins,
        replacements=replacements.found, unreadable={}, broken_links=[],
        silenced=[], redact=masks_of(redact), validator=validator,
        model=model)
    _note_unreadable_sources(facts)
    _walk(facts)
    return facts


def _note_unreadable_sources(facts):
    for step in facts.steps:
        if isinstance(step.failure, OSError):
            _unreadable(facts, step.place, step.failure, "read")
    error = facts.failure
    if isinstance(error, OSError) and error.filename is not None:
        name = os.fsdecode(error.filename)
        place = Place.directory(name) if os.path.isdir(name) \
            else Place.file(name)
        _unreadable(facts, place, error, "stop")


def _unreadable(facts, place, error, how):
    facts.unreadable.setdefault(place.name, Unreadable(place, error, how))


def _walk(facts):
    """What the load cannot say: directories it may not list (their files
    vanish without a word), files it may not look at, links that lead
    nowhere."""
    for location in facts.locations:
        if facts.is_marker(location) or not os.path.isdir(location):
            continue
        pending = [format(location, "")]
        while pending:
            folder = pending.pop()
            try:
                with os.scandir(folder) as entries:
                    for entry in entries:
                        _walk_entry(facts, entry, pending)
            except OSError as error:
                if not _ignored(facts, folder):
                    _unreadable(facts, Place.directory(str(Path(folder))),
                                error, "directory")


def _walk_entry(facts, entry, pending):
    if entry.is_dir(follow_symlinks=False):
        pending.append(entry.path)
        return
    try:
        entry.stat()
    except OSError as error:
        if _ignored(facts, entry.path):
            return
        place = Place.file(str(Path(entry.path)))
        if entry.is_symlink() and not isinstance(error, PermissionError):
            facts.broken_links.append(BrokenLink(
                place, entry.name, os.readlink(entry.path), error))
        else:
            _unreadable(facts, place, error, "entry")


def _ignored(facts, path):
    """Whether the rules skip this path (a path rule or mask covering an
    unreadable directory silences it; such a rule counts as used)."""
    ignored = recorded(lambda: bool(facts.rules.is_ignored(path=Path(path))))
    if ignored:
        facts.silenced.append((Path(path), True))
    return bool(ignored)
