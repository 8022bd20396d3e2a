"""Every code a check reports, declared once, with its severity and meaning.

A code is stable: it keeps its meaning, and a new finding gets a new code,
never one that was used before. Its hundred is its area: V1xx discovery,
V2xx reading, V3xx environment, V4xx merged values and ``Node``, V5xx
settings and ignore rules, V6xx schema, V9xx the checker itself. The
README's table lists them; a test compares the two.
"""
import dataclasses
import enum
from typing import Final


class Severity(enum.StrEnum):
    ERROR = "error"
    WARNING = "warning"
    INFO = "info"


_declared: dict[str, "Code"] = {}


@dataclasses.dataclass(frozen=True)
class Code:
    code: str
    severity: Severity
    description: str

    def __post_init__(self):
        if self.code in _declared:
            raise ValueError(f"code {self.code} is declared twice")
        _declared[self.code] = self

    def __str__(self):
        return self.code


E, W, I = Severity.ERROR, Severity.WARNING, Severity.INFO

# discovery
MISSING_LOCATION: Final = Code("V101", E, "a location does not exist")
UNREADABLE_PATH: Final = Code("V102", E, "a directory or file cannot be read")
NO_SOURCE: Final = Code("V103", W, "a location contributes no source")
SKIPPED_FOR_SUFFIX: Final = Code(
    "V104", W, "a file that looks like configuration is skipped for its "
               "suffix")
KIND_NOT_ACCEPTED: Final = Code(
    "V105", I, "a file of a kind not among the accepted extensions is "
               "skipped")
ENV_FILE: Final = Code(
    "V106", W, "a *.env file stands for the process environment, not its "
               "contents")
READ_TWICE: Final = Code("V107", W, "the same file is read more than once")
BROKEN_LINK: Final = Code("V108", W, "a broken symbolic link is skipped")

# reading
FAILED_TO_LOAD: Final = Code("V201", E, "a file failed to load")
NOT_A_MAPPING: Final = Code("V202", E, "a file's top-level value is not a "
                                       "mapping")
ENDED_THE_PROCESS: Final = Code("V203", E, "a configuration file ended the "
                                           "process")
LOAD_STOPPED: Final = Code("V204", E, "the load raised and stopped")

# environment
OVERRIDE_BESIDE_KEY: Final = Code(
    "V301", W, "an environment override landed beside a hyphenated key "
               "instead of replacing it")
VARIABLE_DROPPED: Final = Code("V302", W, "an environment variable is "
                                          "dropped")
VALUE_NOT_ITS_TEXT: Final = Code(
    "V303", I, "an environment value does not read back as its text")
PREFIX_MATCHES_NOTHING: Final = Code(
    "V304", W, "the prefix matches no environment variable")
NO_PREFIX: Final = Code("V305", I, "without a prefix every variable is read")
ENVIRONMENT_NOT_READ: Final = Code(
    "V306", W, "environment settings are given, but the environment is not "
               "read")
VARIABLE_NOT_READ: Final = Code(
    "V307", W, "an environment variable looks meant for this configuration "
               "but is not read")
OVERRIDE_NEAR_KEY: Final = Code(
    "V308", W, "an environment override adds a key whose name is close to "
               "one a file sets")

# merged values and Node
KIND_CHANGE: Final = Code("V401", W, "a value changes kind between sources")
SAME_ATTRIBUTE: Final = Code("V402", W, "two keys map to one Node attribute")
KEY_NOT_TEXT: Final = Code("V403", W, "a key is not a text")
NO_ATTRIBUTE_ACCESS: Final = Code("V404", W, "a key has no attribute access")
HIDDEN_BY_NODE: Final = Code("V405", W, "a key is hidden by a Node attribute")
TYPE_CHANGE: Final = Code(
    "V406", W, "a value changes type between sources: a number, a boolean "
               "and a text replace one another")

# settings and ignore rules
UNUSED_IGNORE_RULE: Final = Code("V501", I, "an ignore rule matches nothing")
UNKNOWN_ORDER_KIND: Final = Code("V502", W, "the order names an unknown kind")
ORDER_LEAVES_OUT: Final = Code("V503", W, "the order leaves out a kind that "
                                          "is read")

# schema
SCHEMA_VIOLATION: Final = Code("V601", E, "a value violates the schema")
SCHEMA_UNUSABLE: Final = Code("V602", E, "the schema cannot be applied")

# the checker itself
CHECK_INCOMPLETE: Final = Code("V900", W, "a part of the check could not "
                                          "finish")
UNUSED_SUPPRESSION: Final = Code("V901", I, "a suppression matches no "
                                            "finding")

del E, W, I

#: Every code, in order: its severity and what it means.
CODES: Final = {code: (declared.severity, declared.description)
                for code, declared in sorted(_declared.items())}


def code_named(code):
    """The ``Code`` declared as ``code`` ("V104"); ``KeyError`` if none."""
    return _declared[code]
