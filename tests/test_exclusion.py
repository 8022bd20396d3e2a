"""LoaderIgnore: building the rule set and deciding what to skip."""

import collections
import fnmatch
import os
import weakref
from pathlib import Path, PosixPath

import pytest

import vandrel.exclusion
from vandrel.exclusion import LoaderIgnore

RULE_LISTS = ("files", "file_masks", "paths", "path_masks",
              "env_names", "env_name_masks")
TEXT_LISTS = [("file_masks", "file_mask"), ("path_masks", "path_mask"),
              ("env_names", "env_name"), ("env_name_masks", "env_name_mask")]


class ListSub(list):
    pass


class StrSub(str):
    pass


def arg_error(param, expected, got):
    return (f"Argument '{param}' has incorrect type "
            f"(expected {expected}, got {got})")


# --- construction and storage ------------------------------------------------


def test_empty_rule_set_has_six_distinct_empty_lists():
    ign = LoaderIgnore()
    lists = [getattr(ign, name) for name in RULE_LISTS]
    assert all(type(x) is list and x == [] for x in lists)
    assert len({id(x) for x in lists}) == 6


def test_properties_return_the_stored_lists():
    ign = LoaderIgnore(file="a", file_mask="b", path="c", path_mask="d",
                       env_name="e", env_name_mask="f")
    for name in RULE_LISTS:
        assert getattr(ign, name) is getattr(ign, f"_LoaderIgnore__{name}")
        assert getattr(ign, name) is getattr(ign, name)


@pytest.mark.parametrize("kwargs, expected", [
    ({"file": "a.yaml", "files": ["a.yaml"]}, ["a.yaml"]),
    ({"files": ["a.yaml", "a.yaml"]}, ["a.yaml", "a.yaml"]),
    ({"file": "b.yaml", "files": ["a.yaml"]}, ["a.yaml", "b.yaml"]),
    ({"file": "a/b", "files": ["a/./b"]}, ["a/b"]),
    ({"file": "a", "files": ["A"]}, ["A", "a"]),
    ({"files": ["conf/x.yaml", Path("../y")]}, ["conf/x.yaml", "../y"]),
])
def test_file_rules_are_unresolved_paths(in_tmp, kwargs, expected):
    files = LoaderIgnore(**kwargs).files
    assert files == [Path(x) for x in expected]
    assert all(type(f) is PosixPath for f in files)


def test_file_rule_accepts_any_path_like(in_tmp):
    class Located:
        def __fspath__(self):
            return "from/fspath.yaml"

    ign = LoaderIgnore(file=Located(), files=[Located()])
    assert ign.files == [Path("from/fspath.yaml")]


def test_path_rules_are_resolved_at_construction(in_tmp):
    base = in_tmp.resolve()
    (base / "target").mkdir()
    (base / "link").symlink_to(base / "target")
    ign = LoaderIgnore(paths=["conf", "link", "a/../b", "conf"], path="./b")
    assert ign.paths == [base / "conf", base / "target", base / "b",
                         base / "conf"]
    assert all(type(p) is PosixPath for p in ign.paths)


def test_path_lists_are_new_and_caller_lists_untouched(in_tmp):
    files, paths = ["a"], ["b"]
    ign = LoaderIgnore(file="x", files=files, path="y", paths=paths)
    assert ign.files is not files and ign.paths is not paths
    assert files == ["a"] and paths == ["b"]


@pytest.mark.parametrize("plural, singular", TEXT_LISTS)
def test_text_lists_are_the_callers_own_objects(plural, singular):
    masks = ["*.tmp"]
    ign = LoaderIgnore(**{plural: masks, singular: "*.bak"})
    assert getattr(ign, plural) is masks
    assert masks == ["*.tmp", "*.bak"]

    LoaderIgnore(**{plural: masks, singular: "*.tmp"})
    assert masks == ["*.tmp", "*.bak"]


@pytest.mark.parametrize("plural, singular", TEXT_LISTS)
def test_text_lists_default_to_a_new_list(plural, singular):
    assert getattr(LoaderIgnore(**{singular: "x"}), plural) == ["x"]


