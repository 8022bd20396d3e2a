"""The runtime's general promises: native classes behave like classes
written in Python, native functions like Python functions.

Each test compares the native object with its plain-Python model from
``models`` wherever one exists.
"""

import copy
import ctypes
import functools
import gc
import inspect
import json
import pickle
import re
import subprocess
import sys
import types
import typing
import weakref
from pathlib import Path

import pytest

import models
from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader

# From 3.14 on, functions carry __annotate__ beside __annotations__.
HAS_ANNOTATE = sys.version_info >= (3, 14)

NATIVE = {"Loader": Loader, "LoaderIgnore": LoaderIgnore}
PLAIN = {"Loader": models.Loader, "LoaderIgnore": models.LoaderIgnore}

# Every test starts with fresh singletons of Loader and of its model.
pytestmark = pytest.mark.usefixtures("reset_loader")


def outcome(action, ns):
    """What ``action(ns)`` gives: its result's repr or its exception."""
    try:
        result = action(ns)
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome
        return type(exc), normalise(str(exc))
    return "returned", normalise(repr(result))


def normalise(text):
    """Hide addresses and the defining module of the compared classes."""
    text = re.sub(r"0x[0-9a-f]+", "0x?", text)
    return re.sub(r"\b(vandrel|models)\.(loader|exclusion)\.", "", text)


def same_outcome(action):
    assert outcome(action, NATIVE) == outcome(action, PLAIN)


# --- subclassing ---------------------------------------------------------------


def subclasses(ns):
    class RecordingIgnore(ns["LoaderIgnore"]):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.asked = []

        def is_ignored(self, path=None, name=None):
            self.asked.append(name)
            return super().is_ignored(path, name) or name == "EXTRA"

    class AppLoader(ns["Loader"]):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.constructions = getattr(self, "constructions", 0) + 1

        def _Loader__load_config(self):
            self.loads = getattr(self, "loads", 0) + 1
            return super()._Loader__load_config()

    return RecordingIgnore, AppLoader


@pytest.mark.parametrize("ns", [NATIVE, PLAIN], ids=["native", "plain"])
def test_subclass_overrides_and_extends(ns, in_tmp):
    RecordingIgnore, AppLoader = subclasses(ns)
    rules = RecordingIgnore(env_names=["HOME"], file_mask="*.tmp")
    assert rules.env_names == ["HOME"] and rules.file_masks == ["*.tmp"]
    assert [rules.is_ignored(name=n) for n in ("HOME", "EXTRA", "X")] == [
        True, True, False]
    assert rules.is_ignored(Path("a.tmp")) is True
    assert rules.asked == ["HOME", "EXTRA", "X", None]
    rules.more = 1
    assert vars(rules) == {"asked": rules.asked, "more": 1}

    loader = AppLoader(paths=["conf"], ignore=rules)
    again = AppLoader(paths=["elsewhere"])
    assert again is loader and type(loader) is AppLoader
    assert AppLoader._Loader__instance is loader
    assert ns["Loader"]._Loader__instance is None
    assert ns["Loader"]() is not loader
    assert (loader.loads, loader.constructions) == (1, 2)
    assert loader._Loader__paths == [Path("conf")]
    assert loader._Loader__ignore is rules
    assert loader.config == {}


def test_subclass_with_slots_accepts_only_its_slots():
    class Narrow(LoaderIgnore):
        __slots__ = ("extra",)

    rules = Narrow(env_name="A")
    rules.extra = 1
    assert rules.is_ignored(name="A") and rules.extra == 1
    with pytest.raises(AttributeError):
        rules.other = 2
    assert not hasattr(rules, "__dict__")


# --- garbage collection --------------------------------------------------------


class Marker:
    pass


def slot_names(cls):
    return [f"_{cls.__name__}{slot}" for slot in cls.__slots__]


CYCLE_SLOTS = [(cls, name) for cls in (Loader, LoaderIgnore)
               for name in slot_names(cls)]


@pytest.mark.parametrize("cls, slot", CYCLE_SLOTS,
                         ids=[slot for _, slot in CYCLE_SLOTS])
def test_cycle_through_each_slot_is_collected(cls, slot):
    instance = object.__new__(cls)
    marker = Marker()
    watch = weakref.ref(marker)
    setattr(instance, slot, [instance, marker])
    del instance, marker
    gc.collect()
    assert watch() is None


