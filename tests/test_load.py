"""The whole load on real directory trees, compared against a plain-Python
model of the discovery, ordering and merging of the sources."""

import contextlib
import io
import json
import os
from pathlib import Path

import pytest

import models
from trees import write
from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.loader import Loader

pytestmark = pytest.mark.usefixtures("reset_loader")

ROOT = Path(__file__).resolve().parent.parent
JSON_SUITE = ROOT / "../shared/corpora/json-test-suite/test_parsing"


class Recording(Loader):
    """A loader whose readers note every call; the load must use them."""

    __slots__ = ()
    calls = []

    @staticmethod
    def _Loader__load_config__from_file(**kwargs):
        Recording.calls.append(("file", kwargs["path"], kwargs["ext"]))
        assert list(kwargs) == ["path", "ext"]
        return Loader._Loader__load_config__from_file(**kwargs)

    @staticmethod
    def _Loader__load_config__from_env(**kwargs):
        Recording.calls.append(("env", kwargs["prefix"], kwargs["separator"]))
        assert list(kwargs) == ["env_vars", "prefix", "separator"]
        assert type(kwargs["env_vars"]) is dict
        return Loader._Loader__load_config__from_env(**kwargs)


@pytest.fixture(autouse=True)
def recording():
    Recording.calls = []
    yield Recording.calls
    Recording.__dict__.get("_Loader__instance") and delattr(
        Recording, "_Loader__instance")


def captured(work):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            result = work()
        except Exception as exc:
            result = (type(exc), str(exc))
    return result, out.getvalue()


def load_both(**kwargs):
    """Load natively, then again with the model on the same settings; both
    runs as (calls, repr of the config, printed text)."""
    loader, printed = captured(lambda: Recording(**kwargs))
    assert isinstance(loader, Recording), loader
    native = (list(Recording.calls), repr(loader.config), printed)
    Recording.calls.clear()
    loader._Loader__config = {}
    _, printed = captured(lambda: models.Loader._Loader__load_config(loader))
    model = (list(Recording.calls), repr(loader.config), printed)
    return native, model



def test_no_location_exists(in_tmp):
    loader, printed = captured(lambda: Loader(paths=["nowhere", "env2"]))
    assert loader.config == {}
    assert printed == (f'warning: Path "nowhere" not found: {in_tmp}/nowhere\n'
                       f'warning: Path "env2" not found: {in_tmp}/env2\n')


def test_default_location_is_configs_under_the_working_directory(in_tmp):
    _, printed = captured(Loader)
    assert printed == f'warning: Path "configs" not found: {in_tmp}/configs\n'
    Loader._Loader__instance = None
    write(in_tmp, {"configs/app.yaml": "a: 1\n"})
    assert captured(lambda: Loader().config) == ({"a": 1}, "")


def test_sources_are_read_by_kind_then_file_name(in_tmp, recording):
    write(in_tmp, {"conf/b.yaml": "", "conf/a.yaml": "", "conf/z.py": "",
                   "conf/sub/a.json": "{}"})
    Recording(paths=["conf"])
    assert [(c[1], c[2]) for c in recording] == [
        (Path("conf/z.py"), "py"), (Path("conf/a.yaml"), "yaml"),
        (Path("conf/b.yaml"), "yaml"), (Path("conf/sub/a.json"), "json")]


@pytest.mark.parametrize("locations", [
    ["zeta", "alpha"],
    # enough equal keys for a sort that is not stable to shuffle them
    [f"location{i:02}" for i in reversed(range(40))],
])
def test_later_location_wins_between_files_of_one_name(in_tmp, locations):
    # Files of one kind and name rank alike: the order in which they were
    # found (the order of the locations) breaks the tie, never the spelling
    # of their paths.
    write(in_tmp, {f"{name}/app.yaml": f"winner: {name}\n{name}: 1\n"
                   for name in locations})
    native, model = load_both(paths=locations)
    assert native == model
    assert [call[1] for call in native[0]] == [Path(name, "app.yaml")
                                               for name in locations]
    assert Recording._Loader__instance.config["winner"] == locations[-1]


