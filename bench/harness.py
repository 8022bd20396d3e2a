"""Side-by-side timing and memory ratios for the benchmarks.

Subject and baseline are timed alternately, several rounds each, and the
best round of each is compared: the minimum is the measurement least
disturbed by the rest of the machine. Whole processes (start-up included)
are timed in pairs, subject then baseline, and the median of the pairs'
ratios is compared: a process's time varies more than a call's, and the
pairing keeps the ratio fair while the machine's speed drifts.
"""
import gc
import os
import statistics
import time
import tracemalloc

_results = []


def best_time(func, number=1, setup=None):
    """Seconds per call of ``func``, one round of ``number`` calls. With
    ``setup``, each call is ``func(setup())``, the setup made untimed."""
    inputs = [setup() for _ in range(number)] if setup else None
    gc.collect()
    start = time.perf_counter()
    if inputs is None:
        for _ in range(number):
            func()
    else:
        for given in inputs:
            func(given)
    return (time.perf_counter() - start) / number


def race(subject, baseline, number=1, rounds=7, setup=None):
    """Best seconds per call of ``subject`` and of ``baseline``, alternated
    (each given a ``setup()`` of its own, if any)."""
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        best = [float("inf"), float("inf")]
        for _ in range(rounds):
            for i, func in enumerate((subject, baseline)):
                best[i] = min(best[i], best_time(func, number, setup))
        return best
    finally:
        if gc_was_enabled:
            gc.enable()


def process_time(argv):
    """Wall seconds of one whole process running ``argv`` (a program's
    path and its arguments; its output thrown away), from its start to its
    exit. An exit status but 0 is an error: the time would be of the
    wrong thing."""
    actions = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0)
               for fd in (1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"{argv}: exit status "
                           f"{os.waitstatus_to_exitcode(status)}")
    return elapsed


def process_race(subject, baseline, pairs=21, warmup=2):
    """Median seconds of the processes ``subject`` and ``baseline`` (each an
    argv), and the median of their ratios, run in turn pair after pair."""
    for _ in range(warmup):
        process_time(subject)
        process_time(baseline)
    times = [(process_time(subject), process_time(baseline))
             for _ in range(pairs)]
    return (statistics.median(mine for mine, _ in times),
            statistics.median(theirs for _, theirs in times),
            statistics.median(mine / theirs for mine, theirs in times))


def process_slowdown(name, subject, baseline, at_most=None, pairs=21):
    """Report the whole process ``subject``'s time as a multiple of the
    process ``baseline``'s; without ``at_most``, for information."""
    mine, theirs, ratio = process_race(subject, baseline, pairs)
    text = (f"{mine * 1e3:.1f} ms vs {theirs * 1e3:.1f} ms: {ratio:.3f}x "
            f"the baseline's time (median of {pairs} pairs")
    if at_most is None:
        print(f"  {name}: {text}; for information)")
    else:
        _report(name, f"{text}; target <= {at_most}x)", ratio <= at_most)
    return ratio


def _report(name, text, met):
    _results.append((name, met))
    print(f"  {name}: {text}  [{'met' if met else 'MISSED'}]")


def speedup(name, subject, baseline, at_least, number=1, rounds=7,
            setup=None):
    """Report how many times faster ``subject`` is than ``baseline``."""
    mine, theirs = race(subject, baseline, number, rounds, setup)
    ratio = theirs / mine
    _report(name, f"{mine * 1e3:.3f} ms vs {theirs * 1e3:.3f} ms: "
            f"{ratio:.2f}x faster (target >= {at_least}x)", ratio >= at_least)
    return ratio


def slowdown(name, subject, baseline, at_most, number=1, rounds=7):
    """Report ``subject``'s time as a multiple of ``baseline``'s."""
    mine, theirs = race(subject, baseline, number, rounds)
    ratio = mine / theirs
    _report(name, f"{mine * 1e3:.3f} ms vs {theirs * 1e3:.3f} ms: "
            f"{ratio:.3f}x the baseline's time (target <= {at_most}x)",
            ratio <= at_most)
    return ratio


def note(name, subject, baseline, number=1, rounds=7, as_time=False,
         setup=None):
    """Print how many times faster ``subject`` is (or, ``as_time``, its time
    as a multiple of ``baseline``'s), for information: no target."""
    mine, theirs = race(subject, baseline, number, rounds, setup)
    ratio = mine / theirs if as_time else theirs / mine
    what = "the baseline's time" if as_time else "faster"
    print(f"  {name}: {mine * 1e3:.3f} ms vs {theirs * 1e3:.3f} ms: "
          f"{ratio:.3f}x {what} (for information)")
    return ratio


def extra_cost(name, subject, baseline, items, number=1, rounds=7):
    """Print how much longer ``subject`` takes than ``baseline``, per item
    of the ``items`` each call handles, for information: no target."""
    mine, theirs = race(subject, baseline, number, rounds)
    print(f"  {name}: {mine * 1e3:.3f} ms vs {theirs * 1e3:.3f} ms: "
          f"{(mine - theirs) / items * 1e6:.2f} us more per item "
          f"(for information)")


def allocated(build):
    """Bytes still allocated (by tracemalloc) in what ``build()`` returns."""
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        kept = build()
        gc.collect()
        size = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    del kept
    return size


def memory(name, subject_bytes, baseline_bytes, at_most):
    """Report memory of ``subject`` as a multiple of ``baseline``'s."""
    ratio = subject_bytes / baseline_bytes
    _report(name, f"{subject_bytes / 1e6:.2f} MB vs {baseline_bytes / 1e6:.2f}"
            f" MB: {ratio:.3f}x (target <= {at_most}x)", ratio <= at_most)
    return ratio


def summary():
    met = sum(1 for _, ok in _results if ok)
    print(f"== targets met: {met} of {len(_results)}")
    for name, ok in _results:
        if not ok:
            print(f"  missed: {name}")
