"""Merge: `Loader._Loader__enrich` against the usual recursive recipe.

A nested configuration of 100,000 leaves is merged over an overlapping one
(half of the sections are shared, and within them half of the keys). Both
sides merge into their own copy of the same start; merging is idempotent
after the first round, so every timed round does the same work.
"""
import copy

import harness
from vandrel.loader import Loader

SECTIONS, GROUPS, LEAVES = 100, 100, 10


def leaf(i):
    return (i, f"value-{i}", [i, i + 1], None, i % 2 == 0, 1.5 * i)[i % 6]


def configuration(offset):
    """SECTIONS x GROUPS x LEAVES leaves; `offset` shifts the key names."""
    return {
        f"section{s + offset}": {
            f"group{g + offset}": {f"key{k}": leaf(s + g + k) for k in range(LEAVES)}
            for g in range(GROUPS)
        }
        for s in range(SECTIONS)
    }


def recipe(current, new):
    """The usual recursive merge recipe, with the same rules: nested dicts
    merge key by key, anything else from the new side replaces."""
    for key in new:
        if (key in current and isinstance(current[key], dict)
                and isinstance(new[key], dict)):
            recipe(current[key], new[key])
        else:
            current[key] = new[key]


def tuned_recipe(current, new):
    """A leaner variant of the recipe, walking items() once."""
    for key, value in new.items():
        if isinstance(value, dict) and isinstance(current.get(key), dict):
            tuned_recipe(current[key], value)
        else:
            current[key] = value


def run():
    base, new = configuration(0), configuration(SECTIONS // 2)
    mine, theirs, tuned = (copy.deepcopy(base) for _ in range(3))
    enrich = Loader._Loader__enrich
    enrich(mine, new)
    recipe(theirs, new)
    tuned_recipe(tuned, new)
    assert mine == theirs == tuned
    harness.speedup("merge of 100,000 leaves over an overlapping configuration",
                    lambda: enrich(mine, new), lambda: recipe(theirs, new),
                    at_least=5, rounds=15)
    harness.note("  (against the leaner items() variant of the recipe)",
                 lambda: enrich(mine, new), lambda: tuned_recipe(tuned, new),
                 rounds=15)
    # The floor: one dict store per leaf, here by dict.update itself, on
    # flat dicts whose keys are equal but distinct objects as above.
    flat_new = {f"key{i}": leaf(i) for i in range(SECTIONS * GROUPS * LEAVES)}
    flat_mine = {f"key{i}": None for i in range(len(flat_new))}
    flat_theirs = dict(flat_mine)
    harness.note("  (a flat merge of 100,000 keys against dict.update)",
                 lambda: enrich(flat_mine, flat_new),
                 lambda: flat_theirs.update(flat_new), rounds=15)
