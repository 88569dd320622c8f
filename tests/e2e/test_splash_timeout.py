"""A panel page that never reports readiness: the splash gives way to the
main window when the watchdog's 30 s are up, and main then shows the page.
Each case waits out the whole time limit (this script has a longer CTest
timeout)."""

import e2e

PANEL_BLUE = (0x1d, 0x35, 0x57)  # the harness panel's background


def panel_blue(p):
    return all(abs(a - b) <= 6 for a, b in zip(p, PANEL_BLUE))


def case_streaming_panel_paints_once_main_is_shown(run):
    # The panel document never ends: the service sends the page and then one
    # more paragraph every 0.2 s. Its load never finishes, so the page never
    # reports readiness and the splash stays until the time limit.
    service = run.service(state={"endpoints": {"/app/lumora": {"stream": 0.2}}})
    shell = run.shell(service.panel(tag="stream", splash="auto"))
    shell.wait_log(r"splash: closed after \d+ ms \(timeout\)", timeout=45)
    main = e2e.wait_window(e2e.DISPLAY_NAME_EN, size=(1280, 800), pid=shell.pid)
    e2e.check(any(r["path"] == "/app/lumora" for r in service.requests()), "the panel was asked for")

    # The view moved from its offscreen window into main while the document
    # streams: it must paint there (not leave the window's grey).
    state = {"share": 0.0}

    def painted():
        shot = e2e.window_shot(main, "main-after-timeout", run)
        state["share"] = shot.crop(0, 100, shot.width, shot.height - 100).count(panel_blue) / (
            shot.width * (shot.height - 100))
        return state["share"] > 0.9

    try:
        e2e.wait_for(painted, "the panel page painted in main", timeout=10, interval=0.5)
    except e2e.Failure:
        raise e2e.Failure("main shows the panel's background on %.0f %% of its area"
                          % (state["share"] * 100)) from None


if __name__ == "__main__":
    e2e.main([case_streaming_panel_paints_once_main_is_shown])
