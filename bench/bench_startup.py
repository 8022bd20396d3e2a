"""Start-up: whole processes on a tree of two files (a YAML and a JSON
file), start to exit, against the floor of any program that reads them, a
`python -c` that imports yaml and json and reads the same two files.

`python -m vandrel DIR` and a script loading with `Loader(path=DIR)` carry
targets; the others are for information. "the loader's imports alone" is
a process importing the standard modules and PyYAML that `vandrel.loader`
imports when it is imported, and nothing of vandrel: what is left of the
load's start-up once vandrel's own part is gone. "... and argparse's" adds
what any command line parsing its arguments with argparse pays (its help
formatter, built with the parser, imports shutil, gettext's catalogue
search, and on 3.14 _colorize): the floor of `python -m vandrel DIR`.
"""
import contextlib
import sys
import tempfile
from pathlib import Path

import harness

TREE = {"configs/app.yaml": "database:\n  host: db.example.org\n"
                            "  port: 5432\n",
        "configs/logging.json": '{"logging": {"level": "INFO"}}\n'}

BASELINE = ("import yaml, json\n"
            "with open('configs/app.yaml', encoding='utf-8') as file:\n"
            "    yaml.safe_load(file)\n"
            "with open('configs/logging.json', encoding='utf-8') as file:\n"
            "    json.load(file)\n")

# What vandrel.loader imports as it is imported, vandrel's own modules
# left out (vandrel.extensions imports dataclasses, vandrel.exclusion
# pathlib and fnmatch).
LOADER_IMPORTS = ("import dataclasses, pathlib, fnmatch, os, ast, "
                  "importlib.util, inspect, sys, yaml, json, typing")


ARGPARSE = ("import argparse\n"
            "parser = argparse.ArgumentParser(prog='p')\n"
            "parser.add_argument('locations', nargs='*')\n"
            "parser.parse_intermixed_args(['configs'])\n")


def python(*args):
    return [sys.executable, *args]


def run():
    with tempfile.TemporaryDirectory() as tmp, contextlib.chdir(tmp):
        for name, text in TREE.items():
            Path(name).parent.mkdir(exist_ok=True)
            Path(name).write_text(text, encoding="utf-8")
        baseline = python("-c", BASELINE)
        harness.process_slowdown(
            "python -m vandrel configs", python("-m", "vandrel", "configs"),
            baseline, at_most=1.5)
        harness.process_slowdown(
            "Loader(path='configs') in a script",
            python("-c", "from vandrel.loader import Loader\n"
                         "Loader(path='configs')"),
            baseline, at_most=1.3)
        harness.process_slowdown(
            "the loader's imports alone", python("-c", LOADER_IMPORTS),
            baseline)
        harness.process_slowdown(
            "the loader's imports and argparse's, alone",
            python("-c", f"{LOADER_IMPORTS}\n{ARGPARSE}"), baseline)
        harness.process_slowdown(
            "python -m vandrel configs --check",
            python("-m", "vandrel", "configs", "--check"), baseline)
