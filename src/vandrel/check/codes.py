"""Every code a check reports, declared once, with its severity and meaning.

A code is stable: it keeps its meaning, and a new finding gets a new code,
never one that was used before. Its hundred is its area: V1xx discovery,
V2xx reading, V3xx environment, V4xx merged values and ``Node``, V5xx
settings and ignore rules, V6xx schema and model, V9xx the checker itself.
The guide's page of the codes (docs/codes.md) is made from these
declarations when the site is built, each with the words of its
``guidance``.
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
    """A code: its severity, a one-line ``description``, and the
    ``guidance`` the guide's table gives for it (Markdown: names of code
    in backticks), which a SARIF log carries as the rule's help."""
    code: str
    severity: Severity
    description: str
    guidance: str

    def __post_init__(self):
        if self.code in _declared:
            raise ValueError(f"code {self.code} is declared twice")
        _declared[self.code] = self

    def __str__(self):
        return self.code


E, W, I = Severity.ERROR, Severity.WARNING, Severity.INFO

# discovery
MISSING_LOCATION: Final = Code(
    "V101", E, "a location does not exist",
    "a location does not exist (and, for a link, where it leads)")
UNREADABLE_PATH: Final = Code(
    "V102", E, "a directory or file cannot be read",
    "a directory or file below a location cannot be read or looked at: the "
    "load skips it in silence, or stops on it")
NO_SOURCE: Final = Code(
    "V103", W, "a location contributes no source",
    "a location contributes no source: empty, every file ignored, or a file "
    "of a kind not accepted")
SKIPPED_FOR_SUFFIX: Final = Code(
    "V104", W, "a file that looks like configuration is skipped for its "
               "suffix",
    "a file that looks like configuration (`.yml`, `.toml`, `.ini`, `.cfg`, "
    "`.conf`, `.properties`, `.json5`, a dotenv `.env`, ...) is skipped for "
    "its suffix; the fix (rename it, convert it)")
KIND_NOT_ACCEPTED: Final = Code(
    "V105", I, "a file of a kind not among the accepted extensions is skipped",
    "a file of a supported kind is skipped because `extensions` leaves its "
    "kind out")
ENV_FILE: Final = Code(
    "V106", W, "a *.env file stands for the process environment, not its "
               "contents",
    "a `*.env` file stands for the process environment, not its contents")
READ_TWICE: Final = Code(
    "V107", W, "the same file is read more than once",
    "the same file is read more than once: through two locations, or a link "
    "such as a Kubernetes ConfigMap's `..data`")
BROKEN_LINK: Final = Code(
    "V108", W, "a broken symbolic link is skipped",
    "a symbolic link that looks like configuration leads nowhere (or loops) "
    "and is skipped")

# reading
FAILED_TO_LOAD: Final = Code(
    "V201", E, "a file failed to load",
    "a file failed to load: the parser's reason, and its line and column "
    "where it gives them")
NOT_A_MAPPING: Final = Code(
    "V202", E, "a file's top-level value is not a mapping",
    "a file's top-level value is not a mapping: the load stops with "
    "`TypeError`")
ENDED_THE_PROCESS: Final = Code(
    "V203", E, "a configuration file ended the process",
    "a configuration file ended the process (`SystemExit`): the load stops")
LOAD_STOPPED: Final = Code(
    "V204", E, "the load raised and stopped",
    "the load raised anything else and stopped (the source it was at, where "
    "known)")
SEVERAL_DOCUMENTS: Final = Code(
    "V205", E, "a YAML file holds several documents",
    "a YAML file holds several documents (`---` between them, as Kubernetes "
    "manifests do): a configuration file holds one, so the file fails to "
    "load; how many, and the line of the second")

# environment
OVERRIDE_BESIDE_KEY: Final = Code(
    "V301", W, "an environment override landed beside a hyphenated key "
               "instead of replacing it",
    "an environment override landed beside a hyphenated file key instead of "
    "replacing it")
VARIABLE_DROPPED: Final = Code(
    "V302", W, "an environment variable is dropped",
    "an environment variable is dropped: a later one has the same key path, "
    "or nests below it, or sets a value where it nests")
VALUE_NOT_ITS_TEXT: Final = Code(
    "V303", I, "an environment value does not read back as its text",
    "an environment value does not read back as its text (`1.10` is `1.1`, "
    "`'x'` loses its quotes, `1e3` is a float)")
PREFIX_MATCHES_NOTHING: Final = Code(
    "V304", W, "the prefix matches no environment variable",
    "the prefix matches no environment variable (with the hint when the "
    "separator is the default `:`)")
NO_PREFIX: Final = Code(
    "V305", I, "without a prefix every variable is read",
    "without `env_prefix` every variable is read, as top-level keys")
ENVIRONMENT_NOT_READ: Final = Code(
    "V306", W, "environment settings are given, but the environment is not "
               "read",
    "`env_prefix` or `env_separator` is set, but no location is the "
    "environment")
