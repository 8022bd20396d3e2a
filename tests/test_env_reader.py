"""The environment-variable reader, compared against a plain-Python model."""

import os
import string

import pytest
from hypothesis import example, given, settings, strategies as st

import models
from vandrel.loader import Loader

from_env = Loader._Loader__load_config__from_env
model_from_env = models.Loader._Loader__load_config__from_env


def outcome(read, *args):
    try:
        return repr(read(*args))
    except Exception as exc:
        return type(exc), str(exc)


def test_worked_example():
    env = {
        "APP__DB__HOST": "db.local",
        "APP__DB__PORT": "5432",
        "APP__DEBUG": "Yes",
        "APP__FEATURE-FLAGS__NEW-UI": "off",
        "APP____LEVEL": "3",
        "APP__": "x",
        "APPLICATION": "1",
        "app__debug": "1",
    }
    before = dict(env)
    config = from_env(env_vars=env, prefix="APP", separator="__")
    assert config == {"db": {"host": "db.local", "port": 5432}, "debug": True,
                      "feature_flags": {"new_ui": False}, "level": 3}
    assert list(config) == ["db", "debug", "feature_flags", "level"]
    assert config["db"]["host"] is env["APP__DB__HOST"]
    assert env == before


def test_defaults_read_every_variable():
    env = {"HOME": "/root", "SHLVL": "1", "LANG": "C.UTF-8", "MY-VAR": "on"}
    assert from_env(env) == {"home": "/root", "shlvl": 1, "lang": "C.UTF-8",
                             "my_var": True}
    assert from_env({}) == {}


TYPING = [
    ("TRUE", True), ("Yes", True), ("On", True), ("ENABLED", True),
    ("False", False), ("NO", False), ("off", False), ("Disabled", False),
    ("1", 1), ("0", 0), ("None", None), ("none", "none"), ("0x10", 16),
    ("1_000", 1000), ("1e3", 1000.0), ("-5", -5), ("'quoted'", "quoted"),
    ("[1, 'a']", [1, "a"]), ("(1,)", (1,)), ("{'k': [2]}", {"k": [2]}),
    ("{1, 2}", {1, 2}), ("b'x'", b"x"), ("1+2j", 1 + 2j), ("set()", set()),
    ("/usr/bin:/bin", "/usr/bin:/bin"), ("0755", "0755"),
    ("2024-1-1", "2024-1-1"), ("inf", "inf"), ("", ""), (" 42", 42),
    (" true", " true"), ("db.local", "db.local"), ("...", Ellipsis),
    # whatever ast.literal_eval raises leaves the text
    ("{[1]}", "{[1]}"), ("[" * 100_000, "[" * 100_000),
    ("-" * 100_000 + "1", "-" * 100_000 + "1"), ("1" * 5000, "1" * 5000),
    ("f'x'", "f'x'"), ("a\0b", "a\0b"),
]


@pytest.mark.parametrize("value, expected", TYPING)
def test_value_typing(value, expected):
    typed = from_env({"APP_V": value}, "APP", "_")["v"]
    assert type(typed) is type(expected) and typed == expected
    if expected == value:
        assert typed is value


ENVIRONMENTS = [
    # (env_vars, prefix, separator)
    ({":DB:HOST": "h", "DB": "x", "::": "1"}, "", None),
    ({"APP": "1", "APP__": "2", "APP______": "3", "APP__X": "4"}, "APP",
     "__"),
    ({"APP__A__B": "1", "APP_C__D": "2"}, "APP", "_"),
    ({"APP_FEATURE-FLAG": "1"}, "APP", "_"),
    ({"APP__-__X": "1", "APP__A-B": "2"}, "APP", "__"),
    ({"APP::A:B": "1"}, "APP", "::"),
    ({"APP__MY-KEY": "1", "APP__my_key": "2"}, "APP", "__"),
    ({"APP__DB": "x", "APP__DB__HOST": "h"}, "APP", "__"),
    ({"APP__DB__HOST": "h", "APP__DB": "x"}, "APP", "__"),
    ({"APP__DB": "{'port': 1}", "APP__DB__HOST": "h"}, "APP", "__"),
    ({"APP__A__B__C": "1", "APP__A__B": "2", "APP__A__B__D": "3"}, "APP",
     "__"),
    ({"ÄPP__Ünï-cödé__KEY": "Ĳ", "ÄPP__X": "ＴＲＵＥ"}, "ÄPP", "__"),
    ({"APP__X": "1"}, "APP", ""),
    ({"OTHER": "1"}, "APP", ""),
    ({"APP__X": 1}, "APP", "__"),
    ({"OTHER": 1}, "APP", "__"),
    ({5: "1"}, None, None),
    ({"A": "{[1]}", "B": "1"}, None, None),
    # beyond Latin-1 (two bytes a character: Cyrillic, CJK; four: emoji), a
    # hyphen becomes an underscore as in ASCII names
    ({"APP__КЛЮЧ-ИМЯ__設定-値": "1", "APP__🚀-LAUNCH": "on",
      "APP__Ä-🚀__-X-": "x", "APP__ключ_имя__設定_値-2": "2"}, "APP", "__"),
    ({"ПРИЛ—БАЗА-ДАННЫХ—ХОСТ": "h", "ПРИЛ—🚀": "1"}, "ПРИЛ", "—"),
]


