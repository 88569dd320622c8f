"""Installed programs: the 45 MB listing of 500,000 entries, asked for by the
panel page with pelko_tolvar_installed (a fake powershell prints it), timed
in the page from the call to its answer, with the UI process's peak memory
(VmHWM) before and after. Baseline, in the same page of the same shell: the
same listing fetched from the service and read with JSON.parse. The two take
turns at going first; the result is the median over the runs.

No goal: the listing must keep answering; the figures say what it costs."""

import argparse
import json
import os
import sys

import whole_program as wp
from whole_program import e2e

ENTRIES = 500000

SCRIPT = """
await signal("go");
var order = %(order)s, out = {};
for (var i = 0; i < order.length; i++) {
  var begin = performance.now(), list;
  if (order[i] === "query") list = await invoke("pelko_tolvar_installed", {});
  else list = JSON.parse(await (await fetch("/app/lumora/listing.json")).text());
  out[order[i]] = {ms: performance.now() - begin, entries: list.length};
  list = null;
}
return out;
"""


def listing_text():
    entries = [{"key": "Pk%06d" % i, "name": "Pk %d" % i, "version": "1.0", "location": "",
                "icon": "C:\\P%d.exe" % i} for i in range(ENTRIES)]
    return json.dumps(entries, separators=(",", ":"))


def peak_kib(pid):
    return e2e.proc_status(pid, "VmHWM")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True, help="the lumora-studio program")
    parser.add_argument("--runs", type=int, default=3, help="measured runs")
    # bench/run.sh hands every whole-program script these too.
    parser.add_argument("--minimal")
    parser.add_argument("--watcher")
    opts = parser.parse_args()
    if "DISPLAY" not in os.environ or "E2E_RUN_DIR" not in os.environ:
        print("run this through tests/e2e/run_in_netns.sh", file=sys.stderr)
        sys.exit(2)
    bench = e2e.Run(os.path.abspath(opts.binary), os.path.join(os.environ["E2E_RUN_DIR"], "installed"))
    text = listing_text()
    print("listing: %d entries, %.1f MB" % (ENTRIES, len(text) / 1e6), flush=True)
    listing = os.path.join(bench.dir, "listing.json")
    with open(listing, "w", encoding="ascii") as f:
        f.write(text)
    bench.fake_program("powershell", "cat %s\n" % json.dumps(listing))
    query_ms, fetch_ms, peaks, growths = [], [], [], []
    try:
        service = bench.service(files={"app/lumora/listing.json": text})
        for run in range(opts.runs):
            order = ["query", "fetch"] if run % 2 == 0 else ["fetch", "query"]
            tag = "installed-%d" % run
            shell = bench.shell(service.panel(tag=tag, splash="auto", script=SCRIPT % {"order": json.dumps(order)}),
                                path_dirs=[bench.fake_dir])
            service.wait_report(kind="loaded", tag=tag, timeout=60)
            before = peak_kib(shell.pid)
            service.signal("go")
            report = service.wait_report(kind="script", tag=tag, timeout=300)
            e2e.check(report.get("ok"), "the page script failed: %r" % report)
            value = report["value"]
            for name in order:
                e2e.check_equal(value[name]["entries"], ENTRIES, name + " entries")
            after = peak_kib(shell.pid)
            query_ms.append(value["query"]["ms"])
            fetch_ms.append(value["fetch"]["ms"])
            peaks.append(after)
            growths.append(after - before)
            print("  run %d: query %.0f ms, fetch and parse %.0f ms, UI peak %.0f MiB (+%.0f MiB)"
                  % (run + 1, query_ms[-1], fetch_ms[-1], after / 1024, (after - before) / 1024), flush=True)
            shell.stop()
    finally:
        bench.stop()
    print("installed programs, 45 MB listing, medians of %d runs:" % opts.runs)
    wp.report_ratio("installed 45 MB listing time", wp.median(query_ms), wp.median(fetch_ms), "ms")
    wp.note("UI process peak %.0f MiB, of which %.0f MiB during the call"
            % (wp.median(peaks) / 1024, wp.median(growths) / 1024))


if __name__ == "__main__":
    main()
