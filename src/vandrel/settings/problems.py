"""pydantic's validation errors, traced back to the configuration.

A validation error names a value by pydantic's ``loc``: the keys and
positions pydantic went through, with labels of its own among them (the
member of a union it tried: ``int``, ``list[int]``,
``function-after[check(), int]``, a model's name, a discriminator's
value). ``key_path`` walks ``loc`` through the data that was validated:
what steps into the data is a key of the configuration (a field's name or
alias, as the configuration spells it, a list position), anything else is
a label and is skipped. A missing field has no data to step into: its
name ends the path.

``Sources`` says where the values of one recorded load came from (the
steps and origins of ``vandrel.check.recorder``): a file at the key's
line and column, or the variable. For a missing key, the file that holds
the nearest mapping above it, at that mapping's line, and the variable
that would set it.

Secrets: a value is hidden where the model declares a secret for it
(``SecretStr``, ``SecretBytes``, ``Secret[...]``, at the value or in the
type of a field that holds it) or a ``redact`` mask covers its key path.
A mapping is never shown (it may hold a secret of a nested model), nor is
a list that holds one; a hidden value's text is taken out of pydantic's
message too, where a validator of the application wrote it there.
"""
from __future__ import annotations

import collections.abc
import dataclasses
import functools
import json
import re
import types
import typing
from typing import Any

import pydantic
from pydantic import BaseModel, TypeAdapter, ValidationError

from vandrel.check.recorder import place_of
from vandrel.check.text import REDACTED
from vandrel.keypath import KeyPath, covered
from vandrel.places import Kind, Place

#: pydantic's error types for a field the input lacks.
MISSING = frozenset({"missing", "missing_keyword_argument",
                     "missing_positional_argument"})
#: pydantic's error type for a key the model does not declare.
EXTRA = "extra_forbidden"


@dataclasses.dataclass(frozen=True)
class Problem:
    """One value the model refuses.

    ``key``: its key path in the configuration (``KeyPath``); for a
    missing key, the path where it would stand. ``message``: pydantic's
    words, ``type`` its error type (``int_parsing``, ``missing``,
    ``greater_than``...). ``place``: where the value was set (a file at
    the key's line and column, or a variable), or, for a missing key, the
    file that holds the nearest mapping above it, at that mapping; None
    where no source of the load set it. ``value``: the value refused, as
    the configuration holds it (None where ``shown`` is None). ``shown``:
    that value as a message writes it (JSON; ``***`` where hidden), None
    for a missing key and for a mapping. ``hidden``: a secret, or a key
    a ``redact`` mask covers. ``set_by``: the sources that set a value
    several sources made (a mapping), or the pydantic-settings source
    that set it. ``variable``: for a missing key, the environment
    variable that would set it, where the load reads the environment.
    """
    key: KeyPath
    message: str
    type: str
    place: Place | None = None
    value: Any = dataclasses.field(default=None, repr=False)
    shown: str | None = None
    hidden: bool = False
    set_by: tuple[str, ...] = ()
    variable: str | None = None

    @property
    def missing(self):
        return self.type in MISSING

    @property
    def extra(self):
        return self.type == EXTRA

    def where(self):
        """Where it was set, in words: ``conf/prod.yaml:2:3``, a variable's
        name, or for a missing key where to set it."""
        if self.missing:
            ways = []
            if self.place is not None and self.place.kind is Kind.FILE:
                above = self.key[:-1]
                ways.append(f"under {above} in {self.place}" if above
                            else f"in {self.place}")
            if self.variable is not None:
                ways.append(f"with {self.variable}")
            return "set it " + " or ".join(ways) if ways else None
        if self.place is not None:
            return str(self.place)
        if self.set_by:
            return "set by " + ", ".join(self.set_by)
        return None

    def __str__(self):
        """``KEY = VALUE (WHERE): MESSAGE``, on one line."""
        head = str(self.key) if self.key else "(the whole configuration)"
        if self.missing:
            head += ": missing"
        elif self.shown is not None:
            head += f" = {self.shown}"
        where = self.where()
        if where:
            head += f" ({where})"
        return f"{head}: {self.message}"


# --- the model ----------------------------------------------------------------


