"""Typed settings: validating the merged configuration through vandrel
(what ``load_settings`` and ``VandrelSource`` do once the load is done)
against pydantic's own validation of the same configuration, when it is
valid: the source mapping is worked out only on failure, so the two
should cost the same. (Many short rounds: the best of each is the
measurement the shared machine disturbed least.) For information, ``load_settings`` of a tree of
files and variables against a plain ``Loader`` load then
``model_validate``.
"""
import dataclasses
import os
import tempfile
from pathlib import Path

import yaml
from pydantic import BaseModel, Field, TypeAdapter

import harness
from vandrel.check.recorder import Recorder
from vandrel.loader import Loader
from vandrel.settings import load_settings
from vandrel.settings.problems import Sources, validated, validator_of

PREFIX = "VBENCHSET"


class Replica(BaseModel):
    host: str = Field(pattern=r"^[a-z0-9.-]+$")
    weight: int = Field(1, gt=0)


class Service(BaseModel):
    name: str
    port: int = Field(gt=0, lt=65536)
    timeout: float = 2.5
    replicas: list[Replica] = []
    tags: dict[str, str] = {}


class Settings(BaseModel):
    log_level: str = "info"
    workers: int = Field(gt=0)
    services: dict[str, Service]


@dataclasses.dataclass
class ReplicaD:
    host: str
    weight: int = 1


@dataclasses.dataclass
class ServiceD:
    name: str
    port: int
    timeout: float = 2.5
    replicas: list[ReplicaD] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class SettingsD:
    workers: int
    services: dict[str, ServiceD]
    log_level: str = "info"


def configuration(count):
    return {
        "workers": 4, "log_level": "debug",
        "services": {
            f"svc{i}": {"name": f"service-{i}", "port": 1000 + i,
                        "timeout": 1.5,
                        "replicas": [{"host": f"r{j}.svc{i}.internal",
                                      "weight": j + 1} for j in range(3)],
                        "tags": {"team": f"t{i % 7}"}}
            for i in range(count)}}


def run():
    config = configuration(200)
    recorder = Recorder(keeps_texts=True)
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / "a.json").write_text("{}")
        recorder.load(dict(paths=[Path(folder) / "a.json"]))
    sources = Sources(recorder.steps, recorder.origins)

    def through_vandrel():
        return validated(Settings, config, validator_of(Settings), sources)

    def pydantic_alone():
        return Settings.model_validate(config)

    assert through_vandrel() == pydantic_alone()
    harness.slowdown("validating 200 services through vandrel (a model)",
                     through_vandrel, pydantic_alone, at_most=1.1,
                     number=5, rounds=61)

    adapter = TypeAdapter(SettingsD)

    def dataclass_through_vandrel():
        return validated(SettingsD, config, validator_of(SettingsD), sources)

    def dataclass_alone():
        return adapter.validate_python(config)

    assert dataclass_through_vandrel() == dataclass_alone()
    harness.slowdown("validating 200 services through vandrel (a "
                     "dataclass)", dataclass_through_vandrel,
                     dataclass_alone, at_most=1.1, number=5, rounds=61)

    with tempfile.TemporaryDirectory() as folder:
        conf = Path(folder) / "conf"
        conf.mkdir()
        whole = configuration(200)
        (conf / "services.yaml").write_text(yaml.safe_dump(
            {"services": whole["services"]}))
        (conf / "base.json").write_text('{"workers": 2}')
        os.environ[f"{PREFIX}__WORKERS"] = "8"
        settings = dict(paths=[conf, "env"], env_prefix=PREFIX,
                        env_separator="__")
        try:
            def loaded():
                return load_settings(Settings, **settings)

            def plain():
                Loader._Loader__instance = None
                return Settings.model_validate(Loader(**settings).config)

            assert loaded() == plain()
            harness.note("load_settings of a YAML file, a JSON file and "
                         "the environment, vs Loader then model_validate",
                         loaded, plain, rounds=5, as_time=True)
        finally:
            del os.environ[f"{PREFIX}__WORKERS"]
            Loader._Loader__instance = None
