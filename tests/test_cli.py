"""python -m vandrel, run as a user runs it: in a subprocess."""

import json
import os
import subprocess
import sys

import pytest
import yaml


def run(*args, cwd, env=None):
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("APP")}
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-m", "vandrel", *args], cwd=cwd,
                          env=full_env, capture_output=True, text=True)


@pytest.fixture
def layered(tmp_path):
    """Every kind of source overrides the one merged before it."""
    conf = tmp_path / "conf"
    (conf / "sub").mkdir(parents=True)
    (conf / "defaults.py").write_text(
        "name = 'app'\ndb = {'host': 'localhost', 'port': 1, 'user': 'u'}\n"
        "level = 'debug'\npassword = 'py-secret'\n"
        "shapes = (1, 2)\ntags = {'a'}\nraw = b'x'\n")
    (conf / "sub" / "app.yaml").write_text(
        "db:\n  port: 2\n  user: yaml-user\nlevel: info\n")
    (conf / "secrets.json").write_text(
        '{"db": {"user": "json-user"}, "password": "json-secret"}')
    return tmp_path


ENV = {"APP__DB__USER": "env-user", "APP__FLAG": "yes"}
ARGS = ["conf", "env", "--env-prefix", "APP", "--env-separator", "__"]


def test_prints_the_merged_configuration_as_json(layered):
    result = run(*ARGS, cwd=layered, env=ENV)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {
        "db": {"host": "localhost", "port": 2, "user": "env-user"},
        "level": "info", "name": "app", "password": "json-secret",
        "raw": "b'x'", "shapes": "(1, 2)", "tags": "{'a'}", "flag": True}


def test_yaml_format(layered):
    result = run(*ARGS, "--format", "yaml", cwd=layered, env=ENV)
    assert yaml.safe_load(result.stdout)["db"]["user"] == "env-user"


def test_origins_name_the_source_that_set_each_value_last(layered):
    result = run(*ARGS, "--origins", cwd=layered, env=ENV)
    assert result.returncode == 0, result.stderr
    origins = {row["key"]: (row["value"], row["source"])
               for row in json.loads(result.stdout)}
    assert origins == {
        "db.host": ("localhost", "conf/defaults.py"),
        "db.port": (2, "conf/sub/app.yaml"),
        "db.user": ("env-user", "environment: APP__DB__USER"),
        "level": ("info", "conf/sub/app.yaml"),
        "name": ("app", "conf/defaults.py"),
        "password": ("json-secret", "conf/secrets.json"),
        "raw": ("b'x'", "conf/defaults.py"),
        "shapes": ("(1, 2)", "conf/defaults.py"),
        "tags": ("{'a'}", "conf/defaults.py"),
        "flag": (True, "environment: APP__FLAG"),
    }


def test_origins_follow_replacements_between_scalars_and_tables(tmp_path):
    (tmp_path / "a.yaml").write_text("db: {host: h, port: 1}\nmode: x\n")
    (tmp_path / "b.json").write_text('{"db": "off", "mode": {"k": 1}}')
    result = run("a.yaml", "b.json", "--origins", cwd=tmp_path)
    rows = [(r["key"], r["source"]) for r in json.loads(result.stdout)]
    assert rows == [("db", "b.json"), ("mode.k", "b.json")]


def test_sources_in_merge_order(layered):
    result = run(*ARGS, "--sources", cwd=layered, env=ENV)
    assert result.stdout.splitlines() == [
        "py\tconf/defaults.py", "yaml\tconf/sub/app.yaml",
        "json\tconf/secrets.json", "env\tenvironment"]


@pytest.mark.parametrize("key, form, expected", [
    ("db.port", "json", "2"),
    ("db.user", "json", "env-user"),
    ("flag", "json", "true"),
    ("flag", "yaml", "true"),
    ("db", "json", '{\n  "host": "localhost",\n  "port": 2,\n'
                   '  "user": "env-user"\n}'),
    ("db", "yaml", "host: localhost\nport: 2\nuser: env-user"),
])
def test_get_prints_one_value(layered, key, form, expected):
    result = run(*ARGS, "--get", key, "--format", form, cwd=layered, env=ENV)
    assert result.returncode == 0, result.stderr
    assert result.stdout == expected + "\n"


