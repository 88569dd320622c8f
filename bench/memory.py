"""Memory: proportional set size (Pss of /proc/<pid>/smaps_rollup) of the
shell and every process it started (web and network processes) with the
panel page open in the main window, against the minimal WebKitGTK program
on the same page. Each program is measured a few seconds after its page is
up (the shell's splash closed), as the median of several samples; the
result is the median over the runs. Then the same with 1, 3 and 6 extra
windows open on the panel (the shell's pelko_open_window, the minimal
program's --extra), to show how the cost grows.

Goal: with the panel alone, at most 1.05x the minimal program."""

import collections
import time

import whole_program as wp
from whole_program import e2e

GOAL = 1.05
EXTRA_WINDOWS = [1, 3, 6]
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


def wait_loaded_reports(service, tag, count):
    e2e.wait_for(lambda: len([r for r in service.reports()
                              if r.get("tag") == tag and r.get("kind") == "loaded"]) >= count,
                 "%d pages of %s to load" % (count, tag), 60.0, interval=0.05)


def shell_once(bench, service, tag, extra=0):
    started = time.monotonic_ns()
    extra_url = service.panel(tag=tag + "-extra", splash="auto")
    steps = [["pelko_open_window", {"url": extra_url, "label": "extra%d" % n, "width": 1024, "height": 768}]
             for n in range(extra)]
    # The page the minimal program shows: the page bridge reports readiness
    # by itself. With a page that ran a pelko_app_ready step instead (and
    # posted a second report), the shell's network process held 3.7 MiB more.
    shell = bench.shell(service.panel(tag=tag, splash="auto", **({"cmds": steps} if steps else {})))
    try:
        bench.watch.wait(shell.pid, started, wp.is_main)
        shell.wait_log(r"splash: closed after \d+ ms")
        if extra:
            wait_loaded_reports(service, tag + "-extra", extra)
        time.sleep(SETTLE_S)
        return sample(shell.pid)
    finally:
        wp.stop_tree(shell)


def minimal_once(bench, service, tag, extra=0):
    program = bench.minimal(service.panel(tag=tag, splash="auto"), extra=extra)
    try:
        wp.minimal_loaded_ns(program)
        wait_loaded_reports(service, tag, extra + 1)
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

    # How it grows: the same with extra windows, the programs taking turns.
    bench = wp.Bench("memory-windows", opts)
    grown = {}
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            for extra in EXTRA_WINDOWS:
                s, _ = shell_once(bench, service, "memory-shell-%d-%d" % (extra, run), extra)
                m, _ = minimal_once(bench, service, "memory-minimal-%d-%d" % (extra, run), extra)
                grown.setdefault(extra, []).append((s, m))
                print("  run %d, %d extra windows: shell %.1f MiB, minimal %.1f MiB"
                      % (run + 1, extra, s / 1024, m / 1024), flush=True)
    finally:
        bench.stop()
    print("memory with extra windows, medians of %d runs:" % opts.runs)
    base_shell, base_minimal = wp.median(shell_totals), wp.median(minimal_totals)
    for extra in EXTRA_WINDOWS:
        s = wp.median([v[0] for v in grown[extra]])
        m = wp.median([v[1] for v in grown[extra]])
        wp.report_ratio("memory %d extra windows" % extra, s / 1024, m / 1024, "MiB")
        wp.note("per extra window: shell %.1f MiB, minimal %.1f MiB"
                % ((s - base_shell) / 1024 / extra, (m - base_minimal) / 1024 / extra))


if __name__ == "__main__":
    main()
