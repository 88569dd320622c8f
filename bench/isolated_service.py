"""The local test service (tests/support/pelko_service.py), with every answer
carrying the cross-origin isolation headers. An isolated page gets timers of
20 us instead of 1 ms, fine enough to time one page-command round trip.
Takes the service's own arguments."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "support"))

import pelko_service  # noqa: E402

ISOLATION_HEADERS = (
    ("Cross-Origin-Opener-Policy", "same-origin"),
    ("Cross-Origin-Embedder-Policy", "require-corp"),
    ("Cross-Origin-Resource-Policy", "same-origin"),
)

_send = pelko_service.Handler.send


def send(self, status, body=b"", content_type="application/json", headers=(), body_delay=0):
    return _send(self, status, body, content_type, tuple(headers) + ISOLATION_HEADERS, body_delay)


pelko_service.Handler.send = send

if __name__ == "__main__":
    sys.exit(pelko_service.main())
