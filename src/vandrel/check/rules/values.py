"""Merged values and ``Node``: values that change kind or type between
sources, and keys a ``Node`` cannot carry faithfully (V4xx, and V301: an
environment override that lands beside a file's hyphenated key)."""
import inspect
import keyword

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.text import (Index, attribute_name, key_redacted,
                                key_text, kind, kind_text, listed,
                                value_class)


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
            source=change.later[0].source if change.later else None,
            key=key_text(change.path))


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
        hidden = key_redacted(change.path, facts.redact)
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
                         source=later.source if later else None,
                         key=key_text(change.path))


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
    pending = [((), facts.config)]
    seen = set()
    while pending:
        path, mapping = pending.pop(0)
        if id(mapping) in seen:
            continue
        seen.add(id(mapping))
        groups = {}
        for key, value in mapping.items():
            here = (*path, key)
            if isinstance(value, dict):
                pending.append((here, value))
            elif isinstance(value, list):
                pending.extend(((*here, Index(i)), item)
                               for i, item in enumerate(value)
                               if isinstance(item, dict))
            if not isinstance(key, str):
                yield Finding.of(codes.KEY_NOT_TEXT,
                                 f"the key {key!r} is a {type(key).__name__}"
                                 f", not a text: Node(config) raises "
                                 f"AttributeError on it. Quote it in the "
                                 f"file", source=facts.origins.sole(here),
                                 key=key_text(here))
                continue
            attribute = attribute_name(key)
            groups.setdefault(attribute, []).append(key)
            yield from _attribute_access(facts, key, attribute, here, hidden)
        for attribute, spellings in groups.items():
            if len(spellings) > 1:
                yield _same_attribute(facts, path, attribute, spellings)


def _attribute_access(facts, key, attribute, here, hidden):
    source = facts.origins.sole(here)
    if attribute in hidden:
        yield Finding.of(codes.HIDDEN_BY_NODE,
                         f"Node has its own {attribute!r}, so "
                         f"node.{attribute} does not read this key; only "
                         f"as_dict shows it. Rename the key",
                         source=source, key=key_text(here))
    elif not attribute.isidentifier() or keyword.iskeyword(attribute):
        what = ("a Python keyword" if keyword.iskeyword(attribute)
                else "not an identifier")
        yield Finding.of(codes.NO_ATTRIBUTE_ACCESS,
                         f"the attribute name {attribute!r} is {what}: no "
                         f"dot access, only getattr(node, {attribute!r}) or "
                         f"as_dict. Rename the key",
                         source=source, key=key_text(here))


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
    here = key_text((*path, attribute))
    if from_env and from_files:
        key = from_env[0]
        return Finding.of(
            codes.OVERRIDE_BESIDE_KEY,
            f"the override {listed(sources[key])} is stored as {key!r} "
            f"beside {from_files[0]!r} from a file instead of replacing it "
            f"(variable names read with '-' turned into '_'): the "
            f"configuration keeps both, and Node shows {winner!r}. Spell "
            f"the file's key with '_'", source=sources[key][0], key=here)
    described = "; ".join(f"{key!r} from {listed(sources[key]) or '?'}"
                          for key in spellings)
    return Finding.of(
        codes.SAME_ATTRIBUTE,
        f"{len(spellings)} keys become the attribute {attribute!r} "
        f"({described}); Node keeps the later, {winner!r}, and drops the "
        f"others. Use one spelling",
        source=sources[winner][0] if sources[winner] else None, key=here)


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
