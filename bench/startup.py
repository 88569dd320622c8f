"""Start-up: from exec to the splash window mapped, to the panel page's
first script reaching the service (the harness's first report), and to the
main window shown after the page's ready call, against the minimal WebKitGTK
program opening one window on the same page (exec to its window mapped, to
the same first report, and to its page loaded). Medians over several runs,
the programs taking turns; the first run of each is a warm-up and not
counted.

Goals: the shell's first window costs at most 1.05x the minimal program's,
and its panel script runs no later than the minimal program's (1.0x)."""

import time

import whole_program as wp
from whole_program import e2e

FIRST_WINDOW_GOAL = 1.05
FIRST_SCRIPT_GOAL = 1.0
SPLASH_FLOOR_MS = 1500.0


def first_report_ms(service, tag, started_wall):
    """Milliseconds from exec to the service's receipt of the page's first
    report."""
    return (wp.first_report_wall(service, tag, 60.0) - started_wall) * 1000


def shell_once(bench, service, tag):
    url = service.panel(tag=tag, cmds=[["pelko_app_ready"]])
    started_wall = time.time()
    started = time.monotonic_ns()
    shell = bench.shell(url)
    try:
        splash = bench.watch.wait(shell.pid, started, wp.is_splash)
        main = bench.watch.wait(shell.pid, started, wp.is_main)
        e2e.check(main["ns"] >= splash["ns"], "the main window came before the splash")
        script = first_report_ms(service, tag, started_wall)
    finally:
        wp.stop_tree(shell)
    return (splash["ns"] - started) / 1e6, (main["ns"] - started) / 1e6, script


def minimal_once(bench, service, tag):
    url = service.panel(tag=tag, splash="auto")
    started_wall = time.time()
    started = time.monotonic_ns()
    program = bench.minimal(url)
    try:
        window = bench.watch.wait(program.pid, started)
        loaded = wp.minimal_loaded_ns(program)
        script = first_report_ms(service, tag, started_wall)
    finally:
        wp.stop_tree(program)
    return (window["ns"] - started) / 1e6, (loaded - started) / 1e6, script


def main():
    opts = wp.options(__doc__, runs=9)
    bench = wp.Bench("startup", opts)
    try:
        service = bench.shell_run.service()
        shell_first, shell_main, minimal_first, minimal_loaded = [], [], [], []
        shell_script, minimal_script = [], []
        for run in range(opts.runs + 1):
            s, m = wp.in_turns(run, lambda: shell_once(bench, service, "startup-shell-%d" % run),
                               lambda: minimal_once(bench, service, "startup-minimal-%d" % run))
            if run == 0:
                continue  # warm-up: caches, fonts, the service's first TLS handshakes
            shell_first.append(s[0])
            shell_main.append(s[1])
            minimal_first.append(m[0])
            minimal_loaded.append(m[1])
            shell_script.append(s[2])
            minimal_script.append(m[2])
            print("  run %d: shell splash %.1f ms, script %.1f ms, main %.1f ms; "
                  "minimal window %.1f ms, script %.1f ms, loaded %.1f ms"
                  % (run, s[0], s[2], s[1], m[0], m[2], m[1]), flush=True)
    finally:
        bench.stop()

    print("start-up, medians of %d runs (exec to window mapped):" % opts.runs)
    wp.report_ratio("startup first window", wp.median(shell_first), wp.median(minimal_first),
                    "ms", goal=FIRST_WINDOW_GOAL)
    wp.report_ratio("startup panel script runs", wp.median(shell_script), wp.median(minimal_script),
                    "ms", goal=FIRST_SCRIPT_GOAL)
    wp.report_ratio("startup main shown", wp.median(shell_main), wp.median(minimal_loaded),
                    "ms")
    wp.note("first window: the shell's splash against the minimal program's window;")
    wp.note("panel script runs: exec to the service receiving the panel page's first report;")
    wp.note("main shown: the shell's main window after the page's ready call against the")
    wp.note("minimal program's page finishing its load (the nearest thing it has).")
    # The splash watchdog keeps the splash for at least 1.5 s, whenever the page is ready.
    beyond = [m - s - SPLASH_FLOOR_MS for m, s in zip(shell_main, shell_first)]
    wp.note("the splash stays at least %.1f s by design, so main shown is bound by it; "
            "main came a median %.1f ms after that floor (counted from the splash)."
            % (SPLASH_FLOOR_MS / 1000, wp.median(beyond)))


if __name__ == "__main__":
    main()
