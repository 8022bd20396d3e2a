"""``check()``: what a load with a ``Loader``'s settings forgave."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any

from vandrel.check.facts import gather
from vandrel.check.rules import findings_of
from vandrel.check.rules.model import model_check
from vandrel.check.rules.schema import schema_validator
from vandrel.check.suppressions import applied, parsed

if TYPE_CHECKING:
    from vandrel.check.finding import Finding
    from vandrel.exclusion import _ListOf, _StrPath
    from vandrel.loader import _IgnoreRules


class Report:
    """A checked load: its findings (less those suppressed: ``suppressed``
    counts them), the facts they were made from, and the ``explanation``
    of a key where one was asked for."""

    def __init__(self, findings, facts, suppressed=0):
        self.findings = findings
        self.facts = facts
        self.suppressed = suppressed
        self.explanation = None


def check(path: _StrPath | None = None,
          paths: _ListOf[_StrPath] | None = None,
          env_prefix: str | None = None, env_separator: str | None = None,
          ignore: _IgnoreRules | None = None, extension: str | None = None,
          extensions: list[str] | None = None,
          order: list[str] | None = None, *,
          schema: dict[str, Any] | bool | _StrPath | None = None,
          redact: list[str] | None = None,
          ignore_codes: list[str] | None = None,
          model: Any = None) -> list[Finding]:
    """Load as ``Loader(...)`` with these settings would and return what the
    load forgave, as a list of ``Finding``.

    ``schema``: a JSON Schema (a dict, or the path of a JSON or YAML file)
    the merged configuration must satisfy, draft 2020-12 unless it names
    another (needs the ``jsonschema`` package: ``vandrel[schema]``).
    ``redact``: shell masks over key names or key paths whose values no
    message shows (``vandrel.keypath.KeyMask``). ``ignore_codes``: findings
    accepted as they are, by code ("V104"), or by code where a shell mask
    matches the source or the key path ("V104:legacy/*.yml",
    "V303:version"); a suppression that matches no finding is reported
    (V901). ``model``: the application's own model (a pydantic model, a
    dataclass, a ``TypedDict``, any type pydantic's ``TypeAdapter`` takes)
    the merged configuration must fit: a finding for each value it
    refuses, at the file's line or the variable that set it (needs
    pydantic: ``vandrel[pydantic]``).

    Settings the ``Loader`` rejects raise as the ``Loader`` raises; a bad
    schema or an unknown code raises ``ValueError``, a model pydantic
    cannot validate ``TypeError``. Anything the load
    meets becomes a finding, except ``KeyboardInterrupt``, re-raised with a
    note naming the file being read; where a source stops the load, the
    check goes on with the sources after it (``Finding.after_stop``). The
    load runs once. Its own lines (a missing location, a file that failed
    to load) become findings, taken at the loader's print calls:
    ``sys.stdout`` is never replaced, so what other threads print, and
    what configuration files print themselves, goes where it goes (see
    ``recorder.LoaderPrint``).
    """
    suppressions = parsed(ignore_codes or ())
    validator = None if schema is None else schema_validator(schema)
    if model is not None:
        model_check(model)
    settings = dict(path=path, paths=paths, env_prefix=env_prefix,
                    env_separator=env_separator, ignore=ignore,
                    extension=extension, extensions=extensions, order=order)
    return checked_load(settings, validator=validator, redact=redact or (),
                        suppressions=suppressions, model=model).findings


def checked_load(settings, *, validator=None, redact=(), suppressions=(),
                 recorder=None, model=None):
    """The load with ``settings`` (the ``Loader``'s keyword arguments) and
    its findings, as a ``Report`` (see ``check``). ``suppressions``: parsed
    ones (``suppressions.parsed``); ``recorder``: the ``Recorder`` to load
    with; ``model``: one ``model_check`` accepted."""
    facts = gather(settings, recorder=recorder, redact=redact,
                   validator=validator, model=model)
    findings, suppressed = applied(findings_of(facts), suppressions)
    return Report(findings, facts, suppressed)
