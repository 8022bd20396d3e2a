"""``python -m vandrel``: the configuration an application would see.

Builds a ``Loader`` from the command line and prints the merged
configuration, one value of it, the sources in merge order, where every
value came from, or what the load forgave (``--check``). The loading is the
loader's own: a subclass made afresh for each run (see
``vandrel.check.recorder``) records the readers and the merge as the
ordinary load calls them.

A plain load is what pre-commit hooks and deploy scripts run, every time:
of the checker's package it imports the recorded load and the texts values
are written with, nothing else. The functions that check, explain and
write findings import what they use (the format they write, no other).
"""
import argparse
import contextlib
import dataclasses
import io
import json
import math
import os
import sys

from vandrel.check.recorder import Recorder, WatchedRules, silent_locations
from vandrel.check.text import REDACTED, dump, masks_of, one_line
from vandrel.exclusion import LoaderIgnore
from vandrel.keypath import KeyPath, covered, lookup
from vandrel.loader import Loader

ENVIRONMENT = "environment"

#: Formats of findings only, and the outputs JSON Lines has records for.
FINDING_FORMATS = ("github", "sarif")
LINE_RECORDS = "json-lines"

EXAMPLES = """\
examples:
  python -m vandrel configs env --env-prefix APP --env-separator __
  python -m vandrel configs --format yaml
  python -m vandrel configs --get database.host
  python -m vandrel configs --get 'logging.loggers."myapp.db".level'
  python -m vandrel configs env --env-prefix APP --env-separator __ --origins
  python -m vandrel configs --sources
  python -m vandrel configs --redact '*password*' --redact '*token*'
  python -m vandrel configs env --env-prefix APP --env-separator __ --check
  python -m vandrel configs env --env-prefix APP --env-separator __ \\
      --explain database.port
  python -m vandrel configs --check --schema schema.yaml --format json
  python -m vandrel configs env --env-prefix APP --env-separator __ \\
      --check --model app.settings:Settings
  python -m vandrel configs --check --ignore-code V104 \\
      --ignore-code 'V201:legacy/*'
  python -m vandrel configs --check --format github
  python -m vandrel configs --check --format sarif --sarif-files-only \\
      --exit-zero > vandrel.sarif
  python -m vandrel configs --check --format json-lines
  python -m vandrel configs --strict > config.json

A KEY.PATH names keys from the top down, joined by dots; a key that
holds anything but letters, digits, '_' and '-' is quoted, a list position
stands in brackets: db.port, logging.loggers."myapp.db".level,
hosts[0].name. It reaches the key spelt so, or else one that differs only
in '-' and '_' (as Node reads them), and says which.

Values that JSON or YAML cannot represent (tuples, sets, bytes, objects
made by Python configuration files) are printed as their repr() text.
Diagnostics of the load ("warning: ...", "Failed to load ...") go to
standard error.

exit status, the same with every --format:
  0    done; with --check or --strict: no error-level finding (with
       --check --exit-zero: whatever it found)
  1    --check or --strict found an error-level finding; --get or
       --explain found no such key; the load raised
  2    a wrong option or argument; a configuration file ended the process
       (sys.exit) during the load
  130  interrupted (Ctrl-C) during the load
"""


# --- sources and origins -----------------------------------------------------


def _origin_text(origin):
    """A file's path as given, or the environment variable's name."""
    if origin is None:
        return "unknown"
    if origin.variable:
        return f"{ENVIRONMENT}: {origin.source}"
    return origin.source


# --- plain data for printing -------------------------------------------------


def _key_text(key):
    """A key as JSON and YAML write it: a text as it is, anything else as
    its repr."""
    return key if type(key) is str else repr(key)


def _plain(value, masks, path=(), active=None):
    """``value`` (found at the key path ``path``) as JSON and YAML can hold
    it: dicts with text keys, lists, texts, finite numbers, booleans and
    None; anything else as its repr. Values under keys matching a redaction
    mask (a ``KeyMask``, by name or key path) become "***"."""
    active = set() if active is None else active
    if isinstance(value, dict) or isinstance(value, list):
        if id(value) in active:
            return repr(value)
        active.add(id(value))
        try:
            if isinstance(value, list):
                return [_plain(item, masks, path, active) for item in value]
            return {_key_text(key): (REDACTED
                                     if covered((*path, key), masks)
                                     else _plain(item, masks, (*path, key),
                                                 active))
                    for key, item in value.items()}
        finally:
            active.discard(id(value))
    if value is None or type(value) in (str, bool, int):
        return value
    if type(value) is float and math.isfinite(value):
        return value
    return repr(value)


