"""Path resolution of the ignore rules against pathlib's own ``resolve()``,
and the path-rule test against Python's own expression.

``LoaderIgnore`` resolves its path rules, and ``is_ignored`` every candidate,
with a C++ walk for exact ``PosixPath`` objects. Whatever the tree (links,
chains, loops, "..", missing parts, names that do not encode) and wherever
the current directory is, the walk must give what ``Path.resolve()`` gives on
the running interpreter: an exact ``PosixPath`` with the same text, or the
same error with the same attributes.

Where the walk made ``abs_path``, ``abs_path == rule or rule in
abs_path.parents`` is answered in C++ for rules of pathlib's exact classes
whose text pathlib has kept; whatever a rule list holds, and however
pathlib's classes have been changed, the decision must be the expression's.
"""

import contextlib
import ntpath
import os
import os.path
import sys
import tempfile
from pathlib import (Path, PosixPath, PurePath, PurePosixPath,
                     PureWindowsPath)

import pytest
from hypothesis import given, strategies as st

import models
from vandrel.exclusion import LoaderIgnore


def outcome(call):
    """The result's type and text, or everything an error carries."""
    try:
        value = call()
    except Exception as error:
        return (type(error), str(error), error.args,
                getattr(error, "errno", None), getattr(error, "filename", None),
                getattr(error, "filename2", None))
    return type(value), str(value)


def native_resolve(text):
    return LoaderIgnore(path=text).paths[0]


def pathlib_resolve(text):
    return Path(text).resolve()


def anchored(root, anchor, parts):
    """The path text of ``parts``: relative, under ``root``, under the root
    directory, or under ``root`` written with a leading double slash."""
    text = "/".join(parts)
    return {"relative": text, "tree": f"{root}/{text}", "root": f"/{text}",
            "double slash": f"/{root}/{text}"}[anchor]


# ---------------------------------------------------------------------------
# One tree with a case of each kind
# ---------------------------------------------------------------------------

@pytest.fixture
def sample_tree(in_tmp):
    (in_tmp / "a" / "b").mkdir(parents=True)
    (in_tmp / "a" / "f").touch()
    (in_tmp / "é").mkdir()
    (in_tmp / os.fsdecode(b"\xff")).mkdir()
    links = {"a/up": "..", "a/sib": "b", "abs": f"{in_tmp}/a/b",
             "chain1": "chain2", "chain2": "a/sib", "loop1": "loop2",
             "loop2": "loop1", "self": "self", "dangling": "missing/x",
             "root": "/", "dotted": "./a/./b/"}
    for name, target in links.items():
        os.symlink(target, in_tmp / name)
    return in_tmp


@pytest.mark.parametrize("text", [
    "", ".", "/", "//", "///a", "/..", "/../..", "a/..", "a/b/", "a//b",
    "a/./b", "a/b/../../..", "../" * 30 + "a",
    "a/up/up/a", "a/sib/../sib", "abs/..", "chain1", "chain1/..", "dotted/..",
    "root/..", "loop1", "loop1/x", "loop1/..", "self/x", "dangling",
    "dangling/../y", "missing/../a", "a/f/x", "a/f/..", "x" * 300,
    "é/..", "\udcff", "\udcff/../a", "\ud800", "nul\x00",
])
@pytest.mark.parametrize("anchor", ["relative", "tree"])
def test_each_kind_of_path(sample_tree, text, anchor):
    text = anchored(sample_tree, anchor, [text])
    assert outcome(lambda: native_resolve(text)) == \
        outcome(lambda: pathlib_resolve(text))


# ---------------------------------------------------------------------------
# Generated trees
# ---------------------------------------------------------------------------

NAMES = ["a", "b", "link", "é", "\udcff"]
# Components of link targets: what a link can hold.
target_parts = st.sampled_from(NAMES + ["..", ".", "", "missing"])
# Components of candidates, which also name what no file can be called.
candidate_parts = st.sampled_from(
    NAMES + ["..", ".", "", "missing", "x" * 300, "\ud800", "nul\x00"])

# Where a link points: relative, inside the tree by an absolute path
# ("tree"), or anywhere from the root of the file system ("root").
targets = st.tuples(st.sampled_from(["relative", "tree", "root"]),
                    st.lists(target_parts, min_size=1, max_size=4))
