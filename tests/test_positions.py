"""vandrel.positions and vandrel.places: where a key stands in the text the
load read, by parses that agree with the readers' own."""

import json
from pathlib import Path

import pytest
import yaml
from hypothesis import given
from hypothesis import strategies as st

from vandrel import positions
from vandrel.keypath import KeyPath
from vandrel.places import Kind, LoadedFile, Place, position

ROOT = Path(__file__).resolve().parent.parent
JSON_SUITE = ROOT / "../shared/corpora/json-test-suite/test_parsing"


def same(a, b):
    """Equal values of equal types all the way down, keys in the same
    order (NaN equal to NaN): what repr() shows of them."""
    return repr(a) == repr(b)


def outcome(parse, text):
    try:
        return True, parse(text)
    except Exception:  # noqa: BLE001 - a failure is the outcome
        return False, None


def composed(text):
    """The value of the node tree the YAML finder walks."""
    loader = yaml.SafeLoader(text)
    node = loader.get_single_node()
    return None if node is None else loader.construct_document(node)


@pytest.mark.skipif(not JSON_SUITE.is_dir(), reason="corpora not present")
@pytest.mark.parametrize("parse, ours", [
    (json.loads, lambda text: positions.scan(text)[0]),
    (yaml.safe_load, composed)], ids=["json", "yaml"])
def test_the_parse_agrees_with_the_readers_on_every_corpus_document(
        parse, ours):
    """Every document of the corpus, read as the loader reads a file
    (UTF-8 text): the same value, or a failure where the reader fails."""
    disagree, read = [], 0
    for path in sorted(JSON_SUITE.glob("*.json")):
        try:
            text = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue  # (the load fails before any parser)
        read += 1
        (ok, value), (our_ok, our_value) = outcome(parse, text), \
            outcome(ours, text)
        if ok != our_ok or ok and not same(value, our_value):
            disagree.append(path.name)
    assert read > 250 and disagree == []


JSON_VALUES = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.text(max_size=4),
              st.floats(allow_nan=False, allow_infinity=False)),
    lambda inner: st.lists(inner, max_size=4) |
    st.dictionaries(st.text(max_size=4), inner, max_size=4), max_leaves=12)


def paths_in(value, path=()):
    yield path
    items = value.items() if isinstance(value, dict) else \
        enumerate(value) if isinstance(value, list) else ()
    for key, item in items:
        yield from paths_in(item, (*path, key))


@given(JSON_VALUES, st.sampled_from([None, 0, 2, "\t"]),
       st.booleans())
def test_json_keys_and_items_are_placed_where_they_begin(value, indent,
                                                         ascii_only):
    text = json.dumps(value, indent=indent, ensure_ascii=ascii_only)
    find = positions.finder("json", text)
    lines = text.split("\n")
    for path in paths_in(value):
        if not path:
            continue
        line, column = find(path)
        at = lines[line - 1][column - 1:]
        parent = value
        for key in path[:-1]:
            parent = parent[key]
        written = json.dumps(path[-1], ensure_ascii=ascii_only) \
            if isinstance(parent, dict) else \
            json.dumps(parent[path[-1]], indent=indent,
                       ensure_ascii=ascii_only).split("\n")[0]
        assert at.startswith(written)


YAML = """\
base: &base
  host: h
  port: 1
db:
  <<: *base
  port: 2
dup: 1
dup: 2
list:
  - a
  - {x: 1}
8080: web
true: yes
2024-01-02: date
"größe": {ä: 1}
"""


@pytest.mark.parametrize("path, where", [
    (("db", "port"), (6, 3)),          # its own key, not the merged one
    (("db", "host"), (2, 3)),          # merged: where it is written
    (("dup",), (8, 1)),                # the later duplicate, as loaded
    (("list", 1, "x"), (11, 6)),
    (("list", 0), (10, 5)),
    ((8080,), (12, 1)),
    ((True,), (13, 1)),
    ((yaml.safe_load("2024-01-02"),), (14, 1)),
    (("größe", "ä"), (15, 11)),        # columns in characters
    (("db", "port", "deeper"), (6, 3)),  # the nearest key above
    (("nothing",), None),
])
def test_yaml_keys_are_placed_on_their_marks(path, where):
    assert positions.finder("yaml", YAML)(path) == where


PYTHON = """\
# -*- coding: utf-8 -*-
import os
from os import getcwd as cwd
HOST = "h"
if os.environ.get("X"):
    HOST = "other"
DB = {
    "port": 1,
    "größe": {"ä": 2},
    "port": 3,
}
POOL = dict(size=5, timeout=dict(read=1))
LIST = [1, {"x": 2}]
MADE = make() if False else {"a": 1}
"""


@pytest.mark.parametrize("path, where", [
    (("HOST",), (6, 5)),              # the last assignment in the text
    (("DB", "port"), (10, 5)),        # the later of equal keys
    (("DB", "größe", "ä"), (9, 15)),  # columns in characters, not bytes
    (("POOL", "timeout", "read"), (12, 34)),
    (("LIST", 1, "x"), (13, 13)),
    (("MADE", "a"), (14, 1)),         # built otherwise: its assignment
    (("cwd",), (3, 16)),
    (("missing",), None),
])
def test_python_keys_are_placed_at_their_assignment(path, where):
    assert positions.finder("py", PYTHON.encode())(path) == where


@pytest.mark.parametrize("kind, text", [
    ("yaml", "a: [\n"), ("json", '{"a": }'), ("py", b"a = (\n"),
    ("toml", "a = 1")])
def test_a_text_that_does_not_parse_places_nothing(kind, text):
    assert positions.finder(kind, text)(("a",)) is None


@pytest.mark.parametrize("text, starts", [
    ("a: 1\n", [1]),
    ("a: 1\n---\nb: 2\n", [1, 2]),
    ("---\na: 1\n---\nb: 2\n...\n---\n", [1, 3, 6]),
    ("a: 1\n---\nb: [\n", None),       # a document that does not load
    ("a: *nowhere\n---\nb: 1\n", None),
])
def test_where_yaml_documents_begin(text, starts):
    assert positions.yaml_documents(text) == starts


def test_a_loaded_file_is_parsed_once_and_only_when_asked(monkeypatch):
    made = []
    real = positions.finder
    monkeypatch.setattr(positions, "finder",
                        lambda *args: made.append(args) or real(*args))
    loaded = LoadedFile("json", Place.file("c/a.json"),
                        '{"a": {"b": 1}}')
    assert made == []
    assert position(loaded, KeyPath(["a", "b"])) == (1, 8)
    assert loaded.place_of(["a"]) == Place.file("c/a.json", 1, 2)
    assert loaded.place_of(["x"]) == Place.file("c/a.json")
    assert len(made) == 1


def test_places():
    file = Place.file("c/a.yaml").at(3, 1)
    assert (file.kind, file.name, file.path, str(file)) == (
        Kind.FILE, "c/a.yaml", str(Path("c/a.yaml").absolute()),
        "c/a.yaml:3:1")
    assert str(Place.variable("APP__X")) == "APP__X"
    assert Place.location(Path("gone")) == Place(Kind.LOCATION, "gone")
