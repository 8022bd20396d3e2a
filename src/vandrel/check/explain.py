"""``explain()``: why one key has its value. Every source that set it, or
a mapping above it, in merge order, with what each did and replaced.

A ``KeyWatch`` sees each source as the recorded load merges it and notes
what the source does at the key (by ``Node`` attribute name at every
level, so that every spelling of it is seen). The rest comes from the
checked load: the winner from the load's result, variables the ignore
rules skipped, files that failed to load, the findings that touch the key.
Lines and columns come from a second parse of only the files that touched
the key, by a parser that gives them (YAML's composer, Python's ``ast``).
"""
from __future__ import annotations

import ast
import dataclasses
import enum
import os
from typing import TYPE_CHECKING, Any

import yaml

from vandrel.check.checker import checked_load
from vandrel.check.recorder import Origins, Recorder, copied
from vandrel.check.rules.schema import schema_validator
from vandrel.check.suppressions import parsed
from vandrel.check.text import (REDACTED, attribute_name, key_redacted,
                                key_text, listed, value_class)
from vandrel.extensions import Extensions

if TYPE_CHECKING:
    from vandrel.check.finding import Finding
    from vandrel.exclusion import _ListOf, _StrPath
    from vandrel.loader import _IgnoreRules


class Action(enum.StrEnum):
    SET = "set"
    REPLACED = "replaced"
    MERGED = "merged into"
    REPLACED_KIND = "replaced by a value of another kind"
    DROPPED = "dropped: two keys map to one Node attribute"
    IGNORED = "skipped by an ignore rule"
    LOST = "lost: its file failed to load"


@dataclasses.dataclass(frozen=True)
class Entry:
    """One merge step that touched the key: its place in the merge order
    (from 1), the source's kind and the source (a file as found, or
    environment variables). ``key`` is where it acted: a spelling of the
    key, or a mapping above it that it replaced (None for a file that
    failed to load). ``value`` is what it set there, ``replaced`` what it
    replaced (None where it set or merged into); ``line`` and ``column``
    where a parser gives them; ``winner``: the value the load's result holds;
    ``after_stop``: a source the load never reaches (see ``Finding``)."""
    position: int
    kind: str
    source: str
    key: str | None
    action: Action
    value: Any = None
    replaced: Any = None
    line: int | None = None
    column: int | None = None
    winner: bool = False
    after_stop: bool = False


@dataclasses.dataclass(frozen=True)
class Explanation:
    """The key as asked, whether the load's result holds it (as a ``Node``
    reads it), its value there, the merge steps that touched it and the
    findings of the check that touch it."""
    key: str
    found: bool
    value: Any
    entries: list[Entry]
    findings: list[Finding]


def explain(path: _StrPath | None = None,
            paths: _ListOf[_StrPath] | None = None,
            env_prefix: str | None = None, env_separator: str | None = None,
            ignore: _IgnoreRules | None = None, extension: str | None = None,
            extensions: list[str] | None = None,
            order: list[str] | None = None, *, key: str,
            schema: dict[str, Any] | bool | _StrPath | None = None,
            redact: list[str] | None = None,
            ignore_codes: list[str] | None = None) -> Explanation:
    """Load as ``Loader(...)`` with these settings would, as ``check`` does,
    and explain the value at ``key``, a dotted key path ("db.port"; '-' and
    '_' alike, as ``Node`` reads them). ``schema``, ``redact`` (values
    under matching keys become "***") and ``ignore_codes`` are those of
    ``check``. ``ValueError`` for a key that is no dotted key path."""
    names = key_names(key)
    suppressions = parsed(ignore_codes or ())
    validator = None if schema is None else schema_validator(schema)
    settings = dict(path=path, paths=paths, env_prefix=env_prefix,
                    env_separator=env_separator, ignore=ignore,
                    extension=extension, extensions=extensions, order=order)
    return explained_load(settings, key, names, validator=validator,
                          redact=redact or (),
                          suppressions=suppressions).explanation


def key_names(key):
    """The attribute names of a dotted key path; ``ValueError`` for an
    empty part."""
    parts = key.split(".")
    if not all(parts):
        raise ValueError(f"{key!r} is not a dotted key path")
    return tuple(attribute_name(part) for part in parts)


