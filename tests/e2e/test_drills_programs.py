"""Drill: the shell starts in a folder that holds programs named like the ones
it runs ("reg", "cmd", "powershell", "explorer.exe", "which", "spd-say",
"xdg-open"), and PATH has an empty element, "." and a relative folder that
hold them too. None of them may ever run: every command that would start one
answers as if the program were absent."""

import json
import os

import e2e

PROGRAMS = ["reg", "cmd", "powershell", "explorer.exe", "which", "spd-say", "xdg-open"]
# Empty elements (at both ends and in the middle), the working folder and a relative folder.
PATH = ":.:bin::/usr/local/bin:/usr/bin:/bin:"


def plant(folder, marks):
    """Programs in folder that leave a mark; reg would also name Persian."""
    os.makedirs(folder, exist_ok=True)
    for name in PROGRAMS:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\necho "$0 $*" >> "%s"\necho "    Installer Language    REG_SZ    1065"\n'
                    % marks)
        os.chmod(path, 0o755)


def case_programs_in_the_working_folder_never_run(run):
    marks = os.path.join(run.dir, "marks.txt")
    # The shell's folder (its working directory) is made by the harness: plant
    # the programs as soon as it exists, before the shell starts.
    new_dir = run.new_dir

    def planted_dir(prefix):
        path = new_dir(prefix)
        if prefix == "shell":
            plant(path, marks)
            plant(os.path.join(path, "bin"), marks)
        return path
    run.new_dir = planted_dir

    pelko_folder = os.path.join(run.dir, "Pelko Apps")
    os.makedirs(pelko_folder)
    with open(os.path.join(pelko_folder, "app.exe"), "wb") as f:
        f.write(b"MZ")
    steps = [
        ["tts_available"],
        ["tts_speak", {"text": "hello"}],
        ["tts_stop"],
        ["pelko_tolvar_begin", {"filename": "app.exe", "total": 3}],
        ["pelko_tolvar_chunk", {"data": "YWJj"}],
        ["pelko_tolvar_install", {}],
        ["pelko_tolvar_installed", {}],
        ["pelko_tolvar_launch", {"path": pelko_folder}],
        ["pelko_update_begin", {"filename": "update.exe", "total": 3}],
        ["pelko_update_chunk", {"data": "YWJj"}],
        ["pelko_update_install", {}],
    ]
    service = run.service()
    shell = run.shell(service.panel(tag="wd", cmds=steps), env={"PATH": PATH})
    e2e.check(os.path.exists(os.path.join(shell.dir, "reg")), "the programs were not planted")
    loaded = service.wait_report(kind="loaded", tag="wd")
    # The installer language comes from "reg": had it run, this would be "fa".
    e2e.check_equal(loaded["globals"].get("__PK_BOOT_LANG"), "", "the installer language")
    results = {r["cmd"]: r for r in service.wait_report(kind="commands", tag="wd")["results"]}
    for cmd in ("pelko_tolvar_install", "pelko_tolvar_launch", "pelko_update_install"):
        e2e.check(not results[cmd]["ok"] and results[cmd]["error"], "%s: %r" % (cmd, results[cmd]))
    e2e.check_equal(results["pelko_tolvar_installed"]["value"], [], "installed programs without PowerShell")
    e2e.check(shell.running(), "the shell ended")
    e2e.check(not os.path.exists(marks), "programs from the working folder ran:\n%s"
              % (open(marks, encoding="utf-8").read() if os.path.exists(marks) else ""))


def case_launch_path_holding_nul_starts_nothing(run):
    """A page path holding U+0000 names a maker program when cut at the NUL;
    it is not installed, and explorer.exe is never started for it."""
    starts = os.path.join(run.dir, "explorer.starts")
    # The first act of each start is one line with its argv.
    run.fake_program("explorer.exe", 'line=$(printf "%%s\\t" "$@"); printf "%%s\\n" "$line" >> "%s"\n'
                     % starts)
    pelko_folder = os.path.join(run.dir, "Pelko Apps")
    os.makedirs(pelko_folder)
    program = os.path.join(pelko_folder, "app.exe")
    with open(program, "wb") as f:
        f.write(b"MZ")
    steps = [
        ["pelko_tolvar_launch", {"path": program + "\u0000/../../gone"}],
        ["pelko_tolvar_launch", {"path": pelko_folder + "\u0000"}],
        # The same program without the NUL does start, once.
        ["pelko_tolvar_launch", {"path": program}],
    ]
    service = run.service()
    shell = run.shell(service.panel(tag="nul", cmds=steps), path_dirs=[run.fake_dir])
    results = service.wait_report(kind="commands", tag="nul")["results"]
    for result in results[:2]:
        e2e.check_equal((result["ok"], result.get("error")), (False, "not installed"), "launch with NUL")
    e2e.check_equal((results[2]["ok"], results[2].get("value")), (True, None), "launch without NUL")

    def recorded():
        if not os.path.exists(starts):
            return []
        with open(starts, encoding="utf-8") as f:
            return [line.split("\t")[:-1] for line in f.read().splitlines()]
    e2e.wait_for(recorded, "explorer.exe's start")
    e2e.hold_for(lambda: recorded() == [[program]], "explorer.exe started once, with the whole path", 1.0)
    e2e.check(shell.running(), "the shell ended")


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def hung_powershell(run):
    """A powershell that leaves a child holding its output and hangs; it
    writes both pids to the file whose path it returns."""
    pids = os.path.join(run.dir, "pids")
    run.fake_program("powershell", "sleep 3600 &\necho $$ $! > %(p)s.part\nmv %(p)s.part %(p)s\nsleep 3600\n"
                     % {"p": json.dumps(pids)})
    return pids


