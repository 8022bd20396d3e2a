"""For information: the instructions the interpreter specialises reads of
node entries into.

A read such as ``node.db.host`` repeated in a loop is specialised by the
interpreter for the objects it meets. With the instance dictionary where the
interpreter expects one, reads of a node's entries take the instructions
that reads of the same class written in Python (the tests' model) take.
Which instructions these are is the interpreter's choice and changes with
its version, so the names are printed here, not checked by a test.
"""
import dis
import json
import types

from models import Node as PyNode
from vandrel.node import Node


def read_db_host(root):
    return root.db.host


def specialised_reads(subject):
    """The attribute reads of a fresh copy of ``read_db_host`` once it has
    run on ``subject`` often enough to be specialised."""
    read = types.FunctionType(read_db_host.__code__.replace(), globals())
    for _ in range(100):
        read(subject)
    return [instruction.opname for instruction
            in dis.get_instructions(read, adaptive=True)
            if instruction.opname.startswith("LOAD_ATTR")]


def run():
    config = {"db": {"host": "localhost", "port": 5432}}
    loaded = json.loads(json.dumps(config))
    python = specialised_reads(PyNode(config, read_only=True))
    print(f"  the same class in Python: {', '.join(python)}")
    for name, node in (("Node", Node(config, read_only=True)),
                       ("Node from JSON", Node(loaded, read_only=True))):
        reads = specialised_reads(node)
        same = "as" if reads == python else "NOT as"
        print(f"  {name}: {', '.join(reads)} ({same} in Python; "
              f"for information)")
