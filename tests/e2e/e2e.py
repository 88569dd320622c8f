"""Driver for the end-to-end tests: the real shell under Xvfb against the local
test service, inside the namespace that run_in_netns.sh makes.

A test script is a set of case functions handed to main():

    import e2e

    def case_panel_answers(run):
        service = run.service()
        shell = run.shell(service.panel(cmds=[["pelko_app_ready"]]))
        report = service.wait_report(kind="commands")
        ...

    if __name__ == "__main__":
        e2e.main([case_panel_answers])

Standard library only. Every wait is bounded and polls; a case ends from what
the page reports, never from a fixed sleep.
"""

import argparse
import itertools
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("E2E_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
PAGES_DIR = os.path.join(HERE, "pages")
SERVICE_SCRIPT = os.path.join(SOURCE_DIR, "tests", "support", "pelko_service.py")

# The test build's origins (no port: the service listens on 443 in the namespace).
SERVICE_ORIGIN = "https://app.pelko.test"
GLOBE_ORIGIN = "https://orbin.pelko.test"
OTHER_ORIGIN = "https://other.pelko.test"
FOREIGN_ORIGIN = "https://foreign.test"
PANEL_PATH = "/app/lumora"
DEFAULT_PANEL_URL = SERVICE_ORIGIN + "/app/lumora?standalone=1&sv=1.1.0.10"

DISPLAY_NAME_EN = "Lumora Studio"
DISPLAY_NAME_FA = "استودیوی لومورا"

# Locales for the shell's interface language.
LANG_EN = "en_US.UTF-8"
LANG_FA = "fa_IR.UTF-8"

DEFAULT_TIMEOUT = 30.0


class Failure(AssertionError):
    """A check of a case failed."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


def proc_status(pid, field):
    """A number from /proc/PID/status, such as "Threads" or "VmHWM" (KiB)."""
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure("no %s line for %d" % (field, pid))


def wait_for(probe, what, timeout=DEFAULT_TIMEOUT, interval=0.1):
    """Calls probe() until it gives a truthy value and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def hold_for(probe, what, duration, interval=0.1):
    """Checks that probe() stays truthy for the whole duration (a state that
    must not change, such as a window that must stay hidden)."""
    deadline = time.monotonic() + duration
    while True:
        if not probe():
            raise Failure("no longer true: %s" % what)
        if time.monotonic() >= deadline:
            return
        time.sleep(interval)


def _matches(value, expected):
    """True when value holds everything in expected (a recursive subset)."""
    if isinstance(expected, dict):
        return isinstance(value, dict) and all(
            k in value and _matches(value[k], v) for k, v in expected.items())
    return value == expected


def _read_json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    values = []
    for line in lines:
        if line.strip():
            try:
                values.append(json.loads(line))
            except ValueError:
                pass  # a line still being written
    return values


def _write_json_atomic(path, value):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)
    os.replace(tmp, path)


def _stop_process(proc, grace=5.0):
    """Ends a process started in its own session, and its whole group."""
    if proc.poll() is not None:
        return proc.returncode
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return proc.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            continue
    return proc.poll()


# ---------------------------------------------------------------------------
# The test service