def test_cycle_through_subclass_dict_and_slot_is_collected():
    class Rules(LoaderIgnore):
        pass

    rules = Rules(file_masks=[])
    marker = Marker()
    watch = weakref.ref(marker)
    rules.file_masks.append(rules)
    rules.me = (rules, marker)
    del rules, marker
    gc.collect()
    assert watch() is None


# --- error texts that name a class ---------------------------------------------


def bare(ns, name):
    """An instance made without running ``__init__``: no slot is set."""
    return object.__new__(ns[name])


CLASS_NAMING_ERRORS = [
    lambda ns: setattr(ns["LoaderIgnore"](), "undefined", 1),
    lambda ns: ns["LoaderIgnore"]().undefined,
    lambda ns: delattr(ns["LoaderIgnore"](), "undefined"),
    lambda ns: setattr(ns["LoaderIgnore"](), "files", []),
    lambda ns: delattr(ns["LoaderIgnore"](), "env_names"),
    lambda ns: bare(ns, "LoaderIgnore").files,
    lambda ns: bare(ns, "LoaderIgnore").is_ignored(name="x"),
    lambda ns: delattr(bare(ns, "LoaderIgnore"), "_LoaderIgnore__paths"),
    lambda ns: ns["LoaderIgnore"]._LoaderIgnore__files.__get__(1),
    lambda ns: ns["LoaderIgnore"]._LoaderIgnore__files.__set__(1, []),
    lambda ns: ns["LoaderIgnore"].files.fget(5),
    lambda ns: ns["LoaderIgnore"].__init__(5),
    lambda ns: ns["LoaderIgnore"].is_ignored(5, name="x"),
    lambda ns: setattr(ns["Loader"](), "other", 1),
    lambda ns: setattr(ns["Loader"](), "config", {}),
    lambda ns: bare(ns, "Loader").config,
    lambda ns: ns["Loader"].__new__(5),
    lambda ns: ns["Loader"].__init__(5),
    lambda ns: ns["Loader"]._Loader__config.__get__("text"),
    lambda ns: ns["Loader"]()._Loader__load_config(1),
    lambda ns: ns["Loader"]().__dict__,
    lambda ns: weakref.ref(ns["LoaderIgnore"]()),
    lambda ns: repr(ns["LoaderIgnore"]()),
    lambda ns: repr(ns["Loader"]),
]


@pytest.mark.parametrize("action", CLASS_NAMING_ERRORS)
def test_errors_name_the_class_as_python_does(action, in_tmp):
    same_outcome(action)


def test_instances_copy_and_pickle_as_python_does():
    native = LoaderIgnore(files=["a.yaml"], env_name="HOME")
    plain = models.LoaderIgnore(files=["a.yaml"], env_name="HOME")
    for clone in (copy.copy, copy.deepcopy,
                  lambda x: pickle.loads(pickle.dumps(x))):
        copied = clone(native)
        assert type(copied) is LoaderIgnore
        assert [getattr(copied, n) for n in ("files", "env_names")] == [
            getattr(clone(plain), n) for n in ("files", "env_names")]
    assert copy.copy(native).env_names is native.env_names
    assert copy.deepcopy(native).env_names is not native.env_names


# --- native functions as objects -----------------------------------------------

# What the annotation texts name, for typing.get_type_hints.
ANNOTATED_NAMES = {"Path": Path, "LoaderIgnore": LoaderIgnore, "Any": typing.Any}

if HAS_ANNOTATE:
    import annotationlib

    ANNOTATION_FORMATS = [annotationlib.Format.VALUE,
                          annotationlib.Format.FORWARDREF,
                          annotationlib.Format.STRING]

    def annotations(obj, format):
        return annotationlib.get_annotations(obj, format=format)
else:
    ANNOTATION_FORMATS = [None]

    def annotations(obj, format):
        return inspect.get_annotations(obj)


FUNCTIONS = [
    lambda ns: ns["LoaderIgnore"].is_ignored,
    lambda ns: ns["LoaderIgnore"].__init__,
    lambda ns: ns["LoaderIgnore"].files.fget,
    lambda ns: ns["Loader"].__init__,
    lambda ns: ns["Loader"].__new__,
    lambda ns: ns["Loader"].config.fget,
]

