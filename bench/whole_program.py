"""Shared pieces of the whole-program benchmarks (startup.py, memory.py,
roundtrip.py): the real shell and the minimal WebKitGTK program, each run
under the end-to-end harness against the local test service, a watcher of
window mappings, process trees and their memory, and the printed ratios.

Run a benchmark through tests/e2e/run_in_netns.sh (bench/run.sh does):

    bash tests/e2e/run_in_netns.sh --timeout 280 python3 bench/startup.py \\
        --binary build-bench/lumora-studio --minimal build-bench/bench/minimal_webview \\
        --watcher build-bench/bench/map_watch [--runs 7]
"""

import argparse
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import e2e  # noqa: E402  (the end-to-end harness)

# The web view defaults the shell sets for itself before WebKit starts; the
# minimal program gets them through its environment, so both render the same way.
WEBVIEW_ENV = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

MINIMAL_TITLE = "Minimal WebView"
SPLASH_SIZE = (640, 400)


def options(description, runs):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--binary", required=True, help="the lumora-studio program")
    parser.add_argument("--minimal", required=True, help="the minimal_webview program")
    parser.add_argument("--watcher", required=True, help="the map_watch program")
    parser.add_argument("--runs", type=int, default=runs, help="measured runs of each program")
    parsed = parser.parse_args()
    if "DISPLAY" not in os.environ or "E2E_RUN_DIR" not in os.environ:
        print("run this through tests/e2e/run_in_netns.sh", file=sys.stderr)
        sys.exit(2)
    for name in ("binary", "minimal", "watcher"):
        path = os.path.abspath(getattr(parsed, name))
        if not os.access(path, os.X_OK):
            print("not an executable program: %s" % path, file=sys.stderr)
            sys.exit(2)
        setattr(parsed, name, path)
    return parsed


class Bench:
    """One benchmark run: a case folder for the shell's runs and one for the
    minimal program's, and the window watcher."""

    def __init__(self, name, opts):
        self.opts = opts
        base = os.path.join(os.environ["E2E_RUN_DIR"], name)
        self.shell_run = e2e.Run(opts.binary, os.path.join(base, "shell"))
        self.minimal_run = e2e.Run(opts.minimal, os.path.join(base, "minimal"))
        self.watch = MapWatch(opts.watcher)

    def shell(self, *args, **kwargs):
        return self.shell_run.shell(*args, **kwargs)

    def minimal(self, url, echo=False, extra=0):
        args = ((["--echo"] if echo else []) + (["--extra", str(extra)] if extra else [])
                + ["--title", MINIMAL_TITLE, url])
        return self.minimal_run.shell(*args, env=dict(WEBVIEW_ENV))

    def stop(self):
        for run in (self.shell_run, self.minimal_run):
            try:
                run.stop()
            except Exception as error:  # stopping never hides the result
                print("bench: stopping: %s" % error, file=sys.stderr)
        self.watch.stop()


# ---------------------------------------------------------------------------
# Window mappings