entries = st.lists(
    st.tuples(st.lists(st.sampled_from(NAMES), min_size=1, max_size=3),
              st.sampled_from(["dir", "file", "link", "link"]), targets),
    max_size=10)
candidates = st.lists(
    st.tuples(st.sampled_from(["relative", "tree", "root", "double slash"]),
              st.lists(candidate_parts, max_size=5)),
    min_size=1, max_size=6)


def build(root, tree):
    """Make the entries that fit, creating only real directories under
    ``root`` (never through a link, so nothing lands outside it)."""
    for parts, kind, (anchor, target) in tree:
        folder = root
        for part in parts[:-1]:
            folder = os.path.join(folder, part)
            if not os.path.lexists(folder):
                os.mkdir(folder)
            elif os.path.islink(folder) or not os.path.isdir(folder):
                break
        else:
            path = os.path.join(folder, parts[-1])
            # Taken already, or a link to the empty text, which cannot be.
            with contextlib.suppress(FileExistsError, FileNotFoundError):
                if kind == "dir":
                    os.mkdir(path)
                elif kind == "file":
                    open(path, "x").close()
                else:
                    os.symlink(anchored(root, anchor, target), path)


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    with contextlib.chdir(tmp_path_factory.mktemp("resolve")):
        yield Path.cwd()


@given(entries, candidates, st.lists(st.sampled_from(NAMES), max_size=2))
def test_resolution_matches_pathlib(workdir, tree, candidate_list, cwd_parts):
    root = tempfile.mkdtemp(dir=workdir)
    build(root, tree)
    start = os.path.join(root, *cwd_parts)
    if not os.path.isdir(start):
        start = root
    with contextlib.chdir(start):
        for anchor, parts in candidate_list:
            text = anchored(root, anchor, parts)
            assert outcome(lambda: native_resolve(text)) == \
                outcome(lambda: pathlib_resolve(text)), text


@given(entries, st.lists(st.lists(st.sampled_from(NAMES + [".."]), max_size=3),
                         max_size=3),
       candidates)
def test_decisions_match_the_python_model(workdir, tree, rule_parts,
                                          candidate_list):
    root = tempfile.mkdtemp(dir=workdir)
    build(root, tree)
    rules = [anchored(root, "tree", parts) for parts in rule_parts]
    with contextlib.chdir(root):
        native = outcome(lambda: LoaderIgnore(paths=rules).paths)
        assert native == outcome(
            lambda: models.LoaderIgnore(paths=rules).paths)
        if native[0] is not list:
            return
        native_rules = LoaderIgnore(paths=rules)
        model_rules = models.LoaderIgnore(paths=rules)
        for anchor, parts in candidate_list:
            candidate = Path(anchored(root, anchor, parts))
            assert outcome(lambda: native_rules.is_ignored(candidate)) == \
                outcome(lambda: model_rules.is_ignored(candidate)), candidate


# ---------------------------------------------------------------------------
# Undecodable bytes met on the walk, in a plain path given
# ---------------------------------------------------------------------------

def run_python_code(call):
    """``call()``'s outcome, and the code objects of the Python functions
    entered while it ran."""
    entered = set()

    def profile(frame, event, arg):
        if event == "call":
            entered.add(frame.f_code)

    sys.setprofile(profile)
    try:
        return outcome(call), entered
    finally:
        sys.setprofile(None)


@pytest.fixture
def undecodable_tree(tmp_path):
    """Folders and link targets whose names are not valid UTF-8, reached
    from encodable names: ``\\xff`` holds ``sub`` (and a link back out),
    and the links at the top point into it or to a missing name."""
    root = os.fsencode(tmp_path)
    os.makedirs(root + b"/\xff/sub")
    os.symlink(b"\xff/sub", root + b"/relative")
    os.symlink(root + b"/\xff", root + b"/absolute")
    os.symlink(b"\xfe-missing/x", root + b"/dangling")
    os.symlink(b"../relative", root + b"/\xff/back")
    return tmp_path


