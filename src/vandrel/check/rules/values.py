"""Merged values and ``Node``: values that change kind or type between
sources, and keys a ``Node`` cannot carry faithfully (V4xx, and V301: an
environment override that lands beside a file's hyphenated key)."""
import inspect
import keyword

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.text import key_text, kind, kind_text, listed, value_class
from vandrel.keypath import attribute_name, covered


def kind_changes(facts):
    """A mapping replaced by a scalar or a list, or the reverse, or a
    mapping or list emptied by null: nested keys do not merge across
    kinds."""
    for change in facts.replacements:
        was, now = kind(change.before), kind(change.after)
        if was == now or "mapping" not in (was, now) and \
                "list" not in (was, now):
            continue
        yield Finding.of(
            codes.KIND_CHANGE,
            f"{kind_text(change.before)} from {_earlier(change)} is replaced "
            f"by {kind_text(change.after)}; nested keys do not merge across "
            f"kinds, the later source replaces the whole value. Use one "
            f"kind in every source",
            place=facts.place_of(change.later[0] if change.later else None,
                                 change.path),
            key=change.path)


def _earlier(change):
    return listed([origin.source for origin in change.earlier]) or \
        "an earlier source"


_SCALARS = {"text", "number", "boolean"}


def type_changes(facts):
    """A number, a boolean and a text replacing one another (where a
    mapping or a list is involved, see ``kind_changes``): the typo an
    environment override brings, or two files that disagree."""
    for change in facts.replacements:
        was, now = value_class(change.before), value_class(change.after)
        if was == now or not {was, now} <= _SCALARS:
            continue
        hidden = covered(change.path, facts.redact)
        later = change.later[0] if change.later else None
        message = (f"the {was} {_shown(change.before, hidden)} from "
                   f"{_earlier(change)} is replaced by the {now} "
                   f"{_shown(change.after, hidden)}: what reads it gets a "
                   f"{now} where the earlier source gives a {was}. ")
        if later is not None and later.variable:
            message += _variable_fix(facts, later.source, was, now, hidden)
        else:
            message += "Use one type in every source"
        yield Finding.of(codes.TYPE_CHANGE, message,
                         place=facts.place_of(later, change.path),
                         key=change.path)


def _shown(value, hidden):
    return "(hidden)" if hidden else repr(value)


def _variable_fix(facts, name, was, now, hidden):
    if was == "text":
        text = "..." if hidden else facts.variable_text(name)
        return (f"If a text is meant, quote it inside the value: "
                f"{name}=\"'{text}'\"")
    words = (" (true or false, yes or no, on or off)"
             if was == "boolean" else "")
    return f"Give {name} a value that reads as a {was}{words}"


def keys(facts):
    """Keys a Node cannot carry faithfully, at every depth (and in mappings
    directly in lists, which Node converts too)."""
    hidden = _node_attributes()
    pending = [((), facts.config, ())]
    seen = set()
    while pending:
        path, mapping, above = pending.pop(0)
        if id(mapping) in seen:
            continue
        seen.add(id(mapping))
        groups = {}
        no_access = [key for key in mapping if isinstance(key, str) and
                     _no_dot_access(attribute_name(key), hidden)]
        by_design = _by_design(path, mapping, above, no_access) \
            if no_access else {}
        for key, value in mapping.items():
            here = (*path, key)
            if isinstance(value, dict):
                pending.append((here, value, (mapping, *above[:1])))
            elif isinstance(value, list):
                pending.extend(((*here, i), item, ())
                               for i, item in enumerate(value)
                               if isinstance(item, dict))
            if not isinstance(key, str):
                yield Finding.of(codes.KEY_NOT_TEXT,
                                 f"the key {key!r} is of type "
                                 f"{type(key).__name__}, not a text: "
                                 f"Node(config) raises "
                                 f"AttributeError on it. Quote it in the "
                                 f"file", place=facts.key_place(here),
                                 key=here)
                continue
            attribute = attribute_name(key)
            groups.setdefault(attribute, []).append(key)
            if attribute in hidden:
                yield Finding.of(codes.HIDDEN_BY_NODE,
                                 f"Node has its own {attribute!r}, so "
                                 f"node.{attribute} does not read this key; "
                                 f"only as_dict shows it. Rename the key",
                                 place=facts.key_place(here), key=here)
            elif key in no_access and key not in by_design:
                yield _no_attribute_access(facts, (*path, key), attribute)
        for why in dict.fromkeys(by_design.values()):
            yield _names_by_design(facts, path, [
                key for key in by_design if by_design[key] == why], why)
        for attribute, spellings in groups.items():
            if len(spellings) > 1:
                yield _same_attribute(facts, path, attribute, spellings)


# The mappings of logging.config.dictConfig whose keys are names, and what
# they name; and the keys it reads in the configuration of a handler, a
# formatter or a filter (its class, a factory, attributes to set).
_LOGGING_NAMES = {"loggers": "logger", "handlers": "handler",
                  "formatters": "formatter", "filters": "filter"}
_LOGGING_ENTRY_KEYS = {"class", "()", "."}


def _is_logging(mapping):
    """Whether ``mapping`` is a configuration for dictConfig, which
    requires its ``version`` to be 1."""
    return isinstance(mapping, dict) and \
        type(mapping.get("version")) is int and mapping["version"] == 1