class Service:
    """tests/support/pelko_service.py on 127.0.0.1:443, serving a pages
    folder made from tests/e2e/pages plus the case's own files."""

    def __init__(self, run, files=None, state=None, pages=None):
        self.run = run
        self.dir = run.new_dir("service")
        self.pages = os.path.join(self.dir, "pages")
        shutil.copytree(pages or PAGES_DIR, self.pages)
        for relative, content in (files or {}).items():
            self.add_page(relative, content)
        self.state_path = os.path.join(self.dir, "state.json")
        self.reports_path = os.path.join(self.dir, "reports.jsonl")
        self.log_path = os.path.join(self.dir, "requests.jsonl")
        self.set_state(state or {})
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        cert = os.environ.get("E2E_CERT")
        key = os.environ.get("E2E_KEY")
        check(cert and key, "E2E_CERT and E2E_KEY are unset: run the test through run_in_netns.sh")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, SERVICE_SCRIPT, "--port", "443", "--cert", cert, "--key", key,
             "--pages", self.pages, "--state", self.state_path,
             "--reports", self.reports_path, "--log", self.log_path],
            stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL,
            start_new_session=True)
        line = self.proc.stdout.readline().decode("utf-8", "replace").strip()
        check(line == "port 443", "the test service did not start (%r): %s" % (line, self.stderr()))
        self._cursor = 0

    # pages and addresses

    def add_page(self, relative, content):
        """Writes a file into the pages folder (text or bytes)."""
        path = os.path.join(self.pages, relative.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
            f.write(content)
        return path

    def url(self, path="/", origin=SERVICE_ORIGIN, **query):
        """An address on the service; query values that are not texts are JSON."""
        text = origin + path
        if query:
            pairs = [(k, v if isinstance(v, str) else json.dumps(v)) for k, v in query.items()]
            text += "?" + urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote)
        return text

    def panel(self, origin=SERVICE_ORIGIN, path=PANEL_PATH, **query):
        """The harness panel page (pages/app/lumora/index.html); see
        tests/e2e/README.md for its query keys (tag, cmds, via, script,
        splash)."""
        return self.url(path, origin=origin, **query)

    def signal(self, name):
        """Releases a page step {"await": name}."""
        self.add_page("e2e/signal/%s.json" % name, "true")

    # state knobs

    def set_state(self, state):
        _write_json_atomic(self.state_path, state)

    def state(self):
        try:
            with open(self.state_path, encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    # reports and requests

    def reports(self):
        return _read_json_lines(self.reports_path)

    def mark(self):
        """Later wait_report calls see only reports that come after this."""
        self._cursor = len(self.reports())

    def wait_report(self, predicate=None, timeout=DEFAULT_TIMEOUT, **fields):
        """The first report after the cursor that holds `fields` (a subset
        match) and satisfies predicate; the cursor moves past it, so calling
        it again waits for the next one."""
        def probe():
            reports = self.reports()
            for index in range(self._cursor, len(reports)):
                report = reports[index]
                if _matches(report, fields) and (predicate is None or predicate(report)):
                    self._cursor = index + 1
                    return [report]
            return None
        return wait_for(probe, "a report with %r" % (fields,), timeout)[0]

    def requests(self, path=None):
        values = _read_json_lines(self.log_path)
        return [r for r in values if path is None or r.get("path") == path]

    def stderr(self):
        if not self._stderr.closed:
            self._stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        _stop_process(self.proc)
        self.proc.stdout.close()
        self._stderr.close()


def service_secrets(service, known=()):
    """Every token, ticket, session and user id the service has handed out,
    with the test's own `known` ones."""
    state = service.state()
    found = set(known)
    for key in ("access_tokens", "refresh_tokens", "tickets", "sessions"):
        table = state.get(key, {})
        found.update(table.keys())
        # Values name users and sessions; short ones are counters, not secrets.
        found.update(v for v in table.values() if isinstance(v, str) and len(v) >= 6)
    for key in ("tickets_issued", "tickets_used", "revoked"):
        found.update(state.get(key, []))
    return {s for s in found if isinstance(s, str) and s}


def check_no_secrets(service, shells, known=()):
    """No secret of the service in any shell's standard error or output."""
    secrets = service_secrets(service, known)
    for shell in shells:
        text = shell.log() + shell.output()
        leaked = sorted(s for s in secrets if s in text)
        check(not leaked, "output of %s holds secrets: %r" % (shell.dir, leaked))


# ---------------------------------------------------------------------------
# The shell


class Shell:
    """One run of the shell binary, in its own process group, with standard
    output and standard error going to files."""

    def __init__(self, run, args=(), env=None, lang=LANG_EN, home=None, path_dirs=(),
                 file_size_limit=None):
        self.run = run
        self.dir = run.new_dir("shell")
        self.home = home or self._fresh_home()
        self.stdout_path = os.path.join(self.dir, "stdout.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        full_env = dict(os.environ)
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            full_env.pop(name, None)
        full_env.update(self.home)
        if lang is not None:
            full_env["LANG"] = lang
        if path_dirs:
            full_env["PATH"] = os.pathsep.join(list(path_dirs) + [full_env.get("PATH", "")])
        full_env.update(env or {})
        self.env = full_env
        self.args = [run.binary] + list(args)
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        # As `ulimit -f` would set it. Popen gives the child SIGXFSZ's default
        # action back, so what happens past the limit is the program's own doing.
        limit = None
        if file_size_limit is not None:
            def limit():
                hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, hard))
        self.proc = subprocess.Popen(self.args, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=self._stdout, stderr=self._stderr,
                                     cwd=self.dir, start_new_session=True, preexec_fn=limit)
        self.pid = self.proc.pid

    def _fresh_home(self):
        """Own HOME, XDG folders and temporary folder for this run of the shell."""
        names = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
                 "XDG_CONFIG_HOME": "config", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
        home = {}
        for var, sub in names.items():
            path = os.path.join(self.dir, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            home[var] = path
        return home

    def log(self):
        """Standard error so far (also after the shell was stopped)."""
        if not self._stderr.closed:
            self._stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def output(self):
        if not self._stdout.closed:
            self._stdout.flush()
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, pattern, timeout=DEFAULT_TIMEOUT):
        """The first match of a regular expression in standard error."""
        regex = re.compile(pattern)
        return wait_for(lambda: regex.search(self.log()), "%r in the shell's log" % pattern, timeout)

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the shell did not exit within %.1f s" % timeout) from None

    def windows(self, name=None, visible=None):
        return find_windows(name=name, visible=visible, pid=self.pid)

    def wait_report(self, service, timeout=DEFAULT_TIMEOUT, **fields):
        """service.wait_report, failing at once (with the exit status) when
        the shell ends before the report comes."""
        def probe():
            if any(_matches(r, fields) for r in service.reports()[service._cursor:]):
                return True
            check(self.running(), "the shell ended (status %r) before a report with %r"
                  % (self.proc.poll(), fields))
            return False
        wait_for(probe, "a report with %r" % (fields,), timeout)
        return service.wait_report(**fields)

    def stop(self):
        code = _stop_process(self.proc)
        self._stdout.close()
        self._stderr.close()
        return code


