"""The emitters of vandrel.check.formats, on findings made for the test
about files of a real tree."""

import io
import json
import shutil

import pytest

from trees import write
from vandrel.check.codes import Severity
from vandrel.check.finding import Finding
from vandrel.check import check
from vandrel.check.formats import github, sarif
from vandrel.places import Place
from vandrel.check.formats.root import Root


def findings(errors, warnings, infos):
    made = []
    for severity, count in [(Severity.ERROR, errors),
                            (Severity.WARNING, warnings),
                            (Severity.INFO, infos)]:
        made += [Finding("V104", severity, f"{severity} {n}",
                         Place.file(f"conf/{severity}{n}.yml"))
                 for n in range(count)]
    return made


@pytest.mark.parametrize("counts, hidden", [
    ((10, 10, 10), {}),
    ((11, 0, 0), {"error": 1}),
    ((0, 0, 10), {}),
    ((0, 0, 11), {"notice": 2}),
    ((0, 11, 9), {"warning": 1}),
    ((0, 11, 10), {"warning": 1, "notice": 1}),
    ((25, 12, 3), {"error": 15, "warning": 2}),
])
def test_github_annotates_what_github_shows_and_counts_the_rest(
        in_tmp, counts, hidden):
    """GitHub shows 10 annotations of each level in a step: the findings
    beyond are plain lines of the log, and a last notice, within the ten
    it shows, says how many they are."""
    made = findings(*counts)
    write(in_tmp, {f.source: "x: 1\n" for f in made})
    out = io.StringIO()
    github.emit(made, Root(), out)
    lines = out.getvalue().split("\n")[:-1]
    annotated = [line for line in lines if line.startswith("::")]
    plain = [line for line in lines if not line.startswith("::")]
    assert len(plain) == sum(hidden.values())
    assert plain == [str(f) for f in made
                     if f"::{github.LEVELS[f.severity]} file={f.source}," not
                     in "\n".join(annotated)]
    for level in ("error", "warning", "notice"):
        assert sum(line.startswith(f"::{level} ") for line in annotated) <= 10
    if hidden:
        total = sum(hidden.values())
        counted = ", ".join(f"{n} {level}" for level, n in hidden.items())
        assert lines[-1] == (
            f"::notice title=vandrel::{total} finding(s) not shown as "
            f"annotations ({counted}): GitHub shows 10 of each level in a "
            f"step and 50 in a job; this step's log lists them all")
    else:
        assert len(annotated) == len(made)


def test_places_are_what_the_load_met_not_what_the_disk_holds_later(in_tmp):
    """The formats take each finding's place as the check made it: a file
    stays a file with its line, a directory a directory, after the tree
    is gone."""
    write(in_tmp, {"c/a.yaml": "x:\n  my key: 1\n", "c/b.yml": "y: 1\n"})
    (in_tmp / "empty").mkdir()
    findings = check(paths=["c", "empty"])
    shutil.rmtree(in_tmp / "c")
    (in_tmp / "empty").rmdir()
    out = io.StringIO()
    sarif.emit(findings, Root(), out)
    locations = [result["locations"][0]
                 for result in json.loads(out.getvalue())["runs"][0]
                 ["results"]]
    assert [(location.get("physicalLocation", {}).get("artifactLocation",
                                                      {}).get("uri"),
             location.get("physicalLocation", {}).get("region"),
             [logical["name"] for logical
              in location.get("logicalLocations", []) if "name" in logical])
            for location in locations] == [
        ("c/b.yml", None, []),
        (None, None, ["empty"]),
        ("c/a.yaml", {"startLine": 2, "startColumn": 3}, [])]
