"""Web downloads: the panel's files go into the user's download folder under
a name that never replaces one already there, never leaves the folder and is
never hidden; a frame of another site inside the panel saves nothing. One log
line each, without the address."""

import json
import os
import re
import resource
import signal

import e2e

# Saves `text` as `name` from this document: a blob address, as pages make files.
SAVE_BLOB = """
var a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([%(text)s], {type: "application/octet-stream"}));
a.download = %(name)s;
document.body.appendChild(a);
a.click();
return a.href.slice(0, 5);
"""


def save_blob(name, text):
    return SAVE_BLOB % {"name": json.dumps(name), "text": json.dumps(text)}


def download_lines(shell):
    return re.findall(r"^download: (.*)$", shell.log(), re.M)


def wait_download_lines(shell, count):
    return e2e.wait_for(lambda: len(download_lines(shell)) >= count and download_lines(shell),
                        "%d download lines in the log" % count)


def folder_files(folder):
    """Name to text, or to the size of a file above 1 KiB."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.getsize(path) > 1024:
            found[name] = os.path.getsize(path)
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            found[name] = f.read()
    return found


def one_at_a_time(saves):
    """Panel steps for each save, each waiting until the test has seen the
    one before it logged (a download that starts cancels a navigation still
    pending, and so one started at once after it)."""
    steps = []
    for i, script in enumerate(saves):
        steps += [{"await": "next-%d" % i}, {"eval": script}]
    return steps


def run_saves(service, shell, count, first_line=0):
    for i in range(count):
        service.signal("next-%d" % i)
        wait_download_lines(shell, first_line + i + 1)
    return download_lines(shell)


def case_panel_downloads_keep_the_users_files(run):
    service = run.service(files={"app/lumora/files/report.csv": "a,b\n1,2\n"})
    same_origin = ("var a = document.createElement('a'); a.href = '/app/lumora/files/report.csv';"
                   " a.download = 'report.csv'; document.body.appendChild(a); a.click(); return 'sent'")
    saves = [save_blob("thesis.odt", "the new thesis"),
             save_blob("../../.profile", "not a profile"),
             save_blob(".thesis.odt", "hidden?"),
             same_origin]
    shell = run.shell(service.panel(tag="dl", splash="auto", cmds=one_at_a_time(saves)))
    downloads = os.path.join(shell.home["HOME"], "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "thesis.odt"), "w", encoding="utf-8") as f:
        f.write("the user's thesis")

    lines = run_saves(service, shell, len(saves))
    e2e.check_equal(lines, ['saved as "thesis (1).odt"', 'saved as "profile"',
                            'saved as "thesis (2).odt"', 'saved as "report.csv"'],
                    "the download lines")
    e2e.check_equal(folder_files(downloads), {
        "thesis.odt": "the user's thesis",
        "thesis (1).odt": "the new thesis",
        "thesis (2).odt": "hidden?",
        "profile": "not a profile",
        "report.csv": "a,b\n1,2\n",
    }, "the download folder")
    e2e.check(not os.path.exists(os.path.join(shell.home["HOME"], ".profile")), "a file left the folder")
    e2e.check(not re.search(r"download:.*(blob:|https:)", shell.log()), "an address in the log")


def case_downloads_that_cannot_end_leave_nothing(run):
    # Past a file-size limit the engine gives a download up without a word;
    # one still running at exit is dropped. Neither leaves its name or the
    # engine's work file; a download between them still saves.
    slow_body = "z" * 4096
    service = run.service(
        files={"app/lumora/files/big.bin": b"x" * (24 << 20)},
        state={"endpoints": {"/app/lumora/files/slow.bin": {
            "body_first": 1024, "body_delay": 60, "body": slow_body,
            "content_type": "application/zip"}}})
    fetch = ("var a = document.createElement('a'); a.href = '/app/lumora/files/%s';"
             " a.download = '%s'; document.body.appendChild(a); a.click(); return 'sent'")
    steps = [{"eval": fetch % ("big.bin", "big.bin")},
             {"await": "small"}, {"eval": save_blob("small.txt", "fits")},
             {"await": "slow"}, {"eval": fetch % ("slow.bin", "slow.bin")},
             {"await": "close"}, ["pelko_window_ctl", {"op": "close"}]]
    previous = (signal.getsignal(signal.SIGXFSZ), resource.getrlimit(resource.RLIMIT_FSIZE))
    # What the shell's processes inherit: a write past the limit is a write error.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, previous[1][1]))
    try:
        shell = run.shell(service.panel(tag="big", splash="auto", cmds=steps))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, previous[1])
        signal.signal(signal.SIGXFSZ, previous[0])
    downloads = os.path.join(shell.home["HOME"], "Downloads")
    e2e.check_equal(wait_download_lines(shell, 1), ["failed (given up by the engine without a reason)"],
                    "the line of the download past the limit")
    e2e.check_equal(folder_files(downloads), {}, "the download folder after it")
    service.signal("small")
    e2e.check_equal(wait_download_lines(shell, 2)[1:], ['saved as "small.txt"'], "the next download")
    service.signal("slow")
    e2e.wait_for(lambda: os.path.exists(os.path.join(downloads, "slow.bin")), "the slow download's name")
    service.signal("close")
    e2e.check_equal(shell.wait_exit(), 0, "exit status")
    e2e.check(re.search(r"^exit: dropped web download$", shell.log(), re.M), "the exit's line for it")
    e2e.check_equal(folder_files(downloads), {"small.txt": "fits"}, "the download folder after exit")
    e2e.check_equal(len(download_lines(shell)), 2, "download lines: %r" % download_lines(shell))


# A page of another site, shown in a frame of the panel: "#blob" saves a
# blob of its own, "#file" a file of its own site.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><body><script>
var a = document.createElement("a");
a.href = location.hash === "#blob" ? URL.createObjectURL(new Blob(["from another site"]))
                                   : "/app/lumora/files/evil.txt";
a.download = location.hash === "#blob" ? "thesis.odt" : "evil.txt";
document.body.appendChild(a); a.click();
</script>"""


