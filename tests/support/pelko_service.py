#!/usr/bin/env python3
"""Local stand-in for the Pelko service, for tests only.

Serves the sign-in routes, static panel pages and a report sink over HTTPS
(or plain HTTP without --cert). Behaviour comes from a JSON state file that is
read again on every request, so a test changes it by rewriting the file.
See tests/support/README-service.md for the knobs.
"""

import argparse
import itertools
import json
import mimetypes
import os
import secrets
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SIGNIN_ROUTES = (
    "/api/sso/ticket",
    "/api/sso/client-session",
    "/api/auth/refresh",
    "/api/auth/logout",
    "/api/sso/session",
)


class Service:
    def __init__(self, args):
        self.pages = os.path.abspath(args.pages) if args.pages else None
        self.reports = args.reports
        self.state_path = args.state
        self.log_path = args.log
        self.state_lock = threading.Lock()
        self.file_lock = threading.Lock()

    # --- state file -------------------------------------------------------

    def read_state(self):
        if not self.state_path:
            return {}
        try:
            with open(self.state_path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return {}
        if not text.strip():
            return {}
        value = json.loads(text)
        return value if isinstance(value, dict) else {}

    def write_state(self, state):
        if not self.state_path:
            return
        folder = os.path.dirname(os.path.abspath(self.state_path))
        fd, tmp = tempfile.mkstemp(prefix=".state-", dir=folder)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=1, sort_keys=True)
            f.write("\n")
        os.replace(tmp, self.state_path)

    def change_state(self, change):
        """Runs change(state) under the lock and writes the state back."""
        with self.state_lock:
            state = self.read_state()
            result = change(state)
            self.write_state(state)
            return result

    # --- files ------------------------------------------------------------

    def append_line(self, path, value):
        if not path:
            return
        line = json.dumps(value, sort_keys=True) + "\n"
        with self.file_lock:
            with open(path, "a", encoding="utf-8") as f:
                f.write(line)