def _by_design(path, mapping, above, keys):
    """Of the ``keys`` of ``mapping`` (at ``path``; ``above``: the mapping
    holding it and the one holding that, where there are) that have no
    dot access, those that are right as they are, each with why: renaming
    them would break what reads them."""
    parent, grandparent = (*above, None, None)[:2]
    if path and path[-1] in _LOGGING_NAMES and _is_logging(parent):
        return dict.fromkeys(keys, (
            f"logging.config.dictConfig reads the keys here as "
            f"{_LOGGING_NAMES[path[-1]]} names"))
    names = [key for key in mapping if isinstance(key, str)]
    if len(keys) >= 2 and 2 * len(keys) > len(names):
        return dict.fromkeys(keys, (
            "most keys here are not identifiers, as in a mapping of names "
            "(labels, hosts, addresses)"))
    entry = len(path) >= 2 and path[-2] in _LOGGING_NAMES and \
        path[-2] != "loggers" and _is_logging(grandparent)
    why = {}
    for key in keys:
        if entry and key in _LOGGING_ENTRY_KEYS:
            why[key] = (f"logging.config.dictConfig reads it in the "
                        f"configuration of a {_LOGGING_NAMES[path[-2]]}")
        elif any(char in key for char in "./:"):
            why[key] = ("a key that holds '.', '/' or ':' names something "
                        "(a logger, a label, a host, a file), as no "
                        "attribute does")
    return why


def _no_dot_access(attribute, hidden):
    return attribute not in hidden and (
        not attribute.isidentifier() or keyword.iskeyword(attribute))


def _no_attribute_access(facts, here, attribute):
    what = ("a Python keyword" if keyword.iskeyword(attribute)
            else "not an identifier")
    return Finding.of(codes.NO_ATTRIBUTE_ACCESS,
                      f"the attribute name {attribute!r} is {what}: no dot "
                      f"access, only getattr(node, {attribute!r}) or "
                      f"as_dict. Rename the key",
                      place=facts.key_place(here), key=here)


def _names_by_design(facts, path, keys, why):
    """V407: once for the ``keys`` of the mapping at ``path`` that are
    right as they are (renaming them would break what reads them)."""
    first = repr(attribute_name(keys[0]))
    if len(keys) == 1:
        what = (f"the key {keys[0]!r} has no dot access, and is right as "
                f"it stands")
        keep = (f"Keep it; read it with getattr(node, {first}) on this "
                f"mapping's Node, or with as_dict()")
    else:
        what = (f"{len(keys)} keys without dot access "
                f"({listed([repr(key) for key in keys])}) are right as "
                f"they stand")
        keep = (f"Keep them; read one with getattr(node, {first}) on this "
                f"mapping's Node, or all with as_dict()")
    accept = f"V407:{key_text(path)}" if path else "V407"
    return Finding.of(
        codes.NAMES_BY_DESIGN,
        f"{what}: {why}. {keep}. To accept this: "
        f"--ignore-code {_shell_word(accept)}",
        place=facts.key_place(path), key=path)


def _shell_word(text):
    """``text`` as one word of a POSIX shell command line."""
    if all(char.isalnum() or char in "_-.:/=@%+," for char in text):
        return text
    return "'" + text.replace("'", "'\\''") + "'"


def _same_attribute(facts, path, attribute, spellings):
    """Keys that differ only in '-' and '_' meet on one attribute: Node
    keeps the later in the mapping's order. An environment override is
    stored with '_' beside a file's key with '-' instead of replacing it."""
    origins = {key: facts.origins.under((*path, key)) for key in spellings}
    sources = {key: [origin.source for origin in origins[key]]
               for key in spellings}
    winner = spellings[-1]
    from_env = [key for key in spellings if origins[key] and
                all(origin.variable for origin in origins[key])]
    from_files = [key for key in spellings if key not in from_env]
    if from_env and from_files:
        key = from_env[0]
        return Finding.of(
            codes.OVERRIDE_BESIDE_KEY,
            f"the override {listed(sources[key])} is stored as {key!r} "
            f"beside {from_files[0]!r} from a file instead of replacing it "
            f"(variable names read with '-' turned into '_'): the "
            f"configuration keeps both, and Node shows {winner!r}. Spell "
            f"the file's key with '_'",
            place=facts.place_of(origins[key][0]), key=(*path, key))
    described = "; ".join(f"{key!r} from {listed(sources[key]) or '?'}"
                          for key in spellings)
    return Finding.of(
        codes.SAME_ATTRIBUTE,
        f"{len(spellings)} keys become the attribute {attribute!r} "
        f"({described}); Node keeps the later, {winner!r}, and drops the "
        f"others. Use one spelling",
        place=facts.key_place((*path, winner)), key=(*path, winner))


def _node_attributes():
    """Names whose reads a Node answers itself (data descriptors of the
    class: as_dict, __dict__, __class__, the lock slot), never from its
    entries."""
    try:
        from vandrel.node import Node
    except ImportError:
        return {"as_dict", "__dict__", "__class__", "_Node__read_only"}
    names = set()
    for name in dir(Node):
        attribute = inspect.getattr_static(Node, name)
        if hasattr(type(attribute), "__set__") or \
                hasattr(type(attribute), "__delete__"):
            names.add(name)
    return names
