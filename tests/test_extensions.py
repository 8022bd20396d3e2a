"""The frozen record of the four configuration source kinds."""

import dataclasses
import inspect
import subprocess
import sys

import pytest

import models
import vandrel.extensions
from vandrel.extensions import Extensions, _Extensions

FIELDS = ("py", "yaml", "json", "env")


def test_field_values_are_bare_kind_names():
    assert [getattr(Extensions, name) for name in FIELDS] == list(FIELDS)
    assert all(type(getattr(Extensions, name)) is str for name in FIELDS)


def test_record_is_a_frozen_dataclass_like_a_python_one():
    reference = models._Extensions  # the same record as a Python data class
    assert dataclasses.is_dataclass(_Extensions)
    assert repr(_Extensions.__dataclass_params__) == repr(
        reference.__dataclass_params__
    )
    fields = dataclasses.fields(_Extensions)
    assert [f.name for f in fields] == list(FIELDS)
    assert [f.type for f in fields] == ["str"] * 4
    assert [f.default for f in fields] == list(FIELDS)
    assert _Extensions.__annotations__ == dict.fromkeys(FIELDS, "str")
    assert _Extensions.__match_args__ == FIELDS
    assert str(inspect.signature(_Extensions)) == str(
        inspect.signature(reference)
    )
    assert _Extensions.__doc__ == reference.__doc__
    assert "__slots__" not in _Extensions.__dict__


def test_class_identity():
    assert _Extensions.__name__ == "_Extensions"
    assert _Extensions.__qualname__ == "_Extensions"
    assert _Extensions.__module__ == "vandrel.extensions"
    assert _Extensions.__bases__ == (object,)
    assert type(_Extensions) is type
    assert type(Extensions) is _Extensions


def test_repr():
    assert repr(Extensions) == (
        "_Extensions(py='py', yaml='yaml', json='json', env='env')"
    )
    assert repr(_Extensions(1, 2, 3, 4)) == (
        "_Extensions(py=1, yaml=2, json=3, env=4)"
    )


def test_equality_and_hash():
    assert Extensions == _Extensions()
    assert not Extensions != _Extensions()
    assert hash(Extensions) == hash(_Extensions()) == hash(FIELDS)
    assert _Extensions(py=".py") != Extensions
    assert Extensions != FIELDS
    assert Extensions.__eq__(FIELDS) is NotImplemented
    assert {Extensions: 1}[_Extensions()] == 1


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b,
    lambda a, b: a <= b,
    lambda a, b: a > b,
    lambda a, b: a >= b,
])
def test_no_ordering(compare):
    with pytest.raises(TypeError):
        compare(Extensions, _Extensions())


def test_construction_accepts_any_values_by_position_or_keyword():
    record = _Extensions(1, 2, 3, 4)
    assert (record.py, record.yaml, record.json, record.env) == (1, 2, 3, 4)
    assert _Extensions("a", env="e") == _Extensions("a", "yaml", "json", "e")
    with pytest.raises(TypeError):
        _Extensions(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        _Extensions(bogus=1)


@pytest.mark.parametrize("mutate, message", [
    (lambda r: setattr(r, "py", "x"), "cannot assign to field 'py'"),
    (lambda r: delattr(r, "json"), "cannot delete field 'json'"),
    (lambda r: setattr(r, "other", 1), "cannot assign to field 'other'"),
    (lambda r: delattr(r, "other"), "cannot delete field 'other'"),
])
def test_instances_are_immutable(mutate, message):
    with pytest.raises(dataclasses.FrozenInstanceError) as info:
        mutate(Extensions)
    assert str(info.value) == message
    assert Extensions.py == "py"
    assert Extensions.json == "json"
    assert vars(Extensions) == dict(zip(FIELDS, FIELDS))


def test_module_namespace():
    names = {n for n in vars(vandrel.extensions) if not n.startswith("__")}
    assert names == {"dataclass", "_Extensions", "Extensions"}
    assert vandrel.extensions.dataclass is dataclasses.dataclass


def test_importing_extensions_binds_no_other_module():
    code = (
        "import sys, vandrel.extensions\n"
        "print(sorted(m for m in sys.modules if m.startswith('vandrel.')))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True, text=True, check=True,
    )
    assert result.stdout.strip() == "['vandrel.extensions']"
