"""The README and the guide under docs/ hold only what is true.

Every ``console`` block of a page runs, command by command, in a shell, and
what each command prints (standard output and standard error, as a
terminal shows them) must be the text below it; a line ``...`` stands for
the rest of an output left out. The commands run in a folder that holds a
copy of ``examples/``, and, from a ``text`` block drawing a tree of files
in one folder on, in a fresh one that holds that tree instead: a file's
content stands beside its name, its further lines below it. ``pycon``
blocks run as doctests there, before the shell (in ``examples/`` itself
where that is the folder); ``python`` blocks must compile, ``yaml`` and ``json`` blocks
parse.

With VANDREL_UPDATE_DOCS=1 the console blocks are rewritten with what the
commands print now (a review of the diff then says whether that is right).

The guide builds as a site with ``mkdocs build --strict``: a broken link,
a missing page or a page left out of the navigation fails it.
"""
import doctest
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

from trees import write

PROJECT = Path(__file__).resolve().parent.parent
README = PROJECT / "README.md"
GUIDE = PROJECT / "docs"
PAGES = [README, *sorted(GUIDE.glob("*.md"))]
UPDATE = os.environ.get("VANDREL_UPDATE_DOCS") == "1"

# Where the commands appear to run: the folder of the scene, as the pages
# print it in an absolute path.
SHOWN_FOLDER = "/srv/app"

FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
TREE_ENTRY = re.compile(r"^[├└]── (\S+)(?: {2,}(.*))?$")
MARK = "\x1e"


def blocks(text):
    """(language, body, start, end) of every fenced block of ``text``."""
    return [(m[1], m[2], m.start(2), m.end(2)) for m in FENCE.finditer(text)]


def tree_files(body):
    """The files a tree drawing shows (None where ``body`` is no tree):
    its first line names the folder, each entry a file and its content."""
    lines = body.splitlines()
    if not lines or not re.fullmatch(r"[\w.-]+/", lines[0]):
        return None
    folder, files, name, column = lines[0], {}, None, None
    for line in lines[1:]:
        entry = TREE_ENTRY.match(line)
        if entry:
            name, column = folder + entry[1], entry.start(2)
            files[name] = (entry[2] or "") + "\n"
        elif name and column > 0 and not line[:column].strip(" │"):
            files[name] += line[column:] + "\n"
        else:
            raise ValueError(f"not a line of a tree drawing: {line!r}")
    return files


def scenes(page):
    """The page's runnable blocks, grouped by the folder they run in:
    a list of (files, blocks), files None for the copy of examples/."""
    found = [[None, []]]
    for language, body, start, end in blocks(page.read_text()):
        if language == "text" and (files := tree_files(body)) is not None:
            found.append([files, []])
        elif language in ("console", "pycon"):
            found[-1][1].append((language, body, start, end))
    return [(files, runnable) for files, runnable in found if runnable]


def commands(body):
    """(command, expected output lines) of each ``$`` line of a block."""
    found = []
    for line in body.splitlines():
        if line.startswith("$ "):
            found.append((line[2:], []))
        else:
            found[-1][1].append(line)
    return found


def matches(expected, actual):
    if "..." in expected:
        cut = expected.index("...")
        return actual[:cut] == expected[:cut]
    return actual == expected


def environment():
    """The test's environment, without variables the pages' examples set
    (APP..., SHOP..., EXAMPLE...), with this Python first on PATH and
    output written as it is made, so that the order of standard output
    and standard error is a terminal's."""
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("APP", "SHOP", "EXAMPLE"))}
    env["PATH"] = f"{Path(sys.executable).parent}{os.pathsep}{env['PATH']}"
    env["PYTHONUNBUFFERED"] = "1"
    return env


def run_commands(folder, console_blocks):
    """Run the commands of the blocks in one shell, in order; what each
    printed, split at the marks written before each."""
    script = []
    for body in console_blocks:
        for command, _ in commands(body):
            script.append(f'status=$?; printf "{MARK}"; (exit $status)')
            script.append(command)
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder,
                          env=environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300)
    printed = done.stdout.replace(str(folder), SHOWN_FOLDER)
    return [part.rstrip("\n").split("\n") if part else []
            for part in printed.split(MARK)[1:]]


