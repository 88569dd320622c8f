"""Drills of the credential store through the real shell: no D-Bus session
at all, and a locked keyring whose unlock prompt the user declines. Each
sign-in command ends with a clear failure word, signing out never reports
success while the record stays stored, the record survives, and no secret
reaches the log."""

import os
import re
import subprocess
import time

import e2e

USER = "u_e2e_store_drill_5521"
ACCESS = "at_e2e_store_drill_access_9d1c"
PANEL_PATH = "/signin/panel"

CALL = """
async function call(cmd, args) {
  try { return {ok: true, value: await invoke(cmd, args || {})}; }
  catch (e) { return {ok: false, error: String(e)}; }
}
"""

SECRET_SERVICE = ["--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets"]


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session"] + SECRET_SERVICE + list(args),
                          capture_output=True, text=True, timeout=20)


def case_without_a_session_bus(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    script = CALL + """
var out = {};
out.state = await call("pelko_signin_state");
out.mint = await call("pelko_signin_mint", {access: "%s"});
out.forget = await call("pelko_signin_forget");
out.forget_here = await call("pelko_signin_forget_here");
return out;
""" % ACCESS
    shell = run.shell(service.panel(path=PANEL_PATH, tag="nobus", splash="auto", script=script),
                      env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(run.dir, "no-bus")})
    report = service.wait_report(kind="script", tag="nobus")
    e2e.check(report["ok"], "the page script failed: %r" % report)
    out = report["value"]
    e2e.check_equal(out["state"], {"ok": True, "value": {"signed_in": False}}, "state")
    e2e.check_equal(out["mint"], {"ok": False, "error": "no-vault"}, "mint")
    e2e.check_equal(out["forget"], {"ok": False, "error": "no-vault"}, "sign-out everywhere")
    e2e.check_equal(out["forget_here"], {"ok": False, "error": "no-vault"}, "sign-out here")
    e2e.check_equal(service.requests("/api/auth/logout"), [], "logout requests")
    e2e.check(shell.running(), "the shell ended")
    e2e.check_no_secrets(service, [shell], known=(USER, ACCESS))


def decline_prompts(answered):
    """Presses Escape on the keyring's unlock prompt, as a user who declines
    it. The prompter may show each prompt in the same window, so a window is
    answered again only after a pause (answered: window id -> time)."""
    for window in e2e.find_windows(visible=True):
        try:
            if time.monotonic() - answered.get(window.id, -10) < 3 or "Keyring" not in (window.name() or ""):
                continue
        except Exception:  # the window went away meanwhile
            continue
        answered[window.id] = time.monotonic()
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       capture_output=True, timeout=10)


def stored_items():
    """(unlocked, locked) item paths of the shared entry; the search needs no unlock."""
    found = gdbus("--method", "org.freedesktop.Secret.Service.SearchItems", "{'username': 'shared'}")
    e2e.check(found.returncode == 0, "searching the keyring: %s" % found.stderr)
    # "([objectpath '/org/...'], @ao [])"
    unlocked, locked = re.findall(r"\[([^\]]*)\]", found.stdout)
    return unlocked.count("'/"), locked.count("'/")


def case_locked_keyring_with_the_prompt_declined(run):
    service = run.service(state={"access_tokens": {ACCESS: USER}})
    script = CALL + """
var out = {};
out.mint = await call("pelko_signin_mint", {access: "%s"});
await report("minted", {out: out});
await signal("locked");
out.state = await call("pelko_signin_state");
out.forget = await call("pelko_signin_forget");
out.forget_here = await call("pelko_signin_forget_here");
return out;
""" % ACCESS
    shell = run.shell(service.panel(path=PANEL_PATH, tag="locked", splash="auto", script=script))
    minted = service.wait_report(kind="minted", tag="locked")["out"]
    e2e.check_equal(minted["mint"], {"ok": True, "value": True}, "mint")
    e2e.check_equal(stored_items(), (1, 0), "the entry after the mint")
    locked = gdbus("--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/aliases/default']")
    e2e.check(locked.returncode == 0, "locking the keyring: %s" % locked.stderr)
    service.signal("locked")
    answered = {}
    report = e2e.wait_for(lambda: decline_prompts(answered) or
                          next((r for r in service.reports() if r.get("kind") == "script"), None),
                          "the sign-in commands' answers", timeout=60)
    e2e.check(report["ok"], "the page script failed: %r" % report)
    out = report["value"]
    e2e.check_equal(out["state"], {"ok": True, "value": {"signed_in": False}}, "state while locked")
    e2e.check_equal(out["forget"], {"ok": False, "error": "no-vault"}, "sign-out everywhere while locked")
    e2e.check_equal(out["forget_here"], {"ok": False, "error": "no-vault"}, "sign-out here while locked")
    e2e.check_equal(service.requests("/api/auth/logout"), [], "logout requests")
    e2e.check_equal(stored_items(), (0, 1), "the entry, kept in the locked keyring")
    e2e.check(shell.running(), "the shell ended")
    e2e.check_no_secrets(service, [shell], known=(USER, ACCESS))


if __name__ == "__main__":
    e2e.main([case_without_a_session_bus, case_locked_keyring_with_the_prompt_declined])