def explained_load(settings, key, names, *, validator=None, redact=(),
                   suppressions=(), recorder=None):
    """The checked load with ``settings`` (a ``Report``), with the
    ``explanation`` of ``key`` (its attribute ``names``); ``recorder``: the
    ``Recorder`` to load with."""
    watch = KeyWatch(names)
    recorder = recorder or Recorder()
    recorder.observers.append(watch)
    report = checked_load(settings, validator=validator, redact=redact,
                          suppressions=suppressions, recorder=recorder)
    report.explanation = _explanation(key, names, report, watch.events,
                                      redact)
    return report


# --- what each source does at the key ----------------------------------------


@dataclasses.dataclass(frozen=True)
class _Event:
    """What one step did at ``path``; ``source`` where it is not the
    step's own."""
    step: Any
    path: tuple
    action: Action
    value: Any = None
    replaced: Any = None
    source: str | None = None


class KeyWatch:
    """Before each source is merged: what merging it does at the key or at
    a mapping above it."""

    def __init__(self, names):
        self.names = names
        self.events = []

    def __call__(self, step, current, new, origins):
        self.events.extend(self._effects(step, current, new, ()))

    def _effects(self, step, current, new, path):
        depth = len(path)
        for key, value in new.items():
            if not isinstance(key, str) or \
                    attribute_name(key) != self.names[depth]:
                continue
            here = (*path, key)
            present = key in current
            before = current[key] if present else None
            if depth == len(self.names) - 1:
                action = _action(present, before, value)
                replaced = None if action in (Action.SET, Action.MERGED) \
                    else copied(before)
                yield _Event(step, here, action, copied(value), replaced)
            elif isinstance(value, dict):
                # Merged into the mapping there, or set in its place: what
                # it holds at the key is set.
                inner = before if isinstance(before, dict) else {}
                yield from self._effects(step, inner, value, here)
            elif isinstance(before, dict):
                # Anything but a mapping replaces the mapping above the key
                # whole, and the key with it.
                found = _spelled(before, self.names[depth + 1:])
                if found is not None:
                    yield _Event(step, here, Action.REPLACED_KIND,
                                 copied(value), copied(found[1]))


def _action(present, before, value):
    if not present:
        return Action.SET
    if isinstance(before, dict) and isinstance(value, dict):
        return Action.MERGED
    if before is not None and value_class(before) != value_class(value):
        return Action.REPLACED_KIND
    return Action.REPLACED


def _spelled(mapping, names):
    """The key path a ``Node`` reads for attribute ``names`` below
    ``mapping``, and the value there: at each level the last key of that
    attribute in the mapping's order (the one ``Node`` keeps). None when
    there is none."""
    path, node = (), mapping
    for name in names:
        if not isinstance(node, dict):
            return None
        spellings = [key for key in node
                     if isinstance(key, str) and attribute_name(key) == name]
        if not spellings:
            return None
        path = (*path, spellings[-1])
        node = node[spellings[-1]]
    return path, node


# --- the explanation ---------------------------------------------------------


def _explanation(key, names, report, events, masks):
    facts = report.facts
    kept = _spelled(facts.result, names)
    events = [*events, *_ignored_variables(facts, names),
              *_lost(facts, events)]
    events.sort(key=lambda event: event.step.position)
    winner, dropped = _judged(events, kept, len(names))
    positions = _Positions()
    entries = []
    for i, event in enumerate(events):
        line, column = positions.of(event)
        entries.append(Entry(
            position=event.step.position, kind=event.step.kind,
            source=event.source or _source(event.step, event.path),
            key=key_text(event.path),
            action=Action.DROPPED if i in dropped else event.action,
            value=_hidden(event.value, event.path, masks),
            replaced=_hidden(event.replaced, event.path, masks),
            line=line, column=column, winner=i == winner,
            after_stop=event.step.after_stop))
    requested = ".".join(names)
    return Explanation(
        key=key, found=kept is not None,
        value=None if kept is None else _hidden(kept[1], kept[0], masks),
        entries=entries,
        findings=[finding for finding in report.findings
                  if _touches(finding.key, requested)])


def _source(step, path):
    """The file, or the variables of the environment that set ``path``."""
    if step.path is not None:
        return step.source
    return listed(Origins(step.labels or {}).sources(path)) or step.source


