"""Memory a process keeps after loading nodes with many distinct keys.

A node interns the keys that code can name as attributes, so that the
interpreter's specialised attribute reads find them by identity. Run with
the interpreter to measure (each venv's python); every case runs in a fresh
process and loads, then drops, 1,000,000 distinct keys parsed from JSON
(1,000 sections of 1,000 keys), twice with different keys. It prints what
stays allocated afterwards (interpreter memory blocks and the resident size)
against the same parse without nodes, and against nodes whose keys are not
identifiers (such as "key.1"), which are kept as parsed.

    .venv/bin/python bench/key_retention.py
    .venv-3.13/bin/python bench/key_retention.py
"""
import subprocess
import sys

SECTIONS = KEYS = 1000

CASE = """
import gc, json, sys
from vandrel.node import Node

sections, keys = int(sys.argv[1]), int(sys.argv[2])
with_nodes, separator = sys.argv[3] == "yes", sys.argv[4]

def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096 / 1e6

def document(round):
    return json.dumps({f"section_{round}_{s}": {
                           f"key{separator}{round}{separator}{s}{separator}{k}": k
                       for k in range(keys)} for s in range(sections)})

texts = [document(round) for round in (0, 1)]
Node(json.loads('{"warm": {"up": 1}}'))
gc.collect()
blocks, resident = sys.getallocatedblocks(), resident_mb()
for text in texts:
    config = json.loads(text)
    built = Node(config) if with_nodes else None
    del config, built
    gc.collect()
print(sys.getallocatedblocks() - blocks, resident_mb() - resident)
"""


def retained(with_nodes, separator):
    result = subprocess.run(
        [sys.executable, "-c", CASE, str(SECTIONS), str(KEYS), with_nodes,
         separator],
        check=True, capture_output=True, text=True)
    blocks, resident = result.stdout.split()
    return int(blocks), float(resident)


def main():
    print(f"Python {sys.version.split()[0]}: {2 * SECTIONS * KEYS:,} distinct "
          f"keys loaded and dropped, in two rounds")
    for title, with_nodes, separator in (
            ("parse only", "no", "_"),
            ("parse and Node, keys interned", "yes", "_"),
            ("parse and Node, keys that are no names (as parsed)", "yes", ".")):
        blocks, resident = retained(with_nodes, separator)
        print(f"  {title}: {blocks:+,} memory blocks, {resident:+.1f} MB "
              f"resident afterwards")


if __name__ == "__main__":
    main()
