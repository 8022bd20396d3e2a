"""Reading: files that failed to load, and sources the load stopped on
(V2xx)."""
import json
import os
import traceback

import yaml

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.text import error_text
from vandrel.extensions import Extensions
from vandrel.places import Place
from vandrel.positions import yaml_documents

_NOT_A_MAPPING = "Expected dict, got "


def reads(facts):
    """For every source in merge order: its "Failed to load" line (a file
    that cannot be opened at all is V102, see discovery), then what stopped
    the load there."""
    for step in facts.steps:
        if step.failure_line is not None and \
                not isinstance(step.failure, OSError):
            yield _failed_read(step)
        if step.raised is not None:
            yield _stop(step)


def _failed_read(step):
    error = step.failure
    place = step.place
    if isinstance(error, yaml.composer.ComposerError):
        documents = _documents(step)
        if documents is not None:
            return documents
    if error is None:  # (the line was printed outside the reader's handler)
        reason = step.failure_line.removeprefix(
            f'Failed to load "{step.source}": ')
    else:
        reason, line, column = _parse_failure(error, step)
        if line is not None:
            place = place.at(line, column)
    return Finding.of(codes.FAILED_TO_LOAD,
                      f"failed to load: {reason}; the load goes on without "
                      f"this file's values. Fix the file", place=place)


def _documents(step):
    """V205 for a YAML file whose documents each load, but are several."""
    if step.loaded is None:
        return None
    starts = yaml_documents(step.loaded.text)
    if starts is None or len(starts) < 2:
        return None
    more = f" and {len(starts) - 2} more" if len(starts) > 2 else ""
    return Finding.of(
        codes.SEVERAL_DOCUMENTS,
        f"holds {len(starts)} YAML documents, the second beginning at line "
        f"{starts[1]}{more}: a configuration file holds one document, so "
        f"the file fails to load and the load goes on without its values. "
        f"Keep one document in the file (a file for each, or the documents "
        f"merged into one mapping)", place=step.place.at(starts[1]))


def _parse_failure(error, step):
    """A parser's reason, line and column (1-based), where it gives them."""
    if isinstance(error, json.JSONDecodeError):
        return f"not valid JSON: {error.msg}", error.lineno, error.colno
    if isinstance(error, yaml.MarkedYAMLError):
        reason = " ".join(part for part in (error.context, error.problem)
                          if part)
        mark = error.problem_mark or error.context_mark
        if mark is None:
            return f"not valid YAML: {reason}", None, None
        return f"not valid YAML: {reason}", mark.line + 1, mark.column + 1
    if isinstance(error, yaml.YAMLError):
        return f"not valid YAML: {error}", None, None
    if isinstance(error, UnicodeDecodeError):
        return f"not UTF-8 text: {error}", None, None
    if isinstance(error, SyntaxError) and step.kind == Extensions.py:
        return f"not valid Python: {error.msg}", error.lineno, error.offset
    line = None
    if step.kind == Extensions.py:
        # The innermost line of the file itself in the traceback.
        file = os.path.abspath(step.source)
        for frame, number in traceback.walk_tb(error.__traceback__):
            if os.path.abspath(frame.f_code.co_filename) == file:
                line = number
    return f"raised {error_text(error)}", line, None


def _stop(step):
    error = step.raised
    if step.raised_merging:
        whose = "its" if step.path is None else "this file's"
        return Finding.of(codes.LOAD_STOPPED,
                          f"the load stopped while merging {whose} values: "
                          f"{error_text(error)}", place=step.place)
    if step.path is None:
        return Finding.of(codes.LOAD_STOPPED,
                          f"the load stopped while reading it: "
                          f"{error_text(error)}", place=step.place)
    if isinstance(error, TypeError) and \
            str(error).startswith(_NOT_A_MAPPING):
        got = str(error).removeprefix(_NOT_A_MAPPING)
        return Finding.of(codes.NOT_A_MAPPING,
                          f"the top-level value is of type {got}, not a "
                          f"mapping: the load stops here with TypeError "
                          f"({error}) and no later source is read. Put the "
                          f"values under keys", place=step.place)
    if isinstance(error, SystemExit):
        return Finding.of(codes.ENDED_THE_PROCESS,
                          f"ended the process while it ran (SystemExit: "
                          f"{error.code!r}): the load stops here, and so "
                          f"would the application. A configuration file "
                          f"must not call sys.exit", place=step.place)
    return Finding.of(codes.LOAD_STOPPED,
                      f"the load stopped while reading this file: "
                      f"{error_text(error)}", place=step.place)


def load_failure(facts):
    """What ended the load outside any source: discovery, or the ignore
    rules. (A path it could not look at is V102, see discovery.)"""
    error = facts.failure
    if error is None or any(step.raised is error for step in facts.steps) \
            or isinstance(error, OSError) and error.filename is not None:
        return
    if facts.asking is not None:
        yield Finding.of(codes.LOAD_STOPPED,
                         f"the load stopped while asking the ignore rules "
                         f"about this file: {error_text(error)}",
                         place=Place.file(facts.asking))
    else:
        yield Finding.of(codes.LOAD_STOPPED,
                         f"the load stopped: {error_text(error)}")
