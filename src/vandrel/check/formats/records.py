"""Findings as records: one JSON document or YAML list of them all."""
import dataclasses
import json

import yaml


def record(finding):
    """A finding's fields, its severity as a text."""
    return {**dataclasses.asdict(finding),
            "severity": finding.severity.value}


def dump(data, form):
    """``data`` as a JSON ("json") or YAML ("yaml") document, without its
    final line break."""
    if form == "yaml":
        return yaml.safe_dump(data, sort_keys=False, allow_unicode=True,
                              default_flow_style=False).rstrip("\n")
    return json.dumps(data, indent=2, ensure_ascii=False)


def emit_json(findings, places, out):
    out.write(dump([record(f) for f in findings], "json") + "\n")


def emit_yaml(findings, places, out):
    out.write(dump([record(f) for f in findings], "yaml") + "\n")
