"""A recorded load: the loader's own load, with notes on what it did.

``Recorder`` makes a subclass of ``Loader`` for one load. Its readers, its
merge and its load entry each call the loader's own member and note what
it did: the sources in merge order (``Step``), where every value came from
(``Origins``), each read's failure. The load reaches the readers and the
merge through the instance, so the notes follow the loader's own
discovery, order and merge, which are never written a second time. The
subclass has a singleton slot of its own (``Loader.__new__`` reads and
fills it through ``cls``), so an application's ``Loader`` is neither reset
nor touched.

What the loader prints (a missing location, a file that failed to load)
is taken at its own ``print`` calls (``LoaderPrint``), never by replacing
``sys.stdout``; where the recorder keeps texts, each file's reader reads
through a path that keeps what it read (``LoadedFile``), so that lines and
columns come later from that very text.

Also here: ``WatchedRules``, which records every question the load asks
the ignore rules.
"""
from __future__ import annotations

import builtins
import dataclasses
import functools
import os
import sys
import types

from vandrel.extensions import Extensions
from vandrel.loader import Loader


# --- where values came from --------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Origin:
    """The source of a value: the step that set it (its place in the merge
    order, from 1) and the file as found or the variable's name."""
    position: int
    source: str
    variable: bool = False


class Origins:
    """Where every value of the merged configuration came from: a tree of
    the configuration's shape whose leaves are ``Origin``\\ s. Each source's
    tree of origins is merged by the loader's own merge, so the tree takes
    the shape the configuration takes."""

    def __init__(self, tree=None):
        self.tree = {} if tree is None else tree

    def merge(self, labels):
        # A copy: the merge keeps the dicts it takes over and changes them
        # in later merges, and ``labels`` stays a record of one source.
        Loader._Loader__enrich(self.tree, copied(labels))

    def at(self, path):
        """The origin of the value at ``path``, or of the value above it
        that holds it whole (a list); None where a mapping stands or where
        nothing was recorded."""
        node = self.tree
        for key in path:
            if not isinstance(node, dict) or key not in node:
                return None
            node = node[key]
            if isinstance(node, Origin):
                return node
        return None

    def subtree(self, path):
        """What is recorded at ``path``: an origin, a dict of them, the
        origin above it when a whole value (a list) was set at once, or
        None."""
        node = self.tree
        for key in path:
            if not isinstance(node, dict):
                return node
            try:
                node = node[key]
            except (KeyError, TypeError):
                return None
        return node

    def under(self, path):
        """The origins of everything at or below ``path``, nearest first,
        one for each source text."""
        found = {}
        pending = [self.subtree(path)]
        seen = set()
        while pending:
            node = pending.pop(0)
            if isinstance(node, Origin):
                found.setdefault(node.source, node)
            elif isinstance(node, dict) and id(node) not in seen:
                seen.add(id(node))
                pending.extend(node.values())
        return list(found.values())

    def sources(self, path):
        """The source texts of ``under(path)``."""
        return [origin.source for origin in self.under(path)]

    def sole(self, path):
        """The ``Origin`` of everything at ``path`` where one source set it
        all, or None where there are several (or none)."""
        origins = self.under(path)
        return origins[0] if len(origins) == 1 else None


def rebuilt(tree, leaf):
    """``tree`` with every dict made anew as a plain dict and every other
    value replaced by ``leaf(value)``. A dict met twice (shared, or holding
    itself) gives one new dict, so the walk ends on any data."""
    if not isinstance(tree, dict):
        return leaf(tree)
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
                target[key] = leaf(value)
    return made[id(tree)]


def labelled(tree, origin):
    """``tree`` with every leaf replaced by ``origin``: merged, it takes
    the shape ``tree`` gives the configuration."""
    return rebuilt(tree, lambda value: origin)


def copied(tree):
    """Every dict of ``tree`` copied, the other values shared: what it
    holds now, whatever later merges change."""
    return rebuilt(tree, lambda value: value)


def recorded(record, *args):
    """``record(*args)``, or None when recording fails on odd data: the
    record is then incomplete, the load goes on as it would."""
    try:
        return record(*args)
    except Exception:  # noqa: BLE001 - the load goes on unrecorded
        return None


# --- the sources, in merge order ---------------------------------------------


