"""The keys a node stores its entries under.

Code reads an entry as an attribute by a name it writes, which the
interpreter interns; its specialised attribute reads compare keys by
identity. A node therefore stores an entry whose name is an identifier under
the interned string of that name, equal to the key a Python-written node
stores; a name no code can write stays the object parsing made. Where
interned strings live as long as the process (Python 3.12), how many a node
adds is bounded.
"""
import dis
import json
import subprocess
import sys
import textwrap
import types

import pytest

import models.node as reference
from vandrel.node import Node

DOCUMENT = json.dumps({
    "plain": {"probe_host": "h", "probe_port": 1, "with space": 2},
    "mixed": {"probe-level": 1, "1st": 2, "ünïcode_name": 3, "probe.dot": 4,
              "nested": {"probe_leaf": True},
              "probe_items": [{"probe_item": 1}, 2, [{"kept": 3}]]},
})


def interned(text):
    """Whether ``text`` is the interpreter's interned string of its text."""
    return sys.intern(text[:-1] + text[-1:]) is text


def stored_keys(node, parsed):
    """(key stored, key parsed) for every entry of a node tree."""
    pairs = list(zip(vars(node), parsed))
    for (key, _), value in zip(pairs, parsed.values()):
        entry = getattr(node, key)
        if isinstance(value, dict):
            pairs += stored_keys(entry, value)
        elif isinstance(value, list):
            for item, item_value in zip(entry, value):
                if isinstance(item_value, dict):
                    pairs += stored_keys(item, item_value)
    return pairs


def test_names_are_interned_and_other_keys_kept():
    parsed = json.loads(DOCUMENT)
    node = Node(parsed)
    assert repr(node) == repr(reference.Node(json.loads(DOCUMENT)))
    assert node.as_dict == reference.Node(json.loads(DOCUMENT)).as_dict
    for key, parsed_key in stored_keys(node, parsed):
        if key.isidentifier():
            assert interned(key), key
        else:
            assert key is parsed_key


@pytest.mark.parametrize("key", [
    "_", "a1", "Z_9", "1a", "", "a b", "@x", "x@", "[", "`a", "a{", "x/",
    "a-b", "-a", "9-", "é", "ünï_1", "a\u00b7b", "\u2160", "a\u200db",
])
def test_a_key_is_interned_exactly_when_it_is_a_name(key):
    parsed = json.loads(json.dumps({key: 1}))
    (stored,) = vars(Node(parsed))
    assert stored == key.replace("-", "_")
    if stored.isidentifier():
        assert interned(stored)
    elif "-" not in key:
        assert stored is list(parsed)[0]


def test_equal_keys_of_separate_parses_share_one_name():
    # Each parse makes its own key objects. More texts than a table of the
    # names met has places: texts that meet in one place find their own.
    texts = [f"probe_{i}" for i in range(1500)]
    parsed = [json.loads(json.dumps({text: i})) for i in range(2)
              for text in texts]
    node = Node({"items": parsed})
    assert [list(vars(item)) for item in node.items] == \
        [list(item) for item in parsed]
    first, second = node.items[:len(texts)], node.items[len(texts):]
    for one, other in zip(first, second):
        (name,), (same,) = vars(one), vars(other)
        assert name is same and interned(name)


RETENTION = textwrap.dedent("""
    import gc, json, sys
    from vandrel.node import Node

    def load(round, count):
        keys = {f"name_{round}_{i}": i for i in range(count)}
        return Node(json.loads(json.dumps(keys)))

    load(0, 10)
    gc.collect()
    before = sys.getallocatedblocks()
    for round in (1, 2):
        load(round, 30_000)
        gc.collect()
    print(sys.getallocatedblocks() - before)
    parsed = json.loads('{"name_1_5": 1, "brand_new_name": 2}')
    print(*[key is sys.intern(key[:-1] + key[-1]) for key in vars(Node(parsed))])
""")


def test_memory_held_after_many_distinct_keys_is_bounded():
    result = subprocess.run([sys.executable, "-c", RETENTION], check=True,
                            capture_output=True, text=True)
    held, *swapped = result.stdout.split("\n")[:2]
    if sys.version_info >= (3, 13):
        # Interned strings die with their nodes.
        assert int(held) < 100
        assert swapped == ["True True"]
    else:
        # At most 10,000 texts are made immortal; past that, a text interned
        # already is still found, a new one stays as parsed.
        assert int(held) < 10_100
        assert swapped == ["True False"]


def test_reads_of_entries_are_specialised():
    # A read such as node.db.host, repeated, takes one of the interpreter's
    # specialised attribute reads on every version, for a node built from
    # parsed JSON too. (From 3.14 on, a class whose instances could keep
    # attributes inline specialises a read from an instance's dictionary
    # only for names once kept inline, which a node's never are: the native
    # class keeps none inline.)
    def read_db_host(root):
        return root.db.host

    node = Node(json.loads('{"db": {"host": "h", "port": 1}}'))
    read = types.FunctionType(read_db_host.__code__.replace(), {})
    for _ in range(200):
        read(node)
    reads = [instruction.opname for instruction
             in dis.get_instructions(read, adaptive=True)
             if instruction.opname.startswith("LOAD_ATTR")]
    assert len(reads) == 2 and "LOAD_ATTR" not in reads