class MapWatch:
    """map_watch in the background: every top-level window mapped on the
    display, with the monotonic time the server reported it."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        line = self.proc.stdout.readline().decode("utf-8", "replace").strip()
        e2e.check(line == "ready", "map_watch did not start (%r)" % line)
        self.events = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            parts = raw.decode("utf-8", "replace").rstrip("\n").split(" ", 5)
            if len(parts) < 5 or parts[0] != "map":
                continue
            width, height = (int(v) for v in parts[3].split("x"))
            event = {"ns": int(parts[1]), "window": int(parts[2]), "size": (width, height),
                     "pid": int(parts[4]), "name": parts[5] if len(parts) > 5 else ""}
            with self._lock:
                self.events.append(event)

    def wait(self, pid, since_ns, accept=lambda event: True, timeout=60.0):
        """The first mapping of a window of process pid at or after since_ns
        that accept() takes."""
        def probe():
            with self._lock:
                for event in self.events:
                    if event["pid"] == pid and event["ns"] >= since_ns and accept(event):
                        return event
            return None
        return e2e.wait_for(probe, "a window of process %d to be mapped" % pid, timeout, interval=0.01)

    def stop(self):
        e2e._stop_process(self.proc)
        self.proc.stdout.close()


def first_report_wall(service, tag, timeout=90.0):
    """The wall-clock time at which the service received the page's first
    report (the harness's "loaded", sent as its script starts)."""
    def probe():
        for request in service.requests("/__report"):
            try:
                body = json.loads(request["body"])
            except ValueError:
                continue
            if body.get("tag") == tag and body.get("kind") == "loaded":
                return [request["time"]]
        return None
    return e2e.wait_for(probe, "the first report of %s" % tag, timeout, interval=0.01)[0]


def is_splash(event):
    return tuple(event["size"]) == SPLASH_SIZE


def is_main(event):
    return event["name"] == e2e.DISPLAY_NAME_EN and tuple(event["size"]) != SPLASH_SIZE


def minimal_loaded_ns(program, timeout=60.0):
    """The time the minimal program's page finished loading."""
    match = e2e.wait_for(lambda: [line for line in program.output().splitlines()
                                  if line.startswith("loaded ")],
                         "the minimal program's page to load", timeout, interval=0.01)
    return int(match[0].split()[1])


# ---------------------------------------------------------------------------
# Process trees and memory


def _parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    # The name in parentheses may hold blanks; the fields after it are plain.
    return int(text[text.rindex(")") + 2:].split()[1])


def process_tree(root):
    """root and all its descendants that are alive now."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = _parent_of(int(entry))
            if parent is not None:
                parents[int(entry)] = parent
    tree = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return sorted(p for p in tree if os.path.exists("/proc/%d" % p))


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    """Proportional set size of one process in KiB (0 when it is gone)."""
    try:
        with open("/proc/%d/smaps_rollup" % pid, encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss(root):
    """{pid: (name, Pss KiB)} for root and its descendants."""
    return {pid: (process_name(pid), pss_kib(pid)) for pid in process_tree(root)}


def stop_tree(program, grace=10.0):
    """Stops a program started by the harness and waits until the processes
    it started (web and network processes) are gone as well, so that the
    next run starts from a quiet machine. Leftovers are killed by pid."""
    tree = [pid for pid in process_tree(program.pid) if pid != program.pid]
    program.stop()
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        tree = [pid for pid in tree if os.path.exists("/proc/%d" % pid) and not _is_zombie(pid)]
        if not tree:
            return
        time.sleep(0.05)
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            text = f.read()
        return text[text.rindex(")") + 2:].split()[0] == "Z"
    except OSError:
        return True


# ---------------------------------------------------------------------------
# Numbers


def in_turns(run, shell, minimal):
    """Runs both programs once and returns (shell's, minimal's) results. Who
    goes first takes turns with the run, so that neither always starts right
    after the other's tear-down."""
    if run % 2 == 0:
        first = shell()
        return first, minimal()
    first = minimal()
    return shell(), first


def median(values):
    return statistics.median(values)


def percentile(sorted_values, fraction):
    """The value at rank ceil(fraction * n) of a sorted list (nearest rank)."""
    n = len(sorted_values)
    rank = min(n, max(1, math.ceil(fraction * n - 1e-9)))
    return sorted_values[rank - 1]


def _verdict(ratio, goal, higher_is_better):
    if goal is None:
        return "(no goal)"
    if higher_is_better:
        return "(goal >= %.2f) %s" % (goal, "met" if ratio >= goal else "not met")
    return "(goal <= %.2f) %s" % (goal, "met" if ratio <= goal else "not met")


def report_ratio(name, value, baseline, unit, goal=None):
    """Prints the shell's value, the baseline's and the goal (if any), then
    the "ratio" line that bench/run.sh collects (the shell's cost as a
    multiple of the baseline's)."""
    ratio = value / baseline if baseline else float("inf")
    print("  shell %.3f %s, baseline %.3f %s" % (value, unit, baseline, unit))
    print("ratio %s (shell / baseline): %.2f %s" % (name, ratio, _verdict(ratio, goal, False)),
          flush=True)
    return ratio


def report_throughput(name, value, baseline, unit, goal=None):
    """The same for a rate, where more is better: the shell's rate as a
    fraction of the baseline's."""
    ratio = value / baseline if baseline else 0.0
    print("  shell %.3f %s, baseline %.3f %s" % (value, unit, baseline, unit))
    print("ratio %s (shell / baseline): %.2f %s" % (name, ratio, _verdict(ratio, goal, True)),
          flush=True)
    return ratio


def note(text):
    print("  " + text, flush=True)
