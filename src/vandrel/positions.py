"""Where keys stand in a configuration file's text, for ``places.position``.

Each kind has a finder made from the text the load read, by a parse that
agrees with the reader's own:

- YAML: PyYAML's composer and constructor with the safe loader's class,
  the very ones ``yaml.safe_load`` runs, which keep the mark of every node
  (merge keys and duplicate keys settle as the load settles them);
- JSON: ``scan``, a small scanner that reads what ``json.loads`` reads
  (the same value, or a failure where it fails) and notes where each key
  and list item begins: no parser of the standard library gives that;
- Python: the file's syntax tree (``ast``): a top-level name at its last
  assignment in the text, a key inside a dict display, a ``dict(...)``
  call or a list display at that key.

A finder answers the line and column (from 1) of the deepest key of a
path it can place: a value built at run time (``DB = make_db()``) stands
at its assignment.
"""
from __future__ import annotations

import ast
import importlib.util
import math
import re

import yaml


def finder(kind, text):
    """The finder of a file of ``kind`` ("yaml", "json", "py") with
    ``text`` (bytes for "py"): ``find(path)`` gives ``(line, column)`` or
    None. A text that does not parse gives a finder that finds nothing."""
    make = {"yaml": YamlFinder, "json": JsonFinder, "py": PythonFinder}
    try:
        return make[kind](text)
    except (KeyError, ValueError, SyntaxError, RecursionError, MemoryError,
            yaml.YAMLError):
        return _nothing


def _nothing(path):
    return None


def _same_key(key, wanted):
    try:
        return bool(key == wanted)
    except Exception:  # noqa: BLE001 - an odd key is not the one
        return False


# --- YAML -------------------------------------------------------------------


class YamlFinder:
    """Marks from the node tree ``yaml.safe_load`` composes."""

    def __init__(self, text):
        self.loader = yaml.SafeLoader(text)
        self.root = self.loader.get_single_node()

    def __call__(self, path):
        node, where = self.root, None
        for key in path:
            found = self._child(node, key)
            if found is None:
                break
            marked, node = found
            where = (marked.start_mark.line + 1,
                     marked.start_mark.column + 1)
        return where

    def _child(self, node, key):
        if isinstance(node, yaml.MappingNode):
            # What the constructor does first: merge keys ('<<') become the
            # pairs they merge, ahead of the mapping's own.
            self.loader.flatten_mapping(node)
            found = None
            for key_node, value_node in node.value:
                try:
                    constructed = self.loader.construct_object(
                        key_node, deep=True)
                except (yaml.YAMLError, TypeError):
                    continue
                if _same_key(constructed, key):
                    found = key_node, value_node  # the later one wins
            return found
        if isinstance(node, yaml.SequenceNode) and type(key) is int and \
                0 <= key < len(node.value):
            return node.value[key], node.value[key]
        return None


def yaml_documents(text):
    """The lines (from 1) where the documents of a YAML stream begin (a
    document's '---', or its first content), or None where one of them
    does not load (safely: what ``yaml.safe_load`` would make of it
    alone)."""
    try:
        for _ in yaml.safe_load_all(text):
            pass
    except (yaml.YAMLError, ValueError, TypeError, RecursionError):
        return None
    loader = yaml.SafeLoader(text)
    starts = []
    try:
        while not loader.check_event(yaml.StreamEndEvent):
            event = loader.get_event()
            if isinstance(event, yaml.DocumentStartEvent):
                starts.append(event.start_mark.line + 1)
    finally:
        loader.dispose()
    return starts


# --- JSON -------------------------------------------------------------------


class JsonFinder:
    """Offsets from ``scan``, as lines and columns as ``json`` counts them
    in its errors: lines end at '\\n', columns count characters."""

    def __init__(self, text):
        self.text = text
        _, self.tree = scan(text)

    def __call__(self, path):
        node, offset = self.tree, None
        for key in path:
            if isinstance(node, dict) and isinstance(key, str) and \
                    key in node:
                offset, node = node[key]
            elif isinstance(node, list) and type(key) is int and \
                    0 <= key < len(node):
                offset, node = node[key]
            else:
                break
        if offset is None:
            return None
        line = self.text.count("\n", 0, offset) + 1
        return line, offset - self.text.rfind("\n", 0, offset)


class JSONScanError(ValueError):
    def __init__(self, message, at):
        super().__init__(f"{message} (at character {at})")


