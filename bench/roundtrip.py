"""Page-command round trip: 10,000 calls of the cheap command plugin:app|name
as a page makes them, `await window.shellHost.invoke("plugin:app|name", {})`,
in batches of 20 (each batch awaited whole), after a warm-up, timed in the
page; against a bare WebKitGTK message-with-reply (the minimal program's
"echo" handler, which answers each message with its own value at once)
called the same way with a message of the same shape. The mean per call
carries the goal; the median and 99th percentile are per batch. The result
is the median over the runs.

The pages are served cross-origin isolated (bench/isolated_service.py), so
the page's clock ticks every 20 us instead of every 1 ms.

Then single calls with a text argument of 1 KiB, 64 KiB and 1 MiB (fewer
calls), to show how the cost grows with the argument.

Goal: the mean per call at most 1.1x the bare echo's."""

import os
import time

import whole_program as wp
from whole_program import e2e

GOAL = 1.1
CALLS = 10000
BATCH = 20
WARM_UP = 25  # batches
# Argument sizes and calls of each.
SIZED = [("1 KiB", 1024, 2000), ("64 KiB", 64 * 1024, 400), ("1 MiB", 1024 * 1024, 40)]

e2e.SERVICE_SCRIPT = os.path.join(wp.HERE, "isolated_service.py")

# Body of the harness's async script function (invoke, report, signal): waits
# for the bench's go, checks the first answer, warms up, then times each call.
TIMING_SCRIPT = """
var call = %(call)s;
function batch() {
  var calls = [];
  for (var j = 0; j < %(batch)d; j++) calls.push(call());
  return Promise.all(calls);
}
await signal("go");
var first = await call();
for (var i = 0; i < %(warm)d; i++) await batch();
var times = new Float64Array(%(calls)d / %(batch)d);
var begin = performance.now();
for (var i = 0; i < times.length; i++) {
  var s = performance.now();
  await batch();
  times[i] = performance.now() - s;
}
var total = performance.now() - begin;
var sized = [];
var shapes = %(sized)s;
for (var n = 0; n < shapes.length; n++) {
  var args = {text: "a".repeat(shapes[n][0])};
  for (var i = 0; i < 5; i++) await call(args);
  var start = performance.now();
  for (var i = 0; i < shapes[n][1]; i++) await call(args);
  sized.push((performance.now() - start) / shapes[n][1]);
}
return {first: first, isolated: self.crossOriginIsolated, total_ms: total, sized_ms: sized,
        times: Array.from(times, function (t) { return Math.round(t * 1000) / 1000; })};
"""

COMMAND = "plugin:app|name"
SHELL_CALL = 'function (args) { return window.shellHost.invoke("%s", args || {}); }' % COMMAND
# The shell's messages hold the command, its arguments and a 32-digit key.
ECHO_CALL = """(function () {
  var channel = window.webkit.messageHandlers.echo;
  return function (args) {
    return channel.postMessage({cmd: "%s", args: args || {}, key: "%s"});
  };
})()""" % (COMMAND, "0123456789abcdef" * 2)


def script(call):
    return TIMING_SCRIPT % {"call": call, "warm": WARM_UP, "calls": CALLS, "batch": BATCH,
                            "sized": [[size, calls] for _, size, calls in SIZED]}


def clear_go(service):
    """Takes the go back, so the next page waits for its own."""
    try:
        os.unlink(os.path.join(service.pages, "e2e", "signal", "go.json"))
    except FileNotFoundError:
        pass


def timings(service, tag):
    report = service.wait_report(kind="script", tag=tag, timeout=240)
    e2e.check(report.get("ok"), "the timing script failed: %r" % report.get("error"))
    value = report["value"]
    e2e.check(value["isolated"], "the page is not cross-origin isolated: its clock is too coarse")
    times = sorted(value["times"])
    e2e.check(len(times) == CALLS // BATCH, "got %d timings" % len(times))
    return {"first": value["first"], "median": wp.median(times), "p99": wp.percentile(times, 0.99),
            "mean": value["total_ms"] / CALLS, "sized": value["sized_ms"]}


def shell_once(bench, service, tag):
    started = time.monotonic_ns()
    shell = bench.shell(service.panel(tag=tag, cmds=[["pelko_app_ready"]], script=script(SHELL_CALL)))
    try:
        bench.watch.wait(shell.pid, started, wp.is_main)
        service.signal("go")
        result = timings(service, tag)
    finally:
        wp.stop_tree(shell)
        clear_go(service)
    e2e.check(isinstance(result["first"], str) and result["first"], "%s answered %r" % (COMMAND, result["first"]))
    return result


def minimal_once(bench, service, tag):
    program = bench.minimal(service.panel(tag=tag, splash="auto", script=script(ECHO_CALL)), echo=True)
    try:
        wp.minimal_loaded_ns(program)
        service.signal("go")
        result = timings(service, tag)
    finally:
        wp.stop_tree(program)
        clear_go(service)
    e2e.check(isinstance(result["first"], dict) and result["first"].get("cmd") == COMMAND,
              "the echo answered %r" % (result["first"],))
    return result


def main():
    opts = wp.options(__doc__, runs=9)
    bench = wp.Bench("roundtrip", opts)
    shell_runs, echo_runs = [], []
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            shell, echo = wp.in_turns(run, lambda: shell_once(bench, service, "rt-shell-%d" % run),
                                      lambda: minimal_once(bench, service, "rt-echo-%d" % run))
            shell_runs.append(shell)
            echo_runs.append(echo)
            print("  run %d: shell batch median %.3f ms p99 %.3f ms, mean per call %.4f ms; "
                  "echo batch median %.3f ms p99 %.3f ms, mean per call %.4f ms"
                  % (run + 1, shell_runs[-1]["median"], shell_runs[-1]["p99"], shell_runs[-1]["mean"],
                     echo_runs[-1]["median"], echo_runs[-1]["p99"], echo_runs[-1]["mean"]), flush=True)
    finally:
        bench.stop()

    def over_runs(results, key):
        return wp.median([r[key] for r in results])

    print("page-command round trip, %d calls per run in batches of %d, medians of %d runs:"
          % (CALLS, BATCH, opts.runs))
    wp.report_ratio("roundtrip mean", over_runs(shell_runs, "mean"),
                    over_runs(echo_runs, "mean"), "ms", goal=GOAL)
    wp.report_ratio("roundtrip batch median", over_runs(shell_runs, "median"),
                    over_runs(echo_runs, "median"), "ms")
    wp.report_ratio("roundtrip batch p99", over_runs(shell_runs, "p99"),
                    over_runs(echo_runs, "p99"), "ms")
    for index, (label, size, calls) in enumerate(SIZED):
        wp.report_ratio("roundtrip mean %s argument" % label,
                        wp.median([r["sized"][index] for r in shell_runs]),
                        wp.median([r["sized"][index] for r in echo_runs]), "ms")
    wp.note("The page clock ticks every 20 us; the means per call (total time / calls)")
    wp.note("are finer than the batch medians, and carry the goal.")


if __name__ == "__main__":
    main()
