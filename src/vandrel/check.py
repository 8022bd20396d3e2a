"""Check a configuration: see what a load forgave.

``check(...)`` takes a ``Loader``'s settings, runs one real load with them
and returns findings. The load is the loader's own discovery, order,
readers and merge: a subclass records what they do (the readers and the
merge are reached through the instance, and the ignore rules through the
object the loader stores), with a singleton slot of its own, so an
application's ``Loader`` is neither reset nor disturbed. What the load
cannot tell (directories it may not list) comes from a separate walk.

A finding has a stable code (``V101``...; the README lists them), a
severity, a message that says what happened and what to do, and, where one
applies, the source (a file as the loader found it, an environment
variable, a location) and the key path.
"""
from __future__ import annotations

import contextlib
import dataclasses
import enum
import fnmatch
import inspect
import json
import keyword
import os
import sys
import traceback
from pathlib import Path
from typing import TYPE_CHECKING, Any

import yaml

from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.loader import Loader

if TYPE_CHECKING:
    from vandrel.exclusion import _ListOf, _StrPath
    from vandrel.loader import _IgnoreRules

__all__ = ["CODES", "Finding", "Severity", "check"]


class Severity(enum.StrEnum):
    ERROR = "error"
    WARNING = "warning"
    INFO = "info"


#: Every finding's code, its severity and what it means. Codes are stable:
#: a code is never reused for another meaning.
CODES = {
    # locations and discovery
    "V101": (Severity.ERROR, "a location does not exist"),
    "V102": (Severity.ERROR, "a directory or file cannot be read"),
    "V103": (Severity.WARNING, "a location contributes no source"),
    "V104": (Severity.WARNING, "a file that looks like configuration is "
                               "skipped for its suffix"),
    "V105": (Severity.INFO, "a file of a kind not among the accepted "
                            "extensions is skipped"),
    "V106": (Severity.WARNING, "a *.env file stands for the process "
                               "environment, not its contents"),
    "V107": (Severity.WARNING, "the same file is read more than once"),
    "V108": (Severity.WARNING, "a broken symbolic link is skipped"),
    # reading files
    "V201": (Severity.ERROR, "a file failed to load"),
    "V202": (Severity.ERROR, "a file's top-level value is not a mapping"),
    "V203": (Severity.ERROR, "a configuration file ended the process"),
    "V204": (Severity.ERROR, "the load raised and stopped"),
    # environment
    "V301": (Severity.WARNING, "an environment override landed beside a "
                               "hyphenated key instead of replacing it"),
    "V302": (Severity.WARNING, "an environment variable is dropped"),
    "V303": (Severity.INFO, "an environment value does not read back as "
                            "its text"),
    "V304": (Severity.WARNING, "the prefix matches no environment "
                               "variable"),
    "V305": (Severity.INFO, "without a prefix every variable is read"),
    "V306": (Severity.WARNING, "environment settings are given, but the "
                               "environment is not read"),
    # merged values and Node
    "V401": (Severity.WARNING, "a value changes kind between sources"),
    "V402": (Severity.WARNING, "two keys map to one Node attribute"),
    "V403": (Severity.WARNING, "a key is not a text"),
    "V404": (Severity.WARNING, "a key has no attribute access"),
    "V405": (Severity.WARNING, "a key is hidden by a Node attribute"),
    # settings and ignore rules
    "V501": (Severity.INFO, "an ignore rule matches nothing"),
    "V502": (Severity.WARNING, "the order names an unknown kind"),
    "V503": (Severity.WARNING, "the order leaves out a kind that is read"),
    # schema
    "V601": (Severity.ERROR, "a value violates the schema"),
    "V602": (Severity.ERROR, "the schema cannot be applied"),
    # the checker itself
    "V900": (Severity.WARNING, "a part of the check could not finish"),
}


@dataclasses.dataclass(frozen=True)
class Finding:
    """One thing the check found.

    ``source`` is a file path as the loader found it, an environment
    variable's name or a location, or None; ``key`` a dotted key path (list
    items as ``[0]``), or None; ``line`` and ``column`` (1-based) where a
    parser gave them.
    """
    code: str
    severity: Severity
    message: str
    source: str | None = None
    key: str | None = None
    line: int | None = None
    column: int | None = None

    def __str__(self):
        """One line, as linters print it: ``SOURCE[:LINE[:COL]]: CODE
        [KEY: ]MESSAGE``, or ``CODE ...`` where there is no source."""
        where = self.source
        if where is not None and self.line is not None:
            where += f":{self.line}"
            if self.column is not None:
                where += f":{self.column}"
        head = self.code if where is None else f"{where}: {self.code}"
        body = self.message if self.key is None else f"{self.key}: " \
                                                      f"{self.message}"
        return f"{head} {body}"


def _finding(code, message, source=None, key=None, line=None, column=None):
    return Finding(code, CODES[code][0], message, source, key, line, column)


# --- the recording loader ----------------------------------------------------


