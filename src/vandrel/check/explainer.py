"""``explain()``: why one key has its value. Every source that set it, or
a mapping above it, in merge order, with what each did and replaced.

A ``KeyWatch`` sees each source as the recorded load merges it and notes
what the source does at the key (by ``Node`` attribute name at every
level, so that every spelling of it is seen). The rest comes from the
checked load: the key the configuration holds (``keypath.lookup``, the
rule every command follows), the winner, variables the ignore rules
skipped, files that failed to load, the findings that touch the key.
Lines and columns come from the text each file's reader read
(``places.position``), worked out for the files that touched the key.
"""
from __future__ import annotations

import dataclasses
import enum
import os
from typing import TYPE_CHECKING, Any

from vandrel.check.checker import checked_load
from vandrel.check.recorder import Origins, Recorder, copied
from vandrel.check.rules.model import model_check
from vandrel.check.rules.schema import schema_validator
from vandrel.check.suppressions import parsed
from vandrel.check.text import hidden, listed, masks_of, value_class
from vandrel.keypath import KeyPath, attribute_name, lookup
from vandrel.places import position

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
    environment variables). ``key`` is the ``KeyPath`` where it acted: a
    spelling of the key, or a mapping above it that it replaced (None for
    a file that failed to load). ``value`` is what it set there,
    ``replaced`` what it replaced (None where it set or merged into);
    ``line`` and ``column`` in the text the load read, where the format
    gives them; ``winner``: the value the load's result holds;
    ``after_stop``: a source the load never reaches (see ``Finding``)."""
    position: int
    kind: str
    source: str
    key: KeyPath | None
    action: Action
    value: Any = None
    replaced: Any = None
    line: int | None = None
    column: int | None = None
    winner: bool = False
    after_stop: bool = False


@dataclasses.dataclass(frozen=True)
class Explanation:
    """The key as asked, whether the load's result holds it, the key path
    it reached there (``matched``, a ``KeyPath``; None where it reaches
    nothing), whether that took reading '-' and '_' alike (``loose``), the
    value there, the merge steps that touched it and the findings of the
    check that touch it."""
    key: str
    found: bool
    value: Any
    entries: list[Entry]
    findings: list[Finding]
    matched: KeyPath | None = None
    loose: bool = False


def explain(path: _StrPath | None = None,
            paths: _ListOf[_StrPath] | None = None,
            env_prefix: str | None = None, env_separator: str | None = None,
            ignore: _IgnoreRules | None = None, extension: str | None = None,
            extensions: list[str] | None = None,
            order: list[str] | None = None, *, key: str,
            schema: dict[str, Any] | bool | _StrPath | None = None,
            redact: list[str] | None = None,
            ignore_codes: list[str] | None = None,
            model: Any = None) -> Explanation:
    """Load as ``Loader(...)`` with these settings would, as ``check`` does,
    and explain the value at ``key``, a key path ("db.port",
    'logging.loggers."myapp.db".level': ``vandrel.keypath``), which
    reaches the key spelt so, or else one that differs in '-' and '_'.
    ``schema``, ``redact`` (values under matching keys become "***"),
    ``ignore_codes`` and ``model`` are those of ``check``. ``ValueError``
    for a key that is no key path."""
    asked = KeyPath.parse(key)
    suppressions = parsed(ignore_codes or ())
    validator = None if schema is None else schema_validator(schema)
    if model is not None:
        model_check(model)
    settings = dict(path=path, paths=paths, env_prefix=env_prefix,
                    env_separator=env_separator, ignore=ignore,
                    extension=extension, extensions=extensions, order=order)
    return explained_load(settings, key, asked, validator=validator,
                          redact=redact or (), suppressions=suppressions,
                          model=model).explanation


def explained_load(settings, key, asked, *, validator=None, redact=(),
                   suppressions=(), recorder=None, model=None):
    """The checked load with ``settings`` (a ``Report``), with the
    ``explanation`` of ``key`` (the text asked, a ``KeyPath`` as
    ``asked``); ``recorder``: the ``Recorder`` to load with."""
    watch = KeyWatch(asked)
    recorder = recorder or Recorder()
    recorder.observers.append(watch)
    report = checked_load(settings, validator=validator, redact=redact,
                          suppressions=suppressions, recorder=recorder,
                          model=model)
    report.explanation = _explanation(key, asked, report, watch.events,
                                      masks_of(redact))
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
    a mapping above it, under every spelling ``Node`` reads as the key."""

    def __init__(self, path):
        self.path = path
        self.events = []

    def __call__(self, step, current, new, origins):
        self.events.extend(self._effects(step, current, new, ()))

    def _effects(self, step, current, new, path):
        depth = len(path)
        for key, value in new.items():
            if not _meets(key, self.path[depth]):
                continue
            here = (*path, key)
            present = key in current
            before = current[key] if present else None
            rest = self.path[depth + 1:]
            if not rest:
                action = _action(present, before, value)
                replaced = None if action in (Action.SET, Action.MERGED) \
                    else copied(before)
                yield _Event(step, here, action, copied(value), replaced)
            elif isinstance(value, dict):
                # Merged into the mapping there, or set in its place: what
                # it holds at the key is set.
                inner = before if isinstance(before, dict) else {}
                yield from self._effects(step, inner, value, here)
            else:
                yield from self._whole(step, here, before, value, rest)

    def _whole(self, step, here, before, value, rest):
        """A value that is no mapping, set at ``here`` above the key: a list
        holding the key sets it, and replaces what was there; anything
        else replaces the mapping that held the key, and the key with
        it."""
        inside = lookup(value, rest) if isinstance(value, list) else None
        old = lookup(before, rest) \
            if isinstance(before, (dict, list)) else None
        if inside is not None:
            if old is None:
                yield _Event(step, (*here, *inside.path), Action.SET,
                             copied(inside.value))
            else:
                action = Action.REPLACED_KIND \
                    if value_class(old.value) != value_class(inside.value) \
                    else Action.REPLACED
                yield _Event(step, (*here, *inside.path), action,
                             copied(inside.value), copied(old.value))
        elif isinstance(before, dict) and old is not None:
            yield _Event(step, here, Action.REPLACED_KIND, copied(value),
                         copied(old.value))


