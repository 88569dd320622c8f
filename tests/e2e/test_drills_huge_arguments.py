"""Drill: arguments far larger than any page sends (a 64 MiB text, a 1 MiB
command name). Each gets its normal answer, the shell stays up, and no part
of the text is written to the log."""

import os

import e2e

MIB = 1024 * 1024

SCRIPT = """
async function call(cmd, args) {
  try { return {ok: true, value: await invoke(cmd, args)}; }
  catch (e) { e = String(e); return {ok: false, error: e.length > 200 ? e.slice(0, 40) + "..." + e.slice(-40) : e,
                                     length: e.length}; }
}
var out = {};
out.speak = await call("tts_speak", {text: "a".repeat(64 * %(mib)d)});
out.begin = await call("pelko_tolvar_begin", {filename: "big.exe"});
// 64 MiB of base64: 48 MiB of file.
out.chunk = await call("pelko_tolvar_chunk", {data: "QUJD".repeat(16 * %(mib)d)});
out.bad_chunk = await call("pelko_tolvar_chunk", {data: "QUJD".repeat(16 * %(mib)d - 1) + "QU_D"});
out.cancel = await call("pelko_tolvar_cancel", {});
out.name = await call("x".repeat(%(mib)d), {});
out.after = await call("tts_available", {});
return out;
""" % {"mib": MIB}


def case_huge_arguments_get_their_normal_answers(run):
    record = run.fake_speech()
    service = run.service()
    shell = run.shell(service.panel(tag="huge", script=SCRIPT), path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="huge", timeout=80)
    e2e.check(report["ok"], "the page script failed: %r" % report)
    out = report["value"]
    e2e.check_equal(out["speak"], {"ok": True, "value": None}, "a 64 MiB text to speak")
    e2e.check(out["begin"]["ok"], "begin: %r" % out["begin"])
    e2e.check_equal(out["chunk"], {"ok": True, "value": 48 * MIB}, "a 64 MiB chunk")
    e2e.check_equal(out["bad_chunk"], {"ok": False, "error": "bad base64", "length": 10},
                    "a 64 MiB chunk with one bad character at its end")
    e2e.check_equal(out["cancel"], {"ok": True, "value": None}, "cancel")
    name_error = "Command " + "x" * MIB + " not allowed by ACL"
    e2e.check_equal(out["name"]["length"], len(name_error), "the refusal of a 1 MiB name")
    e2e.check(not out["name"]["ok"] and out["name"]["error"].startswith("Command xxx"), repr(out["name"]))
    e2e.check_equal(out["after"], {"ok": True, "value": True}, "the next call")
    # Only the first 400 characters are spoken.
    with open(record, encoding="utf-8") as f:
        spoken = [line for line in f.read().splitlines() if line != "-C"]
    e2e.check_equal(spoken, ["-r 0 -- " + "a" * 400], "what the speech program was asked")
    e2e.check(not os.path.exists(os.path.join(shell.home["TMPDIR"], "pelko-tolvar", "big.exe")),
              "the cancelled download is still there")
    e2e.check(shell.running(), "the shell ended")
    log = shell.log()
    e2e.check("a" * 1000 not in log and "x" * 1000 not in log and "QUJD" * 100 not in log,
              "the log holds part of a huge argument (%d bytes of log)" % len(log))


if __name__ == "__main__":
    e2e.main([case_huge_arguments_get_their_normal_answers])
