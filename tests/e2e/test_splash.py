"""The splash window at start, and the swap to the main window once the panel
page reports that it is ready."""

import e2e

SPLASH_SIZE = (640, 400)
MAIN_SIZES = {(1280, 800), (1920, 1080)}  # as built, or maximised where a window manager runs


def near_white(p):
    return min(p) >= 225


def greenish(p):
    r, g, b = p
    return g > r + 10 and g > b + 40


def bright_extent(image, top, bottom, threshold):
    """(left, right) of the pixels in the rows top..bottom whose channels
    are all at least threshold, or None."""
    xs = [x for y in range(top, bottom) for x in range(image.width)
          if min(image.pixel(x, y)) >= threshold]
    return (min(xs), max(xs)) if xs else None


def splash_problems(image, persian):
    """What the splash picture lacks: the green gradient, the icon's white
    ring above the heading, the white heading, the maker line in the page's
    language, and the progress bar."""
    problems = []
    w, h = image.width, image.height
    corners = {"top left": (8, 8), "top right": (w - 9, 8),
               "bottom left": (8, h - 9), "bottom right": (w - 9, h - 9)}
    for where, (x, y) in corners.items():
        if not greenish(image.pixel(x, y)):
            problems.append("%s corner is not green: %r" % (where, image.pixel(x, y)))
    # The linear gradient runs from the lighter top left to the darker bottom right.
    if sum(image.pixel(8, 8)) <= sum(image.pixel(w - 9, h - 9)):
        problems.append("no gradient from top left to bottom right")
    centre = w // 2
    icon = image.crop(centre - 56, 80, 112, 130)
    if icon.count(near_white) < 300:
        problems.append("no white ring of the icon above the heading")
    if image.crop(20, 80, 150, 130).count(near_white) > 0:
        problems.append("white pixels beside the icon")
    heading = image.crop(40, 210, w - 80, 70)
    if heading.count(near_white) < 400:
        problems.append("no white heading text (found %d white pixels)" % heading.count(near_white))
    # The maker line under the heading, white at 78 %: "Pelko" is about half
    # as wide as the Persian one at 14 px.
    line = bright_extent(image, 282, 320, 170)
    width = 0 if line is None else line[1] - line[0]
    if persian and width < 50:
        problems.append("the maker line is not the Persian one (%d px wide)" % width)
    if not persian and not 15 <= width < 50:
        problems.append("the maker line is not \"Pelko\" (%d px wide)" % width)
    # The bar's track is white at 18 % over the green, so lighter than beside it.
    track = image.crop(centre - 88, h - 36, 176, 2).mean()
    beside = image.crop(40, h - 36, 120, 2).mean()
    if sum(track) <= sum(beside) + 20:
        problems.append("no progress bar near the bottom (%r vs %r)" % (track, beside))
    return problems


def check_splash_picture(run, splash, name, persian):
    """Waits until the splash's fade-in has ended and the picture holds what
    it should; the last picture is kept as NAME.png in the case's folder."""
    state = {"problems": None}

    def probe():
        state["problems"] = splash_problems(e2e.window_shot(splash, name, run), persian)
        return not state["problems"]

    try:
        e2e.wait_for(probe, "the splash picture", timeout=15, interval=0.3)
    except e2e.Failure:
        raise e2e.Failure("splash picture: %s" % "; ".join(state["problems"])) from None


def wait_main(shell, title):
    """The shell's visible main window: its title, at its built (or maximised) size."""
    found = e2e.wait_for(
        lambda: [w for w in shell.windows(name=title, visible=True) if w.size() in MAIN_SIZES],
        "the main window named %r" % title)
    e2e.check_equal(len(found), 1, "main windows shown")
    return found[0]


def start_waiting_panel(run, lang, tag):
    """A shell whose panel page loads and then waits for the test's go before
    it calls pelko_app_ready."""
    service = run.service()
    shell = run.shell(service.panel(tag=tag, cmds=[{"await": "go"}, ["pelko_app_ready"]]), lang=lang)
    return service, shell


def swap_to_main(service, shell, title, splash):
    """Releases the page, which reports readiness; the splash goes and the
    main window shows with the display name as its title."""
    service.signal("go")
    report = service.wait_report(kind="commands")
    e2e.check_equal(report["results"][-1], {"cmd": "pelko_app_ready", "ok": True, "value": None},
                    "pelko_app_ready from the panel page")
    main = wait_main(shell, title)
    e2e.wait_window_gone(splash)
    shell.wait_log(r"splash: closed after \d+ ms \(page ready\)")
    return main


