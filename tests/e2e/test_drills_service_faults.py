"""Drill: the service fails the start-up refresh in every way it can (no
answer, garbage, a cut-off reply, an error status, slower than the client's
time-out). Each time the shell opens the plain panel and says why in one
word, the shared record stays as it was, and once the service answers again
the next shell signs in with it. No secret reaches any log."""

import e2e

USER = "u_e2e_faults_7730"
ACCESS = "at_e2e_faults_access_token_a19e"
PANEL_PATH = "/signin/panel"

# (name, how the refresh route answers); none of them rotates the token.
FAULTS = [
    ("dropped", {"drop": True}),
    ("html", {"body": "<html><body>maintenance</body></html>", "content_type": "text/html"}),
    ("cut-off", {"body": '{"token": "at_cut", "refreshTok'}),
    ("server-error", {"status": 500}),
    # The client gives up after 8 s; the answer would come after 10.
    ("slow", {"delay": 10, "status": 503}),
]


def panel(service, tag, cmds=None):
    query = {"tag": tag, "splash": "auto"}
    if cmds:
        query["cmds"] = cmds
    return service.panel(path=PANEL_PATH, **query)


def set_refresh(service, knob):
    state = service.state()
    state["endpoints"] = {"/api/auth/refresh": knob} if knob else {}
    service.set_state(state)


def case_refresh_faults_at_start_keep_the_record(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    first = run.shell(panel(service, "first", [["pelko_signin_mint", {"access": ACCESS}]]))
    result = service.wait_report(kind="commands", tag="first")["results"][0]
    e2e.check_equal(result["ok"], True, "the page's mint")
    first.stop()
    token = next(iter(service.state()["refresh_tokens"]))
    shells = [first]

    for name, knob in FAULTS:
        set_refresh(service, knob)
        shell = run.shell(panel(service, name), home=first.home)
        shells.append(shell)
        shell.wait_log(r"\[pelko-signin\] start: own sign-in \(offline\)")
        report = service.wait_report(kind="session", tag=name)
        e2e.check_equal((report["signed_in"], report["url"]), (False, panel(service, name)),
                        "%s: the plain panel" % name)
        e2e.check(shell.running(), "%s: the shell ended" % name)
        shell.stop()
        e2e.check_equal(list(service.state()["refresh_tokens"]), [token], "%s: the service's tokens" % name)

    # The service is back: the record kept through all of it signs the next shell in.
    set_refresh(service, None)
    last = run.shell(panel(service, "back"), home=first.home)
    shells.append(last)
    last.wait_log(r"\[pelko-signin\] start: shared session \u2192 ticket hand-off")
    report = service.wait_report(kind="session", tag="back")
    e2e.check_equal(report["signed_in"], True, "signed in once the service answers")
    refreshed = [r for r in service.requests("/api/auth/refresh")]
    e2e.check_equal(len(refreshed), len(FAULTS) + 1, "refresh requests")
    e2e.check(all(token in r["body"] for r in refreshed), "every refresh sent the stored token")
    e2e.check_no_secrets(service, shells, known=(USER, ACCESS))
    last.stop()
    signout = run.shell("--pelko-signout", home=first.home)
    e2e.check_equal(signout.wait_exit(), 0, "signing out at the end")


if __name__ == "__main__":
    e2e.main([case_refresh_faults_at_start_keep_the_record])
