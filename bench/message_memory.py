"""Memory of one page message: the UI process's peak resident memory while
the panel page makes one call whose arguments a few bytes of script can
make huge (a sparse array of 2e7 holes, a 26-level tree of shared
references, a 64 MiB text), against the same process making one cheap call.
Each case runs in a fresh shell: the panel page loads, the UI process's peak
(VmHWM) is reset through /proc/PID/clear_refs, the page makes its call, and
the peak's growth over the resident size before the call is read once the
call has been answered.

Printed: the growth in MiB, and for the calls that are sent its multiple of
the arguments' size as JSON text (the size the page and the host count)."""

import os
import time

import whole_program as wp
from whole_program import e2e

MIB = 1024 * 1024
SETTLE_S = 1.5

CALL = """
await signal("go");
var args = (function () { %s })();
try { return {ok: true, value: await invoke(%s, args)}; }
catch (e) { return {ok: false, error: String(e).slice(0, 200)}; }
"""

# name, command, script making the arguments, their size as JSON text
CASES = [
    ("cheap call", "plugin:app|name", "return {};", 2),
    ("2e7-hole sparse array", "tts_available", "var s = []; s.length = 2e7; return {a: s};",
     8 + 5 * 20000000 - 1 + 2),
    ("26-level shared tree", "tts_available",
     "var t = {}; for (var i = 0; i < 26; i++) t = {a: t, b: t}; return t;", None),
    ("64 MiB text (over the limit by 11)", "tts_speak", "return {text: 'a'.repeat(64 * %d)};" % MIB,
     64 * MIB + 11),
    ("text at the 64 MiB limit", "tts_speak", "return {text: 'a'.repeat(64 * %d - 11)};" % MIB, 64 * MIB),
    ("text at the limit, Persian letters", "tts_speak", "return {text: 'ب'.repeat(64 * %d - 11)};" % MIB,
     64 * MIB),
    ("65534 numbers (at the value limit)", "tts_speak", "return {a: new Array(65534).fill(0)};",
     2 * 65534 - 1 + 2 + 6),
]


def status_kib(pid, field):
    with open("/proc/%d/status" % pid, encoding="utf-8") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def once(bench, service, tag, command, make_args):
    started = time.monotonic_ns()
    script = CALL % (make_args, '"%s"' % command)
    shell = bench.shell(service.panel(tag=tag, cmds=[["pelko_app_ready"]], script=script),
                        path_dirs=[bench.shell_run.fake_dir])
    try:
        bench.watch.wait(shell.pid, started, wp.is_main)
        time.sleep(SETTLE_S)
        with open("/proc/%d/clear_refs" % shell.pid, "w") as f:
            f.write("5")  # resets the peak resident size to the current one
        before = status_kib(shell.pid, "VmRSS")
        service.signal("go")
        report = service.wait_report(kind="script", tag=tag, timeout=240)
        e2e.check(report.get("ok"), "the page script failed: %r" % report.get("error"))
        peak = status_kib(shell.pid, "VmHWM")
        e2e.check(shell.running(), "the shell ended")
    finally:
        wp.stop_tree(shell)
        try:
            os.unlink(os.path.join(service.pages, "e2e", "signal", "go.json"))
        except FileNotFoundError:
            pass
    return report["value"], (peak - before) / 1024.0


def main():
    opts = wp.options(__doc__, runs=3)
    bench = wp.Bench("message_memory", opts)
    bench.shell_run.fake_speech()
    results = {}
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            for index, (name, command, make_args, _) in enumerate(CASES):
                answer, growth = once(bench, service, "mm-%d-%d" % (run, index), command, make_args)
                results.setdefault(name, []).append(growth)
                print("  run %d: %s: peak +%.1f MiB; %s" % (run + 1, name, growth,
                                                           "answered" if answer["ok"] else answer["error"]),
                      flush=True)
    finally:
        bench.stop()
    print("UI process peak growth for one message, medians of %d runs:" % opts.runs)
    cheap = wp.median(results[CASES[0][0]])
    for name, _, _, size in CASES:
        growth = wp.median(results[name])
        line = "  %s: +%.1f MiB (%.1f MiB over the cheap call)" % (name, growth, growth - cheap)
        if size and size > 1000:
            line += ", %.2fx its JSON text (%.1f MiB)" % ((growth - cheap) * MIB / size, size / MIB)
        print(line)


if __name__ == "__main__":
    main()
