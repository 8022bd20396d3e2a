"""Findings in the forms the tools that read them take: one emitter a
format, each ``emit(findings, root, out)``, writing the findings to the
text stream ``out``; ``root`` (a ``root.Root``) is the directory paths
are named from. Each finding's place says what it is and where it lies.

Importing the package imports no format: ``emitter`` imports the module
of the one asked for, so that a run imports only the format it writes."""
import importlib

#: The module and function that write each format, by its name.
EMITTERS = {
    "text": ("text", "emit"),
    "json": ("records", "emit_json"),
    "yaml": ("records", "emit_yaml"),
    "json-lines": ("json_lines", "emit"),
    "github": ("github", "emit"),
    "sarif": ("sarif", "emit"),
}


def emitter(form):
    """The emitter of the format named ``form``."""
    module, function = EMITTERS[form]
    return getattr(importlib.import_module(f"{__name__}.{module}"), function)
