"""What each way in imports, which is most of what it costs to start: a
plain load imports nothing of the checker, a check only the format it
writes, and nothing imports importlib.metadata (zipfile, email...) until a
SARIF log is written. The time itself is measured in bench/bench_startup.py.

The modules are those in ``sys.modules`` at exit (-X importtime would miss
what ``importlib.import_module`` imports).
"""
import subprocess
import sys

import pytest

from trees import write

# What the command line's plain load may import of the checker's package:
# the recorded load it loads with, and the texts it writes values with.
PLAIN = {"vandrel.check", "vandrel.check.recorder", "vandrel.check.text"}
HEAVY = {"importlib.metadata", "zipfile", "email", "jsonschema"}


# Runs ``-m MODULE ARGS...`` or ``-c CODE ARGS...`` as Python would, and at
# exit writes the names of the modules imported meanwhile to OUT.
PROBE = """\
import atexit, runpy, sys
before = set(sys.modules)
out, how, what, *args = sys.argv[1:]
@atexit.register
def write():
    with open(out, "w") as file:
        file.write("\\n".join(set(sys.modules) - before))
if how == "-m":
    sys.argv = [what, *args]
    runpy.run_module(what, run_name="__main__", alter_sys=True)
else:
    sys.argv = ["-c", *args]
    exec(compile(what, "<string>", "exec"), {"__name__": "__main__"})
"""


def imported(how, what, *args, cwd):
    """The modules ``python -m WHAT ARGS`` (or ``-c``) imports."""
    out = cwd / "imported.txt"
    result = subprocess.run([sys.executable, "-c", PROBE, out, how, what,
                             *args], cwd=cwd, capture_output=True, text=True)
    assert result.returncode in (0, 1), result.stderr
    return set(out.read_text().split())


def checker_modules(modules):
    return {name for name in modules
            if name == "vandrel.check" or name.startswith("vandrel.check.")}


@pytest.fixture
def tree(tmp_path):
    write(tmp_path, {"conf/a.yaml": "db: {host: h}\n", "conf/b.json": "{}"})
    return tmp_path


@pytest.mark.parametrize("extra", [
    [], ["--format", "yaml"], ["--get", "db.host"], ["--get", "db"],
    ["--sources"], ["--sources", "--format", "json-lines"], ["--origins"],
    ["--redact", "host"], ["conf/missing.yaml"],
])
def test_a_plain_load_imports_nothing_of_the_checker(tree, extra):
    modules = imported("-m", "vandrel", "conf", *extra, cwd=tree)
    assert "vandrel.loader" in modules
    assert checker_modules(modules) <= PLAIN
    assert not modules & HEAVY


@pytest.mark.parametrize("form, writers", [
    (None, {"text"}), ("json", {"records"}), ("yaml", {"records"}),
    ("json-lines", {"json_lines", "records"}), ("github", {"github"}),
    ("sarif", {"sarif"}),
])
def test_a_check_imports_the_format_it_writes_and_no_other(tree, form,
                                                           writers):
    chosen = [] if form is None else ["--format", form]
    modules = imported("-m", "vandrel", "conf", "--check", *chosen,
                       cwd=tree)
    assert "vandrel.check.checker" in modules
    formats = {name.removeprefix("vandrel.check.formats.")
               for name in modules
               if name.startswith("vandrel.check.formats.")}
    assert formats - {"root"} == writers
    # The SARIF log names the version of the installed package.
    assert bool(modules & HEAVY) == (form == "sarif")


def test_the_loader_imports_nothing_of_the_tooling(tree):
    modules = imported("-c", "from vandrel.loader import Loader\n"
                             "Loader(path='conf')", cwd=tree)
    assert {name for name in modules if name.startswith("vandrel")} == {
        "vandrel", "vandrel.loader", "vandrel.extensions",
        "vandrel.exclusion"}
    assert not modules & HEAVY


def test_no_module_of_the_package_imports_importlib_metadata(tmp_path):
    # The bridge to pydantic-settings is left out: pydantic-settings itself
    # imports importlib.metadata, and nothing imports the bridge but an
    # application that uses it.
    modules = imported(
        "-c", "import importlib, pkgutil, vandrel\n"
              "for module in pkgutil.walk_packages(vandrel.__path__,\n"
              "                                    'vandrel.'):\n"
              "    if module.name not in ('vandrel.__main__',\n"
              "                           'vandrel.settings.source'):\n"
              "        importlib.import_module(module.name)\n", cwd=tmp_path)
    assert "vandrel.check.formats.sarif" in modules
    assert not modules & {"importlib.metadata", "zipfile"}
