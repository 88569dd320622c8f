"""Chunk download through the bridge: the panel page sends 256 MiB as the
catalogue bridge does (base64 texts of the file's pieces, one
pelko_tolvar_chunk call after another, each waiting for its answer, after a
pelko_tolvar_begin), so the shell decodes them into the download folder;
against the minimal WebKitGTK program's bare "length" message handler, which
takes the same strings in the same message shape and answers their length.
Chunks of 64 KiB, 2 MiB (the catalogue bridge's size) and 8 MiB. Throughput
is timed in the page; the result is the median over the runs.

Goal: at 2 MiB, at least 0.8x the bare message's throughput."""

import json
import os
import time

import whole_program as wp
from whole_program import e2e

GOAL = 0.8
TOTAL_BYTES = 256 * 1024 * 1024
CHUNK_SIZES = [("64 KiB", 64 * 1024), ("2 MiB", 2 * 1024 * 1024), ("8 MiB", 8 * 1024 * 1024)]
GOAL_SIZE = "2 MiB"
DISTINCT = 4  # distinct chunk texts, cycled; the file's content does not matter

# Body of the harness's async script function (invoke, report, signal). The
# chunk texts are made first, as the catalogue bridge makes them (bytes in
# 32 KiB slices through String.fromCharCode, then btoa), and then sent.
TIMING_SCRIPT = """
var send = %(send)s;
var sizes = %(sizes)s;
var total = %(total)d;
function b64(bytes) {
  var text = "";
  for (var i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
function texts(size) {
  var made = [];
  for (var n = 0; n < %(distinct)d; n++) {
    var bytes = new Uint8Array(size);
    for (var i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    made.push(b64(bytes));
  }
  return made;
}
await signal("go");
var results = [];
for (var s = 0; s < sizes.length; s++) {
  var size = sizes[s];
  var made = texts(size);
  var count = total / size;
  await send.begin();
  var first = await send.chunk(made[0]);  // warm-up, not timed
  var begin = performance.now();
  var last = null;
  for (var i = 0; i < count; i++) last = await send.chunk(made[i %% made.length]);
  var ms = performance.now() - begin;
  await send.end();
  results.push({size: size, ms: ms, first: first, last: last});
}
return results;
"""

SHELL_SEND = """{
  begin: function () { return window.shellHost.invoke("pelko_tolvar_begin", {filename: "bench-chunks.exe", total: null}); },
  chunk: function (text) { return window.shellHost.invoke("pelko_tolvar_chunk", {data: text}); },
  end: function () { return window.shellHost.invoke("pelko_tolvar_cancel", {}); }
}"""

# The shell's messages hold the command, its arguments and a 32-digit key.
BARE_SEND = """(function () {
  var channel = window.webkit.messageHandlers.length;
  return {
    begin: function () { return Promise.resolve(); },
    chunk: function (text) { return channel.postMessage({cmd: "pelko_tolvar_chunk", args: {data: text}, key: "%s"}); },
    end: function () { return Promise.resolve(); }
  };
})()""" % ("0123456789abcdef" * 2)


def script(send):
    return TIMING_SCRIPT % {"send": send, "sizes": json.dumps([size for _, size in CHUNK_SIZES]),
                            "total": TOTAL_BYTES, "distinct": DISTINCT}


def clear_go(service):
    try:
        os.unlink(os.path.join(service.pages, "e2e", "signal", "go.json"))
    except FileNotFoundError:
        pass


def throughputs(service, tag, check_last):
    report = service.wait_report(kind="script", tag=tag, timeout=600)
    e2e.check(report.get("ok"), "the chunk script failed: %r" % report.get("error"))
    got = {}
    for entry in report["value"]:
        size = entry["size"]
        check_last(size, entry)
        got[size] = TOTAL_BYTES / (1024 * 1024) / (entry["ms"] / 1000)
    return got


def shell_once(bench, service, tag):
    started = time.monotonic_ns()
    shell = bench.shell(service.panel(tag=tag, cmds=[["pelko_app_ready"]], script=script(SHELL_SEND)))

    def check_last(size, entry):
        # The answer is the bytes received so far: the warm-up chunk and every timed one.
        e2e.check(entry["last"] == size + TOTAL_BYTES,
                  "chunk answers %r, expected %d" % (entry["last"], size + TOTAL_BYTES))
    try:
        bench.watch.wait(shell.pid, started, wp.is_main)
        service.signal("go")
        result = throughputs(service, tag, check_last)
    finally:
        wp.stop_tree(shell)
        clear_go(service)
    return result


def minimal_once(bench, service, tag):
    program = bench.minimal(service.panel(tag=tag, splash="auto", script=script(BARE_SEND)), echo=True)

    def check_last(size, entry):
        e2e.check(entry["last"] == (size + 2) // 3 * 4,
                  "length answered %r for %d bytes" % (entry["last"], size))
    try:
        wp.minimal_loaded_ns(program)
        service.signal("go")
        result = throughputs(service, tag, check_last)
    finally:
        wp.stop_tree(program)
        clear_go(service)
    return result


def main():
    opts = wp.options(__doc__, runs=3)
    bench = wp.Bench("chunk", opts)
    shell_runs, bare_runs = [], []
    try:
        service = bench.shell_run.service()
        for run in range(opts.runs):
            shell, bare = wp.in_turns(run, lambda: shell_once(bench, service, "chunk-shell-%d" % run),
                                      lambda: minimal_once(bench, service, "chunk-bare-%d" % run))
            shell_runs.append(shell)
            bare_runs.append(bare)
            print("  run %d: %s" % (run + 1, "; ".join(
                "%s shell %.0f MiB/s bare %.0f MiB/s" % (label, shell_runs[-1][size], bare_runs[-1][size])
                for label, size in CHUNK_SIZES)), flush=True)
    finally:
        bench.stop()

    print("chunk download through the bridge, %d MiB per size, medians of %d runs:"
          % (TOTAL_BYTES // (1024 * 1024), opts.runs))
    for label, size in CHUNK_SIZES:
        shell = wp.median([r[size] for r in shell_runs])
        bare = wp.median([r[size] for r in bare_runs])
        wp.report_throughput("chunk download %s" % label, shell, bare, "MiB/s",
                             goal=GOAL if label == GOAL_SIZE else None)


if __name__ == "__main__":
    main()
