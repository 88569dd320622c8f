"""Drill: arguments far larger than any page sends (a text at the 64 MiB
limit and past it, a 1 MiB command name), arguments a hostile or reactive
page makes (Proxies, getters that change, replaced built-ins, a sparse array,
a tree of shared references) and an answer nested 200,000 levels deep. Each
call gets exactly one answer, the shell stays up, and no part of a text is
written to the log."""

import os

import e2e

MIB = 1024 * 1024

CALL = """
async function call(cmd, args) {
  try { return {ok: true, value: await invoke(cmd, args)}; }
  catch (e) { e = String(e); return {ok: false, error: e.length > 200 ? e.slice(0, 40) + "..." + e.slice(-40) : e,
                                     length: e.length}; }
}
"""

# {"text":"..."} is 11 units of JSON text more than its text; {"data":"..."} 11.
SCRIPT = CALL + """
var out = {};
out.speak = await call("tts_speak", {text: "a".repeat(64 * %(mib)d - 11)});
out.speak_over = await call("tts_speak", {text: "a".repeat(64 * %(mib)d - 10)});
out.begin = await call("pelko_tolvar_begin", {filename: "big.exe"});
// 64 MiB of base64 less 12 units: 48 MiB of file less 9 bytes.
out.chunk = await call("pelko_tolvar_chunk", {data: "QUJD".repeat(16 * %(mib)d - 3)});
out.bad_chunk = await call("pelko_tolvar_chunk", {data: "QUJD".repeat(16 * %(mib)d - 4) + "QU_D"});
out.cancel = await call("pelko_tolvar_cancel", {});
out.name = await call("x".repeat(%(mib)d), {});
out.after = await call("tts_available", {});
return out;
""" % {"mib": MIB}

# What a page built with a reactive framework, or a hostile one, sends.
ODD_SCRIPT = CALL + """
function reactive(target) {
  return new Proxy(target, {get: function (o, k, r) {
    var v = Reflect.get(o, k, r);
    return v && typeof v === "object" ? reactive(v) : v;
  }});
}
var out = {};
out.proxy = await call("tts_speak", reactive({text: "reactive", lang: "en"}));
out.tag_date = await call("tts_speak", {text: "x", opts: {[Symbol.toStringTag]: "Date", f: function () {}}});
var reads = 0;
out.changing_getter = await call("tts_speak", {get text() { return reads++ ? function () {} : "first"; }});
out.reads = reads;
var grows = {get text() { grows.more = function () {}; return "grows"; }};
out.growing_getter = await call("tts_speak", grows);
out.bigint_getter = await call("tts_speak", {text: "x", get rate() { return 1n; }});
var keys = Object.keys, stringify = JSON.stringify, isArray = Array.isArray;
Object.keys = function () { return []; };
JSON.stringify = function () { return "{}"; };
Array.isArray = function () { return true; };
var replaced = window.shellHost.invoke("tts_speak", {text: "builtins"});
Object.keys = keys; JSON.stringify = stringify; Array.isArray = isArray;
out.replaced = await call("tts_speak", {text: "x"}).then(function () { return replaced; })
  .then(function (v) { return {ok: true, value: v}; }, function (e) { return {ok: false, error: String(e)}; });
var sparse = []; sparse.length = 2e7;
out.sparse = await call("tts_available", {a: sparse});
var tree = {};
for (var i = 0; i < 26; i++) tree = {a: tree, b: tree};
out.tree = await call("tts_available", {tree: tree});
out.over = await call("tts_available", {text: "\\u0001".repeat(12 * %(mib)d)});
out.installed = await call("pelko_tolvar_installed", {});
out.after = await call("tts_available", {});
return out;
""" % {"mib": MIB}

# 200,000 '[' then as many ']': a listing nested past any depth.
DEEP_POWERSHELL = """#!/bin/sh
head -c 200000 /dev/zero | tr '\\0' '['
head -c 200000 /dev/zero | tr '\\0' ']'
"""


def case_huge_arguments_get_their_normal_answers(run):
    record = run.fake_speech()
    service = run.service()
    shell = run.shell(service.panel(tag="huge", script=SCRIPT), path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="huge", timeout=80)
    e2e.check(report["ok"], "the page script failed: %r" % report)
    out = report["value"]
    e2e.check_equal(out["speak"], {"ok": True, "value": None}, "a text at the limit to speak")
    over = "the arguments of command `tts_speak` cannot be sent: more than 64 MiB as JSON text"
    e2e.check_equal(out["speak_over"], {"ok": False, "length": len(over), "error": over}, "a text past the limit")
    e2e.check(out["begin"]["ok"], "begin: %r" % out["begin"])
    e2e.check_equal(out["chunk"], {"ok": True, "value": 48 * MIB - 9}, "a chunk at the limit")
    e2e.check_equal(out["bad_chunk"], {"ok": False, "error": "bad base64", "length": 10},
                    "a chunk at the limit with one bad character at its end")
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


def case_odd_arguments_are_sent_as_one_snapshot_or_refused(run):
    record = run.fake_speech()
    run.fake_program("powershell", DEEP_POWERSHELL)
    service = run.service()
    shell = run.shell(service.panel(tag="odd", script=ODD_SCRIPT), path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="odd", timeout=80)
    e2e.check(report["ok"], "the page script failed: %r" % report)
    out = report["value"]
    unsent = "the arguments of command `%s` cannot be sent: "
    expected = {
        "proxy": {"ok": True, "value": None},
        "tag_date": {"ok": False, "error": unsent % "tts_speak" + "a function at opts.f"},
        "changing_getter": {"ok": True, "value": None},
        "reads": 1,
        "growing_getter": {"ok": True, "value": None},
        "bigint_getter": {"ok": False, "error": unsent % "tts_speak" + "a BigInt at rate"},
        "replaced": {"ok": True, "value": None},
        "sparse": {"ok": False, "error": unsent % "tts_available" + "more than 65536 values"},
        "tree": {"ok": False, "error": unsent % "tts_available" + "more than 65536 values"},
        "over": {"ok": False, "error": unsent % "tts_available" + "more than 64 MiB as JSON text"},
        "after": {"ok": True, "value": True},
    }
    for name, value in expected.items():
        got = dict(out[name]) if isinstance(out[name], dict) else out[name]
        if isinstance(got, dict):
            got.pop("length", None)
        e2e.check_equal(got, value, name)
    # The installed programs' answer nests 200,000 levels: one error answer,
    # or the empty list where the listing's own reading refuses such output.
    installed = out["installed"]
    e2e.check(installed == {"ok": True, "value": []} or
              (not installed["ok"] and "nested more than 512 levels deep" in installed["error"]),
              "the deep answer: %r" % installed)
    with open(record, encoding="utf-8") as f:
        spoken = [line for line in f.read().splitlines() if line != "-C"]
    e2e.check_equal(sorted(spoken), ["-r 0 -- builtins", "-r 0 -- first", "-r 0 -- grows", "-r 0 -- x",
                                     "-r 0 -l en -- reactive"], "what the speech program was asked")
    e2e.check(shell.running(), "the shell ended")


if __name__ == "__main__":
    e2e.main([case_huge_arguments_get_their_normal_answers,
              case_odd_arguments_are_sent_as_one_snapshot_or_refused])
