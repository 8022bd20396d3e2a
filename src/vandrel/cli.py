"""``python -m vandrel``: the configuration an application would see.

Builds a ``Loader`` from the command line and prints the merged
configuration, one value of it, the sources in merge order, or where every
value came from. The loading is the loader's own: the origins are recorded
by a subclass that watches the readers and the merge as the ordinary load
calls them.
"""
import argparse
import contextlib
import fnmatch
import json
import math
import sys

import yaml

from vandrel.exclusion import LoaderIgnore
from vandrel.extensions import Extensions
from vandrel.loader import Loader

REDACTED = "***"
ENVIRONMENT = "environment"

EXAMPLES = """\
examples:
  python -m vandrel configs env --env-prefix APP --env-separator __
  python -m vandrel configs --format yaml
  python -m vandrel configs --get database.host
  python -m vandrel configs env --env-prefix APP --env-separator __ --origins
  python -m vandrel configs --sources
  python -m vandrel configs --redact '*password*' --redact '*token*'

Values that JSON or YAML cannot represent (tuples, sets, bytes, objects
made by Python configuration files) are printed as their repr() text.
Diagnostics of the load ("warning: ...", "Failed to load ...") go to
standard error.
"""


# --- recording where values come from ------------------------------------


class TracingLoader(Loader):
    """A loader that records its sources and the origin of every value.

    The load reaches its readers and the merge through the instance, so
    these overrides see every source in merge order; they call the
    loader's own readers and merge, and keep beside the configuration a
    tree of the same shape whose leaves name the source that set them.
    """

    def __init__(self, *args, **kwargs):
        self.sources = []
        self.origins = {}
        self._labels = None
        super().__init__(*args, **kwargs)

    def _Loader__load_config__from_file(self, path, ext):
        self.sources.append((ext, str(path)))
        result = Loader._Loader__load_config__from_file(path=path, ext=ext)
        self._labels = _labelled(result, ("file", str(path)))
        return result

    def _Loader__load_config__from_env(self, env_vars, prefix=None,
                                       separator=None):
        self.sources.append((Extensions.env, None))
        read = Loader._Loader__load_config__from_env
        result = read(env_vars=env_vars, prefix=prefix, separator=separator)
        # Each variable read alone gives its own key path; merged in the
        # reader's order they reproduce the result's shape, so the label of
        # every leaf is the variable that set it last.
        labels = {}
        for name, value in env_vars.items():
            one = read(env_vars={name: value}, prefix=prefix,
                       separator=separator)
            Loader._Loader__enrich(labels, _labelled(one, ("env", name)))
        self._labels = labels
        return result

    def _Loader__enrich(self, current, new=None):
        Loader._Loader__enrich(current=current, new=new)
        if current is self._Loader__config and self._labels is not None:
            Loader._Loader__enrich(self.origins, self._labels)
            self._labels = None


def _labelled(tree, label):
    """``tree`` with every leaf replaced by ``label``, dicts kept as dicts,
    so that merging it behaves exactly as merging ``tree``."""
    if not isinstance(tree, dict):
        return tree
    return {key: _labelled(value, label) if isinstance(value, dict) else label
            for key, value in tree.items()}


def _source_text(kind, path):
    return ENVIRONMENT if path is None else path


def _origin_text(label):
    """A file's path as given, or the environment variable's name."""
    kind, name = label
    return name if kind == "file" else f"{ENVIRONMENT}: {name}"


# --- plain data for printing -----------------------------------------------


def _plain(value, masks, active=None):
    """``value`` as JSON and YAML can hold it: dicts with text keys, lists,
    texts, finite numbers, booleans and None; anything else as its repr.
    Values under keys matching a redaction mask become "***"."""
    active = set() if active is None else active
    if isinstance(value, dict) or isinstance(value, list):
        if id(value) in active:
            return repr(value)
        active.add(id(value))
        try:
            if isinstance(value, list):
                return [_plain(item, masks, active) for item in value]
            return {_key_text(key): (REDACTED if _redacted(key, masks)
                                     else _plain(item, masks, active))
                    for key, item in value.items()}
        finally:
            active.discard(id(value))
    if value is None or type(value) in (str, bool, int):
        return value
    if type(value) is float and math.isfinite(value):
        return value
    return repr(value)


def _key_text(key):
    return key if type(key) is str else repr(key)


def _redacted(key, masks):
    name = _key_text(key).lower()
    return any(fnmatch.fnmatchcase(name, mask.lower()) for mask in masks)


def _dump(data, form):
    if form == "yaml":
        return yaml.safe_dump(data, sort_keys=False, allow_unicode=True,
                              default_flow_style=False).rstrip("\n")
    return json.dumps(data, indent=2, ensure_ascii=False)


def _scalar(data, form):
    """A scalar printed bare: a text as it is, anything else as the
    chosen format writes it."""
    if isinstance(data, str):
        return data
    if form == "yaml":
        return yaml.safe_dump(data).removesuffix("\n...\n").rstrip("\n")
    return json.dumps(data)


def _leaves(tree, prefix=()):
    """Every leaf of ``tree`` as (key path, value); an empty dict is a leaf."""
    for key, value in tree.items():
        path = (*prefix, key)
        if isinstance(value, dict) and value:
            yield from _leaves(value, path)
        else:
            yield path, value


def _origin_at(origins, path):
    """The label recorded for ``path``, or the nearest one above it."""
    label = ("file", "unknown")
    node = origins
    for key in path:
        if not isinstance(node, dict) or key not in node:
            break
        node = node[key]
        if not isinstance(node, dict):
            label = node
            break
    return label


# --- command line -------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line, exit status 2."""
        self.exit(2, f"{self.prog}: error: {message}\n")