class _Recording:
    """Base of the recording loader: overrides of the readers, the merge and
    the load entry that record what the loader's own members do.
    ``echo_failures`` (a class setting) passes the reader's "Failed to
    load" lines on to standard output, as the plain load prints them.

    The load reaches the readers and the merge through the instance, so
    these overrides see every source in merge order; each calls the
    loader's own member. Beside the configuration they keep ``origins``, a
    tree of the same shape whose leaves name the source that set them.
    What they record never changes what the load does: an error while
    recording only leaves the record incomplete.
    """

    echo_failures = True

    def __init__(self, *args, **kwargs):
        self.sources = []       # (ext, path or None) in merge order
        self.origins = {}
        self.reads = []         # one _Read per file, in merge order
        self.env_reads = []     # one _EnvRead per environment source
        self.kind_changes = []  # findings made while merging
        self.reading = None     # the source being read right now
        self.merged = None      # the configuration dict, kept on failure
        self._labels = None
        super().__init__(*args, **kwargs)

    def _Loader__load_config(self):
        self.merged = self._Loader__config
        Loader._Loader__load_config(self)

    def _Loader__load_config__from_file(self, path, ext):
        self.sources.append((ext, path))
        read = _Read(path, ext)
        self.reads.append(read)
        self.reading = format(path)
        watch = _Watch(sys.stdout, f'Failed to load "{path}": ',
                       self.echo_failures)
        try:
            with contextlib.redirect_stdout(watch):
                result = Loader._Loader__load_config__from_file(path=path,
                                                                ext=ext)
        except BaseException as error:
            read.raised = error
            if isinstance(error, KeyboardInterrupt):
                error.add_note(f'interrupted while loading "{path}"')
            raise
        read.failure = watch.error
        read.failure_line = watch.line
        self.reading = None
        self._labels = _recorded(_labelled, result, ("file", format(path)))
        return result

    def _Loader__load_config__from_env(self, env_vars, prefix=None,
                                       separator=None):
        self.sources.append((Extensions.env, None))
        self.reading = "the environment"
        read = Loader._Loader__load_config__from_env
        result = read(env_vars=env_vars, prefix=prefix, separator=separator)
        record = _EnvRead(env_vars, prefix, separator)
        self._labels = _recorded(_read_alone, record, read)
        self.env_reads.append(record)
        self.reading = None
        return result

    def _Loader__enrich(self, current, new=None):
        top = current is self.merged and self._labels is not None
        if top and type(new) is dict:
            _recorded(_note_kind_changes, current, new, self.origins,
                      self._labels, self.kind_changes)
        Loader._Loader__enrich(current=current, new=new)
        if top:
            _recorded(Loader._Loader__enrich, self.origins, self._labels)
            self._labels = None


def _recorded(record, *args):
    """``record(*args)``, or None when recording fails on odd data."""
    try:
        return record(*args)
    except Exception:  # noqa: BLE001 - the load goes on unrecorded
        return None


def _read_alone(record, read):
    """Each variable of the environment read alone: its own key path.
    Merged in the reader's order they reproduce the result's shape, so the
    label of every leaf is the variable that set it last. Returns the
    labels tree."""
    labels = {}
    for name, value in record.env_vars.items():
        one = read(env_vars={name: value}, prefix=record.prefix,
                   separator=record.separator)
        if one:
            record.read.append((name, value, one))
            Loader._Loader__enrich(labels, _labelled(one, ("env", name)))
    record.labels = labels
    return labels


def recording_loader():
    """A new subclass of ``Loader`` that records its load.

    Each has its own singleton slot (a class attribute of the subclass,
    which ``Loader.__new__`` reads and fills through ``cls``), so every run
    gets a fresh instance and ``Loader._Loader__instance`` is never
    touched.
    """
    class RecordingLoader(_Recording, Loader):
        _Loader__instance = None

    return RecordingLoader


class _Read:
    """One file as the recording reader saw it."""

    def __init__(self, path, ext):
        self.path = path
        self.ext = ext
        self.failure = None       # the exception behind a "Failed to load"
        self.failure_line = None  # that printed line
        self.raised = None        # what escaped the reader


class _EnvRead:
    """One read of the environment: what the reader was given, each
    variable it read (name, text, result of reading it alone), and the
    labels tree of the whole read."""

    def __init__(self, env_vars, prefix, separator):
        self.env_vars = env_vars
        self.prefix = prefix
        self.separator = separator
        self.read = []
        self.labels = {}


class _CatchingOutput:
    """Standard output that keeps the lines ``caught`` takes and passes
    every other write to ``target``. ``print`` writes a line's text and its
    newline in two writes: the newline of a line taken goes with it."""

    def __init__(self, target):
        self._target = target
        self._after_caught = False

    @property
    def target(self):
        return self._target

    def caught(self, text):
        """Whether ``text`` is taken out of the output."""
        raise NotImplementedError

    def write(self, text):
        if self.caught(text):
            self._after_caught = True
            return len(text)
        if self._after_caught:
            self._after_caught = False
            if text == "\n":
                return len(text)
        return self.target.write(text)

    def flush(self):
        self.target.flush()

    def __getattr__(self, name):
        return getattr(self.target, name)


class _Watch(_CatchingOutput):
    """Standard output while one file is read. Keeps the reader's
    "Failed to load" line together with the exception being handled when
    it is printed (the reader prints from its handler); passes every other
    write through, and that line too where ``echo`` is set."""

    def __init__(self, target, head, echo):
        super().__init__(target)
        self.head = head
        self.echo = echo
        self.line = None
        self.error = None

    def caught(self, text):
        if self.line is not None or not text.startswith(self.head):
            return False
        self.line = text
        self.error = sys.exception()
        return not self.echo


class _Diagnostics(_CatchingOutput):
    """Standard output during a checked load: keeps the loader's
    "warning: Path" lines, sends anything else (what configuration files
    print themselves) to standard error."""

    HEAD = 'warning: Path "'

    def __init__(self):
        super().__init__(None)
        self.warnings = []

    @property
    def target(self):
        return sys.stderr

    def caught(self, text):
        if not text.startswith(self.HEAD):
            return False
        self.warnings.append(text)
        return True


