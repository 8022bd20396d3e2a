"""The loader's settings: the merge order and the ignore rules (V5xx)."""
from pathlib import Path

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.recorder import file_kind
from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.loader import Loader


def order_kinds(facts):
    """An order that names no kind, or leaves out a kind that is read."""
    order = facts.settings.get("order")
    if order is None:
        return
    kinds = Loader.supported_extensions
    for item in order:
        if item not in kinds:
            hint = (f"kinds are lower-case: {item.lower()!r}"
                    if isinstance(item, str) and item.lower() in kinds
                    else f"the kinds are {', '.join(kinds)}")
            yield Finding.of(codes.UNKNOWN_ORDER_KIND,
                             f"order names {item!r}, which is no kind: no "
                             f"source ranks by it ({hint})")
    read = _kinds_read(facts)
    for kind in kinds:
        if kind not in read or kind in order:
            continue
        text = (f"order leaves out {kind!r}: {kind} sources rank last, "
                f"ordered by file name together with every other kind it "
                f"leaves out")
        if kind == Extensions.env:
            text += ("; the environment, whose name is empty, comes first "
                     "among them, so those files override it")
        yield Finding.of(codes.ORDER_LEAVES_OUT,
                         text + ". Name every kind read in the order")


def _kinds_read(facts):
    kinds = {file_kind(path) for path, ignored in facts.asked_paths
             if not ignored}
    kinds &= set(facts.accepted_kinds)
    if any(facts.is_marker(location) for location in facts.locations):
        kinds.add(Extensions.env)
    return kinds


# Each kind of rule of a LoaderIgnore: its singular and plural names, and
# what it is asked about.
_RULE_KINDS = [("file", "files", "path"), ("file_mask", "file_masks", "path"),
               ("path", "paths", "path"), ("path_mask", "path_masks", "path"),
               ("env_name", "env_names", "name"),
               ("env_name_mask", "env_name_masks", "name")]


def ignore_rules(facts):
    """Each rule tried alone on every file and variable the load asked
    about: one that matches none of them is dead weight, or a typo."""
    rules = facts.rules
    if not isinstance(rules, LoaderIgnore) or not facts.complete:
        return  # (not every candidate was seen)
    # The files the real rules ignored first: a rule that matches anything
    # usually matches one of them.
    candidates = {
        "path": sorted(facts.silenced + facts.asked_paths,
                       key=lambda pair: not pair[1]),
        "name": sorted(facts.asked_names, key=lambda pair: not pair[1])}
    for singular, plural, asked in _RULE_KINDS:
        for rule in getattr(rules, plural):
            alone = LoaderIgnore()
            getattr(alone, plural).append(rule)
            if any(alone.is_ignored(**{asked: candidate})
                   for candidate, _ in candidates[asked]):
                continue
            what = "file" if asked == "path" else "variable"
            note = ("" if candidates[asked] or asked == "path" else
                    " (the environment was not read)")
            shown = format(rule, "") if isinstance(rule, Path) else rule
            yield Finding.of(codes.UNUSED_IGNORE_RULE,
                             f"the ignore rule {singular}={shown!r} matches "
                             f"no {what}{note}")