_WHITESPACE = re.compile(r"[ \t\n\r]*")
_NUMBER = re.compile(r"(-?(?:0|[1-9][0-9]*))(\.[0-9]+)?([eE][-+]?[0-9]+)?")
_CHUNK = re.compile(r'([^"\\\x00-\x1f]*)(["\\\x00-\x1f])')
_HEX4 = re.compile(r"[0-9a-fA-F]{4}")
_CONSTANTS = [("null", None), ("true", True), ("false", False),
              ("NaN", math.nan), ("Infinity", math.inf),
              ("-Infinity", -math.inf)]
_ESCAPES = {'"': '"', "\\": "\\", "/": "/", "b": "\b", "f": "\f",
            "n": "\n", "r": "\r", "t": "\t"}


def _skip(text, at):
    return _WHITESPACE.match(text, at).end()


def scan(text):
    """The value of the JSON document ``text``, as ``json.loads(text)``
    gives it, and where its parts begin: for a mapping, a dict of each key
    to ``(offset of the key, parts of its value)``; for a list, a list of
    ``(offset of the item, parts of the item)``; None for a scalar. The
    later of two equal keys wins, as in ``json``. ``ValueError`` where
    ``json.loads`` fails. No recursion: nesting costs memory, not stack."""
    stack = []  # the open containers: [value, parts, key, where it began]
    at = _skip(text, 0)
    while True:
        char = text[at:at + 1]
        if char in ("{", "["):
            at = _skip(text, at + 1)
            closing = "}" if char == "{" else "]"
            if text.startswith(closing, at):
                value, parts = ({}, {}) if char == "{" else ([], [])
                at += 1
            elif char == "{":
                key, began, at = _key(text, at)
                stack.append([{}, {}, key, began])
                continue
            else:
                stack.append([[], [], None, at])
                continue
        else:
            value, at = _scalar(text, at)
            parts = None
        # A value is complete: it goes into the container that is open,
        # which may complete in turn.
        while True:
            if not stack:
                at = _skip(text, at)
                if at != len(text):
                    raise JSONScanError("Extra data", at)
                return value, parts
            frame = stack[-1]
            container, where, key, began = frame
            if isinstance(container, dict):
                container[key] = value
                where[key] = (began, parts)
                closing = "}"
            else:
                container.append(value)
                where.append((began, parts))
                closing = "]"
            at = _skip(text, at)
            char = text[at:at + 1]
            if char == ",":
                at = _skip(text, at + 1)
                if closing == "}":
                    frame[2], frame[3], at = _key(text, at)
                else:
                    frame[3] = at
                break
            if char != closing:
                raise JSONScanError("Expecting ',' delimiter", at)
            at += 1
            stack.pop()
            value, parts = container, where


def _key(text, at):
    """A mapping's key at ``at``, where it began, and where its value
    begins."""
    if not text.startswith('"', at):
        raise JSONScanError("Expecting property name enclosed in double "
                            "quotes", at)
    key, end = _string(text, at + 1)
    end = _skip(text, end)
    if not text.startswith(":", end):
        raise JSONScanError("Expecting ':' delimiter", end)
    return key, at, _skip(text, end + 1)


def _scalar(text, at):
    if text.startswith('"', at):
        return _string(text, at + 1)
    for word, value in _CONSTANTS:
        if text.startswith(word, at):
            return value, at + len(word)
    match = _NUMBER.match(text, at)
    if match is None:
        raise JSONScanError("Expecting value", at)
    integer, fraction, exponent = match.groups()
    if fraction or exponent:
        return float(match.group()), match.end()
    return int(integer), match.end()


def _string(text, at):
    """The string whose text begins at ``at`` (after its quote), and
    where it ends (after its quote); ``json``'s strict rules: no control
    character unescaped, escapes as JSON has them, a '\\u' pair of
    surrogates joined."""
    start, chunks = at - 1, []
    while True:
        match = _CHUNK.match(text, at)
        if match is None:
            raise JSONScanError("Unterminated string starting at", start)
        content, terminator = match.groups()
        chunks.append(content)
        at = match.end()
        if terminator == '"':
            return "".join(chunks), at
        if terminator != "\\":
            raise JSONScanError("Invalid control character", at - 1)
        escape = text[at:at + 1]
        if escape in _ESCAPES:
            chunks.append(_ESCAPES[escape])
            at += 1
            continue
        if escape != "u":
            raise JSONScanError("Invalid \\escape", at - 1)
        code = _hex4(text, at + 1)
        at += 5
        if 0xD800 <= code <= 0xDBFF and text.startswith("\\u", at):
            low = _hex4(text, at + 2)
            if 0xDC00 <= low <= 0xDFFF:
                code = 0x10000 + ((code - 0xD800) << 10 | (low - 0xDC00))
                at += 6
        chunks.append(chr(code))


