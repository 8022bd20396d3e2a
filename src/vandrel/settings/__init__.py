"""Typed settings: the configuration validated against the application's
own model, with the source of every bad value.

``load_settings(Model, ...)`` loads as ``Loader(...)`` with the same
settings would and returns ``Model`` validated from the merged
configuration: a pydantic ``BaseModel`` or ``BaseSettings``, a dataclass,
a ``TypedDict``, or any type pydantic's ``TypeAdapter`` takes. Where the
configuration does not fit, it raises one ``SettingsError`` listing every
problem with its key path, its value (hidden for secrets) and the file
(line and column) or environment variable that set it.

The load is recorded (``vandrel.check.recorder``): a loader class of its
own, with a singleton slot of its own, runs the loader's own discovery,
order, readers and merge, once, and notes the source of every value as it
goes. The process's ``Loader`` is neither made nor touched. Where the
configuration is valid, that is all the extra work: lines and columns are
worked out only for the problems of an invalid one, from the texts the
readers read (a Python file's source is read again, never run again).

For pydantic-settings: ``VandrelSource`` gives vandrel's configuration as
one source of a ``BaseSettings`` class, and ``TracedSettings``, as its
base class, turns a validation error into the same ``SettingsError``
(``vandrel.settings.source``; needs pydantic-settings).

Needs pydantic (``pip install 'vandrel[pydantic]'``); nothing of it is
imported until this module is.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, TypeVar

from vandrel.check.recorder import Recorder
from vandrel.check.text import masks_of
from vandrel.settings.problems import (Problem, SettingsError, Sources,
                                       validated, validator_of)

if TYPE_CHECKING:
    from vandrel.exclusion import _ListOf, _StrPath
    from vandrel.loader import _IgnoreRules

__all__ = ["Problem", "SettingsError", "TracedSettings", "VandrelSource",
           "load_settings"]

T = TypeVar("T")


def load_settings(model: type[T], path: _StrPath | None = None,
                  paths: _ListOf[_StrPath] | None = None,
                  env_prefix: str | None = None,
                  env_separator: str | None = None,
                  ignore: _IgnoreRules | None = None,
                  extension: str | None = None,
                  extensions: list[str] | None = None,
                  order: list[str] | None = None, *,
                  redact: list[str] | None = None) -> T:
    """Load as ``Loader(...)`` with these settings would, and return the
    configuration validated as ``model``.

    ``SettingsError`` (a ``ValueError``) where the configuration does not
    fit, listing every problem; ``redact``: shell masks over key names or
    key paths whose values no message shows (``vandrel.keypath.KeyMask``),
    besides the model's own secrets. ``TypeError`` before anything is read
    where pydantic cannot validate ``model``. Settings the ``Loader``
    rejects, and whatever its load raises, raise as they do for
    ``Loader``; its lines (a missing location, a file that failed to
    load) are printed as it prints them.

    Each call loads afresh (a Python configuration file runs each time):
    load once at start-up and keep the instance.
    """
    validate = validator_of(model)
    masks = masks_of(redact or ())
    recorder = Recorder(keeps_texts=True)
    recorder.load(dict(path=path, paths=paths, env_prefix=env_prefix,
                       env_separator=env_separator, ignore=ignore,
                       extension=extension, extensions=extensions,
                       order=order))
    return validated(model, recorder.config, validate,
                     Sources(recorder.steps, recorder.origins), masks)


def __getattr__(name):
    # The pydantic-settings pieces, imported when first asked for: an
    # application without pydantic-settings uses the rest.
    if name in ("VandrelSource", "TracedSettings"):
        from vandrel.settings import source
        return getattr(source, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