def test_text_list_elements_are_not_checked():
    masks = [1, None]
    assert LoaderIgnore(file_masks=masks).file_masks is masks
    assert masks == [1, None]


@pytest.mark.parametrize("name", RULE_LISTS)
def test_properties_are_read_only(name):
    ign = LoaderIgnore()
    stored = getattr(ign, name)
    with pytest.raises(AttributeError):
        setattr(ign, name, [])
    with pytest.raises(AttributeError):
        delattr(ign, name)
    assert getattr(ign, name) is stored


def test_no_other_attributes_and_no_weak_references():
    ign = LoaderIgnore()
    with pytest.raises(AttributeError):
        ign.other = 1
    with pytest.raises(AttributeError):
        ign.__dict__
    with pytest.raises(TypeError):
        weakref.ref(ign)


# --- argument errors ---------------------------------------------------------


@pytest.mark.parametrize("kwargs, fields, noted", [
    ({"files": ("a",)}, ("files", "list", "tuple"), False),
    ({"files": "a"}, ("files", "list", "str"), False),
    ({"files": collections.deque()}, ("files", "list", "collections.deque"),
     False),
    ({"file_mask": 1}, ("file_mask", "str", "int"), False),
    ({"file_masks": "*"}, ("file_masks", "list", "str"), False),
    ({"paths": ListSub()}, ("paths", "list", "ListSub"), True),
    ({"path_mask": StrSub("x")}, ("path_mask", "str", "StrSub"), True),
    ({"path_masks": {}}, ("path_masks", "list", "dict"), False),
    ({"env_name": b"x"}, ("env_name", "str", "bytes"), False),
    ({"env_names": ("A",)}, ("env_names", "list", "tuple"), False),
    ({"env_name_mask": True}, ("env_name_mask", "str", "bool"), False),
    ({"env_name_masks": ListSub()}, ("env_name_masks", "list", "ListSub"),
     True),
    # the first wrong argument in parameter order is reported
    ({"file_mask": 1, "files": 2}, ("files", "list", "int"), False),
    ({"env_name_masks": 1, "path_masks": 1, "env_name": 1},
     ("path_masks", "list", "int"), False),
    ({"file_masks": 1, "file": 5}, ("file_masks", "list", "int"), False),
])
def test_wrong_argument_type(kwargs, fields, noted):
    with pytest.raises(TypeError) as info:
        LoaderIgnore(**kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == arg_error(*fields)
    if noted:
        assert len(info.value.__notes__) == 1
    else:
        assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize("kwargs, bad", [
    ({"file": 5}, 5),
    ({"files": ["a", None]}, None),
    ({"path": 5.5}, 5.5),
    ({"paths": [b"raw"]}, b"raw"),
])
def test_path_errors_propagate(in_tmp, kwargs, bad):
    with pytest.raises(TypeError) as expected:
        Path(bad)
    with pytest.raises(TypeError) as info:
        LoaderIgnore(**kwargs)
    assert str(info.value) == str(expected.value)


def resolved_loop():
    """``Path("loop_a").resolve()`` on a symlink loop: the error it raises,
    or, from Python 3.13 on, the path it returns instead."""
    os.symlink("loop_b", "loop_a")
    os.symlink("loop_a", "loop_b")
    try:
        return Path("loop_a").resolve()
    except Exception as error:
        return error


def test_resolve_errors_propagate(in_tmp):
    expected = resolved_loop()
    if isinstance(expected, Path):
        assert LoaderIgnore(path="loop_a").paths == [expected]
        return
    with pytest.raises(type(expected)) as info:
        LoaderIgnore(path="loop_a")
    assert str(info.value) == str(expected)


def test_failed_construction_stores_nothing():
    ign = object.__new__(LoaderIgnore)
    with pytest.raises(TypeError):
        ign.__init__(file_masks=["a"], files=[5])
    for name in RULE_LISTS:
        with pytest.raises(AttributeError):
            getattr(ign, name)


def test_reinit_replaces_all_lists_and_failure_keeps_previous(in_tmp):
    ign = LoaderIgnore(file="a", file_mask="m", env_name="E")
    before = [getattr(ign, name) for name in RULE_LISTS]
    with pytest.raises(TypeError):
        ign.__init__(file="b", paths=[5])
    assert [getattr(ign, name) for name in RULE_LISTS] == before
    assert all(getattr(ign, n) is b for n, b in zip(RULE_LISTS, before))

    ign.__init__(file="b")
    assert ign.files == [Path("b")]
    assert ign.file_masks == [] and ign.env_names == []
    assert all(getattr(ign, n) is not b for n, b in zip(RULE_LISTS, before))


# --- the decision ------------------------------------------------------------


@pytest.fixture
def base(in_tmp):
    """Absolute, resolved, not necessarily existing root for candidates."""
    return in_tmp.resolve()


def test_no_candidate_is_never_ignored_and_reads_no_rules():
    ign = LoaderIgnore(file="a", file_mask="*", path="/", path_mask="*",
                       env_name="A", env_name_mask="*")
    assert ign.is_ignored() is False
    assert ign.is_ignored(None, None) is False
    assert object.__new__(LoaderIgnore).is_ignored() is False


@pytest.mark.parametrize("rules, candidate, expected", [
    # file rules match the last component anywhere
    ({"file": "conf/app.yaml"}, "srv/other/app.yaml", True),
    ({"file": "conf/app.yaml"}, "srv/conf/app.yml", False),
    ({"files": ["x.json", "app.yaml"]}, "app.yaml", True),
    # file-name masks see the last component only
    ({"file_mask": "*.yaml"}, "a/b.yaml", True),
    ({"file_mask": "*.yaml"}, "a/b.YAML", False),
    ({"file_mask": "*.YAML"}, "app.yaml", False),
    ({"file_mask": "?.env"}, "x/a.env", True),
    ({"file_mask": "?.env"}, "x/ab.env", False),
    ({"file_mask": "a/*"}, "a/b.yaml", False),
    ({"file_mask": "[!a]*"}, "a/b.yaml", True),
    # path rules cover the named path and everything below it
    ({"path": "srv/app"}, "srv/app", True),
    ({"path": "srv/app"}, "srv/app/conf/db.yaml", True),
    ({"path": "srv/app"}, "srv/app/x/../y.json", True),
    ({"path": "srv/app"}, "srv/application/db.yaml", False),
    ({"path": "srv/app"}, "srv/application.yaml", False),
    ({"path": "srv/app"}, "srv", False),
    ({"paths": ["srv/b", "srv/app/"]}, "srv/app/a", True),
    # path masks see the whole text as given
    ({"path_mask": "*/hidden/*"}, "srv/hidden/a.yaml", True),
    ({"path_mask": "*.yaml"}, "srv/a/b.yaml", True),
    ({"path_mask": "*/a/?.yaml"}, "srv/a/b.yaml", True),
    ({"path_mask": "srv/*"}, "srv/a.yaml", False),
])
def test_path_decision_under_absolute_candidates(base, rules, candidate,
                                                 expected):
    rules = {k: (f"{base}/{v}" if k in ("file", "path") else v)
             for k, v in rules.items()}
    if "paths" in rules:
        rules["paths"] = [f"{base}/{p}" for p in rules["paths"]]
    ign = LoaderIgnore(**rules)
    assert ign.is_ignored(path=base / candidate) is expected


@pytest.mark.parametrize("rules, candidate, expected", [
    ({"path": "conf"}, "conf/db.yaml", True),
    ({"path_mask": "conf/*"}, "conf/db.yaml", True),
    ({"path_mask": "/*/conf/*"}, "conf/db.yaml", False),
    ({"path_mask": "*/hidden/*"}, "hidden/a.yaml", False),
    ({"path_mask": "./conf/*"}, "./conf/db.yaml", False),
])
def test_path_decision_under_relative_candidates(in_tmp, rules, candidate,
                                                 expected):
    ign = LoaderIgnore(**rules)
    assert ign.is_ignored(Path(candidate)) is expected


def test_root_path_rule_ignores_everything(in_tmp):
    ign = LoaderIgnore(path="/")
    for candidate in ("/", "/srv/app/a.yaml", "rel/a.yaml", "."):
        assert ign.is_ignored(Path(candidate)) is True


def test_candidate_is_resolved_against_cwd_at_call_time(in_tmp):
    (in_tmp / "one").mkdir()
    (in_tmp / "two").mkdir()
    os.chdir(in_tmp / "one")
    ign = LoaderIgnore(path="conf")
    assert ign.is_ignored(Path("conf/a.yaml")) is True
    os.chdir(in_tmp / "two")
    assert ign.is_ignored(Path("conf/a.yaml")) is False


@pytest.mark.parametrize("rules, expected", [
    ({"path": "real"}, True),          # path rules see the link's target
    ({"file": "target.json"}, False),  # file rules see the link's own name
    ({"file": "link.yaml"}, True),
    ({"file_mask": "*.json"}, False),
    ({"path_mask": "*/real/*"}, False),
    ({"path_mask": "*link.yaml"}, True),
])
def test_symbolic_link_candidates(in_tmp, rules, expected):
    base = in_tmp.resolve()
    (base / "real").mkdir()
    (base / "real" / "target.json").write_text("{}")
    (base / "link.yaml").symlink_to(base / "real" / "target.json")
    ign = LoaderIgnore(**rules)
    assert ign.is_ignored(path=base / "link.yaml") is expected


@pytest.mark.parametrize("rules, name, expected", [
    ({"env_name": "HOME"}, "HOME", True),
    ({"env_name": "HOME"}, "home", False),
    ({"env_names": ["A", "HOME"]}, "HOME", True),
    ({"env_name_mask": "APP_[!X]*"}, "APP_DEBUG", True),
    ({"env_name_mask": "APP_[!X]*"}, "APP_X1", False),
    ({"env_name_mask": "APP_*"}, "app_debug", False),
    ({"env_name_mask": "A?"}, "AB", True),
    ({"env_name_mask": "A"}, "AB", False),
    ({"env_name_mask": "[]]x"}, "]x", True),
    ({"env_name_mask": "[x"}, "[x", True),
    ({"env_name_mask": r"\*"}, "*", False),
    ({"env_name_mask": "[*]"}, "*", True),
    ({"file_mask": "*", "path_mask": "*"}, "HOME", False),
])
def test_name_decision(rules, name, expected):
    assert LoaderIgnore(**rules).is_ignored(name=name) is expected


def test_path_and_name_together(base):
    candidate = base / "srv/app/a.yaml"
    ign = LoaderIgnore(path=f"{base}/srv/app")
    assert ign.is_ignored(candidate, "X") is True
    ign = LoaderIgnore(path=f"{base}/other", env_name="X")
    assert ign.is_ignored(candidate, "X") is True
    assert ign.is_ignored(candidate, "Y") is False
    assert ign.is_ignored(candidate) is False


def test_changes_through_properties_take_effect(base):
    ign = LoaderIgnore()
    candidate = base / "conf/app.yaml"
    assert ign.is_ignored(candidate, "NEW") is False
    ign.env_names.append("NEW")
    assert ign.is_ignored(name="NEW") is True
    ign.files.append(Path("app.yaml"))
    assert ign.is_ignored(candidate) is True
    ign.files.clear()
    assert ign.is_ignored(candidate) is False
    ign.paths.append(base / "conf")
    assert ign.is_ignored(candidate) is True


@pytest.mark.parametrize("kwargs", [
    {"name": 1},
    {"name": 1, "path": "not a Path"},
    {"path": Path("/a"), "name": 1},
])
def test_wrong_name_type_is_reported_first(kwargs):
    with pytest.raises(TypeError) as info:
        LoaderIgnore(file="a").is_ignored(**kwargs)
    assert str(info.value) == arg_error("name", "str", "int")
    assert not hasattr(info.value, "__notes__")


def test_name_of_str_subclass_is_rejected_with_note():
    with pytest.raises(TypeError) as info:
        LoaderIgnore().is_ignored(name=StrSub("HOME"))
    assert str(info.value) == arg_error("name", "str", "StrSub")
    assert len(info.value.__notes__) == 1


def test_text_path_is_not_converted():
    with pytest.raises(AttributeError):
        LoaderIgnore().is_ignored(path="conf/a.yaml")


def test_candidate_is_resolved_even_without_rules(in_tmp):
    class Unresolvable:
        def resolve(self):
            raise LookupError("cannot resolve")

    with pytest.raises(LookupError, match="cannot resolve"):
        LoaderIgnore().is_ignored(Unresolvable())
    expected = resolved_loop()
    if isinstance(expected, Path):
        assert LoaderIgnore().is_ignored(Path("loop_a")) is False
        return
    with pytest.raises(type(expected)):
        LoaderIgnore().is_ignored(Path("loop_a"))


def test_derived_values_are_computed_once_in_order(in_tmp):
    seen = []

    class Candidate:
        def resolve(self):
            seen.append("resolve")
            return Path("/srv/x/app.yaml")

        @property
        def name(self):
            seen.append("name")
            return "app.yaml"

        def __format__(self, spec):
            seen.append(("format", spec))
            return "srv/x/app.yaml"

    ign = LoaderIgnore(files=["a", "b"], file_masks=["c", "d"],
                       path_masks=["e", "f"])
    assert ign.is_ignored(Candidate()) is False
    assert seen == ["resolve", "name", ("format", "")]


def test_unfit_rule_entries_fail_when_reached(base):
    candidate = base / "a.yaml"
    ign = LoaderIgnore(file="a.yaml")
    ign.files.append("not a path")
    assert ign.is_ignored(candidate) is True
    with pytest.raises(AttributeError):
        ign.is_ignored(base / "b.yaml")

    ign = LoaderIgnore(env_name_masks=["A*", 1, "B*"])
    assert ign.is_ignored(name="AB") is True
    with pytest.raises(TypeError):
        ign.is_ignored(name="BA")


def test_uninitialised_instance_fails_when_rules_are_needed():
    ign = object.__new__(LoaderIgnore)
    with pytest.raises(AttributeError):
        ign.is_ignored(name="A")
    with pytest.raises(AttributeError):
        ign.is_ignored(path=Path("/a"))


class RecordingFnmatch:
    """Stands in for the fnmatch module: records every lookup and call."""

    def __init__(self, answers):
        self.answers = iter(answers)
        self.lookups = 0
        self.calls = []

    @property
    def fnmatch(self):
        self.lookups += 1
        return self._match

    def _match(self, text, mask):
        self.calls.append((text, mask))
        return next(self.answers)


def test_masks_use_the_module_fnmatch_afresh_for_each_mask(
        monkeypatch, base):
    stub = RecordingFnmatch([0, "", None, 0, []])
    monkeypatch.setattr(vandrel.exclusion, "fnmatch", stub)
    ign = LoaderIgnore(file_masks=["f1", "f2"], path_masks=["p1"],
                       env_name_masks=["n1", "n2"])
    candidate = base / "d/a.yaml"
    assert ign.is_ignored(candidate, "NAME") is False
    assert stub.calls == [("a.yaml", "f1"), ("a.yaml", "f2"),
                          (str(candidate), "p1"), ("NAME", "n1"),
                          ("NAME", "n2")]
    assert stub.lookups == 5


@pytest.mark.parametrize("answer", [1, "yes", [0]])
def test_truthy_match_stops_the_walk_and_gives_true(monkeypatch, answer):
    stub = RecordingFnmatch([answer])
    monkeypatch.setattr(vandrel.exclusion, "fnmatch", stub)
    ign = LoaderIgnore(env_name_masks=["first", "second"])
    assert ign.is_ignored(name="X") is True
    assert stub.calls == [("X", "first")]


def test_module_namespace():
    names = {n for n in vars(vandrel.exclusion) if not n.startswith("__")}
    assert names == {"Path", "fnmatch", "LoaderIgnore"}
    assert vandrel.exclusion.Path is Path
    assert vandrel.exclusion.fnmatch is fnmatch
