"""Merge: `Loader._Loader__enrich` against the usual recursive recipe.

A nested configuration of 100,000 leaves is merged over an overlapping one
(half of the sections are shared, and within them half of the groups), as a
load merges a later source over what earlier ones gave: each timed merge
goes into a fresh copy of the same start, made outside the timing.
"""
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


# Not the tests' model: the recipe applications write instead of vandrel.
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


def fresh(config):
    """A copy of the nested dicts of `config`; keys and leaves are shared."""
    return {key: fresh(value) if type(value) is dict else value
            for key, value in config.items()}


def run():
    base, new = configuration(0), configuration(SECTIONS // 2)
    enrich = Loader._Loader__enrich
    mine, theirs, tuned = fresh(base), fresh(base), fresh(base)
    enrich(mine, new)
    recipe(theirs, new)
    tuned_recipe(tuned, new)
    assert mine == theirs == tuned
    harness.speedup("merge of 100,000 leaves over an overlapping configuration",
                    lambda current: enrich(current, new),
                    lambda current: recipe(current, new), at_least=5,
                    rounds=15, setup=lambda: fresh(base))
    harness.note("  (against the leaner items() variant of the recipe)",
                 lambda current: enrich(current, new),
                 lambda current: tuned_recipe(current, new), rounds=15,
                 setup=lambda: fresh(base))
    # Merging the same new side again into the same target: every nested
    # dict the first merge took over is then merged into itself, so all
    # 100,000 leaves are stored again, by identical keys.
    harness.note("  (merged again into the same target)",
                 lambda: enrich(mine, new), lambda: recipe(theirs, new),
                 rounds=15)
    # The floor: one dict store per leaf, here by dict.update itself, on
    # flat dicts whose keys are equal but distinct objects as above.
    flat_new = {f"key{i}": leaf(i) for i in range(SECTIONS * GROUPS * LEAVES)}
    flat_mine = {f"key{i}": None for i in range(len(flat_new))}
    flat_theirs = dict(flat_mine)
    harness.note("  (a flat merge of 100,000 keys against dict.update)",
                 lambda: enrich(flat_mine, flat_new),
                 lambda: flat_theirs.update(flat_new), rounds=15)
