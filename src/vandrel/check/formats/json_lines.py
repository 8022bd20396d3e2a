"""JSON Lines: one finding a line, the record ``--format json`` lists."""
import json

from vandrel.check.formats.records import record


def emit(findings, root, out):
    for finding in findings:
        out.write(json.dumps(record(finding), ensure_ascii=False) + "\n")
