"""Instructions of one Node construction, counted with callgrind.

For each shape of bench_node.py (deployment, settings) this runs one
construction of ``Node(config, read_only=True)`` and one of the same class in
Python (bench_node.PyNode) under ``valgrind --tool=callgrind``, counting only
inside the construction (collection is switched on inside
``itertools.starmap``, which calls the class, and nowhere else). It prints:

* the instructions of each construction and their ratio;
* those spent in the two ``AttributeManager.set_attribute`` calls per node,
  from the moment the call enters the function (CPython's
  ``_PyFunction_Vectorcall``), and, where the build left vandrel's modules
  with their symbols (build/<wheel tag>/), with the lookups of
  ``AttributeManager`` and ``set_attribute`` that each call makes;
* the native work outside those calls, and its share of the construction;
* the limit: the Python class's count over that of the calls alone, the
  best ratio a construction could reach if it did nothing else.

Instruction counts do not depend on the machine's load; hash randomisation
is switched off so that runs repeat exactly. Run through
bench/count-node-construction, which builds and installs vandrel first.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
SHAPES = ("deployment", "settings")


def construct(shape, subject):
    """Build the shape's configuration, construct once untimed (so caches
    and interned names are as in a benchmark round), then once measured."""
    import gc
    from itertools import starmap

    # bench_node's baseline is the tests' plain-Python model.
    sys.path[:0] = [str(HERE), str(ROOT / "tests")]
    import bench_node
    from vandrel.node import Node

    config = {"deployment": bench_node.make_deployment,
              "settings": bench_node.make_settings}[shape]()
    cls = {"native": Node, "python": bench_node.PyNode}[subject]
    kept = [cls(config, read_only=True)]
    gc.collect()
    gc.disable()  # as the benchmark times it
    kept += starmap(cls, [(config, True)])
    print(len(bench_node.nodes_in(kept[0])) if subject == "native" else "")


def symbolised_package(into):
    """A copy of the installed vandrel whose modules keep their symbols (the
    build tree's, before installation strips them), or None."""
    import vandrel

    if Path(sys.prefix).parent != ROOT:
        return None  # not this tree's own environment: another build's
    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    builds = sorted(ROOT.glob(f"build/{tag}-{tag}-*"))
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if not builds or not (builds[-1] / f"node{suffix}").exists():
        return None
    package = Path(into) / "vandrel"
    shutil.copytree(Path(vandrel.__file__).parent, package)
    for module in builds[-1].glob(f"*{suffix}"):
        shutil.copy(module, package / module.name)
    return into


def callgrind(shape, subject, path_prefix):
    """(instructions collected, callgrind_annotate's inclusive listing,
    printed output) of one measured construction."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        env = dict(os.environ, PYTHONHASHSEED="0")
        if path_prefix:
            env["PYTHONPATH"] = os.pathsep.join(
                [path_prefix, env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no",
             "--toggle-collect=starmap_next", f"--callgrind-out-file={out}",
             sys.executable, __file__, "--construct", shape, subject],
            env=env, capture_output=True, text=True, check=True)
        total = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
        if total == 0:
            sys.exit(f"callgrind counted nothing: {sys.executable} has no "
                     f"symbol for itertools.starmap (a stripped build, as "
                     f"the distributions ship); count with an interpreter "
                     f"that keeps its symbols")
        annotated = subprocess.run(
            ["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
            capture_output=True, text=True, check=True).stdout
    return total, annotated, run.stdout.strip()


def inclusive(annotated, function):
    """The inclusive count of the outermost entry into ``function`` (its
    name up to the parameter list, e.g. "call.c:_PyFunction_Vectorcall"),
    or None."""
    for line in annotated.splitlines():
        found = re.match(r"\s*([\d,]+) \(", line)
        if found and re.search(re.escape(function) + r"(\(| |$)", line):
            return int(found.group(1).replace(",", ""))
    return None


def millions(count):
    return f"{count / 1e6:,.1f} M"


def main():
    print(f"Python {sys.version.split()[0]}: instructions of one construction"
          f" (callgrind)")
    with tempfile.TemporaryDirectory() as tmp:
        prefix = symbolised_package(tmp)
        for shape in SHAPES:
            native, annotated, nodes = callgrind(shape, "native", prefix)
            python, _, _ = callgrind(shape, "python", None)
            calls = inclusive(annotated, "call.c:_PyFunction_Vectorcall")
            print(f"{shape} ({int(nodes):,} nodes): Node {millions(native)}, "
                  f"the same class in Python {millions(python)}: "
                  f"{python / native:.2f}x")
            outside = native - calls
            print(f"  set_attribute calls (2 per node), from entering the "
                  f"function: {millions(calls)}; native work outside them: "
                  f"{millions(outside)} = {outside / native:.1%} of the "
                  f"construction")
            with_lookups = inclusive(annotated, "::set_lock")
            if with_lookups:
                outside = native - with_lookups
                print(f"  the calls with their lookups of AttributeManager "
                      f"and set_attribute: {millions(with_lookups)}; outside "
                      f"them: {millions(outside)} = {outside / native:.1%}")
            print(f"  limit (Python's count over the calls'): "
                  f"{python / calls:.2f}x")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--construct"]:
        construct(*sys.argv[2:4])
    else:
        main()