class _WatchedRules:
    """Stands in for the ignore rules the loader stores and records every
    question the load asks them: ``is_ignored(path=...)`` for every regular
    file it finds, ``is_ignored(name=...)`` for every variable."""

    def __init__(self, rules):
        self.rules = rules
        self.paths = []   # (path, answer), in discovery order
        self.names = []   # (name, answer)
        self.asking = None

    def is_ignored(self, *args, **kwargs):
        self.asking = kwargs.get("path")
        answer = self.rules.is_ignored(*args, **kwargs)
        self.asking = None
        if "path" in kwargs:
            self.paths.append((kwargs["path"], answer))
        elif "name" in kwargs:
            self.names.append((kwargs["name"], answer))
        return answer

    def __getattr__(self, name):
        return getattr(self.rules, name)


def _labelled(tree, label):
    """``tree`` with every leaf replaced by ``label`` and every dict by a
    new plain dict, so that merging it behaves as merging ``tree`` does. A
    dict met twice (shared, or holding itself) gives one labelled dict, so
    the walk ends on any data."""
    if not isinstance(tree, dict):
        return tree
    made = {id(tree): {}}
    pending = [tree]
    while pending:
        source = pending.pop()
        target = made[id(source)]
        for key, value in source.items():
            if isinstance(value, dict):
                if id(value) not in made:
                    made[id(value)] = {}
                    pending.append(value)
                target[key] = made[id(value)]
            else:
                target[key] = label
    return made[id(tree)]


# --- text helpers ------------------------------------------------------------


def _key_text(path):
    """A key path as text: ``db.host``, ``hosts[0].name``; keys that are not
    texts as their repr."""
    text = ""
    for key in path:
        if _is_index(key):
            text += f"[{key}]"
        else:
            part = key if isinstance(key, str) else repr(key)
            text = part if not text else f"{text}.{part}"
    return text or None


class _Index(int):
    """A list position in a key path (a dict key may be an int too)."""


def _is_index(key):
    return type(key) is _Index


def _source_text(label):
    return label[1]


def _sources_under(tree):
    """The source texts of every label in a labels (sub)tree, nearest
    first, each once."""
    if isinstance(tree, tuple):
        return [_source_text(tree)]
    found = {}
    if isinstance(tree, dict):
        seen = set()
        pending = [tree]
        while pending:
            node = pending.pop(0)
            if id(node) in seen:
                continue
            seen.add(id(node))
            for value in node.values():
                if isinstance(value, dict):
                    pending.append(value)
                elif isinstance(value, tuple):
                    found[_source_text(value)] = None
    return list(found)


def _origin_subtree(origins, path):
    """The labels at ``path``: a label, a dict of them, or the nearest
    label above when a whole value (a list) was set at once."""
    node = origins
    for key in path:
        if not isinstance(node, dict):
            return node  # a label (a whole list set at once), or None
        try:
            node = node[key]
        except (KeyError, TypeError):
            return None
    return node


def _one_source(origins, path):
    """The source that set the value at ``path`` and, where several did,
    all of them."""
    sources = _sources_under(_origin_subtree(origins, path))
    return (sources[0] if len(sources) == 1 else None), sources


def key_redacted(path, masks):
    """Whether the value at ``path`` is hidden by one of the shell masks:
    a mask matches a key's name or its whole dotted path, in any case."""
    if not masks:
        return False
    names = [k if isinstance(k, str) else repr(k) for k in path
             if not _is_index(k)]
    for end in range(1, len(names) + 1):
        name = names[end - 1].lower()
        dotted = ".".join(names[:end]).lower()
        for mask in masks:
            lowered = mask.lower()
            if fnmatch.fnmatchcase(name, lowered) or \
                    fnmatch.fnmatchcase(dotted, lowered):
                return True
    return False


def _kind(value):
    if isinstance(value, dict):
        return "mapping"
    if isinstance(value, (list, tuple)):
        return "list"
    if value is None:
        return "null"
    return "scalar"


def _kind_text(value):
    kind = _kind(value)
    if kind == "scalar":
        name = {str: "text", bool: "boolean", int: "number",
                float: "number"}.get(type(value), type(value).__name__)
        return f"a {name}"
    return {"mapping": "a mapping", "list": "a list", "null": "null"}[kind]


def _listed(names, limit=3):
    shown = ", ".join(names[:limit])
    return shown + (f" and {len(names) - limit} more"
                    if len(names) > limit else "")


# --- findings of the merge ---------------------------------------------------


def _note_kind_changes(current, new, origins, labels, found):
    """Before a source is merged: every key where its value and the value
    merged so far differ in kind (a mapping replaced by a scalar or a list,
    or the reverse; a mapping or list emptied by null)."""
    pending = [((), current, new, origins, labels)]
    seen = set()
    while pending:
        path, old_side, new_side, old_labels, new_labels = pending.pop(0)
        if (id(old_side), id(new_side)) in seen:
            continue
        seen.add((id(old_side), id(new_side)))
        for key, value in new_side.items():
            if key not in old_side:
                continue
            before = old_side[key]
            here = (*path, key)
            old_sub = old_labels.get(key) if isinstance(old_labels, dict) \
                else old_labels
            new_sub = new_labels.get(key) if isinstance(new_labels, dict) \
                else new_labels
            if isinstance(value, dict) and isinstance(before, dict):
                pending.append((here, before, value, old_sub, new_sub))
                continue
            was, now = _kind(before), _kind(value)
            if was == now or was == "null" or \
                    "mapping" not in (was, now) and "list" not in (was, now):
                continue
            earlier = _listed(_sources_under(old_sub)) or "an earlier source"
            later = _sources_under(new_sub)
            found.append(_finding(
                "V401",
                f"{_kind_text(before)} from {earlier} is replaced by "
                f"{_kind_text(value)}; nested keys do not merge across "
                f"kinds, the later source replaces the whole value. Use "
                f"one kind in every source",
                source=later[0] if later else None, key=_key_text(here)))


