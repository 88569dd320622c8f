"""Speech as the panel meets it: the speech commands and the page bridge's
"pelko.tts.*" messages reach fake "which" and "spd-say" programs, which
record their argument lists; programs in the shell's working folder never run."""

import json
import os

import e2e

# Each fake appends one JSON line: its name and its arguments.
RECORDER = """#!/usr/bin/env python3
import json, os, sys
with open(os.environ["SPEECH_LOG"], "a", encoding="utf-8") as f:
    f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\\n")
"""

BRIDGE_SCRIPT = """
var pong = new Promise(function (resolve) {
  window.addEventListener("message", function (e) {
    if (e.data && e.data.type === "pelko.tts.pong") resolve(true);
  });
});
window.postMessage({type: "pelko.tts.ping"}, "*");
var answered = await pong;
window.postMessage({type: "pelko.tts.speak", text: "  from the bridge  ", lang: "en-GB", rate: 0.5}, "*");
window.postMessage({type: "pelko.tts.stop"}, "*");
return answered;
"""


def records(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def install_fakes(run, folder, log_env="SPEECH_LOG"):
    for name in ("which", "spd-say"):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(RECORDER.replace("SPEECH_LOG", log_env))
        os.chmod(path, 0o755)


def case_commands_and_bridge_reach_spd_say(run):
    log = os.path.join(run.dir, "speech.jsonl")
    install_fakes(run, run.fake_dir)
    service = run.service()
    run.shell(service.panel(tag="speech", script=BRIDGE_SCRIPT, cmds=[
        ["pelko_app_ready"],
        ["tts_available"],
        ["tts_speak", {"text": "-hello world", "lang": "fa-IR", "rate": 1.5}],
        ["tts_speak", {"text": "   "}],
        ["tts_speak", {"text": "hi", "rate": True}],
        ["tts_stop"],
    ]), path_dirs=[run.fake_dir], env={"SPEECH_LOG": log})
    report = service.wait_report(kind="commands", tag="speech")
    answers = [(r["cmd"], r["ok"], r.get("value"), r.get("error")) for r in report["results"][1:]]
    e2e.check_equal(answers[0], ("tts_available", True, True, None), "tts_available")
    e2e.check_equal(answers[1], ("tts_speak", True, None, None), "tts_speak")
    e2e.check_equal(answers[2], ("tts_speak", True, None, None), "tts_speak of blanks")
    e2e.check(not answers[3][1] and "`rate`" in answers[3][3], "rate true: %r" % (answers[3],))
    e2e.check_equal(answers[4], ("tts_stop", True, None, None), "tts_stop")
    script = service.wait_report(kind="script", tag="speech")
    e2e.check_equal(script.get("value"), True, "pong from the bridge")

    which = ["which", "spd-say"]
    expected = [
        which,                                                   # tts_available; the bridge reuses it
        which, ["spd-say", "-C"],                                # tts_speak: cancel first
        ["spd-say", "-r", "50", "-l", "fa", "--", "-hello world"],
        which,                                                   # blanks: nothing said
        which, ["spd-say", "-C"],                                # tts_stop
        which, ["spd-say", "-C"],                                # the bridge's speak
        ["spd-say", "-r", "-50", "-l", "en", "--", "from the bridge"],
        which, ["spd-say", "-C"],                                # the bridge's stop
    ]
    # The speaking child runs on its own, so its line may come after the next ones.
    got = e2e.wait_for(lambda: len(records(log)) >= len(expected) and records(log),
                       "the speech programs' argument lists")
    e2e.check_equal(sorted(map(json.dumps, got)), sorted(map(json.dumps, expected)), "argument lists")
    e2e.check_equal([r for r in got if "--" not in r], [r for r in expected if "--" not in r],
                    "order of the probes and cancels")


def case_programs_in_the_working_folder_never_run(run):
    # "which" and "spd-say" wait in the shell's working folder; PATH names that
    # folder only by "" and ".". Children get only the absolute PATH entries,
    # so the system's "which" finds no spd-say either: no speech program.
    planted = os.path.join(run.dir, "planted.jsonl")
    service = run.service()
    path = ":.:" + os.environ.get("PATH", "/usr/bin:/bin")
    shell = run.shell(service.panel(tag="planted", cmds=[
        {"await": "go"},
        ["tts_speak", {"text": "hi"}],
        ["tts_stop"],
    ]), env={"PATH": path, "PLANTED_LOG": planted})
    install_fakes(run, shell.dir, log_env="PLANTED_LOG")
    service.signal("go")
    report = service.wait_report(kind="commands", tag="planted")
    answers = [(r["cmd"], r["ok"], r.get("value"), r.get("error")) for r in report["results"][1:]]
    e2e.check_equal(answers, [("tts_speak", False, None, "no tts backend"),
                              ("tts_stop", True, None, None)], "answers")
    e2e.check_equal(records(planted), [], "programs run from the working folder")


def case_without_speech_program(run):
    run.fake_program("which", "exit 1")
    service = run.service()
    run.shell(service.panel(tag="none", cmds=[
        ["tts_available"], ["tts_speak", {"text": "hi"}], ["tts_stop"],
    ]), path_dirs=[run.fake_dir])
    report = service.wait_report(kind="commands", tag="none")
    e2e.check_equal([(r["cmd"], r["ok"], r.get("value"), r.get("error")) for r in report["results"]],
                    [("tts_available", True, False, None), ("tts_speak", False, None, "no tts backend"),
                     ("tts_stop", True, None, None)], "answers without a speech program")


# While "spd-say -C" hangs, a built-in command sent after the stop is answered
# first; the stop is answered once the hanging cancel has been ended. Then a
# burst of speak calls: a command sent after all of them is not kept waiting
# for them, and they are answered in the order they were made.
HANG_SCRIPT = """
var order = [];
var stop = invoke("tts_stop", {}).then(function (v) { order.push(["tts_stop", v]); });
await invoke("plugin:app|name", {}).then(function () { order.push(["name"]); });
await stop;
return order;
"""

BURST_SCRIPT = """
var order = [], speaks = [];
for (var i = 0; i < %(count)d; i++) {
  speaks.push(invoke("tts_speak", {text: "burst " + i}).then((function (n) {
    return function (v) { order.push([n, v]); };
  })(i)));
}
await invoke("plugin:app|name", {}).then(function () { order.push(["name"]); });
await Promise.all(speaks);
return order;
"""

BURST = 300


def case_hanging_cancel_holds_no_other_command(run):
    log = os.path.join(run.dir, "cancel.txt")
    run.fake_program("which", 'test "$1" = spd-say\n')
    run.fake_program("spd-say", 'echo "$*" >> "%s"\n[ "$1" = -C ] && exec /bin/sleep 60\nexit 0\n' % log)
    service = run.service()
    run.shell(service.panel(tag="hang", script=HANG_SCRIPT), path_dirs=[run.fake_dir])
    script = service.wait_report(kind="script", tag="hang")
    e2e.check_equal(script.get("value"), [["name"], ["tts_stop", None]], "order of the answers")
    with open(log, encoding="utf-8") as f:
        e2e.check_equal(f.read().splitlines(), ["-C"], "the cancel")


def case_burst_of_speech_holds_no_other_command(run):
    record = run.fake_speech()
    service = run.service()
    run.shell(service.panel(tag="burst", script=BURST_SCRIPT % {"count": BURST}), path_dirs=[run.fake_dir])
    script = service.wait_report(kind="script", tag="burst", timeout=120)
    order = script.get("value") or []
    e2e.check(["name"] in order[:-1], "the built-in command waited for the whole burst: %r" % order[-3:])
    e2e.check_equal([entry for entry in order if entry != ["name"]], [[i, None] for i in range(BURST)],
                    "the speak answers, in call order")
    e2e.wait_for(lambda: sum(1 for line in open(record, encoding="utf-8") if line.startswith("-r ")) == BURST,
                 "every speech started")


# On a fresh page the bridge's probe is still out when the stop comes: the stop
# must follow the speech, not be dropped.
FRESH_SCRIPT = """
window.postMessage({type: "pelko.tts.speak", text: "fresh"}, "*");
window.postMessage({type: "pelko.tts.stop"}, "*");
return true;
"""


def case_stop_right_after_speak_on_a_fresh_page(run):
    log = os.path.join(run.dir, "speech.jsonl")
    install_fakes(run, run.fake_dir)
    service = run.service()
    run.shell(service.panel(tag="fresh", script=FRESH_SCRIPT), path_dirs=[run.fake_dir], env={"SPEECH_LOG": log})
    service.wait_report(kind="script", tag="fresh")
    which, cancel = ["which", "spd-say"], ["spd-say", "-C"]
    expected = [which, which, cancel, ["spd-say", "-r", "0", "-l", "fa", "--", "fresh"], which, cancel]
    got = e2e.wait_for(lambda: len(records(log)) >= len(expected) and records(log), "the speech programs")
    e2e.check_equal([r for r in got if "--" not in r], [r for r in expected if "--" not in r],
                    "probe, speak's cancel, then the stop's cancel")
    e2e.check(expected[3] in got, "the speech: %r" % got)


if __name__ == "__main__":
    e2e.main([case_commands_and_bridge_reach_spd_say, case_programs_in_the_working_folder_never_run,
              case_without_speech_program, case_hanging_cancel_holds_no_other_command,
              case_burst_of_speech_holds_no_other_command, case_stop_right_after_speak_on_a_fresh_page])