FUNCTION_VIEWS = [
    repr,
    lambda f: repr(f.__get__(None, object)),
    lambda f: repr(staticmethod(f)),
    lambda f: repr(property(f)).split(" at ")[0],
    lambda f: repr(functools.partial(f, 1)),
    lambda f: copy.copy(f) is f and copy.deepcopy(f) is f,
    lambda f: pickle.loads(pickle.dumps(f)) is f,
    lambda f: weakref.ref(f)() is f,
    lambda f: f in weakref.WeakSet([f]),
    lambda f: functools.wraps(f)(lambda: None).__qualname__,
    lambda f: sorted(vars(functools.wraps(f)(lambda: None))),
    lambda f: vars(f),
    lambda f: (f == f, hash(f) == hash(f), f != 1),
    lambda f: functools.wraps(f)(lambda *args: None).__annotations__,
    lambda f: str(inspect.signature(functools.wraps(f)(lambda *args: None))),
    lambda f: functools.update_wrapper(lambda: None, f).__annotations__,
    lambda f: typing.get_type_hints(f, localns=ANNOTATED_NAMES),
    lambda f: [annotations(f, format) for format in ANNOTATION_FORMATS],
    lambda f: [annotations(functools.wraps(f)(lambda: None), format)
               for format in ANNOTATION_FORMATS],
]


@pytest.mark.parametrize("view", FUNCTION_VIEWS)
@pytest.mark.parametrize("reach", FUNCTIONS)
def test_function_objects_behave_as_python_functions(reach, view):
    assert outcome(lambda ns: view(reach(ns)), NATIVE) == outcome(
        lambda ns: view(reach(ns)), PLAIN)


@pytest.mark.skipif(not HAS_ANNOTATE, reason="__annotate__ is new in 3.14")
@pytest.mark.parametrize("reach", FUNCTIONS)
def test_own_annotate_called_directly(reach):
    """A native function's ``__annotate__`` answers VALUE, FORWARDREF and
    STRING itself, each with what ``annotationlib`` makes of the Python
    function's annotations in that format, in a new dict every call. It
    has no code to run under made-up globals: VALUE_WITH_FAKE_GLOBALS is
    refused, as a format it does not know is, with the Python function's
    NotImplementedError. (``annotationlib`` falls back to another format
    on a refusal, so only a direct call shows these.)"""
    native, plain = reach(NATIVE), reach(PLAIN)
    # A Python function with annotations has an annotate function of its
    # own (one without has None): its refusal of a format is the model.
    refusal = models.LoaderIgnore.is_ignored.__annotate__
    Format = annotationlib.Format
    for format in (Format.VALUE, Format.FORWARDREF, Format.STRING):
        made = native.__annotate__(format)
        assert made == annotations(plain, format)
        made.clear()
        assert native.__annotate__(format) == annotations(plain, format)
    unknown = max(Format) + 1
    for format in (Format.VALUE_WITH_FAKE_GLOBALS, unknown):
        assert outcome(lambda f: f.__annotate__(format), native) == \
            outcome(lambda _: refusal(unknown), None)


def test_bound_method_repr_names_the_instance():
    ign, plain = LoaderIgnore(), models.LoaderIgnore()
    assert normalise(repr(ign.is_ignored)) == normalise(repr(plain.is_ignored))


@pytest.fixture
def scratch_function(monkeypatch):
    """``LoaderIgnore.is_ignored`` and its twin, restored after the test.

    Every writable attribute of a function is saved and put back, so edits
    made by the test do not outlive it.
    """
    pair = [LoaderIgnore.is_ignored, models.LoaderIgnore.is_ignored]
    for name in ("__doc__", "__module__"):
        monkeypatch.setattr(pair[1], name, getattr(pair[0], name))
    for func in pair:
        if HAS_ANNOTATE:
            # Put back last: assigning it drops the annotations, which it
            # then makes anew when they are next read.
            annotate = func.__annotate__
            monkeypatch.setattr(func, "__annotate__", annotate)
        for name in ("__name__", "__qualname__", "__doc__", "__module__",
                     "__annotations__"):
            monkeypatch.setattr(func, name, getattr(func, name))
        monkeypatch.setattr(func, "__annotations__",
                            dict(func.__annotations__))
        if HAS_ANNOTATE:
            # As a function starts: annotations to be made by __annotate__.
            func.__annotate__ = annotate
    yield pair
    for func in pair:
        vars(func).clear()


