"""Typed settings: load_settings, the pydantic-settings source and the
checker's --model, with real pydantic and pydantic-settings on real
trees."""

import dataclasses
import enum
import inspect
import json
import pickle
import subprocess
import sys
from typing import Annotated, Literal, Union

import pytest
from pydantic import (AfterValidator, AliasPath, BaseModel, ConfigDict,
                      Field, SecretStr, ValidationError,
                      field_validator, model_validator)
from pydantic_settings import BaseSettings, SettingsConfigDict
from typing_extensions import TypedDict

import vandrel
from trees import write
from vandrel.check import check, explain
from vandrel.keypath import KeyPath, lookup
from vandrel.loader import Loader
from vandrel.settings import (SettingsError, TracedSettings, VandrelSource,
                              load_settings)
from vandrel.settings.problems import problems_of

P = "BARQ"  # the environment prefix of these tests (see the env fixture)
ENV = dict(paths=["conf", "env"], env_prefix=P, env_separator="__")


def placed(problems):
    """(key path, error type, where) of each problem."""
    return [(str(p.key), p.type, p.where()) for p in problems]


def failure(model, **settings):
    with pytest.raises(SettingsError) as raised:
        load_settings(model, **{**ENV, **settings})
    return raised.value


# --- the models --------------------------------------------------------------


class Colour(enum.Enum):
    RED = "red"
    BLUE = "blue"


class Replica(BaseModel):
    host: str = Field(pattern=r"^[a-z.]+$")
    weight: int = 1


class Cache(TypedDict):
    ttl: int


@dataclasses.dataclass
class Limits:
    rate: float


class Database(BaseModel):
    host: str
    port: int
    pool: int = Field(gt=0)
    timeout: float
    replicas: list[Replica] = []


class App(BaseModel):
    db: Database
    log_level: str = Field("info", alias="log-level")
    colour: Colour
    mode: int | Literal["auto"]
    cache: Cache
    limits: Limits
    password: SecretStr


@pytest.fixture
def barq(in_tmp, env):
    """An application's tree: a value wrong in each kind of source, one of
    them set by two files."""
    write(in_tmp, {
        "conf/defaults.py": "import os\n\ncolour = 'green'\n"
                            "limits = {'rate': 1.5}\n"
                            "password = 'hunter2-hunter2'\n",
        "conf/base.yaml": "db:\n  host: db.internal\n  port: 5432\n"
                          "  replicas:\n    - host: a.internal\n"
                          "    - host: Bad_Host!\n"
                          "log-level: 3\n",
        "conf/prod.yaml": "db:\n  port: not-a-port\n",
        "conf/extra.json": '{\n  "cache": {"ttl": "soon"},\n'
                           '  "mode": "sometimes"\n}\n'})
    env(BARQ__DB__POOL="-3")
    return in_tmp


def test_every_problem_with_its_key_path_and_source(barq):
    error = failure(App)
    assert isinstance(error, ValueError)
    assert placed(error.problems) == [
        # prod.yaml wins over base.yaml's 5432: the error names it.
        ("db.port", "int_parsing", "conf/prod.yaml:2:3"),
        ("db.pool", "greater_than", "BARQ__DB__POOL"),
        ("db.timeout", "missing",
         "set it under db in conf/prod.yaml:1:1 or with BARQ__DB__TIMEOUT"),
        ("db.replicas[1].host", "string_pattern_mismatch",
         "conf/base.yaml:6:7"),
        ("log-level", "string_type", "conf/base.yaml:7:1"),
        ("colour", "enum", "conf/defaults.py:3:1"),
        ("mode", "int_parsing", "conf/extra.json:3:3"),
        ("cache.ttl", "int_parsing", "conf/extra.json:2:13"),
    ]
    mode = error.problems[6]
    assert mode.message == ("Input should be a valid integer, unable to "
                            "parse string as an integer; or Input should be "
                            "'auto'")
    assert [p.shown for p in error.problems] == [
        '"not-a-port"', "-3", None, '"Bad_Host!"', "3", '"green"',
        '"sometimes"', '"soon"']
    text = str(error)
    assert text.startswith("8 settings of App are not valid:\n")
    assert '  db.port = "not-a-port" (conf/prod.yaml:2:3): Input should be ' \
        'a valid integer' in text
    assert "  db.pool = -3 (BARQ__DB__POOL): Input should be greater than " \
        "0\n" in text