@pytest.mark.parametrize("start, text", [
    (b"", "relative"),
    (b"", "relative/x/.."),
    (b"", "absolute/sub/../back"),
    (b"", "dangling"),
    (b"", "dangling/../y"),
    (b"", "relative/../.."),
    (b"\xff", ""),
    (b"\xff", "sub/z"),
    (b"\xff", "back/.."),
    (b"\xff", "../absolute"),
    (b"\xff/sub", "../../dangling"),
])
def test_undecodable_names_met_on_the_walk(undecodable_tree, monkeypatch,
                                           start, text):
    """The walk meets undecodable bytes in a link's target or in the
    current directory's name, never in the text given, so it answers
    itself: pathlib's result (the bytes surrogate-escaped), without
    running pathlib's resolve() or os.path.realpath."""
    monkeypatch.chdir(os.path.join(os.fsencode(undecodable_tree), start))
    expected = outcome(lambda: pathlib_resolve(text))
    assert expected[0] is PosixPath
    native, entered = run_python_code(lambda: native_resolve(text))
    assert native == expected
    assert PosixPath.resolve.__code__ not in entered
    assert os.path.realpath.__code__ not in entered


# ---------------------------------------------------------------------------
# The current directory, and who answers
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("text", ["", ".", "a", "../a", "/", "/tmp/../a"])
def test_current_directory_removed(tmp_path, text):
    gone = tmp_path / "gone"
    gone.mkdir()
    with contextlib.chdir(gone):
        gone.rmdir()
        native = outcome(lambda: native_resolve(text))
        expected = outcome(lambda: pathlib_resolve(text))
    assert native == expected


class OwnPath(PosixPath):
    """A subclass with a resolve() of its own."""

    def resolve(self, strict=False):
        return PosixPath("/subclass")


def test_whoever_replaces_resolution_is_called(in_tmp, monkeypatch):
    rules = LoaderIgnore(path="/subclass")
    assert rules.is_ignored(OwnPath("elsewhere")) is True
    assert rules.is_ignored(PosixPath("elsewhere")) is False

    # A replaced PosixPath.resolve, and a replaced os.path.realpath, which
    # pathlib's resolve() calls, are called as they stand.
    for target, name in ((PosixPath, "resolve"), (os.path, "realpath")):
        calls = []
        original = getattr(target, name)

        def replacement(*args, **kwargs):
            calls.append(args[0])
            return original(*args, **kwargs)

        with monkeypatch.context() as patch:
            patch.setattr(target, name, replacement)
            assert LoaderIgnore(path="x").paths == [in_tmp / "x"]
            assert rules.is_ignored(PosixPath("y")) is False
        assert [str(call) for call in calls] == ["x", "y"], name


@pytest.mark.parametrize("name", ["with_segments", "stat"])
def test_what_resolution_calls_on_the_class_is_called(in_tmp, monkeypatch,
                                                       name):
    """pathlib's resolve() makes its result by ``with_segments`` and (up to
    3.12) asks ``stat`` about it: replaced on ``PosixPath``, they are called
    as for the Python-written rules."""
    original = getattr(PosixPath, name)
    # The C++ walk finds what it stands in for on first use: before the
    # replacement, as in a process that has resolved paths already.
    LoaderIgnore(path="x").is_ignored(PosixPath("y"))

    def run(ignore_class):
        calls = []

        def replacement(self, *args, **kwargs):
            calls.append((str(self), args))
            return original(self, *args, **kwargs)

        with monkeypatch.context() as patch:
            patch.setattr(PosixPath, name, replacement)
            rules = ignore_class(paths=["x", "/"])
            return (outcome(lambda: rules.paths),
                    outcome(lambda: rules.is_ignored(PosixPath("y"))), calls)

    assert run(LoaderIgnore) == run(models.LoaderIgnore)


# ---------------------------------------------------------------------------
# The path-rule test
# ---------------------------------------------------------------------------

class RulePath(PosixPath):
    """Rules of a subclass, whose equality Python asks first."""


class Recorder:
    """A rule of no path type: records the text of every path compared with
    it, and equals the one with its own text."""

    def __init__(self, text, log):
        self.text, self.log = text, log

    def __eq__(self, other):
        self.log.append(str(other))
        return str(other) == self.text

    __hash__ = object.__hash__


