"""Findings in the forms the tools that read them take: one emitter a
format, each ``emit(findings, root, out)``, writing the findings to the
text stream ``out``; ``root`` (a ``root.Root``) is the directory paths
are named from. Each finding's place says what it is and where it lies."""
from vandrel.check.formats import github, json_lines, records, sarif, text

#: The emitter of each format, by its name.
EMITTERS = {
    "text": text.emit,
    "json": records.emit_json,
    "yaml": records.emit_yaml,
    "json-lines": json_lines.emit,
    "github": github.emit,
    "sarif": sarif.emit,
}
