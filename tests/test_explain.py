"""vandrel.check.explain(): every source that set one key, on real trees."""

import functools

import pytest

import models
from trees import write
from vandrel.check import explain
from vandrel.check.explainer import Action
from vandrel.exclusion import LoaderIgnore
from vandrel.node import Node

P = "VEXP"  # the environment prefix of these tests (see the env fixture)
ENV = dict(env_prefix=P, env_separator="__")


def model_load(**settings):
    """The configuration the plain-Python model of the loader has when its
    load ends, stopped or not."""
    kept = []

    class Keeping(models.Loader):
        _Loader__instance = None

        def _Loader__load_config(self):
            kept.append(self._Loader__config)
            models.Loader._Loader__load_config(self)

    try:
        Keeping(**settings)
    except BaseException:  # noqa: BLE001 - the load stopped: keep its part
        pass
    return kept[0]


def node_value(config, key):
    """What a Node of ``config`` reads at the dotted ``key``."""
    return functools.reduce(getattr, key.split("."), Node(config))


def steps(explanation):
    return [(e.position, e.source, e.action, e.value, e.replaced, e.winner)
            for e in explanation.entries]


def test_a_file_value_and_the_override_that_replaced_it(in_tmp, env):
    write(in_tmp, {"c/app.yaml": "db:\n  host: h\n  port: 5432\n"})
    env(VEXP__DB__PORT="abc")
    settings = dict(paths=["c", "env"], **ENV)
    explanation = explain(**settings, key="db.port")
    assert steps(explanation) == [
        (1, "c/app.yaml", Action.SET, 5432, None, False),
        (2, "VEXP__DB__PORT", Action.REPLACED_KIND, "abc", 5432, True)]
    assert (explanation.found, explanation.value) == (
        True, node_value(model_load(**settings), "db.port"))
    assert [f.code for f in explanation.findings] == ["V406"]


def test_every_kind_of_step_in_merge_order(in_tmp, env):
    write(in_tmp, {
        "c/a.py": "db = {'port': 1, 'host': 'h'}\n",
        "c/b.yaml": "db:\n  port: 2\n",
        "c/c.json": '{"db": {"port": "3"}}',
        "c/d.json": '{"db": {"port": {"inner": 1}}}',
        "c/e.json": '{"db": {"port": {"more": 2}}}'})
    env(VEXP__DB__PORT="4")
    settings = dict(paths=["c", "env"], **ENV)
    explanation = explain(**settings, key="db.port")
    assert steps(explanation) == [
        (1, "c/a.py", Action.SET, 1, None, False),
        (2, "c/b.yaml", Action.REPLACED, 2, 1, False),
        (3, "c/c.json", Action.REPLACED_KIND, "3", 2, False),
        (4, "c/d.json", Action.REPLACED_KIND, {"inner": 1}, "3", False),
        (5, "c/e.json", Action.MERGED, {"more": 2}, None, False),
        (6, "VEXP__DB__PORT", Action.REPLACED_KIND, 4, {"inner": 1,
                                                        "more": 2}, True)]
    assert explanation.value == node_value(model_load(**settings), "db.port")


def test_lines_and_columns_where_the_parser_gives_them(in_tmp):
    texts = {"c/a.py": "X = 0\n\nDB = {\n    'x': 0,\n    'port': 1,\n}\n",
             "c/b.yaml": "# comment\nDB:\n    x: 0\n    port: 2\n",
             "c/c.json": '{"DB": {"port": 3}}'}
    write(in_tmp, texts)
    explanation = explain(paths=["c"], key="DB.port")
    where = {e.source: (e.line, e.column) for e in explanation.entries}
    # Where the text itself has the key.
    for source, text in texts.items():
        lines = text.splitlines()
        [number] = [i for i, line in enumerate(lines) if "port" in line]
        column = lines[number].index("port")
        column -= not source.endswith(".yaml")  # the key's opening quote
        assert where[source] == (number + 1, column + 1)


def test_a_mapping_above_the_key_replaced_whole(in_tmp):
    write(in_tmp, {"c/a.yaml": "db: {port: 1}\n", "c/b.json": '{"db": "off"}'})
    explanation = explain(paths=["c"], key="db.port")
    assert [(str(e.key), e.action, e.value, e.replaced)
            for e in explanation.entries] == [
        ("db.port", Action.SET, 1, None),
        ("db", Action.REPLACED_KIND, "off", 1)]
    assert not explanation.found and explanation.value is None
    assert model_load(paths=["c"]) == {"db": "off"}
    assert [f.code for f in explanation.findings] == ["V401"]