TREES = [
    # (files, constructor arguments)
    ({"c/x/app.yaml": "a: 1\nx: 1\n", "c/y/app.yaml": "a: 2\ny: 2\n",
      "c/app.json": '{"a": 3}', "c/0.py": "A = 0\n"}, {"paths": ["c"]}),
    ({"c/app.yaml": "a: 1\n"}, {"paths": ["c", "c/app.yaml", "c"]}),
    ({"c/Upper.YAML": "u: 1\n", "c/archive.tar.yaml": "t: 1\n",
      "c/.env": "x", "c/local.env": "not read", "c/notes.txt": "n",
      "c/Makefile": "m", "c/x.yml": "y: 1\n", "c/X.PY": "P = 1\n"},
     {"paths": ["c"], "env_prefix": "APP", "env_separator": "__"}),
    ({"app.json": '{"a": 1}'}, {"paths": ["app.json"]}),
    ({"app.json": '{"a": 1}'}, {"paths": ["app.json"], "extensions": ["py"]}),
    ({"c/a.env": "", "c/b.yaml": "b: 1\n"},
     {"paths": ["c", "env"], "env_prefix": "APP"}),
    ({"c/a.env": "", "c/b.yaml": "b: 1\n"}, {"paths": ["c"]}),
    ({"c/a.env": "", "c/b.yaml": "b: 1\n"},
     {"paths": ["ENV", "c"], "extensions": ["yaml"], "env_prefix": "APP"}),
    ({"c/a.env": "", "c/b.yaml": "b: 1\n"},
     {"paths": ["c"], "extensions": ["yaml", "json", "env"]}),
    ({"c/z.yaml": "k: yaml\n", "c/a.json": '{"k": "json"}',
      "c/m.py": "k = 'py'\n", "c/b.env": ""},
     {"paths": ["c", "env"], "order": ["json"], "env_prefix": "APP"}),
    ({"c/z.yaml": "k: yaml\n", "c/a.json": '{"k": "json"}'},
     {"paths": ["c"], "order": []}),
    ({"c/z.yaml": "k: yaml\n", "c/a.json": '{"k": "json"}'},
     {"paths": ["c"], "order": ["YAML", "json", "json"]}),
    ({"c/bad.json": "{", "c/good.yaml": "g: 1\n", "c/bad.py": "1/0\n"},
     {"paths": ["c"]}),
    ({"c/keep.yaml": "k: 1\n", "c/skip.yaml": "s: 1\n",
      "c/private/p.yaml": "p: 1\n", "c/t.tmp.json": "{}"},
     {"paths": ["c", "missing"], "ignore": LoaderIgnore(
         file="skip.yaml", path="c/private", file_mask="*.tmp.*")}),
]


@pytest.mark.parametrize("files, kwargs", TREES)
def test_load_matches_model(in_tmp, monkeypatch, files, kwargs):
    monkeypatch.setenv("APP__FROM_ENV", "1")
    write(in_tmp, files)
    native, model = load_both(**kwargs)
    assert native == model


def test_symbolic_links_broken_links_and_loops(in_tmp):
    write(in_tmp, {"real/a.yaml": "a: 1\n", "real/sub/b.json": '{"b": 2}'})
    conf = in_tmp / "conf"
    conf.mkdir()
    (conf / "link.yaml").symlink_to(in_tmp / "real/a.yaml")
    (conf / "dir").symlink_to(in_tmp / "real/sub")
    (conf / "broken.yaml").symlink_to(in_tmp / "nowhere.yaml")
    (conf / "loop.yaml").symlink_to(conf / "loop.yaml")
    (conf / "up").symlink_to(conf)
    native, model = load_both(paths=["conf"])
    assert native == model
    assert ("file", Path("conf/link.yaml"), "yaml") in native[0]


def test_file_kind_env_brings_the_environment_without_opening_it(
        in_tmp, monkeypatch, recording):
    monkeypatch.setenv("APP__X", "1")
    write(in_tmp, {"c/a.env": "APP__X=2\n"})
    (in_tmp / "c/b.env").symlink_to(in_tmp / "c/a.env")
    loader = Recording(paths=["env", "c"], env_prefix="APP",
                       env_separator="__")
    assert recording == [("env", "APP", "__")] * 3
    assert loader.config == {"x": 1}


def test_environment_is_read_afresh_and_filtered(in_tmp, monkeypatch):
    monkeypatch.setenv("APP_A", "1")
    monkeypatch.setenv("APP_B", "2")
    monkeypatch.setenv("APP_SECRET", "3")
    calls = []

    class Rules(LoaderIgnore):
        __slots__ = ()

        def is_ignored(self, path=None, name=None):
            calls.append((path, name))
            return name is not None and name.endswith("SECRET")

    loader = Loader(path="env", env_prefix="APP", env_separator="_",
                    ignore=Rules())
    assert loader.config == {"a": 1, "b": 2}
    assert [name for _, name in calls] == list(os.environ)
    Loader._Loader__instance = None
    loader = Loader(path="env", env_prefix="APP", env_separator="_",
                    ignore=LoaderIgnore(env_name_mask="*"))
    assert loader.config == {}


