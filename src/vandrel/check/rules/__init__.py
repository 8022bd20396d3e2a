"""The rules: each turns the facts of a checked load into findings.

One module per area. A rule is a function of the facts that yields
findings; it reads the facts only, never another rule's findings, so the
order below is the order of the report, not an order the rules need.
"""
from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.rules import (discovery, environment, reading, schema,
                                 settings, values)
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
    values.kind_changes,           # V401
    values.keys,                   # V301, V402, V403, V404, V405
    settings.ignore_rules,         # V501
    schema.violations,             # V601, V602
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
    return list(dict.fromkeys(found))
