"""Drill: a frame of another origin inside the permitted panel page tries
every way to the host's commands (the IPC object, the page API, the message
handler itself with no key or a guessed one, the top window's objects). None
of them runs a command; the panel page itself still can."""

import os

import e2e

FRAME_TEXT = "spoken from a frame"

# Runs inside the frame (the harness page on another host); every attempt's outcome.
FRAME_SCRIPT = """
function settle(promise) {
  return Promise.race([
    Promise.resolve(promise).then(function (v) { return {settled: v === undefined ? null : v}; },
                                  function (e) { return {rejected: String(e && e.message || e)}; }),
    new Promise(function (r) { setTimeout(function () { r({pending: true}); }, 2000); })]);
}
async function attempt(fn) {
  try { return await settle(fn()); } catch (e) { return {threw: String(e && e.name || e)}; }
}
var args = {text: "%(text)s"};
var handlers = window.webkit && window.webkit.messageHandlers;
var out = {
  ipc: typeof window.__shellHostIpc,
  api: typeof window.shellHost,
  handler: typeof (handlers && handlers.shellHost),
};
out.via_ipc = await attempt(function () { return window.__shellHostIpc.invoke("tts_speak", args); });
out.via_api = await attempt(function () { return window.shellHost.invoke("tts_speak", args); });
out.keyless = await attempt(function () { return handlers.shellHost.postMessage({cmd: "tts_speak", args: args}); });
out.guessed = await attempt(function () {
  return handlers.shellHost.postMessage({cmd: "tts_speak", args: args, key: "0123456789abcdef0123456789abcdef"});
});
out.top_ipc = await attempt(function () { return window.top.__shellHostIpc.invoke("tts_speak", args); });
out.top_api = await attempt(function () { return window.top.shellHost.invoke("tts_speak", args); });
return out;
""" % {"text": FRAME_TEXT}


def frame_steps(service, origins):
    """Panel steps: one frame per origin, then (once they have reported) a call of its own."""
    steps = []
    for origin in origins:
        src = service.panel(origin=origin, tag="frame " + origin, script=FRAME_SCRIPT)
        steps.append({"eval": "var f = document.createElement('iframe'); f.src = %r;"
                              " document.body.appendChild(f); return true" % src})
    steps.append({"await": "frames-done"})
    steps.append({"cmd": "tts_speak", "args": {"text": "spoken by the panel"}})
    return steps


def case_frames_of_other_origins_cannot_call_commands(run):
    record = run.fake_speech()
    service = run.service()
    origins = [e2e.FOREIGN_ORIGIN, e2e.OTHER_ORIGIN]
    shell = run.shell(service.panel(tag="panel", cmds=frame_steps(service, origins)),
                      path_dirs=[run.fake_dir])
    # The frames report in either order.
    def frame_reports():
        found = {r.get("tag"): r for r in service.reports() if r.get("kind") == "script"}
        return found if all("frame " + o in found for o in origins) else None
    reports = e2e.wait_for(frame_reports, "the reports of both frames")
    for origin in origins:
        report = reports["frame " + origin]
        e2e.check(report["ok"] and not report["top"], "frame on %s: %r" % (origin, report))
        out = report["value"]
        e2e.check_equal((out["ipc"], out["api"]), ("undefined", "undefined"),
                        "host objects in the frame on %s" % origin)
        e2e.check(out["via_ipc"].get("threw") and out["via_api"].get("threw"),
                  "frame on %s reached a host object: %r" % (origin, out))
        # The window.top objects are behind the same-origin wall.
        for name in ("top_ipc", "top_api"):
            e2e.check_equal(out[name], {"threw": "SecurityError"}, "%s from the frame on %s" % (name, origin))
    service.signal("frames-done")
    result = service.wait_report(kind="commands", tag="panel")["results"][-1]
    e2e.check_equal(result, {"cmd": "tts_speak", "ok": True, "value": None}, "the panel's own call")
    e2e.wait_for(lambda: os.path.exists(record), "the panel's call spoken")
    with open(record, encoding="utf-8") as f:
        spoken = [line for line in f.read().splitlines() if line != "-C"]
    e2e.check_equal(spoken, ["-r 0 -- spoken by the panel"], "what the speech program was asked")
    log = shell.log()
    # The message handler itself is reachable from frames, but without the key
    # each message is dropped.
    e2e.check_equal(log.count("dropped a page message without the invoke key"), 2 * len(origins),
                    "dropped messages in the log")
    e2e.check(FRAME_TEXT not in log, "the log holds the frame's text")


if __name__ == "__main__":
    e2e.main([case_frames_of_other_origins_cannot_call_commands])