def add_frame(src):
    return ("var f = document.createElement('iframe'); f.src = %s;"
            " document.body.appendChild(f); return true" % json.dumps(src))


def own_home(run):
    """HOME and XDG folders made before the shell starts."""
    base = run.new_dir("home")
    home = {}
    for var, sub in {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
                     "XDG_CONFIG_HOME": "config", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}.items():
        home[var] = os.path.join(base, sub)
        os.makedirs(home[var], mode=0o700)
    return home


def case_frames_of_other_sites_save_nothing(run):
    service = run.service(files={"app/lumora/frame/index.html": FRAME_PAGE,
                                 "app/lumora/files/evil.txt": "evil"})
    frame = e2e.FOREIGN_ORIGIN + "/app/lumora/frame"
    saves = [add_frame(frame + "#blob"), add_frame(frame + "#file"), save_blob("thesis.odt", "the panel's own")]
    # The XDG download folder, when the user has one, is where files go.
    home = own_home(run)
    with open(os.path.join(home["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Bargiri"\n')
    shell = run.shell(service.panel(tag="frames", splash="auto", cmds=one_at_a_time(saves)), home=home)
    lines = run_saves(service, shell, len(saves))
    e2e.check_equal(lines, ["refused (not from an admitted origin)"] * 2 + ['saved as "thesis.odt"'],
                    "the download lines")
    home = home["HOME"]
    e2e.check_equal(folder_files(os.path.join(home, "Bargiri")), {"thesis.odt": "the panel's own"},
                    "the download folder")
    e2e.check(not os.path.exists(os.path.join(home, "Downloads")), "files went to ~/Downloads")
    e2e.check_equal(sorted(n for n in os.listdir(home) if not n.startswith(".")), ["Bargiri"],
                    "the home folder")


if __name__ == "__main__":
    e2e.main([case_panel_downloads_keep_the_users_files, case_frames_of_other_sites_save_nothing,
              case_downloads_that_cannot_end_leave_nothing])
