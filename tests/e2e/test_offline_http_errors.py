"""The offline page for a panel answered with an HTTP error: a client or
server error status of the main window's document is a failed load, so the
server's error page is never shown (nor taken for a ready panel), and the
offline page's retry brings the panel back once the service answers again."""

import json
import urllib.parse

import e2e
from test_offline_page import main_window, wait_offline_picture


# A server error page that tells the service when it is shown.
def error_page(status):
    body = ("<!doctype html><title>%d</title><body>server error<script>"
            "fetch('/__report', {method: 'POST', body: JSON.stringify({kind: 'error-body'})});"
            "</script>" % status)
    return {"/app/lumora": {"status": status, "body": body, "content_type": "text/html"}}


def case_http_error_shows_the_offline_page_and_recovers(run):
    # The panel answered with 500, then 503 from a gateway: a failed load each
    # time, never the server's page; the panel comes back once it answers again.
    service = run.service()
    panel = service.panel(tag="http", cmds=[
        ["pelko_app_ready"], {"await": "go"}, {"report": "armed"}, {"eval": "location.reload(); return 1"}])
    shell = run.shell(panel)
    first = service.wait_report(kind="loaded", tag="http")
    main = main_window(shell)
    service.set_state({"endpoints": error_page(500)})
    service.signal("go")
    shell.wait_log(r"offline: load failed \(HTTP status 500\), status 0")
    wait_offline_picture(run, main, "http-500")
    service.set_state({"endpoints": error_page(503)})
    shell.wait_log(r"offline: load failed \(HTTP status 503\), status 0", timeout=25)
    service.set_state({})
    loaded = service.wait_report(kind="loaded", tag="http", timeout=25)
    e2e.check_equal(loaded["url"], first["url"], "the address the retry loaded")
    e2e.check_equal([r for r in service.reports() if r.get("kind") == "error-body"], [],
                    "server error pages shown")
    e2e.check(shell.running(), "the shell ended")


def case_typed_upper_case_scheme_gets_the_offline_page(run):
    # Accepted as typed, loaded as https, and the offline page is there for it.
    service = run.service(state={"endpoints": error_page(502)})
    typed = "HTTPS://app.pelko.test/app/lumora?tag=upper&cmds=" + urllib.parse.quote(
        json.dumps([["pelko_app_ready"]]))
    shell = run.shell(typed)
    shell.wait_log(r"offline: load failed \(HTTP status 502\), status 0")
    service.set_state({})
    loaded = service.wait_report(kind="loaded", tag="upper", timeout=25)
    e2e.check_equal(loaded["url"], "https" + typed[5:], "the address loaded")
    e2e.check_equal(loaded["globals"].get("__PK_PANEL_URL"), typed, "__PK_PANEL_URL")
    report = service.wait_report(kind="commands", tag="upper")
    e2e.check_equal(report["results"], [{"cmd": "pelko_app_ready", "ok": True, "value": None}],
                    "the panel's readiness")
    shell.wait_log(r"splash: closed after \d+ ms \(page ready\)")
    e2e.check_equal([r for r in service.reports() if r.get("kind") == "error-body"], [],
                    "server error pages shown")


if __name__ == "__main__":
    e2e.main([case_http_error_shows_the_offline_page_and_recovers,
              case_typed_upper_case_scheme_gets_the_offline_page])
