"""GitHub Actions workflow commands: one annotation a finding.

``::error file=F,line=L,col=C,title=CODE::message``: an error, a warning
or a notice (info), on the file where the finding has one (relative to
the root), its line and column where the parser gave them. A finding
about a variable or a location that is no file is an annotation of the
run, its message led by the source. GitHub shows the first 10
annotations of each level in a step (and 50 in a job) and drops the rest;
when there are more, the findings beyond are written as plain lines, which
the step's log keeps, and a last notice says how many those are.
"""
from collections import Counter

from vandrel.check.codes import Severity
from vandrel.places import Kind

LEVELS = {Severity.ERROR: "error", Severity.WARNING: "warning",
          Severity.INFO: "notice"}

#: The annotations of each level GitHub shows in one step.
SHOWN = 10


def emit(findings, root, out):
    shown = _shown(findings)
    for finding, annotated in zip(findings, shown):
        out.write((_annotation(finding, root) if annotated
                   else str(finding)) + "\n")
    hidden = Counter(f.severity for f, annotated in zip(findings, shown)
                     if not annotated)
    if hidden:
        counts = ", ".join(f"{hidden[level]} {LEVELS[level]}"
                           for level in LEVELS if hidden[level])
        out.write(_command(
            "notice", [("title", "vandrel")],
            f"{hidden.total()} finding(s) not shown as annotations "
            f"({counts}): GitHub shows {SHOWN} of each level in a step and "
            f"50 in a job; this step's log lists them all") + "\n")


def _shown(findings):
    """Whether each finding is one GitHub shows: the first ``SHOWN`` of
    its level, and of the notices one fewer when the notice that counts
    the others is needed."""
    counts = Counter(f.severity for f in findings)
    limits = dict.fromkeys(LEVELS, SHOWN)
    if any(count > SHOWN for count in counts.values()):
        limits[Severity.INFO] = SHOWN - 1
    seen = Counter()
    shown = []
    for finding in findings:
        seen[finding.severity] += 1
        shown.append(seen[finding.severity] <= limits[finding.severity])
    return shown


def _annotation(finding, root):
    place = finding.place
    body = finding.body
    properties = []
    if place is not None and place.kind is Kind.FILE:
        properties.append(("file", root.relative(place) or place.path))
        if place.line is not None:
            properties.append(("line", place.line))
            if place.column is not None:
                properties.append(("col", place.column))
    elif place is not None:
        body = f"{place.name}: {body}"
    properties.append(("title", finding.code))
    return _command(LEVELS[finding.severity], properties, body)


def _command(level, properties, message):
    shown = ",".join(f"{name}={_escaped(str(value), property=True)}"
                     for name, value in properties)
    return f"::{level} {shown}::{_escaped(message)}"


def _escaped(text, property=False):
    """A text as a workflow command holds it: '%', CR and LF escaped, and
    in a property ':' and ',' too."""
    text = text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")
    if property:
        text = text.replace(":", "%3A").replace(",", "%2C")
    return text
