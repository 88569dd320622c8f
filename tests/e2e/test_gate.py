"""The gate and readiness commands as the pages meet them: the panel page in
"main" may show its window before it is ready and end the splash; a panel
window of another label is not the application's own page."""

import e2e

NOT_OWN_GATE = "gate: not the application's own page"
NOT_OWN_READY = "ready: not the application's own page"
SPLASH_SIZE = (640, 400)


def case_gate_shows_main_before_the_page_is_ready(run):
    service = run.service()
    shell = run.shell(service.panel(tag="gate", cmds=[
        ["pelko_gate_open"],
        {"report": "opened"},
        {"await": "go"},
        ["pelko_gate_show"],
        ["pelko_app_ready"],
        ["pelko_app_ready"],
    ]))
    splash = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=SPLASH_SIZE, pid=shell.pid)
    opened = service.wait_report(kind="step", tag="gate")
    e2e.check_equal(opened["results"], [{"cmd": "pelko_gate_open", "ok": True, "value": None}],
                    "pelko_gate_open")
    # Shown by the gate, while the splash still waits for readiness.
    e2e.wait_for(lambda: [w for w in shell.windows(name=e2e.DISPLAY_NAME_EN, visible=True)
                          if w.id != splash.id], "the main window shown by the gate")
    e2e.check(splash.visible(), "the splash went before the page was ready")
    e2e.check("splash: closed" not in shell.log(), "the splash closed before the page was ready")

    service.signal("go")
    done = service.wait_report(kind="commands", tag="gate")
    e2e.check_equal([(r["cmd"], r["ok"], r.get("value")) for r in done["results"][2:]],
                    [("pelko_gate_show", True, None), ("pelko_app_ready", True, None),
                     ("pelko_app_ready", True, None)], "gate show and readiness twice")
    shell.wait_log(r"splash: closed after \d+ ms \(page ready\)")
    e2e.wait_window_gone(splash)


def case_other_window_on_the_panel_page_is_not_own_page(run):
    service = run.service()
    battle = service.panel(tag="battle", cmds=[
        ["pelko_gate_open"], ["pelko_gate_show"], ["pelko_app_ready"]])
    shell = run.shell(service.panel(tag="main", cmds=[
        ["pelko_open_window", {"url": battle, "label": "pelko-battle-1", "title": "Battle"}],
    ]))
    report = service.wait_report(kind="commands", tag="battle")
    e2e.check_equal([(r["cmd"], r.get("error")) for r in report["results"]],
                    [("pelko_gate_open", NOT_OWN_GATE), ("pelko_gate_show", NOT_OWN_GATE),
                     ("pelko_app_ready", NOT_OWN_READY)], "guarded commands from pelko-battle-1")
    # Its refused readiness does not end the splash, also past the watchdog's first wait.
    splash = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=SPLASH_SIZE, pid=shell.pid)
    e2e.hold_for(splash.visible, "the splash stays", duration=2.5)
    e2e.check("splash: closed" not in shell.log(), "a refused readiness ended the splash")


if __name__ == "__main__":
    e2e.main([case_gate_shows_main_before_the_page_is_ready,
              case_other_window_on_the_panel_page_is_not_own_page])
