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

Also here: ``WatchedRules``, which records every question the load asks
the ignore rules, and the standard-output filters that keep the loader's
lines apart from what configuration files print.
"""
from __future__ import annotations

import contextlib
import dataclasses
import sys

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
        """The one source of everything at ``path``, or None where there
        are several (or none)."""
        origins = self.under(path)
        return origins[0].source if len(origins) == 1 else None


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
        self.env = None           # an EnvRead, for the environment
        self.labels = None        # the origins of what it read
        self.failure = None       # the exception behind "Failed to load"
        self.failure_line = None  # that printed line
        self.raised = None        # what escaped its reader or its merge
        self.raised_merging = False  # its merge, not its reader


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
    when it stopped. ``echo_failures`` passes the readers' "Failed to load"
    lines on to standard output, as the plain load prints them.
    ``observers`` are called as ``observe(step, current, new, origins)``
    before each source is merged.
    """

    def __init__(self, *, goes_on=False, echo_failures=True, observers=()):
        self.goes_on = goes_on
        self.echo_failures = echo_failures
        self.observers = list(observers)
        self.steps = []
        self.origins = Origins()
        self.config = None    # the loader's dict, once the load has begun
        self.reading = None   # the source being read right now
        self.stopped = None   # the step the load stopped at
        self._at_stop = None  # what the load had merged then
        self._merging = None  # the step whose result is merged next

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
        self.recorder.config = self._Loader__config
        Loader._Loader__load_config(self)

    def _Loader__load_config__from_file(self, path, ext):
        recorder = self.recorder
        step = recorder._begin(ext, path)
        watch = FailureWatch(sys.stdout, f'Failed to load "{path}": ',
                             recorder.echo_failures)
        try:
            with contextlib.redirect_stdout(watch):
                result = Loader._Loader__load_config__from_file(path=path,
                                                                ext=ext)
        except KeyboardInterrupt as error:
            error.add_note(f'interrupted while loading "{path}"')
            raise
        except BaseException as error:
            recorder._stop(step, error)
            return None
        finally:
            step.failure = watch.error
            step.failure_line = watch.line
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


# --- standard output ---------------------------------------------------------


class CatchingOutput:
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


class FailureWatch(CatchingOutput):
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


class Diagnostics(CatchingOutput):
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
