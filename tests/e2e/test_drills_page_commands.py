"""Drills of bad page calls through the real shell: messages without the
per-run invoke key, arguments of the wrong type or shape, and odd command
names. Each ends with a clear answer (or, without the key, none), runs
nothing, and leaves the shell answering the next call."""


import e2e

# The texts a dropped message would have spoken; none may reach the fake
# speech program or the log.
DROPPED = ["keyless drill text", "wrong key drill text", "number key drill text"]

KEY_SCRIPT = """
var channel = window.webkit.messageHandlers.shellHost;
function settle(promise) {
  return Promise.race([
    Promise.resolve(promise).then(function (v) { return {answered: v === undefined ? null : v}; },
                                  function (e) { return {rejected: String(e && e.message || e)}; }),
    new Promise(function (r) { setTimeout(function () { r({pending: true}); }, 2000); })]);
}
function post(message) {
  try { return settle(channel.postMessage(message)); }
  catch (e) { return Promise.resolve({threw: String(e)}); }
}
var out = {};
out.keyless = await post({cmd: "tts_speak", args: {text: %(keyless)s}});
out.wrong_key = await post({cmd: "tts_speak", args: {text: %(wrong)s},
                            key: "00000000000000000000000000000000"});
out.number_key = await post({cmd: "tts_speak", args: {text: %(number)s}, key: 12345});
out.not_an_object = await post("tts_speak");
out.proper = await settle(window.shellHost.invoke("tts_speak", {text: "proper call"}));
return out;
""" % {"keyless": '"%s"' % DROPPED[0], "wrong": '"%s"' % DROPPED[1], "number": '"%s"' % DROPPED[2]}


def spoken(record):
    try:
        with open(record, encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if line != "-C"]
    except FileNotFoundError:
        return []


def case_messages_without_the_invoke_key_run_nothing(run):
    record = run.fake_speech()
    service = run.service()
    shell = run.shell(service.panel(tag="key", script=KEY_SCRIPT), path_dirs=[run.fake_dir])
    out = service.wait_report(kind="script", tag="key")
    e2e.check(out["ok"], "the page script failed: %r" % out)
    value = out["value"]
    e2e.check_equal(value["proper"], {"answered": None}, "a call with the key")
    # WebKit settles the promise of a message that the host dropped without
    # an answer by itself (with undefined), so what counts is that nothing ran.
    for name in ("keyless", "wrong_key", "number_key", "not_an_object"):
        e2e.check("threw" not in value[name], "%s: posting threw %r" % (name, value[name]))
    e2e.wait_for(lambda: spoken(record), "the proper call spoken")
    e2e.check_equal(spoken(record), ["-r 0 -- proper call"], "what the speech program was asked")
    log = shell.log()
    e2e.check_equal(log.count("dropped a page message without the invoke key"), 4, "dropped messages in the log")
    for text in DROPPED:
        e2e.check(text not in log, "the log holds a dropped message's text %r" % text)


NUMBER_ERROR = "expected a non-negative integer"

# (command, arguments, the answer's error; None: answered null)
BAD_ARGUMENTS = [
    ("tts_speak", {"text": 5}, "invalid args `text` for command `tts_speak`: expected a string"),
    ("tts_speak", {}, "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"),
    ("tts_speak", {"text": "x", "rate": "fast"}, "invalid args `rate` for command `tts_speak`: expected a number"),
    ("tts_speak", {"text": "x", "lang": ["fa"]}, "invalid args `lang` for command `tts_speak`: expected a string"),
    ("tts_speak", [1, 2], "invalid args `text` for command `tts_speak`: the arguments must be a JSON object"),
    ("tts_speak", "text", "invalid args `text` for command `tts_speak`: the arguments must be a JSON object"),
    # A rate far out of range is clamped, not refused.
    ("tts_speak", {"text": "edge", "rate": 1e308}, None),
    ("pelko_tolvar_begin", {"filename": "a.exe", "total": -1},
     "invalid args `total` for command `pelko_tolvar_begin`: " + NUMBER_ERROR),
    ("pelko_tolvar_begin", {"filename": "a.exe", "total": 1.5},
     "invalid args `total` for command `pelko_tolvar_begin`: " + NUMBER_ERROR),
    ("pelko_tolvar_begin", {"filename": "a.exe", "total": 1e30},
     "invalid args `total` for command `pelko_tolvar_begin`: " + NUMBER_ERROR),
    ("pelko_tolvar_chunk", {"data": {"x": 1}}, "invalid args `data` for command `pelko_tolvar_chunk`: expected a string"),
    ("pelko_tolvar_chunk", {"data": "!!!!"}, "bad base64"),
    ("pelko_update_begin", {"filename": None},
     "invalid args `filename` for command `pelko_update_begin`: command pelko_update_begin missing required key filename"),
    ("pelko_window_ctl", {"op": 1}, "invalid args `op` for command `pelko_window_ctl`: expected a string"),
    ("pelko_open_window", {"url": True}, "invalid args `url` for command `pelko_open_window`: expected a string"),
    ("pelko_tolvar_launch", {"path": []}, "invalid args `path` for command `pelko_tolvar_launch`: expected a string"),
    ("", {}, "Command  not allowed by ACL"),
    ("tts speak", {}, "Command tts speak not allowed by ACL"),
    ("plugin:", {}, "Command plugin: not allowed by ACL"),
]


