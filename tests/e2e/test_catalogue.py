"""The app catalogue's desktop page drives the install bridge with window
messages: a 50 MiB installer is downloaded in chunks and installed through a
fake cmd, the maker's programs are listed through a fake powershell and one
is started through a fake explorer.exe."""

import json
import os

import e2e

PAGE_PATH = "/app/tolvar-desktop"
INSTALLER_BYTES = 50 * 1024 * 1024

# Posts one request and gathers the bridge's replies until `last` accepts one.
ASK = """
function ask(request, last) {
  return new Promise(function (resolve) {
    var got = [];
    function on(event) {
      var d = event.data;
      if (event.source !== window || !d || d.pelkoTolvarReply !== 1) return;
      got.push(d);
      if (last(d)) { window.removeEventListener("message", on); resolve(got); }
    }
    window.addEventListener("message", on);
    window.postMessage(Object.assign({ pelkoTolvar: 1 }, request), location.origin);
  });
}
var TERMINAL = ["installed", "failed", "cancelled"];
// An install's states in order, how many progress reports came and the last one.
async function install(request, onState) {
  var got = await ask(Object.assign({ op: "install" }, request), function (d) {
    if (d.key === request.key && d.op === "state" && onState) onState(d);
    return d.key === request.key && d.op === "state" && TERMINAL.indexOf(d.state) >= 0;
  });
  var mine = got.filter(function (d) { return d.key === request.key; });
  var progress = mine.filter(function (d) { return d.op === "progress"; });
  return {
    states: mine.filter(function (d) { return d.op === "state"; }),
    progressCount: progress.length,
    lastProgress: progress.length ? progress[progress.length - 1] : null,
  };
}
"""

# A fake cmd: its first act appends its argv, tab-separated, as one line to
# cmd.starts, so every start leaves exactly one line; then it records the
# installer's size at that moment. The second run exits 67 (1603 on Windows
# is 67 in 8 bits).
FAKE_CMD = """
dir=%(dir)s; line=$(printf '%%s\\t' "$@"); printf '%%s\\n' "$line" >> "$dir/cmd.starts"
n=$(wc -l < "$dir/cmd.starts")
stat -c %%s "$5" > "$dir/cmd-$n.size" 2>/dev/null
[ "$n" = 2 ] && exit 67
exit 0
"""

# explorer.exe: one line per start, written first.
FAKE_EXPLORER = """line=$(printf '%%s\\t' "$@"); printf '%%s\\n' "$line" >> %s
"""


def catalogue_service(run, extra=None):
    files = {
        "files/setup.exe": os.urandom(INSTALLER_BYTES),
        "x.exe": b"MZ small installer",
    }
    files.update(extra or {})
    service = run.service(files=files)
    # The catalogue page is the harness page under the catalogue's path.
    page = open(os.path.join(service.pages, "app", "lumora", "index.html"), encoding="utf-8").read()
    service.add_page(PAGE_PATH.lstrip("/") + "/index.html", page)
    return service


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def read_starts(path):
    """The argv of every start a fake recorded, in order."""
    if not os.path.exists(path):
        return []
    return [line.split("\t")[:-1] for line in read_lines(path)]