RULE_KINDS = {"PosixPath": PosixPath, "PurePosixPath": PurePosixPath,
              "subclass": RulePath, "PureWindowsPath": PureWindowsPath,
              "str": str}

# Where a rule's text comes from: written (relative, in the tree or from the
# root; resolved by pathlib or as written), or cut from the resolved text of
# a candidate at any character, so that it names the candidate, one of its
# parents, or merely the start of its text.
rule_texts = st.one_of(
    st.tuples(st.just("written"),
              st.sampled_from(["relative", "tree", "root"]),
              st.lists(st.sampled_from(NAMES + [".."]), max_size=3),
              st.booleans()),
    st.tuples(st.just("cut"), st.integers(0, 5), st.integers(0, 400)))
# Rules as a caller may put them into the live list: any such text, as an
# object of any of the kinds above, most often of the two the C++ test
# compares.
drawn_rules = st.lists(
    st.tuples(rule_texts, st.sampled_from(
        ["PosixPath", "PurePosixPath", *RULE_KINDS, "recorder"])),
    max_size=5)


def rule_text(root, source, resolved_candidates):
    """The text of a drawn rule, or None where there is none."""
    if source[0] == "cut":
        _, which, length = source
        if not resolved_candidates:
            return None
        text = resolved_candidates[which % len(resolved_candidates)]
        return text[:length % (len(text) + 1)]
    _, anchor, parts, resolved = source
    text = anchored(root, anchor, parts)
    if resolved:
        try:
            return str(Path(text).resolve())
        except RuntimeError:  # a link loop, on 3.12
            return None
    return text


@given(entries, drawn_rules, candidates, st.booleans())
def test_path_rules_decide_as_the_python_expression(
        workdir, tree, drawn, candidate_list, texts_kept):
    """Each candidate is asked twice: the first time, a rule whose text
    pathlib has not kept yet gets the expression (unless ``texts_kept``);
    the second time, every pathlib rule it compared has its text kept."""
    root = tempfile.mkdtemp(dir=workdir)
    build(root, tree)
    with contextlib.chdir(root):
        candidate_paths = [Path(anchored(root, anchor, parts))
                           for anchor, parts in candidate_list]
        resolved = []
        for candidate in candidate_paths:
            with contextlib.suppress(Exception):
                resolved.append(str(candidate.resolve()))
        native, model = LoaderIgnore(), models.LoaderIgnore()
        native_log, model_log = [], []
        for source, kind in drawn:
            text = rule_text(root, source, resolved)
            if text is None:
                continue
            for rules, log in ((native, native_log), (model, model_log)):
                rules.paths.append(Recorder(text, log) if kind == "recorder"
                                   else RULE_KINDS[kind](text))
        if texts_kept:
            for rule in native.paths:
                if isinstance(rule, PurePath):
                    hash(rule)  # pathlib keeps the text it hashes
        for candidate in candidate_paths:
            for _ in range(2):
                assert outcome(lambda: native.is_ignored(candidate)) == \
                    outcome(lambda: model.is_ignored(candidate)), candidate
        assert native_log == model_log


PATHLIB_EQ = PurePath.__eq__
PATHLIB_PARENTS = PurePath.parents.fget
FLAVOUR = "parser" if sys.version_info >= (3, 13) else "_flavour"


def kept(path):
    hash(path)  # pathlib keeps the text it hashes
    return path


def kept_as(path, text):
    """``path`` with ``text`` as the text pathlib keeps for it."""
    path._str_normcase_cached = text
    return path


class Saboteur:
    """A rule whose equality changes the text pathlib keeps for the path
    it is compared with."""

    def __eq__(self, other):
        other._str_normcase_cached = "/elsewhere"
        return False

    __hash__ = object.__hash__


class TextSubclass(str):
    pass


class ChangingFileRule:
    """A file rule: reading its name, which ``is_ignored`` does after the
    candidate is resolved and before the path rules, makes ``change``."""

    def __init__(self, change, patch):
        self.change, self.patch = change, patch

    @property
    def name(self):
        if self.change:
            self.change(self.patch)
        return "no file's name"