def case_bad_arguments_and_names_get_clear_answers(run):
    record = run.fake_speech()
    service = run.service()
    steps = [{"cmd": cmd, "args": args} for cmd, args, _ in BAD_ARGUMENTS]
    steps.append({"cmd": "tts_available"})
    shell = run.shell(service.panel(tag="args", cmds=steps), path_dirs=[run.fake_dir])
    results = service.wait_report(kind="commands", tag="args")["results"]
    e2e.check_equal(len(results), len(steps), "number of answers")
    for (cmd, args, error), result in zip(BAD_ARGUMENTS, results):
        what = "%r with %r" % (cmd, args)
        if error is None:
            e2e.check_equal((result["ok"], result.get("value")), (True, None), what)
        else:
            e2e.check_equal((result["ok"], result.get("error")), (False, error), what)
    e2e.check_equal(results[-1], {"cmd": "tts_available", "ok": True, "value": True}, "the next call")
    e2e.wait_for(lambda: spoken(record), "the edge rate spoken")
    e2e.check_equal(spoken(record), ["-r 100 -- edge"], "the out-of-range rate clamped to 2")
    e2e.check(shell.running(), "the shell ended")


# Speech cuts its text at 400 UTF-16 units, which here splits the emoji's pair.
CUT_TEXT = "b" * 399 + "\ufffd"

SETTLE_SCRIPT = r"""
function settle(make) {
  var settled = [];
  var promise;
  try { promise = make(); } catch (e) { return Promise.resolve({threw: String(e)}); }
  Promise.resolve(promise).then(function (v) { settled.push({resolved: v === undefined ? "undefined" : v}); },
                                function (e) { settled.push({rejected: String(e && e.message || e)}); });
  // Later settlements would show here too.
  return new Promise(function (r) { setTimeout(function () { r(settled); }, 1500); });
}
function call(args) { return settle(function () { return window.shellHost.invoke("tts_speak", args); }); }
var cyclic = {text: "cyclic"};
cyclic.self = cyclic;
var out = {};
out.cut = await call({text: ("b".repeat(399) + "\ud83d\ude00").slice(0, 400)});
window.postMessage({type: "pelko.tts.speak", text: "b".repeat(399) + "\ud83d\ude00"}, "*");
out.function = await call({text: function () {}});
out.symbol = await call({text: Symbol("drill")});
out.node = await call(document.body);
out.cyclic = await call(cyclic);
out.next = await call({text: "next call"});
return out;
"""

UNSENT = "the arguments of command `tts_speak` cannot be sent: "


def case_odd_texts_and_unsendable_arguments_settle_once(run):
    record = run.fake_speech()
    service = run.service()
    shell = run.shell(service.panel(tag="settle", script=SETTLE_SCRIPT), path_dirs=[run.fake_dir])
    out = service.wait_report(kind="script", tag="settle")
    e2e.check(out["ok"], "the page script failed: %r" % out)
    value = out["value"]
    expected = {
        "cut": [{"resolved": None}],
        "function": [{"rejected": UNSENT + "a function at text"}],
        "symbol": [{"rejected": UNSENT + "a Symbol at text"}],
        "node": [{"rejected": UNSENT + "a HTMLBodyElement object"}],
        "cyclic": [{"rejected": UNSENT + "an object that contains itself at self"}],
        "next": [{"resolved": None}],
    }
    for name, settled in expected.items():
        e2e.check_equal(value[name], settled, "how the %s call settled" % name)
    # Both the cut call and the bridge's own cut reach the speech program.
    e2e.wait_for(lambda: len(spoken(record)) == 3, "three texts spoken")
    tails = sorted(line.split(" -- ", 1)[-1] for line in spoken(record))
    e2e.check_equal(tails, sorted([CUT_TEXT, CUT_TEXT, "next call"]), "the texts spoken")
    log = shell.log()
    e2e.check("page message" not in log, "the log holds a page message line: %r" % log[-2000:])
    e2e.check(shell.running(), "the shell ended")


if __name__ == "__main__":
    e2e.main([case_messages_without_the_invoke_key_run_nothing,
              case_bad_arguments_and_names_get_clear_answers,
              case_odd_texts_and_unsendable_arguments_settle_once])