def test_ignore_rules_see_every_regular_file_first(in_tmp):
    write(in_tmp, {"c/a.yaml": "a: 1\n", "c/b.txt": "", "c/d/e.json": "{}"})
    seen = []

    class Everything:
        def is_ignored(self, **kwargs):
            seen.append(kwargs)
            return True

    loader = Loader(paths=["c"], ignore=Everything())
    assert loader.config == {}
    assert sorted(str(k["path"]) for k in seen) == [
        "c/a.yaml", "c/b.txt", "c/d/e.json"]
    assert all(list(k) == ["path"] for k in seen)


@pytest.mark.parametrize("rules, error", [
    (object(), AttributeError),
    (LoaderIgnore(file_masks=[5]), TypeError),
])
def test_errors_propagate_and_leave_the_loader_unconfigured(in_tmp, rules,
                                                           error):
    write(in_tmp, {"c/a.yaml": "a: 1\n"})
    with pytest.raises(error):
        Loader(paths=["c"], ignore=rules)
    assert not hasattr(Loader._Loader__instance, "_Loader__config")
    assert Loader(paths=["c"]).config == {"a": 1}


def test_failed_reader_leaves_loader_unconfigured(in_tmp):
    write(in_tmp, {"c/a.py": "A = 1\n", "c/b.yaml": "- 1\n"})
    with pytest.raises(TypeError) as info:
        Loader(paths=["c"])
    assert str(info.value) == "Expected dict, got list"
    loader = Loader._Loader__instance
    with pytest.raises(AttributeError):
        loader.config
    (in_tmp / "c/b.yaml").write_text("b: 2\n")
    assert Loader(paths=["c"]) is loader
    assert loader.config == {"A": 1, "b": 2}


def test_realistic_application(in_tmp, monkeypatch, capsys):
    write(in_tmp, {
        "app/config/defaults.py": (
            "import os\n"
            "DATABASE = {'host': 'localhost', 'port': 5432, 'pool': 5}\n"
            "DEBUG = False\nWORKERS = os.cpu_count() and 4\n"
            "def helper():\n    return 1\n"),
        "app/config/env/production.yaml": (
            "DATABASE:\n  host: db.prod.internal\n  replicas: [r1, r2]\n"
            "FEATURES:\n  new-ui: true\n"),
        "app/config/env/staging.yaml": "DATABASE:\n  host: db.staging\n",
        "app/config/secrets.json": '{"DATABASE": {"password": "s3cret"}}',
        "app/config/README.txt": "not configuration",
        "app/config/local.tmp.yaml": "DEBUG: true\n",
    })
    for name, value in {"SHOP__database__port": "6432",
                        "SHOP__workers": "8", "SHOP__SECRET__TOKEN": "x",
                        "SHOP__DEBUG": "no"}.items():
        monkeypatch.setenv(name, value)
    loader = Loader(
        paths=["app/config", "env"], env_prefix="SHOP", env_separator="__",
        ignore=LoaderIgnore(file="staging.yaml", file_mask="*.tmp.*",
                            env_name_mask="SHOP__SECRET*"))
    assert capsys.readouterr().out == ""
    assert loader.config == {
        "DATABASE": {"host": "db.prod.internal", "port": 5432, "pool": 5,
                     "replicas": ["r1", "r2"], "password": "s3cret"},
        "DEBUG": False, "WORKERS": 4, "FEATURES": {"new-ui": True},
        "database": {"port": 6432}, "workers": 8, "debug": False}
    assert Loader() is loader and Loader().config is loader.config


@pytest.mark.skipif(not JSON_SUITE.is_dir(), reason="corpora not present")
def test_json_test_suite_through_a_whole_load(in_tmp):
    """Each document alone in a configuration directory: a dict, a printed
    line or the named TypeError, never a crash."""
    conf = in_tmp / "conf"
    conf.mkdir()
    outcomes = set()
    for document in sorted(JSON_SUITE.iterdir()):
        for old in conf.iterdir():
            old.unlink()
        (conf / document.name).write_bytes(document.read_bytes())
        Loader._Loader__instance = None
        result, printed = captured(lambda: Loader(paths=["conf"]).config)
        if isinstance(result, tuple):
            assert result[0] is TypeError, (document.name, result)
            assert result[1].startswith("Expected dict, got ")
            outcomes.add("TypeError")
        elif printed:
            assert printed.startswith('Failed to load "conf/')
            assert printed.count("\n") == 1 and result == {}
            outcomes.add("printed")
        else:
            assert type(result) is dict
            with open(document, encoding="utf-8") as file:
                assert result == (json.load(file) or {})
            outcomes.add("loaded")
    assert outcomes == {"TypeError", "printed", "loaded"}