def case_install_list_and_launch(run):
    record = run.new_dir("records")
    run.fake_program("cmd", FAKE_CMD % {"dir": json.dumps(record)})
    listing = [{"key": "PelkoNote", "name": "پلکو نوت", "version": "3.1", "location": "",
                "icon": '"C:\\Program Files\\Pelko\\Note\\note.exe",0'}]
    run.fake_program("powershell", "printf '\\357\\273\\277%%s\\r\\n' %s\n" % _sh_quote(json.dumps(listing)))
    run.fake_program("explorer.exe", FAKE_EXPLORER % json.dumps(os.path.join(record, "explorer.starts")))
    maker = os.path.join(run.dir, "Pelko Apps")
    os.makedirs(maker)
    for name in ("unins000.exe", "Updater.exe", "app.exe"):
        open(os.path.join(maker, name), "wb").close()

    service = catalogue_service(run)
    script = ASK + """
var r = {};
r.hello = await ask({ op: "hello" }, function (d) { return d.op === "hello"; });
r.first = await install({ key: "k1", url: "/files/setup.exe", size: %(size)d, kind: "app" });
r.second = await install({ key: "k2", url: "/files/setup.exe" });
r.traversal = await install({ key: "k3", url: "/files/..%%2Fx.exe" });
r.foreign = await install({ key: "k4", url: "https://foreign.test/x.exe" });
r.port = await install({ key: "k5", url: "https://app.pelko.test:8443/x.exe" });
r.missing = await install({ key: "k6", url: "/files/none.exe" });
r.encoding = await install({ key: "k7", url: "/files/%%E0%%A4%%A.exe" });
r.installed = await ask({ op: "installed", id: 7 }, function (d) { return d.op === "installed"; });
r.launched = await ask({ op: "launch", id: 8, path: %(maker)s }, function (d) { return d.op === "launched"; });
r.refused = await ask({ op: "launch", id: 9, path: "/usr/bin" }, function (d) { return d.op === "launched"; });
return r;
""" % {"size": INSTALLER_BYTES, "maker": json.dumps('"' + maker + '"')}
    shell = run.shell(service.panel(path=PAGE_PATH, tag="tolvar", splash="auto", script=script),
                      path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="tolvar", timeout=90)
    e2e.check(report.get("ok"), "script failed: %r" % report)
    r = report["value"]
    folder = os.path.join(shell.home["TMPDIR"], "pelko-tolvar")

    e2e.check_equal(r["hello"][-1], {"pelkoTolvarReply": 1, "op": "hello", "ok": True}, "hello")

    first = r["first"]
    e2e.check_equal([s["state"] for s in first["states"]],
                    ["downloading", "verifying", "installing", "installed"], "first install's states")
    e2e.check_equal(first["states"][-1].get("path"), "", "installed path")
    e2e.check_equal(first["lastProgress"], {"pelkoTolvarReply": 1, "op": "progress", "key": "k1",
                                            "received": INSTALLER_BYTES, "total": INSTALLER_BYTES,
                                            "rate": 0}, "final progress")
    installer = os.path.join(folder, "setup.exe")
    # Exactly one start for each install that reached cmd (first, second, ../),
    # none for the refused ones.
    e2e.check_equal(read_starts(os.path.join(record, "cmd.starts")),
                    [["/C", "start", "", "/wait", installer, "/S"],
                     ["/C", "start", "", "/wait", installer, "/S"],
                     ["/C", "start", "", "/wait", os.path.join(folder, "x.exe"), "/S"]],
                    "cmd's starts")
    e2e.check_equal(read_lines(os.path.join(record, "cmd-1.size")), [str(INSTALLER_BYTES)],
                    "installer size while it ran")

    e2e.check_equal(r["second"]["states"][-1],
                    {"pelkoTolvarReply": 1, "op": "state", "key": "k2", "state": "failed",
                     "reason": "installer exit 67"}, "second install")

    e2e.check_equal(r["traversal"]["states"][-1]["state"], "installed", "a ../ name")
    e2e.check(not os.path.exists(os.path.join(shell.home["TMPDIR"], "x.exe")), "nothing outside the folder")

    for key in ("foreign", "port"):
        e2e.check_equal([(s["state"], s.get("reason")) for s in r[key]["states"]],
                        [("failed", "not a Pelko address")], key + " address")
    e2e.check_equal([(s["state"], s.get("reason")) for s in r["missing"]["states"]],
                    [("downloading", None), ("failed", "download 404")], "missing file")
    encoding = r["encoding"]["states"]
    e2e.check(len(encoding) == 1 and encoding[0]["state"] == "failed" and encoding[0]["reason"],
              "bad percent-encoding is answered: %r" % encoding)

    e2e.check_equal(sorted(os.listdir(folder)), [], "every installer is gone afterwards")

    e2e.check_equal(r["installed"][-1]["apps"],
                    [{"key": "PelkoNote", "name": "پلکو نوت", "version": "3.1",
                      "location": "C:\\Program Files\\Pelko\\Note",
                      "icon": '"C:\\Program Files\\Pelko\\Note\\note.exe",0'}], "installed programs")
    e2e.check_equal(r["launched"][-1], {"pelkoTolvarReply": 1, "op": "launched", "id": 8}, "launch")
    explorer = e2e.wait_for(lambda: read_starts(os.path.join(record, "explorer.starts")),
                            "explorer.exe's start")
    e2e.check_equal(explorer, [[os.path.join(maker, "Updater.exe")]], "explorer.exe's starts")
    e2e.check_equal(r["refused"][-1], {"pelkoTolvarReply": 1, "op": "launched", "id": 9,
                                       "error": "not a Pelko program"}, "refused launch")