def test_a_valid_configuration_gives_the_model_of_each_kind(in_tmp, env):
    write(in_tmp, {"conf/a.yaml": "db: {host: h, port: 1, timeout: 2.5}\n"
                                  "colour: red\nmode: auto\n"
                                  "cache: {ttl: 9}\nlimits: {rate: 1}\n"
                                  "password: pw\n"})
    env(BARQ__DB__POOL="4")
    app = load_settings(App, **ENV)
    assert (app.db.pool, app.colour, app.mode, app.log_level) == \
        (4, Colour.RED, "auto", "info")
    assert app.password.get_secret_value() == "pw"


def test_dataclass_and_typeddict_models(in_tmp, env):
    @dataclasses.dataclass
    class Top:
        limits: Limits
        cache: Cache

    write(in_tmp, {"conf/a.yaml": "limits: {rate: 2}\ncache: {ttl: 3}\n"})
    assert load_settings(Top, paths=["conf"]) == Top(Limits(2.0), {"ttl": 3})
    write(in_tmp, {"conf/a.yaml": "limits: {rate: fast}\ncache: {}\n"})
    error = failure(Top, paths=["conf"])
    assert placed(error.problems) == [
        ("limits.rate", "float_parsing", "conf/a.yaml:1:10"),
        ("cache.ttl", "missing", "set it under cache in conf/a.yaml:2:1")]


def test_a_key_missing_in_a_list_item_names_the_item(in_tmp):
    @dataclasses.dataclass
    class Pool:
        replicas: list[Replica]

    write(in_tmp, {"conf/a.yaml": "replicas:\n  - host: a\n  - weight: 2\n"})
    assert placed(failure(Pool, paths=["conf"]).problems) == [
        ("replicas[1].host", "missing",
         "set it under replicas[1] in conf/a.yaml:3:5")]


def test_a_missing_key_names_where_it_would_be_set(in_tmp, env):
    class Deep(BaseModel):
        db: Database

    class Top(BaseModel):
        name: str
        db: Database

    write(in_tmp, {"conf/a.yaml": "other: 1\n"})
    env(BARQ__DB__HOST="h", BARQ__DB__PORT="1", BARQ__DB__POOL="2")
    problems = failure(Top).problems
    # The mapping only a variable set: no file holds it.
    assert placed(problems) == [
        ("name", "missing", "set it in conf/a.yaml or with BARQ__NAME"),
        ("db.timeout", "missing", "set it with BARQ__DB__TIMEOUT")]
    # Without the environment, no variable; a key no variable can name.
    assert placed(failure(Deep, paths=["conf"]).problems) == [
        ("db", "missing", "set it in conf/a.yaml")]
    assert failure(Top, paths=["conf", "env"], env_prefix=None,
                   env_separator=None).problems[0].variable == "NAME"


def test_a_variable_is_named_only_where_the_reader_reads_it_as_the_key(
        in_tmp, env):
    class Odd(BaseModel):
        Upper: str
        two__parts: str
        dashed: str = Field(alias="da-sh")
        plain: str

    write(in_tmp, {"conf/a.yaml": "other: 1\n"})
    env()
    assert [p.variable for p in failure(Odd).problems] == [
        None, None, None, "BARQ__PLAIN"]


# --- pydantic's loc, as the configuration's key path --------------------------


def positive(value):
    if value < 0:
        raise ValueError("negative")
    return value


class Cat(BaseModel):
    kind: Literal["cat"]
    lives: int


class Dog(BaseModel):
    kind: Literal["dog"]
    barks: bool


class Paths(BaseModel):
    model_config = ConfigDict(populate_by_name=True)
    union: int | list[int] = 0
    after: Annotated[int, AfterValidator(positive)] | str = 0
    pet: Annotated[Union[Cat, Dog], Field(discriminator="kind")] = None
    pets: list[Cat | Dog] = []
    alias: int = Field(0, alias="the-alias")
    by_name: int = Field(0, alias="byName")
    deep: int = Field(0, validation_alias=AliasPath("hosts", 1, "port"))
    mapping: dict[int, int] = {}
    pair: tuple[int, str] = (0, "")


