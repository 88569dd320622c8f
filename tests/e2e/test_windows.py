"""Panel windows as the pages meet them: a panel page sizes and closes its
own window and opens further windows, whose label decides their rights; a
panel window that lands on the launcher's entry page goes back to its panel."""

import json
import os
import signal

import e2e

# A window opened without a label gets the fallback label, which no grant covers.
REFUSED = "Command %s not allowed by ACL"


def report_of(service, **fields):
    """The first report holding `fields`, wherever it is: the windows report
    in no fixed order, so this does not move the service's cursor."""
    def probe():
        for report in service.reports():
            if all(report.get(k) == v for k, v in fields.items()):
                return [report]
        return None
    return e2e.wait_for(probe, "a report with %r" % (fields,))[0]


def case_panel_shapes_its_windows_and_opens_others(run):
    service = run.service()
    second = service.panel(tag="second", cmds=[
        ["pelko_window_ctl", {"op": "size", "width": 640, "height": 480}],
    ])
    stranger = service.panel(tag="stranger", cmds=[
        ["pelko_window_ctl", {"op": "size", "width": 640, "height": 480}],
        ["tts_available"],
    ])
    # User information is not compared: the window's page keeps its commands.
    with_user = service.panel(tag="with-user", cmds=[["tts_available"]]).replace(
        "https://", "https://u:p@", 1)
    main_page = service.panel(tag="main", cmds=[
        ["pelko_app_ready"],
        ["pelko_window_ctl", {"op": "size", "width": 900, "height": 700}],
        ["pelko_window_ctl", {"op": "Size"}],
        {"report": "sized"},
        {"await": "open"},
        ["pelko_open_window", {"url": second, "label": "pelko-battle-1", "title": "Second"}],
        ["pelko_open_window", {"url": stranger, "title": "Stranger", "width": 300}],
        ["pelko_open_window", {"url": "https://orbin.pelko.test/app/lumora", "label": "private-x"}],
        ["pelko_open_window", {"url": with_user, "label": "pelko-battle-2", "title": "With user"}],
        {"report": "opened"},
        {"await": "close"},
        ["pelko_window_ctl", {"op": "close"}],
    ])
    shell = run.shell(main_page)

    sized = service.wait_report(kind="step", tag="main")
    results = sized["results"]
    e2e.check_equal([r["ok"] for r in results], [True, True, False], "ready, size, Size")
    e2e.check_equal(results[2].get("error"), "pelko_window_ctl: unknown op", "unknown op")
    main = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(900, 700), pid=shell.pid)

    service.signal("open")
    opened = service.wait_report(kind="step", tag="main")
    answers = [(r["ok"], r.get("error")) for r in opened["results"][4:]]
    e2e.check_equal(answers, [(True, None), (True, None),
                              (False, "pelko_open_window: foreign host refused"), (True, None)],
                    "pelko_open_window answers")
    report = report_of(service, kind="commands", tag="with-user")
    e2e.check_equal([(r["cmd"], r["ok"]) for r in report["results"]], [("tts_available", True)],
                    "a command from the window opened with user information")

    # The granted label: its page may shape its own window.
    loaded = report_of(service, kind="loaded", tag="second")
    e2e.check_equal(loaded["globals"].get("__PK_PANEL_URL"), e2e.DEFAULT_PANEL_URL,
                    "an extra window's panel address is the built-in one")
    report = report_of(service, kind="commands", tag="second")
    e2e.check_equal(report["results"][0]["ok"], True, "size from the second window")
    e2e.wait_window("Second", size=(640, 480), pid=shell.pid)

    # The fallback label: the page loads, every command is refused.
    report = report_of(service, kind="commands", tag="stranger")
    e2e.check_equal([(r["ok"], r.get("error")) for r in report["results"]],
                    [(False, REFUSED % "pelko_window_ctl"), (False, REFUSED % "tts_available")],
                    "commands from the fallback label")
    e2e.wait_window("Stranger", size=(480, 800), pid=shell.pid)

    service.signal("close")
    e2e.wait_window_gone(main)
    e2e.check(shell.running(), "the shell ended with other windows still open")
    e2e.wait_window("Second", size=(640, 480), pid=shell.pid)


