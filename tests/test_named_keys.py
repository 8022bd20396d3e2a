"""Every key can be named, and every finding lands on its line: the command
line, as a user runs it, on a tree of the keys real files hold (a logging
configuration with dotted logger names, a Kubernetes-style manifest, a
file of several YAML documents, a key holding a newline, a Python file)."""

import json
import os
import re
import subprocess
import sys

import pytest

from trees import write

TREE = {
    "conf/logging.yaml": """\
logging:
  version: 1
  handlers:
    console:
      class: logging.StreamHandler
  loggers:
    myapp.db:
      level: DEBUG
    sqlalchemy.engine:
      level: WARNING
""",
    "conf/manifest.json": """\
{
  "metadata": {
    "name": "redis",
    "labels": {
      "app.kubernetes.io/name": "redis",
      "redis-sentinel": "yes",
      "a-b": 1,
      "a_b": 2
    }
  }
}
""",
    "conf/manifests.yaml": "kind: ConfigMap\n---\nkind: Service\n",
    "conf/odd.yaml": '"we\\nird": 1\nspaced: {"pool size": 3}\n',
    "conf/settings.py": 'DB = {\n    "port": 5432,\n    "class": "x",\n}\n',
    "conf/new\nline.yml": "a: 1\n",
}


def run(*args, cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith("APP")}
    return subprocess.run([sys.executable, "-m", "vandrel", "conf", *args],
                          cwd=cwd, env=env, capture_output=True, text=True)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("named")
    write(root, TREE)
    return root


@pytest.fixture(scope="module")
def records(tree):
    return json.loads(run("--check", "--format", "json", cwd=tree).stdout)


def at(config, keys):
    for key in keys:
        config = config[key]
    return config


def test_every_finding_names_a_key_get_and_explain_reach(tree, records):
    config = json.loads(run(cwd=tree).stdout)
    keyed = [r for r in records if r["key"] is not None]
    assert {r["code"] for r in keyed} == {"V402", "V404", "V407"}
    for found in keyed:
        got = run("--get", found["key"], cwd=tree)
        assert got.returncode == 0 and "note:" not in got.stderr, found
        value = at(config, found["key_path"])
        assert got.stdout == (f"{value}\n" if not isinstance(value, dict)
                              else json.dumps(value, indent=2) + "\n")
        explained = json.loads(run("--explain", found["key"], "--format",
                                   "json", cwd=tree).stdout)
        assert (explained["found"], explained["matched"]) == (True,
                                                              found["key"])
        assert found in explained["findings"]


def test_every_finding_about_a_key_has_its_line_in_every_format(tree,
                                                                records):
    about_keys = [r for r in records if r["key"] is not None]
    lines = [(r["source"], r["line"], r["column"]) for r in about_keys]
    assert all(line is not None for _, line, _ in lines)
    # Where the text itself holds the key, in each of the three formats.
    for found in about_keys:
        text = (tree / found["source"]).read_text().split("\n")
        written = text[found["line"] - 1][found["column"] - 1:]
        last = found["key_path"][-1]
        assert written.lstrip('"').startswith(last.split("\n")[0]), found
    sarif = json.loads(run("--check", "--format", "sarif",
                           cwd=tree).stdout)["runs"][0]["results"]
    assert [(r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
             r["locations"][0]["physicalLocation"]["region"]["startLine"],
             r["locations"][0]["physicalLocation"]["region"]["startColumn"],
             r["locations"][0]["logicalLocations"][-1]["fullyQualifiedName"])
            for r in sarif if "logicalLocations" in r["locations"][0]] == \
        [(*where, r["key"]) for where, r in zip(lines, about_keys)]
    github = run("--check", "--format", "github", cwd=tree).stdout
    annotated = re.findall(r"file=([^,]+),line=(\d+),col=(\d+),title=V40",
                           github)
    assert annotated == [(source, str(line), str(column))
                         for source, line, column in lines]


def test_several_yaml_documents_have_a_code_of_their_own(records):
    [found] = [r for r in records if r["source"] == "conf/manifests.yaml"]
    assert (found["code"], found["line"]) == ("V205", 2)
    assert "holds 2 YAML documents, the second beginning at line 2" in \
        found["message"]


@pytest.mark.parametrize("asked", [
    'logging.loggers."myapp.db".level', "logging.loggers.myapp.db.level",
    "metadata.labels.redis_sentinel", "metadata.labels.a-b",
    "metadata.labels.a_b", "DB.class", '"we\\nird"', "spaced.pool_size",
    "kind"])
def test_get_and_explain_find_the_same_keys(tree, asked):
    got = run("--get", asked, cwd=tree)
    explained = json.loads(run("--explain", asked, "--format", "json",
                               cwd=tree).stdout)
    assert (got.returncode == 0) is explained["found"]
    note = re.search(r"note: .* reached the key (.*) \('-'", got.stderr)
    reached = note[1] if note else asked if explained["found"] else None
    assert explained["matched"] == reached


def test_the_text_output_has_one_line_per_finding(tree, records):
    lines = run("--check", cwd=tree).stdout.splitlines()
    assert len(lines) == len(records)
    for line, found in zip(lines, records):
        where = found["source"].replace("\n", "\\n")
        if found["line"] is not None:
            where += f":{found['line']}"
        assert line.startswith(f"{where}") and found["code"] in line
    assert any(line.startswith("conf/new\\nline.yml: V104 ")
               for line in lines)
