"""vandrel.keypath: the one notation of key paths, the one matching rule."""

import datetime
import math
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vandrel.keypath import KeyMask, KeyPath, lookup
from vandrel.node import Node

# Every key YAML can make (texts of any characters, surrogates included,
# as a Python file can write them; integers, booleans, null, floats,
# dates and times), and list positions.
KEYS = st.one_of(
    st.text(st.characters(exclude_categories=()), max_size=8),
    st.sampled_from(["db", "a-b", "a_b", "myapp.db", "app.kubernetes.io/name",
                     "", "80", "true", "null", "x y", 'q"uote', "[0]"]),
    st.integers(), st.booleans(), st.none(),
    st.floats(allow_nan=False), st.dates(),
    st.datetimes(timezones=st.one_of(st.none(), st.timezones())))


def typed(path):
    return [(type(key), key) for key in path]


@given(st.lists(KEYS, min_size=1, max_size=5))
def test_every_path_written_reads_back_as_the_same_keys(keys):
    path = KeyPath(keys)
    text = str(path)
    assert typed(KeyPath.parse(text)) == typed(path)
    assert text.isprintable()  # one line, nothing a terminal acts on


def test_a_float_that_is_not_a_number_reads_back_as_one():
    [key] = KeyPath.parse(str(KeyPath([math.nan])))
    assert math.isnan(key)


@pytest.mark.parametrize("keys, text", [
    (["db", "port"], "db.port"),
    (["logging", "loggers", "myapp.db", "level"],
     'logging.loggers."myapp.db".level'),
    (["metadata", "labels", "app.kubernetes.io/name"],
     'metadata.labels."app.kubernetes.io/name"'),
    (["a-b", "größe", "1st"], "a-b.größe.1st"),
    (["hosts", 0, "name"], "hosts[0].name"),
    ([8080, True, None, 1.5], "[8080][true][null][1.5]"),
    (["we\nird", "", "x y", 'say "hi"', "\\", "\u00a0"],
     '"we\\nird"."".'"\"x y\"."'"say \\"hi\\""."\\\\"."\\u00a0"'),
    (["d", datetime.date(2024, 1, 2)], "d[2024-01-02]"),
    (["t", (1, 2)], "t[(1, 2)]"),  # written for a reader, not read back
])
def test_how_keys_are_written(keys, text):
    assert str(KeyPath(keys)) == text


@pytest.mark.parametrize("text, keys", [
    ("logging.loggers.'myapp.db'.level",
     ["logging", "loggers", "myapp.db", "level"]),
    ('labels["app.kubernetes.io/name"]', ["labels", "app.kubernetes.io/name"]),
    ('"\\U0001F600\\/"', ["\U0001f600/"]),
    ("[-3][1e+20][-inf][2024-01-02T03:04:05+01:00]",
     [-3, 1e20, -math.inf, datetime.datetime(
         2024, 1, 2, 3, 4, 5,
         tzinfo=datetime.timezone(datetime.timedelta(hours=1)))]),
])
def test_other_spellings_read(text, keys):
    assert typed(KeyPath.parse(text)) == typed(keys)


@pytest.mark.parametrize("text, why", [
    ("", "empty"), ("a..b", "a key is missing"), ("a.", "a key is missing"),
    (".a", "a key is missing"), ("a b", "cannot stand in a key unless"),
    ("a.b c", "cannot stand"), ('a."b', "not closed"), ("a[0", "not closed"),
    ("a[x]", "neither a position nor"), ('"\\q"', "unknown escape"),
    ('"\\u12"', "hexadecimal"), ("a]", "cannot stand"),
    ("a.*", "cannot stand"), ('"a"b', "cannot stand"),
])
def test_texts_that_are_no_key_path(text, why):
    with pytest.raises(ValueError, match=why.replace("[", "\\[")):
        KeyPath.parse(text)