def _ignored_variables(facts, names):
    """The variables the ignore rules kept from each read of the
    environment that would have set the key: read alone by the loader's
    own reader, they give their key path and value."""
    ignored = dict.fromkeys(name for name, answer in facts.asked_names
                            if answer)
    for step in facts.steps:
        if step.env is None:
            continue
        for name in ignored:
            text = os.environ.get(name)
            path = step.env.key_path(name)
            if text is not None and \
                    tuple(map(attribute_name, path)) == names:
                yield _Event(step, path, Action.IGNORED,
                             step.env.typed(name, text), source=name)


def _lost(facts, events):
    """The sources that failed to load and set nothing at the key: what
    they would have set is lost."""
    touched = {event.step.position for event in events}
    for step in facts.steps:
        if step.position not in touched and \
                (step.failure_line is not None or step.raised is not None):
            yield _Event(step, (), Action.LOST)


def _judged(events, kept, depth):
    """The index of the winning event (the last to set the key the result
    holds, as a ``Node`` reads it) and those of the events that set
    another spelling of it the result still holds, last each: a ``Node``
    drops that one."""
    if kept is None:
        return None, set()
    winner, dropped, spellings = None, set(), set()
    for i in reversed(range(len(events))):
        event = events[i]
        if event.step.after_stop or \
                event.action in (Action.IGNORED, Action.LOST):
            continue
        if event.path == kept[0]:
            winner = i if winner is None else winner
        elif len(event.path) == depth and event.path not in spellings:
            spellings.add(event.path)
            dropped.add(i)
    return winner, dropped


def _touches(finding_key, requested):
    """Whether a finding at ``finding_key`` is about the key, a mapping
    above it or a value below it ('-' and '_' alike)."""
    if finding_key is None:
        return False
    found = attribute_name(finding_key)
    return found == requested or requested.startswith(f"{found}.") or \
        found.startswith((f"{requested}.", f"{requested}["))


def _hidden(value, path, masks):
    """``value`` (at ``path``) with what the masks hide replaced by
    "***", at any depth."""
    if key_redacted(path, masks):
        return REDACTED
    if masks and isinstance(value, dict):
        return {key: _hidden(item, (*path, key), masks)
                for key, item in value.items()}
    return value


# --- lines and columns -------------------------------------------------------


class _Positions:
    """Lines and columns of keys in the files that touched the key, each
    parsed once more, by a parser that gives them."""

    def __init__(self):
        self.parsed = {}

    def of(self, event):
        step = event.step
        finder = _FINDERS.get(step.kind)
        if finder is None or not event.path or step.path is None:
            return None, None
        if step.source not in self.parsed:
            self.parsed[step.source] = _parsed(step.source, step.kind)
        tree = self.parsed[step.source]
        where = None if tree is None else finder(tree, event.path)
        return where or (None, None)


def _parsed(source, kind):
    try:
        with open(source, encoding="utf-8") as file:
            if kind == Extensions.yaml:
                return yaml.compose(file, Loader=yaml.SafeLoader)
            return ast.parse(file.read(), source)
    except (OSError, ValueError, SyntaxError, yaml.YAMLError):
        return None


def _yaml_position(node, path):
    """Line and column (from 1) of the last key of ``path`` in a composed
    YAML document; a later duplicate key wins, as it does when loaded."""
    where = None
    for key in path:
        if not isinstance(node, yaml.MappingNode):
            return None
        matches = [(key_node, value_node) for key_node, value_node
                   in node.value if isinstance(key_node, yaml.ScalarNode)
                   and key_node.value == key]
        if not matches:
            return None
        key_node, node = matches[-1]
        where = key_node.start_mark.line + 1, key_node.start_mark.column + 1
    return where


def _python_position(module, path):
    """Line and column (from 1) of the last key of ``path`` in a Python
    file: its last top-level assignment, then keys of dict displays."""
    first, *rest = path
    value = where = None
    for statement in module.body:
        targets = (statement.targets if isinstance(statement, ast.Assign)
                   else [statement.target]
                   if isinstance(statement, ast.AnnAssign) else [])
        for target in targets:
            if isinstance(target, ast.Name) and target.id == first:
                value, where = statement.value, target
    for key in rest:
        if not isinstance(value, ast.Dict):
            return None
        matches = [(node, item) for node, item in zip(value.keys,
                                                      value.values)
                   if isinstance(node, ast.Constant) and node.value == key]
        if not matches:
            return None
        where, value = matches[-1]
    return None if where is None else (where.lineno, where.col_offset + 1)


_FINDERS = {Extensions.yaml: _yaml_position, Extensions.py: _python_position}
