"""The host's permission check as the panel page meets it: names outside the
permission table are refused before any handler, through both host objects."""

import json

import e2e

# (command, host object, expected error; None: answered null)
CASES = [
    ("pelko_no_such_command", "api", "Command pelko_no_such_command not allowed by ACL"),
    ("pelko_no_such_command", "ipc", "Command pelko_no_such_command not allowed by ACL"),
    ("Pelko_app_ready", "api", "Command Pelko_app_ready not allowed by ACL"),
    ("pelko_app_ready ", "api", "Command pelko_app_ready  not allowed by ACL"),
    ("plugin:window|no_such_query", "ipc", "Command plugin:window|no_such_query not allowed by ACL"),
    # Permitted, but no handler: the host's not-found answer.
    ("vesk_set_options", "api", "Command vesk_set_options not found"),
    # The same page may call a permitted command of its own.
    ("pelko_app_ready", "api", None),
]


def case_commands_outside_the_table_are_refused(run):
    service = run.service()
    steps = [{"cmd": cmd, "via": via} for cmd, via, _ in CASES]
    run.shell(service.panel(tag="acl", cmds=steps))
    report = service.wait_report(kind="commands", tag="acl")
    results = report["results"]
    e2e.check_equal(len(results), len(CASES), "number of answers")
    for (cmd, via, expected), result in zip(CASES, results):
        what = "%r through %s" % (cmd, via)
        if expected is None:
            e2e.check_equal(result, {"cmd": cmd, "via": via, "ok": True, "value": None}, what)
        else:
            e2e.check_equal(result, {"cmd": cmd, "via": via, "ok": False, "error": expected,
                                     "errorType": "string"}, what)


# The main window on pages of other origins: (origin, command, expected
# error; None: answered). The service's host, the globe product's host and
# the service domain's subdomains are granted; the own-page guard still
# keeps readiness to the panel host. Any other host is refused outright.
ORIGIN_CASES = [
    (e2e.FOREIGN_ORIGIN, "pelko_app_ready", "Command pelko_app_ready not allowed by ACL"),
    (e2e.FOREIGN_ORIGIN, "plugin:app|version", "Command plugin:app|version not allowed by ACL"),
    (e2e.GLOBE_ORIGIN, "pelko_app_ready", "ready: not the application's own page"),
    (e2e.GLOBE_ORIGIN, "plugin:app|version", None),
    (e2e.OTHER_ORIGIN, "pelko_app_ready", "ready: not the application's own page"),
]


def case_grants_follow_the_page_origin(run):
    service = run.service()
    origins = list(dict.fromkeys(origin for origin, _, _ in ORIGIN_CASES))
    # Each page calls its commands, reports, then goes on to the next origin.
    next_url = None
    for origin in reversed(origins):
        steps = [{"cmd": cmd} for o, cmd, _ in ORIGIN_CASES if o == origin]
        steps.append({"report": "done"})
        if next_url:
            steps.append({"eval": "location.href = %s" % json.dumps(next_url)})
        next_url = service.panel(origin=origin, tag=origin, cmds=steps)
    run.shell(service.panel(tag="start", cmds=[{"eval": "location.href = %s" % json.dumps(next_url)}]))
    for origin in origins:
        report = service.wait_report(kind="step", tag=origin)
        expected = [(cmd, error) for o, cmd, error in ORIGIN_CASES if o == origin]
        e2e.check_equal(len(report["results"]), len(expected), "answers on %s" % origin)
        for (cmd, error), result in zip(expected, report["results"]):
            what = "%s on %s" % (cmd, origin)
            e2e.check_equal(result["cmd"], cmd, what)
            if error is None:
                e2e.check(result["ok"], "%s: refused: %r" % (what, result))
            else:
                e2e.check_equal((result["ok"], result.get("error")), (False, error), what)


if __name__ == "__main__":
    e2e.main([case_commands_outside_the_table_are_refused, case_grants_follow_the_page_origin])
