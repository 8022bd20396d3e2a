"""Run the benchmarks: every bench_*.py beside this file, or those named.

Each benchmark module has a function ``run()`` that builds its inputs and
reports its measurements through ``harness``. Ratios, not absolute times,
are what count: each case runs side by side with its baseline in this one
process, so the machine's load affects both alike.
"""
import importlib
import sys
from pathlib import Path

import harness

# The plain-Python models of vandrel's classes, which the tests compare
# against, are the baselines of the "same class in Python" cases.
sys.path.insert(1, str(Path(__file__).resolve().parent.parent / "tests"))


def main(selected):
    here = Path(__file__).parent
    names = sorted(p.stem.removeprefix("bench_")
                   for p in here.glob("bench_*.py"))
    unknown = set(selected) - set(names)
    if unknown:
        sys.exit(f"unknown benchmark(s): {', '.join(sorted(unknown))}; "
                 f"have: {', '.join(names)}")
    for name in selected or names:
        print(f"== {name}")
        importlib.import_module(f"bench_{name}").run()
    harness.summary()


if __name__ == "__main__":
    main(sys.argv[1:])
