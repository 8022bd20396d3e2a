"""The environment: variables read, dropped, surprising, misspelt, or not
read at all (V3xx; an override beside a hyphenated key, V301, is found with
the other keys that meet on one attribute, in ``values``)."""
import difflib

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.recorder import Origin, Origins
from vandrel.check.text import key_text, listed
from vandrel.keypath import attribute_name, covered
from vandrel.places import Place


def _first_read(facts):
    """The first read of the environment, if the load read it; every read
    sees the same variables."""
    reads = facts.env_reads
    return reads[0] if reads else None


def _read_after_stop(facts):
    return next(step.after_stop for step in facts.steps
                if step.env is not None)


def not_read(facts):
    settings = facts.settings
    if facts.env_reads or not facts.complete or \
            any(step.path is None for step in facts.steps):
        return
    if settings.get("env_prefix") is not None or \
            settings.get("env_separator") is not None:
        yield Finding.of(codes.ENVIRONMENT_NOT_READ,
                         "env_prefix or env_separator is set, but no "
                         "location is 'env' (and no *.env file was found), "
                         "so no variable is read. Add 'env' to the "
                         "locations")


def prefix(facts):
    record = _first_read(facts)
    if record is None:
        return
    later = _read_after_stop(facts)
    if not record.read:
        if record.prefix is not None:
            yield Finding.of(codes.PREFIX_MATCHES_NOTHING,
                             _no_prefix_match(record), after_stop=later)
    elif record.prefix is None:
        names = [name for name, _, _ in record.read]
        yield Finding.of(codes.NO_PREFIX,
                         f"no env_prefix: every variable is read "
                         f"({len(names)} of them) as top-level keys, e.g. "
                         f"{listed(names)}. Pass env_prefix to read only the "
                         f"application's own", after_stop=later)


def _no_prefix_match(record):
    separator = record.separator if record.separator is not None else ":"
    start = f"{record.prefix}{separator}"
    text = f"no environment variable starts with {start!r}: none is read"
    names = list(record.env_vars)
    near = [n for n in names if n.startswith(record.prefix)]
    folded = [n for n in names if n.lower().startswith(start.lower())]
    if record.separator is None:
        text += (". The default separator ':' cannot be part of a name most "
                 "shells export: pass env_separator, e.g. '__'")
    if near:
        text += (f". {listed(near)} start(s) with {record.prefix!r}: is "
                 f"the separator right?")
    elif folded:
        text += f". The prefix is case-sensitive: {listed(folded)}"
    return text


def typed_values(facts):
    """Variables whose value does not read back as their text."""
    record = _first_read(facts)
    if record is None:
        return
    for name, text, one in record.read:
        path = record.key_path(name)
        typed = one
        for key in path:
            typed = typed[key]
        surprise = _typing_surprise(name, text, typed,
                                    hidden=covered(path, facts.redact))
        if surprise is not None:
            yield Finding.of(codes.VALUE_NOT_ITS_TEXT, surprise,
                             place=Place.variable(name), key=path)


def _typing_surprise(name, text, typed, hidden=False):
    """Why a variable's typed value may surprise (it does not read back as
    its text), or None. ``hidden``: say so without showing the value."""
    if isinstance(typed, bool):
        return None
    if isinstance(typed, str):
        if typed == text:
            return None
        if hidden:
            return "the value (hidden) loses its quotes"
        return (f"the value {text} reads as the text {typed}: its quotes "
                f"are taken away. To keep them, wrap the whole value in "
                f"quotes of the other kind")
    if isinstance(typed, (int, float, complex)) and \
            repr(typed) != text.strip():
        kind = type(typed).__name__
        if hidden:
            return f"the value (hidden) reads as a {kind}, not as its text"
        return (f"the value {text} reads as the {kind} {typed!r}, not as "
                f"the text {text!r}; to keep the text, quote it inside the "
                f"value: {name}=\"'{text}'\"")
    return None


