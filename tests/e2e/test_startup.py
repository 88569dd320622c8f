"""Which address the main window opens: the built-in panel address, or a
first argument that is https on the panel's host."""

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


if __name__ == "__main__":
    e2e.main([case_main_window_opens_the_chosen_panel_address])
