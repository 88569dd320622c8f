"""Memory left behind by windows that open, load and close: the UI
process's private memory (Private_Clean + Private_Dirty of
/proc/<pid>/smaps_rollup, the program's own process only; web processes end
with their windows) while a panel opens one extra window after another, each
of which closes itself once its page is up. The minimal WebKitGTK program
does the same (its --cycle: a window with a user-content manager of its
own, closed once its page has loaded).

Each program first opens ROUND windows as a warm-up, then ROUNDS more rounds
of ROUND windows, sampled after each round; the growth per window is the
slope over the rounds after the warm-up.

Goal: at most 10 KiB per window for the shell (the baseline's own per-window
figure, from the same run, shows what GTK and the engine keep)."""

import os
import re
import signal
import subprocess
import time

import whole_program as wp
from whole_program import e2e

ROUND = 40
ROUNDS = 5
SETTLE_S = 2.0
SAMPLES = 5
GOAL_KIB = 10.0
CYCLE_TITLE = "Cycle"


def private_kib(pid):
    total = 0
    with open("/proc/%d/smaps_rollup" % pid, encoding="utf-8") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


def heap_in_use_kib(program):
    """The bytes the C heap holds in live allocations (all arenas), by
    glibc's malloc_stats, which gdb calls in the program after a
    malloc_trim; its report goes to the program's standard error. None when
    gdb cannot attach."""
    before = program.log().count("Total (incl. mmap):")
    result = subprocess.run(["gdb", "-p", str(program.pid), "-batch", "-nx",
                             "-ex", "call (int) malloc_trim(0)", "-ex", "call (void) malloc_stats()"],
                            capture_output=True, timeout=120)
    if result.returncode != 0:
        return None
    try:
        e2e.wait_for(lambda: program.log().count("Total (incl. mmap):") > before, "malloc_stats", timeout=10)
    except e2e.Failure:
        return None
    tail = program.log().rsplit("Total (incl. mmap):", 1)[1]
    match = re.search(r"in use bytes\s*=\s*(\d+)", tail)
    return int(match.group(1)) / 1024 if match else None


def sample(program):
    """(private KiB, live heap KiB) of the program's own process. The
    private memory is read after the trim as well, so freed pages inside the
    heap no longer count."""
    heap = heap_in_use_kib(program)
    values = []
    for i in range(SAMPLES):
        if i:
            time.sleep(0.3)
        values.append(private_kib(program.pid))
    return wp.median(values), heap


def slope(points, column):
    """Least-squares KiB per window over the (windows, KiB...) points' column."""
    points = [(p[0], p[column]) for p in points if p[column] is not None]
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)


def shell_cycles(bench, service):
    # The panel opens window n when the bench releases "open-n"; the window's
    # page closes it at once. A granted label, so that its page may close it.
    script = ("for (let n = 0; ; n++) { await signal('open-' + n);"
              " await invoke('pelko_open_window', {url: child(n), label: 'pelko-battle-1',"
              " title: %r, width: 400, height: 300}); }" % CYCLE_TITLE)
    child = service.panel(tag="cycle", splash="auto", cmds=[["pelko_window_ctl", {"op": "close"}]])
    script = "const child = n => %r + '&n=' + n; " % child + script
    shell = bench.shell(service.panel(tag="cycle-main", splash="auto", script=script))
    opened = 0
    points = []
    try:
        shell.wait_log(r"splash: closed after \d+ ms", timeout=60)
        for round_index in range(ROUNDS + 1):
            for _ in range(ROUND):
                service.signal("open-%d" % opened)
                service.wait_report(kind="loaded", tag="cycle", timeout=60,
                                    predicate=lambda r, n=opened: r["url"].endswith("&n=%d" % n))
                e2e.wait_for(lambda: not shell.windows(name=CYCLE_TITLE), "window %d to close" % opened,
                             timeout=60, interval=0.02)
                opened += 1
            time.sleep(SETTLE_S)
            points.append((opened,) + sample(shell))
            print("  shell: %d windows, %.1f MiB private, %.1f MiB live heap"
                  % (opened, points[-1][1] / 1024, (points[-1][2] or 0) / 1024), flush=True)
        return points
    finally:
        wp.stop_tree(shell)


def minimal_cycles(bench, service):
    child = service.panel(tag="cycle", splash="auto")
    program = bench.minimal_run.shell("--cycle", str(ROUND), child, "--title", wp.MINIMAL_TITLE,
                                      service.panel(tag="cycle-main", splash="auto"),
                                      env=dict(wp.WEBVIEW_ENV))
    points = []
    try:
        wp.minimal_loaded_ns(program)
        for round_index in range(ROUNDS + 1):
            os.kill(program.pid, signal.SIGUSR1)
            total = ROUND * (round_index + 1)
            e2e.wait_for(lambda: "cycled %d\n" % total in program.output(), "%d windows" % total,
                         timeout=300, interval=0.05)
            time.sleep(SETTLE_S)
            points.append((total,) + sample(program))
            print("  minimal: %d windows, %.1f MiB private, %.1f MiB live heap"
                  % (total, points[-1][1] / 1024, (points[-1][2] or 0) / 1024), flush=True)
        return points
    finally:
        wp.stop_tree(program)


def main():
    opts = wp.options(__doc__, runs=1)
    bench = wp.Bench("window-memory", opts)
    slopes = {"shell": ([], []), "minimal": ([], [])}
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            shell_points, minimal_points = wp.in_turns(run, lambda: shell_cycles(bench, service),
                                                       lambda: minimal_cycles(bench, service))
            # The first round is the warm-up.
            for name, points in (("shell", shell_points), ("minimal", minimal_points)):
                for column in (1, 2):
                    slopes[name][column - 1].append(slope(points[1:], column))
            print("  run %d: KiB per window: shell %.1f private, %.1f live heap; minimal %.1f private, %.1f live heap"
                  % (run + 1, slopes["shell"][0][-1], slopes["shell"][1][-1],
                     slopes["minimal"][0][-1], slopes["minimal"][1][-1]), flush=True)
    finally:
        bench.stop()
    print("window memory, medians of %d runs, %d windows after a warm-up of %d (UI process):"
          % (opts.runs, ROUND * ROUNDS, ROUND))
    for index, what in enumerate(("private memory", "live heap")):
        shell_kib = wp.median(slopes["shell"][index])
        minimal_kib = wp.median(slopes["minimal"][index])
        print("  %s: shell %.1f KiB per window (goal <= %.0f KiB) %s, minimal %.1f KiB per window,"
              " shell minus minimal %.1f KiB" % (what, shell_kib, GOAL_KIB,
                                                 "met" if shell_kib <= GOAL_KIB else "not met",
                                                 minimal_kib, shell_kib - minimal_kib), flush=True)


if __name__ == "__main__":
    main()
