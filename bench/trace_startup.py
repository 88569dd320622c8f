"""Start-up trace: where the time from exec to the first window mapped and to
the panel page's first report goes, for the shell and for the minimal
WebKitGTK program, and what the UI process's memory is made of once the
panel is open. Not a ratio benchmark (bench/run.sh does not run it): the
tracing itself slows both programs down, so read the steps against each
other, not as absolute figures.

For each program, after a warm-up run: one run under
`strace -f -ttt --seccomp-bpf` (exec, connect, clone and the libraries
opened), with the window mappings from map_watch and the service's receipt
of the first report on the same clock; then one run where the UI process's
/proc/<pid>/smaps is read with the panel open (the shell's splash closed)
and summed by kind of mapping.

    bash tests/e2e/run_in_netns.sh --timeout 600 python3 bench/trace_startup.py \\
        --binary build-bench/lumora-studio --minimal build-bench/bench/minimal_webview \\
        --watcher build-bench/bench/map_watch [--runs 3]

With --perf, the UI process of each traced run is also sampled with
`perf record -e cpu-clock` up to its first window mapped, and the share of
samples by library is printed.
"""

import collections
import os
import re
import subprocess
import sys
import time

import whole_program as wp
from whole_program import e2e

TRACED = "execve,connect,clone,clone3,openat"
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")


def strace_prefix(path):
    return ["strace", "-f", "-ttt", "--seccomp-bpf", "-e", "trace=" + TRACED, "-o", path]


def read_trace(path):
    """[(pid, wall seconds, call text)] of an strace -f -ttt log."""
    events = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if m:
                events.append((int(m.group(1)), float(m.group(2)), m.group(3)))
    return events


def milestones(events):
    """The steps of a start, each the first event that marks it, in seconds
    after the program's own exec."""
    if not events:
        return []
    root = events[0][0]
    zero = events[0][1]
    steps = []
    seen = set()

    def mark(name, t):
        if name not in seen:
            seen.add(name)
            steps.append((name, t - zero))

    last_lib = None
    libs = 0
    for pid, t, call in events:
        if pid == root and call.startswith("openat(") and ".so" in call and "= -1" not in call:
            libs += 1
            last_lib = t
        if pid == root and call.startswith("connect(") and "X11-unix" in call:
            mark("UI: display connection (gtk_init)", t)
        if pid == root and call.startswith("connect(") and "bus" in call.lower():
            mark("UI: first session-bus connection", t)
        if pid == root and call.startswith("openat(") and "vazirmatn" in call:
            mark("UI: font asset read", t)
        if call.startswith("execve(") and "WebKitNetworkProcess" in call:
            mark("network process exec", t)
        if call.startswith("execve(") and "WebKitWebProcess" in call:
            name = "web process exec"
            n = sum(1 for s in seen if s.startswith(name))
            mark("%s #%d" % (name, n + 1), t)
        if pid != root and call.startswith("connect(") and "sin_port=htons(443)" in call:
            mark("first connection to the service (network process)", t)
    if last_lib is not None:
        steps.append(("UI: libraries opened (%d), last at" % libs, last_lib - zero))
    bus = [t - zero for pid, t, call in events
           if pid == root and call.startswith("connect(") and "AF_UNIX" in call and "X11" not in call]
    steps.append(("UI: unix-socket connections (bus, keyring, ...) count %d" % len(bus),
                  bus[-1] if bus else 0.0))
    return sorted(steps, key=lambda s: s[1])