def case_splash_shows_until_the_page_is_ready(run):
    service, shell = start_waiting_panel(run, e2e.LANG_EN, "en")
    splash = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=SPLASH_SIZE, pid=shell.pid)
    check_splash_picture(run, splash, "splash-en", persian=False)

    # The panel page has loaded in the hidden main window and holds back its
    # readiness: past the watchdog's first wait, the splash is still the only
    # window shown.
    loaded = service.wait_report(kind="loaded", tag="en")
    e2e.check(loaded["objects"] == {"shellHost": True, "ipc": True}, "host objects: %r" % loaded)
    only_splash = lambda: [w.id for w in shell.windows(visible=True)] == [splash.id]
    e2e.hold_for(only_splash, "the splash is the only visible window", duration=3.0)
    e2e.check("splash: closed" not in shell.log(), "the splash closed before the page was ready")

    swap_to_main(service, shell, e2e.DISPLAY_NAME_EN, splash)
    e2e.check_equal(len(shell.windows(visible=True)), 1, "visible windows after the swap")


def case_persian_display_name_and_splash(run):
    service, shell = start_waiting_panel(run, e2e.LANG_FA, "fa")
    splash = e2e.wait_window(e2e.DISPLAY_NAME_FA, size=SPLASH_SIZE, pid=shell.pid)
    e2e.check_equal(splash.name(), e2e.DISPLAY_NAME_FA, "splash title")
    # The Persian heading in Vazirmatn, with the icon, on the green background.
    check_splash_picture(run, splash, "splash-fa", persian=True)
    service.wait_report(kind="loaded", tag="fa")
    swap_to_main(service, shell, e2e.DISPLAY_NAME_FA, splash)


def case_page_without_marker_is_ready_by_itself(run):
    # No "pelko-splash" marker: the page bridge reports readiness after load.
    service = run.service()
    shell = run.shell(service.panel(tag="auto", splash="auto"))
    shell.wait_log(r"splash: closed after \d+ ms \(page ready\)")
    wait_main(shell, e2e.DISPLAY_NAME_EN)


def case_raw_panel_address_is_the_own_page(run):
    # The web view reports this address raw, brackets, pipe and all; the
    # permission check, the guard and the window commands all read it as the
    # panel host's own page, so readiness ends the splash at once.
    service = run.service()
    extra = service.panel(tag="raw-extra") + "&ids[]=2#/rooms|3"
    panel = service.panel(tag="raw", cmds=[
        ["pelko_signin_state"], ["pelko_app_ready"],
        ["pelko_open_window", {"url": extra, "label": "pelko-battle-raw"}]]) + "&ids[]=1#/rooms|2"
    shell = run.shell(panel)
    loaded = service.wait_report(kind="loaded", tag="raw")
    e2e.check_equal(loaded["url"], panel, "the address the web view reports")
    report = service.wait_report(kind="commands", tag="raw")
    e2e.check_equal([(r["cmd"], r["ok"]) for r in report["results"]],
                    [("pelko_signin_state", True), ("pelko_app_ready", True), ("pelko_open_window", True)],
                    "answers %r" % report["results"])
    shell.wait_log(r"splash: closed after \d+ ms \(page ready\)", timeout=15)
    opened = service.wait_report(kind="loaded", tag="raw-extra")
    e2e.check_equal(opened["url"], extra, "the address the new window loaded")


def case_main_closed_behind_the_splash_ends_the_shell(run):
    # The page closes main while it is still hidden behind the splash: the
    # splash goes too, long before its time limit, and the shell exits.
    service = run.service()
    shell = run.shell(service.panel(tag="closing", cmds=[["pelko_window_ctl", {"op": "close"}]]))
    shell.wait_log(r"splash: closed after \d+ ms \(main closed\)", timeout=15)
    e2e.check_equal(shell.wait_exit(timeout=10), 0, "the shell's exit code")


if __name__ == "__main__":
    e2e.main([case_splash_shows_until_the_page_is_ready, case_persian_display_name_and_splash,
              case_page_without_marker_is_ready_by_itself, case_raw_panel_address_is_the_own_page,
              case_main_closed_behind_the_splash_ends_the_shell])
