"""Checks of the packages scripts/build-wheels makes; one line per problem.

    wheel_checks.py version PYPROJECT
        print the project's version (pyproject.toml is the one place it is
        written)
    wheel_checks.py contents WHEEL PYPROJECT README
        the wheel holds the package, its stubs and licence and nothing else,
        with the metadata pyproject.toml declares
    wheel_checks.py tags WHEEL PLATFORM SHOW_OUTPUT
        the wheel is tagged for this interpreter and for PLATFORM, its file
        name and its WHEEL file agree, and `auditwheel show` (its output in
        the file SHOW_OUTPUT) reports that same platform tag
    wheel_checks.py sdist SDIST PYPROJECT
        the source distribution is named for the version and holds what the
        build and the tests need

Run `contents` and `tags` with the interpreter the wheel is for. Exit
status 1 when any check fails, after printing every problem found.
"""

import email
import re
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

MODULES = ["exclusion", "extensions", "loader", "node"]
# Typed settings (Python, over the public API and the checker's recorder).
SETTINGS = ["__init__.py", "problems.py", "source.py"]
# The checker's package (Python tooling).
CHECKER = ["__init__.py", "checker.py", "codes.py", "explainer.py",
           "facts.py", "finding.py", "recorder.py", "suppressions.py",
           "text.py",
           *(f"rules/{name}.py" for name in
             ["__init__", "discovery", "environment", "model", "reading",
              "schema", "settings", "values"]),
           *(f"formats/{name}.py" for name in
             ["__init__", "github", "json_lines", "records", "root",
              "sarif", "text"])]


def project(pyproject):
    with open(pyproject, "rb") as file:
        return tomllib.load(file)["project"]


def contents(wheel_path, pyproject, readme):
    meta = project(pyproject)
    dist_info = f"{meta['name']}-{meta['version']}.dist-info"
    wheel = zipfile.ZipFile(wheel_path)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    expected = {
        "tools/common.py",
        *(f"vandrel/{name}" for name in
          ["__init__.py", "__main__.py", "cli.py", "keypath.py",
           "places.py", "positions.py", "tools_common.py", "py.typed"]),
        *(f"vandrel/check/{name}" for name in CHECKER),
        *(f"vandrel/settings/{name}" for name in SETTINGS),
        *(f"vandrel/{name}{suffix}" for name in MODULES),
        *(f"vandrel/{name}.pyi" for name in MODULES),
        *(f"{dist_info}/{name}" for name in
          ["METADATA", "WHEEL", "RECORD", "licenses/LICENSE"]),
    }
    # auditwheel writes entries for the directories too.
    names = {name for name in wheel.namelist() if not name.endswith("/")}
    problems = [f"missing: {name}" for name in sorted(expected - names)]
    problems += [f"unexpected: {name}" for name in sorted(names - expected)]
    if problems:
        return problems

    # The description holds non-ASCII text (the README's tree drawing):
    # parse the metadata as the UTF-8 text it is, not as bytes.
    metadata = email.message_from_string(
        wheel.read(f"{dist_info}/METADATA").decode("utf-8"))
    # Metadata may list a specifier set's parts in another order.
    requires_python = set(meta["requires-python"].split(","))
    checks = {
        "Version": metadata["Version"] == meta["version"],
        "License-Expression": metadata["License-Expression"] == meta["license"],
        "Requires-Python":
            set(metadata["Requires-Python"].split(",")) == requires_python,
        "Requires-Dist": set(meta["dependencies"])
        <= set(metadata.get_all("Requires-Dist")),
        "Classifier": set(meta["classifiers"])
        == set(metadata.get_all("Classifier")),
        "Description": metadata.get_payload().strip()
        == Path(readme).read_text(encoding="utf-8").strip(),
        "Description-Content-Type":
            metadata["Description-Content-Type"] == "text/markdown",
        "no Project-URL": metadata["Project-URL"] is None,
    }
    problems += [f"metadata: {name} is not what pyproject.toml says"
                 for name, good in checks.items() if not good]
    licence = wheel.read(f"{dist_info}/licenses/LICENSE").decode()
    if "Copyright (c) 2026 The vandrel developers" not in licence:
        problems.append("licence text")
    return problems


def file_name_tags(wheel_path):
    """The tags a wheel's file name stands for, e.g. {"cp312-cp312-linux_x86_64"}."""
    python, abi, platforms = Path(wheel_path).name[:-len(".whl")].split("-")[2:]
    return {f"{python}-{abi}-{platform}" for platform in platforms.split(".")}


def tags(wheel_path, platform, show_output):
    problems = []
    name_tags = file_name_tags(wheel_path)
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    wanted = f"{interpreter}-{interpreter}-{platform}"
    if wanted not in name_tags:
        problems.append(f"tag: the wheel is tagged {sorted(name_tags)}, "
                        f"not {wanted}")
    with zipfile.ZipFile(wheel_path) as wheel:
        (wheel_file,) = [name for name in wheel.namelist()
                         if name.endswith(".dist-info/WHEEL")]
        recorded = set(email.message_from_bytes(
            wheel.read(wheel_file)).get_all("Tag"))
    if recorded != name_tags:
        problems.append(f"tag: the WHEEL file says {sorted(recorded)}, the "
                        f"file name {sorted(name_tags)}")
    # auditwheel wraps its lines; the tag stands in quotes after this text.
    text = " ".join(Path(show_output).read_text().split())
    found = re.search(r"is consistent with the following platform tag: "
                      r'"([^"]+)"', text)
    if not found:
        problems.append("tag: `auditwheel show` reported no platform tag")
    elif found[1] != platform:
        problems.append(f"tag: `auditwheel show` reports {found[1]}, but the "
                        f"wheel is tagged {platform}")
    return problems


def sdist(sdist_path, pyproject):
    meta = project(pyproject)
    top = f"{meta['name']}-{meta['version']}"
    if Path(sdist_path).name != f"{top}.tar.gz":
        return [f"sdist: named {Path(sdist_path).name}, not {top}.tar.gz"]
    with tarfile.open(sdist_path) as archive:
        names = set(archive.getnames())
    needed = ["pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md",
              "src/vandrel/runtime/ref.hpp", "src/vandrel/loader.cpp",
              "src/vandrel/loader.pyi", "src/vandrel/tools_common.py",
              "src/vandrel/py.typed", "src/tools/common.py",
              "tests/conftest.py", "examples/app.py", "mkdocs.yml",
              "docs/index.md", "scripts/mkdocs_hooks.py"]
    return [f"sdist lacks {name}" for name in needed
            if f"{top}/{name}" not in names]


def main(command, *args):
    if command == "version":
        print(project(*args)["version"])
        return 0
    problems = {"contents": contents, "tags": tags, "sdist": sdist}[command](
        *args)
    for problem in problems:
        print(f"{Path(args[0]).name}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
