"""Load the example configuration directory and print what the loader holds.

Run from this folder (``bash scripts/run-example`` does): the loader reads
./configs, plus the environment variables that start with EXAMPLE__.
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