# --- the check ---------------------------------------------------------------


class Report:
    """A checked load: the findings, the recording loader (its sources and
    origins) and the configuration it merged (possibly partial: ``failed``
    says whether the load stopped)."""

    def __init__(self, findings, loader, config, failed):
        self.findings = findings
        self.loader = loader
        self.config = config
        self.failed = failed


def check(path: _StrPath | None = None,
          paths: _ListOf[_StrPath] | None = None,
          env_prefix: str | None = None, env_separator: str | None = None,
          ignore: _IgnoreRules | None = None, extension: str | None = None,
          extensions: list[str] | None = None,
          order: list[str] | None = None, *,
          schema: dict[str, Any] | bool | _StrPath | None = None,
          redact: list[str] | None = None) -> list[Finding]:
    """Load as ``Loader(...)`` with these settings would and return what the
    load forgave, as a list of ``Finding``.

    ``schema``: a JSON Schema (a dict, or the path of a JSON or YAML file)
    the merged configuration must satisfy, draft 2020-12 unless it names
    another (needs the ``jsonschema`` package: ``vandrel[schema]``).
    ``redact``: shell masks over key names or dotted key paths whose values
    no message shows.

    Settings the ``Loader`` rejects raise as the ``Loader`` raises; a bad
    schema raises ``ValueError``. Anything the load meets becomes a
    finding, except ``KeyboardInterrupt``, re-raised with a note naming the
    file being read. The load runs once, with its standard output taken:
    the loader's lines become findings, what configuration files print
    themselves goes to standard error.
    """
    validator = None if schema is None else schema_validator(schema)
    settings = dict(path=path, paths=paths, env_prefix=env_prefix,
                    env_separator=env_separator, ignore=ignore,
                    extension=extension, extensions=extensions, order=order)
    return checked_load(settings, validator=validator,
                        redact=redact or ()).findings


def checked_load(settings, *, validator=None, redact=(), loader_class=None):
    """The load and its findings, as a ``Report`` (see ``check``);
    ``loader_class`` is a class made by ``recording_loader()``."""
    cls = loader_class or recording_loader()
    rules = settings.get("ignore")
    rules = LoaderIgnore() if rules is None else rules
    watched = _WatchedRules(rules)
    diagnostics = _Diagnostics()
    cls.echo_failures = False  # they become findings
    failure = None
    try:
        with contextlib.redirect_stdout(diagnostics):
            cls(**{**settings, "ignore": watched})
    except KeyboardInterrupt:
        raise
    except BaseException as error:  # noqa: BLE001 - becomes a finding
        loader = cls._Loader__instance
        if loader is None or loader.merged is None:
            raise  # the settings themselves were rejected: the caller's error
        failure = error
    loader = cls._Loader__instance
    checker = _Checker(loader, settings, watched, diagnostics.warnings,
                       failure, redact)
    checker.run(validator)
    return Report(checker.findings, loader, loader.merged,
                  failure is not None)