@pytest.mark.parametrize("asked, matched, winner", [
    ("a-b.c-d", "a-b.c-d", 0),   # spelt so: that key, which Node drops
    ("a_b.c_d", "a_b.c_d", 1),
    ("a-b.c_d", "a-b.c-d", 0),   # none spelt so: the nearest spelling
    ("a_b.c-d", "a_b.c_d", 1),
])
def test_spellings_of_one_attribute(in_tmp, asked, matched, winner):
    """The key spelt as asked, else one that differs in '-' and '_'; every
    spelling Node reads as the key is listed, the one Node drops so
    marked."""
    write(in_tmp, {"c/a.yaml": "a-b:\n  c-d: 1\n",
                   "c/b.json": '{"a_b": {"c_d": 2}}'})
    explanation = explain(paths=["c"], key=asked)
    assert [(str(e.key), e.action, e.winner)
            for e in explanation.entries] == [
        ("a-b.c-d", Action.DROPPED, winner == 0),
        ("a_b.c_d", Action.SET, winner == 1)]
    assert (str(explanation.matched), explanation.loose) == (
        matched, matched != asked)
    assert explanation.value == functools.reduce(
        dict.get, explanation.matched, model_load(paths=["c"]))
    assert [f.code for f in explanation.findings] == ["V402"]


@pytest.mark.parametrize("key, expected", [
    ("hosts[1].name", [(1, Action.SET, "b", None, False),
                       (2, Action.REPLACED, "y", "b", True)]),
    ("hosts[2]", [(2, Action.SET, {"name": "z"}, None, True)]),
    ("ports[8080]", [(1, Action.SET, "web", None, True)]),
])
def test_keys_inside_lists_and_keys_that_are_no_texts(in_tmp, key,
                                                      expected):
    """A list is set whole: the sources that set the list holding the key
    set it, and replace what the list before held there."""
    write(in_tmp, {"c/a.yaml": "hosts: [{name: a}, {name: b}]\n"
                               "ports: {8080: web}\n",
                   "c/b.json": '{"hosts": [{"name": "x"}, {"name": "y"}, '
                               '{"name": "z"}]}'})
    explanation = explain(paths=["c"], key=key)
    assert [(e.position, e.action, e.value, e.replaced, e.winner)
            for e in explanation.entries] == expected
    assert str(explanation.matched) == key
    assert explanation.value == functools.reduce(
        lambda node, k: node[k], explanation.matched,
        model_load(paths=["c"]))


def test_a_variable_the_ignore_rules_skip(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "port: 1\n"})
    env(VEXP__PORT="2", VEXP__OTHER="3")
    explanation = explain(paths=["c", "env"], **ENV, key="port",
                          ignore=LoaderIgnore(env_name_mask="VEXP__P*"))
    assert steps(explanation) == [
        (1, "c/a.yaml", Action.SET, 1, None, True),
        (2, "VEXP__PORT", Action.IGNORED, 2, None, False)]


def test_files_that_failed_and_the_sources_after_a_stop(in_tmp):
    write(in_tmp, {"c/a.yaml": "db: {port: 1}\n", "c/b.yaml": "- 1\n",
                   "c/c.json": '{"db": {"port": }}',
                   "c/d.json": '{"db": {"port": 2}}'})
    explanation = explain(paths=["c"], key="db.port")
    assert [(e.position, e.action, e.winner, e.after_stop)
            for e in explanation.entries] == [
        (1, Action.SET, True, False), (2, Action.LOST, False, False),
        (3, Action.LOST, False, True), (4, Action.REPLACED, False, True)]
    # The value is the one the load has when it stops.
    assert explanation.value == node_value(model_load(paths=["c"]),
                                           "db.port") == 1
    assert explanation.findings == []  # (none is about db.port)


def test_redacted_values_stay_hidden(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "db: {password: secret-1, user: u}\n"
                               "users: [{name: a, password: secret-3}]\n"})
    env(VEXP__DB__PASSWORD="secret-2")
    for key in ("db.password", "users", "db"):
        explanation = explain(paths=["c", "env"], **ENV, key=key,
                              redact=["*pass*"])
        text = repr(explanation)
        assert "secret" not in text and "***" in text
    assert explanation.value == {"password": "***", "user": "u"}


def test_a_key_no_source_sets(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n"})
    explanation = explain(paths=["c"], key="b.c")
    assert (explanation.found, explanation.entries) == (False, [])


@pytest.mark.parametrize("key", ["", "a..b", ".a", 'a."b'])
def test_the_key_must_be_a_key_path(in_tmp, key):
    with pytest.raises(ValueError, match="key path"):
        explain(paths=["c"], key=key)


def test_findings_listed_are_those_about_the_key(in_tmp, env):
    write(in_tmp, {"c/a.yaml": "db: {port: 1, host: h}\nother: 1\n",
                   "c/b.yml": "x: 1\n", "c/c.json": '{"other": "1"}'})
    env(VEXP__DB__PORT="x", VEXP__DB__HOST="'h2'")
    settings = dict(paths=["c", "env"], **ENV)

    def about(key, **more):
        return [(f.code, str(f.key))
                for f in explain(**settings, key=key, **more).findings]
    assert about("db") == [("V303", "db.host"), ("V406", "db.port")]
    assert about("db.port") == [("V406", "db.port")]
    assert about("other") == [("V406", "other")]
    assert about("db.port", ignore_codes=["V406"]) == []


def test_what_a_configuration_file_prints_stays_where_it_goes(in_tmp,
                                                              capsys):
    write(in_tmp, {"c/a.py": "print('hello')\nA = 1\n"})
    assert explain(paths=["c"], key="A").value == 1
    assert capsys.readouterr() == ("hello\n", "")
