"""Loopback stand-ins for the two outside services the page talks to, run on threads of the test
process so that a test sets their answers directly:

- FakeEmbedServer serves the streaming service's embed script (/js/embed/v1.js): the recorder and
  the Twitch.Player stand-in in this folder, or a 404 when the script is to be missing; it can hold
  the request until the test releases it.
- FakeMetadataServer serves /nowplaying.json with the status, body and delay the test sets, and
  the cross-origin grant the real metadata server gives to http://localhost:<port> pages; it can
  also misbehave the ways a metadata server on a bad day does (see SENDS).
"""

import json
import os
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
LOCALHOST_ORIGIN = re.compile(r"http://localhost(:[0-9]{1,5})?")


def fake_script(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Fake:
    def __init__(self, port):
        self.port = port
        self._server = None
        self._thread = None

    def start(self):
        self._server = _Server(("127.0.0.1", self.port), self._handler())
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    @property
    def running(self):
        return self._server is not None


class _QuietHandler(BaseHTTPRequestHandler):
    # One request per connection: a stopped server must look down at once, which a kept-alive
    # connection served by its own thread would hide.
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, content_type, extra=(), length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class FakeEmbedServer(_Fake):
    """mode "ok" serves the stand-in script (with extra_js after it), "missing" answers 404."""

    def __init__(self, port):
        super().__init__(port)
        self.mode = "ok"
        self.extra_js = ""
        self.requested = threading.Event()
        self._release = threading.Event()
        self._release.set()

    def hold(self):
        """Keeps the next script requests waiting until release()."""
        self.requested.clear()
        self._release.clear()

    def release(self):
        self._release.set()

    def _handler(self):
        fake = self

        class Handler(_QuietHandler):
            def do_GET(self):
                if self.path.split("?", 1)[0] != "/js/embed/v1.js":
                    self.reply(404, b"not found", "text/plain")
                    return
                fake.requested.set()
                fake._release.wait(timeout=30)
                if fake.mode == "missing":
                    self.reply(404, b"not found", "text/plain")
                    return
                script = "\n".join((fake_script("recorder.js"), fake_script("twitch_player.js"),
                                    fake.extra_js))
                self.reply(200, script.encode("utf-8"), "text/javascript; charset=utf-8")

        return Handler


class FakeMetadataServer(_Fake):
    """Answers every poll with the response last set by respond(); records each request."""

    # How the body goes out: all at once; in pieces, 50 ms apart; the headers with the full
    # Content-Length but only half the body, then the connection closes; or no answer at all,
    # the connection closed as soon as the request is read.
    SENDS = ("whole", "drip", "cut", "hang_up")

    def __init__(self, port):
        super().__init__(port)
        self.requests = []
        self._lock = threading.Lock()
        self.respond(404, b"")

    def respond(self, status=200, body=None, delay=0.0, cors=True, send="whole"):
        """body: bytes as they are, anything else as JSON. delay: seconds before the answer."""
        if not isinstance(body, bytes):
            body = json.dumps(body).encode("utf-8")
        if send not in self.SENDS:
            raise ValueError(send)
        with self._lock:
            self._response = (status, body, delay, cors, send)

    def respond_json(self, record, **kwargs):
        self.respond(200, json.dumps(record).encode("utf-8"), **kwargs)

    def _handler(self):
        fake = self

        class Handler(_QuietHandler):
            def do_GET(self):
                with fake._lock:
                    status, body, delay, cors, send = fake._response
                    fake.requests.append({"path": self.path, "headers": dict(self.headers),
                                          "time": time.monotonic()})
                if delay:
                    time.sleep(delay)
                extra = [("Cache-Control", "no-store")]
                origin = self.headers.get("Origin")
                if cors and origin and LOCALHOST_ORIGIN.fullmatch(origin):
                    extra.append(("Access-Control-Allow-Origin", origin))
                if self.path.split("?", 1)[0] != "/nowplaying.json":
                    self.reply(404, b"", "text/plain", extra)
                    return
                if send == "hang_up":
                    self.close_connection = True
                    return
                if send == "whole":
                    self.reply(status, body, "application/json", extra)
                    return
                # The headers promise the whole body; it follows in pieces, or only half of it.
                self.reply(status, b"", "application/json", extra, length=len(body))
                self.wfile.flush()
                if send == "cut":
                    self.wfile.write(body[: len(body) // 2])
                    return
                piece = max(1, len(body) // 20)
                for at in range(0, len(body), piece):
                    self.wfile.write(body[at:at + piece])
                    self.wfile.flush()
                    time.sleep(0.05)

        return Handler