def name_of(model):
    """The model as messages name it: a class by its name, anything else
    by its text (``list[int]``)."""
    return getattr(model, "__name__", None) or repr(model)


def validator_of(model):
    """The function that validates a configuration against ``model``:
    ``model_validate`` for a pydantic model, the ``TypeAdapter``'s for any
    other type. ``TypeError`` where pydantic cannot validate ``model``."""
    if isinstance(model, type) and issubclass(model, BaseModel):
        return model.model_validate
    try:
        hash(model)
    except TypeError:  # Annotated[..., [a list]]: not kept
        return _adapter(model).validate_python
    return _adapted(model).validate_python


@functools.lru_cache(maxsize=64)
def _adapted(model):
    return _adapter(model)


def _adapter(model):
    try:
        return TypeAdapter(model)
    except (pydantic.PydanticSchemaGenerationError,
            pydantic.PydanticUserError) as error:
        raise TypeError(f"{model!r} is not a type pydantic can validate: "
                        f"{str(error).splitlines()[0]}") from None


# --- loc, as a key path ---------------------------------------------------------


def _step(node, element):
    """(key, value) one element of ``loc`` down from ``node``, or None."""
    if isinstance(node, dict):
        try:
            if element in node:
                return element, node[element]
        except TypeError:
            return None
    elif isinstance(node, (list, tuple)) and type(element) is int and \
            0 <= element < len(node):
        return element, node[element]
    return None


def key_path(loc, data, missing=False):
    """The key path ``loc`` names in ``data``, the value there, and how
    many of its keys ``data`` holds (all of them, unless ``missing``).

    An element of ``loc`` that steps into the data is a key; one that does
    not is a label pydantic added (a union's member, '[key]' before a
    mapping's key), skipped. For a missing field the last element is the
    key that is not there; and where the elements left hold a position
    (an alias path such as ``AliasPath("hosts", 0, "name")`` into data that
    is not there), all of them are the path, since no label is a
    number."""
    node, path, elements = data, [], list(loc)
    for at, element in enumerate(elements):
        found = _step(node, element)
        if found is not None:
            key, node = found
            path.append(key)
            continue
        rest = elements[at:]
        if missing and (len(rest) == 1 or
                        any(type(e) is int for e in rest)):
            held = len(path)
            return KeyPath([*path, *rest]), None, held
    return KeyPath(path), node, len(path)


# --- secrets --------------------------------------------------------------------


def _is_secret(hint):
    origin = typing.get_origin(hint) or hint
    return isinstance(origin, type) and issubclass(
        origin, (pydantic.SecretStr, pydantic.SecretBytes, pydantic.Secret))


def _alternatives(hint):
    """``hint`` without what does not change the value's shape: each member
    of a union, the type inside ``Annotated``, ``NewType`` and ``type``
    aliases."""
    origin = typing.get_origin(hint)
    if origin is typing.Annotated:
        return _alternatives(typing.get_args(hint)[0])
    if origin in (typing.Union, types.UnionType):
        return [alt for arg in typing.get_args(hint)
                for alt in _alternatives(arg)]
    if isinstance(hint, typing.NewType):
        return _alternatives(hint.__supertype__)
    if isinstance(hint, typing.TypeAliasType):
        return _alternatives(hint.__value__)
    return [hint]


def _mentions_secret(hint, depth=0):
    """Whether a secret type stands anywhere in ``hint``'s arguments
    (``list[SecretStr]``, ``dict[str, SecretStr] | None``); classes are
    not looked into."""
    if depth > 20:
        return False
    return any(_is_secret(alt) or any(_mentions_secret(arg, depth + 1)
                                      for arg in typing.get_args(alt))
               for alt in _alternatives(hint))


def _field_hints(cls):
    """{key the input may use: declared type} of a model, a dataclass or
    a ``TypedDict``: a field by its name, its alias and the first key of
    each alias path."""
    hints = {}
    fields = getattr(cls, "__pydantic_fields__", None)
    if fields is None and isinstance(cls, type) and issubclass(cls,
                                                               BaseModel):
        fields = cls.model_fields
    if fields is not None:
        for name, field in fields.items():
            for key in (name, field.alias, *_alias_keys(
                    field.validation_alias)):
                if isinstance(key, str):
                    hints.setdefault(key, field.annotation)
        return hints
    if dataclasses.is_dataclass(cls) or typing.is_typeddict(cls):
        try:
            return typing.get_type_hints(cls, include_extras=True)
        except Exception:  # noqa: BLE001 - a hint that does not resolve
            return getattr(cls, "__annotations__", {})
    return hints


