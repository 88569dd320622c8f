"""Memory: proportional set size (Pss of /proc/<pid>/smaps_rollup) of the
shell and every process it started (web and network processes) with the
panel page open in the main window, against the minimal WebKitGTK program
on the same page. Each program is measured a few seconds after its page is
up (the shell's splash closed), as the median of several samples; the
result is the median over the runs.

Goal: at most 1.3x the minimal program."""

import collections
import time

import whole_program as wp

GOAL = 1.3
SETTLE_S = 3.0
SAMPLES = 5
SAMPLE_GAP_S = 0.4


def sample(root):
    """The median total Pss (KiB) of a few samples, and the per-name split of
    the last one."""
    totals = []
    split = {}
    for i in range(SAMPLES):
        if i:
            time.sleep(SAMPLE_GAP_S)
        tree = wp.tree_pss(root)
        totals.append(sum(kib for _, kib in tree.values()))
        split = collections.Counter()
        for name, kib in tree.values():
            split[name] += kib
            split["#" + name] += 1
    return wp.median(totals), dict(split)


def shell_once(bench, service, tag):
    started = time.monotonic_ns()
    shell = bench.shell(service.panel(tag=tag, cmds=[["pelko_app_ready"]]))
    try:
        bench.watch.wait(shell.pid, started, wp.is_main)
        shell.wait_log(r"splash: closed after \d+ ms")
        time.sleep(SETTLE_S)
        return sample(shell.pid)
    finally:
        wp.stop_tree(shell)


def minimal_once(bench, service, tag):
    program = bench.minimal(service.panel(tag=tag, splash="auto"))
    try:
        wp.minimal_loaded_ns(program)
        time.sleep(SETTLE_S)
        return sample(program.pid)
    finally:
        wp.stop_tree(program)


def show_split(label, splits):
    names = sorted({name for split in splits for name in split if not name.startswith("#")})
    parts = ["%s %.1f MiB (%g processes)" % (name, wp.median([s.get(name, 0) for s in splits]) / 1024,
                                           wp.median([s.get("#" + name, 0) for s in splits]))
             for name in names]
    wp.note("%s: %s" % (label, ", ".join(parts)))


def main():
    opts = wp.options(__doc__, runs=3)
    bench = wp.Bench("memory", opts)
    shell_totals, minimal_totals, shell_splits, minimal_splits = [], [], [], []
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            total, split = shell_once(bench, service, "memory-shell-%d" % run)
            shell_totals.append(total)
            shell_splits.append(split)
            total, split = minimal_once(bench, service, "memory-minimal-%d" % run)
            minimal_totals.append(total)
            minimal_splits.append(split)
            print("  run %d: shell %.1f MiB, minimal %.1f MiB"
                  % (run + 1, shell_totals[-1] / 1024, minimal_totals[-1] / 1024), flush=True)
    finally:
        bench.stop()

    print("memory, medians of %d runs (Pss of the program and its children):" % opts.runs)
    wp.report_ratio("memory panel open", wp.median(shell_totals) / 1024,
                    wp.median(minimal_totals) / 1024, "MiB", goal=GOAL)
    show_split("shell by process", shell_splits)
    show_split("minimal by process", minimal_splits)


if __name__ == "__main__":
    main()