# ---------------------------------------------------------------------------
# Windows (xdotool) and screenshots (ImageMagick import)


def _xdotool(*args):
    result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                            timeout=15)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def screen_size():
    """(width, height) of the X screen."""
    code, out = _xdotool("getdisplaygeometry")
    check(code == 0, "xdotool getdisplaygeometry failed")
    width, height = (int(v) for v in out.split())
    return width, height


class Window:
    def __init__(self, wid):
        self.id = int(wid)

    def name(self):
        code, out = _xdotool("getwindowname", self.id)
        return out.rstrip("\n") if code == 0 else None

    def geometry(self):
        """(x, y, width, height) on the root window, or None when it is gone."""
        code, out = _xdotool("getwindowgeometry", "--shell", self.id)
        if code != 0:
            return None
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            return None

    def pid(self):
        code, out = _xdotool("getwindowpid", self.id)
        return int(out) if code == 0 and out.strip().isdigit() else None

    def size(self):
        g = self.geometry()
        return None if g is None else g[2:]

    def visible(self):
        code, out = _xdotool("search", "--onlyvisible", "--name", "")
        return str(self.id) in out.split()

    def __repr__(self):
        return "Window(%d, %r, %r)" % (self.id, self.name(), self.geometry())


def find_windows(name=None, visible=None, pid=None):
    """Windows whose name is exactly `name` (any named window when None) and
    whose _NET_WM_PID is `pid` (when given); visible=True keeps the viewable
    ones, False the others. Names and pids are compared here, not by xdotool's
    search, whose criteria are alternatives and whose name patterns miss
    titles that the C locale cannot convert (Persian ones)."""
    def search(only_visible):
        args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", ""]
        code, out = _xdotool(*args)
        return [Window(line) for line in out.split() if line.strip().isdigit()]
    found = search(bool(visible))
    if pid is not None:
        found = [w for w in found if w.pid() == pid]
    if name is not None:
        found = [w for w in found if w.name() == name]
    if visible is False:
        shown = {w.id for w in search(True)}
        found = [w for w in found if w.id not in shown]
    return found


