"""The sign-in commands as the panel page uses them: mint an access token and
share a ticket into the shared record, read its state, and forget it here;
pages other than the shell's own panel page get "no" (forget has no guard).
Every outcome is one word in the log, never a secret."""

import json

import e2e

USER = "u_e2e_commands_1207"
OTHER_USER = "u_e2e_commands_other_3390"
ACCESS = "at_e2e_commands_access_token_c41a"
OTHER_ACCESS = "at_e2e_commands_other_access_88e0"
PANEL_PATH = "/signin/panel"

# Runs in the page: each call's outcome as {"ok", "value"} or {"ok", "error"}.
STEPS = """
async function call(cmd, args) {
  try { return {ok: true, value: await invoke(cmd, args)}; }
  catch (e) { return {ok: false, error: String(e)}; }
}
var out = {};
out.before = await call("pelko_signin_state", {});
out.blank = await call("pelko_signin_mint", {access: " \\t "});
out.mint = await call("pelko_signin_mint", {access: "%(access)s"});
out.after_mint = await call("pelko_signin_state", {});
var reply = await fetch("/api/sso/ticket", {method: "POST", body: "{}",
    headers: {"Authorization": "Bearer %(other)s", "Content-Type": "application/json"}});
var ticket = (await reply.json()).ticket;
out.share = await call("pelko_signin_share", {ticket: ticket});
out.again = await call("pelko_signin_share", {ticket: ticket});
out.no_ticket = await call("pelko_signin_share", {});
await report("steps", {out: out});
await signal("forget");
out.forget_here = await call("pelko_signin_forget_here", {});
return out;
""" % {"access": ACCESS, "other": OTHER_ACCESS}


def signin_lines(shell):
    return [line for line in shell.log().splitlines() if line.startswith("[pelko-signin] ")]


def case_panel_mints_shares_and_forgets_here(run):
    service = run.service(state={"access_tokens": {ACCESS: USER, OTHER_ACCESS: OTHER_USER}})
    shell = run.shell(service.panel(path=PANEL_PATH, tag="cmds", splash="auto", script=STEPS))
    out = service.wait_report(kind="steps", tag="cmds")["out"]
    e2e.check_equal(out["before"], {"ok": True, "value": {"signed_in": False}}, "state at first")
    e2e.check_equal(out["blank"], {"ok": False, "error": "bad-token"}, "blank access token")
    e2e.check_equal(out["mint"], {"ok": True, "value": True}, "mint")
    e2e.check_equal(out["after_mint"], {"ok": True, "value": {"signed_in": True}}, "state after the mint")
    e2e.check_equal(out["share"], {"ok": True, "value": True}, "share of a fresh ticket")
    e2e.check_equal(out["again"], {"ok": False, "error": "refused"}, "share of a used ticket")
    e2e.check(not out["no_ticket"]["ok"] and "ticket" in out["no_ticket"]["error"],
              "share without a ticket gets the bridge's argument error: %r" % out["no_ticket"])
    # The mint sent the token as given; blanks never reached the service.
    bearers = [r["authorization"] for r in service.requests("/api/sso/ticket")]
    e2e.check_equal(bearers[0], "Bearer " + ACCESS, "the mint's bearer header")
    refresh_users = dict(service.state()["refresh_tokens"])
    service.signal("forget")

    # Forget-here signs out everywhere and brings this shell to the built-in panel.
    service.wait_report(kind="loaded", url=e2e.DEFAULT_PANEL_URL)
    logouts = service.requests("/api/auth/logout")
    e2e.check_equal(len(logouts), 1, "logout requests")
    body = json.loads(logouts[0]["body"])
    e2e.check_equal(body["everywhere"], True, "logout everywhere")
    e2e.check_equal(refresh_users.get(body["refreshToken"]), OTHER_USER,
                    "the record signed out is the shared one")
    e2e.check_equal(signin_lines(shell), [
        "[pelko-signin] start: own sign-in (no-record)",
        "[pelko-signin] mint: bad-token",
        "[pelko-signin] mint: shared record written",
        "[pelko-signin] adopt: shared record written",
        "[pelko-signin] adopt: refused",
        "[pelko-signin] forget: record removed",
        "[pelko-signin] forget: this app clears its cookies now",
    ], "the sign-in log")
    e2e.check_no_secrets(service, [shell], known=(USER, OTHER_USER, ACCESS, OTHER_ACCESS))


def case_other_pages_get_no(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    steps = [["pelko_signin_mint", {"access": ACCESS}], ["pelko_signin_share", {"ticket": "tk_" + "x" * 20}],
             ["pelko_signin_state"], ["pelko_signin_forget_here"], ["pelko_signin_forget"],
             ["pelko_signin_mint", {}]]
    # Once shown, "main" goes on to a page of the globe product, which the table admits.
    away = service.panel(origin=e2e.GLOBE_ORIGIN, tag="away", splash="auto", cmds=steps)
    shell = run.shell(service.panel(path=PANEL_PATH, tag="start", splash="auto", cmds=[
        {"await": "go"}, {"eval": "location.href = %s" % json.dumps(away)}]))
    e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(1280, 800), pid=shell.pid)
    service.signal("go")
    results = service.wait_report(kind="commands", tag="away")["results"]
    e2e.check_equal([(r["ok"], r.get("value", r.get("error"))) for r in results[:4]],
                    [(False, "no"), (False, "no"), (False, "no"), (False, "no")],
                    "mint, share, state and forget-here")
    e2e.check(results[4]["ok"] and isinstance(results[4]["value"], bool),
              "forget has no guard: %r" % results[4])
    e2e.check(not results[5]["ok"] and "access" in results[5]["error"],
              "the argument error comes before the guard: %r" % results[5])
    e2e.check_equal(service.requests("/api/sso/ticket"), [], "ticket requests")
    e2e.check_equal(service.requests("/api/sso/client-session"), [], "client-session requests")


if __name__ == "__main__":
    e2e.main([case_panel_mints_shares_and_forgets_here, case_other_pages_get_no])