def test_a_key_path_is_a_tuple_of_its_keys():
    path = KeyPath.parse('a."b.c"[2]')
    assert path == ("a", "b.c", 2) and isinstance(path, tuple)
    assert isinstance(path[:2], KeyPath) and str(path[:2]) == 'a."b.c"'
    assert path.child("d") == KeyPath.parse('a."b.c"[2].d')
    assert KeyPath(["a", 1, None, math.inf, datetime.date(2024, 1, 2)]) \
        .as_array() == ["a", 1, None, "[inf]", "[2024-01-02]"]


CONFIG = {"db": {"port": 5432, "log-level": "info"},
          "a-b": 1, "a_b": 2,
          "logging": {"loggers": {"myapp.db": {"level": "DEBUG"}}},
          "hosts": [{"name": "h0"}, {"name": "h1"}],
          "ports": {8080: "web", "8080": "text"}}


@pytest.mark.parametrize("text, reached, value, loose", [
    ("db.port", "db.port", 5432, False),
    ("db.log_level", "db.log-level", "info", True),   # none spelt so
    ("a-b", "a-b", 1, False),                         # spelt so: itself
    ("a_b", "a_b", 2, False),
    ('logging.loggers."myapp.db".level', 'logging.loggers."myapp.db".level',
     "DEBUG", False),
    ("hosts[1].name", "hosts[1].name", "h1", False),
    ("ports[8080]", "ports[8080]", "web", False),
    ("ports.8080", "ports.8080", "text", False),
    ("logging.loggers.myapp.db.level", None, None, None),
    ("hosts[2]", None, None, None), ("hosts[-1]", None, None, None),
    ("db.port.x", None, None, None), ("hosts.name", None, None, None),
])
def test_a_path_reaches_the_key_spelt_so_or_else_another_spelling(
        text, reached, value, loose):
    match = lookup(CONFIG, text)
    if reached is None:
        assert match is None
    else:
        assert (str(match.path), match.value, match.loose) == \
            (reached, value, loose)


@pytest.mark.parametrize("spellings, asked", [
    (["a-b"], "a_b"), (["a_b"], "a-b"), (["a-b-c", "a_b-c"], "a_b_c"),
    (["a_b-c", "a-b-c"], "a-b_c")])
def test_another_spelling_reaches_the_key_a_node_keeps(spellings, asked):
    config = {key: n for n, key in enumerate(spellings)}
    match = lookup(config, asked)
    assert match.loose
    assert match.value == getattr(Node(config), asked.replace("-", "_"))


@pytest.mark.parametrize("mask, path, covers", [
    ("*password*", "db.password", True),
    ("*PASSWORD*", "db.Password.old", True),   # any case; and below
    ("db.*", "db.pool.size", True),
    ("db", "db.pool.size", True),
    ("db", "other.db", True),                  # a key's name
    ("db.pool", "other.db.pool", False),       # a path from the top
    ("log_level", "db.log-level", True),       # '-' and '_' alike
    ('logging.loggers."myapp.db"', 'logging.loggers."myapp.db".level', True),
    ("myapp.db", 'logging.loggers."myapp.db"', True),  # the name itself
    ("logging.loggers.*.level", 'logging.loggers."myapp.db".level', True),
    ("hosts[0]", "hosts[0].name", True),       # brackets stand for
    ("hosts[1]", "hosts[0].name", False),      # themselves
    ("h?sts", "hosts", True),
    ("token", "tokens", False),
])
def test_masks(mask, path, covers):
    assert KeyMask(mask).covers(KeyPath.parse(path)) is covers


def test_naming_keys_loads_nothing_heavy():
    """Key paths and places are for anything that names keys: importing
    them loads neither the checker, its formats, nor the libraries they
    use."""
    code = ("import sys, vandrel.keypath, vandrel.places\n"
            "print(' '.join(sorted(sys.modules)))\n")
    loaded = subprocess.run([sys.executable, "-c", code], check=True,
                            capture_output=True, text=True).stdout.split()
    heavy = [name for name in loaded
             if name.startswith(("vandrel.check", "vandrel.loader",
                                 "jsonschema", "yaml", "importlib.metadata"))]
    assert heavy == []