def _alias_keys(alias):
    if isinstance(alias, pydantic.AliasChoices):
        return [key for choice in alias.choices for key in _alias_keys(
            choice)]
    if isinstance(alias, pydantic.AliasPath):
        return alias.path[:1]
    return [alias]


def _inside(hint, element):
    """The declared types one element of ``loc`` down from ``hint``: a
    field, an item, a mapping's value (its key, after '[key]'). A label
    pydantic adds keeps the type it labels."""
    found = []
    for alt in _alternatives(hint):
        origin = typing.get_origin(alt) or alt
        args = typing.get_args(alt)
        if isinstance(origin, type) and issubclass(
                origin, collections.abc.Mapping):
            found.append(args[0] if element == "[key]" and args else
                         args[1] if len(args) == 2 else Any)
        elif origin is tuple and type(element) is int:
            if len(args) == 2 and args[1] is Ellipsis:
                found.append(args[0])
            elif 0 <= element < len(args):
                found.append(args[element])
        elif isinstance(origin, type) and type(element) is int and \
                issubclass(origin, (collections.abc.Sequence,
                                    collections.abc.Set)) and \
                not issubclass(origin, (str, bytes)):
            found.append(args[0] if args else Any)
        else:
            hints = _field_hints(origin) if isinstance(origin, type) else {}
            found.append(hints[element] if element in hints else alt)
    return found


def secret_at(model, loc):
    """Whether the model declares a secret for the value at ``loc``: a
    secret type there or above it, or a field type above it that holds
    one (``list[SecretStr]``)."""
    hints = [model]
    for element in loc:
        if any(_mentions_secret(hint) for hint in hints):
            return True
        hints = [inner for hint in hints for inner in _inside(hint, element)]
    return any(_mentions_secret(hint) for hint in hints)


# --- values, as messages show them -----------------------------------------------


def shown(value, hidden):
    """A value as a message writes it: JSON, cut at 80 characters; ``***``
    where hidden; None for a mapping and for a list that holds one or a
    list."""
    if hidden:
        return REDACTED
    if isinstance(value, dict) or isinstance(value, (list, tuple)) and any(
            isinstance(item, (dict, list, tuple)) for item in value):
        return None
    text = json.dumps(value, ensure_ascii=False, default=repr)
    return text if len(text) <= 80 else text[:77] + "..."


def _scrubbed(message, value):
    """``message`` without the text of a hidden ``value``."""
    if value is None or isinstance(value, (dict, list, tuple)):
        return message
    text = value.decode("utf-8", "replace") \
        if isinstance(value, bytes) else str(value)
    if not text:
        return message
    if len(text) >= 4:
        return message.replace(text, REDACTED)
    return re.sub(rf"(?<!\w){re.escape(text)}(?!\w)", REDACTED, message)


# --- the sources ------------------------------------------------------------------


def _holds(labels, path):
    """Whether a source's ``labels`` (its values' origins) hold ``path``,
    or a value above it that is no mapping (a list: set whole)."""
    for key in path:
        if not isinstance(labels, dict):
            return True
        if key not in labels:
            return False
        labels = labels[key]
    return True