def wait_window(name, visible=True, size=None, timeout=DEFAULT_TIMEOUT, pid=None):
    """The one window with that name (and size, when given) once it is
    visible; fails when several match."""
    def probe():
        found = find_windows(name=name, visible=visible, pid=pid)
        if size is not None:
            found = [w for w in found if w.size() == tuple(size)]
        return found
    found = wait_for(probe, "a window named %r%s" % (name, " of size %r" % (size,) if size else ""),
                     timeout)
    check(len(found) == 1, "several windows named %r: %r" % (name, found))
    return found[0]


def wait_window_gone(window, timeout=DEFAULT_TIMEOUT):
    wait_for(lambda: not window.visible(), "window %r to go away" % window, timeout)


class Image:
    """An RGB picture (8 bits per channel), from a screenshot."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @staticmethod
    def read_ppm(path):
        with open(path, "rb") as f:
            data = f.read()
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        pos += 1
        check(fields[0] == b"P6", "not a binary PPM: %r" % fields[0])
        width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
        check(maxval == 255, "PPM with %d levels" % maxval)
        return Image(width, height, data[pos:pos + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        rows = []
        for row in range(y, y + height):
            i = (row * self.width + x) * 3
            rows.append(self.rgb[i:i + width * 3])
        return Image(width, height, b"".join(rows))

    def pixels(self):
        rgb = self.rgb
        for i in range(0, len(rgb), 3):
            yield rgb[i], rgb[i + 1], rgb[i + 2]

    def count(self, predicate):
        return sum(1 for p in self.pixels() if predicate(p))

    def mean(self):
        n = self.width * self.height
        sums = [0, 0, 0]
        for p in self.pixels():
            for c in range(3):
                sums[c] += p[c]
        return tuple(s / n for s in sums)

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb[r * self.width * 3:(r + 1) * self.width * 3]
                       for r in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))
        return path


def screenshot(path_png=None):
    """The whole screen (ImageMagick import -window root); also saved as PNG
    when a path is given."""
    fd, ppm = tempfile.mkstemp(suffix=".ppm")
    os.close(fd)
    try:
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + ppm],
                                capture_output=True, timeout=30)
        check(result.returncode == 0, "import failed: %s" % result.stderr.decode("utf-8", "replace"))
        image = Image.read_ppm(ppm)
    finally:
        os.unlink(ppm)
    if path_png:
        image.save_png(path_png)
    return image


def window_shot(window, name, run):
    """A screenshot cropped to one window, saved in the run's folder as
    NAME.png; returns the cropped picture."""
    x, y, w, h = window.geometry()
    image = screenshot().crop(x, y, w, h)
    image.save_png(os.path.join(run.dir, name + ".png"))
    return image


# ---------------------------------------------------------------------------
# Cases


class Run:
    """What one case has: its folder, the shell binary, and everything it
    started, which stop() ends."""

    def __init__(self, binary, folder):
        self.binary = binary
        self.dir = folder
        os.makedirs(folder, exist_ok=True)
        self._started = []
        self._dirs = itertools.count(1)

    def new_dir(self, prefix):
        path = os.path.join(self.dir, "%s-%d" % (prefix, next(self._dirs)))
        os.makedirs(path)
        return path

    def service(self, files=None, state=None, pages=None):
        service = Service(self, files=files, state=state, pages=pages)
        self._started.append(service)
        return service

    def shell(self, *args, env=None, lang=LANG_EN, home=None, path_dirs=(), file_size_limit=None):
        """Starts the shell with these command-line arguments (and, given
        file_size_limit in bytes, under that limit on the files it writes)."""
        shell = Shell(self, args=args, env=env, lang=lang, home=home, path_dirs=path_dirs,
                      file_size_limit=file_size_limit)
        self._started.append(shell)
        return shell

    def fake_program(self, name, script):
        """An executable NAME (a sh script) in the case's fake-programs
        folder; pass run.fake_dir in path_dirs to put it first on PATH."""
        path = os.path.join(self.fake_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(script if script.startswith("#!") else "#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return path

    def fake_speech(self):
        """`which` that finds spd-say, and spd-say that writes each argument
        list as one line to the file whose path it returns."""
        record = os.path.join(self.dir, "spd-say.txt")
        self.fake_program("which", 'test "$1" = spd-say && echo /usr/bin/spd-say\n')
        self.fake_program("spd-say", 'printf "%%s\\n" "$*" >> "%s"\n' % record)
        return record

    @property
    def fake_dir(self):
        path = os.path.join(self.dir, "bin")
        os.makedirs(path, exist_ok=True)
        return path

    def diagnostics(self):
        lines = []
        for thing in self._started:
            if isinstance(thing, Shell):
                lines.append("--- shell %s: %s" % (thing.dir, " ".join(thing.args)))
                lines.append(thing.log()[-6000:])
            elif isinstance(thing, Service):
                lines.append("--- reports of %s" % thing.dir)
                lines += [json.dumps(r, ensure_ascii=False)[:1500] for r in thing.reports()[-20:]]
                lines.append("--- requests")
                lines += ["%s %s?%s" % (r.get("method"), r.get("path"), r.get("query"))
                          for r in thing.requests()[-20:]]
                err = thing.stderr()
                if err:
                    lines.append("--- service stderr\n" + err[-3000:])
        try:
            lines.append("--- windows: %r" % find_windows())
        except Exception as error:  # diagnostics never hide the failure
            lines.append("--- windows: %s" % error)
        return "\n".join(lines)

    def stop(self):
        for thing in reversed(self._started):
            try:
                thing.stop()
            except Exception:
                traceback.print_exc()
        self._started.clear()


def main(cases):
    """Runs the case functions one after another, each with a fresh Run;
    exits 0 only when all pass."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the lumora-studio program")
    parser.add_argument("-k", "--only", help="run only the cases whose name holds this")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    if not os.access(binary, os.X_OK):
        print("not an executable program: %s" % binary, file=sys.stderr)
        return sys.exit(2)
    if "DISPLAY" not in os.environ or "E2E_RUN_DIR" not in os.environ:
        print("run this through tests/e2e/run_in_netns.sh", file=sys.stderr)
        return sys.exit(2)
    script = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    passed = failed = 0
    for case in cases:
        name = case.__name__
        if options.only and options.only not in name:
            continue
        run = Run(binary, os.path.join(os.environ["E2E_RUN_DIR"], script, name))
        print("=== %s" % name, flush=True)
        try:
            case(run)
        except Exception:
            failed += 1
            print("FAIL %s\n%s" % (name, traceback.format_exc()), flush=True)
            print(run.diagnostics(), flush=True)
        else:
            passed += 1
            print("PASS %s" % name, flush=True)
        finally:
            run.stop()
    print("%d passed, %d failed" % (passed, failed), flush=True)
    sys.exit(0 if failed == 0 and passed > 0 else 1)