def _meets(key, asked):
    """Whether ``key`` is a spelling of the ``asked`` key: a text that
    ``Node`` reads as the same attribute, or the same key."""
    if isinstance(key, str) and isinstance(asked, str):
        return attribute_name(key) == attribute_name(asked)
    try:
        return not isinstance(key, str) and not isinstance(asked, str) and \
            bool(key == asked)
    except Exception:  # noqa: BLE001 - an odd key is not the one
        return False


def _action(present, before, value):
    if not present:
        return Action.SET
    if isinstance(before, dict) and isinstance(value, dict):
        return Action.MERGED
    if before is not None and value_class(before) != value_class(value):
        return Action.REPLACED_KIND
    return Action.REPLACED


def _node_path(mapping, path):
    """The key path a ``Node`` reads for ``path`` below ``mapping``: at
    each level the last key of that attribute in the mapping's order (the
    one ``Node`` keeps), a position in a list as it is. None when there is
    none."""
    found, node = (), mapping
    for asked in path:
        if isinstance(node, list):
            step = lookup(node, (asked,))
            if step is None:
                return None
            found, node = (*found, asked), step.value
            continue
        if not isinstance(node, dict):
            return None
        spellings = [key for key in node if _meets(key, asked)]
        if not spellings:
            return None
        found = (*found, spellings[-1])
        node = node[spellings[-1]]
    return found


# --- the explanation ---------------------------------------------------------


def _explanation(key, asked, report, events, masks):
    facts = report.facts
    match = lookup(facts.result, asked)
    events = [*events, *_ignored_variables(facts, asked),
              *_lost(facts, events)]
    events.sort(key=lambda event: event.step.position)
    winner, dropped = _judged(events, match, _node_path(facts.result, asked))
    entries = []
    for i, event in enumerate(events):
        line, column = _position(event)
        entries.append(Entry(
            position=event.step.position, kind=event.step.kind,
            source=event.source or _source(event.step, event.path),
            key=KeyPath(event.path) if event.path else None,
            action=Action.DROPPED if i in dropped else event.action,
            value=hidden(event.value, event.path, masks),
            replaced=hidden(event.replaced, event.path, masks),
            line=line, column=column, winner=i == winner,
            after_stop=event.step.after_stop))
    target = asked if match is None else match.path
    return Explanation(
        key=key, found=match is not None,
        value=None if match is None else hidden(match.value, match.path,
                                                 masks),
        entries=entries,
        findings=[finding for finding in report.findings
                  if _touches(finding.key, target)],
        matched=None if match is None else match.path,
        loose=match is not None and match.loose)


def _position(event):
    """Line and column of the event's key in the text its file's reader
    read, where the format gives them."""
    loaded = event.step.loaded
    if loaded is None or not event.path:
        return None, None
    return position(loaded, event.path) or (None, None)


def _source(step, path):
    """The file, or the variables of the environment that set ``path``."""
    if step.path is not None:
        return step.source
    return listed(Origins(step.labels or {}).sources(path)) or step.source


def _ignored_variables(facts, asked):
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
            if text is not None and len(path) == len(asked) and \
                    all(map(_meets, path, asked)):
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


def _judged(events, match, node_path):
    """The index of the winning event (the last to set the key the result
    holds at the ``match``) and those of the events that set another
    spelling of it the result still holds, last each: a ``Node`` keeps
    only the one at ``node_path``, and drops that one."""
    if match is None:
        return None, set()
    depth = len(match.path)
    winner, dropped, spellings = None, set(), set()
    for i in reversed(range(len(events))):
        event = events[i]
        if event.step.after_stop or \
                event.action in (Action.IGNORED, Action.LOST):
            continue
        if event.path == match.path and winner is None:
            winner = i
        if len(event.path) == depth and event.path != node_path and \
                event.path not in spellings:
            spellings.add(event.path)
            dropped.add(i)
    return winner, dropped


def _touches(finding_key, target):
    """Whether a finding at ``finding_key`` is about the key ``target``, a
    mapping above it or a value below it ('-' and '_' alike)."""
    if finding_key is None:
        return False
    shorter = min(len(finding_key), len(target))
    return all(map(_meets, finding_key[:shorter], target[:shorter]))