class _Checker:
    """The analyses of one recorded load."""

    def __init__(self, loader, settings, watched, warnings, failure,
                 redact):
        self.loader = loader
        self.settings = settings
        self.watched = watched
        self.warnings = warnings
        self.failure = failure
        self.redact = redact
        self.config = loader.merged
        self.validator = None
        self.silenced = []  # unreadable paths the rules ignore
        self.findings = []
        self.locations = loader._Loader__paths
        self.accepted_kinds = loader._Loader__extensions

    def run(self, validator):
        stages = [self.order_setting, self.missing_locations, self.file_reads,
                  self.load_failure, self.walk, self.discovery,
                  self.empty_locations, self.environment,
                  self.kind_changes, self.keys, self.ignore_rules]
        if validator is not None and not self.failure:
            self.validator = validator
            stages.append(self.schema)
        for stage in stages:
            try:
                stage()
            except Exception as error:  # noqa: BLE001 - a finding, not a crash
                self.add("V900", f"this part of the check could not finish "
                                 f"({stage.__name__}): {_error_text(error)}; "
                                 f"the findings may be incomplete")
        self.findings = _unique(self.findings)

    def add(self, code, message, **where):
        self.findings.append(_finding(code, message, **where))

    # settings

    def order_setting(self):
        order = self.settings.get("order")
        if order is None:
            return
        kinds = Loader.supported_extensions
        for item in order:
            if item not in kinds:
                hint = (f"kinds are lower-case: {item.lower()!r}"
                        if isinstance(item, str) and item.lower() in kinds
                        else f"the kinds are {', '.join(kinds)}")
                self.add("V502", f"order names {item!r}, which is no kind: "
                                 f"no source ranks by it ({hint})")
        read = self._kinds_read()
        missing = [kind for kind in kinds if kind in read
                   and kind not in order]
        for kind in missing:
            text = (f"order leaves out {kind!r}: {kind} sources rank last, "
                    f"ordered by file name together with every other kind "
                    f"it leaves out")
            if kind == Extensions.env:
                text += ("; the environment, whose name is empty, comes "
                         "first among them, so those files override it")
            self.add("V503", text + f". Name every kind read in the order")

    def _kinds_read(self):
        kinds = {self._suffix(path) for path, answer in self.watched.paths
                 if not answer}
        kinds &= set(self.accepted_kinds)
        if any(self._is_marker(location) for location in self.locations):
            kinds.add(Extensions.env)
        return kinds

    @staticmethod
    def _suffix(path):
        return path.suffix[1:].lower()

    @staticmethod
    def _is_marker(location):
        return format(location, "").lower() == Extensions.env

    # locations

    def missing_locations(self):
        expected = {}
        for location in self.locations:
            if not self._is_marker(location):
                text = format(location, "")
                line = f'warning: Path "{text}" not found: ' \
                       f'{location.absolute()}'
                expected[line] = location
        for line in self.warnings:
            location = expected.get(line)
            if location is None:
                self.add("V101", line.removeprefix("warning: "))
                continue
            text = format(location, "")
            message = f"does not exist (looked for {location.absolute()})"
            if os.path.islink(location):
                message += (f": a symbolic link to {os.readlink(location)}, "
                            f"which cannot be reached")
            self.add("V101", message + "; nothing is read from it",
                     source=text)

    def walk(self):
        """What the load cannot say: directories it may not list (their
        files vanish without a word), files it may not look at, links that
        lead nowhere."""
        for location in self.locations:
            if self._is_marker(location) or not os.path.isdir(location):
                continue
            pending = [format(location, "")]
            while pending:
                folder = pending.pop()
                try:
                    with os.scandir(folder) as entries:
                        for entry in entries:
                            self._walk_entry(entry, pending)
                except OSError as error:
                    if self._ignored(folder):
                        continue
                    self.add("V102", f"this directory cannot be read "
                                     f"({_os_reason(error)}): every file "
                                     f"below it is skipped without a word. "
                                     f"Grant the application read and "
                                     f"search access, or ignore it",
                             source=str(Path(folder)))

    def _walk_entry(self, entry, pending):
        if entry.is_dir(follow_symlinks=False):
            pending.append(entry.path)
            return
        try:
            entry.stat()
        except OSError as error:
            if self._ignored(entry.path):
                return
            shown = str(Path(entry.path))
            if entry.is_symlink() and not isinstance(error, PermissionError):
                if self._looks_like_configuration(entry.name):
                    self.add("V108", f"a symbolic link to "
                                     f"{os.readlink(entry.path)}, which "
                                     f"cannot be reached "
                                     f"({_os_reason(error)}): skipped "
                                     f"without a word", source=shown)
            else:
                self.add("V102", f"this file cannot be looked at "
                                 f"({_os_reason(error)}): the load skips "
                                 f"it or stops on it. Grant search access "
                                 f"to its directory", source=shown)

    def _ignored(self, path):
        """Whether the rules skip this path (a path rule or mask covering an
        unreadable directory silences it; such a rule counts as used)."""
        try:
            ignored = bool(self.watched.rules.is_ignored(path=Path(path)))
        except Exception:  # noqa: BLE001 - then it is reported
            return False
        if ignored:
            self.silenced.append((Path(path), True))
        return ignored

    def _looks_like_configuration(self, name):
        suffix = Path(name).suffix[1:].lower()
        return suffix in self.accepted_kinds or suffix in _LOOKS_LIKE

    def discovery(self):
        """The files the load found (it asks the rules about each): which
        it skipped for their suffix, which stand for the environment, which
        it reads twice."""
        accepted = []
        for path, answer in self.watched.paths:
            if answer:
                continue
            suffix = self._suffix(path)
            source = format(path, "")
            if suffix in self.accepted_kinds:
                if suffix == Extensions.env:
                    self.add("V106", "a *.env file is never opened: it "
                                     "stands for the process environment, "
                                     "merged here once more. Its contents "
                                     "play no part; rename it, or ignore it "
                                     "(file_mask='*.env')", source=source)
                else:
                    accepted.append(path)
            elif suffix in Loader.supported_extensions:
                self.add("V105", f"skipped: {suffix} is not among the "
                                 f"accepted extensions "
                                 f"({', '.join(self.accepted_kinds)}); "
                                 f"accept it to read this file",
                         source=source)
            elif suffix in _LOOKS_LIKE or path.name.lower() == ".env":
                self.add("V104", _skipped_text(path, suffix), source=source)
        self._same_files(accepted)

    def _same_files(self, accepted):
        first = {}
        for path in accepted:
            try:
                status = os.stat(path)
            except OSError:
                continue
            identity = (status.st_dev, status.st_ino)
            if identity not in first:
                first[identity] = path
                continue
            earlier = first[identity]
            how = ("listed twice" if format(earlier, "") == format(path, "")
                   else "reached through a symbolic link or through two "
                        "locations")
            text = (f"the same file as {earlier} ({how}): it is read and "
                    f"merged once more. Keep one way to it: ignore the "
                    f"other")
            if any(part.startswith("..") and part != ".."
                   for part in path.parts + earlier.parts):
                text += (", e.g. path_mask='*/..[0-9]*' for a Kubernetes "
                         "ConfigMap mount, which shows every file through "
                         "..data and through a timestamped folder")
            self.add("V107", text, source=format(path, ""))

    def empty_locations(self):
        if self.failure:
            return  # discovery did not finish
        missing = {f.source for f in self.findings if f.code == "V101"}
        found = [path for path, answer in self.watched.paths if not answer
                 and self._suffix(path) in self.accepted_kinds]
        for location in self.locations:
            text = format(location, "")
            if self._is_marker(location) or text in missing or \
                    not os.path.exists(location):
                continue
            if any(path == location or location in path.parents
                   for path in found):
                continue
            under = [(path, answer) for path, answer in self.watched.paths
                     if path == location or location in path.parents]
            ignored = sum(1 for _, answer in under if answer)
            if os.path.isfile(location):
                why = ("the rules ignore it" if ignored else
                       f"its suffix is not an accepted extension "
                       f"({', '.join(self.accepted_kinds)})")
            elif os.path.isdir(location):
                why = (f"none of its {len(under)} file(s) is read: "
                       f"{ignored} ignored, the others not of an accepted "
                       f"extension" if under else "it holds no file")
            else:
                why = "it is neither a file nor a directory"
            self.add("V103", f"contributes nothing: {why}", source=text)

    # reading

    def file_reads(self):
        for read in self.loader.reads:
            source = format(read.path, "")
            if read.failure_line is not None:
                self._failed_read(read, source)
            error = read.raised
            if error is None:
                continue
            if isinstance(error, TypeError) and \
                    str(error).startswith("Expected dict, got "):
                got = str(error).removeprefix("Expected dict, got ")
                self.add("V202", f"the top-level value is of type {got}, "
                                 f"not a mapping: the load stops here with "
                                 f"TypeError ({error}) and no later source "
                                 f"is read. Put the values under keys",
                         source=source)
            elif isinstance(error, SystemExit):
                self.add("V203", f"ended the process while it ran "
                                 f"(SystemExit: {error.code!r}): the load "
                                 f"stops here, and so would the "
                                 f"application. A configuration file must "
                                 f"not call sys.exit", source=source)
            else:
                self.add("V204", f"the load stopped while reading this "
                                 f"file: {_error_text(error)}",
                         source=source)

    def _failed_read(self, read, source):
        error = read.failure
        if isinstance(error, OSError):
            self.add("V102", f"this file cannot be read "
                             f"({_os_reason(error)}): the load goes on "
                             f"without it", source=source)
            return
        if error is None:
            reason = read.failure_line.split('": ', 1)[-1]
            line = column = None
        else:
            reason, line, column = _parse_failure(error, read)
        self.add("V201", f"failed to load: {reason}; the load goes on "
                         f"without this file's values. Fix the file",
                 source=source, line=line, column=column)

    def load_failure(self):
        error = self.failure
        if error is None or any(read.raised is error
                                for read in self.loader.reads):
            return
        if isinstance(error, OSError) and error.filename is not None:
            self.add("V102", f"the load cannot look at this and stops "
                             f"here ({_error_text(error)}). Grant the "
                             f"application access, or ignore it",
                     source=str(error.filename))
            return
        if self.loader.reading is not None:
            self.add("V204", f"the load stopped while reading it: "
                             f"{_error_text(error)}",
                     source=self.loader.reading)
        elif self.watched.asking is not None:
            self.add("V204", f"the load stopped while asking the ignore "
                             f"rules about this file: {_error_text(error)}",
                     source=format(self.watched.asking, ""))
        else:
            self.add("V204", f"the load stopped: {_error_text(error)}")

    # environment

    def environment(self):
        prefix = self.settings.get("env_prefix")
        separator = self.settings.get("env_separator")
        if not self.loader.env_reads:
            if (prefix is not None or separator is not None) and \
                    not self.failure:
                self.add("V306", "env_prefix or env_separator is set, but "
                                 "no location is 'env' (and no *.env file "
                                 "was found), so no variable is read. Add "
                                 "'env' to the locations")
            return
        record = self.loader.env_reads[0]
        if not record.read:
            if record.prefix is not None:
                self.add("V304", _no_prefix_match(record))
            return
        if record.prefix is None:
            names = [name for name, _, _ in record.read]
            self.add("V305", f"no env_prefix: every variable is read "
                             f"({len(names)} of them) as top-level keys, "
                             f"e.g. {_listed(names)}. Pass env_prefix to "
                             f"read only the application's own")
        shapes = []
        for name, text, one in record.read:
            path = self._env_key_path(record, name)
            shapes.append((name, path))
            typed = one
            for key in path:
                typed = typed[key]
            self._typed_value(name, text, typed, path)
        for name, path in shapes:
            self._dropped(record, name, path)

    @staticmethod
    def _env_key_path(record, name):
        """The key path a variable reads to, from the reader itself: read
        alone with a value that types to a number, it gives nested dicts
        down to that number."""
        shape = Loader._Loader__load_config__from_env(
            env_vars={name: "0"}, prefix=record.prefix,
            separator=record.separator)
        path = []
        while isinstance(shape, dict):
            [(key, shape)] = shape.items()
            path.append(key)
        return tuple(path)

    def _typed_value(self, name, text, typed, path):
        if key_redacted(path, self.redact):
            surprise = _typing_surprise(name, text, typed, hidden=True)
        else:
            surprise = _typing_surprise(name, text, typed)
        if surprise is not None:
            self.add("V303", surprise, source=name, key=_key_text(path))

    def _dropped(self, record, name, path):
        node = record.labels
        mine = ("env", name)
        for depth, key in enumerate(path):
            if not isinstance(node, dict):
                self.add("V302", f"dropped: {node[1]}, read after it, sets "
                                 f"{_key_text(path[:depth])} to a value, "
                                 f"which replaces the mapping that would "
                                 f"hold this one. Keep one of the two",
                         source=name, key=_key_text(path))
                return
            node = node[key]
        if node == mine:
            return
        if isinstance(node, dict):
            others = _sources_under(node)
            if not others or mine[1] in others:
                return
            self.add("V302", f"dropped: {_listed(others)}, read after it, "
                             f"nest below {_key_text(path)}, which must "
                             f"then be a mapping, so this value is "
                             f"replaced. Keep one of them",
                     source=name, key=_key_text(path))
        else:
            self.add("V302", f"dropped: {node[1]}, read after it, has the "
                             f"same key path and wins. Keep one of the two",
                     source=name, key=_key_text(path))

    # merged values

    def kind_changes(self):
        self.findings.extend(self.loader.kind_changes)

    def keys(self):
        """Keys a Node cannot carry faithfully, at every depth (and in
        mappings directly in lists, which Node converts too)."""
        hidden = _node_attributes()
        origins = self.loader.origins
        pending = [((), self.config)]
        seen = set()
        while pending:
            path, mapping = pending.pop(0)
            if id(mapping) in seen:
                continue
            seen.add(id(mapping))
            groups = {}
            for key, value in mapping.items():
                here = (*path, key)
                if isinstance(value, dict):
                    pending.append((here, value))
                elif isinstance(value, list):
                    pending.extend(((*here, _Index(i)), item)
                                   for i, item in enumerate(value)
                                   if isinstance(item, dict))
                if not isinstance(key, str):
                    self.add("V403", f"the key {key!r} is a "
                                     f"{type(key).__name__}, not a text: "
                                     f"Node(config) raises AttributeError "
                                     f"on it. Quote it in the file",
                             source=_one_source(origins, here)[0],
                             key=_key_text(here))
                    continue
                attribute = key.replace("-", "_")
                groups.setdefault(attribute, []).append(key)
                self._attribute_access(key, attribute, here, hidden)
            for attribute, keys in groups.items():
                if len(keys) > 1:
                    self._same_attribute(path, attribute, keys)

    def _attribute_access(self, key, attribute, here, hidden):
        source = _one_source(self.loader.origins, here)[0]
        if attribute in hidden:
            self.add("V405", f"Node has its own {attribute!r}, so "
                             f"node.{attribute} does not read this key; "
                             f"only as_dict shows it. Rename the key",
                     source=source, key=_key_text(here))
        elif not attribute.isidentifier() or keyword.iskeyword(attribute):
            what = ("a Python keyword" if keyword.iskeyword(attribute)
                    else "not an identifier")
            self.add("V404", f"the attribute name {attribute!r} is {what}: "
                             f"no dot access, only getattr(node, "
                             f"{attribute!r}) or as_dict. Rename the key",
                     source=source, key=_key_text(here))

    def _same_attribute(self, path, attribute, keys):
        origins = self.loader.origins
        where = {key: _sources_under(_origin_subtree(origins, (*path, key)))
                 for key in keys}
        described = "; ".join(f"{key!r} from {_listed(where[key]) or '?'}"
                              for key in keys)
        winner = keys[-1]
        from_env = [key for key in keys if where[key] and
                    all(_is_variable(self.loader, s) for s in where[key])]
        from_files = [key for key in keys if key not in from_env]
        here = _key_text((*path, attribute))
        if from_env and from_files:
            key = from_env[0]
            self.add("V301", f"the override {_listed(where[key])} is stored "
                             f"as {key!r} beside {from_files[0]!r} from a "
                             f"file instead of replacing it (variable "
                             f"names read with '-' turned into '_'): the "
                             f"configuration keeps both, and Node shows "
                             f"{winner!r}. Spell the file's key with '_'",
                     source=where[key][0], key=here)
            return
        self.add("V402", f"{len(keys)} keys become the attribute "
                         f"{attribute!r} ({described}); Node keeps the "
                         f"later, {winner!r}, and drops the others. Use "
                         f"one spelling", source=where[winner][0]
                 if where[winner] else None, key=here)

    # ignore rules

    def ignore_rules(self):
        rules = self.watched.rules
        if not isinstance(rules, LoaderIgnore) or self.failure:
            return  # (not every candidate was seen)
        # The files the real rules ignored first: a rule that matches
        # anything usually matches one of them.
        paths = sorted(self.silenced + self.watched.paths,
                       key=lambda pair: not pair[1])
        names = sorted(self.watched.names, key=lambda pair: not pair[1])
        kinds = [("file", "files", paths, "path"),
                 ("file_mask", "file_masks", paths, "path"),
                 ("path", "paths", paths, "path"),
                 ("path_mask", "path_masks", paths, "path"),
                 ("env_name", "env_names", names, "name"),
                 ("env_name_mask", "env_name_masks", names, "name")]
        for singular, plural, candidates, keyword_ in kinds:
            for rule in getattr(rules, plural):
                alone = LoaderIgnore()
                getattr(alone, plural).append(rule)
                if any(alone.is_ignored(**{keyword_: candidate})
                       for candidate, _ in candidates):
                    continue
                what = "file" if keyword_ == "path" else "variable"
                note = ("" if candidates or keyword_ == "path" else
                        " (the environment was not read)")
                shown = format(rule, "") if isinstance(rule, Path) \
                    else rule
                self.add("V501", f"the ignore rule {singular}={shown!r} "
                                 f"matches no {what}{note}")

    # schema

    def schema(self):
        try:
            errors = sorted(self.validator.iter_errors(self.config),
                            key=lambda e: [repr(p) for p in e.absolute_path])
        except Exception as error:  # noqa: BLE001 - reported
            self.add("V602", f"the schema cannot be applied: "
                             f"{_error_text(error)}")
            return
        for violation in errors:
            path = _schema_path(self.config, violation.absolute_path)
            source, sources = _one_source(self.loader.origins, path) \
                if path else (None, [])
            if key_redacted(path, self.redact):
                rule = json.dumps(violation.validator_value, default=repr)
                message = (f"the value (hidden) fails "
                           f"{violation.validator}: {rule}")
            else:
                message = violation.message
            if source is None and len(sources) > 1:
                message += f" (set by {_listed(sources)})"
            self.add("V601", message, source=source, key=_key_text(path))


