"""Start-up sign-in with the real shell: a shell started while the shared
record can be refreshed opens "main" on the service's ticket hand-off and is
signed in at once; when the service refuses the refresh it opens the plain
panel and the record is gone. Nothing secret reaches standard error."""

import e2e

USER = "u_e2e_startup_4821"
ACCESS = "at_e2e_startup_access_token_5f2c9"
PANEL_PATH = "/signin/panel"


def panel(service, tag, cmds=None):
    query = {"tag": tag, "splash": "auto"}
    if cmds:
        query["cmds"] = cmds
    return service.panel(path=PANEL_PATH, **query)


def cli(run, switch, home):
    shell = run.shell(switch, home=home)
    code = shell.wait_exit()
    return code, shell.output().strip(), shell


def sign_in_once(run, service):
    """A shell whose page signs in and shares it (mint). Its home (and so
    its sign-in folder) is what the later shells use."""
    first = run.shell(panel(service, "first", [["pelko_signin_mint", {"access": ACCESS}]]))
    report = service.wait_report(kind="commands", tag="first")
    e2e.check_equal(report["results"][0], {"cmd": "pelko_signin_mint", "ok": True, "value": True},
                    "the page's mint")
    first.wait_log(r"\[pelko-signin\] mint: shared record written")
    return first


def case_stored_record_opens_main_on_the_hand_off(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    first = sign_in_once(run, service)
    code, out, _ = cli(run, "--pelko-signin-state", first.home)
    e2e.check_equal(out, "shared sign-in: signed in", "state after the mint")

    second = run.shell(panel(service, "second"), home=first.home)
    second.wait_log(r"\[pelko-signin\] start: shared session \u2192 ticket hand-off")
    report = service.wait_report(kind="session", tag="second")
    e2e.check_equal(report["signed_in"], True, "signed in on arrival")
    e2e.check_equal(report["url"], panel(service, "second"), "the page after the hand-off")

    handoffs = service.state().get("handoffs", [])
    e2e.check_equal(len(handoffs), 1, "hand-offs seen by the service")
    e2e.check_equal(handoffs[0]["ok"], True, "the hand-off's ticket was valid")
    e2e.check_equal(handoffs[0]["next"], PANEL_PATH + "?tag=second&splash=auto", "next")
    refreshes = service.requests("/api/auth/refresh")
    e2e.check_equal(len(refreshes), 1, "refresh requests")
    e2e.wait_window(e2e.DISPLAY_NAME_EN, pid=second.pid)
    e2e.check_no_secrets(service, [first, second], known=(USER, ACCESS))
    cli(run, "--pelko-signout", first.home)


def case_refused_refresh_opens_the_plain_panel(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    first = sign_in_once(run, service)
    state = service.state()
    state["endpoints"] = {"/api/auth/refresh": {"status": 401}}
    service.set_state(state)

    second = run.shell(panel(service, "second"), home=first.home)
    second.wait_log(r"\[pelko-signin\] start: own sign-in \(refused\)")
    report = service.wait_report(kind="session", tag="second")
    e2e.check_equal(report["signed_in"], False, "signed in on arrival")
    e2e.check_equal(report["url"], panel(service, "second"), "the plain panel")
    e2e.check_equal(service.requests("/api/sso/session"), [], "hand-off requests")
    e2e.check_equal(service.requests("/api/sso/ticket")[1:], [], "ticket requests after the mint")
    code, out, _ = cli(run, "--pelko-signin-state", first.home)
    e2e.check_equal(out, "shared sign-in: signed out", "the refused record is removed")
    e2e.check_no_secrets(service, [first, second], known=(USER, ACCESS))


if __name__ == "__main__":
    e2e.main([case_stored_record_opens_main_on_the_hand_off,
              case_refused_refresh_opens_the_plain_panel])