@pytest.mark.parametrize("data, expected", [
    ({"union": "x"}, ["union"]),                      # union members
    ({"after": -1}, ["after"]),                       # function-after[...]
    ({"pet": {"kind": "cat", "lives": "many"}}, ["pet.lives"]),
    ({"pets": [{"kind": "cat", "lives": 1}, {"kind": "dog", "barks": "?"}]},
     ["pets[1].kind", "pets[1].lives", "pets[1].barks"]),  # model names
    ({"the-alias": "x"}, ["the-alias"]),
    ({"by_name": "x"}, ["by_name"]),                  # populated by name
    ({"hosts": [{}, {"port": "x"}]}, ["hosts[1].port"]),
    ({"mapping": {"k": 1, 2: "v"}}, ["mapping.k", "mapping[2]"]),
    ({"pair": [1, 2]}, ["pair[1]"]),
])
def test_loc_maps_back_to_the_key_path(data, expected):
    with pytest.raises(ValidationError) as raised:
        Paths.model_validate(data)
    problems = problems_of(raised.value, data, Paths)
    assert [str(p.key) for p in problems] == expected
    for problem in problems:
        if not problem.missing:  # the value shown is the one the path names
            assert lookup(data, problem.key).value == problem.value


@pytest.mark.parametrize("data, expected", [
    ({"pets": [{"kind": "dog"}]}, ["pets[0].kind", "pets[0].lives",
                                   "pets[0].barks"]),
    ({"pet": {"kind": "dog"}}, ["pet.barks"]),
])
def test_missing_keys_inside_union_members(data, expected):
    with pytest.raises(ValidationError) as raised:
        Paths.model_validate(data)
    assert [str(p.key) for p in problems_of(raised.value, data, Paths)] == \
        expected


def test_a_required_alias_path_is_named_whole():
    class Need(BaseModel):
        port: int = Field(validation_alias=AliasPath("hosts", 0, "port"))

    for data, held in [({}, 0), ({"hosts": []}, 1), ({"hosts": [{}]}, 2)]:
        with pytest.raises(ValidationError) as raised:
            Need.model_validate(data)
        [problem] = problems_of(raised.value, data, Need)
        assert problem.key == KeyPath(["hosts", 0, "port"]), data


# --- secrets -----------------------------------------------------------------


class Vault(BaseModel):
    password: SecretStr = Field(min_length=20)
    tokens: list[SecretStr] = []
    api_key: str
    pin: str = ""

    @field_validator("pin")
    @classmethod
    def short(cls, value):
        if value:
            raise ValueError(f"the pin {value} is not allowed")
        return value


SECRETS = ["hunter2-secret", "tok-3141", "key-2718", "pin-1618"]


@pytest.fixture
def vault(in_tmp, env):
    write(in_tmp, {"conf/a.yaml": "password: hunter2-secret\n"
                                  "tokens: [ok, 5]\n"
                                  "api_key: [key-2718]\n"
                                  "pin: pin-1618\n"})
    env(BARQ__TOKENS="['tok-3141', 7]")
    return in_tmp


def test_secrets_and_redacted_keys_never_show(vault):
    error = failure(Vault, redact=["api*", "pin"])
    assert [(str(p.key), p.shown, p.hidden) for p in error.problems] == [
        ("password", "***", True), ("tokens[1]", "***", True),
        ("api_key", "***", True), ("pin", "***", True)]
    shown = [str(error), repr(error), repr(error.problems),
             str(pickle.loads(pickle.dumps(error))), *error.args[1:]]
    assert error.__cause__ is None and error.__context__ is None
    for text in map(str, shown):
        assert not any(secret in text for secret in SECRETS), text
    assert "the pin *** is not allowed" in str(error)


def test_a_mapping_refused_whole_is_not_shown(in_tmp, env):
    class Guarded(BaseModel):
        password: SecretStr

        @model_validator(mode="after")
        def refuse(self):
            raise ValueError("refused")

    class Outer(BaseModel):
        db: Guarded
        hosts: list[Guarded] = []

    write(in_tmp, {"conf/a.yaml": "db: {password: s3cr3t-x}\n"
                                  "hosts: [{password: s3cr3t-y}]\n"})
    error = failure(Outer)
    assert [(str(p.key), p.shown) for p in error.problems] == [
        ("db", None), ("hosts[0]", None)]
    assert "s3cr3t" not in str(error) + repr(error.problems)


# --- the application's loader and the API ------------------------------------


def test_the_applications_loader_is_neither_made_nor_touched(
        barq, reset_loader):
    failure(App)
    assert Loader._Loader__instance is None
    loader = Loader(paths=["conf"])
    failure(App)
    assert Loader._Loader__instance is loader


def test_a_python_file_runs_once_per_load_even_on_failure(barq):
    write(barq, {"conf/count.py": "open('ran', 'a').write('x')\n"})
    failure(App)
    assert (barq / "ran").read_text() == "x"