EDITS = [
    lambda f: f.__annotations__.__setitem__("path", "Path | None"),
    lambda f: f.__annotations__.__delitem__("name"),
    lambda f: f.__annotations__.__delitem__("return"),
    lambda f: f.__annotations__.update(extra="int"),
    lambda f: setattr(f, "__annotations__", {"name": "bytes"}),
    lambda f: setattr(f, "__annotations__", None),
    lambda f: setattr(f, "__annotations__", ["path"]),
    lambda f: delattr(f, "__annotations__"),
    lambda f: setattr(f, "__name__", "renamed"),
    lambda f: setattr(f, "__name__", 5),
    lambda f: delattr(f, "__name__"),
    lambda f: setattr(f, "__qualname__", "Other.renamed"),
    lambda f: setattr(f, "__qualname__", None),
    lambda f: setattr(f, "__doc__", "Short."),
    lambda f: delattr(f, "__doc__"),
    lambda f: setattr(f, "__module__", "elsewhere"),
    lambda f: setattr(f, "tag", "extra attribute"),
] + ([
    lambda f: setattr(f, "__annotate__", None),
    lambda f: (f.__annotations__, setattr(f, "__annotate__", None)),
    lambda f: delattr(f, "__annotate__"),
    lambda f: setattr(f, "__annotate__", 5),
    lambda f: setattr(f, "__annotate__", lambda format: {"name": "bytes"}),
    lambda f: setattr(f, "__annotate__", lambda format: ["name"]),
    lambda f: setattr(f, "__annotate__", len),
    lambda f: f.__annotate__("VALUE"),
    lambda f: f.__annotate__(5),
] if HAS_ANNOTATE else [])

EDITED_VIEWS = [
    lambda f: str(inspect.signature(f)),
    lambda f: f.__annotations__,
    lambda f: getattr(f, "__annotate__", None) is None,
    lambda f: (f.__name__, f.__qualname__, f.__doc__, f.__module__),
    lambda f: normalise(repr(f)),
    lambda f: vars(f),
    lambda f: f(1, 2, 3, 4),
]


@pytest.mark.parametrize("edit", EDITS)
def test_edited_function_reads_back_as_python_does(scratch_function, edit):
    native, plain = scratch_function
    results = []
    for func in (native, plain):
        try:
            edit(func)
            error = None
        except Exception as exc:  # noqa: BLE001 - compared below
            error = (type(exc), str(exc))
        results.append((error, [outcome(lambda _: view(func), None)
                                for view in EDITED_VIEWS]))
    assert results[0] == results[1]


def test_edited_annotations_change_introspection_not_the_checks(
        scratch_function):
    native, _ = scratch_function
    native.__annotations__["name"] = "Any"
    assert "name: 'Any'" in str(inspect.signature(native))
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        LoaderIgnore().is_ignored(name=1)


DIFFERENCES = [
    # Binding follows the declaration; defaults cannot be changed.
    lambda f: setattr(f, "__defaults__", (1, 2)),
    lambda f: setattr(f, "__kwdefaults__", {}),
    # The signature is derived from the declaration and the annotations.
    lambda f: setattr(f, "__signature__", None),
    # No byte code, globals or closure behind a native function.
    lambda f: f.__code__,
    lambda f: f.__globals__,
    lambda f: f.__closure__,
    lambda f: f.__builtins__,
]


@pytest.mark.parametrize("action", DIFFERENCES)
def test_documented_differences_from_python_functions(action):
    with pytest.raises(AttributeError):
        action(LoaderIgnore.is_ignored)
    assert LoaderIgnore.is_ignored.__defaults__ == (None, None)
    assert not inspect.isfunction(LoaderIgnore.is_ignored)
    assert inspect.isroutine(LoaderIgnore.is_ignored)


# --- binding errors where two faults meet --------------------------------------

