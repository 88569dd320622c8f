"""Drill: the shell starts in a folder that holds programs named like the ones
it runs ("reg", "cmd", "powershell", "explorer.exe", "which", "spd-say",
"xdg-open"), and PATH has an empty element, "." and a relative folder that
hold them too. None of them may ever run: every command that would start one
answers as if the program were absent."""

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


if __name__ == "__main__":
    e2e.main([case_programs_in_the_working_folder_never_run, case_launch_path_holding_nul_starts_nothing])