class Step:
    """One source in merge order, and what reading and merging it did."""

    def __init__(self, position, kind, path, after_stop):
        self.position = position  # in the merge order, from 1
        self.kind = kind
        self.path = path          # None for the environment
        self.source = "the environment" if path is None else format(path)
        self.after_stop = after_stop  # read only because the check goes on
        self.text = None          # what its reader read, where kept
        self.kept = False         # whether the recorder keeps it
        self.env = None           # an EnvRead, for the environment
        self.labels = None        # the origins of what it read
        self.failure = None       # the exception behind "Failed to load"
        self.failure_line = None  # that printed line
        self.raised = None        # what escaped its reader or its merge
        self.raised_merging = False  # its merge, not its reader

    @functools.cached_property
    def place(self):
        """The file's place (its absolute path as the current directory
        makes it now: during the check), or the environment's."""
        # Imported here: a plain load asks for no place.
        from vandrel.places import Place

        if self.path is None:
            return Place.location(self.source)
        return Place.file(self.source)

    @functools.cached_property
    def loaded(self):
        """The file as its reader read it (a ``LoadedFile``), where the
        recorder keeps texts; else None."""
        if not self.kept:
            return None
        from vandrel.places import LoadedFile

        return LoadedFile(self.kind, self.place, self.text)


def place_of(steps, origin, path=()):
    """The place of ``origin`` (an ``Origin``) among the recorded
    ``steps``: its variable, or its file, at the key ``path`` where the
    file holds it."""
    # Imported here: a plain load asks for no place.
    from vandrel.places import Place

    if origin.variable:
        return Place.variable(origin.source)
    step = steps[origin.position - 1]
    if step.loaded is not None and path:
        return step.loaded.place_of(path)
    return step.place


class EnvRead:
    """One read of the environment: what the reader was given, each
    variable it read (name, text, result of reading it alone), and the
    origins of the whole read."""

    def __init__(self, env_vars, prefix, separator):
        self.env_vars = env_vars
        self.prefix = prefix
        self.separator = separator
        self.read = []
        self.labels = {}
        self._key_paths = {}

    def typed(self, name, text):
        """The value the variable ``name`` with ``text`` reads as, by the
        loader's own reader."""
        value = Loader._Loader__load_config__from_env(
            env_vars={name: text}, prefix=self.prefix,
            separator=self.separator)
        for key in self.key_path(name):
            value = value[key]
        return value

    def key_path(self, name):
        """The key path the variable ``name`` reads to, from the reader
        itself: read alone with a value that types to a number, it gives
        nested dicts down to that number (its own value may be a dict)."""
        if name not in self._key_paths:
            shape = Loader._Loader__load_config__from_env(
                env_vars={name: "0"}, prefix=self.prefix,
                separator=self.separator)
            path = []
            while isinstance(shape, dict):
                [(key, shape)] = shape.items()
                path.append(key)
            self._key_paths[name] = tuple(path)
        return self._key_paths[name]


def _read_alone(record, read, position):
    """Each variable of the environment read alone: its own key path.
    Merged in the reader's order they reproduce the result's shape, so the
    origin of every leaf is the variable that set it last."""
    labels = {}
    for name, value in record.env_vars.items():
        one = read(env_vars={name: value}, prefix=record.prefix,
                   separator=record.separator)
        if one:
            record.read.append((name, value, one))
            Loader._Loader__enrich(labels,
                                   labelled(one, Origin(position, name, True)))
    record.labels = labels
    return labels


