"""Findings as records: one JSON document or YAML list of them all."""
from vandrel.check.text import dump


def record(finding):
    """A finding's fields: its severity as a text, its place as the source's
    name, line and column, its key path as text (``key``) and as an array
    of keys (``key_path``)."""
    key = finding.key
    return {"code": finding.code, "severity": finding.severity.value,
            "message": finding.message, "source": finding.source,
            "key": None if key is None else str(key),
            "key_path": None if key is None else key.as_array(),
            "line": finding.line, "column": finding.column,
            "after_stop": finding.after_stop}


def emit_json(findings, root, out):
    out.write(dump([record(f) for f in findings], "json") + "\n")


def emit_yaml(findings, root, out):
    out.write(dump([record(f) for f in findings], "yaml") + "\n")
