"""Load the example configuration and print what the loader holds.

Run from this folder (``bash scripts/run-example`` does): the loader reads
./configs (a Python defaults file, then YAML, then JSON) and last the
environment variables that start with EXAMPLE__, so each later source wins
over the earlier ones key by key.
"""
from pprint import pprint

from vandrel.loader import Loader


def main():
    loader = Loader(paths=["configs", "env"], env_prefix="EXAMPLE",
                    env_separator="__")
    print("locations: ", loader._Loader__paths)
    print("extensions:", loader._Loader__extensions)
    print("order:     ", loader._Loader__order)
    print("config:")
    pprint(loader.config, sort_dicts=False)


if __name__ == "__main__":
    main()
