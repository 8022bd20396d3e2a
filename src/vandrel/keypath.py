"""Key paths: how vandrel names one value of a configuration.

A key path is the keys from the top of the configuration down to one
value. Everything that takes or shows a key (the command line's ``--get``,
``--explain``, ``--redact``, ``--ignore-code CODE:MASK``, ``explain()``,
every finding) uses this one notation:

- a text key of letters, digits, '_' and '-' is written as it is, and the
  keys are joined by dots: ``db.port``, ``metadata.labels.a-b``;
- any other text key is quoted as a TOML (or JSON) string, escapes and
  all: ``logging.loggers."myapp.db".level``, ``"we\\nird"``, ``""``;
  ``'myapp.db'`` (no escapes) and ``["myapp.db"]`` are read as well;
- a list position, or a key that is not a text, stands in brackets:
  ``hosts[0].name``, ``ports[8080]``, ``flags[true]``, ``x[null]``,
  ``x[1.5]``, ``x[2024-01-01]``. At a list the number is a position, at a
  mapping the key itself: the data tells which.

Every path this module writes reads back as the same keys; a key of
another type (only a Python file makes one: a tuple, an object) is written
as its repr in brackets, which names it for a reader but does not read
back.

The matching rule, the same for every command: a key path reaches the key
spelt exactly as it is written; where there is none, a key that differs
only in '-' and '_' (as ``Node`` reads both as one attribute: the later in
the mapping, the one ``Node`` keeps). ``Match.loose`` says when that
happened and ``Match.path`` which key it reached. Masks (``--redact``,
``--ignore-code CODE:MASK``) are matched by ``KeyMask``.

This module imports nothing but the standard library's lightest parts, so
that anything may name keys without loading the checker.
"""
from __future__ import annotations

import dataclasses
import datetime
import math
import re
from typing import Any

__all__ = ["KeyMask", "KeyPath", "Match", "lookup"]

_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t",
                  "\n": "\\n", "\f": "\\f", "\r": "\\r"}
_UNESCAPES = {'"': '"', "\\": "\\", "/": "/", "b": "\b", "t": "\t",
              "n": "\n", "f": "\f", "r": "\r"}

_INTEGER = re.compile(r"-?[0-9]+")
_FLOAT = re.compile(r"-?(?:[0-9]+(?:\.[0-9]*)?(?:e[-+]?[0-9]+)?|inf|nan)")
_DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")
_WORDS = {"true": True, "false": False, "null": None}


def _is_bare(key):
    """Whether a text key is written bare: letters and digits of any
    script, '_' and '-'."""
    return bool(key) and all(char.isalnum() or char in "_-" for char in key)


def quoted(text):
    """``text`` as a double-quoted string: '"' and '\\' escaped, and every
    character that does not print (controls, line and paragraph
    separators, spaces other than ' ', surrogates) as an escape."""
    out = ['"']
    for char in text:
        if char in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[char])
        elif char.isprintable():
            out.append(char)
        elif ord(char) <= 0xFFFF:
            out.append(f"\\u{ord(char):04x}")
        else:
            out.append(f"\\U{ord(char):08x}")
    out.append('"')
    return "".join(out)


def _literal(key):
    """The text between brackets for a key that is not a text; None for a
    key of a type the notation cannot read back."""
    if key is True or key is False or key is None:
        return {True: "true", False: "false", None: "null"}[key]
    if type(key) is int:
        return str(key)
    if type(key) is float:
        return repr(key)
    if type(key) in (datetime.date, datetime.datetime):
        return key.isoformat()
    return None


def segment_text(key, first=False):
    """One key as it stands in a path: bare, quoted or in brackets (with
    the dot that joins a text key to the keys before it, unless
    ``first``)."""
    if isinstance(key, str):
        text = key if type(key) is str and _is_bare(key) else quoted(key)
        return text if first else f".{text}"
    literal = _literal(key)
    return f"[{repr(key) if literal is None else literal}]"


def key_name(key):
    """A key as a word of a message: a text as it is, anything else as
    its bracketed form (``[8080]``, ``[true]``)."""
    return key if isinstance(key, str) else segment_text(key)


