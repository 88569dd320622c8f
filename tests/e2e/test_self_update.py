"""The panel streams an update into the shell: every chunk reaches the pages
as a "pelko://update-progress" event, and after install the shell starts the
installer (a fake xdg-open for a ".deb") and ends itself with code 0."""

import json
import os

import e2e


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def case_progress_events_and_exit(run):
    record = os.path.join(run.new_dir("records"), "xdg-open.argv")
    run.fake_program("xdg-open", 'printf "%%s\\n" "$@" > %s\n' % json.dumps(record))
    service = run.service()
    script = """
var events = [];
await window.shellHost.event.listen("pelko://update-progress", function (e) {
  // Reports are stored with sorted keys: note the payload's own order here.
  events.push({ event: e.event, payload: e.payload, keys: Object.keys(e.payload) });
});
var path = await invoke("pelko_update_begin", { filename: "Lumora_2.0.deb", total: 8 });
var counts = [];
counts.push(await invoke("pelko_update_chunk", { data: btoa("abc") }));
counts.push(await invoke("pelko_update_chunk", { data: btoa("defgh") }));
for (var i = 0; i < 100 && events.length < 2; i++) await new Promise(function (r) { setTimeout(r, 50); });
await report("step", { label: "before-install", path: path, counts: counts, events: events });
var installed = await invoke("pelko_update_install");
await report("step", { label: "installed", value: installed });
return installed;
"""
    shell = run.shell(service.panel(tag="update", splash="auto", script=script), path_dirs=[run.fake_dir])
    before = service.wait_report(kind="step", tag="update", label="before-install")
    path = os.path.join(shell.home["TMPDIR"], "pelko-update", "Lumora_2.0.deb")
    e2e.check_equal(before["path"], path, "download path")
    e2e.check_equal(before["counts"], [3, 8], "chunk answers")
    e2e.check_equal([e["event"] for e in before["events"]], ["pelko://update-progress"] * 2, "event names")
    payloads = [e["payload"] for e in before["events"]]
    e2e.check_equal(payloads, [{"received": 3, "total": 8, "percent": 38},
                               {"received": 8, "total": 8, "percent": 100}], "progress payloads")
    e2e.check_equal([e["keys"] for e in before["events"]], [["received", "total", "percent"]] * 2,
                    "payload key order")

    installed = service.wait_report(kind="step", tag="update", label="installed")
    e2e.check_equal(installed["value"], path, "install answer")
    e2e.check_equal(shell.wait_exit(), 0, "exit code after the installer started")
    e2e.check_equal(e2e.wait_for(lambda: os.path.exists(record) and read_lines(record), "xdg-open's arguments"),
                    [path], "xdg-open's arguments")
    with open(path, "rb") as f:
        e2e.check_equal(f.read(), b"abcdefgh", "downloaded file")


def case_failed_install_keeps_the_shell(run):
    service = run.service()
    script = """
await invoke("pelko_update_begin", { filename: "Lumora.AppImage" });
await invoke("pelko_update_chunk", { data: btoa("#!/bin/sh\\nexit 0\\n") });
return await invoke("pelko_update_install").then(function (v) { return "installed " + v; },
                                                  function (e) { return String(e); });
"""
    shell = run.shell(service.panel(tag="appimage", splash="auto", script=script))
    report = service.wait_report(kind="script", tag="appimage")
    e2e.check_equal(report.get("value"), "Failed to start installer: Permission denied",
                    "a downloaded AppImage is not made runnable")
    e2e.check(shell.proc.poll() is None, "the shell keeps running")
    path = os.path.join(shell.home["TMPDIR"], "pelko-update", "Lumora.AppImage")
    e2e.check_equal(os.stat(path).st_mode & 0o111, 0, "no execute bit")


# Every call's outcome, in call order, as "ok VALUE" or the error's text.
SETTLE = """
async function settle(calls) {
  var got = await Promise.allSettled(calls);
  return got.map(function (g) { return g.status === "fulfilled" ? "ok " + JSON.stringify(g.value) : String(g.reason); });
}
"""


def case_second_install_and_late_chunk_are_refused(run):
    # One line per start: the size of the file the installer was given.
    record = os.path.join(run.new_dir("records"), "xdg-open.sizes")
    run.fake_program("xdg-open", 'stat -c %%s "$1" >> %s\n' % json.dumps(record))
    service = run.service()
    script = SETTLE + """
var answers = await settle([
  invoke("pelko_update_begin", { filename: "Lumora_3.deb", total: 3000 }),
  invoke("pelko_update_chunk", { data: btoa("a".repeat(999)) }),
  invoke("pelko_update_chunk", { data: btoa("b".repeat(2001)) }),
  invoke("pelko_update_install"),
  invoke("pelko_update_install"),
  invoke("pelko_update_chunk", { data: btoa("c".repeat(501)) }),
  invoke("pelko_update_begin", { filename: "Lumora_3.deb" }),
]);
await report("step", { label: "answers", answers: answers });
"""
    shell = run.shell(service.panel(tag="twice", splash="auto", script=script), path_dirs=[run.fake_dir])
    path = os.path.join(shell.home["TMPDIR"], "pelko-update", "Lumora_3.deb")
    answers = service.wait_report(kind="step", tag="twice", label="answers")["answers"]
    refused = "update installer already started"
    e2e.check_equal(answers, ["ok " + json.dumps(path), "ok 999", "ok 3000", "ok " + json.dumps(path),
                              refused, refused, refused], "answers in call order")
    e2e.check_equal(shell.wait_exit(), 0, "exit code after the installer started")
    e2e.check_equal(e2e.wait_for(lambda: os.path.exists(record) and read_lines(record), "the installer's start"),
                    ["3000"], "one installer, seeing the bytes that were checked")
    e2e.check_equal(os.path.getsize(path), 3000, "the installer's file is left for it")


def case_chunk_under_a_file_size_limit(run):
    """As under `ulimit -f 4096`: the fifth 1 MiB chunk is a write error the
    page hears, and the shell goes on."""
    service = run.service()
    script = """
await invoke("pelko_update_begin", { filename: "Big.deb" });
var mib = btoa("z".repeat(1024 * 1024));
var answers = [];
for (var i = 0; i < 5; i++) {
  answers.push(await invoke("pelko_update_chunk", { data: mib }).then(function (v) { return v; },
                                                                       function (e) { return String(e); }));
}
return answers;
"""
    shell = run.shell(service.panel(tag="limit", splash="auto", script=script), file_size_limit=4096 * 1024)
    report = shell.wait_report(service, kind="script", tag="limit", timeout=60)
    mib = 1024 * 1024
    e2e.check_equal(report.get("value"), [mib, 2 * mib, 3 * mib, 4 * mib, "File too large"], "chunk answers")
    e2e.check(shell.running(), "the shell keeps running")


if __name__ == "__main__":
    e2e.main([case_progress_events_and_exit, case_failed_install_keeps_the_shell,
              case_second_install_and_late_chunk_are_refused, case_chunk_under_a_file_size_limit])
