"""Key paths and values as the checker and the command line write them."""
import fnmatch

#: What an output shows instead of a hidden value.
REDACTED = "***"


class Index(int):
    """A list position in a key path (a dict key may be an int too)."""


def is_index(key):
    return type(key) is Index


def key_name(key):
    """One key as text: a text as it is, anything else (a subclass of
    ``str`` too, which YAML cannot write) as its repr."""
    return key if type(key) is str else repr(key)


def key_text(path):
    """A key path as text: ``db.host``, ``hosts[0].name``; None for the
    empty path."""
    text = ""
    for key in path:
        if is_index(key):
            text += f"[{key}]"
        else:
            text = key_name(key) if not text else f"{text}.{key_name(key)}"
    return text or None


def attribute_name(key):
    """The attribute a ``Node`` gives a text key: every '-' becomes '_'."""
    return key.replace("-", "_")


def key_redacted(path, masks):
    """Whether the value at ``path`` is hidden by one of the shell masks:
    a mask matches a key's name or its whole dotted path, in any case."""
    if not masks:
        return False
    names = [key_name(k) for k in path if not is_index(k)]
    for end in range(1, len(names) + 1):
        name = names[end - 1].lower()
        dotted = ".".join(names[:end]).lower()
        for mask in masks:
            lowered = mask.lower()
            if fnmatch.fnmatchcase(name, lowered) or \
                    fnmatch.fnmatchcase(dotted, lowered):
                return True
    return False


def value_class(value):
    """What a reader of the configuration tells apart: a mapping, a list,
    null, a text, a number, a boolean, or another object."""
    if isinstance(value, dict):
        return "mapping"
    if isinstance(value, (list, tuple)):
        return "list"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "text"
    return "other"


def kind(value):
    """What merging tells apart: a mapping, a list, null or a scalar."""
    found = value_class(value)
    return found if found in ("mapping", "list", "null") else "scalar"


def kind_text(value):
    """``a mapping``, ``a list``, ``null``, or the scalar's type: ``a
    number``, ``a text``, ``a boolean``..."""
    found = value_class(value)
    if found == "null":
        return "null"
    return f"a {type(value).__name__ if found == 'other' else found}"


def listed(names, limit=3):
    shown = ", ".join(names[:limit])
    return shown + (f" and {len(names) - limit} more"
                    if len(names) > limit else "")


def error_text(error):
    return f"{type(error).__name__}: {error}"


def os_reason(error):
    return error.strerror or str(error)
