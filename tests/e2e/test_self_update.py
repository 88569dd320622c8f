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


if __name__ == "__main__":
    e2e.main([case_progress_events_and_exit, case_failed_install_keeps_the_shell])