def _scalar(data, form):
    """A scalar as ``--get`` prints it. Without a format, raw, as jq -r
    prints it: a text as it is, any other scalar as JSON writes it. With
    --format json or yaml, a document of that format, which tells the text
    "true" from the boolean true."""
    if form is None:
        return data if isinstance(data, str) else json.dumps(data)
    # YAML ends a document holding a plain scalar with "...".
    return dump(data, form).removesuffix("\n...")


def _leaves(tree, prefix=()):
    """Every leaf of ``tree`` as (key path, value); an empty dict is a leaf."""
    for key, value in tree.items():
        path = (*prefix, key)
        if isinstance(value, dict) and value:
            yield from _leaves(value, path)
        else:
            yield path, value


# --- command line ------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line, exit status 2."""
        self.exit(2, f"{self.prog}: error: {message}\n")


def _parser():
    parser = _Parser(
        prog="python -m vandrel",
        description="Load configuration as an application's Loader would "
                    "and print the merged result.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "locations", nargs="*", metavar="LOCATION",
        help="configuration files or directories, searched recursively; "
             "'env' stands for the process environment "
             "(default: ./configs)")
    loading = parser.add_argument_group("loading")
    loading.add_argument(
        "--env-prefix", metavar="PREFIX",
        help="read only variables named PREFIX + separator + ..., "
             "e.g. --env-prefix APP (default: every variable)")
    loading.add_argument(
        "--env-separator", metavar="SEP",
        help="separator of nesting levels in variable names, e.g. "
             "--env-separator __ reads APP__DB__HOST as db.host "
             "(default: ':')")
    loading.add_argument(
        "--extension", action="append", metavar="EXT", dest="extensions",
        help="accept files of this kind (py, yaml, json, env); repeat for "
             "several, e.g. --extension yaml --extension json "
             "(default: all four)")
    loading.add_argument(
        "--order", metavar="KINDS",
        help="comma-separated merge order of kinds, later ones win, e.g. "
             "--order py,json,yaml,env (default: py,yaml,json,env)")
    ignoring = parser.add_argument_group(
        "ignore rules (each may be repeated)")
    for option, meta, example in [
            ("file", "FILE", "--ignore-file secrets.yaml (by file name, in "
                             "any directory)"),
            ("file-mask", "MASK", "--ignore-file-mask '*.local.yaml'"),
            ("path", "PATH", "--ignore-path configs/legacy (and everything "
                             "below it)"),
            ("path-mask", "MASK", "--ignore-path-mask '*/drafts/*'"),
            ("env-name", "NAME", "--ignore-env-name APP__SECRET"),
            ("env-name-mask", "MASK", "--ignore-env-name-mask 'APP__TMP*'")]:
        ignoring.add_argument(f"--ignore-{option}", action="append",
                              default=[], metavar=meta, help=f"e.g. {example}")
    output = parser.add_argument_group("output")
    output.add_argument(
        "--format", choices=("json", "yaml", LINE_RECORDS, *FINDING_FORMATS),
        help="output format, e.g. --format yaml (default: json; for "
             "--check, one line per finding; for --sources, one line per "
             "source). For --check, --origins and --sources also "
             "json-lines, one record a line; for --check also github "
             "(workflow commands: an annotation a finding) and sarif (a "
             "SARIF 2.1.0 log), whose file paths are relative to the "
             "current directory, the repository's root")
    shown = output.add_mutually_exclusive_group()
    shown.add_argument(
        "--get", metavar="KEY.PATH",
        help="print only the value at this key path, e.g. --get "
             "database.host or --get 'logging.loggers.\"myapp.db\".level' "
             "(see below); a subtree prints in the chosen format; a scalar "
             "prints raw (a text as it is, as jq -r prints it), or with "
             "--format json or yaml as a document of that format (a text "
             "in quotes: \"true\" is not true); exit status 1 when absent")
    shown.add_argument(
        "--sources", action="store_true",
        help="list the sources in the order they are merged (later ones "
             "win): kind and path, or the environment, e.g. "
             "'yaml<TAB>configs/app.yaml'; with --format, records of the "
             "kind and the path (null for the environment)")
    shown.add_argument(
        "--origins", action="store_true",
        help="print every leaf key path with its value and the source that "
             "set it last, a file or an environment variable, e.g. "
             "{\"key\": \"db.host\", \"value\": \"h\", \"source\": "
             "\"environment: APP__DB__HOST\"}")
    shown.add_argument(
        "--explain", metavar="KEY.PATH",
        help="explain one value: every source that set this key path, "
             "or a mapping above it, in merge order, with what each "
             "did (set, replaced, ...), the value it set and the one it "
             "replaced, the file's line and column where the parser gives "
             "them; '*' marks the value the configuration holds; then the "
             "findings of the check that touch the key, e.g. --explain "
             "database.port (JSON or YAML records with --format); exit "
             "status 1 when no source sets it")
    shown.add_argument(
        "--check", action="store_true",
        help="print what the load forgave instead of the configuration: "
             "one line per finding, 'SOURCE: CODE message' (JSON or YAML "
             "records with --format); exit status 1 when any finding is an "
             "error")
    output.add_argument(
        "--redact", action="append", default=[], metavar="MASK",
        help="print *** instead of the values of keys matching this shell "
             "mask, in any case and with '-' and '_' alike; a mask matches "
             "a key's name or its key path, e.g. --redact '*password*' or "
             "--redact database.password")
    checking = parser.add_argument_group("checking")
    checking.add_argument(
        "--strict", action="store_true",
        help="check the configuration first: when any finding is an error, "
             "print the findings on standard error, nothing on standard "
             "output, and exit with status 1")
    checking.add_argument(
        "--ignore-code", action="append", default=[], metavar="CODE[:MASK]",
        help="with --check or --strict: accept the findings of this code, "
             "e.g. --ignore-code V104; with a shell mask, only where it "
             "matches the source (at its end) or the key path, e.g. "
             "--ignore-code 'V104:legacy/*.yml' or --ignore-code "
             "V303:version. A suppression that matches nothing is "
             "reported (V901). Repeatable")
    checking.add_argument(
        "--exit-zero", action="store_true",
        help="with --check: exit with status 0 even when a finding is an "
             "error (a wrong option, a configuration that ended the "
             "process and an interruption keep theirs), e.g. for the step "
             "that writes a SARIF log to upload")
    checking.add_argument(
        "--sarif-files-only", action="store_true",
        help="with --format sarif: only the findings about a file become "
             "results; GitHub code scanning refuses a log with a result "
             "that names no file. Standard error counts those left out")
    checking.add_argument(
        "--schema", metavar="FILE",
        help="with --check or --strict: validate the merged configuration "
             "against this JSON Schema (a JSON or YAML file; draft 2020-12 "
             "unless it names another), e.g. --schema schema.yaml; needs "
             "jsonschema (pip install 'vandrel[schema]')")
    checking.add_argument(
        "--model", metavar="MODULE:NAME",
        help="with --check, --strict or --explain: validate the merged "
             "configuration against the application's own model, NAME in "
             "MODULE (imported from the current directory, as python -m "
             "does), e.g. --model app.settings:Settings: a pydantic model, "
             "a dataclass, a TypedDict; a finding for each value it "
             "refuses (V610 to V613); needs pydantic (pip install "
             "'vandrel[pydantic]')")
    return parser