class Recorder:
    """One recorded load.

    ``goes_on``: when a source stops the load (its reader or its merge
    raises), record that and go on with the sources the load would read
    after it, marked ``after_stop``; ``result`` stays what the load had
    when it stopped. ``takes_diagnostics``: the loader's lines become facts
    (``missing``, each step's ``failure``) instead of being printed as the
    plain load prints them. ``keeps_texts``: each file's ``loaded`` text.
    ``observers`` are called as ``observe(step, current, new, origins)``
    before each source is merged.
    """

    def __init__(self, *, goes_on=False, takes_diagnostics=False,
                 keeps_texts=False, observers=()):
        self.goes_on = goes_on
        self.takes_diagnostics = takes_diagnostics
        self.keeps_texts = keeps_texts
        self.observers = list(observers)
        self.steps = []
        self.origins = Origins()
        self.missing = []     # (location, its warning line), in order
        self.config = None    # the loader's dict, once the load has begun
        self.reading = None   # the source being read right now
        self.stopped = None   # the step the load stopped at
        self._at_stop = None  # what the load had merged then
        self._merging = None  # the step whose result is merged next
        self._discovering = LoaderPrint(self._took_warning)
        self._reading = LoaderPrint(self._took_failure)

        class RecordingLoader(_Recording, Loader):
            _Loader__instance = None  # a singleton slot of its own
            recorder = self

        self.loader_class = RecordingLoader

    def load(self, settings):
        """``Loader(**settings)``, recorded; what it raises propagates."""
        return self.loader_class(**settings)

    @property
    def loader(self):
        """The recording loader, once constructed (even if its load
        failed)."""
        return self.loader_class._Loader__instance

    @property
    def locations(self):
        """The locations as the loader stores them (``Path``\\ s and the
        text "env")."""
        return self.loader._Loader__paths

    @property
    def accepted_kinds(self):
        """The extensions the loader reads."""
        return self.loader._Loader__extensions

    @property
    def started(self):
        """Whether the settings were accepted and the load began."""
        return self.config is not None

    @property
    def where(self):
        """The source the load was at when it was interrupted, or where it
        stopped."""
        if self.reading is None and self.stopped is not None:
            return self.stopped.source
        return self.reading

    @property
    def result(self):
        """The configuration as the load left it: at the stop, if it
        stopped."""
        return self.config if self._at_stop is None else self._at_stop

    def sources(self):
        """(kind, path or None) of every source the load merged, in order."""
        return [(step.kind, step.path) for step in self.steps
                if not step.after_stop]

    def _took_warning(self, text):
        """A line the load printed outside the readers: a location's
        "warning: Path" line is noted with the location it names, when
        diagnostics are taken."""
        if not self.takes_diagnostics or \
                not text.startswith('warning: Path "'):
            return False
        for location in self.locations:
            if not isinstance(location, os.PathLike) or \
                    any(location is noted for noted, _ in self.missing):
                continue  # the environment's marker, or warned already
            if text == f'warning: Path "{format(location, "")}" not found: ' \
                       f'{location.absolute()}':
                self.missing.append((location, text))
                return True
        self.missing.append((None, text))
        return True

    def _took_failure(self, text):
        """A line the reader of the file being read printed: its "Failed
        to load" line is noted with the exception being handled when it
        was printed (the reader prints from its handler)."""
        step = self.steps[-1]
        if step.failure_line is not None or \
                not text.startswith(f'Failed to load "{step.source}": '):
            return False
        step.failure_line = text
        step.failure = sys.exception()
        return self.takes_diagnostics

    def _read_through(self, path, ext):
        """The path to give the reader: one that keeps what the reader
        reads, where texts are kept and the kind is read from an open
        file."""
        if not self.keeps_texts or ext not in (Extensions.yaml,
                                               Extensions.json):
            return path
        return _Keeping(path)

    def _note_loaded(self, step, path, ext):
        """What the reader read, as a ``LoadedFile``. A Python file's source
        is read when a position is first asked: the import system, not
        the reader, read it for the load."""
        if isinstance(path, _Keeping) and path.read_texts is not None:
            step.text = "".join(path.read_texts)
            step.kept = True
        elif self.keeps_texts and ext == Extensions.py:
            step.kept = True

    def _begin(self, kind, path):
        step = Step(len(self.steps) + 1, kind, path,
                    self.stopped is not None)
        self.steps.append(step)
        self.reading = step.source
        return step

    def _stop(self, step, error):
        """The load stops at ``step``: ``error`` propagates, unless the
        check goes on; then keep what the load had, and go on."""
        step.raised = error
        if not self.goes_on:
            raise error
        self.reading = None
        if self.stopped is None:
            self.stopped = step
            self._at_stop = recorded(copied, self.config)

    def _merge(self, loader_merge, current, new):
        step = self._merging
        self._merging = None
        if step is None or current is not self.config:
            return loader_merge(current=current, new=new)
        if type(new) is dict:
            for observe in self.observers:
                recorded(observe, step, current, new, self.origins)
        try:
            loader_merge(current=current, new=new)
        except KeyboardInterrupt:
            raise
        except BaseException as error:
            step.raised_merging = True
            self._stop(step, error)
            return None
        if step.labels is not None:
            recorded(self.origins.merge, step.labels)
        return None