class Sources:
    """Where the values of one recorded load came from: its ``steps`` (in
    merge order) and ``origins`` (``vandrel.check.recorder``)."""

    def __init__(self, steps, origins):
        self.steps = steps
        self.origins = origins

    def place_of(self, origin, path):
        return place_of(self.steps, origin, path)

    def value(self, path):
        """The place of the value at ``path`` (the source whose value the
        configuration holds: the last to set it), and where several
        sources made it (a mapping), their names."""
        if not path:
            return None, ()
        origin = self.origins.at(path)
        if origin is not None:
            return self.place_of(origin, path), ()
        origins = self.origins.under(path)
        if not origins:
            return None, ()
        if len(origins) == 1:
            return self.place_of(origins[0], path), ()
        files = [o for o in origins if not o.variable]
        last = max(files or origins, key=lambda o: o.position)
        return self.place_of(last, path), tuple(o.source for o in origins)

    def to_set(self, path, held):
        """For a key missing at ``path`` of which the configuration holds
        the first ``held`` keys: the file that holds that mapping (the last
        in merge order: its values win), at the mapping's key, and the
        variable that would set the key."""
        above = tuple(path[:held])
        files = [step for step in self.steps
                 if step.path is not None and step.raised is None and
                 step.labels is not None and _holds(step.labels, above)]
        place = None
        if files:
            step = files[-1]
            place = step.loaded.place_of(above) \
                if step.loaded is not None and above else step.place
        return place, self.variable_for(path)

    def variable_for(self, path):
        """The environment variable that reads as ``path``, where the load
        reads the environment and a variable can name every key."""
        reads = [step.env for step in self.steps if step.env is not None]
        # A name a shell can export: no '-' (nor an empty key) in it.
        if not reads or not path or not all(
                isinstance(key, str) and key and "-" not in key
                for key in path):
            return None
        read = reads[-1]
        separator = ":" if read.separator is None else read.separator
        head = "" if read.prefix is None else read.prefix + separator
        name = head + separator.join(key.upper() for key in path)
        # The name stands if the loader's own reader reads it as the path.
        return name if read.key_path(name) == tuple(path) else None


# --- errors, as problems ------------------------------------------------------------


def problems_of(error, data, model, sources=None, masks=()):
    """The ``Problem`` of each error of the ``ValidationError`` ``error``
    raised for ``data`` by ``model``: its key path, where it was set
    (``sources``, a ``Sources``, or None), its value, hidden where the
    model declares a secret or one of ``masks`` (``KeyMask``\\ s)
    covers it."""
    problems = []
    for found in error.errors(include_url=False):
        kind = found["type"]
        path, value, held = key_path(found["loc"], data, kind in MISSING)
        hidden = covered(path, masks) or secret_at(model, found["loc"])
        message = found["msg"]
        place, set_by, variable = None, (), None
        if kind in MISSING:
            value = None
            if sources is not None:
                place, variable = sources.to_set(path, held)
        elif sources is not None:
            place, set_by = sources.value(path)
        if hidden:
            message = _scrubbed(message, value)
        text = None if kind in MISSING else shown(value, hidden)
        problems.append(Problem(
            path, message, kind, place, None if hidden or text is None
            else value, text, hidden, set_by, variable))
    return _joined(problems)


def _joined(problems):
    """One problem for each key a value failed at: the members of a union
    each give pydantic's error at the same key (``int | list[int]``: "a
    valid integer", "a valid list"), which are one problem, their messages
    joined."""
    joined, at = [], {}
    for problem in problems:
        index = at.get(problem.key)
        if index is None or problem.missing or joined[index].missing:
            at.setdefault(problem.key, len(joined))
            joined.append(problem)
            continue
        kept = joined[index]
        if problem.message not in kept.message.split("; or "):
            joined[index] = dataclasses.replace(
                kept, message=f"{kept.message}; or {problem.message}")
    return joined


def validated(model, data, validate, sources=None, masks=()):
    """``validate(data)``; for a ``ValidationError``, a ``SettingsError``
    listing its problems, raised without the pydantic error as its
    context (whose text shows every input, secrets too)."""
    try:
        return validate(data)
    except ValidationError as error:
        failure = SettingsError(name_of(model), problems_of(
            error, data, model, sources, masks))
    raise failure


class SettingsError(ValueError):
    """The configuration does not fit the application's model.

    ``problems`` lists every value refused (``Problem``: key path,
    message, value, place); ``model`` names the model. The text says the
    same, one problem a line, hidden values as ``***``."""

    def __init__(self, model, problems):
        self.model = model
        self.problems = list(problems)
        super().__init__(model, self.problems)

    def __str__(self):
        count = len(self.problems)
        head = (f"{count} setting{'s' if count != 1 else ''} of {self.model}"
                f" {'are' if count != 1 else 'is'} not valid:")
        return "\n".join([head, *(f"  {problem}"
                                  for problem in self.problems)])

    def __reduce__(self):
        return type(self), (self.model, self.problems)
