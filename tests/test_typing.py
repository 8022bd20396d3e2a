"""The type stubs: they match the installed modules, and a typed application
checks with mypy exactly as it runs."""

import importlib.resources
import os
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

import typed_app  # noqa: E402  (after the skip: it needs nothing of mypy)

MODULES = ["vandrel.loader", "vandrel.node", "vandrel.exclusion",
           "vandrel.extensions"]


# Under scripts/run-sanitized the sanitizer runtime is preloaded into every
# process; mypy runs minutes instead of seconds there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run(args, cwd, env=None):
    # Run away from the source tree, so that only the installed package is
    # found, stubs and all.
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubs_are_installed_beside_the_modules():
    package = importlib.resources.files("vandrel")
    assert package.joinpath("py.typed").is_file()
    for module in MODULES:
        name = module.rpartition(".")[2]
        assert package.joinpath(f"{name}.pyi").is_file()


@pytest.mark.skipif(SANITIZED, reason="stubtest imports the sanitized "
                    "modules and so runs mypy under the sanitizers; the "
                    "plain runs check the same stubs")
def test_stubs_match_the_modules(tmp_path):
    result = run(["mypy.stubtest", *MODULES], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 4 modules" in result.stdout


def test_sample_application_type_checks(tmp_path):
    # Strict mode warns of every unused "type: ignore", so each expected
    # rejection in the sample must still be there, with its error code.
    # mypy reads the stubs and never loads vandrel's code, so it runs
    # without the sanitizers.
    env = {name: value for name, value in os.environ.items()
           if name not in ("LD_PRELOAD", "PYTHONMALLOC")}
    result = run(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                  str(Path(typed_app.__file__))], cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success:")


def test_sample_application_runs(reset_loader, in_tmp, monkeypatch):
    (in_tmp / "a.yaml").write_text("database:\n  host: db.local\n  port: 1\n")
    (in_tmp / "b.json").write_text('{"database": {"port": 2}}')
    (in_tmp / "skip.yaml").write_text("skipped: true\n")
    monkeypatch.setenv("APP__DATABASE__HOST", "db.env")
    monkeypatch.setenv("APP__SECRET", "hidden")
    assert typed_app.main(in_tmp) == {"database": {"host": "db.env",
                                                   "port": 2}}


@pytest.mark.parametrize("rejected", typed_app.REJECTED,
                         ids=lambda f: f.__name__)
def test_what_the_stubs_reject_fails_at_run_time(rejected, reset_loader):
    with pytest.raises((TypeError, AttributeError)):
        rejected()