def _schema_path(config, path):
    """A validator's path with list positions marked as such (a dict key
    may be an int too)."""
    marked = []
    node = config
    for key in path:
        if isinstance(node, list):
            key = _Index(key)
        marked.append(key)
        try:
            node = node[key]
        except (KeyError, IndexError, TypeError):
            node = None
    return tuple(marked)


def _is_variable(loader, source):
    return any(source in (name for name, _, _ in read.read)
               for read in loader.env_reads)


# Suffixes of configuration formats the loader does not read.
_LOOKS_LIKE = {"yml", "toml", "ini", "cfg", "conf", "properties", "json5",
               "jsonc", "hjson", "xml", "tfvars", "plist"}


def _skipped_text(path, suffix):
    if path.name.lower() == ".env":
        return ("skipped: a file named just .env has no suffix, and vandrel "
                "reads no dotenv files; export the variables, or turn it "
                "into YAML or JSON")
    if suffix == "yml":
        return ("skipped: .yml is not read, only .yaml; rename it to "
                f"{path.stem}.yaml")
    if suffix in ("json5", "jsonc", "hjson"):
        return (f"skipped: .{suffix} is not read; if it is plain JSON, "
                f"rename it to {path.stem}.json")
    return (f"skipped: .{suffix} is not a format vandrel reads (py, yaml, "
            f"json); convert it, or ignore it to silence this")