class _Recording:
    """The overrides of the recording loader; each calls the loader's own
    member and tells the class's ``recorder``."""

    recorder: Recorder

    def _Loader__load_config(self):
        recorder = self.recorder
        recorder.config = self._Loader__config
        recorder._discovering.call(Loader._Loader__load_config, self)

    def _Loader__load_config__from_file(self, path, ext):
        recorder = self.recorder
        step = recorder._begin(ext, path)
        reading = recorder._read_through(path, ext)
        try:
            result = recorder._reading.call(
                Loader._Loader__load_config__from_file, path=reading,
                ext=ext)
        except KeyboardInterrupt as error:
            error.add_note(f'interrupted while loading "{path}"')
            raise
        except BaseException as error:
            recorder._stop(step, error)
            return None
        finally:
            recorder._note_loaded(step, reading, ext)
        recorder.reading = None
        step.labels = recorded(labelled, result,
                               Origin(step.position, step.source))
        recorder._merging = step
        return result

    def _Loader__load_config__from_env(self, env_vars, prefix=None,
                                       separator=None):
        recorder = self.recorder
        step = recorder._begin(Extensions.env, None)
        read = Loader._Loader__load_config__from_env
        try:
            result = read(env_vars=env_vars, prefix=prefix,
                          separator=separator)
        except KeyboardInterrupt:
            raise
        except BaseException as error:
            recorder._stop(step, error)
            return None
        step.env = EnvRead(env_vars, prefix, separator)
        step.labels = recorded(_read_alone, step.env, read, step.position)
        recorder.reading = None
        recorder._merging = step
        return result

    def _Loader__enrich(self, current, new=None):
        return self.recorder._merge(Loader._Loader__enrich, current, new)


# --- the ignore rules --------------------------------------------------------


class WatchedRules:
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


def file_kind(path):
    """The kind the load reads a file as: its last suffix, lower-cased,
    without the dot ("" for none)."""
    return path.suffix[1:].lower()


def silent_locations(locations, asked_paths, kinds):
    """The ``locations`` (as the loader stores them) that exist and
    contribute no source to the load: of the files the load found
    (``asked_paths``, a ``WatchedRules``' record), none at or below them
    passed the ignore rules with one of the accepted ``kinds``. The
    environment's marker is a source itself; a location that does not
    exist is the loader's to report."""
    read = [path for path, ignored in asked_paths
            if not ignored and file_kind(path) in kinds]
    return [location for location in locations
            if format(location, "").lower() != Extensions.env
            and os.path.exists(location)
            and not any(path == location or location in path.parents
                        for path in read)]


# --- what the loader prints, and what its readers read ----------------------


def _call(function, /, *args, **kwargs):
    return function(*args, **kwargs)


class LoaderPrint:
    """The lines the loader prints during a call, taken where it prints
    them: ``call(function, ...)`` runs ``function`` with ``take(text)``
    offered every line it prints; a line ``take`` answers true for is
    kept from the output, any other is printed as it would be.

    The native loader looks ``print`` up as Python code looks up a name, in
    its module's namespace and then in the built-ins of the frame running
    (the one that called it). ``call`` is a frame whose built-ins are the
    interpreter's own but for ``print``. So only the loader's lines,
    printed on this thread during this call, are offered; ``sys.stdout``
    is never replaced. Nothing about the capture is process-wide: what
    other threads print, and what a configuration file prints itself (its
    code runs with the interpreter's built-ins), goes where it was going.
    What stays process-wide is the load's own doing: a Python
    configuration file runs in this process, registered in ``sys.modules``
    while it runs.
    """

    def __init__(self, take):
        self.take = take
        own = dict(vars(builtins), print=self.print)
        self.call = types.FunctionType(_call.__code__,
                                       {"__builtins__": own}, "call")

    def print(self, *values, sep=" ", end="\n", file=None, flush=False):
        # A line the recording cannot take (odd values) is printed: the
        # load goes on as it would.
        if file is None and sep in (" ", None) and end in ("\n", None) and \
                recorded(lambda: self.take(" ".join(map(str, values)))):
            return
        print(*values, sep=sep, end=end, file=file, flush=flush)


class _Keeping:
    """Stands in for a file's path while its reader reads it: the same
    answers, the same text form, the same errors; but ``open`` keeps
    what is read from the file."""

    __slots__ = ("path", "read_texts")

    def __init__(self, path):
        self.path = path
        self.read_texts = None

    def open(self, *args, **kwargs):
        stream = self.path.open(*args, **kwargs)
        self.read_texts = []
        return _KeptStream(stream, self.read_texts)

    def __getattr__(self, name):
        return getattr(self.path, name)

    def __format__(self, spec):
        return format(self.path, spec)

    def __str__(self):
        return str(self.path)

    def __fspath__(self):
        return os.fspath(self.path)

    def __repr__(self):
        return repr(self.path)


class _KeptStream:
    """An open text file that keeps every text read from it."""

    def __init__(self, stream, texts):
        self._stream = stream
        self._texts = texts

    def read(self, *args):
        text = self._stream.read(*args)
        self._texts.append(text)
        return text

    def __enter__(self):
        self._stream.__enter__()
        return self

    def __exit__(self, *exc_info):
        return self._stream.__exit__(*exc_info)

    def __getattr__(self, name):
        return getattr(self._stream, name)
