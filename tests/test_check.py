"""vandrel.check: every finding on a real tree, through the API."""

import ast
import functools
import inspect
import json
import os
import re
import sys
import threading
import time
from pathlib import Path

import pytest
import yaml

import models
from vandrel.check import Finding, Severity, check, explain
from trees import write
from vandrel.exclusion import LoaderIgnore
from vandrel.keypath import KeyPath
from vandrel.loader import Loader
from vandrel.node import Node
from vandrel.places import Place

P = "VCHK"  # the environment prefix of these tests (see the env fixture)



def found(findings):
    """(code, source, key path as text) of each finding."""
    return [(f.code, f.source, f.key and str(f.key)) for f in findings]


def only(findings, code):
    [finding] = [f for f in findings if f.code == code]
    return finding


def test_a_sound_configuration_gives_no_finding(in_tmp, env):
    write(in_tmp, {"conf/defaults.py": "name = 'app'\nport = 1\n",
                   "conf/db.yaml": "db: {host: h, log_level: 1}\n",
                   "conf/sub/more.json": '{"db": {"pool": [1, 2]}}'})
    env(VCHK__DB__HOST="x", VCHK__WORKERS="4")
    assert check(paths=["conf", "env"], env_prefix=P,
                 env_separator="__") == []


# --- locations, discovery and reading ----------------------------------------

CASES = [
    ("missing_location", {}, dict(paths=["nowhere"]),
     [("V101", "nowhere", None)]),
    ("missing_locations_after_the_environment", {"c/a.yaml": "a: 1\n"},
     dict(paths=["env", "nowhere", "c", "gone"], env_prefix=P,
          env_separator="__"),
     [("V101", "nowhere", None), ("V101", "gone", None),
      ("V304", None, None)]),
    ("empty_directory", {"conf/notes.txt": "x"}, dict(paths=["conf"]),
     [("V103", "conf", None)]),
    ("every_file_ignored", {"conf/a.yaml": "a: 1\n"},
     dict(paths=["conf"], ignore=LoaderIgnore(file="a.yaml")),
     [("V103", "conf", None)]),
    ("file_location_of_another_kind", {"conf.yml": "a: 1\n"},
     dict(path="conf.yml"),
     [("V104", "conf.yml", None), ("V103", "conf.yml", None)]),
    ("looks_like_configuration",
     {"c/app.yml": "a: 1\n", "c/b.toml": "", "c/.env": "A=1\n",
      "c/x.yaml": "x: 1\n", "c/notes.txt": "", "c/Makefile": ""},
     dict(paths=["c"]),
     [("V104", "c/.env", None), ("V104", "c/app.yml", None),
      ("V104", "c/b.toml", None)]),
    ("kind_not_accepted", {"c/a.json": "{}", "c/b.yaml": "b: 1\n"},
     dict(paths=["c"], extensions=["yaml"]), [("V105", "c/a.json", None)]),
    ("env_file", {"c/local.env": "X=1\n", "c/a.yaml": "a: 1\n"},
     dict(paths=["c"], env_prefix=P, env_separator="__"),
     [("V106", "c/local.env", None), ("V304", None, None)]),
    ("listed_twice", {"c/a.yaml": "a: 1\n"},
     dict(paths=["c", "c"]), [("V107", "c/a.yaml", None)]),
    ("overlapping_locations", {"c/sub/a.yaml": "a: 1\n"},
     dict(paths=["c", "c/sub"]), [("V107", "c/sub/a.yaml", None)]),
    ("not_a_mapping_and_the_load_stops",
     {"c/a.yaml": "- 1\n", "c/b.yaml": "b: 1\n"}, dict(paths=["c"]),
     [("V202", "c/a.yaml", None)]),
    ("sys_exit",
     {"c/a.py": "import sys\nsys.exit(3)\n", "c/b.yaml": "b: 1\n"},
     dict(paths=["c"]), [("V203", "c/a.py", None)]),
]