def case_cancel_during_download(run):
    run.fake_program("cmd", "exit 0\n")
    service = catalogue_service(run)
    script = ASK + """
var result = await install({ key: "c1", url: "/files/setup.exe" }, function (d) {
  if (d.state === "downloading") window.postMessage({ pelkoTolvar: 1, op: "cancel", key: "c1" }, location.origin);
});
var after = await window.shellHost.invoke("pelko_tolvar_chunk", { data: "QUJD" }).then(
  function (v) { return "answered " + v; }, function (e) { return String(e); });
return { states: result.states, chunkAfter: after };
"""
    shell = run.shell(service.panel(path=PAGE_PATH, tag="cancel", splash="auto", script=script),
                      path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="cancel", timeout=60)
    e2e.check(report.get("ok"), "script failed: %r" % report)
    states = report["value"]["states"]
    e2e.check_equal([s["state"] for s in states], ["downloading", "cancelled"], "states")
    e2e.check(states[-1].get("reason"), "a cancelled job says why: %r" % states[-1])
    e2e.check_equal(report["value"]["chunkAfter"], "no download in progress", "the slot is empty")
    folder = os.path.join(shell.home["TMPDIR"], "pelko-tolvar")
    e2e.check(not os.path.isdir(folder) or os.listdir(folder) == [], "no file left behind")


def case_bridge_only_on_the_catalogue_page(run):
    service = catalogue_service(run)
    script = """
var answered = false;
window.addEventListener("message", function (e) { if (e.data && e.data.pelkoTolvarReply === 1) answered = true; });
window.postMessage({ pelkoTolvar: 1, op: "hello" }, location.origin);
await new Promise(function (r) { setTimeout(r, 500); });
return answered;
"""
    service.add_page("app/tolvar-desktopx/index.html",
                     open(os.path.join(service.pages, "app", "lumora", "index.html"), encoding="utf-8").read())
    run.shell(service.panel(path="/app/tolvar-desktopx", tag="other", splash="auto", script=script))
    report = service.wait_report(kind="script", tag="other")
    e2e.check_equal(report.get("value"), False, "no bridge on /app/tolvar-desktopx")


# Every call's outcome, in call order, as "ok VALUE" or the error's text.
SETTLE = """
async function settle(calls) {
  var got = await Promise.allSettled(calls);
  return got.map(function (g) { return g.status === "fulfilled" ? "ok " + JSON.stringify(g.value) : String(g.reason); });
}
"""


def tolvar_shell(run, service, tag, script, **options):
    return run.shell(service.panel(path=PAGE_PATH, tag=tag, splash="auto", script=script), **options)


def case_calls_not_awaited_answer_in_call_order(run):
    service = catalogue_service(run)
    # 32 MiB of "A" decode to 24 MiB of zero bytes.
    script = SETTLE + """
return await settle([
  invoke("pelko_tolvar_begin", { filename: "big.exe" }),
  invoke("pelko_tolvar_chunk", { data: "A".repeat(32 * 1024 * 1024) }),
  invoke("pelko_tolvar_chunk", { data: "QUJD" }),
  invoke("pelko_tolvar_chunk", { data: "!!!!" }),
  invoke("pelko_tolvar_cancel"),
  invoke("pelko_tolvar_chunk", { data: "QUJD" }),
]);
"""
    shell = tolvar_shell(run, service, "order", script)
    report = service.wait_report(kind="script", tag="order", timeout=60)
    folder = os.path.join(shell.home["TMPDIR"], "pelko-tolvar")
    e2e.check_equal(report.get("value"),
                    ["ok " + json.dumps(os.path.join(folder, "big.exe")), "ok 25165824", "ok 25165827",
                     "bad base64", "ok null", "no download in progress"], "answers as if run one at a time")
    e2e.check_equal(os.listdir(folder), [], "the cancel removed the file")


