"""The pre-commit hook of .pre-commit-hooks.yaml, as pre-commit runs it
from the README's own snippet.

The snippet pins a commit of this repository's history. pre-commit
installs the hook at that commit from a git repository of this project (a
clone of the committed HEAD, history and all) into an environment of its
own, building vandrel there with pip: one install for the session, in a
temporary PRE_COMMIT_HOME. Only the snippet's ``repo`` changes: it names
the clone.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from trees import write

PROJECT = Path(__file__).resolve().parent.parent

pytestmark = pytest.mark.skipif(
    shutil.which("git") is None,
    reason="pre-commit takes hooks from git repositories, and git is not "
           "on PATH")

# The processes of this test build and run an install of their own: they
# take nothing meant for the suite's (the sanitizer run's preloaded
# runtime, a PYTHONPATH over the sources).
NOT_PASSED = ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "UBSAN_OPTIONS",
              "PYTHONPATH")


@pytest.fixture(scope="session")
def environment(tmp_path_factory):
    """For git and pre-commit: a PRE_COMMIT_HOME of the session, an
    identity for commits, and no user's or system's git configuration."""
    home = tmp_path_factory.mktemp("pre-commit")
    (home / "gitconfig").write_text("")
    env = {name: value for name, value in os.environ.items()
           if name not in NOT_PASSED}
    env.update(PRE_COMMIT_HOME=str(home / "cache"),
               GIT_CONFIG_GLOBAL=str(home / "gitconfig"),
               GIT_CONFIG_NOSYSTEM="1",
               GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.com",
               GIT_COMMITTER_NAME="Test",
               GIT_COMMITTER_EMAIL="test@example.com")
    return env


def git(*args, cwd, env):
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def snippet(page):
    """The pre-commit configuration a page shows: its YAML block that
    uses the hook."""
    found = [body for body in re.findall(r"^```yaml\n(.*?)^```$",
                                         page.read_text(),
                                         re.MULTILINE | re.DOTALL)
             if "id: vandrel-check" in body]
    assert len(found) == 1, f"{page.name}: {len(found)} pre-commit snippets"
    return found[0]


README_SNIPPET = snippet(PROJECT / "README.md")
PINNED = re.search(r"^\s*rev: (\S+)", README_SNIPPET, re.MULTILINE)[1]


def test_the_guide_shows_the_readmes_snippet():
    assert snippet(PROJECT / "docs" / "ci.md") == README_SNIPPET


@pytest.fixture(scope="session")
def hook_repository(tmp_path_factory, environment):
    """A clone of this project's repository, history and all, that holds
    the commit the README pins. An unpacked sdist (scripts/build-wheels
    tests one) or a shallow clone has no history: there the test is
    skipped."""
    target = tmp_path_factory.mktemp("hook") / "vandrel"
    top = subprocess.run(["git", "rev-parse", "--show-toplevel",
                          "--is-shallow-repository"],
                         cwd=PROJECT, env=environment, capture_output=True,
                         text=True)
    if top.returncode != 0 or top.stdout.split() != [str(PROJECT), "false"]:
        pytest.skip("the README pins a commit of the repository's history, "
                    "and this copy of the project has none")
    git("clone", "--quiet", "--no-hardlinks", str(PROJECT), str(target),
        cwd=PROJECT, env=environment)
    pinned = subprocess.run(["git", "cat-file", "-e", f"{PINNED}^{{commit}}"],
                            cwd=target, env=environment)
    assert pinned.returncode == 0, \
        f"the README pins {PINNED}, which is no commit of this repository"
    return target


def test_the_pinned_commit_has_the_hook_this_tree_declares(
        hook_repository, environment):
    """Users get the hook that .pre-commit-hooks.yaml declares here: a
    change to it needs the snippet pinned anew."""
    pinned = git("show", f"{PINNED}:.pre-commit-hooks.yaml",
                 cwd=hook_repository, env=environment)
    assert pinned == (PROJECT / ".pre-commit-hooks.yaml").read_text().strip()


def failing_report():
    """The hook's report on a refused commit, as the guide shows it."""
    text = (PROJECT / "docs" / "ci.md").read_text()
    block = re.search(r"^```text\n(vandrel check\.+Failed\n.*?)^```$", text,
                      re.MULTILINE | re.DOTALL)
    return [line for line in block[1].splitlines() if line]


def test_a_commit_with_a_broken_configuration_is_refused_until_fixed(
        hook_repository, environment, tmp_path):
    """The README's snippet as written, its repo the clone: a broken file
    fails the commit with the report the guide shows; the files the args
    accept do not; the fixed file commits; a commit of no configuration
    file does not run the hook."""
    config = re.sub(r"^(\s*- repo: )\S+", rf"\g<1>{hook_repository}",
                    README_SNIPPET, count=1, flags=re.MULTILINE)
    work = tmp_path / "work"
    write(work, {".pre-commit-config.yaml": config,
                 "configs/app.yaml": "db: {host: h}\n",
                 "configs/local.yml": "db: {port: 1}\n",
                 "configs/legacy/old.json": "{",
                 "configs/broken.json": '{"db": }'})
    git("init", "--quiet", cwd=work, env=environment)
    subprocess.run([sys.executable, "-m", "pre_commit", "install"],
                   cwd=work, env=environment, check=True,
                   capture_output=True)

    def commit(message, *paths):
        """git commit's status, and all it and the hook wrote."""
        git("add", *(paths or ["--all"]), cwd=work, env=environment)
        done = subprocess.run(["git", "commit", "-m", message], cwd=work,
                              env=environment, capture_output=True,
                              text=True)
        return done.returncode, done.stdout + done.stderr

    status, output = commit("broken")
    assert status != 0, output
    lines = output.splitlines()
    for line in failing_report():
        assert line in lines, output
    assert "old.json" not in output and "local.yml" not in output
    assert subprocess.run(["git", "rev-parse", "--verify", "HEAD"],
                          cwd=work, env=environment,
                          capture_output=True).returncode != 0

    (work / "configs" / "broken.json").write_text('{"db": {"port": 5432}}')
    status, output = commit("fixed")
    assert status == 0, output
    assert re.search(r"^vandrel check\.+Passed$", output, re.MULTILINE)
    assert git("log", "--format=%s", cwd=work, env=environment) == "fixed"

    (work / "README.md").write_text("notes\n")
    status, output = commit("notes", "README.md")
    assert status == 0, output
    assert re.search(r"^vandrel check\.+\(no files to check\)Skipped$",
                     output, re.MULTILINE)
