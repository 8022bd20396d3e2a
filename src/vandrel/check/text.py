"""Values and texts as the checker and the command line write them (key
paths: ``vandrel.keypath``)."""
import json
import operator
import re

import yaml

from vandrel.keypath import KeyMask, KeyPath, covered

#: What an output shows instead of a hidden value.
REDACTED = "***"


def dump(data, form):
    """``data`` as a JSON ("json") or YAML ("yaml") document, without its
    final line break."""
    if form == "yaml":
        return yaml.safe_dump(data, sort_keys=False, allow_unicode=True,
                              default_flow_style=False).rstrip("\n")
    return json.dumps(data, indent=2, ensure_ascii=False)


def key_text(path):
    """A key path (any sequence of keys) as text: ``db.port``,
    ``logging.loggers."myapp.db"``, ``hosts[0]``."""
    return str(KeyPath(path))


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
    """``Type: message``, the type by its public name: a library's private
    subclass (``_WrappedReferencingError``) by the first public class it
    derives from; the message alone where it begins with that name."""
    name = next(cls.__name__ for cls in type(error).__mro__
                if not cls.__name__.startswith("_"))
    text = str(error)
    return text if text.startswith(f"{name}: ") else f"{name}: {text}"


def os_reason(error):
    return error.strerror or str(error)


# Characters that would break a line of text output, or act on a terminal.
_UNPRINTED = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")
_SHORT = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def one_line(text):
    """``text`` on one line: line breaks, tabs and every other control
    character as escapes (``\\n``, ``\\x1b``, ``\\u2028``)."""
    return _UNPRINTED.sub(
        lambda m: _SHORT.get(m[0]) or (f"\\x{ord(m[0]):02x}"
                                       if ord(m[0]) < 0x100
                                       else f"\\u{ord(m[0]):04x}"), text)


def masks_of(texts):
    """``KeyMask``\\ s of the mask texts ``--redact`` and ``redact=``
    give (those already made are kept)."""
    return tuple(text if isinstance(text, KeyMask) else KeyMask(text)
                 for text in texts)


def hidden(value, path, masks, _open=()):
    """``value`` (at the key path ``path``) with what ``masks`` cover
    replaced by "***", at any depth; the items of a list keep the list's
    path, as ``--get`` writes them. ``value`` itself where nothing in it is
    covered, so ``hidden(...) is not value`` tells that something was."""
    if covered(path, masks):
        return REDACTED
    if not masks or not isinstance(value, (dict, list, tuple)):
        return value
    if id(value) in _open:  # a value inside itself: shown as repr shows it
        return "{...}" if isinstance(value, dict) else "[...]"
    _open = (*_open, id(value))
    if isinstance(value, dict):
        shown = {key: hidden(item, (*path, key), masks, _open)
                 for key, item in value.items()}
        same = all(map(operator.is_, shown.values(), value.values()))
    else:
        shown = [hidden(item, path, masks, _open) for item in value]
        same = all(map(operator.is_, shown, value))
        shown = shown if isinstance(value, list) else tuple(shown)
    return value if same else shown
