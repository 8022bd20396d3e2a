"""Discovery: locations, and the files the load finds, skips or cannot see
(V1xx)."""
import os
from pathlib import Path

from vandrel.check import codes
from vandrel.check.finding import Finding
from vandrel.check.recorder import file_kind, silent_locations
from vandrel.check.text import error_text, os_reason
from vandrel.extensions import Extensions
from vandrel.loader import Loader
from vandrel.places import Place

# Suffixes of configuration formats the loader does not read.
LOOKS_LIKE = {"yml", "toml", "ini", "cfg", "conf", "properties", "json5",
              "jsonc", "hjson", "xml", "tfvars", "plist"}


def missing_locations(facts):
    for location, line in facts.missing:
        if location is None:
            yield Finding.of(codes.MISSING_LOCATION,
                             line.removeprefix("warning: "))
            continue
        message = f"does not exist (looked for {location.absolute()})"
        if os.path.islink(location):
            message += (f": a symbolic link to {os.readlink(location)}, "
                        f"which cannot be reached")
        yield Finding.of(codes.MISSING_LOCATION,
                         message + "; nothing is read from it",
                         place=Place.location(location))


_UNREADABLE = {
    "read": "this file cannot be read ({reason}): the load goes on without "
            "it",
    "stop": "the load cannot look at this and stops here ({error}). Grant "
            "the application access, or ignore it",
    "directory": "this directory cannot be read ({reason}): every file "
                 "below it is skipped without a word. Grant the application "
                 "read and search access, or ignore it",
    "entry": "this file cannot be looked at ({reason}): the load skips it or "
             "stops on it. Grant search access to its directory",
}


def unreadable_paths(facts):
    """One finding for each path, however the load or the walk met it."""
    for unreadable in facts.unreadable.values():
        error = unreadable.error
        message = _UNREADABLE[unreadable.how].format(
            reason=os_reason(error), error=error_text(error))
        yield Finding.of(codes.UNREADABLE_PATH, message,
                         place=unreadable.place)


def looks_like_configuration(name, accepted_kinds):
    kind = Path(name).suffix[1:].lower()
    return kind in accepted_kinds or kind in LOOKS_LIKE


def broken_links(facts):
    for link in facts.broken_links:
        if looks_like_configuration(link.name, facts.accepted_kinds):
            yield Finding.of(codes.BROKEN_LINK,
                             f"a symbolic link to {link.target}, which "
                             f"cannot be reached ({os_reason(link.error)}): "
                             f"skipped without a word", place=link.place)


def skipped_files(facts):
    """The files the load found (it asks the rules about each) and skipped
    for their suffix, or that stand for the environment."""
    for path, ignored in facts.asked_paths:
        if ignored:
            continue
        kind = file_kind(path)
        place = Place.file(path)
        if kind == Extensions.env and kind in facts.accepted_kinds:
            yield Finding.of(codes.ENV_FILE,
                             "a *.env file is never opened: it stands for "
                             "the process environment, merged here once "
                             "more. Its contents play no part; rename it, "
                             "or ignore it (file_mask='*.env')",
                             place=place)
        elif kind in facts.accepted_kinds:
            continue
        elif kind in Loader.supported_extensions:
            yield Finding.of(codes.KIND_NOT_ACCEPTED,
                             f"skipped: {kind} is not among the accepted "
                             f"extensions ({', '.join(facts.accepted_kinds)}"
                             f"); accept it to read this file", place=place)
        elif kind in LOOKS_LIKE or path.name.lower() == ".env":
            yield Finding.of(codes.SKIPPED_FOR_SUFFIX,
                             _skipped_text(path, kind), place=place)


def _skipped_text(path, kind):
    if path.name.lower() == ".env":
        return ("skipped: a file named just .env has no suffix, and vandrel "
                "reads no dotenv files; export the variables, or turn it "
                "into YAML or JSON")
    if kind == "yml":
        return ("skipped: .yml is not read, only .yaml; rename it to "
                f"{path.stem}.yaml")
    if kind in ("json5", "jsonc", "hjson"):
        return (f"skipped: .{kind} is not read; if it is plain JSON, "
                f"rename it to {path.stem}.json")
    return (f"skipped: .{kind} is not a format vandrel reads (py, yaml, "
            f"json); convert it, or ignore it to silence this")


def read_twice(facts):
    """Files discovery found more than once: the same file (device and
    inode) through two locations or a link."""
    first = {}
    for path, ignored in facts.asked_paths:
        kind = file_kind(path)
        if ignored or kind not in facts.accepted_kinds or \
                kind == Extensions.env:
            continue
        try:
            status = os.stat(path)
        except OSError:
            continue
        identity = (status.st_dev, status.st_ino)
        if identity not in first:
            first[identity] = path
            continue
        earlier = first[identity]
        how = ("listed twice" if format(earlier, "") == format(path, "")
               else "reached through a symbolic link or through two "
                    "locations")
        text = (f"the same file as {earlier} ({how}): it is read and merged "
                f"once more. Keep one way to it: ignore the other")
        if any(part.startswith("..") and part != ".."
               for part in path.parts + earlier.parts):
            text += (", e.g. path_mask='*/..[0-9]*' for a Kubernetes "
                     "ConfigMap mount, which shows every file through "
                     "..data and through a timestamped folder")
        yield Finding.of(codes.READ_TWICE, text, place=Place.file(path))


def empty_locations(facts):
    if not facts.complete:
        return  # discovery did not finish
    missing = {format(location, "") for location, _ in facts.missing
               if location is not None}
    for location in silent_locations(facts.locations, facts.asked_paths,
                                     facts.accepted_kinds):
        text = format(location, "")
        if text in missing:
            continue
        under = [(path, ignored) for path, ignored in facts.asked_paths
                 if path == location or location in path.parents]
        ignored = sum(1 for _, answer in under if answer)
        if os.path.isfile(location):
            place = Place.file(text)
            why = ("the rules ignore it" if ignored else
                   f"its suffix is not an accepted extension "
                   f"({', '.join(facts.accepted_kinds)})")
        elif os.path.isdir(location):
            place = Place.directory(text)
            why = (f"none of its {len(under)} file(s) is read: {ignored} "
                   f"ignored, the others not of an accepted extension"
                   if under else "it holds no file")
        else:
            place = Place.location(text)
            why = "it is neither a file nor a directory"
        yield Finding.of(codes.NO_SOURCE, f"contributes nothing: {why}",
                         place=place)
