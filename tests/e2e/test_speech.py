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


if __name__ == "__main__":
    e2e.main([case_commands_and_bridge_reach_spd_say, case_programs_in_the_working_folder_never_run,
              case_without_speech_program])