def case_size_centres_at_each_new_size(run):
    """Growing and shrinking: each "size" centres the window for the size it
    sets, not for the one it had before (no window manager: positions are
    what the shell asked for)."""
    sizes = [(800, 600), (1500, 900), (640, 480)]
    steps = [["pelko_app_ready"]]
    for index, (w, h) in enumerate(sizes):
        steps += [{"await": "size-%d" % index},
                  ["pelko_window_ctl", {"op": "size", "width": w, "height": h}],
                  {"report": "size-%d" % index}]
    service = run.service()
    shell = run.shell(service.panel(tag="sizes", cmds=steps))
    screen_w, screen_h = e2e.screen_size()
    for index, (w, h) in enumerate(sizes):
        service.signal("size-%d" % index)
        report = service.wait_report(kind="step", tag="sizes", label="size-%d" % index)
        e2e.check_equal(report["results"][-1]["ok"], True, "size %dx%d" % (w, h))
        # The splash has the same title; the size tells the main window apart.
        main = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(w, h), pid=shell.pid)
        wanted = ((screen_w - w) // 2, (screen_h - h) // 2, w, h)
        try:
            e2e.wait_for(lambda: main.geometry() == wanted, "the window at %r" % (wanted,))
        except e2e.Failure:
            raise e2e.Failure("after size %dx%d the window is at %r, wanted %r"
                              % (w, h, main.geometry(), wanted))


def case_launcher_entry_page_goes_back_to_the_panel(run):
    service = run.service(files={"index.html": "<!doctype html><title>Launcher</title><p>launcher</p>"})
    # Once up, the panel goes to the launcher's entry page once; the guard brings it back.
    leave_once = ("if (!sessionStorage.getItem('left')) {"
                  " sessionStorage.setItem('left', '1'); location.href = '/'; }"
                  " return sessionStorage.getItem('pelko.scope.bounce');")
    panel = service.panel(tag="home", cmds=[["pelko_app_ready"], {"eval": leave_once}])
    run.shell(panel)
    first = service.wait_report(kind="loaded", tag="home")
    again = service.wait_report(kind="loaded", tag="home")
    e2e.check_equal(again["url"], first["url"], "back on the panel address")
    e2e.check_equal(len(service.requests(path="/")), 1, "requests of the launcher page")
    e2e.check_equal(len(service.requests(path="/app/lumora")), 2, "requests of the panel page")
    # The guard, not some retry, made the return: it counted it.
    steps = service.wait_report(kind="commands", tag="home",
                                predicate=lambda r: r["results"][1].get("value") is not None)
    e2e.check_equal(json.loads(steps["results"][1]["value"])["n"], 1, "returns counted")


def case_second_shell_opens_a_panel_address(run):
    service = run.service()
    copy = service.panel(tag="copy", cmds=[["pelko_app_ready"]])
    # The user name and password are not handed on: any user can read a command line.
    shell = run.shell(service.panel(tag="first", cmds=[
        ["pelko_open_app_window", {"url": copy.replace("https://app.pelko.test", "https://u:p@APP.pelko.test")}],
        ["pelko_open_app_window", {"url": "https://orbin.pelko.test/app/lumora"}],
    ]))
    answers = service.wait_report(kind="commands", tag="first")["results"]
    e2e.check_equal([(r["ok"], r.get("error")) for r in answers],
                    [(True, None), (False, "foreign host refused")], "pelko_open_app_window answers")
    # Another process of the same program, on the address in its normalised form.
    loaded = report_of(service, kind="loaded", tag="copy")
    e2e.check_equal(loaded["url"], copy, "the second shell's page")
    e2e.check_equal(loaded["globals"].get("__PK_PANEL_URL"), copy, "the second shell's panel address")
    windows = e2e.wait_for(
        lambda: [w for w in e2e.find_windows(name=e2e.DISPLAY_NAME_EN, visible=True) if w.pid() != shell.pid],
        "the second shell's main window")
    with open("/proc/%d/cmdline" % windows[0].pid(), "rb") as f:
        e2e.check_equal(f.read().split(b"\0")[1:], [copy.encode(), b""], "the second shell's command line")
    os.kill(windows[0].pid(), signal.SIGTERM)
    e2e.wait_window_gone(windows[0])


if __name__ == "__main__":
    e2e.main([case_panel_shapes_its_windows_and_opens_others,
              case_size_centres_at_each_new_size,
              case_launcher_entry_page_goes_back_to_the_panel,
              case_second_shell_opens_a_panel_address])