TWO_FAULTS = [
    lambda ns: ns["LoaderIgnore"]().is_ignored(1, 2, 3, bogus=1),
    lambda ns: ns["LoaderIgnore"]().is_ignored(1, 2, 3, path=1),
    lambda ns: ns["LoaderIgnore"]().is_ignored(1, 2, 3, name=1),
    lambda ns: ns["LoaderIgnore"]().is_ignored(1, path=1, bogus=2),
    lambda ns: ns["LoaderIgnore"]().is_ignored(1, bogus=2, path=1),
    lambda ns: ns["LoaderIgnore"].is_ignored(bogus=1),
    lambda ns: ns["LoaderIgnore"].is_ignored(name=1, bogus=1),
    lambda ns: ns["LoaderIgnore"].is_ignored(*[None] * 4, self=1),
    lambda ns: ns["LoaderIgnore"](*[None] * 13, files=[], bogus=1),
    lambda ns: ns["LoaderIgnore"](*[None] * 13, env_name_masks=[]),
    lambda ns: ns["Loader"](*[None] * 9, bogus=1),
    lambda ns: ns["Loader"](*[None] * 9, order=[]),
    lambda ns: ns["Loader"].__init__(paths=[], bogus=1),
    lambda ns: ns["Loader"].__new__(args=1, kwargs=2),
    lambda ns: ns["Loader"].config.fget(1, 2, self=3),
]


@pytest.mark.parametrize("action", TWO_FAULTS)
def test_first_of_two_binding_faults_is_reported_as_python_does(action):
    native = outcome(action, NATIVE)
    assert native[0] is TypeError
    assert native == outcome(action, PLAIN)


# --- namespaces -----------------------------------------------------------------


@pytest.mark.parametrize("name", ["Loader", "LoaderIgnore"])
def test_namespace_in_class_statement_order(name):
    names = models.class_statement_names(PLAIN[name])
    assert list(vars(NATIVE[name])) == names
    kinds = [type(vars(PLAIN[name])[n]).__name__ for n in names]
    native_kinds = [type(v).__name__ for v in vars(NATIVE[name]).values()]
    assert [k.replace("function", "?") for k in kinds] == [
        k.replace("vandrel.function", "?").replace("function", "?")
        for k in native_kinds]


@pytest.mark.parametrize("name", ["Loader", "LoaderIgnore", "Node",
                                  "_Extensions"])
def test_class_annotations_read_as_python_does(name):
    from vandrel.extensions import _Extensions
    from vandrel.node import Node

    native = {"Node": Node, "_Extensions": _Extensions, **NATIVE}[name]
    plain = getattr(models, name)
    for format in ANNOTATION_FORMATS:
        assert annotations(native, format) == annotations(plain, format)
    assert typing.get_type_hints(native, localns=ANNOTATED_NAMES) == (
        typing.get_type_hints(plain, localns=ANNOTATED_NAMES))


def test_native_classes_have_no_source_records():
    # Documented difference: a class statement on Python 3.13 records its
    # first line and the attributes its methods assign through self; a
    # native class has neither source lines nor method bodies to read.
    from vandrel.extensions import _Extensions
    from vandrel.node import Node

    for cls in (Loader, LoaderIgnore, Node, _Extensions):
        assert not set(models.SOURCE_RECORDS) & set(vars(cls))
        with pytest.raises(OSError):
            inspect.getsource(cls)
    if sys.version_info >= (3, 13):
        assert set(models.SOURCE_RECORDS) <= set(vars(models.Loader))


# --- imports --------------------------------------------------------------------

PROMISED_NAMES = {
    "vandrel.extensions": ["dataclass.__call__", "_Extensions.__init__",
                           "Extensions.env"],
    "vandrel.exclusion": ["Path.resolve", "fnmatch.fnmatch",
                          "LoaderIgnore.is_ignored"],
    "vandrel.loader": ["Extensions.env", "LoaderIgnore.is_ignored",
                       "Path.rglob", "os.environ", "ast.literal_eval",
                       "importlib.util.spec_from_file_location",
                       "importlib.util.module_from_spec", "inspect.ismodule",
                       "sys.modules", "yaml.safe_load", "json.load", "Any",
                       "Loader.config"],
}


@pytest.mark.parametrize("module", sorted(PROMISED_NAMES))
def test_module_imported_first_leaves_its_names_usable(module, in_tmp):
    reads = "\n".join(f"m.{name}" for name in PROMISED_NAMES[module])
    code = f"import {module} as m\n{reads}\nprint('ok')\n"
    result = subprocess.run([sys.executable, "-I", "-c", code], cwd=in_tmp,
                            capture_output=True, text=True)
    assert result.stdout == "ok\n", result.stderr


# --- global names ----------------------------------------------------------------


