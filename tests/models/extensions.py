"""``vandrel.extensions`` written in Python: the record of the four kinds of
configuration source."""
from dataclasses import dataclass


@dataclass(frozen=True)
class _Extensions:
    py: "str" = "py"
    yaml: "str" = "yaml"
    json: "str" = "json"
    env: "str" = "env"


Extensions = _Extensions()
