"""Drill: twenty speech starts in a row through the real shell. Each one is
a child the shell does not wait for (and a cancel before it); once they have
ended none of them is left as a zombie of the shell."""

import os

import e2e

STARTS = 20


def children_of(pid):
    """(pid, state) of each child of the process, from /proc."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids = f.read().split()
        except FileNotFoundError:
            continue
        for kid in kids:
            try:
                with open("/proc/%s/stat" % kid) as f:
                    found.append((int(kid), f.read().rsplit(")", 1)[1].split()[0]))
            except FileNotFoundError:
                pass
    return found


def case_detached_speech_leaves_no_zombie(run):
    record = run.fake_speech()
    service = run.service()
    steps = [["tts_speak", {"text": "line %d" % i}] for i in range(STARTS)]
    shell = run.shell(service.panel(tag="speech", cmds=steps), path_dirs=[run.fake_dir])
    results = service.wait_report(kind="commands", tag="speech")["results"]
    e2e.check_equal([r["ok"] for r in results], [True] * STARTS, "the speech calls")

    def lines():
        with open(record, encoding="utf-8") as f:
            return f.read().splitlines()
    # Each start is a cancel ("-C", waited for) and the speech itself (not waited for).
    e2e.wait_for(lambda: os.path.exists(record) and len(lines()) == 2 * STARTS, "every start recorded")
    spoken = [line for line in lines() if line != "-C"]
    e2e.check_equal(sorted(spoken), sorted("-r 0 -- line %d" % i for i in range(STARTS)), "what was spoken")
    e2e.wait_for(lambda: not [c for c in children_of(shell.pid) if c[1] == "Z"],
                 "no zombie children of the shell (now %r)" % children_of(shell.pid))
    e2e.check(shell.running(), "the shell ended")


if __name__ == "__main__":
    e2e.main([case_detached_speech_leaves_no_zombie])