def _typing_surprise(name, text, typed, hidden=False):
    """Why a variable's typed value may surprise (it does not read back as
    its text), or None. ``hidden``: say so without showing the value."""
    if isinstance(typed, bool):
        return None
    if isinstance(typed, str):
        if typed == text:
            return None
        if hidden:
            return "the value (hidden) loses its quotes"
        return (f"the value {text} reads as the text {typed}: its quotes "
                f"are taken away. To keep them, wrap the whole value in "
                f"quotes of the other kind")
    if isinstance(typed, (int, float, complex)) and \
            repr(typed) != text.strip():
        kind = type(typed).__name__
        if hidden:
            return f"the value (hidden) reads as a {kind}, not as its text"
        return (f"the value {text} reads as the {kind} {typed!r}, not as "
                f"the text {text!r}; to keep the text, quote it inside the "
                f"value: {name}=\"'{text}'\"")
    return None


def _no_prefix_match(record):
    separator = record.separator if record.separator is not None else ":"
    start = f"{record.prefix}{separator}"
    text = f"no environment variable starts with {start!r}: none is read"
    names = list(record.env_vars)
    near = [n for n in names if n.startswith(record.prefix)]
    folded = [n for n in names if n.lower().startswith(start.lower())]
    if record.separator is None:
        text += (". The default separator ':' cannot be part of a name most "
                 "shells export: pass env_separator, e.g. '__'")
    if near:
        text += (f". {_listed(near)} start(s) with {record.prefix!r}: is "
                 f"the separator right?")
    elif folded:
        text += f". The prefix is case-sensitive: {_listed(folded)}"
    return text