def _check_arguments(parser, args):
    supported = Loader.supported_extensions
    for ext in args.extensions or []:
        if ext.lower() not in supported:
            parser.error(f"--extension: {ext!r} is not one of "
                         f"{', '.join(supported)}")
    if args.env_separator == "":
        parser.error("--env-separator: must not be empty")
    if args.order is not None and \
            not all(kind.strip() for kind in args.order.split(",")):
        parser.error(f"--order: {args.order!r} holds an empty kind; name "
                     f"kinds separated by commas, e.g. --order "
                     f"py,yaml,json,env")
    if "" in args.redact:
        parser.error("--redact: a mask must not be empty")
    for option, key in [("--get", args.get), ("--explain", args.explain)]:
        if key is not None:
            try:
                KeyPath.parse(key)
            except ValueError as error:
                parser.error(f"{option}: {error}")
    for option, given in [("--schema", args.schema is not None),
                          ("--ignore-code", args.ignore_code),
                          ("--model", args.model is not None)]:
        if given and not (args.check or args.strict or args.explain):
            parser.error(f"{option}: needs --check, --strict or --explain")
    if args.format in FINDING_FORMATS and not args.check:
        parser.error(f"--format {args.format}: writes findings; it needs "
                     f"--check")
    if args.format == LINE_RECORDS and \
            not (args.check or args.origins or args.sources):
        parser.error(f"--format {LINE_RECORDS}: writes one record a line; "
                     f"it needs --check, --origins or --sources")
    if args.exit_zero and (args.strict or not args.check):
        parser.error("--exit-zero: needs --check, and not --strict")
    if args.sarif_files_only and args.format != "sarif":
        parser.error("--sarif-files-only: needs --format sarif")
    # The loader accepts any kind in the order; one it does not know
    # matches no source, which is worth a word.
    for kind in _order(args) or []:
        if kind not in supported:
            print(f"{parser.prog}: warning: --order: {kind!r} is not one of "
                  f"{', '.join(supported)}; it matches no source, and the "
                  f"kinds the order leaves out rank last", file=sys.stderr)