def dropped(facts):
    """Variables whose value a later variable of the same read replaces."""
    record = _first_read(facts)
    if record is None:
        return
    for name, _, _ in record.read:
        finding = _dropped(record, name, record.key_path(name))
        if finding is not None:
            yield finding


def _dropped(record, name, path):
    node = record.labels
    for depth, key in enumerate(path):
        if isinstance(node, Origin):
            return Finding.of(codes.VARIABLE_DROPPED,
                              f"dropped: {node.source}, read after it, sets "
                              f"{key_text(path[:depth])} to a value, which "
                              f"replaces the mapping that would hold this "
                              f"one. Keep one of the two",
                              place=Place.variable(name), key=path)
        node = node[key]
    if isinstance(node, dict):
        others = Origins(node).sources(())
        if not others or name in others:
            return None
        return Finding.of(codes.VARIABLE_DROPPED,
                          f"dropped: {listed(others)}, read after it, nest "
                          f"below {key_text(path)}, which must then be a "
                          f"mapping, so this value is replaced. Keep one of "
                          f"them", place=Place.variable(name), key=path)
    if node.source == name:
        return None
    return Finding.of(codes.VARIABLE_DROPPED,
                      f"dropped: {node.source}, read after it, has the same "
                      f"key path and wins. Keep one of the two",
                      place=Place.variable(name), key=path)


def unread_variables(facts):
    """Variables that start with the prefix, or with it in another case,
    but not with the prefix and the separator: meant for this
    configuration, silently not read."""
    record = _first_read(facts)
    if record is None or record.prefix is None:
        return
    separator = record.separator if record.separator is not None else ":"
    start = record.prefix + separator
    for name in record.env_vars:
        meant = _meant_name(name, record.prefix, separator)
        if meant is None:
            continue
        why = []
        if not name.startswith(record.prefix):
            why.append("the prefix is case-sensitive")
        if not name[len(record.prefix):].startswith(separator):
            why.append(f"only names that start with {start!r} (the prefix, "
                       f"then the separator) are read")
        yield Finding.of(codes.VARIABLE_NOT_READ,
                         f"not read: {'; '.join(why)}. Rename it to {meant}",
                         place=Place.variable(name),
                         key=record.key_path(meant))


def _meant_name(name, prefix, separator):
    """The name a variable that is not read was likely meant to have: its
    prefix in the right case, then the separator between the parts it
    separates with something else (SHOP_DB_HOST: SHOP__DB__HOST). None for
    a name that is read, or that goes on with another word (SHOPPING)."""
    if name.startswith(prefix + separator) or \
            not name.lower().startswith(prefix.lower()):
        return None
    rest = name[len(prefix):]
    if rest.startswith(separator):
        return prefix + rest  # only the prefix's case differs
    if not rest or rest[0].isalnum():
        return None
    parts = [part for part in rest.split(rest[0]) if part]
    return prefix + separator + separator.join(parts) if parts else None


def near_keys(facts):
    """An override that adds a key no file sets, beside a key a file sets
    whose name is close to it: a misspelt variable, whose value the
    application never reads where it looks."""
    record = _first_read(facts)
    if record is None:
        return
    for name, _, _ in record.read:
        path = record.key_path(name)
        if not path or facts.files_setting(path):
            continue
        *parent, key = path
        mapping = facts.value_at(parent)
        if not isinstance(mapping, dict):
            continue
        others = [other for other in mapping if isinstance(other, str)
                  and attribute_name(other) != attribute_name(key)]
        for near in difflib.get_close_matches(key, others, cutoff=0.75):
            files = facts.files_setting((*parent, near))
            if files:
                yield Finding.of(
                    codes.OVERRIDE_NEAR_KEY,
                    f"adds {key_text(path)}, which no file sets, beside "
                    f"{key_text((*parent, near))} from {listed(files)}: is "
                    f"the name misspelt? Name the variable after the key it "
                    f"is meant to override", place=Place.variable(name),
                    key=path)
                break
