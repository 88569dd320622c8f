"""The offline page of the main window: a failed top-level load shows the
shell's own page (dark, with its green retry button) instead of the web
view's, and the page goes back to the panel address by itself once the
service answers again."""

import json
import re
import urllib.parse

import e2e

MAIN_SIZES = {(1280, 800), (1920, 1080)}
BACKGROUND = (0x0b, 0x12, 0x20)
BUTTON = (0x2f, 0x8f, 0x5b)

# After "go", the page waits until the service stops answering and reloads.
RELOAD_WHEN_DOWN = (
    "for (;;) {"
    "  try { await fetch('/e2e/alive', {cache: 'no-store'}); } catch (e) { break; }"
    "  await new Promise(function (r) { setTimeout(r, 100); });"
    "}"
    "location.reload(); return 'reloading';")


def near(p, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def main_window(shell):
    found = e2e.wait_for(
        lambda: [w for w in shell.windows(name=e2e.DISPLAY_NAME_EN, visible=True) if w.size() in MAIN_SIZES],
        "the visible main window")
    return found[0]


def wait_offline_picture(run, window, name):
    """The main window shows the offline page: mostly its dark background,
    with the green button; the last picture is kept as NAME.png."""
    state = {}

    def probe():
        image = e2e.window_shot(window, name, run)
        total = image.width * image.height
        state["dark"] = image.count(lambda p: near(p, BACKGROUND)) / total
        state["button"] = image.count(lambda p: near(p, BUTTON))
        return state["dark"] > 0.9 and state["button"] > 2000

    try:
        e2e.wait_for(probe, "the offline page in the main window", timeout=30, interval=0.5)
    except e2e.Failure:
        raise e2e.Failure("no offline page: %r" % state) from None


def case_lost_service_shows_the_offline_page_and_recovers(run):
    service = run.service()
    panel = service.panel(tag="offline", cmds=[
        ["pelko_app_ready"], {"await": "go"}, {"report": "armed"}, {"eval": RELOAD_WHEN_DOWN}])
    shell = run.shell(panel)
    first = service.wait_report(kind="loaded", tag="offline")
    main = main_window(shell)
    service.signal("go")
    service.wait_report(kind="step", tag="offline")
    service.stop()
    wait_offline_picture(run, main, "offline")

    # The service is back: the next retry (at most 10 s later) loads the panel address.
    again = run.service()
    loaded = again.wait_report(kind="loaded", tag="offline", timeout=25)
    e2e.check_equal(loaded["url"], first["url"], "the address the retry loaded")
    e2e.check_equal(loaded["globals"].get("__PK_PANEL_URL"), panel, "panel address of the window")
    e2e.check(shell.running(), "the shell ended")


def case_service_down_at_start(run):
    # No service yet: the hidden main window fails its first load and shows the
    # offline page; the splash gives way at its time limit.
    panel = e2e.SERVICE_ORIGIN + e2e.PANEL_PATH + "?" + urllib.parse.urlencode(
        {"tag": "late", "cmds": json.dumps([["pelko_app_ready"]])}, quote_via=urllib.parse.quote)
    shell = run.shell(panel)
    shell.wait_log(r"splash: closed after 3\d{4} ms \(timeout\)", timeout=40)
    main = main_window(shell)
    wait_offline_picture(run, main, "offline-at-start")

    service = run.service()
    loaded = service.wait_report(kind="loaded", tag="late", timeout=25)
    e2e.check_equal(loaded["url"], panel, "the address the retry loaded")
    report = service.wait_report(kind="commands", tag="late")
    e2e.check_equal(report["results"], [{"cmd": "pelko_app_ready", "ok": True, "value": None}],
                    "the recovered panel's readiness")


# Links the web view does not show itself: each stops its load with WebKit's
# "cannot show URI"; that is no failed load, so the panel stays, state and all.
LINKS = ["mailto:x@y", "tel:+15550100", "pelko-unknown-scheme:thing"]


def case_links_the_view_cannot_show_leave_the_panel(run):
    service = run.service()
    steps = [["pelko_app_ready"], {"eval": "window.__kept = 'state'; return 'set'"}]
    for i, link in enumerate(LINKS):
        steps += [{"eval": "location.href = %s; return 'sent'" % json.dumps(link)},
                  {"await": "link%d" % i}]
    steps.append({"eval": "return window.__kept"})
    shell = run.shell(service.panel(tag="links", cmds=steps))
    main_window(shell)
    stops = lambda: re.findall(r"offline: load failed \((.*)\), status (\d+)", shell.log())
    for i, link in enumerate(LINKS):
        e2e.wait_for(lambda: len(stops()) > i, "the stop of %s" % link)
        service.signal("link%d" % i)
    report = service.wait_report(kind="commands", tag="links")
    last = report["results"][-1]
    e2e.check_equal((last["ok"], last.get("value")), (True, "state"), "the panel's state after the links")
    e2e.check_equal([status for _, status in stops()], ["14"] * len(LINKS),
                    "statuses of the stops %r" % stops())
    e2e.check_equal(len([r for r in service.reports() if r.get("kind") == "loaded"]), 1,
                    "documents loaded")


if __name__ == "__main__":
    e2e.main([case_lost_service_shows_the_offline_page_and_recovers, case_service_down_at_start,
              case_links_the_view_cannot_show_leave_the_panel])