class KeyPath(tuple):
    """A key path: a tuple of keys, from the top of the configuration
    down. ``str()`` writes it in the notation; ``KeyPath.parse`` reads it;
    ``as_array()`` gives it as JSON can hold it."""

    __slots__ = ()

    def __new__(cls, keys=()):
        return super().__new__(cls, keys)

    @classmethod
    def parse(cls, text):
        """The key path ``text`` writes; ``ValueError`` saying where it
        goes wrong for a text that is none."""
        return cls(_Parser(text).keys())

    def __str__(self):
        return "".join(segment_text(key, first=i == 0)
                       for i, key in enumerate(self))

    def __repr__(self):
        return f"KeyPath({str(self)!r})"

    def __getitem__(self, index):
        got = super().__getitem__(index)
        return KeyPath(got) if isinstance(index, slice) else got

    def __add__(self, other):
        return KeyPath(tuple(self) + tuple(other))

    def child(self, key):
        """This path, one key further down."""
        return KeyPath((*self, key))

    def as_array(self):
        """The keys as a JSON array holds them: texts, numbers, booleans and
        null as themselves; any other key (a date, an infinite number, a
        tuple) as its text in brackets."""
        return [key if key is None or type(key) in (str, int, bool) or
                type(key) is float and math.isfinite(key)
                else segment_text(key) for key in self]


class _Parser:
    """Reads one key path, left to right."""

    def __init__(self, text):
        if not isinstance(text, str):
            raise TypeError(f"a key path is a text, not "
                            f"{type(text).__name__}")
        self.text = text
        self.at = 0

    def fail(self, why):
        raise ValueError(f"{self.text!r} is not a key path: {why} (at "
                         f"character {self.at + 1})")

    def keys(self):
        if not self.text:
            raise ValueError("an empty text is not a key path")
        keys = [self.bracketed() if self.peek() == "[" else self.named()]
        while self.at < len(self.text):
            char = self.peek()
            if char == ".":
                self.at += 1
                keys.append(self.named())
            elif char == "[":
                keys.append(self.bracketed())
            else:
                self.fail(f"{char!r} cannot stand in a key unless it is "
                          f"quoted (\"...\")")
        return keys

    def peek(self):
        return self.text[self.at] if self.at < len(self.text) else ""

    def named(self):
        char = self.peek()
        if char == '"':
            return self.double_quoted()
        if char == "'":
            return self.single_quoted()
        start = self.at
        while self.at < len(self.text) and (
                self.text[self.at].isalnum() or self.text[self.at] in "_-"):
            self.at += 1
        if self.at == start:
            self.fail("a key is missing" if char in ("", ".", "[") else
                      f"{char!r} cannot stand in a key unless it is quoted "
                      f"(\"...\")")
        return self.text[start:self.at]

    def single_quoted(self):
        end = self.text.find("'", self.at + 1)
        if end < 0:
            self.fail("the quote is not closed")
        key = self.text[self.at + 1:end]
        self.at = end + 1
        return key

    def double_quoted(self):
        self.at += 1
        out = []
        while True:
            char = self.peek()
            if char == "":
                self.fail("the quote is not closed")
            self.at += 1
            if char == '"':
                return "".join(out)
            if char != "\\":
                out.append(char)
                continue
            escape = self.peek()
            self.at += 1
            if escape in _UNESCAPES:
                out.append(_UNESCAPES[escape])
            elif escape in ("u", "U"):
                size = 4 if escape == "u" else 8
                digits = self.text[self.at:self.at + size]
                if len(digits) != size or \
                        not all(c in "0123456789abcdefABCDEF"
                                for c in digits) or \
                        int(digits, 16) > 0x10FFFF:
                    self.fail(f"\\{escape} takes {size} hexadecimal digits "
                              f"of a code point")
                out.append(chr(int(digits, 16)))
                self.at += size
            else:
                self.at -= 1
                self.fail(f"unknown escape \\{escape}")

    def bracketed(self):
        self.at += 1
        if self.peek() in ('"', "'"):
            key = self.named()
        else:
            end = self.text.find("]", self.at)
            if end < 0:
                self.fail("the bracket is not closed")
            key = self._literal(self.text[self.at:end])
            self.at = end
        if self.peek() != "]":
            self.fail("the bracket is not closed")
        self.at += 1
        return key

    def _literal(self, text):
        if text in _WORDS:
            return _WORDS[text]
        if _INTEGER.fullmatch(text):
            return int(text)
        if _FLOAT.fullmatch(text):
            return float(text)
        if _DATE.match(text):
            try:
                if len(text) == 10:
                    return datetime.date.fromisoformat(text)
                return datetime.datetime.fromisoformat(text)
            except ValueError:
                pass
        self.fail(f"[{text}] is neither a position nor a key this notation "
                  f"reads (a number, true, false, null, a date, a quoted "
                  f"text)")