def shared_namespace_watch():
    """The dictionary watcher the modules share for their global names, read
    from where they leave it: (watcher id, epoch)."""
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    # A borrowed reference: read as an address (a py_object result would be
    # taken as a new reference and released once too often).
    api.PyInterpreterState_GetDict.argtypes = [ctypes.c_void_p]
    api.PyInterpreterState_GetDict.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    key = "vandrel.runtime.namespace_watch.v1"
    state = ctypes.cast(api.PyInterpreterState_GetDict(
        api.PyInterpreterState_Get()), ctypes.py_object).value
    address = api.PyCapsule_GetPointer(state[key], key.encode())

    class Watch(ctypes.Structure):
        _fields_ = [("watcher_id", ctypes.c_int), ("epoch", ctypes.c_uint64)]

    watch = Watch.from_address(address)
    return watch.watcher_id, watch.epoch


def test_global_names_share_one_watcher(in_tmp, monkeypatch):
    import vandrel.exclusion
    import vandrel.loader
    import vandrel.node

    (in_tmp / "configs").mkdir()
    (in_tmp / "configs" / "a.json").write_text('{"a": {"b": 1}}')

    def load():
        Loader._Loader__instance = None
        loader = Loader(ignore=LoaderIgnore(file_mask="*.yml"))
        return vandrel.node.Node(loader.config)

    load()
    watcher_id, epoch = shared_namespace_watch()
    assert 0 <= watcher_id < 8  # an interpreter has eight
    # Nothing a load does changes a module's namespace: every binding kept
    # is used again.
    load()
    assert shared_namespace_watch() == (watcher_id, epoch)
    # Every module that reads its globals has its namespace watched, and a
    # changed binding is read at the next use.
    for module in (vandrel.loader, vandrel.node, vandrel.exclusion):
        monkeypatch.setattr(module, "_changed", 1, raising=False)
        assert shared_namespace_watch()[1] > epoch
        epoch = shared_namespace_watch()[1]
    seen = []

    def recording_loads(*args, **kwargs):
        seen.append(args)
        return json.loads(*args, **kwargs)

    monkeypatch.setattr(vandrel.loader, "json", types.SimpleNamespace(
        loads=recording_loads, load=lambda fp: recording_loads(fp.read()),
        JSONDecodeError=json.JSONDecodeError))
    assert load().a.b == 1 and seen
    assert shared_namespace_watch()[0] == watcher_id


def test_package_import_loads_no_module(in_tmp):
    code = ("import sys, vandrel\n"
            "print(sorted(n for n in sys.modules if n.startswith('vandrel')))")
    result = subprocess.run([sys.executable, "-I", "-c", code], cwd=in_tmp,
                            capture_output=True, text=True, check=True)
    assert result.stdout == "['vandrel']\n"


# --- class attributes read at call time ----------------------------------------


def raised(action):
    """The type and text of what ``action()`` raises."""
    with pytest.raises(Exception) as info:
        action()
    return type(info.value), str(info.value)


def test_supported_extensions_of_none_is_stored_as_is(monkeypatch, in_tmp):
    failures = []
    for ns in (NATIVE, PLAIN):
        monkeypatch.setattr(ns["Loader"], "supported_extensions", None)
        loader = ns["Loader"]()
        assert loader._Loader__extensions is None
        assert loader._Loader__order is None
        ns["Loader"]._Loader__instance = None
        failures.append(raised(lambda: ns["Loader"](extension="py")))
    # Where a source turns up, the load and the reader iterate it and fail.
    (in_tmp / "configs").mkdir()
    (in_tmp / "configs" / "a.yaml").write_text("a: 1\n")
    for ns in (NATIVE, PLAIN):
        ns["Loader"]._Loader__instance = None
        failures.append(raised(ns["Loader"]))
    native, plain = failures[0::2], failures[1::2]
    assert native == plain
    assert {kind for kind, _ in native} == {TypeError}


def test_file_reader_with_supported_extensions_of_none(monkeypatch, in_tmp):
    failures = []
    for ns in (NATIVE, PLAIN):
        monkeypatch.setattr(ns["Loader"], "supported_extensions", None)
        failures.append(raised(lambda: ns["Loader"]._Loader__load_config__from_file(
            in_tmp / "a.yaml", "yaml")))
    assert failures[0] == failures[1]
    assert failures[0][0] is TypeError


@pytest.mark.parametrize("value", ["text", 5, LoaderIgnore()])
def test_singleton_slot_holding_another_object_is_returned(value):
    for ns in (NATIVE, PLAIN):
        ns["Loader"]._Loader__instance = value
        assert ns["Loader"]() is value