def _hex4(text, at):
    if _HEX4.fullmatch(text, at, at + 4) is None:
        raise JSONScanError("Invalid \\uXXXX escape", at)
    return int(text[at:at + 4], 16)


# --- Python -----------------------------------------------------------------


class PythonFinder:
    """Places from the syntax tree of the source the load ran."""

    def __init__(self, source):
        text = importlib.util.decode_source(source) \
            if isinstance(source, bytes) else source
        self.lines = text.split("\n")
        self.bindings = {}
        self._bind(ast.parse(text).body)

    def __call__(self, path):
        if not path or path[0] not in self.bindings:
            return None
        marked, value = self.bindings[path[0]]
        where = self._position(marked)
        for key in path[1:]:
            found = _inside(value, key)
            if found is None:
                break
            marked, value = found
            where = self._position(marked)
        return where

    def _position(self, node):
        """Line and column of ``node``; the column in characters (the tree
        counts UTF-8 bytes)."""
        line = self.lines[node.lineno - 1] \
            if node.lineno <= len(self.lines) else ""
        before = line.encode("utf-8", "surrogatepass")[:node.col_offset]
        return node.lineno, len(before.decode("utf-8", "replace")) + 1

    def _bind(self, statements):
        """Every name the module's own statements bind, in the order of the
        text (a later one replaces an earlier), with the value assigned
        where the statement gives it; not inside functions or classes."""
        for statement in statements:
            if isinstance(statement, ast.Assign):
                for target in statement.targets:
                    self._target(target, statement.value)
            elif isinstance(statement, (ast.AnnAssign, ast.AugAssign)):
                self._target(statement.target,
                             statement.value
                             if isinstance(statement, ast.AnnAssign)
                             else None)
            elif isinstance(statement, (ast.Import, ast.ImportFrom)):
                for alias in statement.names:
                    name = alias.asname or alias.name.split(".")[0]
                    self.bindings[name] = (alias, None)
            elif isinstance(statement, (ast.For, ast.AsyncFor)):
                self._target(statement.target, None)
            elif isinstance(statement, (ast.With, ast.AsyncWith)):
                for item in statement.items:
                    if item.optional_vars is not None:
                        self._target(item.optional_vars, None)
            if not isinstance(statement, (ast.FunctionDef, ast.ClassDef,
                                          ast.AsyncFunctionDef)):
                for field in ("body", "orelse", "finalbody", "handlers",
                              "cases"):
                    inner = getattr(statement, field, None)
                    if inner:
                        self._bind(inner)

    def _target(self, target, value):
        if isinstance(target, ast.Name):
            self.bindings[target.id] = (target, value)
        elif isinstance(target, (ast.Tuple, ast.List)):
            for element in target.elts:
                self._target(element, None)
        elif isinstance(target, ast.Starred):
            self._target(target.value, None)


def _inside(value, key):
    """(node to place, value node) of ``key`` inside a display: a dict's
    key (the later of equal ones), a ``dict(...)`` keyword, a list's or a
    tuple's item; None for anything built otherwise."""
    if isinstance(value, ast.Dict):
        found = None
        for key_node, item in zip(value.keys, value.values):
            if isinstance(key_node, ast.Constant) and \
                    _same_key(key_node.value, key):
                found = key_node, item
        return found
    if isinstance(value, ast.Call) and isinstance(value.func, ast.Name) \
            and value.func.id == "dict":
        found = None
        for keyword in value.keywords:
            if keyword.arg is not None and keyword.arg == key:
                found = keyword, keyword.value
        return found
    if isinstance(value, (ast.List, ast.Tuple)) and type(key) is int and \
            0 <= key < len(value.elts) and \
            not any(isinstance(e, ast.Starred) for e in value.elts):
        return value.elts[key], value.elts[key]
    return None
