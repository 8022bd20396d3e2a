"""Node construction and reads of two builds of vandrel, alternated.

Run through bench/compare-builds, which installs the working tree and an
earlier revision into virtual environments of their own and passes this
file their interpreters. Each round starts one process per build, in turn,
which times ``Node(config, read_only=True)`` on each shape of
bench_node.py against the same class in Python (the tests' model, the same
code for both builds), and a read of a node built from parsed JSON against
a plain instance. A build's figure is its ratio in a round; the rounds give
each build's best and median, measured in one sitting so that the machine's
state weighs on both alike.
"""
import json
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

MEASURE = """
import json, sys
sys.path[:0] = [{bench!r}, {tests!r}]
import bench_node, harness
from vandrel.node import Node
ratios = {{}}
for shape, make in (("deployment", bench_node.make_deployment),
                    ("settings", bench_node.make_settings)):
    config = make()
    mine, python = harness.race(lambda: Node(config, read_only=True),
                                lambda: bench_node.PyNode(config, read_only=True),
                                rounds=5)
    ratios[shape + ": construction, times faster than Python"] = python / mine
loaded = json.loads('{{"db": {{"host": "localhost", "port": 5432}}}}')
node = Node(loaded, read_only=True)
plain = bench_node.Plain()
plain.db = bench_node.Plain()
plain.db.host, plain.db.port = "localhost", 5432
read_node, read_plain = bench_node.reader(), bench_node.reader()
mine, theirs = harness.race(lambda: read_node(node), lambda: read_plain(plain),
                            rounds=7)
ratios["node from JSON: read, times a plain instance's"] = mine / theirs
print(json.dumps(ratios))
"""


def measure(python):
    code = MEASURE.format(bench=str(HERE), tests=str(HERE.parent / "tests"))
    done = subprocess.run([python, "-c", code], capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def main(rounds, builds):
    figures = {label: {} for label, _ in builds}
    for round_ in range(rounds):
        for label, python in builds if round_ % 2 == 0 else builds[::-1]:
            for name, ratio in measure(python).items():
                figures[label].setdefault(name, []).append(ratio)
    names = list(figures[builds[0][0]])
    for name in names:
        print(name)
        for label, _ in builds:
            values = figures[label][name]
            best = min(values) if "read" in name else max(values)
            print(f"  {label:>12}: best {best:.2f}x, median "
                  f"{statistics.median(values):.2f}x over {len(values)} "
                  f"rounds ({', '.join(f'{v:.2f}' for v in values)})")


if __name__ == "__main__":
    rounds = int(sys.argv[1])
    pairs = sys.argv[2:]
    main(rounds, list(zip(pairs[::2], pairs[1::2])))
