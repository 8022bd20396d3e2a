"""A SARIF 2.1.0 log: one run, a rule for every code, a result for every
finding.

A rule: the code as its id, its description as the short and the full
description, the guide's guidance and how to accept such findings as its
help, its severity as the default level. A result: the code, the level
(error, warning, note), the message (led by the key path), and where it
is: a file as a physical location, relative to the root (``%SRCROOT%``)
where it lies below it, with the line and column where the parser gave
them; a variable, a directory or a location that names nothing as a
logical location naming it. The key path is a logical location too (its
fully qualified name in the notation of ``vandrel.keypath``). A
finding with neither source nor key (about the settings) has no location.
"""
import os
from pathlib import Path
from urllib.parse import quote

from vandrel.check.codes import Severity, declared
from vandrel.check.text import dump
from vandrel.places import Kind

SCHEMA = ("https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/"
          "schemas/sarif-schema-2.1.0.json")
LEVELS = {Severity.ERROR: "error", Severity.WARNING: "warning",
          Severity.INFO: "note"}
ROOT = "%SRCROOT%"
#: The kind of logical location each kind of place is.
LOGICAL = {Kind.VARIABLE: "variable", Kind.DIRECTORY: "resource",
           Kind.LOCATION: "resource"}


def emit(findings, root, out):
    # Imported only when a log is written: importlib.metadata brings
    # zipfile, email and more, which no other run needs.
    from importlib import metadata

    codes = declared()
    index = {code.code: position for position, code in enumerate(codes)}
    run = {
        "tool": {"driver": {"name": "vandrel",
                            "version": metadata.version("vandrel"),
                            "rules": [_rule(code) for code in codes]}},
        "originalUriBaseIds": {ROOT: {"uri": root.uri}},
        "columnKind": "unicodeCodePoints",
        "results": [_result(finding, index, root)
                    for finding in findings],
    }
    log = {"$schema": SCHEMA, "version": "2.1.0", "runs": [run]}
    out.write(dump(log, "json") + "\n")


def _rule(code):
    accept = ("To accept such findings: {}, or {} where a shell mask "
              "matches the source or the key path.")
    options = (f"--ignore-code {code}", f"--ignore-code '{code}:MASK'")
    return {
        "id": code.code,
        "shortDescription": {"text": code.description},
        "fullDescription": {"text": code.description},
        "help": {
            "text": f"{code.guidance.replace('`', '')}.\n\n"
                    + accept.format(*options),
            "markdown": f"{code.guidance}.\n\n"
                        + accept.format(*(f"`{o}`" for o in options))},
        "defaultConfiguration": {"level": LEVELS[code.severity]},
    }


def _result(finding, index, root):
    result = {"ruleId": finding.code, "ruleIndex": index[finding.code],
              "level": LEVELS[finding.severity],
              "message": {"text": finding.body}}
    location = _location(finding, root)
    if location:
        result["locations"] = [location]
    return result


def _location(finding, root):
    place = finding.place
    location = {}
    if place is not None and place.kind is Kind.FILE:
        physical = {"artifactLocation": _artifact(place, root)}
        if place.line is not None:
            region = {"startLine": place.line}
            if place.column is not None:
                region["startColumn"] = place.column
            physical["region"] = region
        location["physicalLocation"] = physical
    logical = []
    if place is not None and place.kind is not Kind.FILE:
        logical.append({"name": place.name, "kind": LOGICAL[place.kind]})
    if finding.key is not None:
        logical.append({"fullyQualifiedName": str(finding.key),
                        "kind": "property"})
    if logical:
        location["logicalLocations"] = logical
    return location


def _artifact(place, root):
    """A relative URI below the root; a file URI outside it. The bytes of
    the name, percent-encoded, whatever its encoding."""
    relative = root.relative(place)
    if relative is None:
        return {"uri": Path(place.path).as_uri()}
    return {"uri": quote(os.fsencode(relative)), "uriBaseId": ROOT}