def test_a_model_pydantic_cannot_take_raises_before_the_load(in_tmp):
    write(in_tmp, {"conf/a.py": "open('ran', 'w').close()\n"})
    with pytest.raises(TypeError, match="not a type pydantic can validate"):
        load_settings(object(), paths=["conf"])
    assert not (in_tmp / "ran").exists()


@pytest.mark.parametrize("function, skip", [(load_settings, 1),
                                            (VandrelSource.__init__, 2)])
def test_the_loaders_settings_follow_the_model(function, skip):
    loader = list(inspect.signature(Loader.__init__).parameters.values())[1:]
    own = list(inspect.signature(function).parameters.values())[skip:]
    assert [(p.name, p.kind, p.default) for p in own[:len(loader)]] == \
        [(p.name, p.kind, p.default) for p in loader]
    assert all(p.kind is p.KEYWORD_ONLY for p in own[len(loader):])


def test_package_exports_load_settings_lazily():
    assert vandrel.load_settings is load_settings
    assert vandrel.SettingsError is SettingsError
    with pytest.raises(AttributeError):
        vandrel.nothing_here  # noqa: B018


@pytest.mark.parametrize("code", [
    "import vandrel, vandrel.loader, vandrel.node, vandrel.check",
    "import vandrel.cli; vandrel.cli.main(['conf', '--check'])",
    "from vandrel.check import check; check(paths=['conf'])",
])
def test_nothing_of_pydantic_is_imported_unless_asked(in_tmp, code):
    write(in_tmp, {"conf/a.yaml": "a: 1\n"})
    probe = (f"import sys\n{code}\nprint(sorted(n for n in sys.modules if "
             f"n.split('.')[0] in ('pydantic', 'pydantic_settings') or "
             f"n.startswith('vandrel.settings')))")
    done = subprocess.run([sys.executable, "-c", probe], cwd=in_tmp,
                          capture_output=True, text=True)
    assert done.stdout.splitlines()[-1] == "[]", done.stderr


# --- the pydantic-settings source ---------------------------------------------


class Service(TracedSettings):
    model_config = SettingsConfigDict(env_prefix="BARQPS_",
                                      env_nested_delimiter="__")
    db: Database
    name: str = "service"
    workers: int = 1

    @classmethod
    def settings_customise_sources(cls, settings_cls, init_settings,
                                   env_settings, dotenv_settings,
                                   file_secret_settings):
        return (init_settings, env_settings,
                VandrelSource(settings_cls, **ENV), file_secret_settings)


@pytest.fixture
def service(in_tmp, env, monkeypatch):
    write(in_tmp, {"conf/a.yaml": "db: {host: h, port: x, timeout: 1}\n"
                                  "workers: 4\n"})
    env(BARQ__DB__POOL="-3")
    monkeypatch.setenv("BARQPS_WORKERS", "lots")
    return in_tmp


def test_settings_source_traces_what_vandrel_supplied(service):
    with pytest.raises(SettingsError) as raised:
        Service()
    assert placed(raised.value.problems) == [
        ("db.port", "int_parsing", "conf/a.yaml:1:15"),
        ("db.pool", "greater_than", "BARQ__DB__POOL"),
        # pydantic-settings' environment ranks higher than the file.
        ("workers", "int_parsing", "set by EnvSettingsSource"),
    ]
    with pytest.raises(SettingsError) as raised:
        Service(db={"host": "h", "port": 1, "pool": 0, "timeout": 1})
    assert placed(raised.value.problems) == [
        ("db.pool", "greater_than", "set by InitSettingsSource"),
        ("workers", "int_parsing", "set by EnvSettingsSource")]


def test_settings_source_ranks_where_the_application_puts_it(service,
                                                             monkeypatch):
    monkeypatch.delenv("BARQPS_WORKERS")
    write(service, {"conf/a.yaml": "db: {host: h, port: 1, timeout: 1}\n"
                                   "name: from-file\nworkers: 4\n"})
    monkeypatch.setenv("BARQ__DB__POOL", "3")
    monkeypatch.setenv("BARQPS_NAME", "from-env")
    settings = Service()
    assert (settings.db.pool, settings.name, settings.workers) == \
        (3, "from-env", 4)


def test_without_the_base_class_pydantics_error_stands(service):
    class Plain(BaseSettings):
        db: Database

        @classmethod
        def settings_customise_sources(cls, settings_cls, **sources):
            return (VandrelSource(settings_cls, **ENV),)

    with pytest.raises(ValidationError):
        Plain()