# Rules made under ``base``, a change made to pathlib's classes between the
# resolution and the path rules, and whether the C++ test may answer: for
# exact PosixPath or PurePosixPath rules whose text pathlib keeps, with
# pathlib's classes as pathlib made them ("later": once the expression has
# compared the rules, which keeps their texts).
WHO_ANSWERS = [
    ("kept PosixPath", lambda b: [kept(b / "x"), kept(b)], None, True),
    ("kept PurePosixPath", lambda b: [kept(PurePosixPath(b / "a" / "b"))],
     None, True),
    ("kept root", lambda b: [kept(Path("/"))], None, True),
    ("kept relative PurePosixPath",
     lambda b: [kept(PurePosixPath("a")), kept(PurePosixPath("."))], None,
     True),
    ("kept text replaced", lambda b: [kept_as(b / "x", str(b))], None, True),
    ("text not kept yet", lambda b: [b / "x", b], None, "later"),
    ("kept text of a str subclass",
     lambda b: [kept_as(b / "x", TextSubclass(b))], None, False),
    ("subclass", lambda b: [kept(RulePath(b))], None, False),
    ("PureWindowsPath", lambda b: [kept(PureWindowsPath(b))], None, False),
    ("text", lambda b: [str(b)], None, False),
    ("no path", lambda b: [None, 3], None, False),
    ("after a rule changing the path's kept text",
     lambda b: [Saboteur(), kept(Path("/elsewhere"))], None, False),
    ("__eq__ replaced", lambda b: [kept(b)],
     lambda m: m.setattr(PurePath, "__eq__",
                         lambda self, other: PATHLIB_EQ(self, other)), False),
    ("parents replaced", lambda b: [kept(b)],
     lambda m: m.setattr(PurePath, "parents",
                         property(lambda self: PATHLIB_PARENTS(self))), False),
    ("parents replaced on PosixPath", lambda b: [kept(b)],
     lambda m: m.setattr(PosixPath, "parents",
                         property(lambda self: [Path("/")])), False),
    ("with_segments replaced", lambda b: [kept(b)],
     lambda m: m.setattr(PosixPath, "with_segments",
                         lambda self, *parts: PurePosixPath(*parts)),
     False),
    ("_str_normcase replaced", lambda b: [kept(b / "x")],
     lambda m: m.setattr(PurePath, "_str_normcase",
                         property(lambda self: "same")), False),
    ("flavour of PosixPath changed", lambda b: [kept(PurePosixPath(b))],
     lambda m: m.setattr(PosixPath, FLAVOUR, ntpath), False),
    ("__getattr__ added", lambda b: [kept(b)],
     lambda m: m.setattr(PosixPath, "__getattr__", lambda self, name: "x",
                         raising=False), False),
]


@pytest.mark.parametrize("make, change, native",
                         [row[1:] for row in WHO_ANSWERS],
                         ids=[row[0] for row in WHO_ANSWERS])
def test_who_answers_the_path_rule_test(in_tmp, monkeypatch, make, change,
                                        native):
    """The decision is the expression's either way; pathlib's equality runs
    exactly where the C++ test may not answer."""
    # The C++ test finds what it stands in for on first use: before any
    # change, as in a process that has decided on paths already.
    LoaderIgnore(paths=["/"]).is_ignored(Path("x"))
    base = in_tmp.resolve() / "B"
    candidates = [base / "a" / "b", base, base / "x", base.parent / "B2",
                  Path("/"), Path("/elsewhere")]
    model, rules = models.LoaderIgnore(), LoaderIgnore()
    model.paths.extend(make(base))
    rules.paths.extend(make(base))
    for asked, candidate in enumerate(candidates):
        with monkeypatch.context() as patch:
            model.files[:] = [ChangingFileRule(change, patch)]
            expected = outcome(lambda: model.is_ignored(candidate))
        with monkeypatch.context() as patch:
            rules.files[:] = [ChangingFileRule(change, patch)]
            decided, entered = run_python_code(
                lambda: rules.is_ignored(candidate))
        assert decided == expected, candidate
        assert decided[0] is bool, decided
        answered_natively = asked > 0 if native == "later" else native
        assert (PATHLIB_EQ.__code__ not in entered) is answered_natively, \
            candidate
