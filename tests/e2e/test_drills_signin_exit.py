"""Drills of a shell that ends in the middle of a sign-out everywhere: its
window is closed, or it gets SIGTERM, while the logout is on its way. The
sign-out finishes before the process ends: the record is gone, the marker has
moved (so the other shells are told), no lock is left, and a command-line
sign-out right after answers at once instead of "busy"."""

import glob
import os
import signal

import e2e

USER = "u_e2e_exit_drill_6012"
ACCESS = "at_e2e_exit_drill_access_4b7f"
PANEL_PATH = "/signin/panel"

# Signs in, starts the sign-out without waiting for it, and closes its window
# on the test's signal when asked to.
SCRIPT = """
await invoke("pelko_signin_mint", {access: "%s"});
invoke("pelko_signin_forget", {});
await report("forgetting", {});
if (%s) {
  await signal("close");
  await invoke("pelko_window_ctl", {op: "close"});
}
return true;
"""


def signin_folder(shell):
    folders = glob.glob(os.path.join(shell.home["XDG_RUNTIME_DIR"], "pelko-signin-*"))
    e2e.check_equal(len(folders), 1, "sign-in folders")
    return folders[0]


def ended_during_a_sign_out(run, close_window):
    service = run.service(state={"access_tokens": {ACCESS: USER},
                                 "endpoints": {"/api/auth/logout": {"delay": 3}}})
    script = SCRIPT % (ACCESS, "true" if close_window else "false")
    shell = run.shell(service.panel(path=PANEL_PATH, tag="exit", splash="auto", script=script))
    service.wait_report(kind="forgetting", tag="exit")
    e2e.wait_for(lambda: service.requests("/api/auth/logout"), "the logout at the service")
    if close_window:
        service.signal("close")
        e2e.check_equal(shell.wait_exit(timeout=20), 0, "exit code after the window closed")
    else:
        os.kill(shell.pid, signal.SIGTERM)
        e2e.check_equal(shell.wait_exit(timeout=20), -signal.SIGTERM, "the shell ends by its SIGTERM")

    folder = signin_folder(shell)
    e2e.check(not os.path.exists(os.path.join(folder, "device.lock")), "the lock is left behind")
    with open(os.path.join(folder, "signed-out-at"), encoding="ascii") as f:
        e2e.check(int(f.read()) > 0, "the marker moved")
    e2e.check_equal(len(service.requests("/api/auth/logout")), 1, "logout requests")
    e2e.check(shell.log().count("[pelko-signin] forget: record removed") == 1,
              "the sign-out finished: %r" % shell.log())
    cli = run.shell("--pelko-signin-state", home=shell.home)
    e2e.check_equal(cli.wait_exit(), 0, "exit code of --pelko-signin-state")
    e2e.check_equal(cli.output(), "shared sign-in: signed out\n", "the record after the exit")
    after = run.shell("--pelko-signout", home=shell.home)
    e2e.check_equal(after.wait_exit(timeout=10), 0, "exit code of the next --pelko-signout")
    e2e.check_equal(after.output(), "shared sign-in: signed out (no record)\n", "the next sign-out")
    e2e.check_no_secrets(service, [shell, cli, after], known=(USER, ACCESS))


def case_window_closed_during_a_sign_out(run):
    ended_during_a_sign_out(run, close_window=True)


def case_sigterm_during_a_sign_out(run):
    ended_during_a_sign_out(run, close_window=False)


if __name__ == "__main__":
    e2e.main([case_window_closed_during_a_sign_out, case_sigterm_during_a_sign_out])