def test_get_of_a_missing_key_fails_with_status_1(layered):
    result = run(*ARGS, "--get", "db.nothing", cwd=layered, env=ENV)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "'db.nothing'" in result.stderr


@pytest.mark.parametrize("extra, hidden, secrets", [
    (["--redact", "*password*"], ["password"], ["json-secret"]),
    (["--redact", "DB", "--origins"], ["db.host", "db.port", "db.user"],
     ["localhost", "env-user"]),
    (["--redact", "*USER*", "--get", "db"], ["user"], ["env-user"]),
])
def test_redact_hides_values_of_matching_keys(layered, extra, hidden,
                                              secrets):
    result = run(*ARGS, *extra, cwd=layered, env=ENV)
    data = json.loads(result.stdout)
    if isinstance(data, list):
        data = {row["key"]: row["value"] for row in data}
    for key in hidden:
        assert data[key] == "***"
    assert not any(secret in result.stdout for secret in secrets)


def test_diagnostics_go_to_standard_error(tmp_path):
    (tmp_path / "bad.json").write_text("{")
    result = run("bad.json", "missing", cwd=tmp_path)
    assert result.returncode == 0
    assert json.loads(result.stdout) == {}
    assert result.stderr.splitlines() == [
        f'warning: Path "missing" not found: {tmp_path / "missing"}',
        'Failed to load "bad.json": Expecting property name enclosed in '
        'double quotes: line 1 column 2 (char 1)']


@pytest.mark.parametrize("args, message", [
    (["--bogus"], "unrecognized arguments: --bogus"),
    (["--extension", "xml"], "--extension"),
    (["--env-separator", ""], "--env-separator"),
    (["--format", "toml"], "--format"),
    (["--get", "a..b"], "--get"),
    (["--get", "a", "--origins"], "not allowed with"),
])
def test_bad_arguments_give_one_line_and_status_2(tmp_path, args, message):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
    assert len(result.stderr.splitlines()) == 1
    assert message in result.stderr


def test_help_explains_every_option(tmp_path):
    result = run("--help", cwd=tmp_path)
    assert result.returncode == 0
    for option in ("--env-prefix", "--env-separator", "--extension",
                   "--order", "--ignore-file", "--ignore-file-mask",
                   "--ignore-path", "--ignore-path-mask", "--ignore-env-name",
                   "--ignore-env-name-mask", "--format", "--get", "--sources",
                   "--origins", "--redact"):
        assert option in result.stdout
    assert "examples:" in result.stdout


def test_ignore_rules_and_order_reach_the_loader(layered):
    result = run(*ARGS, "--ignore-file", "secrets.json",
                 "--ignore-env-name-mask", "APP__DB*", "--order", "py,json,yaml",
                 "--sources", cwd=layered, env=ENV)
    assert result.stdout.splitlines() == [
        "py\tconf/defaults.py", "yaml\tconf/sub/app.yaml", "env\tenvironment"]


EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, "examples")
EXAMPLE_ENV = {"EXAMPLE__DATABASE__HOST": "db.from-env.example",
               "EXAMPLE__WORKERS": "8"}


def test_origins_of_the_shipped_example():
    result = run("configs", "env", "--env-prefix", "EXAMPLE",
                 "--env-separator", "__", "--origins", cwd=EXAMPLES,
                 env=EXAMPLE_ENV)
    assert result.returncode == 0, result.stderr
    origins = {row["key"]: row["source"] for row in json.loads(result.stdout)}
    assert origins == {
        "app_name": "configs/defaults.py",
        "data_dir": "configs/defaults.py",
        "database.host": "environment: EXAMPLE__DATABASE__HOST",
        "database.port": "configs/defaults.py",
        "database.pool.min": "configs/defaults.py",
        "database.pool.max": "configs/overrides.json",
        "database.replicas": "configs/database.yaml",
        "log_level": "configs/overrides.json",
        "workers": "environment: EXAMPLE__WORKERS",
    }


def test_example_application_reads_through_a_locked_node():
    result = subprocess.run([sys.executable, "app.py"], cwd=EXAMPLES,
                            env={**os.environ, **EXAMPLE_ENV},
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "inventory: 8 workers, log level info",
        "database db.from-env.example:5432, pool 1..20",
        "replicas: db-r1.internal, db-r2.internal"]
