"""The rules: each turns the facts of a checked load into findings.

One module per area. A rule is a function of the facts that yields
findings; it reads the facts only, never another rule's findings, so the
order below is the order of the report, not an order the rules need.
"""
import dataclasses

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.rules import (discovery, environment, model, reading,
                                 schema, settings, values)
from vandrel.check.text import error_text

RULES = [
    settings.order_kinds,          # V502, V503
    discovery.missing_locations,   # V101
    reading.reads,                 # V201, V202, V203, V204
    reading.load_failure,          # V204
    discovery.unreadable_paths,    # V102
    discovery.broken_links,        # V108
    discovery.skipped_files,       # V104, V105, V106
    discovery.read_twice,          # V107
    discovery.empty_locations,     # V103
    environment.not_read,          # V306
    environment.prefix,            # V304, V305
    environment.typed_values,      # V303
    environment.dropped,           # V302
    environment.unread_variables,  # V307
    environment.near_keys,         # V308
    values.kind_changes,           # V401
    values.type_changes,           # V406
    values.keys,                   # V301, V402, V403, V404, V405
    settings.ignore_rules,         # V501
    schema.violations,             # V601, V602
    model.violations,              # V610, V611, V612, V613
]


def findings_of(facts):
    """Every rule's findings, in the order of ``RULES``, each once. A rule
    that fails on odd data keeps what it found and adds V900."""
    found = []
    for rule in RULES:
        try:
            for finding in rule(facts):
                found.append(finding)
        except Exception as error:  # noqa: BLE001 - a finding, not a crash
            found.append(Finding.of(
                codes.CHECK_INCOMPLETE,
                f"this part of the check could not finish ({rule.__name__}"
                f"): {error_text(error)}; the findings may be incomplete"))
    return list(dict.fromkeys(_after_stop_marked(found, facts)))


def _after_stop_marked(findings, facts):
    """Findings in what only the steps after a stop read say so: the load
    never gets that far."""
    stop = facts.stopped
    if stop is None:
        return findings
    later = facts.sources_after_stop()
    note = (f" (found after the load stopped at {stop.source}: the load "
            f"never gets this far)")
    return [dataclasses.replace(finding, after_stop=True,
                                message=finding.message + note)
            if finding.after_stop or finding.source in later else finding
            for finding in findings]
