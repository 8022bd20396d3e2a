"""The pre-commit hook of .pre-commit-hooks.yaml, as pre-commit runs it.

pre-commit installs the hook from a git repository of this project (a
clone of the committed HEAD; uncommitted changes are not in it) into an
environment of its own, building vandrel there with pip: one install for
the session, in a temporary PRE_COMMIT_HOME.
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


@pytest.fixture(scope="session")
def hook_repository(tmp_path_factory, environment):
    """A git repository of this project, and the commit the hook is taken
    at: a clone of the committed HEAD where the project is a git work tree;
    where it is not (an unpacked sdist, as scripts/build-wheels tests it),
    a repository of its files."""
    target = tmp_path_factory.mktemp("hook") / "vandrel"
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"],
                         cwd=PROJECT, env=environment, capture_output=True,
                         text=True)
    if top.returncode == 0 and Path(top.stdout.strip()) == PROJECT:
        git("clone", "--quiet", "--no-hardlinks", str(PROJECT), str(target),
            cwd=PROJECT, env=environment)
    else:
        shutil.copytree(PROJECT, target, symlinks=True,
                        ignore=shutil.ignore_patterns(
                            "build", ".venv*", "__pycache__", ".git"))
        git("init", "--quiet", cwd=target, env=environment)
        git("add", "--all", cwd=target, env=environment)
        git("commit", "--quiet", "-m", "sources", cwd=target,
            env=environment)
    return target, git("rev-parse", "HEAD", cwd=target, env=environment)


CONFIG = """\
repos:
  - repo: {repo}
    rev: {rev}
    hooks:
      - id: vandrel-check
        args: [configs, --ignore-code, "V201:vendor/*.json"]
"""


def test_a_commit_with_a_broken_configuration_is_refused_until_fixed(
        hook_repository, environment, tmp_path):
    """A broken file fails the commit with its finding; one the args
    accept does not; the fixed file commits; a commit of no configuration
    file does not run the hook."""
    repo, rev = hook_repository
    work = tmp_path / "work"
    write(work, {".pre-commit-config.yaml": CONFIG.format(repo=repo, rev=rev),
                 "configs/app.yaml": "db: {host: h}\n",
                 "configs/vendor/old.json": "{",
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
    assert "- hook id: vandrel-check" in output
    assert "configs/broken.json:1:8: V201 failed to load" in output
    assert "1 finding(s): 1 error, 0 warning, 0 info; 1 suppressed" in output
    assert "old.json" not in output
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