def _order(args):
    return None if args.order is None else [
        kind.strip() for kind in args.order.split(",")]


def _settings(args):
    ignore = LoaderIgnore(
        files=args.ignore_file, file_masks=args.ignore_file_mask,
        paths=args.ignore_path, path_masks=args.ignore_path_mask,
        env_names=args.ignore_env_name,
        env_name_masks=args.ignore_env_name_mask)
    return dict(paths=args.locations, env_prefix=args.env_prefix,
                env_separator=args.env_separator, ignore=ignore,
                extensions=args.extensions, order=_order(args))


def _load(args, recorder):
    """The plain load; returns what it asked its ignore rules (see
    ``_warn_of_silent_locations``)."""
    settings = _settings(args)
    watched = WatchedRules(settings["ignore"])
    # The loader prints its diagnostics, and configuration files print what
    # they print; standard output is this command's, they go to standard
    # error.
    with contextlib.redirect_stdout(sys.stderr):
        recorder.load({**settings, "ignore": watched})
    return watched.paths


def _warn_of_silent_locations(parser, recorder, asked_paths):
    """A line on standard error for each location that is there but gives
    no source (no file under it read: ignored, or of a kind not accepted),
    which the output alone cannot tell from an empty one. A missing
    location has the loader's own warning."""
    for location in silent_locations(recorder.locations, asked_paths,
                                     recorder.accepted_kinds):
        print(one_line(f'{parser.prog}: warning: "{format(location, "")}" '
                       f'contributes nothing; --check tells why'),
              file=sys.stderr)


def _quoting_hint(config, text):
    """Where ``text`` reaches nothing, a key path that names keys holding
    dots whose joined names spell ``text``: the hint to quote them
    ('' where there is none)."""
    pending = [(config, (), "")]
    while pending:
        node, path, spelt = pending.pop()
        if not isinstance(node, dict):
            continue
        for key, value in node.items():
            if not isinstance(key, str):
                continue
            joined = f"{spelt}.{key}" if path else key
            if joined == text:
                return (f"; a key that holds a dot is quoted: "
                        f"{KeyPath((*path, key))}")
            if text.startswith(f"{joined}."):
                pending.append((value, (*path, key), joined))
    return ""


def _not_found(parser, text, config):
    print(f"{parser.prog}: error: key {text!r} not found"
          f"{_quoting_hint(config, text)}", file=sys.stderr)


def _print_findings(findings, form, file, root, suppressed=None,
                    left_out=()):
    """The findings in ``form`` (one line each for None), then on standard
    error how many there are, with those suppressed where any may be, and
    those ``left_out`` of the output."""
    from vandrel.check.codes import Severity
    from vandrel.check.formats import emitter

    if form in (None, "json", "yaml"):
        emitter(form or "text")(findings, root, file)
    else:
        with _utf8(file) as out:
            emitter(form)(findings, root, out)
    every = [*findings, *left_out]
    counts = {severity: sum(f.severity is severity for f in every)
              for severity in Severity}
    print(f"{len(every)} finding(s): "
          + ", ".join(f"{count} {severity.value}"
                      for severity, count in counts.items())
          + ("" if suppressed is None else f"; {suppressed} suppressed")
          + (f"; {len(left_out)} not in the SARIF log, which has only "
             f"those about a file" if left_out else ""),
          file=sys.stderr)


@contextlib.contextmanager
def _utf8(stream):
    """``stream``, writing UTF-8 whatever the locale: JSON Lines, SARIF
    and GitHub's workflow commands are read as UTF-8. A name that is not
    (a file name's undecodable bytes) is written with backslash escapes,
    which a JSON text reads back as the same characters."""
    buffer = getattr(stream, "buffer", None)
    if buffer is None:  # a stream of text only
        yield stream
        return
    stream.flush()
    out = io.TextIOWrapper(buffer, encoding="utf-8",
                           errors="backslashreplace", newline="\n")
    try:
        yield out
    finally:
        out.flush()
        out.detach()


