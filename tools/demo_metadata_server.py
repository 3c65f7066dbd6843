#!/usr/bin/env python3
"""A stand-in for the channel's metadata server, for running the player on a desk.

    python3 tools/demo_metadata_server.py [--port 47474] [--interval 6]

Serves GET /nowplaying.json on 127.0.0.1 (the player's default metadata address): a now-playing
record that moves on to the next track every few seconds. The player's page reads it cross-origin
from http://localhost:<any port>, so the response admits exactly those origins (and the host's
built-in origin) by echoing the request's Origin; any other origin gets no grant.
"""

import argparse
import json
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORT = 47474
DEFAULT_APP_ORIGIN = "nth://app.localhost"

PLAYLIST = (
    ("Lumen Drift", "Harbour Lights"),
    ("Coral Static", "Low Tide Protocol"),
    ("Vela Nine", "Salt in the Circuit"),
    ("Neon Undertow", "Moonpull"),
    ("Aster & Foam", "Slow Swell (Night Mix)"),
    ("Kelp Choir", "Breakwater"),
)
SEGMENTS = ("Deep Current", "Night Shift", "Sunrise Set")
RATINGS = (8, 6, 10, 7, 9, 5)

LOCALHOST_ORIGIN = re.compile(r"http://localhost(:[0-9]{1,5})?")


def record_at(step):
    """The record for the given step of the rotation."""
    artist, title = PLAYLIST[step % len(PLAYLIST)]
    next_artist, next_title = PLAYLIST[(step + 1) % len(PLAYLIST)]
    return {
        "artist": artist,
        "title": title,
        "next_artist": next_artist,
        "next_title": next_title,
        "rating": RATINGS[step % len(RATINGS)],
        "segment": SEGMENTS[(step // len(PLAYLIST)) % len(SEGMENTS)],
    }


def allowed_origin(origin, app_origin):
    """The Origin to echo back, or None when the origin gets no cross-origin grant."""
    if origin is None:
        return None
    if LOCALHOST_ORIGIN.fullmatch(origin) or origin == app_origin:
        return origin
    return None


def make_handler(interval, app_origin, started):
    class Handler(BaseHTTPRequestHandler):
        server_version = "nth-demo-metadata"

        def _send(self, status, body, with_body):
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            origin = allowed_origin(self.headers.get("Origin"), app_origin)
            if origin is not None:
                self.send_header("Access-Control-Allow-Origin", origin)
                self.send_header("Vary", "Origin")
            self.end_headers()
            if with_body:
                self.wfile.write(body)

        def _answer(self, with_body):
            if self.path.split("?", 1)[0] != "/nowplaying.json":
                self._send(404, b'{"error":"not found"}', with_body)
                return
            step = int((time.monotonic() - started) // interval)
            body = json.dumps(record_at(step), ensure_ascii=False).encode("utf-8")
            self._send(200, body, with_body)

        def do_GET(self):
            self._answer(True)

        def do_HEAD(self):
            self._answer(False)

        def log_message(self, fmt, *args):
            sys.stderr.write("demo-metadata: " + (fmt % args) + "\n")

    return Handler


def main(argv):
    parser = argparse.ArgumentParser(description="Serve a changing now-playing record.")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--interval", type=float, default=6.0,
                        help="seconds between track changes (default 6)")
    parser.add_argument("--app-origin", default=DEFAULT_APP_ORIGIN,
                        help="the desktop host's built-in origin, also admitted")
    args = parser.parse_args(argv)
    if not 0 < args.port < 65536:
        parser.error("--port must be between 1 and 65535")
    if args.interval <= 0:
        parser.error("--interval must be positive")

    handler = make_handler(args.interval, args.app_origin, time.monotonic())
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as err:
        print(f"demo-metadata: cannot listen on 127.0.0.1:{args.port}: {err}", file=sys.stderr)
        return 1
    print(f"demo-metadata: serving http://127.0.0.1:{args.port}/nowplaying.json", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
