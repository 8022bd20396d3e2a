"""The schema: values that violate a JSON Schema (V6xx)."""
import json
from pathlib import Path

import yaml

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.text import (error_text, hidden, key_text, listed,
                                os_reason)
from vandrel.keypath import covered


def violations(facts):
    """Each violation with its key path and the source that set the value,
    in key path order; values under redacted keys stay hidden."""
    if facts.validator is None or not facts.complete:
        return
    config = facts.config
    try:
        errors = sorted(facts.validator.iter_errors(config),
                        key=lambda e: [repr(p) for p in e.absolute_path])
    except Exception as error:  # noqa: BLE001 - reported
        yield Finding.of(codes.SCHEMA_UNUSABLE,
                         f"the schema cannot be applied: "
                         f"{_unusable(error)}")
        return
    for violation in errors:
        path = tuple(violation.absolute_path)
        origins = facts.origins.under(path) if path else []
        sources = [origin.source for origin in origins]
        source = origins[0] if len(origins) == 1 else None
        if _shows_hidden(violation, path, facts.redact):
            rule = json.dumps(violation.validator_value, default=repr)
            message = (f"the value (hidden) fails {violation.validator}: "
                       f"{rule}")
        else:
            message = violation.message
        if source is None and len(sources) > 1:
            message += f" (set by {listed(sources)})"
        yield Finding.of(codes.SCHEMA_VIOLATION, message,
                         place=facts.place_of(source, path), key=path)


def _shows_hidden(violation, path, masks):
    """Whether the violation's message would show a hidden value: the
    value is hidden, or holds one and the message writes it (as its
    repr: "[...] is too long"; "'name' is a required property" does
    not)."""
    value = violation.instance
    if hidden(value, path, masks) is value:
        return False
    return covered(path, masks) or repr(value) in violation.message


def _unusable(error):
    """Why the schema cannot be applied: a reference that does not
    resolve by its own words, anything else as it is."""
    reference = getattr(error, "ref", None)
    if isinstance(reference, str):
        return f"the reference {reference!r} does not resolve"
    return error_text(error)


def schema_validator(schema):
    """A validator for ``schema`` (a dict, or a JSON or YAML file), of the
    draft it names or 2020-12. ``ModuleNotFoundError`` without jsonschema;
    ``ValueError`` for a schema that cannot be read or is not valid."""
    try:
        import jsonschema
    except ImportError as error:
        raise ModuleNotFoundError(
            "schema validation needs the jsonschema package: "
            "pip install 'vandrel[schema]' (or jsonschema>=4.18)",
            name="jsonschema") from error
    where = "schema"
    if not isinstance(schema, (dict, bool)):
        where = f"schema {schema}"
        schema = _read_schema(Path(schema))
    cls = jsonschema.validators.validator_for(
        schema, default=jsonschema.Draft202012Validator)
    try:
        cls.check_schema(schema)
    except jsonschema.SchemaError as error:
        at = key_text(tuple(error.absolute_path)) or "its top level"
        raise ValueError(f"{where} is not a valid JSON Schema: "
                         f"{error.message} (at {at})") from error
    return cls(schema)


def _read_schema(path):
    try:
        with path.open(encoding="utf-8") as file:
            if path.suffix.lower() == ".json":
                schema = json.load(file)
            else:
                schema = yaml.safe_load(file)
    except OSError as error:
        raise ValueError(f"cannot read schema {path}: "
                         f"{os_reason(error)}") from error
    except (ValueError, yaml.YAMLError) as error:
        form = "JSON" if path.suffix.lower() == ".json" else "YAML"
        raise ValueError(f"schema {path} is not valid {form}: "
                         f"{error}") from error
    if not isinstance(schema, (dict, bool)):
        raise ValueError(f"schema {path} holds a {type(schema).__name__}, "
                         f"not a JSON Schema (a mapping)")
    return schema