def _print_explanation(explanation, form, config):
    """The explanation as a table (or records), and the exit status."""
    if form is not None:
        from vandrel.check.formats.records import record

        data = dataclasses.asdict(explanation)
        data["matched"] = _text(explanation.matched)
        for entry, given in zip(data["entries"], explanation.entries):
            entry["action"] = entry["action"].value
            entry["key"] = _text(given.key)
        data["findings"] = [record(f) for f in explanation.findings]
        print(dump(_plain(data, ()), form))
    elif not explanation.entries:
        print(one_line(f"{explanation.key}: no source sets it"
                       f"{_quoting_hint(config, explanation.key)}"))
    else:
        _print_entries(explanation)
    return 0 if explanation.found else 1


def _text(path):
    return None if path is None else str(path)


def _print_entries(explanation):
    head = explanation.matched or KeyPath.parse(explanation.key)
    winner = next((e for e in explanation.entries if e.winner), None)
    if not explanation.found:
        print(one_line(f"{head}: not in the configuration"))
    else:
        source = f", from {winner.source}" if winner else ""
        asked = (f" (asked as {explanation.key}: '-' and '_' read alike)"
                 if explanation.loose else "")
        print(one_line(f"{head} = {_shown(explanation.value)}{source}"
                       f"{asked}"))
    rows = [["", "#", "kind", "source", "action"]]
    rows += [[one_line(cell) for cell in _entry_row(entry, head)]
             for entry in explanation.entries]
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width
                        in zip(row, widths)) + "  " + row[4])
    if explanation.findings:
        print("findings:")
        for finding in explanation.findings:
            print(finding)


def _entry_row(entry, head):
    from vandrel.check.explainer import Action

    where = entry.source
    if entry.line is not None:
        where += f":{entry.line}:{entry.column}"
    action = entry.action.value
    if entry.key is not None and entry.key != head:
        action += f" at {entry.key}"
    if entry.action is not Action.LOST:
        action += f": {_shown(entry.value)}"
    if entry.action in (Action.REPLACED, Action.REPLACED_KIND):
        action += f" (was {_shown(entry.replaced)})"
    if entry.after_stop:
        action += " [after the stop: the load never gets here]"
    return ["*" if entry.winner else "", str(entry.position), entry.kind,
            where, action]


def _shown(value):
    """A value as JSON writes it: a text in quotes, so that "5432" and 5432
    read apart; a hidden one as ***."""
    if value == REDACTED:
        return REDACTED
    return json.dumps(_plain(value, ()), ensure_ascii=False)


def _failed(findings):
    from vandrel.check.codes import Severity

    return any(f.severity is Severity.ERROR for f in findings)


def main(argv=None):
    parser = _parser()
    args = parser.parse_intermixed_args(argv)
    _check_arguments(parser, args)
    checking = args.check or args.strict or args.explain is not None
    if checking:
        validator, suppressions = _checking(parser, args)
        model = None if args.model is None else _model(parser, args.model)
    recorder = Recorder()
    try:
        if checking:
            report = _checked(args, validator, suppressions, recorder,
                              model)
            asked_paths = report.facts.asked_paths
        else:
            asked_paths = _load(args, recorder)
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted{_while(recorder)}",
              file=sys.stderr)
        return 130
    except SystemExit as exc:
        print(f"{parser.prog}: error: a configuration file ended the "
              f"process{_while(recorder)} (SystemExit: {exc.code!r})",
              file=sys.stderr)
        return 2
    except Exception as exc:  # noqa: BLE001 - reported, not hidden
        print(f"{parser.prog}: error: {type(exc).__name__}: {exc}",
              file=sys.stderr)
        return 1
    if checking:
        from vandrel.check.formats.root import Root

        suppressed = report.suppressed if suppressions else None
        root = Root()
        if args.check:
            _print_check(args, report.findings, root, suppressed)
            return 0 if args.exit_zero or not _failed(report.findings) \
                else 1
        if args.strict and _failed(report.findings):
            _print_findings(report.findings, None, sys.stderr, root,
                            suppressed)
            return 1
    if args.explain is not None:
        return _print_explanation(report.explanation, args.format,
                                  report.facts.result)
    _warn_of_silent_locations(parser, recorder, asked_paths)
    return _show(parser, args, recorder)


def _print_check(args, findings, root, suppressed):
    left_out = []
    if args.sarif_files_only:
        about_files = [_about_a_file(f) for f in findings]
        left_out = [f for f, kept in zip(findings, about_files) if not kept]
        findings = [f for f, kept in zip(findings, about_files) if kept]
    _print_findings(findings, args.format, sys.stdout, root, suppressed,
                    left_out)


