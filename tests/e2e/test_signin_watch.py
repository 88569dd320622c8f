"""One sign-in shared by two shells and the command line: a shell signs in,
another starts already signed in, a sign-out made elsewhere brings every
running shell to the panel's sign-in wall; with PELKO_SHARED_SIGNIN=0 a shell
takes no part in any of it. Nothing secret reaches standard error."""

import os
import subprocess

import e2e

USER = "u_e2e_watch_7730"
ACCESS = "at_e2e_watch_access_token_91d4e"
PANEL_PATH = "/signin/panel"
MAIN_SIZE = (1280, 800)  # no window manager maximises it
ELSEWHERE = r"\[pelko-signin\] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def panel(service, tag, cmds=None):
    query = {"tag": tag, "splash": "auto"}
    if cmds:
        query["cmds"] = cmds
    return service.panel(path=PANEL_PATH, **query)


def wait_session(service, tag, since, signed_in):
    """The first "session" report of the page `tag` after report number
    `since` that says signed_in; reports of several shells interleave, so
    each wait scans from `since` on its own."""
    def probe():
        for report in service.reports()[since:]:
            if report.get("kind") == "session" and report.get("tag") == tag \
                    and report.get("signed_in") == signed_in:
                return report
        return None
    return e2e.wait_for(probe, "page %s %s" % (tag, "signed in" if signed_in else "at the wall"))


def sign_out_from_the_command_line(run, home):
    cli = run.shell("--pelko-signout", home=home)
    e2e.check_equal(cli.wait_exit(), 0, "exit code of --pelko-signout")
    return cli


def signed_in_pair(run, service):
    """Shell A signs in on its page (its own session cookie, then the mint);
    shell B, of the same user, starts already signed in by the hand-off."""
    a = run.shell(panel(service, "a", [
        {"await": "signin"},
        {"eval": "document.cookie = 'pelko_session=own-sign-in-of-a; path=/; secure'"},
        ["pelko_signin_mint", {"access": ACCESS}],
        ["pelko_signin_state"]]))
    a.wait_log(r"\[pelko-signin\] start: own sign-in \(no-record\)")
    wait_session(service, "a", 0, False)
    service.signal("signin")
    report = service.wait_report(kind="commands", tag="a")
    e2e.check_equal([r.get("value") for r in report["results"][2:]], [True, {"signed_in": True}],
                    "mint and state of page a")
    # Later loads of page a must not sign in again.
    os.unlink(os.path.join(service.pages, "e2e", "signal", "signin.json"))

    b = run.shell(panel(service, "b"), home=a.home)
    b.wait_log(r"\[pelko-signin\] start: shared session \u2192 ticket hand-off")
    wait_session(service, "b", 0, True)
    return a, b


def red(p):
    return p[0] > 150 and p[1] < 80 and p[2] < 80


def green(p):
    return p[1] > 120 and p[0] < 80 and p[2] < 100


def shows(window, name, run, colour, what):
    """Raises the window (both sit at the origin without a window manager)
    and waits until most of its top left corner has the page's colour."""
    subprocess.run(["xdotool", "windowraise", str(window.id)], capture_output=True, timeout=15)

    def probe():
        corner = e2e.window_shot(window, name, run).crop(0, 0, 400, 300)
        return corner.count(colour) > 0.5 * corner.width * corner.height
    e2e.wait_for(probe, "%s to show %s" % (name, what))


def case_command_line_sign_out_reaches_both_shells(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    a, b = signed_in_pair(run, service)

    shows(e2e.wait_window(e2e.DISPLAY_NAME_EN, size=MAIN_SIZE, pid=b.pid), "signed-in-b", run, green, "the signed-in panel")

    since = len(service.reports())
    cli = sign_out_from_the_command_line(run, a.home)
    e2e.check_equal(cli.output(), "shared sign-in: signed out (record removed)\n", "the sign-out's answer")
    for shell, tag in ((a, "a"), (b, "b")):
        shell.wait_log(ELSEWHERE, timeout=10)
        report = wait_session(service, tag, since, False)
        e2e.check_equal(report["url"], shell.args[1], "page %s after the sign-out" % tag)
    e2e.check_equal(len(service.state().get("revoked", [])) >= 1, True, "logout at the service")

    for shell, name in ((a, "wall-a"), (b, "wall-b")):
        window = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=MAIN_SIZE, pid=shell.pid)
        shows(window, name, run, red, "the sign-in wall")
    for shell in (a, b):
        e2e.check_equal(shell.log().count("signed out elsewhere"), 1, "reactions of %s" % shell.dir)
    e2e.check_no_secrets(service, [a, b, cli], known=(USER, ACCESS))


def case_forget_here_signs_out_the_other_shell(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    a, b = signed_in_pair(run, service)
    since = len(service.reports())
    # Page b leaves through its own command: this shell clears itself and goes to the panel.
    b_here = run.shell(panel(service, "c", [["pelko_signin_forget_here"]]), home=a.home)
    b_here.wait_log(r"\[pelko-signin\] forget: record removed")
    b_here.wait_log(r"\[pelko-signin\] forget: this app clears its cookies now")
    service.wait_report(kind="loaded", url=e2e.DEFAULT_PANEL_URL)
    for shell, tag in ((a, "a"), (b, "b")):
        shell.wait_log(ELSEWHERE, timeout=10)
        wait_session(service, tag, since, False)
    # Its own watch saw the sign-out as already handled (two periods of it).
    e2e.hold_for(lambda: "signed out elsewhere" not in b_here.log(), "no reaction in the shell that left", 3.5)
    e2e.check_no_secrets(service, [a, b, b_here], known=(USER, ACCESS))


def case_switch_off_takes_no_part(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    on = run.shell(panel(service, "on", [["pelko_signin_mint", {"access": ACCESS}]]))
    service.wait_report(kind="commands", tag="on")
    off = run.shell(panel(service, "off", [
        ["pelko_signin_state"], ["pelko_signin_mint", {"access": ACCESS}],
        ["pelko_signin_share", {"ticket": "tk_unused_ticket_of_the_test"}], ["pelko_signin_forget"]]),
        home=on.home, env={"PELKO_SHARED_SIGNIN": " 0\n"})
    report = service.wait_report(kind="commands", tag="off")
    e2e.check_equal([r.get("value") for r in report["results"]], [{"signed_in": False}, False, False, False],
                    "state, mint, share and forget with the switch off")
    off.wait_log(r"\[pelko-signin\] start: off")
    e2e.check_equal(service.requests("/api/auth/refresh"), [], "refresh requests")
    e2e.check(wait_session(service, "off", 0, False), "the switched-off shell opens the plain panel")

    sign_out_from_the_command_line(run, on.home)
    on.wait_log(ELSEWHERE, timeout=10)
    # The shell that is on reacts within a period; the one that is off never does.
    e2e.hold_for(lambda: "signed out elsewhere" not in off.log(), "no watch in the switched-off shell", 3.5)
    e2e.check(not [l for l in off.log().splitlines() if l.startswith("[pelko-signin]") and "start: off" not in l],
              "the switched-off shell logs only its start line: %r" % off.log())
    e2e.check_no_secrets(service, [on, off], known=(USER, ACCESS))


if __name__ == "__main__":
    e2e.main([case_command_line_sign_out_reaches_both_shells,
              case_forget_here_signs_out_the_other_shell,
              case_switch_off_takes_no_part])
