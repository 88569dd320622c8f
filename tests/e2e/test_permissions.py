"""The host's permission check as the panel page meets it: names outside the
permission table are refused before any handler, through both host objects."""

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


if __name__ == "__main__":
    e2e.main([case_commands_outside_the_table_are_refused])