def _about_a_file(finding):
    from vandrel.places import Kind

    return finding.place is not None and finding.place.kind is Kind.FILE


def _checking(parser, args):
    """The schema's validator and the suppressions the options give."""
    from vandrel.check.rules.schema import schema_validator
    from vandrel.check.suppressions import parsed

    validator = None
    if args.schema is not None:
        try:
            validator = schema_validator(args.schema)
        except (ImportError, ValueError) as error:
            parser.error(f"--schema: {error}")
    try:
        return validator, parsed(args.ignore_code)
    except ValueError as error:
        parser.error(f"--ignore-code: {error}")


def _model(parser, text):
    """The model ``--model MODULE:NAME`` names, imported as ``python -m``
    imports a module: from the current directory first. What the import
    prints goes to standard error; a failure is a wrong argument."""
    import importlib

    from vandrel.check.rules.model import model_check
    module_name, colon, name = text.partition(":")
    if not colon or not module_name or not name:
        parser.error(f"--model: {text!r} is not MODULE:NAME, e.g. --model "
                     f"app.settings:Settings")
    here = os.getcwd()
    added = here not in sys.path
    if added:
        sys.path.insert(0, here)
    try:
        with contextlib.redirect_stdout(sys.stderr):
            model = importlib.import_module(module_name)
        for part in name.split("."):
            model = getattr(model, part)
    except Exception as error:  # noqa: BLE001 - a wrong argument
        parser.error(one_line(f"--model: cannot import {text}: "
                              f"{type(error).__name__}: {error}"))
    finally:
        if added and here in sys.path:
            sys.path.remove(here)
    try:
        model_check(model)
    except (ImportError, TypeError) as error:
        parser.error(one_line(f"--model: {error}"))
    return model


def _checked(args, validator, suppressions, recorder, model=None):
    settings = _settings(args)
    common = dict(validator=validator, redact=args.redact,
                  suppressions=suppressions, recorder=recorder, model=model)
    # What configuration files print goes to standard error (the loader's
    # own lines become findings).
    with contextlib.redirect_stdout(sys.stderr):
        if args.explain is not None:
            from vandrel.check.explainer import explained_load

            report = explained_load(settings, args.explain,
                                    KeyPath.parse(args.explain), **common)
        else:
            from vandrel.check.checker import checked_load

            report = checked_load(settings, **common)
    stop = report.facts.stopped
    if args.strict and stop is not None and not _failed(report.findings):
        # Its findings accepted, the load still ends where it stopped, as
        # without --strict.
        raise stop.raised
    return report


def _while(recorder):
    """Where the load was when it was stopped: ' while loading "FILE"'."""
    where = recorder.where
    return "" if where is None else f' while loading "{where}"'


def _show(parser, args, recorder):
    masks = masks_of(args.redact)
    form = args.format or "json"
    config = recorder.result
    if args.sources and args.format is None:
        for kind, path in recorder.sources():
            print(f"{kind}\t{ENVIRONMENT if path is None else path}")
    elif args.sources:
        _print_records([{"kind": kind,
                         "path": None if path is None else format(path, "")}
                        for kind, path in recorder.sources()], form)
    elif args.origins:
        _print_records([{"key": str(KeyPath(path)),
                         "value": (REDACTED if covered(path, masks)
                                   else _plain(value, masks, path)),
                         "source": _origin_text(recorder.origins.at(path))}
                        for path, value in _leaves(config)], form)
    elif args.get is not None:
        match = lookup(config, args.get)
        if match is None:
            _not_found(parser, args.get, config)
            return 1
        if match.loose:
            print(one_line(f"{parser.prog}: note: {args.get} reached the "
                           f"key {match.path} ('-' and '_' read alike)"),
                  file=sys.stderr)
        data = REDACTED if covered(match.path, masks) else \
            _plain(match.value, masks, match.path)
        shape = isinstance(data, (dict, list))
        print(dump(data, form) if shape else _scalar(data, args.format))
    else:
        print(dump(_plain(config, masks), form))
    return 0


def _print_records(rows, form):
    """``rows`` as one JSON or YAML document, or one JSON text a line."""
    if form != LINE_RECORDS:
        print(dump(rows, form))
        return
    with _utf8(sys.stdout) as out:
        for row in rows:
            out.write(json.dumps(row, ensure_ascii=False) + "\n")