def run_doctest(body, name, monkeypatch):
    """Run a pycon block as a doctest in the current folder, with a fresh
    Loader."""
    from vandrel.loader import Loader
    for variable in list(os.environ):
        if variable.startswith(("APP", "SHOP", "EXAMPLE")):
            monkeypatch.delenv(variable)
    Loader._Loader__instance = None
    test = doctest.DocTestParser().get_doctest(body, {}, name, name, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    try:
        runner.run(test, out=report.append, clear_globs=True)
    finally:
        Loader._Loader__instance = None
    return "".join(report)


def scene_ids():
    return [(page, index) for page in PAGES
            for index in range(len(scenes(page)))]


@pytest.mark.parametrize("page, index", scene_ids(),
                         ids=lambda x: x.name if isinstance(x, Path) else x)
def test_examples_print_what_the_page_shows(page, index, tmp_path,
                                            monkeypatch):
    files, runnable = scenes(page)[index]
    folder = tmp_path / "app"
    folder.mkdir()
    if files is None:
        shutil.copytree(PROJECT / "examples", folder / "examples",
                        ignore=shutil.ignore_patterns("__pycache__"))
    else:
        write(folder, files)
    monkeypatch.chdir(folder if files else folder / "examples")
    for language, body, start, end in runnable:
        if language == "pycon":
            report = run_doctest(body, f"{page.name}:{start}", monkeypatch)
            assert not report, report
    consoles = [body for language, body, _, _ in runnable
                if language == "console"]
    outputs = iter(run_commands(folder, consoles))
    wrong, text = [], page.read_text()
    for language, body, start, end in runnable:
        if language != "console":
            continue
        shown = []
        for command, expected in commands(body):
            actual = next(outputs)
            if not matches(expected, actual):
                wrong.append(f"$ {command}\n  shown:   {expected}\n"
                             f"  printed: {actual}")
            kept = actual
            if "..." in expected:
                kept = actual[:expected.index("...")] + ["..."]
            shown += [f"$ {command}", *kept]
        if UPDATE:
            text = text.replace(body, "\n".join(shown) + "\n", 1)
    if UPDATE:
        page.write_text(text)
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_snippets_are_valid(page):
    for language, body, start, _ in blocks(page.read_text()):
        where = f"{page.name}, block at character {start}"
        if language == "python":
            compile(body, where, "exec")
        elif language == "yaml":
            yaml.safe_load(body)
        elif language == "json":
            json.loads(body)


def test_the_readme_is_a_front_page():
    """What it is, then the two commands that set everything up (run the
    example, run the tests) near the top; the rest is in the guide."""
    lines = README.read_text().splitlines()
    top = "\n".join(lines[:150])
    assert "bash scripts/run-example" in top
    assert "bash scripts/run-tests" in top
    assert len(lines) <= 300


def test_development_names_every_command_ci_runs():
    """.ci/run runs only what the development page tells a developer to
    run."""
    if not (PROJECT / ".ci" / "run").exists():
        pytest.skip("no .ci/run here (an unpacked sdist)")
    ci = (PROJECT / ".ci" / "run").read_text()
    named = (GUIDE / "development.md").read_text() + README.read_text()
    for script in sorted(set(re.findall(r"bash (scripts/[\w-]+)", ci))):
        assert f"bash {script}" in named


def test_the_guide_builds_with_the_codes_page_generated(tmp_path):
    pytest.importorskip("mkdocs")
    from vandrel.check.codes import declared
    site = tmp_path / "site"
    done = subprocess.run([sys.executable, "-m", "mkdocs", "build",
                           "--strict", "--site-dir", str(site)],
                          cwd=PROJECT, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    page = (site / "codes" / "index.html").read_text()
    rows = re.findall(r"<tr>\s*<td><code>(V\d{3})</code></td>\s*"
                      r"<td>(\w+)</td>", page)
    assert rows == [(code.code, code.severity.value) for code in declared()]


def test_every_option_of_the_command_line_is_in_the_guide():
    from vandrel.cli import _parser
    text = README.read_text() + "".join(page.read_text()
                                        for page in GUIDE.glob("*.md"))
    options = [option for action in _parser()._actions
               for option in action.option_strings if option[:2] == "--"]
    assert [option for option in options if not re.search(
        re.escape(option) + r"(?![\w-])", text)] == []