def smaps_split(pid):
    """KiB of Pss of one process by kind of mapping."""
    kinds = collections.Counter()
    name = None
    try:
        with open("/proc/%d/smaps" % pid, encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.split()
                if not fields:
                    continue
                if re.match(r"^[0-9a-f]+-[0-9a-f]+$", fields[0]):
                    name = fields[5] if len(fields) > 5 else "[anon]"
                elif fields[0] == "Pss:":
                    kinds[classify(name)] += int(fields[1])
    except OSError:
        pass
    return kinds


def classify(name):
    if name in ("[heap]",):
        return "heap (brk)"
    if name == "[anon]":
        return "anonymous (malloc arenas, JS, GPU-less buffers)"
    if name.startswith("/memfd:") or name.startswith("/dev/shm"):
        return "shared memory (memfd, shm)"
    if ".so" in name or "lumora-studio" in name or "minimal_webview" in name:
        return "program and libraries: " + os.path.basename(name).split(".so")[0]
    if name.startswith("["):
        return name
    return "other files: " + os.path.basename(name)


def summarize(kinds, limit=14):
    libs = sum(v for k, v in kinds.items() if k.startswith("program and libraries"))
    rows = [(k, v) for k, v in kinds.items() if not k.startswith("program and libraries")]
    rows.append(("program and libraries (all)", libs))
    top_libs = sorted(((k, v) for k, v in kinds.items() if k.startswith("program and libraries")),
                      key=lambda kv: -kv[1])[:limit]
    return sorted(rows, key=lambda kv: -kv[1]), top_libs


def is_first(kind):
    return wp.is_splash if kind == "shell" else (lambda event: True)


def start(bench, service, kind, tag, prefix=()):
    """The shell (its first page the panel) or the minimal program, run
    through prefix (a tracer) when one is given."""
    run = bench.shell_run if kind == "shell" else bench.minimal_run
    saved = run.binary
    if prefix:
        run.binary = prefix[0]
    try:
        lead = list(prefix[1:]) + ([saved] if prefix else [])
        if kind == "shell":
            return run.shell(*(lead + [service.panel(tag=tag, splash="auto")]))
        return run.shell(*(lead + ["--title", wp.MINIMAL_TITLE, service.panel(tag=tag, splash="auto")]),
                         env=dict(wp.WEBVIEW_ENV))
    finally:
        run.binary = saved


def run_traced(bench, service, kind, tag, folder, use_perf):
    trace = os.path.join(folder, "%s.strace" % kind)
    started_wall = time.time()
    started = time.monotonic_ns()
    program = start(bench, service, kind, tag)
    perf = None
    try:
        if use_perf:
            perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-g",
                                     "-p", str(program.pid), "-o",
                                     os.path.join(folder, "%s.perf" % kind)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = bench.watch.wait(program.pid, started, is_first(kind), timeout=90.0)
        if perf:
            perf.send_signal(2)
            perf.wait()
        report = wp.first_report_wall(service, tag)
    finally:
        if perf and perf.poll() is None:
            perf.send_signal(2)
            perf.wait()
        wp.stop_tree(program)
    return first, (first["ns"] - started) / 1e6, (report - started_wall) * 1000, trace


def main():
    use_perf = "--perf" in sys.argv
    if use_perf:
        sys.argv.remove("--perf")
    opts = wp.options(__doc__, runs=1)
    bench = wp.Bench("trace", opts)
    folder = os.path.join(os.environ["E2E_RUN_DIR"], "trace-files")
    os.makedirs(folder, exist_ok=True)
    try:
        service = bench.shell_run.service()
        # Warm-up: caches, fonts, TLS.
        for kind in ("shell", "minimal"):
            run_traced(bench, service, kind, "trace-warm-%s" % kind, folder, False)
        for kind in ("shell", "minimal"):
            tag = "trace-%s" % kind
            trace = os.path.join(folder, "%s.strace" % kind)
            started_wall = time.time()
            started = time.monotonic_ns()
            program = start(bench, service, kind, tag, strace_prefix(trace))
            try:
                # strace runs the program: its windows carry the pid of strace's child.
                child = e2e.wait_for(lambda: [p for p in wp.process_tree(program.pid) if p != program.pid],
                                     "the traced program to start", 30.0, interval=0.005)[0]
                first = bench.watch.wait(child, started, is_first(kind), timeout=90.0)
                report = wp.first_report_wall(service, tag)
            finally:
                wp.stop_tree(program)
            events = read_trace(trace)
            zero_wall = events[0][1] if events else started_wall
            shift_ms = (zero_wall - started_wall) * 1000
            print("== %s, traced (ms after its exec; strace slows every step)" % kind)
            for name, t in milestones(events):
                print("  %8.1f  %s" % (t * 1000, name))
            print("  %8.1f  first window mapped" % ((first["ns"] - started) / 1e6 - shift_ms))
            print("  %8.1f  the panel's first report at the service" %
                  ((report - started_wall) * 1000 - shift_ms), flush=True)
        if use_perf:
            for kind in ("shell", "minimal"):
                _, window_ms, _, _ = run_traced(bench, service, kind, "trace-perf-%s" % kind, folder, True)
                print("== %s, cpu-clock samples of the UI process to its first window (%.0f ms)"
                      % (kind, window_ms))
                out = subprocess.run(["perf", "report", "-q", "-i", os.path.join(folder, "%s.perf" % kind),
                                      "--no-children", "-g", "none", "--sort", "dso", "--stdio"],
                                     capture_output=True, text=True).stdout
                for line in out.splitlines()[:16]:
                    if line.strip() and not line.startswith("#"):
                        print("  " + line.strip())
        # Memory of the UI process, panel open.
        split = {}
        network = {}
        for kind in ("shell", "minimal"):
            tag = "trace-mem-%s" % kind
            started = time.monotonic_ns()
            program = start(bench, service, kind, tag)
            try:
                if kind == "shell":
                    bench.watch.wait(program.pid, started, wp.is_main)
                    program.wait_log(r"splash: closed after \d+ ms")
                else:
                    wp.minimal_loaded_ns(program)
                time.sleep(3.0)
                kinds = smaps_split(program.pid)
                threads = collections.Counter()
                for task in os.listdir("/proc/%d/task" % program.pid):
                    try:
                        with open("/proc/%d/task/%s/comm" % (program.pid, task)) as f:
                            threads[f.read().strip()] += 1
                    except OSError:
                        pass
                tree = wp.tree_pss(program.pid)
                network[kind] = collections.Counter()
                for pid, (name, _) in tree.items():
                    if name.startswith("WebKitNetwork"):
                        network[kind] += smaps_split(pid)
            finally:
                wp.stop_tree(program)
            split[kind] = kinds
            rows, libs = summarize(kinds)
            print("== %s UI process Pss %.1f MiB by mapping (tree: %s)" % (
                kind, sum(kinds.values()) / 1024,
                ", ".join("%s %.1f" % (n, k / 1024) for n, k in tree.values())))
            print("  threads: %d (%s)" % (sum(threads.values()), ", ".join(
                "%s %d" % (n, c) for n, c in threads.most_common())))
            for name, kib in rows:
                print("  %7.1f MiB  %s" % (kib / 1024, name))
            for name, kib in libs:
                print("  %7.1f MiB    %s" % (kib / 1024, name[len("program and libraries: "):]))
        for what, parts in (("UI process", split), ("network process", network)):
            print("== %s Pss, shell minus minimal, by mapping (differences of 0.1 MiB or more)" % what)
            names = set(parts["shell"]) | set(parts["minimal"])
            for name in sorted(names, key=lambda n: parts["minimal"].get(n, 0) - parts["shell"].get(n, 0)):
                diff = parts["shell"].get(name, 0) - parts["minimal"].get(name, 0)
                if abs(diff) >= 102:
                    print("  %+7.1f MiB  %s" % (diff / 1024, name))
    finally:
        bench.stop()


if __name__ == "__main__":
    main()
