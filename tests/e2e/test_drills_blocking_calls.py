"""Drill: a page fires 1,500 installed-programs calls at once while the
programs query is slow. They share one run of the query; the shell's thread
count stays within its pools while they are pending, and every call is
answered once the query ends."""

import json
import os

import e2e

CALLS = 1500
# The blocking pool's size; the task workers are one per processor.
BLOCKING_THREADS = 64
# Threads the shell may add besides the pools after its page has loaded (GLib, WebKit).
SLACK = 16

LISTING = [{"key": "SlowApp", "name": "Slow App", "version": "1.0", "location": "C:\\Slow"}]

SCRIPT = """
await signal("fire");
var calls = %(calls)d, ok = 0, wrong = [], failed = [], settled = 0, sample = null;
var all = [];
for (var i = 0; i < calls; i++) {
  all.push(invoke("pelko_tolvar_installed", {}).then(function (value) {
    settled++;
    sample = value;
    if (Array.isArray(value) && value.length === 1 && value[0].key === "SlowApp") ok++;
    else if (wrong.length < 5) wrong.push(value);
  }, function (error) {
    settled++;
    if (failed.length < 5) failed.push(String(error && error.message || error));
  }));
}
await report("fired", {calls: calls});
await signal("release");
await Promise.all(all);
return {ok: ok, settled: settled, wrong: wrong, failed: failed, sample: sample};
"""


def threads_of(pid):
    return e2e.proc_status(pid, "Threads")


def lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def case_many_pending_blocking_calls_keep_threads_bounded(run):
    runs = os.path.join(run.dir, "powershell-runs.txt")
    gate = os.path.join(run.dir, "gate")
    # Each query waits for the gate before it answers, like a slow registry read.
    run.fake_program("powershell", """
echo run >> %(runs)s
while [ ! -e %(gate)s ]; do sleep 0.1; done
printf '%%s\\r\\n' %(listing)s
""" % {"runs": json.dumps(runs), "gate": json.dumps(gate),
       "listing": "'" + json.dumps(LISTING) + "'"})
    service = run.service()
    script = SCRIPT % {"calls": CALLS}
    shell = run.shell(service.panel(tag="many", splash="auto", script=script), path_dirs=[run.fake_dir])
    service.wait_report(kind="loaded", tag="many")
    before = threads_of(shell.pid)
    service.signal("fire")
    service.wait_report(kind="fired", tag="many")

    # One query runs; every call waits for its result.
    e2e.wait_for(lambda: len(lines(runs)) >= 1, "the query to start")
    bound = before + BLOCKING_THREADS + max(2, os.cpu_count() or 1) + SLACK
    highest = [0]

    def bounded():
        highest[0] = max(highest[0], threads_of(shell.pid))
        return highest[0] <= bound
    e2e.check(bounded(), "the shell has %d threads with %d calls pending (bound %d)"
              % (highest[0], CALLS, bound))
    e2e.hold_for(bounded, "the shell's threads stay within %d (highest %d)" % (bound, highest[0]), 1.5)
    e2e.check_equal(len(lines(runs)), 1, "queries run for the pending calls")
    print("threads: %d before the calls, at most %d with %d pending (bound %d)"
          % (before, highest[0], CALLS, bound), flush=True)

    open(gate, "w").close()
    service.signal("release")
    report = service.wait_report(kind="script", tag="many", timeout=80)
    e2e.check(report.get("ok"), "the page script failed: %r" % report)
    value = report["value"]
    e2e.check_equal(value["failed"], [], "failed calls")
    e2e.check_equal(value["wrong"], [], "calls answered with another value")
    e2e.check_equal((value["ok"], value["settled"]), (CALLS, CALLS), "calls answered with the listing")
    e2e.check_equal(value["sample"], LISTING, "one call's answer")
    e2e.check_equal(len(lines(runs)), 1, "queries run for all the calls")
    e2e.check(shell.running(), "the shell ended")


if __name__ == "__main__":
    e2e.main([case_many_pending_blocking_calls_keep_threads_bounded])