def _parser():
    parser = _Parser(
        prog="python -m vandrel",
        description="Load configuration as an application's Loader would "
                    "and print the merged result.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "locations", nargs="*", metavar="LOCATION",
        help="configuration files or directories, searched recursively; "
             "'env' stands for the process environment "
             "(default: ./configs)")
    loading = parser.add_argument_group("loading")
    loading.add_argument(
        "--env-prefix", metavar="PREFIX",
        help="read only variables named PREFIX + separator + ..., "
             "e.g. --env-prefix APP (default: every variable)")
    loading.add_argument(
        "--env-separator", metavar="SEP",
        help="separator of nesting levels in variable names, e.g. "
             "--env-separator __ reads APP__DB__HOST as db.host "
             "(default: ':')")
    loading.add_argument(
        "--extension", action="append", metavar="EXT", dest="extensions",
        help="accept files of this kind (py, yaml, json, env); repeat for "
             "several, e.g. --extension yaml --extension json "
             "(default: all four)")
    loading.add_argument(
        "--order", metavar="KINDS",
        help="comma-separated merge order of kinds, later ones win, e.g. "
             "--order py,json,yaml,env (default: py,yaml,json,env)")
    ignoring = parser.add_argument_group(
        "ignore rules (each may be repeated)")
    for option, meta, example in [
            ("file", "FILE", "--ignore-file secrets.yaml (by file name, in "
                             "any directory)"),
            ("file-mask", "MASK", "--ignore-file-mask '*.local.yaml'"),
            ("path", "PATH", "--ignore-path configs/legacy (and everything "
                             "below it)"),
            ("path-mask", "MASK", "--ignore-path-mask '*/drafts/*'"),
            ("env-name", "NAME", "--ignore-env-name APP__SECRET"),
            ("env-name-mask", "MASK", "--ignore-env-name-mask 'APP__TMP*'")]:
        ignoring.add_argument(f"--ignore-{option}", action="append",
                              default=[], metavar=meta, help=f"e.g. {example}")
    output = parser.add_argument_group("output")
    output.add_argument(
        "--format", choices=("json", "yaml"), default="json",
        help="output format, e.g. --format yaml (default: json)")
    shown = output.add_mutually_exclusive_group()
    shown.add_argument(
        "--get", metavar="KEY.PATH",
        help="print only the value at this dotted key path, e.g. "
             "--get database.host; a scalar prints bare, a subtree in the "
             "chosen format; exit status 1 when absent")
    shown.add_argument(
        "--sources", action="store_true",
        help="list the sources in the order they are merged (later ones "
             "win): kind and path, or the environment, e.g. "
             "'yaml<TAB>configs/app.yaml'")
    shown.add_argument(
        "--origins", action="store_true",
        help="print every leaf key path with its value and the source that "
             "set it last, a file or an environment variable, e.g. "
             "{\"key\": \"db.host\", \"value\": \"h\", \"source\": "
             "\"environment: APP__DB__HOST\"}")
    output.add_argument(
        "--redact", action="append", default=[], metavar="MASK",
        help="print *** instead of the values of keys matching this shell "
             "mask, case-insensitively, e.g. --redact '*password*'")
    return parser


def _check(parser, args):
    supported = Loader.supported_extensions
    for ext in args.extensions or []:
        if ext.lower() not in supported:
            parser.error(f"--extension: {ext!r} is not one of "
                         f"{', '.join(supported)}")
    if args.env_separator == "":
        parser.error("--env-separator: must not be empty")
    if args.get is not None and not all(args.get.split(".")):
        parser.error(f"--get: {args.get!r} is not a dotted key path")


def _load(args):
    ignore = LoaderIgnore(
        files=args.ignore_file, file_masks=args.ignore_file_mask,
        paths=args.ignore_path, path_masks=args.ignore_path_mask,
        env_names=args.ignore_env_name,
        env_name_masks=args.ignore_env_name_mask)
    order = None if args.order is None else [
        kind.strip() for kind in args.order.split(",") if kind.strip()]
    TracingLoader._Loader__instance = None
    # The loader prints its diagnostics; they belong on standard error here.
    with contextlib.redirect_stdout(sys.stderr):
        return TracingLoader(
            paths=args.locations, env_prefix=args.env_prefix,
            env_separator=args.env_separator, ignore=ignore,
            extensions=args.extensions, order=order)


def _lookup(config, dotted, masks):
    value = config
    for key in dotted.split("."):
        if not isinstance(value, dict) or key not in value:
            return False, None
        if _redacted(key, masks):
            return True, REDACTED
        value = value[key]
    return True, value


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    _check(parser, args)
    try:
        loader = _load(args)
    except Exception as exc:  # noqa: BLE001 - reported, not hidden
        print(f"{parser.prog}: error: {type(exc).__name__}: {exc}",
              file=sys.stderr)
        return 1
    masks = args.redact
    if args.sources:
        for kind, path in loader.sources:
            print(f"{kind}\t{_source_text(kind, path)}")
    elif args.origins:
        rows = [{"key": ".".join(_key_text(k) for k in path),
                 "value": (REDACTED if any(_redacted(k, masks) for k in path)
                           else _plain(value, masks)),
                 "source": _origin_text(_origin_at(loader.origins, path))}
                for path, value in _leaves(loader.config)]
        print(_dump(rows, args.format))
    elif args.get is not None:
        found, value = _lookup(loader.config, args.get, masks)
        if not found:
            print(f"{parser.prog}: error: key {args.get!r} not found",
                  file=sys.stderr)
            return 1
        data = _plain(value, masks)
        shape = isinstance(data, (dict, list))
        print(_dump(data, args.format) if shape else _scalar(data,
                                                              args.format))
    else:
        print(_dump(_plain(loader.config, masks), args.format))
    return 0