@pytest.mark.parametrize("env, prefix, separator", ENVIRONMENTS)
def test_reader_matches_model(env, prefix, separator):
    assert outcome(from_env, env, prefix, separator) == outcome(
        model_from_env, env, prefix, separator)


class Shouting(str):
    """A text whose own methods the reader must use."""

    def lower(self):
        return "yes"

    def startswith(self, prefix):
        return True


def test_text_subclasses_answer_through_their_methods():
    env = {Shouting("ANY__-THING"): "x", "APP__Q": Shouting("1")}
    assert from_env(env, "APP", "__") == model_from_env(env, "APP", "__") \
        == {"_thing": "x", "q": True}


class DictLike(dict):
    pass


@pytest.mark.parametrize("args, param, expected, got", [
    ((None,), "env_vars", "dict", "NoneType"),
    ((os.environ,), "env_vars", "dict", "_Environ"),
    ((DictLike(),), "env_vars", "dict", "DictLike"),
    (({}, 1), "prefix", "str", "int"),
    (({}, None, b"_"), "separator", "str", "bytes"),
    ((None, 1, 2), "env_vars", "dict", "NoneType"),
])
def test_argument_types(args, param, expected, got):
    with pytest.raises(TypeError) as info:
        from_env(*args)
    assert str(info.value) == (
        f"Argument '{param}' has incorrect type "
        f"(expected {expected}, got {got})")


names = st.text(alphabet="AB_-:a", max_size=8)
values = st.sampled_from(["1", "x", "yes", "Off", "{'k': 1}", "[1]", "None",
                          "{[1]}", "", "a.b", "-3", "'q'"])


@given(st.dictionaries(names, values, max_size=8),
       st.sampled_from([None, "", "A", "A_"]),
       st.sampled_from([None, "_", "__", ":", "-"]))
def test_any_environment_matches_model(env, prefix, separator):
    assert outcome(from_env, env, prefix, separator) == outcome(
        model_from_env, env, prefix, separator)


# The native typing of plain integers and of texts that cannot be literals
# must give exactly what ast.literal_eval gives: compare both routes.
list_items = st.one_of(
    st.integers(-10**19, 10**19).map(str), st.sampled_from(["0", "-0", "00"]),
    st.from_regex(r"\A[\"'][ -~]{0,3}[\"']\Z"),
    st.text(string.printable, max_size=3).map(repr))
list_like = st.builds(
    lambda items, comma, inner, trailing: "[" + inner + comma.join(items)
    + trailing + inner + "]",
    st.lists(list_items, max_size=4),
    st.sampled_from([",", ", ", " ,", ",,", " ", "", "\t,"]),
    st.sampled_from(["", " ", "\n"]), st.sampled_from(["", ",", " , "]))

literal_like = st.one_of(
    list_like,
    st.from_regex(r"\A\[[ 0-9a-z'\",\-\\\]\[]{0,10}\]?\Z"),
    # names that may begin a literal (None, set(), string prefixes) or not
    st.builds(str.__add__,
              st.from_regex(r"\A[A-Za-z_]{0,4}\Z") | st.sampled_from(
                  ["None", "True", "False", "set", "Set", "setx", "Nonе",
                   "b", "R", "u", "F", "br", "Rb", "bR", "fr", "RF", "bu",
                   "ub", "rbx"]),
              st.sampled_from(["", "'a'", '"b"', "()", ", 1", " ", ".x"])),
    st.from_regex(r"\A[-+]?[0-9_]{0,22}\Z"),
    st.from_regex(r"\A[A-Za-z_][A-Za-z0-9_]{0,6}[ '\"(),.\[\]:0-9a-z\\#-]{0,4}\Z"),
    st.from_regex(r"\A[./:@$?!`%&*=<>|^)\]},;~#\\ \t\n(\[{'\"+-]{1,3}[0-9a-z.'\"]{0,3}\Z"),
    st.text(alphabet=string.printable, max_size=10),
    st.text(max_size=6),
    st.builds(repr, st.one_of(st.integers(), st.floats(), st.text(max_size=4),
                              st.lists(st.integers(), max_size=3),
                              st.booleans(), st.none(), st.binary(max_size=3),
                              st.complex_numbers())),
)


@pytest.mark.filterwarnings("ignore::SyntaxWarning")
# Fewer under the sanitizers, whose run is several times slower.
@settings(max_examples=300 if os.environ.get("VANDREL_SANITIZED") else 3000)
@given(literal_like)
@example("None")
@example("set()")
@example("rb'x'")
@example(".5")
@example("\\\n5")
@example("#c\n5")
@example("-0")
@example("['a', \"b\", 1, -2,]")
@example("[ ']' ]")
@example("['a' 'b']")
@example("999999999999999999")
@example("1999999999999999999")
def test_native_typing_equals_literal_eval(text):
    typed = from_env({"V": text})["v"]
    expected = model_from_env({"V": text})["v"]
    assert type(typed) is type(expected)
    assert repr(typed) == repr(expected)
    if expected is text:
        assert typed is text