@pytest.mark.parametrize("files, settings, expected",
                         [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_location_and_file_findings(in_tmp, env, files, settings, expected):
    write(in_tmp, files)
    assert sorted(found(check(**settings))) == sorted(expected)


def test_the_check_goes_on_past_the_stop(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: [\n", "c/b.yaml": "- 1\n",
                   "c/c.json": "{"})
    # c.json, merged after the stop, is never read by the load; the check
    # reads it, and says so.
    findings = check(paths=["c"])
    assert [(f.code, f.source, f.after_stop) for f in findings] == [
        ("V201", "c/a.yaml", False), ("V202", "c/b.yaml", False),
        ("V201", "c/c.json", True)]
    assert findings[2].message.endswith(
        "(found after the load stopped at c/b.yaml: the load never gets "
        "this far)")


# A key whose comparison fails: merging two mappings that hold such keys
# raises in the merge, after both files were read.
UNCOMPARABLE = ("class K:\n    def __hash__(self): return 1\n"
                "    def __eq__(self, other): raise ValueError('no')\n"
                "A = {K(): 1}\n")


@pytest.mark.parametrize("files, stop, also", [
    ({"c/a.yaml": "- 1\n"}, ("V202", "c/a.yaml"), []),
    ({"c/a.py": "import sys\nsys.exit(3)\n"}, ("V203", "c/a.py"), []),
    ({"c/a.py": "raise BaseException('b')\n"}, ("V204", "c/a.py"), []),
    ({"c/a.py": UNCOMPARABLE, "c/b.py": UNCOMPARABLE}, ("V204", "c/b.py"),
     [("V403", "c/a.py")]),
    ({"c/a.py": "import sys\nsys.exit(3)\n", "c/b.yaml": "- 1\n"},
     ("V203", "c/a.py"), [("V202", "c/b.yaml")]),
], ids=["not_a_mapping", "sys_exit", "base_exception", "merge_fails",
        "two_stops"])
def test_every_stop_is_checked_past(in_tmp, env, files, stop, also):
    """Whatever stops the load, the sources after it are read by the
    loader's own readers, in its order, and merged, environment included:
    what they hold is found and marked as found after the stop."""
    write(in_tmp, {**files, "c/y.json": '{"a-b": 1}',
                   "c/z.json": '{"a_b": 2, "bad": }'})
    env(VCHK__A_B="3")
    findings = check(paths=["c", "env"], env_prefix=P, env_separator="__")
    first, *after = findings
    assert (first.code, first.source, first.after_stop) == (*stop, False)
    assert sorted((f.code, f.source) for f in after) == sorted(
        [("V201", "c/z.json"), ("V301", "VCHK__A_B"), *also])
    assert all(f.after_stop for f in after if f.code != "V403")


def parser_error(text, ext):
    """The parser's own reason and position for a broken document."""
    try:
        if ext == "json":
            json.loads(text)
        elif ext == "yaml":
            yaml.safe_load(text)
        else:
            compile(text, "x.py", "exec")
    except json.JSONDecodeError as error:
        return error.msg, error.lineno, error.colno
    except yaml.MarkedYAMLError as error:
        mark = error.problem_mark
        return error.problem, mark.line + 1, mark.column + 1
    except SyntaxError as error:
        return error.msg, error.lineno, error.offset


@pytest.mark.parametrize("name, text", [
    ("a.json", '{\n  "a": 1,\n  "b": }\n'),
    ("a.json", ""),
    ("a.yaml", "a: 1\nb: [1, 2\nc: 3\n"),
    ("a.yaml", "a: 1\n  b: 2\n"),
    ("a.py", "A = 1\nB = (\n"),
])
def test_failed_load_gives_the_parsers_reason_line_and_column(in_tmp, name,
                                                              text):
    write(in_tmp, {f"c/{name}": text})
    finding = only(check(paths=["c"]), "V201")
    reason, line, column = parser_error(text, name.split(".")[1])
    assert (finding.source, finding.line, finding.column) == \
        (f"c/{name}", line, column)
    assert reason in finding.message


@pytest.mark.parametrize("text, count, second", [
    ("a: 1\n---\nb: 2\n", 2, 2),
    ("---\na: 1\n---\n# empty\n---\nc: 3\n", 3, 3),
    ("a: 1\n---\n", 2, 2),               # a closing '---' begins one more
])
def test_several_yaml_documents_have_a_code_of_their_own(in_tmp, text,
                                                         count, second):
    write(in_tmp, {"c/a.yaml": text, "c/b.yaml": "x: 1\n"})
    [finding] = check(paths=["c"])
    assert (finding.code, finding.source, finding.line) == \
        ("V205", "c/a.yaml", second)
    assert f"holds {count} YAML documents, the second beginning at line " \
           f"{second}" in finding.message
    # The load itself goes on without the file, as it always did.
    assert loaded(paths=["c"]) == {"x": 1}


def test_several_yaml_documents_one_of_them_broken_fail_to_load(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n---\nb: [\n"})
    assert [f.code for f in check(paths=["c"])] == ["V201"]


def test_python_file_that_raises_is_named_with_its_line(in_tmp):
    write(in_tmp, {"c/a.py": "A = 1\n\ndef f():\n    raise ValueError('b')"
                             "\n\nf()\n"})
    finding = only(check(paths=["c"]), "V201")
    assert (finding.source, finding.line) == ("c/a.py", 4)
    assert "ValueError: b" in finding.message


def test_file_that_is_not_utf8_fails_to_load(in_tmp):
    (in_tmp / "a.yaml").write_bytes(b"a: \xff\n")
    assert "UTF-8" in only(check(path="a.yaml"), "V201").message


def test_keyboard_interrupt_is_reraised_with_the_file_named(in_tmp):
    write(in_tmp, {"c/a.py": "raise KeyboardInterrupt\n"})
    with pytest.raises(KeyboardInterrupt) as info:
        check(paths=["c"])
    assert info.value.__notes__ == ['interrupted while loading "c/a.py"']


class Exploding:
    """Ignore rules that fail on one file, as a custom rule object may."""

    def is_ignored(self, path=None, name=None):
        if path is not None and path.name == "b.yaml":
            raise RuntimeError("rule store unavailable")
        return False


def test_anything_else_the_load_raises_is_a_finding(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n", "c/b.yaml": "b: 1\n"})
    [finding] = check(paths=["c"], ignore=Exploding())
    assert finding.code == "V204" and finding.severity is Severity.ERROR
    assert finding.source == "c/b.yaml"
    assert "RuntimeError: rule store unavailable" in finding.message


def test_odd_data_leaves_the_check_incomplete_not_broken(in_tmp):
    write(in_tmp, {"c/a.py": "class W(dict):\n    def items(self):\n"
                             "        raise RuntimeError('no items')\n"
                             "w = W(a=1)\n"})
    findings = check(paths=["c"])
    assert [f.code for f in findings] == ["V900"]
    assert "RuntimeError: no items" in findings[0].message


def test_settings_the_loader_rejects_raise_as_the_loader_raises(in_tmp):
    with pytest.raises(Exception, match='^Extention "ini" not supported$'):
        check(extensions=["ini"])
    with pytest.raises(TypeError, match="'paths'"):
        check(paths="conf")


@pytest.mark.parametrize("locked, rules, expected", [
    ({"c/locked": 0o000, "c/secret.yaml": 0o000}, "",
     [("V102", "c/secret.yaml", None), ("V102", "c/locked", None)]),
    # Listed but not searchable: the load cannot look at its files.
    ({"c/locked": 0o644}, "", [("V102", "c/locked/b.yaml", None)]),
    # An ignored directory is no concern of the load.
    ({"c/locked": 0o000}, "path_mask='*/locked'", []),
])
def test_paths_that_cannot_be_read(unprivileged, locked, rules, expected):
    result = unprivileged(
        {"c/a.yaml": "a: 1\n", "c/secret.yaml": "s: 1\n",
         "c/locked/b.yaml": "b: 1\n"}, locked,
        "import json\n"
        "from vandrel.exclusion import LoaderIgnore\n"
        "findings = vandrel.check.check(\n"
        f"    paths=['c'], ignore=LoaderIgnore({rules}))\n"
        "print(json.dumps([(f.code, f.source, f.key and str(f.key))\n"
        "                  for f in findings]))\n")
    assert result.returncode == 0, result.stderr
    assert [tuple(f) for f in json.loads(result.stdout)] == expected


# --- links -------------------------------------------------------------------


def test_configmap_mount_reads_every_file_twice(in_tmp):
    """The layout of a Kubernetes ConfigMap volume: the files live in a
    timestamped folder, reached through the link ..data, and each file at
    the top is a link into ..data. The directory walk does not follow the
    link ..data, so the top-level link and the timestamped file are the two
    ways to one file."""
    write(in_tmp, {"cm/..2026_01_01_00_00_00.1/app.yaml": "a: 1\n"})
    os.symlink("..2026_01_01_00_00_00.1", in_tmp / "cm" / "..data")
    os.symlink("..data/app.yaml", in_tmp / "cm" / "app.yaml")
    findings = check(paths=["cm"])
    assert found(findings) == [
        ("V107", "cm/..2026_01_01_00_00_00.1/app.yaml", None)]
    assert "path_mask='*/..[0-9]*'" in findings[0].message
    # The suggested rule indeed leaves one read.
    rule = LoaderIgnore(path_mask="*/..[0-9]*")
    assert check(paths=["cm"], ignore=rule) == []


def test_broken_links_and_link_loops_are_named(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n"})
    os.symlink("gone.yaml", in_tmp / "c" / "dangling.yaml")
    os.symlink("loop.json", in_tmp / "c" / "loop.json")
    os.symlink(".", in_tmp / "c" / "self")       # a directory loop
    os.symlink("gone.txt", in_tmp / "c" / "other.txt")  # not configuration
    os.symlink("nowhere", in_tmp / "gone")
    findings = check(paths=["c", "gone"])
    assert sorted(found(findings)) == [
        ("V101", "gone", None), ("V108", "c/dangling.yaml", None),
        ("V108", "c/loop.json", None)]
    assert "symbolic link to nowhere" in only(findings, "V101").message


@pytest.mark.parametrize("absolute", [False, True])
def test_relative_and_absolute_locations_give_the_same_findings(in_tmp,
                                                                absolute):
    write(in_tmp, {"c/a.yml": "", "c/b.json": "{", "c/d.yaml": "a: 1\n"})
    base = f"{in_tmp}/" if absolute else ""
    assert sorted(found(check(paths=[f"{base}c", f"{base}c/d.yaml",
                                     f"{base}missing"]))) == [
        ("V101", f"{base}missing", None), ("V104", f"{base}c/a.yml", None),
        ("V107", f"{base}c/d.yaml", None), ("V201", f"{base}c/b.json", None)]


# --- environment -------------------------------------------------------------


def test_override_beside_a_hyphenated_file_key(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "db:\n  log-level: 1\n"})
    env(VCHK__DB__LOG_LEVEL="3")
    findings = check(paths=["c", "env"], env_prefix=P, env_separator="__")
    assert found(findings) == [("V301", "VCHK__DB__LOG_LEVEL", "db.log_level")]
    assert "'log-level'" in findings[0].message


@pytest.mark.parametrize("variables, dropped, by", [
    ({"VCHK__DB__HOST": "h", "VCHK__DB": "x"}, "VCHK__DB__HOST", "VCHK__DB"),
    ({"VCHK__DB": "x", "VCHK__DB__HOST": "h"}, "VCHK__DB", "VCHK__DB__HOST"),
    ({"VCHK__MY-KEY": "1", "VCHK__my_key": "2"}, "VCHK__MY-KEY",
     "VCHK__my_key"),
])
def test_variable_dropped_for_another(in_tmp, env, variables, dropped, by):
    env(**variables)
    findings = check(path="env", env_prefix=P, env_separator="__")
    finding = only(findings, "V302")
    assert finding.source == dropped and by in finding.message
    # The variable named is indeed the one whose value is gone.
    Loader._Loader__instance = None
    config = Loader(path="env", env_prefix=P, env_separator="__").config
    Loader._Loader__instance = None
    assert variables[by] in json.dumps(config)
    assert variables[dropped] not in json.dumps(config)


@pytest.mark.parametrize("text, surprising", [
    ("1.10", True), ("1e3", True), ("0x10", True), ("1_000", True),
    ("+5", True), ("1.", True), ("'x'", True), ('"quoted"', True),
    ("5432", False), ("1.5", False), ("-2", False), (" 42", False),
    ("yes", False), ("Off", False), ("None", False), ("db.local", False),
    ("0755", False), ("[1, 2]", False), ("{'a': 1}", False),
    ("b'x'", False),
])
def test_typed_values_that_do_not_read_back(in_tmp, env, text, surprising):
    env(VCHK__V=text)
    findings = check(path="env", env_prefix=P, env_separator="__")
    assert found(findings) == ([("V303", "VCHK__V", "v")] if surprising
                               else [])
    if surprising:
        # The message shows what the text became.
        try:
            typed = ast.literal_eval(text)
        except (ValueError, SyntaxError):
            typed = text
        assert str(typed) in findings[0].message


@pytest.mark.parametrize("variables, separator, hint", [
    ({}, None, "':' cannot be part of a name"),
    ({"VCHK__A": "1"}, ":", "is the separator right?"),
    ({"vchk__a": "1"}, "__", "case-sensitive"),
])
def test_prefix_that_matches_no_variable(in_tmp, env, variables, separator,
                                         hint):
    env(**variables)
    findings = check(path="env", env_prefix=P, env_separator=separator)
    # (Each variable that starts with the prefix is named on its own too,
    # V307.)
    assert found(findings) == [("V304", None, None)] + [
        ("V307", name, "a") for name in variables]
    assert hint in findings[0].message


def test_without_a_prefix_every_variable_is_read(in_tmp, env):
    finding = only(check(path="env"), "V305")
    assert f"({len(os.environ)} of them)" in finding.message


def test_prefix_without_the_environment_among_the_locations(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "a: 1\n"})
    env(VCHK__A="2")
    assert found(check(paths=["c"], env_prefix=P)) == [("V306", None, None)]


# --- merged values and Node --------------------------------------------------


@pytest.mark.parametrize("first, second, changed", [
    ({"db": {"host": "h"}}, {"db": "off"}, True),
    ({"db": "off"}, {"db": {"host": "h"}}, True),
    ({"hosts": ["a"]}, {"hosts": {"a": 1}}, True),
    ({"hosts": ["a"]}, {"hosts": "a"}, True),
    ({"db": {"host": "h"}}, {"db": None}, True),
    ({"db": None}, {"db": {"host": "h"}}, False),
    ({"port": 1}, {"port": "1"}, False),
    ({"db": {"a": {"b": 1}}}, {"db": {"a": {"c": 2}}}, False),
])
def test_value_that_changes_kind_between_sources(in_tmp, first, second,
                                                 changed):
    write(in_tmp, {"c/a.json": json.dumps(first),
                   "c/b.json": json.dumps(second)})
    # (A number replaced by a text is another finding, V406.)
    findings = [f for f in check(paths=["c"]) if f.code == "V401"]
    key = next(iter(second))
    if changed:
        assert found(findings) == [("V401", "c/b.json", key)]
        assert "c/a.json" in findings[0].message
    else:
        assert findings == []


def loaded(**settings):
    """The configuration the plain-Python model of the loader loads."""
    models.Loader._Loader__instance = None
    try:
        return models.Loader(**settings).config
    finally:
        models.Loader._Loader__instance = None


@pytest.mark.parametrize("first, variable, fix", [
    ("port: 5432", "abc", "Give VCHK__PORT a value that reads as a number"),
    ("port: true", "maybe", "reads as a boolean (true or false, yes or no"),
    ("port: true", "8", "Give VCHK__PORT a value that reads as a boolean"),
    ("port: '1.0'", "2", "quote it inside the value: VCHK__PORT=\"'2'\""),
    ("port: 5432", "5433", None),
    ("port: 1.5", "2", None),
    ("port: abc", "'x'", None),
    ("port: ~", "abc", None),
])
def test_override_of_another_type(in_tmp, env, first, variable, fix):
    write(in_tmp, {"c/a.yaml": first})
    env(VCHK__PORT=variable)
    settings = dict(paths=["c", "env"], env_prefix=P, env_separator="__")
    findings = [f for f in check(**settings) if f.code == "V406"]
    if fix is None:
        assert findings == []
        return
    [finding] = findings
    assert (finding.source, str(finding.key)) == ("VCHK__PORT", "port")
    assert fix in finding.message
    # The values named are the file's and the one the application reads.
    before, after = yaml.safe_load(first)["port"], \
        loaded(**settings)["port"]
    assert f" {before!r} from c/a.yaml is replaced by the " in \
        finding.message and f" {after!r}: what reads it" in finding.message


def test_files_that_disagree_on_a_type(in_tmp):
    write(in_tmp, {"c/a.yaml": "db: {port: 5432, tls: true}\n",
                   "c/b.json": '{"db": {"port": "5432", "tls": "yes"}}'})
    findings = check(paths=["c"])
    assert found(findings) == [("V406", "c/b.json", "db.port"),
                               ("V406", "c/b.json", "db.tls")]
    assert "Use one type in every source" in findings[0].message
    port, tls = check(paths=["c"], redact=["db.port"])
    assert "(hidden)" in port.message and "5432" not in port.message
    assert "True" in tls.message


@pytest.mark.parametrize("name, separator, meant", [
    ("VCHK_DB_HOST", "__", "VCHK__DB__HOST"),
    ("VCHK-DB-HOST", "__", "VCHK__DB__HOST"),
    ("VCHK_DB__HOST", "__", "VCHK__DB__HOST"),
    ("vchk__db__host", "__", "VCHK__db__host"),
    ("Vchk_db_host", "__", "VCHK__db__host"),
    ("VCHK__DB__HOST", "_", None),
    ("VCHK_DB_HOST", "_", None),
    ("VCHKING_HOST", "__", None),
    ("VCHK", "__", None),
])
def test_variable_meant_for_the_configuration_but_not_read(
        in_tmp, env, monkeypatch, name, separator, meant):
    env(**{name: "h"})
    settings = dict(path="env", env_prefix=P, env_separator=separator)
    findings = [f for f in check(**settings) if f.code == "V307"]
    if meant is None:
        assert findings == []
        return
    [finding] = findings
    assert finding.source == name
    assert finding.message.endswith(f"Rename it to {meant}")
    # Renamed as the message says, it is read, at the key it names.
    monkeypatch.delenv(name)
    monkeypatch.setenv(meant, "h")
    assert not [f for f in check(**settings) if f.code == "V307"]
    assert functools.reduce(dict.get, finding.key, loaded(**settings)) == "h"


def test_an_ignored_variable_is_not_reported_as_unread(in_tmp, env):
    env(VCHK_DB_HOST="h")
    rules = LoaderIgnore(env_name_mask="VCHK_*")
    assert not [f for f in check(path="env", env_prefix=P,
                                 env_separator="__", ignore=rules)
                if f.code == "V307"]


@pytest.mark.parametrize("files, variables, near", [
    ({"c/a.yaml": "db: {port: 5432}\n"}, ["VCHK__DB__PROT"], "db.port"),
    ({"c/a.yaml": "timeout: 5\n"}, ["VCHK__TIMOUT"], "timeout"),
    # Overridden by the environment too, the file's key still counts.
    ({"c/a.yaml": "db: {port: 5432}\n"},
     ["VCHK__DB__PROT", "VCHK__DB__PORT"], "db.port"),
    ({"c/a.yaml": "db: {port: 5432}\n"}, ["VCHK__DB__PORT"], None),
    ({"c/a.yaml": "db: {port: 5432}\n"}, ["VCHK__DB__HOST"], None),
    ({"c/a.yaml": "db: {port: 5432}\n", "c/b.yaml": "db: {prot: 1}\n"},
     ["VCHK__DB__PROT"], None),
])
def test_override_next_to_a_key_of_a_close_name(in_tmp, env, files,
                                               variables, near):
    write(in_tmp, files)
    env(**dict.fromkeys(variables, "1"))
    variable = variables[0]
    findings = [f for f in check(paths=["c", "env"], env_prefix=P,
                                 env_separator="__") if f.code == "V308"]
    if near is None:
        assert findings == []
        return
    [finding] = findings
    assert finding.source == variable
    assert f"beside {near} from c/a.yaml" in finding.message


@pytest.mark.parametrize("first, second", [
    ("a-b-c", "a_b_c"), ("a-b_c", "a_b-c"), ("a_b-c-d", "a-b_c_d")])
def test_keys_differing_in_several_hyphens_meet_on_one_attribute(
        in_tmp, env, first, second):
    write(in_tmp, {"c/a.yaml": f"{first}: 1\nx:\n  {first}: 1\n",
                   "c/b.json": json.dumps({second: 2})})
    attribute = first.replace("-", "_")
    # The finding names the key Node keeps, the later.
    assert found(check(paths=["c"])) == [("V402", "c/b.json", second)]
    # Node indeed has one attribute for the two keys.
    node = Node(loaded(paths=["c"]))
    assert getattr(node, attribute) == 2
    # An override beside such a key: stored beside it, not over it.
    env(**{f"VCHK__X__{attribute.upper()}": "3"})
    assert found(check(paths=["c", "env"], env_prefix=P,
                       env_separator="__")) == [
        ("V402", "c/b.json", second),
        ("V301", f"VCHK__X__{attribute.upper()}", f"x.{attribute}")]


def test_keys_one_attribute_names_which_wins_and_where_each_came_from(
        in_tmp):
    write(in_tmp, {"c/a.yaml": "a-b: 1\nx: {y-z: 1}\n",
                   "c/b.json": '{"a_b": 2, "x": {"y_z": 2}}'})
    findings = check(paths=["c"])
    assert found(findings) == [("V402", "c/b.json", "a_b"),
                               ("V402", "c/b.json", "x.y_z")]
    assert "'a-b' from c/a.yaml; 'a_b' from c/b.json" in findings[0].message
    # The winner named is the one Node keeps.
    Loader._Loader__instance = None
    node = Node(Loader(paths=["c"]).config)
    Loader._Loader__instance = None
    assert node.a_b == 2 and "keeps the later, 'a_b'" in findings[0].message


def test_keys_a_node_cannot_carry(in_tmp):
    write(in_tmp, {"c/a.yaml": "ok: 1\nclass: 1\nmy key: 2\n1st: 3\n"
                               "as_dict: 4\nlog-level: 5\n"
                               "list: [{x y: 1}, [{'in inner': 1}]]\n"
                               "deep: {as-dict: 1, 7: 1}\n"})
    findings = check(paths=["c"])
    assert found(findings) == [
        ("V404", "c/a.yaml", "class"), ("V404", "c/a.yaml", '"my key"'),
        ("V404", "c/a.yaml", "1st"), ("V405", "c/a.yaml", "as_dict"),
        ("V404", "c/a.yaml", 'list[0]."x y"'), ("V405", "c/a.yaml",
                                                  "deep.as-dict"),
        ("V403", "c/a.yaml", "deep[7]")]
    # What Node does with them: the non-text key stops it, the others have
    # no dot access or read something else.
    Loader._Loader__instance = None
    config = Loader(paths=["c"]).config
    Loader._Loader__instance = None
    with pytest.raises(AttributeError, match="replace"):
        Node(config)
    del config["deep"][7]
    node = Node(config)
    assert node.as_dict != 4 and node.deep.as_dict == {"as_dict": 1}
    for name in ("class", "my key", "1st"):
        with pytest.raises(SyntaxError):
            compile(f"node.{name}", "x", "eval")


LOGGING = """\
log:
  version: 1
  handlers:
    console: {class: logging.StreamHandler, (): make, my key: 1, level: 1,
              formatter: brief, stream: ext://sys.stderr}
  loggers:
    myapp.db: {level: DEBUG}
    sqlalchemy.engine: {level: INFO}
"""


@pytest.mark.parametrize("text, expected", [
    (LOGGING, [("V407", "log.loggers", ["'myapp.db'", "'sqlalchemy.engine'"]),
               ("V404", 'log.handlers.console."my key"', []),
               ("V407", "log.handlers.console", ["'class'", "'()'"])]),
    # Without version 1 it is no configuration of logging (the loggers'
    # keys are still names: they hold dots).
    (LOGGING.replace("version: 1", "version: 2"),
     [("V407", "log.loggers", ["'myapp.db'", "'sqlalchemy.engine'"]),
      ("V404", "log.handlers.console.class", []),
      ("V404", 'log.handlers.console."()"', []),
      ("V404", 'log.handlers.console."my key"', [])]),
    ('labels: {app.kubernetes.io/name: x, tier: db, class: 1, app: y}\n',
     [("V404", "labels.class", []),
      ("V407", "labels", ["'app.kubernetes.io/name'"])]),
    ('hosts: {"a b": 1, "c d": 2, e: 3}\n',
     [("V407", "hosts", ["'a b'", "'c d'"])]),
])
def test_keys_that_are_names_by_design(in_tmp, text, expected):
    """Keys that name things (loggers, labels) or that what reads the
    mapping requires: how to read them and how to accept the finding,
    never to rename them; the suppression offered accepts it."""
    write(in_tmp, {"c/a.yaml": text})
    findings = check(paths=["c"])
    assert [(f.code, str(f.key)) for f in findings] == \
        [(code, key) for code, key, _ in expected]
    for finding, (_, _, keys) in zip(findings, expected):
        if finding.code != "V407":
            continue
        assert finding.severity is Severity.INFO
        assert all(key in finding.message for key in keys)
        assert "Rename" not in finding.message and \
            "getattr(node, " in finding.message
        offered = re.search(r"--ignore-code '?(V407[^' ]*)", finding.message)
        accepted = check(paths=["c"], ignore_codes=[offered[1]])
        assert finding not in accepted and \
            [f.code for f in accepted if f.code in ("V407", "V901")] == \
            ["V407"] * (sum(c == "V407" for c, _, _ in expected) - 1)


def test_self_containing_python_configuration_is_walked(in_tmp):
    write(in_tmp, {"c/a.py": "a = {'x y': 1}\na['self'] = a\n"})
    assert found(check(paths=["c"])) == [("V404", "c/a.py", 'a."x y"')]


# --- settings and ignore rules -----------------------------------------------


def test_ignore_rules_that_match_nothing(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "a: 1\n", "c/old/b.yaml": "b: 1\n",
                   "c/c.local.yaml": "c: 1\n", "c/kept.yaml": "k: 1\n"})
    env(VCHK__SECRET="s", VCHK__KEPT="k")
    rules = LoaderIgnore(file="a.yaml", files=["zzz.yaml"],
                         file_mask="*.local.*", file_masks=["*.bak"],
                         path="c/old", paths=["c/none"],
                         path_mask="*/old/*", path_masks=["*/drafts/*"],
                         env_name="VCHK__SECRET", env_names=["VCHK__NONE"],
                         env_name_mask="VCHK__S*",
                         env_name_masks=["OTHER_*"])
    findings = check(paths=["c", "env"], env_prefix=P, env_separator="__",
                     ignore=rules)
    assert [f.message for f in findings] == [
        "the ignore rule file='zzz.yaml' matches no file",
        "the ignore rule file_mask='*.bak' matches no file",
        f"the ignore rule path='{in_tmp / 'c/none'}' matches no file",
        "the ignore rule path_mask='*/drafts/*' matches no file",
        "the ignore rule env_name='VCHK__NONE' matches no variable",
        "the ignore rule env_name_mask='OTHER_*' matches no variable"]
    assert {f.code for f in findings} == {"V501"}


@pytest.mark.parametrize("order, expected", [
    (["py", "yaml", "json", "env"], []),
    (["py", "YAML", "json", "env"], ["V502", "V503"]),
    (["py", "yaml", "json"], ["V503"]),
    (["json", "yaml", "py", "env", "xml"], ["V502"]),
])
def test_order_that_names_unknown_kinds_or_leaves_kinds_out(in_tmp, env,
                                                            order, expected):
    write(in_tmp, {"c/a.yaml": "a: 1\n", "c/b.json": "{}"})
    env(VCHK__A="2")
    findings = check(paths=["c", "env"], env_prefix=P, env_separator="__",
                     order=order)
    assert [f.code for f in findings] == expected


# --- every setting, and the application's loader -----------------------------


def test_every_loader_setting_is_honoured(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "a: 1\n", "c/b.json": "{", "d/x.py": "X = (",
                   "e.json": "{"})
    env(VCHK_A="1.10")
    findings = check(path="e.json", paths=["c", "env", "d"], env_prefix=P,
                     env_separator="_", extension="json", extensions=["PY"],
                     order=["json", "py", "env"])
    assert sorted(found(findings)) == [
        ("V105", "c/a.yaml", None), ("V201", "c/b.json", None),
        ("V201", "d/x.py", None), ("V201", "e.json", None),
        ("V303", "VCHK_A", "a")]


def test_the_applications_loader_is_neither_reset_nor_disturbed(in_tmp,
                                                               reset_loader):
    write(in_tmp, {"app/a.yaml": "a: 1\n", "c/b.yaml": "- 1\n"})
    loader = Loader(paths=["app"])
    config = loader.config
    assert found(check(paths=["c"])) == [("V202", "c/b.yaml", None)]
    assert Loader._Loader__instance is loader
    assert Loader(paths=["c"]) is loader and loader.config is config
    assert config == {"a": 1}


def test_no_loader_is_registered_by_a_check(in_tmp, reset_loader):
    check(paths=["c"])
    assert Loader._Loader__instance is None


def test_the_check_takes_only_the_loads_own_lines(in_tmp, capsys):
    """The loader's lines become findings; standard output is left alone:
    every line another thread prints during the check, however it begins,
    and what a configuration file prints itself stay on it, once each."""
    write(in_tmp, {"c/a.py": "import time\nprint('hello from a')\n"
                             "time.sleep(0.5)\nA = 1\n",
                   "c/b.json": "{"})
    lines = ['warning: Path "missing" not found: elsewhere',
             'Failed to load "c/b.json": not the loader', "tick"]
    printed, done = [], threading.Event()

    def chatter():
        while not done.is_set():
            printed.append(f"{lines[len(printed) % 3]} {len(printed)}")
            print(printed[-1])
            time.sleep(0.005)
    thread = threading.Thread(target=chatter)
    thread.start()
    try:
        findings = check(paths=["c", "missing"])
    finally:
        done.set()
        thread.join()
    assert [f.code for f in findings] == ["V101", "V201"]
    assert findings[1].message.startswith("failed to load: not valid JSON")
    out, err = capsys.readouterr()
    assert len(printed) > 30  # (the thread printed while a.py slept)
    assert sorted(out.splitlines()) == sorted([*printed, "hello from a"])
    assert err == ""


# --- schema ------------------------------------------------------------------

SCHEMA = {
    "type": "object",
    "required": ["db", "name"],
    "properties": {
        "db": {"type": "object",
               "properties": {"port": {"type": "integer"},
                              "password": {"type": "string",
                                           "minLength": 8}}},
        "hosts": {"type": "array", "items": {"type": "string"}},
    },
}


@pytest.fixture
def schema_tree(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "db: {port: 5432, password: hunter2}\n",
                   "c/b.json": '{"hosts": ["a", 2]}'})
    env(VCHK__DB__PORT="'5433'")
    return dict(paths=["c", "env"], env_prefix=P, env_separator="__")


@pytest.mark.parametrize("form", ["dict", "json", "yaml"])
def test_schema_violations_with_key_path_and_source(schema_tree, form):
    schema = SCHEMA
    if form != "dict":
        schema = Path(f"schema.{form}")
        schema.write_text(json.dumps(SCHEMA) if form == "json"
                          else yaml.safe_dump(SCHEMA))
    violations = [f for f in check(**schema_tree, schema=schema)
                  if f.code == "V601"]
    assert found(violations) == [
        ("V601", None, None), ("V601", "c/a.yaml", "db.password"),
        ("V601", "VCHK__DB__PORT", "db.port"),
        ("V601", "c/b.json", "hosts[1]")]
    assert "'name' is a required property" in violations[0].message


def test_schema_messages_hide_redacted_values(schema_tree):
    findings = check(**schema_tree, schema=SCHEMA, redact=["DB.pass*"])
    text = "\n".join(str(f) for f in findings)
    assert "hunter2" not in text and "'5433'" in text
    assert "db.password: the value (hidden) fails minLength: 8" in text


def test_schema_messages_that_write_a_value_hide_what_it_holds(in_tmp):
    write(in_tmp, {"c/a.yaml": "users: [{password: hunter2}, {}]\n"})
    schema = {"properties": {"users": {"maxItems": 1}}, "required": ["n"]}
    text = "\n".join(str(f) for f in check(paths=["c"], schema=schema,
                                           redact=["password"]))
    assert "hunter2" not in text
    assert "users: the value (hidden) fails maxItems: 1" in text
    assert "'n' is a required property" in text  # (no value written)


def test_schema_of_another_draft_is_used_as_it_says(in_tmp):
    write(in_tmp, {"c/a.yaml": "n: 5\n"})
    draft4 = {"$schema": "http://json-schema.org/draft-04/schema#",
              "properties": {"n": {"maximum": 5, "exclusiveMaximum": True}}}
    assert [f.key for f in check(paths=["c"], schema=draft4)] == [("n",)]


@pytest.mark.parametrize("schema, message", [
    ({"type": "nothing"}, "is not a valid JSON Schema"),
    ("missing.json", "cannot read schema missing.json"),
    ("bad.yaml", "is not valid YAML"),
    ("list.json", "holds a list"),
])
def test_bad_schema_raises_before_the_load(in_tmp, schema, message):
    write(in_tmp, {"bad.yaml": "a: [\n", "list.json": "[]",
                   "c/a.py": "open('ran', 'w').close()\n"})
    with pytest.raises(ValueError, match=re.escape(message)):
        check(paths=["c"], schema=schema)
    assert not Path("ran").exists()


def test_schema_without_jsonschema_says_what_to_install(in_tmp,
                                                       monkeypatch):
    monkeypatch.setitem(sys.modules, "jsonschema", None)
    with pytest.raises(ModuleNotFoundError, match=r"vandrel\[schema\]"):
        check(schema={})


def test_schema_that_cannot_be_applied_is_a_finding(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n"})
    findings = check(paths=["c"], schema={"$ref": "urn:nowhere"})
    assert [(f.code, f.message) for f in findings] == [
        ("V602", "the schema cannot be applied: the reference "
                 "'urn:nowhere' does not resolve")]


# --- suppressions ------------------------------------------------------------


@pytest.fixture
def accepted_tree(in_tmp, env):
    write(in_tmp, {"c/app.yml": "a: 1\n", "c/legacy/old.yml": "b: 1\n",
                   "c/b.json": "{"})
    env(VCHK__VERSION="1.10")
    return dict(paths=["c", "env"], env_prefix=P, env_separator="__")


EVERY = [("V201", "c/b.json"), ("V104", "c/app.yml"),
         ("V104", "c/legacy/old.yml"), ("V303", "VCHK__VERSION")]


@pytest.mark.parametrize("ignore_codes, silenced, unused", [
    ([], [], False),
    (["V104"], EVERY[1:3], False),
    (["v104:legacy/*.yml"], EVERY[2:3], False),
    (["V104:old.yml"], EVERY[2:3], False),      # a mask matches at the end
    (["V104:app"], [], True),                   # of whole names only
    (["V303:version"], EVERY[3:], False),       # the key path
    (["V303:VCHK__*"], EVERY[3:], False),       # the variable
    (["V201:c/b.json", "V104", "V104"], EVERY[:3], False),
    # Two suppressions of one finding: both are used, whichever comes first.
    (["V104", "V104:legacy/*.yml"], EVERY[1:3], False),
    (["V104:legacy/*.yml", "V104"], EVERY[1:3], False),
    (["V303:VCHK__*", "V303:version"], EVERY[3:], False),
    (["V104:nothing/*"], [], True),
    (["V104:nothing/*", "V901"], [], False),
    (["V901"], [], False),
])
def test_suppressed_findings(accepted_tree, ignore_codes, silenced, unused):
    findings = check(**accepted_tree, ignore_codes=ignore_codes)
    left = [pair for pair in EVERY if pair not in silenced]
    assert [(f.code, f.source) for f in findings] == \
        left + [("V901", None)] * unused
    if unused:
        assert findings[-1].severity is Severity.INFO
        assert repr(ignore_codes[0]) in findings[-1].message


@pytest.mark.parametrize("text", ["V999", "104", "V104:", ""])
def test_a_suppression_must_name_a_code(in_tmp, text):
    write(in_tmp, {"c/a.py": "open('ran', 'w').close()\n"})
    with pytest.raises(ValueError, match="code|mask"):
        check(paths=["c"], ignore_codes=[text])
    assert not Path("ran").exists()


# --- the record and its documentation ----------------------------------------


def test_finding_is_a_frozen_record_printed_as_one_line():
    finding = Finding("V201", Severity.ERROR, "failed",
                      Place.file("c/a.json", 3, 7))
    with pytest.raises(AttributeError):
        finding.code = "V999"
    assert str(finding) == "c/a.json:3:7: V201 failed"
    assert (finding.source, finding.line, finding.column) == \
        ("c/a.json", 3, 7)
    assert str(Finding("V303", Severity.INFO, "m", Place.variable("X"),
                       KeyPath(["a", "b"]))) == "X: V303 a.b: m"
    assert str(Finding("V304", Severity.WARNING, "m")) == "V304 m"
    # Whatever a name, a key or a message holds, one line.
    odd = Finding("V404", Severity.WARNING, "it's\r\n'\x1b[31m'\u2028",
                  Place.file("c/new\nline.yaml", 2), KeyPath(["we\nird"]))
    assert str(odd) == ('c/new\\nline.yaml:2: V404 "we\\nird": '
                        "it's\\r\\n'\\x1b[31m'\\u2028")


@pytest.mark.parametrize("function", [check, explain])
def test_the_loaders_settings_are_the_first_parameters(function):
    """check() and explain() take the Loader's settings, by the same names,
    in the same order, with the same defaults; their own come after them,
    by keyword only."""
    loader = list(inspect.signature(Loader.__init__).parameters.values())[1:]
    own = list(inspect.signature(function).parameters.values())
    assert [(p.name, p.kind, p.default) for p in own[:len(loader)]] == \
        [(p.name, p.kind, p.default) for p in loader]
    assert all(p.kind is p.KEYWORD_ONLY for p in own[len(loader):])