def new_secret(prefix):
    return prefix + secrets.token_urlsafe(24)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PelkoTestService/1"

    @property
    def service(self):
        return self.server.service

    def log_message(self, fmt, *args):
        pass  # requests go to --log as JSON lines instead

    # --- plumbing ---------------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        url = urllib.parse.urlsplit(self.path)
        self.service.append_line(self.service.log_path, {
            "time": time.time(),
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "body": body.decode("utf-8", "replace"),
            "authorization": self.headers.get("Authorization"),
            "user_agent": self.headers.get("User-Agent"),
            "content_type": self.headers.get("Content-Type"),
        })

    def send(self, status, body=b"", content_type="application/json",
             headers=(), body_delay=0, body_first=0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and body_first:
            self.wfile.write(body[:body_first])
            body = body[body_first:]
        self.wfile.flush()
        if body_delay:
            time.sleep(body_delay)
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, headers=()):
        self.send(status, json.dumps(value, separators=(",", ":")), headers=headers)

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def override(self, path):
        """Applies the state file's knobs for this path; True when answered."""
        knobs = self.service.read_state().get("endpoints", {}).get(path)
        if not isinstance(knobs, dict):
            return False, 0
        if knobs.get("delay"):
            time.sleep(float(knobs["delay"]))
        if knobs.get("drop"):
            self.drop_connection()
            return True, 0
        body_delay = float(knobs.get("body_delay") or 0)
        if "body" in knobs:
            self.send(int(knobs.get("status", 200)), knobs["body"],
                      knobs.get("content_type", "application/json"),
                      body_delay=body_delay, body_first=int(knobs.get("body_first") or 0))
            return True, 0
        if "json" in knobs:
            self.send(int(knobs.get("status", 200)),
                      json.dumps(knobs["json"], separators=(",", ":")),
                      body_delay=body_delay)
            return True, 0
        if "status" in knobs:
            self.send_json(int(knobs["status"]), {"error": "set by test"})
            return True, 0
        return False, body_delay

    # --- methods ----------------------------------------------------------

    def do_OPTIONS(self):
        self.read_body()
        self.record(b"")
        self.send(204, b"", "text/plain", headers=(
            ("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
            ("Access-Control-Allow-Headers", "Content-Type, Authorization"),
        ))

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__report":
            try:
                value = json.loads(body.decode("utf-8"))
            except ValueError:
                value = {"unparsed": body.decode("utf-8", "replace")}
            self.service.append_line(self.service.reports, value)
            self.send(204, b"", "text/plain")
            return
        if path not in SIGNIN_ROUTES or path == "/api/sso/session":
            self.send_json(404, {"error": "not found"})
            return
        answered, body_delay = self.override(path)
        if answered:
            return
        try:
            request = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            request = None
        if not isinstance(request, dict):
            self.send_json(400, {"error": "body is not a JSON object"})
            return
        status, value = getattr(self, "route_" + path.rsplit("/", 1)[1].replace("-", "_"))(request)
        self.send(status, json.dumps(value, separators=(",", ":")), body_delay=body_delay)

    def do_GET(self):
        self.read_body()
        self.record(b"")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/api/sso/session":
            answered, _ = self.override(url.path)
            if not answered:
                self.route_handoff(urllib.parse.parse_qs(url.query))
            return
        knobs = self.service.read_state().get("endpoints", {}).get(url.path)
        if isinstance(knobs, dict) and knobs.get("stream"):
            self.stream_page(url.path, float(knobs["stream"]))
            return
        answered, _ = self.override(url.path)
        if not answered:
            self.serve_page(url.path)

    do_HEAD = do_GET

    # --- sign-in routes -----------------------------------------------------

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

    def route_ticket(self, request):
        access = self.bearer()

        def change(state):
            user = state.get("access_tokens", {}).get(access) if access is not None else None
            if user is None:
                return 401, {"error": "bad access token"}
            ticket = new_secret("tk_")
            state.setdefault("tickets", {})[ticket] = user
            state.setdefault("tickets_issued", []).append(ticket)
            return 200, {"ticket": ticket}

        return self.service.change_state(change)

    def take_ticket(self, state, ticket):
        tickets = state.get("tickets", {})
        if not isinstance(ticket, str) or ticket not in tickets:
            return None
        state.setdefault("tickets_used", []).append(ticket)
        return tickets.pop(ticket)

    def new_session(self, state, user):
        access = new_secret("at_")
        refresh = new_secret("rt_")
        state.setdefault("access_tokens", {})[access] = user
        state.setdefault("refresh_tokens", {})[refresh] = user
        return access, refresh

    def route_client_session(self, request):
        def change(state):
            user = self.take_ticket(state, request.get("ticket"))
            if user is None:
                return 401, {"error": "bad ticket"}
            access, refresh = self.new_session(state, user)
            return 200, {"user": {"id": user}, "token": access, "refreshToken": refresh}

        return self.service.change_state(change)

    def route_refresh(self, request):
        token = request.get("refreshToken")

        def change(state):
            tokens = state.get("refresh_tokens", {})
            if not isinstance(token, str) or token not in tokens:
                return 401, {"error": "bad refresh token"}
            user = tokens.pop(token) if state.get("rotate_refresh", True) else tokens[token]
            access, refresh = self.new_session(state, user)
            if not state.get("rotate_refresh", True):
                state["refresh_tokens"].pop(refresh)
                refresh = token
            return 200, {"token": access, "refreshToken": refresh}

        return self.service.change_state(change)

    def route_logout(self, request):
        token = request.get("refreshToken")

        def change(state):
            tokens = state.setdefault("refresh_tokens", {})
            revoked = state.setdefault("revoked", [])
            if isinstance(token, str):
                revoked.append(token)
            user = tokens.get(token) if isinstance(token, str) else None
            if user is None:
                return 401, {"error": "bad refresh token"}
            everywhere = request.get("everywhere") is True
            for other, owner in list(tokens.items()):
                if other == token or (everywhere and owner == user):
                    tokens.pop(other)
                    if other not in revoked:
                        revoked.append(other)
            return 200, {"ok": True}

        return self.service.change_state(change)

    def route_handoff(self, query):
        ticket = (query.get("ticket") or [None])[0]
        next_path = (query.get("next") or ["/"])[0]
        if not next_path.startswith("/") or next_path.startswith("//") or "\\" in next_path:
            next_path = "/"

        def change(state):
            user = self.take_ticket(state, ticket)
            session = None
            if user is not None:
                session = new_secret("ss_")
                state.setdefault("sessions", {})[session] = user
            state.setdefault("handoffs", []).append(
                {"ticket": ticket, "next": next_path, "ok": user is not None})
            return session

        session = self.service.change_state(change)
        headers = [("Location", next_path)]
        if session is not None:
            headers.append(("Set-Cookie", "pelko_session=%s; Path=/; Secure; SameSite=Lax" % session))
        self.send(302, b"", "text/plain", headers=headers)

    # --- static pages -------------------------------------------------------

    def serve_page(self, url_path):
        root = self.service.pages
        if root is None:
            self.send_json(404, {"error": "no pages"})
            return
        relative = urllib.parse.unquote(url_path).lstrip("/")
        target = os.path.realpath(os.path.join(root, relative))
        if target != root and not target.startswith(root + os.sep):
            self.send_json(404, {"error": "outside pages"})
            return
        if os.path.isdir(target) or not os.path.splitext(target)[1]:
            target = os.path.join(target, "index.html")
        try:
            with open(target, "rb") as f:
                data = f.read()
        except OSError:
            self.send(404, "not found", "text/plain")
            return
        content_type = mimetypes.guess_type(target)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type == "application/javascript":
            content_type += "; charset=utf-8"
        self.send(200, data, content_type, headers=(("Cache-Control", "no-store"),))


    def stream_page(self, url_path, every):
        """The page's file, then one more paragraph every `every` seconds
        until the client goes: a document that never ends."""
        target = os.path.join(self.service.pages or "", url_path.lstrip("/"), "index.html")
        try:
            with open(os.path.realpath(target), "rb") as f:
                data = f.read()
        except OSError:
            data = b""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(data)
            for n in itertools.count(1):
                self.wfile.flush()
                time.sleep(every)
                self.wfile.write(b"<p>streamed %d</p>\n" % n)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that reject the certificate or hang up are part of the tests.
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pages")
    parser.add_argument("--reports")
    parser.add_argument("--state")
    parser.add_argument("--log")
    args = parser.parse_args()

    server = Server((args.host, args.port), Handler)
    server.service = Service(args)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake then runs in the request's own thread, not in accept().
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