def wait_pids(pids):
    e2e.wait_for(lambda: os.path.exists(pids), "the query to start")
    with open(pids, encoding="ascii") as f:
        return [int(word) for word in f.read().split()]


def case_installed_outputs_past_the_bounds_answer_the_empty_list(run):
    """Output nested 200,000 deep, output that never ends and 1.5 GB that
    then stays open: each query is ended and answers [], and the shell stays
    up with its memory bounded."""
    runs = os.path.join(run.dir, "runs")
    run.fake_program("powershell", """
echo run >> %(runs)s
case $(wc -l < %(runs)s) in
1) head -c 200000 /dev/zero | tr '\\0' '['; head -c 200000 /dev/zero | tr '\\0' ']' ;;
2) yes '[{"key":"k","name":"Pelko"},' ;;
*) yes '{}' | head -c 1600000000; sleep 3600 ;;
esac
""" % {"runs": json.dumps(runs)})
    script = """
var answers = [];
for (var i = 0; i < 3; i++) answers.push(await invoke("pelko_tolvar_installed", {}));
return answers;
"""
    service = run.service()
    shell = run.shell(service.panel(tag="bounds", splash="auto", script=script), path_dirs=[run.fake_dir])
    report = service.wait_report(kind="script", tag="bounds", timeout=60)
    e2e.check(report.get("ok"), "the page script failed: %r" % report)
    e2e.check_equal(report["value"], [[], [], []], "answers to deep, endless and huge output")
    e2e.check(shell.running(), "the shell ended")
    peak = e2e.proc_status(shell.pid, "VmHWM")
    print("UI process peak: %.0f MiB" % (peak / 1024), flush=True)
    # Reading all of it took the shell to 23 GB; the budget is 64 MiB.
    e2e.check(peak < 1024 * 1024, "the UI process peaked at %d KiB" % peak)
    e2e.check_equal(len(open(runs, encoding="ascii").read().splitlines()), 3, "queries run")


def case_a_query_nobody_waits_for_is_dropped(run):
    """A page asks for the installed programs and reloads while the query
    hangs: the query and the child it left are ended long before its time
    limit, and the reloaded page is answered by a run of its own."""
    pids = hung_powershell(run)
    script = """
if (!sessionStorage.getItem("asked")) {
  sessionStorage.setItem("asked", "1");
  invoke("pelko_tolvar_installed", {});
  await signal("reload");
  location.reload();
  return "reloading";
}
return "reloaded";
"""
    service = run.service()
    shell = run.shell(service.panel(tag="drop", splash="auto", script=script), path_dirs=[run.fake_dir])
    started = wait_pids(pids)
    os.remove(pids)
    service.signal("reload")
    service.wait_report(kind="script", tag="drop", value="reloaded")
    # The query's own time limit is 20 s.
    e2e.wait_for(lambda: all(ended(pid) for pid in started), "the dropped query's processes to end", timeout=10)
    shell.wait_log(r"host: powershell was ended: nobody waits for its output")
    e2e.check(not os.path.exists(pids), "the reloaded page started a query")
    e2e.check(shell.running(), "the shell ended")


def exit_while_a_query_hangs(run, tag, go, **panel):
    """Starts the shell on a panel whose page asks for the installed programs
    and makes the shell exit on the signal `go`; checks that the exit comes
    at once and ends the hung query and its child. Gives the shell."""
    pids = hung_powershell(run)
    service = run.service()
    shell = run.shell(service.panel(tag=tag, splash="auto", **panel), path_dirs=[run.fake_dir])
    started = wait_pids(pids)
    # The user closes main once it shows.
    shell.wait_log(r"splash: closed after \d+ ms")
    service.signal(go)
    e2e.check_equal(shell.wait_exit(timeout=10), 0, "the shell's exit code")
    e2e.wait_for(lambda: all(ended(pid) for pid in started), "the query's processes to end", timeout=5)
    return shell


def case_closing_the_shell_ends_a_hung_query(run):
    """The main window closes while a query hangs: the shell exits at once
    and leaves neither the query nor its child running."""
    steps = [{"eval": "window.shellHost.invoke('pelko_tolvar_installed', {}); return 1"}, {"await": "close"},
             ["pelko_window_ctl", {"op": "close"}]]
    exit_while_a_query_hangs(run, "close", "close", cmds=steps)


def case_exit_for_an_update_ends_a_hung_query(run):
    """The shell exits to let an update install while its page still waits
    for a hung query: the exit does not wait for it, and ends it and its
    child."""
    run.fake_program("xdg-open", "exit 0\n")
    script = """
invoke("pelko_tolvar_installed", {});
await signal("update");
await invoke("pelko_update_begin", { filename: "Lumora_2.0.deb", total: 3 });
await invoke("pelko_update_chunk", { data: btoa("abc") });
return await invoke("pelko_update_install");
"""
    shell = exit_while_a_query_hangs(run, "update", "update", script=script)
    e2e.check("exit: dropped installed-programs query" in shell.log(), "the query was not dropped at exit")


if __name__ == "__main__":
    e2e.main([case_programs_in_the_working_folder_never_run, case_launch_path_holding_nul_starts_nothing,
              case_installed_outputs_past_the_bounds_answer_the_empty_list,
              case_a_query_nobody_waits_for_is_dropped, case_closing_the_shell_ends_a_hung_query,
              case_exit_for_an_update_ends_a_hung_query])