def case_chunk_under_a_file_size_limit(run):
    """As under `ulimit -f 4096`: the fifth 1 MiB chunk is a write error the
    page hears, and the shell goes on."""
    service = catalogue_service(run)
    script = """
await invoke("pelko_tolvar_begin", { filename: "big.exe" });
var mib = btoa("z".repeat(1024 * 1024));
var answers = [];
for (var i = 0; i < 5; i++) {
  answers.push(await invoke("pelko_tolvar_chunk", { data: mib }).then(function (v) { return v; },
                                                                       function (e) { return String(e); }));
}
answers.push(await invoke("pelko_tolvar_cancel"));
return answers;
"""
    shell = tolvar_shell(run, service, "limit", script, file_size_limit=4096 * 1024)
    report = shell.wait_report(service, kind="script", tag="limit", timeout=60)
    mib = 1024 * 1024
    e2e.check_equal(report.get("value"), [mib, 2 * mib, 3 * mib, 4 * mib, "File too large", None],
                    "chunk answers")
    e2e.check(shell.running(), "the shell keeps running")
    e2e.check_equal(os.listdir(os.path.join(shell.home["TMPDIR"], "pelko-tolvar")), [], "cancelled")


# A 6 s installer that notes when it starts and when it ends.
SLOW_CMD = """
dir=%(dir)s; stat -c %%s "$5" > "$dir/started"
sleep 6
echo ended > "$dir/ended"
"""


def case_closing_main_mid_install_waits_for_the_installer(run):
    record = run.new_dir("records")
    run.fake_program("cmd", SLOW_CMD % {"dir": json.dumps(record)})
    service = catalogue_service(run)
    script = """
await invoke("pelko_tolvar_begin", { filename: "slow.exe" });
await invoke("pelko_tolvar_chunk", { data: btoa("MZ slow") });
invoke("pelko_tolvar_install");
await signal("close");
await invoke("pelko_window_ctl", { op: "close" });
"""
    shell = tolvar_shell(run, service, "close", script, path_dirs=[run.fake_dir])
    e2e.wait_for(lambda: os.path.exists(os.path.join(record, "started")), "the installer's start")
    e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(1280, 800), pid=shell.pid)
    service.signal("close")
    shell.wait_log(r"exit: waiting for catalogue installer")
    e2e.check(shell.running(), "the shell waits for the installer")
    e2e.check_equal(shell.wait_exit(timeout=20), 0, "exit code")
    e2e.check(os.path.exists(os.path.join(record, "ended")), "the installer ended before the shell")
    e2e.check_equal(os.listdir(os.path.join(shell.home["TMPDIR"], "pelko-tolvar")), [],
                    "the installer's file is gone")


def case_partial_downloads_are_removed_at_exit(run):
    service = catalogue_service(run)
    script = """
await invoke("pelko_tolvar_begin", { filename: "part.exe", total: 100 });
await invoke("pelko_tolvar_chunk", { data: btoa("half") });
await invoke("pelko_update_begin", { filename: "part.deb", total: 100 });
await invoke("pelko_update_chunk", { data: btoa("half") });
await report("step", { label: "partial" });
await signal("close");
await invoke("pelko_window_ctl", { op: "close" });
"""
    shell = tolvar_shell(run, service, "partial", script)
    service.wait_report(kind="step", tag="partial")
    # Main is shown by then: its close ends the shell.
    e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(1280, 800), pid=shell.pid)
    service.signal("close")
    e2e.check_equal(shell.wait_exit(timeout=10), 0, "exit code")
    for folder, name in (("pelko-tolvar", "catalogue"), ("pelko-update", "update")):
        e2e.check_equal(os.listdir(os.path.join(shell.home["TMPDIR"], folder)), [], folder + " afterwards")
        e2e.check("exit: dropped %s download" % name in shell.log(), "the drop of the %s download is logged" % name)


def _sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


if __name__ == "__main__":
    e2e.main([case_install_list_and_launch, case_cancel_during_download,
              case_bridge_only_on_the_catalogue_page, case_calls_not_awaited_answer_in_call_order,
              case_chunk_under_a_file_size_limit, case_closing_main_mid_install_waits_for_the_installer,
              case_partial_downloads_are_removed_at_exit])
