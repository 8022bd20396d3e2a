"""The application's model: values it refuses (V610 to V613).

pydantic and ``vandrel.settings`` are imported only when a check has a
model: a check without one imports neither.
"""
from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.text import error_text
from vandrel.places import Kind


def model_check(model):
    """Whether pydantic can validate ``model``: ``TypeError`` where it
    cannot, ``ModuleNotFoundError`` without pydantic. Run before the load,
    so that no configuration file runs for a model that cannot be used."""
    try:
        from vandrel.settings.problems import validator_of
    except ImportError as error:
        raise ModuleNotFoundError(
            "validation against a model needs the pydantic package: "
            "pip install 'vandrel[pydantic]' (or pydantic>=2.7)",
            name="pydantic") from error
    validator_of(model)


def violations(facts):
    """One finding for each problem the model finds in the merged
    configuration, at the file's line or the variable that set the value
    (for a missing key, the file that holds the mapping where it belongs);
    secrets' and redacted values hidden."""
    if facts.model is None or not facts.complete:
        return
    from pydantic import ValidationError

    from vandrel.settings.problems import (Sources, name_of, problems_of,
                                           validator_of)
    model = facts.model
    name = name_of(model)
    try:
        validator_of(model)(facts.config)
        return
    except ValidationError as error:
        problems = problems_of(error, facts.config, model,
                               Sources(facts.steps, facts.origins),
                               facts.redact)
    except Exception as error:  # noqa: BLE001 - reported
        yield Finding.of(codes.MODEL_UNUSABLE,
                         f"the model {name} cannot validate the "
                         f"configuration: {error_text(error)}")
        return
    for problem in problems:
        yield _finding(problem, name)


def _finding(problem, name):
    if problem.missing:
        ways = []
        above = problem.key[:-1]
        if problem.place is not None and problem.place.kind is Kind.FILE:
            ways.append(f"add it under {above} here" if above
                        else "add it here")
        if problem.variable is not None:
            ways.append(f"set {problem.variable}")
        fix = " or ".join(ways) or "add it to the configuration"
        return Finding.of(codes.MODEL_MISSING,
                          f"the model {name} requires this key, and no "
                          f"source sets it: {fix}",
                          place=problem.place, key=problem.key)
    if problem.extra:
        return Finding.of(codes.MODEL_EXTRA,
                          f"the model {name} declares no such key and "
                          f"forbids others: remove it, or declare it in "
                          f"the model",
                          place=problem.place, key=problem.key)
    value = "the value" if problem.shown is None else problem.shown
    message = f"{value} does not fit the model {name}: {problem.message}"
    if problem.set_by:
        message += f" (set by {', '.join(problem.set_by)})"
    return Finding.of(codes.MODEL_VIOLATION, message, place=problem.place,
                      key=problem.key)
