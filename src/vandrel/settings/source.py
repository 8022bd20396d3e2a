"""vandrel's configuration as a source of pydantic-settings.

``VandrelSource`` is a ``PydanticBaseSettingsSource``: a ``BaseSettings``
class returns it from ``settings_customise_sources``, among
pydantic-settings' own sources, where it wants vandrel's files and
variables to rank. It loads as ``Loader(...)`` with its settings would (a
recorded load: see ``vandrel.settings``), once for each construction of
the settings, as pydantic-settings' own sources read afresh.

``TracedSettings`` is the base class that traces a validation error: its
construction catches pydantic's ``ValidationError`` and raises a
``SettingsError`` whose problems name the file (line and column) or
variable behind each value vandrel supplied, and the pydantic-settings
source behind any other. A base class, rather than a context manager
around each construction, because settings are made in many places (the
application, its tests, a factory): every one of them is traced, with no
change where it is made, and a construction that succeeds costs one
``try``. A ``BaseSettings`` class that uses ``VandrelSource`` without this
base raises pydantic's own errors.

Which source a value came from is worked out from what the sources
returned: pydantic-settings merges them in priority order, a higher one's
value winning (mappings merged key by key), and tells each source what
the sources before it returned.
"""
from __future__ import annotations

import contextvars
import dataclasses
from typing import TYPE_CHECKING, Any

from pydantic import ValidationError
from pydantic_settings import BaseSettings, PydanticBaseSettingsSource

from vandrel.check.recorder import Recorder
from vandrel.check.text import masks_of
from vandrel.settings.problems import (EXTRA, MISSING, SettingsError,
                                       Sources, _step, name_of,
                                       problems_of)

if TYPE_CHECKING:
    from pydantic.fields import FieldInfo

    from vandrel.exclusion import _ListOf, _StrPath
    from vandrel.loader import _IgnoreRules

__all__ = ["TracedSettings", "VandrelSource"]

# The vandrel sources that ran for the settings being constructed.
_running: contextvars.ContextVar[list | None] = contextvars.ContextVar(
    "vandrel_sources", default=None)


class VandrelSource(PydanticBaseSettingsSource):
    """vandrel's merged configuration (files and environment, in vandrel's
    order) as one source of a ``BaseSettings`` class. Takes the settings
    class, then the ``Loader``'s own arguments, and ``redact``: masks over
    key paths whose values no message shows."""

    def __init__(self, settings_cls: type[BaseSettings],
                 path: _StrPath | None = None,
                 paths: _ListOf[_StrPath] | None = None,
                 env_prefix: str | None = None,
                 env_separator: str | None = None,
                 ignore: _IgnoreRules | None = None,
                 extension: str | None = None,
                 extensions: list[str] | None = None,
                 order: list[str] | None = None, *,
                 redact: list[str] | None = None) -> None:
        super().__init__(settings_cls)
        self.settings = dict(path=path, paths=paths, env_prefix=env_prefix,
                             env_separator=env_separator, ignore=ignore,
                             extension=extension, extensions=extensions,
                             order=order)
        self.masks = masks_of(redact or ())
        self.recorder: Recorder | None = None
        self.above: dict = {}  # what the sources ranked higher returned

    def __call__(self) -> dict[str, Any]:
        if self.recorder is None:
            self.recorder = Recorder(keeps_texts=True)
            self.recorder.load(self.settings)
            running = _running.get()
            if running is not None:
                running.append(self)
        self.above = self.current_state
        return self.recorder.config

    def get_field_value(self, field: FieldInfo,
                        field_name: str) -> tuple[Any, str, bool]:
        return self().get(field_name), field_name, False

    def __repr__(self):
        return f"VandrelSource({self.settings!r})"

    def supplies(self, path):
        """Whether the value at ``path`` of the settings' input is this
        source's: it holds the path, and no source ranked higher holds it,
        or a value that is no mapping above it."""
        mine, theirs = self.recorder.config, self.above
        for key in path:
            found = _step(mine, key)
            if found is None:
                return False
            mine = found[1]
        for key in path:
            if not isinstance(theirs, dict):
                return False  # a value above it replaced this source's
            if key not in theirs:
                return True
            theirs = theirs[key]
        return isinstance(theirs, dict) and isinstance(mine, dict)


class TracedSettings(BaseSettings):
    """A ``BaseSettings`` whose validation errors name their sources:
    ``SettingsError`` instead of pydantic's ``ValidationError`` where a
    ``VandrelSource`` supplied the input."""

    def __init__(__pydantic_self__, **values: Any) -> None:
        running = []
        token = _running.set(running)
        try:
            try:
                super().__init__(**values)
                return
            except ValidationError as error:
                if not running:
                    raise
                failure = _traced(type(__pydantic_self__), error, running)
        finally:
            _running.reset(token)
        raise failure


def _merged(states):
    """The input the settings were validated from: the sources' results
    (``states``, highest priority first) merged as pydantic-settings
    merges them."""
    merged = {}
    for state in reversed(list(states.values())):
        merged = _updated(merged, state)
    return merged


def _updated(base, over):
    result = dict(base)
    for key, value in over.items():
        if isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = _updated(result[key], value)
        else:
            result[key] = value
    return result


def _setter(states, path, vandrel_states):
    """The name of the pydantic-settings source whose value stands at
    ``path``: the first in priority order that holds it."""
    for name, state in states.items():
        if any(state is mine for mine in vandrel_states):
            continue
        node = state
        for key in path:
            if not isinstance(node, dict) or key not in node:
                break
            node = node[key]
        else:
            return name
    return None


def _traced(model, error, running):
    """The ``SettingsError`` of ``error``: each problem placed by the
    vandrel source that supplied its value, or named by the
    pydantic-settings source that did."""
    states = running[0].settings_sources_data or {}
    data = _merged(states) if states else running[0].recorder.config
    vandrel_states = [source.recorder.config for source in running]
    masks = tuple(mask for source in running for mask in source.masks)
    plain = problems_of(error, data, model, None, masks)
    return SettingsError(name_of(model), [
        _placed(problem, running, states, vandrel_states)
        for problem in plain])


def _placed(problem, running, states, vandrel_states):
    """``problem`` with its place: from the vandrel source that supplied
    its value (or that would set a missing key), or the name of the
    pydantic-settings source that did."""
    path = problem.key
    if problem.type in MISSING:
        for source in running:
            held = _held(path, source.recorder.config)
            place, variable = _sources(source).to_set(path, held)
            if place is not None or variable is not None:
                return dataclasses.replace(problem, place=place,
                                           variable=variable)
        return problem
    for source in running:
        if source.supplies(path):
            place, set_by = _sources(source).value(path)
            return dataclasses.replace(problem, place=place, set_by=set_by)
    setter = _setter(states, path, vandrel_states)
    if setter is None or problem.type == EXTRA and not path:
        return problem
    return dataclasses.replace(problem, set_by=(setter,))


def _held(path, data):
    """How many of the keys of ``path`` ``data`` holds, from the top."""
    for held, key in enumerate(path):
        found = _step(data, key)
        if found is None:
            return held
        data = found[1]
    return len(path)


def _sources(source):
    return Sources(source.recorder.steps, source.recorder.origins)