# --- the matching rule ------------------------------------------------------


def attribute_name(key):
    """The attribute a ``Node`` gives a text key: every '-' becomes '_'."""
    return key.replace("-", "_")


@dataclasses.dataclass(frozen=True)
class Match:
    """What a key path reached: ``path``, the keys as the configuration
    holds them, and the ``value`` there. ``loose``: a key was reached by
    another spelling ('-' for '_', or the reverse)."""
    path: KeyPath
    value: Any
    loose: bool


def step(node, key):
    """``(key reached, value, loose)`` one key down from ``node``, or None.
    At a mapping: ``key`` itself, else (for a text) the key ``Node`` reads
    as the same attribute, the later of several. At a list: the position
    ``key``, from 0."""
    if isinstance(node, dict):
        try:
            if key in node:
                return key, node[key], False
        except TypeError:
            return None
        if isinstance(key, str):
            wanted = attribute_name(key)
            spellings = [other for other in node if isinstance(other, str)
                         and attribute_name(other) == wanted]
            if spellings:
                return spellings[-1], node[spellings[-1]], True
        return None
    if isinstance(node, list) and type(key) is int and \
            0 <= key < len(node):
        return key, node[key], False
    return None


def lookup(config, path):
    """The ``Match`` of ``path`` (a ``KeyPath``, or a text to parse) in
    ``config``, or None where it reaches nothing. ``ValueError`` for a text
    that is no key path."""
    if isinstance(path, str):
        path = KeyPath.parse(path)
    node, reached, loose = config, [], False
    for key in path:
        found = step(node, key)
        if found is None:
            return None
        key, node, by_spelling = found
        reached.append(key)
        loose = loose or by_spelling
    return Match(KeyPath(reached), node, loose)


class KeyMask:
    """A shell mask over key paths (``--redact``, ``--ignore-code
    CODE:MASK``): '*' stands for any run of characters, '?' for one, and
    every other character for itself (brackets and quotes included, as
    key paths write them), in any case, with '-' and '_' alike. A mask
    covers a key path when it matches the name of one of its keys, or the
    path down to one of them: what lies below a key it matches is
    covered too."""

    def __init__(self, mask):
        self.mask = mask
        pattern = []
        for char in mask:
            if char == "*":
                pattern.append(".*")
            elif char == "?":
                pattern.append(".")
            elif char in "-_":
                pattern.append("[-_]")
            else:
                pattern.append(re.escape(char))
        self._pattern = re.compile("".join(pattern),
                                   re.IGNORECASE | re.DOTALL)

    def __repr__(self):
        return f"KeyMask({self.mask!r})"

    def matches_key(self, path):
        """Whether the mask matches the last key of ``path`` (its name or
        the whole path)."""
        if not path:
            return False
        last = path[-1]
        return any(self._pattern.fullmatch(text) for text in
                   (key_name(last), segment_text(last, first=True),
                    str(KeyPath(path))))

    def covers(self, path):
        """Whether the mask matches a key of ``path`` or a path above it."""
        return any(self.matches_key(path[:end])
                   for end in range(1, len(path) + 1))


def covered(path, masks):
    """Whether one of ``masks`` (``KeyMask``\\ s) covers ``path``."""
    return any(mask.covers(path) for mask in masks)
