"""Which address the main window opens: the built-in panel address, or a
first argument that is https on the panel's host."""

import json
import urllib.parse

import e2e

# (first argument or None, address the page loads, __PK_PANEL_URL)
CASES = [
    (None, e2e.DEFAULT_PANEL_URL, e2e.DEFAULT_PANEL_URL),
    # Accepted: another path and query on the panel host, kept as typed.
    ("https://APP.pelko.test/app/lumora?tag=typed",
     "https://app.pelko.test/app/lumora?tag=typed", "https://APP.pelko.test/app/lumora?tag=typed"),
    # Refused: another host of the service domain, and http on the panel host.
    ("https://orbin.pelko.test/app/lumora?tag=globe", e2e.DEFAULT_PANEL_URL, e2e.DEFAULT_PANEL_URL),
    ("http://app.pelko.test/app/lumora?tag=plain", e2e.DEFAULT_PANEL_URL, e2e.DEFAULT_PANEL_URL),
]


def case_main_window_opens_the_chosen_panel_address(run):
    service = run.service()
    for argument, loaded_url, panel_url in CASES:
        args = [] if argument is None else [argument]
        shell = run.shell(*args)
        report = service.wait_report(kind="loaded")
        what = "started with %r" % (argument,)
        e2e.check_equal(report["url"], loaded_url, what + ": page address")
        e2e.check_equal(report["globals"].get("__PK_PANEL_URL"), panel_url, what + ": __PK_PANEL_URL")
        e2e.check_equal(report["globals"].get("__PK_BOOT_LANG"), "", what + ": __PK_BOOT_LANG")
        e2e.check_equal(report["top"], True, what + ": top frame")
        shell.stop()


def case_typed_addresses_keep_their_commands(run):
    # User information is not compared, and a scheme is case-blind: each of
    # these is the panel, whose commands (readiness first) all answer.
    service = run.service()
    cmds = urllib.parse.quote(json.dumps([["pelko_app_ready"], ["plugin:app|name"], ["pelko_gate_show"]]))
    for typed, loaded in [
            ("https://u@app.pelko.test/app/lumora?tag=user&cmds=" + cmds, None),
            ("https://u:p@app.pelko.test/app/lumora?tag=pass&x=[1]&cmds=" + cmds + "#/rooms|2", None),
            ("HTTPS://app.pelko.test/app/lumora?tag=upper&cmds=" + cmds,
             "https://app.pelko.test/app/lumora?tag=upper&cmds=" + cmds)]:
        shell = run.shell(typed)
        report = service.wait_report(kind="commands")
        what = "started with %r" % typed
        e2e.check_equal([(r["cmd"], r["ok"]) for r in report["results"]],
                        [("pelko_app_ready", True), ("plugin:app|name", True), ("pelko_gate_show", True)],
                        what + ": " + json.dumps(report["results"]))
        shell.wait_log(r"splash: closed after \d+ ms \(page ready\)")
        if loaded:
            page = [r for r in service.reports() if r.get("kind") == "loaded"][-1]
            e2e.check_equal(page["url"], loaded, what + ": page address")
            e2e.check_equal(page["globals"].get("__PK_PANEL_URL"), typed, what + ": __PK_PANEL_URL")
        shell.stop()


if __name__ == "__main__":
    e2e.main([case_main_window_opens_the_chosen_panel_address, case_typed_addresses_keep_their_commands])