def _error_text(error):
    return f"{type(error).__name__}: {error}"


def _os_reason(error):
    return error.strerror or str(error)


def _parse_failure(error, read):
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
    if isinstance(error, SyntaxError) and read.ext == Extensions.py:
        return f"not valid Python: {error.msg}", error.lineno, error.offset
    line = None
    if read.ext == Extensions.py:
        # The innermost line of the file itself in the traceback.
        file = os.path.abspath(format(read.path, ""))
        for frame, number in traceback.walk_tb(error.__traceback__):
            if os.path.abspath(frame.f_code.co_filename) == file:
                line = number
    return f"raised {_error_text(error)}", line, None


def _node_attributes():
    """Names whose reads a Node answers itself (data descriptors of the
    class: as_dict, __dict__, __class__, the lock slot), never from its
    entries."""
    try:
        from vandrel.node import Node
    except ImportError:
        return {"as_dict", "__dict__", "__class__", "_Node__read_only"}
    names = set()
    for name in dir(Node):
        attribute = inspect.getattr_static(Node, name)
        if hasattr(type(attribute), "__set__") or \
                hasattr(type(attribute), "__delete__"):
            names.add(name)
    return names


def _unique(findings):
    seen = set()
    kept = []
    for finding in findings:
        # One unreadable path is one finding, however it showed.
        mark = (finding.code, finding.source) if finding.code == "V102" \
            else finding
        if mark not in seen:
            seen.add(mark)
            kept.append(finding)
    return kept


# --- schema ------------------------------------------------------------------


def schema_validator(schema):
    """A validator for ``schema`` (a dict, or a JSON or YAML file), of the
    draft it names or 2020-12. ``ModuleNotFoundError`` without jsonschema;
    ``ValueError`` for a schema that cannot be read or is not valid."""
    try:
        import jsonschema
    except ImportError as error:
        raise ModuleNotFoundError(
            "schema validation needs the jsonschema package: "
            "pip install 'vandrel[schema]' (or jsonschema>=4.18)",
            name="jsonschema") from error
    where = "schema"
    if not isinstance(schema, (dict, bool)):
        where = f"schema {schema}"
        schema = _read_schema(Path(schema))
    cls = jsonschema.validators.validator_for(
        schema, default=jsonschema.Draft202012Validator)
    try:
        cls.check_schema(schema)
    except jsonschema.SchemaError as error:
        at = _key_text(tuple(error.absolute_path)) or "its top level"
        raise ValueError(f"{where} is not a valid JSON Schema: "
                         f"{error.message} (at {at})") from error
    return cls(schema)


def _read_schema(path):
    try:
        with path.open(encoding="utf-8") as file:
            if path.suffix.lower() == ".json":
                schema = json.load(file)
            else:
                schema = yaml.safe_load(file)
    except OSError as error:
        raise ValueError(f"cannot read schema {path}: "
                         f"{_os_reason(error)}") from error
    except (ValueError, yaml.YAMLError) as error:
        form = "JSON" if path.suffix.lower() == ".json" else "YAML"
        raise ValueError(f"schema {path} is not valid {form}: "
                         f"{error}") from error
    if not isinstance(schema, (dict, bool)):
        raise ValueError(f"schema {path} holds a {type(schema).__name__}, "
                         f"not a JSON Schema (a mapping)")
    return schema