def test_a_union_refused_whole_leaves_the_next_problem_its_place(in_tmp):
    """A union's members give pydantic an error each, but the key one
    problem: the problems after it are still placed by their own keys."""
    class Mixed(TracedSettings):
        port: int | list[int]
        name: str

        @classmethod
        def settings_customise_sources(cls, settings_cls, **sources):
            return (VandrelSource(settings_cls, paths=["conf"]),)

    write(in_tmp, {"conf/a.yaml": "port: x\n"})
    with pytest.raises(SettingsError) as raised:
        Mixed()
    assert [where for _, _, where in placed(raised.value.problems)] == [
        "conf/a.yaml:1:1", "set it in conf/a.yaml"]


# --- the checker ---------------------------------------------------------------


def test_check_takes_the_model(barq):
    findings = check(**ENV, model=App)
    model_findings = [(f.code, str(f.place), str(f.key)) for f in findings
                      if f.code.startswith("V61")]
    assert model_findings == [
        ("V610", "conf/prod.yaml:2:3", "db.port"),
        ("V610", "BARQ__DB__POOL", "db.pool"),
        ("V611", "conf/prod.yaml:1:1", "db.timeout"),
        ("V610", "conf/base.yaml:6:7", "db.replicas[1].host"),
        ("V610", "conf/base.yaml:7:1", "log-level"),
        ("V610", "conf/defaults.py:3:1", "colour"),
        ("V610", "conf/extra.json:3:3", "mode"),
        ("V610", "conf/extra.json:2:13", "cache.ttl")]
    kept = check(**ENV, model=App, ignore_codes=["V610", "V611:db.*"])
    assert not [f for f in kept if f.code.startswith("V61")]
    explained = explain(**ENV, key="db.port", model=App)
    assert [f.code for f in explained.findings] == ["V406", "V610"]


def test_check_reports_a_forbidden_key_and_a_failing_validator(in_tmp):
    class Strict(BaseModel):
        model_config = ConfigDict(extra="forbid")
        a: int = 0

        @field_validator("a")
        @classmethod
        def broken(cls, value):
            raise RuntimeError("the validator itself broke")

    write(in_tmp, {"conf/a.yaml": "a: 1\nb: 2\n"})
    findings = check(paths=["conf"], model=Strict)
    assert [(f.code, str(f.place)) for f in findings] == [
        ("V613", "None")]
    write(in_tmp, {"conf/a.yaml": "b: 2\n"})
    assert [(f.code, str(f.place), str(f.key))
            for f in check(paths=["conf"], model=Strict)] == [
        ("V612", "conf/a.yaml:1:1", "b")]


def test_check_without_pydantic_says_what_to_install(in_tmp, monkeypatch):
    monkeypatch.setitem(sys.modules, "vandrel.settings.problems", None)
    with pytest.raises(ModuleNotFoundError, match=r"vandrel\[pydantic\]"):
        check(model=App)


def test_a_valid_configuration_gives_no_model_finding(in_tmp):
    write(in_tmp, {"conf/a.json": json.dumps({"rate": 1})})
    assert check(paths=["conf"], model=Limits) == []


# --- the command line ----------------------------------------------------------

APPMODELS = '''\
import dataclasses
from typing import Annotated

from pydantic import BaseModel, Field, SecretStr


class Database(BaseModel):
    host: str
    port: int
    pool: int = Field(gt=0)
    timeout: float
    password: SecretStr = SecretStr("")


class Settings(BaseModel):
    db: Database


@dataclasses.dataclass
class DatabaseD:
    host: str
    port: int
    pool: Annotated[int, Field(gt=0)]
    timeout: float
    password: SecretStr = SecretStr("")


@dataclasses.dataclass
class SettingsD:
    db: DatabaseD
'''
ARGS = ["conf", "env", "--env-prefix", "BARQ", "--env-separator", "__"]


def run(*args, cwd, env=None):
    import os
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("BARQ")}
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-m", "vandrel", *args], cwd=cwd,
                          env=full_env, capture_output=True, text=True)


@pytest.fixture
def barq_app(tmp_path):
    write(tmp_path, {"appmodels.py": APPMODELS,
                     "conf/prod.yaml": "db:\n  port: not-a-port\n"
                                       "  host: db.internal\n"})
    return tmp_path