VARIABLE_NOT_READ: Final = Code(
    "V307", W, "an environment variable looks meant for this configuration "
               "but is not read",
    "a variable looks meant for this configuration but is not read: the "
    "prefix followed by something other than the separator (`SHOP_DB_HOST` "
    "with `__`), or the prefix in another case; the name to use")
OVERRIDE_NEAR_KEY: Final = Code(
    "V308", W, "an environment override adds a key whose name is close to one "
               "a file sets",
    "an override adds a key no file sets, beside a file's key of a close "
    "name (`SHOP__DB__PROT` beside `db.port`): a misspelt variable")

# merged values and Node
KIND_CHANGE: Final = Code(
    "V401", W, "a value changes kind between sources",
    "a value changes kind between sources (a mapping replaced by a scalar or "
    "a list, or the reverse, or emptied by null), naming both sources")
SAME_ATTRIBUTE: Final = Code(
    "V402", W, "two keys map to one Node attribute",
    "two keys map to one `Node` attribute (`a-b` and `a_b`): which one "
    "`Node` keeps, and where each came from")
KEY_NOT_TEXT: Final = Code(
    "V403", W, "a key is not a text",
    "a key is not a text: `Node(config)` raises on it")
NO_ATTRIBUTE_ACCESS: Final = Code(
    "V404", W, "a key has no attribute access",
    "a key is not an identifier, or is a Python keyword: no dot access")
HIDDEN_BY_NODE: Final = Code(
    "V405", W, "a key is hidden by a Node attribute",
    "a key is hidden by `Node`'s own attribute (`as_dict`)")
TYPE_CHANGE: Final = Code(
    "V406", W, "a value changes type between sources: a number, a boolean and "
               "a text replace one another",
    "a value changes type between sources: a number, a boolean and a text "
    "replace one another (`SHOP__DB__PORT=abc` over `port: 5432`), naming "
    "both sources and the fix")
NAMES_BY_DESIGN: Final = Code(
    "V407", I, "keys that are names by design have no attribute access",
    "keys that are names by design have no dot access, and need none: the "
    "`loggers`, `handlers`, `formatters` and `filters` of "
    "`logging.config.dictConfig` (and its `class`), keys that hold `.`, `/` "
    "or `:` (Kubernetes labels, dotted property names), a mapping of keys "
    "mostly not identifiers; how to read them, and how to accept the "
    "finding")

# settings and ignore rules
UNUSED_IGNORE_RULE: Final = Code(
    "V501", I, "an ignore rule matches nothing",
    "an ignore rule matches nothing (each rule tried alone on every file and "
    "variable the load asked about)")
UNKNOWN_ORDER_KIND: Final = Code(
    "V502", W, "the order names an unknown kind",
    "`order` names a kind that is not one of `py`, `yaml`, `json`, `env`")
ORDER_LEAVES_OUT: Final = Code(
    "V503", W, "the order leaves out a kind that is read",
    "`order` leaves out a kind that is read, which then ranks last")

# schema
SCHEMA_VIOLATION: Final = Code(
    "V601", E, "a value violates the schema",
    "a value violates the schema")
SCHEMA_UNUSABLE: Final = Code(
    "V602", E, "the schema cannot be applied",
    "the schema cannot be applied (for example a `$ref` that does not "
    "resolve)")

# the application's model
MODEL_VIOLATION: Final = Code(
    "V610", E, "a value does not fit the application's model",
    "a value does not fit the application's model (`--model`, `model=`): "
    "pydantic's reason, and the file's line or the variable that set it; a "
    "secret's value is hidden")
MODEL_MISSING: Final = Code(
    "V611", E, "a key the model requires is missing",
    "a key the model requires is missing: the file that holds the mapping "
    "where it belongs, and the variable that would set it")
MODEL_EXTRA: Final = Code(
    "V612", E, "a key the model forbids",
    "a key the model does not declare, where it forbids others "
    "(`extra=\"forbid\"`)")
MODEL_UNUSABLE: Final = Code(
    "V613", E, "the model cannot validate the configuration",
    "the model cannot validate the configuration: a validator raised "
    "something other than a validation error")

# the checker itself
CHECK_INCOMPLETE: Final = Code(
    "V900", W, "a part of the check could not finish",
    "a part of the check could not finish on odd data (a fault of the "
    "checker; the other findings stand)")
UNUSED_SUPPRESSION: Final = Code(
    "V901", I, "a suppression matches no finding",
    "a suppression (`ignore_codes`, `--ignore-code`) matches no finding")

del E, W, I

#: Every code, in order: its severity and what it means.
CODES: Final = {code: (declared.severity, declared.description)
                for code, declared in sorted(_declared.items())}


def declared():
    """Every ``Code``, in order."""
    return [_declared[code] for code in CODES]


def code_named(code):
    """The ``Code`` declared as ``code`` ("V104"); ``KeyError`` if none."""
    return _declared[code]
