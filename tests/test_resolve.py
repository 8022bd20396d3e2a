"""Path resolution of the ignore rules against pathlib's own ``resolve()``.

``LoaderIgnore`` resolves its path rules, and ``is_ignored`` every candidate,
with a C++ walk for exact ``PosixPath`` objects. Whatever the tree (links,
chains, loops, "..", missing parts, names that do not encode) and wherever
the current directory is, the walk must give what ``Path.resolve()`` gives on
the running interpreter: an exact ``PosixPath`` with the same text, or the
same error with the same attributes.
"""

import contextlib
import os
import os.path
import sys
import tempfile
from pathlib import Path, PosixPath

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