@pytest.mark.parametrize("model", ["appmodels:Settings",
                                   "appmodels:SettingsD"])
def test_check_with_the_applications_model(barq_app, model):
    bad = {"BARQ__DB__POOL": "-3"}
    result = run(*ARGS, "--check", "--model", model, cwd=barq_app, env=bad)
    assert result.returncode == 1, result.stderr
    name = model.partition(":")[2]
    assert result.stdout.splitlines() == [
        f'conf/prod.yaml:2:3: V610 db.port: "not-a-port" does not fit the '
        f'model {name}: Input should be a valid integer, unable to parse '
        f'string as an integer',
        f"BARQ__DB__POOL: V610 db.pool: -3 does not fit the model {name}: "
        f"Input should be greater than 0",
        f"conf/prod.yaml:1:1: V611 db.timeout: the model {name} requires "
        f"this key, and no source sets it: add it under db here or set "
        f"BARQ__DB__TIMEOUT"]
    strict = run(*ARGS, "--strict", "--model", model, cwd=barq_app, env=bad)
    assert (strict.returncode, strict.stdout) == (1, "")
    assert "V611 db.timeout" in strict.stderr
    write(barq_app, {"conf/prod.yaml": "db:\n  port: 5432\n  host: h\n"
                                       "  timeout: 2.5\n"})
    good = {"BARQ__DB__POOL": "3"}
    result = run(*ARGS, "--check", "--model", model, cwd=barq_app, env=good)
    assert (result.returncode, result.stdout) == (0, "")
    result = run(*ARGS, "--strict", "--model", model, cwd=barq_app, env=good)
    assert result.returncode == 0 and json.loads(result.stdout)["db"]


@pytest.mark.parametrize("form", [None, "json", "yaml", "json-lines",
                                  "github", "sarif"])
def test_no_format_shows_a_secret(barq_app, form):
    write(barq_app, {"conf/prod.yaml": "db:\n  port: 1\n  host: [h-7e57]\n"
                                       "  password: [s3cr3t-x]\n"
                                       "  timeout: 1\n"})
    chosen = [] if form is None else ["--format", form]
    result = run(*ARGS, "--check", "--model", "appmodels:Settings",
                 "--redact", "db.host", *chosen, cwd=barq_app,
                 env={"BARQ__DB__POOL": "0"})
    assert result.returncode == 1, result.stderr
    assert "s3cr3t-x" not in result.stdout + result.stderr
    assert "h-7e57" not in result.stdout + result.stderr
    if form != "sarif":
        assert result.stdout.count("V610") == 3
    else:
        results = json.loads(result.stdout)["runs"][0]["results"]
        assert [r["locations"][0].get("physicalLocation", {}).get(
            "region") for r in results] == [
            {"startLine": 3, "startColumn": 3}, None,
            {"startLine": 4, "startColumn": 3}]
    if form == "github":
        assert "file=conf/prod.yaml,line=4,col=3" in result.stdout


@pytest.mark.parametrize("model, message", [
    ("appmodels", "is not MODULE:NAME"),
    ("appmodels:Nope", "cannot import appmodels:Nope: AttributeError"),
    ("nowhere:Settings", "cannot import nowhere:Settings: "
                         "ModuleNotFoundError"),
    ("broken:Settings", "cannot import broken:Settings: SyntaxError"),
    ("appmodels:dataclasses", "not a type pydantic can validate"),
])
def test_a_model_that_cannot_be_imported_is_a_wrong_argument(barq_app,
                                                             model, message):
    write(barq_app, {"broken.py": "class (:\n",
                     "conf/run.py": "open('ran', 'w').close()\n"})
    result = run(*ARGS, "--check", "--model", model, cwd=barq_app)
    assert result.returncode == 2
    assert result.stdout == "" and len(result.stderr.splitlines()) == 1
    assert message in result.stderr
    assert not (barq_app / "ran").exists()


def test_model_needs_a_check(barq_app):
    result = run(*ARGS, "--model", "appmodels:Settings", cwd=barq_app)
    assert result.returncode == 2
    assert "--model: needs --check, --strict or --explain" in result.stderr


def test_the_model_is_imported_from_the_current_directory(barq_app):
    # Even where the interpreter leaves it off the path (-P, -I).
    result = run(*ARGS, "--check", "--model", "appmodels:Settings",
                 cwd=barq_app, env={"PYTHONSAFEPATH": "1"})
    assert result.returncode == 1 and "V611 db.timeout" in result.stdout
