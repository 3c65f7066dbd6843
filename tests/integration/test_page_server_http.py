"""The page server on the wire: nth-serve-page on a loopback port, spoken to with raw sockets.

Raw sockets rather than an HTTP library, because half of what is tested here is what a library
would never send: malformed requests, unknown versions, pipelined and stalled requests.
"""

import base64
import hashlib
import os
import re
import resource
import socket
import subprocess
import time
import unittest

from nthtest import free_port

SERVE_PAGE = os.environ.get("NTH_SERVE_PAGE", "")
SERVE_PAGE_NOINDEX = os.environ.get("NTH_SERVE_PAGE_NOINDEX", "")
# The page exactly as bundled into nth-serve-page (the build stages it there).
STAGED_PAGE = os.path.join(os.environ.get("NTH_BUILD_DIR", ""), "web-serve")

NONCE_ATTRIBUTE = re.compile(rb'nonce="([0-9]+)"')
NONCE_SOURCE = re.compile(r"'nonce-([0-9]+)'")
# The server's own deadline for a request, plus room for a busy machine.
STALL_LIMIT = 30 + 15


def localhost_addresses(port):
    """The addresses "localhost" resolves to, as the server sees them."""
    infos = socket.getaddrinfo("localhost", port, type=socket.SOCK_STREAM)
    return [(family, address) for family, _, _, _, address in infos]


class Response:
    def __init__(self, version, status, headers, body):
        self.version, self.status, self.headers, self.body = version, status, headers, body

    def header(self, name):
        values = self.headers.get(name.lower(), [])
        if len(values) > 1:
            raise AssertionError(f"header {name} sent {len(values)} times")
        return values[0] if values else None


class Connection:
    """One client connection with a read timeout, so that a server that stalls fails the test."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("localhost", port), timeout=timeout)
        self.file = self.sock.makefile("rb")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def read_response(self, head=False):
        status_line = self.file.readline()
        if not status_line:
            raise AssertionError("the server closed the connection without a response")
        version, status = status_line.decode("ascii").split(" ", 2)[:2]
        headers = {}
        while True:
            line = self.file.readline()
            if line in (b"\r\n", b""):
                break
            name, value = line.decode("ascii").rstrip("\r\n").split(":", 1)
            headers.setdefault(name.lower(), []).append(value.strip())
        response = Response(version, int(status), headers, b"")
        length = response.header("Content-Length")
        if length is None:
            raise AssertionError(f"no Content-Length in {status_line!r}: {headers}")
        if not head:
            response.body = self.file.read(int(length))
        return response

    def request(self, target="/", method="GET", version="HTTP/1.1", headers=(), body=b""):
        lines = [f"{method} {target} {version}", "Host: localhost"]
        lines += [f"{name}: {value}" for name, value in headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return self.read_response(head=method == "HEAD")

    def is_closed_by_server(self):
        try:
            return self.file.read(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.file.close()
        self.sock.close()


class Server:
    def __init__(self, program, port=None, preexec_fn=None):
        if not program:
            raise unittest.SkipTest("the server binary is not named in the environment")
        self.port = port or free_port()
        self.proc = subprocess.Popen([program, str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=preexec_fn)

    def wait_accepting(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection(("localhost", self.port), timeout=1).close()
                return self
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise AssertionError(f"the server does not accept; stderr: {self.stop()}")
                time.sleep(0.05)

    def connect(self):
        return Connection(self.port)

    def get(self, target="/", **kwargs):
        connection = self.connect()
        try:
            return connection.request(target, **kwargs)
        finally:
            connection.close()

    def stop(self):
        """Ends the server (it never ends by itself) and returns its standard error."""
        if self.proc.poll() is None:
            self.proc.kill()
        _, err = self.proc.communicate(timeout=10)
        return err.decode(errors="replace")


def staged(name):
    with open(os.path.join(STAGED_PAGE, name), "rb") as f:
        return f.read()


class SharedServer:
    """One page server for a whole test class. Clients that vanish or misbehave are no error for
    the server: nothing the class does may reach its standard error."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(SERVE_PAGE).wait_accepting()

    @classmethod
    def tearDownClass(cls):
        err = cls.server.stop()
        if err:
            raise AssertionError(f"the server wrote to standard error: {err}")


class ServedPage(SharedServer, unittest.TestCase):

    def assert_document(self, response):
        """The page document with one fresh nonce, the same in the header and the body."""
        self.assertEqual(response.status, 200)
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertEqual(response.header("Cache-Control"), "no-cache")
        policy = response.header("Content-Security-Policy")
        self.assertIsNotNone(policy)
        script_src = next(d.split(" ") for d in policy.split("; ") if d.startswith("script-src "))
        self.assertEqual(script_src.count("'self'"), 1)
        nonces = NONCE_SOURCE.findall(" ".join(script_src))
        self.assertEqual(len(nonces), 1, policy)
        digest = base64.b64encode(hashlib.sha256(staged("main.js")).digest()).decode()
        self.assertEqual(script_src[-2:], [f"'nonce-{nonces[0]}'", f"'sha256-{digest}'"])
        if response.body:
            self.assertEqual(NONCE_ATTRIBUTE.findall(response.body), [nonces[0].encode()])
            self.assertEqual(response.body,
                             staged("index.html").replace(b"__DESKTOP_SCRIPT_NONCE__",
                                                          nonces[0].encode()))
        return nonces[0]

    def test_each_target_gets_its_file_and_headers(self):
        document, script, style, logo = "index.html", "main.js", "style.css", "logo.png"
        cases = [
            # target, file served, Content-Type
            ("/", document, "text/html"),
            ("/index.html", document, "text/html"),
            ("/index", document, "text/html"),
            ("/nothing", document, "text/html"),
            ("/favicon.ico", document, "text/html"),
            ("/a/b.css", document, "text/html"),
            ("/MAIN.JS", document, "text/html"),
            ("/main.js", script, "text/javascript"),
            ("/main.js?v=2", script, "text/javascript"),
            ("/main.js#x", script, "text/javascript"),
            ("/main.js/", script, "text/javascript"),
            ("/%6Dain.js", script, "text/javascript"),
            ("//main.js", script, "text/javascript"),
            ("/style.css", style, "text/css"),
            ("/logo.png", logo, "image/png"),
        ]
        for target, name, content_type in cases:
            with self.subTest(target=target):
                response = self.server.get(target)
                self.assertEqual(response.version, "HTTP/1.1")
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header("Content-Type"), content_type)
                self.assertEqual(response.header("Cache-Control"), "no-cache")
                self.assertIsNotNone(response.header("Server"))
                self.assertIsNotNone(response.header("Date"))
                if name == document:
                    self.assert_document(response)
                else:
                    self.assertIsNone(response.header("Content-Security-Policy"))
                    self.assertEqual(response.body, staged(name))
                    self.assertEqual(int(response.header("Content-Length")), len(staged(name)))

    def test_every_document_response_has_a_new_nonce(self):
        nonces = [self.assert_document(self.server.get("/")) for _ in range(3)]
        nonces.append(self.assert_document(self.server.get("/", method="HEAD")))
        self.assertEqual(len(set(nonces)), len(nonces), nonces)

    def test_any_method_is_answered_and_head_has_no_body(self):
        get = self.server.get("/style.css")
        cases = [
            ("POST", b"volume=30"),
            ("OPTIONS", b""),
            ("PUT", b"x"),
            ("BREW", b""),  # no such method anywhere; still a well-formed request
        ]
        for method, body in cases:
            with self.subTest(method=method):
                response = self.server.get("/style.css", method=method, body=body)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.body, get.body)
                self.assertEqual(response.header("Content-Type"), "text/css")

        connection = self.server.connect()
        try:
            head = connection.request("/style.css", method="HEAD")
            self.assertEqual(head.status, 200)
            self.assertEqual(head.header("Content-Length"), get.header("Content-Length"))
            self.assertEqual(head.header("Content-Type"), "text/css")
            # No body came: the next response on the same connection starts right away.
            self.assertEqual(connection.request("/main.js").body, staged("main.js"))
            self.assert_document(connection.request("/", method="HEAD"))
        finally:
            connection.close()

    def test_http_1_0_is_answered_in_1_0_and_closed_unless_kept_alive(self):
        connection = self.server.connect()
        try:
            response = connection.request("/main.js", version="HTTP/1.0")
            self.assertEqual((response.version, response.status), ("HTTP/1.0", 200))
            self.assertEqual(response.body, staged("main.js"))
            self.assertTrue(connection.is_closed_by_server())
        finally:
            connection.close()

        connection = self.server.connect()
        try:
            for target in ("/", "/logo.png"):
                response = connection.request(target, version="HTTP/1.0",
                                              headers=[("Connection", "keep-alive")])
                self.assertEqual((response.version, response.status), ("HTTP/1.0", 200))
        finally:
            connection.close()

    def test_one_connection_serves_many_requests_in_order(self):
        connection = self.server.connect()
        try:
            for name in ("index.html", "style.css", "main.js", "logo.png"):
                response = connection.request("/" + name)
                self.assertEqual(response.status, 200)
                if name != "index.html":
                    self.assertEqual(response.body, staged(name))
            # Pipelined: both requests in one write, answered in order.
            connection.send("GET /main.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                            "GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n")
            self.assertEqual(connection.read_response().body, staged("main.js"))
            self.assertEqual(connection.read_response().body, staged("style.css"))
            # "Connection: close" ends it after the response.
            response = connection.request("/main.js", headers=[("Connection", "close")])
            self.assertEqual(response.status, 200)
            self.assertTrue(connection.is_closed_by_server())
        finally:
            connection.close()

    def test_protocol_errors_get_their_status_and_the_connection_closes(self):
        cases = [
            ("not HTTP at all", b"HELLO\r\n\r\n", 400),
            ("space in the target", b"GET /a b HTTP/1.1\r\nHost: localhost\r\n\r\n", 400),
            ("header without a colon", b"GET / HTTP/1.1\r\nHost localhost\r\n\r\n", 400),
            ("bad Content-Length", b"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400),
            ("headers past the limit",
             b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", 400),
            ("HTTP/2.0", b"GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", 505),
            ("HTTP/1.2", b"GET / HTTP/1.2\r\nHost: localhost\r\n\r\n", 505),
        ]
        for name, request, status in cases:
            with self.subTest(name):
                connection = self.server.connect()
                try:
                    connection.send(request)
                    response = connection.read_response()
                    self.assertEqual(response.status, status)
                    self.assertEqual(response.body, b"")
                    self.assertIsNone(response.header("Content-Security-Policy"))
                    self.assertTrue(connection.is_closed_by_server())
                finally:
                    connection.close()
        # And the server is still there for the next client.
        self.assert_document(self.server.get("/"))

    def test_clients_that_leave_early_do_not_disturb_the_server(self):
        for _ in range(5):
            connection = self.server.connect()
            connection.send("GET /logo.png HTTP/1.1\r\nHost: localhost\r\n\r\n")
            # Reset rather than close: the server's write meets a reset connection.
            connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       b"\x01\x00\x00\x00\x00\x00\x00\x00")
            connection.close()
        self.assertEqual(self.server.get("/logo.png").body, staged("logo.png"))

    def test_stalled_clients_do_not_block_others_and_are_cut_off(self):
        idle = self.server.connect()
        half_sent = self.server.connect()
        try:
            half_sent.send("GET /main.js HTTP/1.1\r\nHost: loc")
            # A new client is served at once while the other two hold their connections.
            self.assert_document(self.server.get("/"))
            for connection in (idle, half_sent):
                connection.sock.settimeout(STALL_LIMIT)
            started = time.monotonic()
            self.assertTrue(idle.is_closed_by_server())
            self.assertTrue(half_sent.is_closed_by_server())
            self.assertLess(time.monotonic() - started, STALL_LIMIT)
        finally:
            idle.close()
            half_sent.close()


class NoDocument(unittest.TestCase):
    def test_a_bundle_without_the_document_answers_500_with_an_empty_body(self):
        server = Server(SERVE_PAGE_NOINDEX).wait_accepting()
        try:
            for method in ("GET", "HEAD", "POST"):
                with self.subTest(method=method):
                    response = server.get("/", method=method)
                    self.assertEqual(response.status, 500)
                    self.assertEqual(response.header("Content-Length"), "0")
                    self.assertEqual(response.body, b"")
                    for name in ("Content-Type", "Content-Security-Policy", "Cache-Control"):
                        self.assertIsNone(response.header(name), name)
            # What the bundle does hold is still served.
            self.assertEqual(server.get("/main.js").status, 200)
        finally:
            self.assertEqual(server.stop(), "")


class StartingAndSurviving(unittest.TestCase):
    def test_a_taken_port_is_reported_and_the_process_goes_on(self):
        port = free_port()
        holders = []
        try:
            for family, address in localhost_addresses(port):
                holder = socket.socket(family, socket.SOCK_STREAM)
                holder.bind(address)
                holder.listen()
                holders.append(holder)
            server = Server(SERVE_PAGE, port=port)
            try:
                deadline = time.monotonic() + 10
                err = b""
                while b"\n" not in err and time.monotonic() < deadline:
                    err += os.read(server.proc.stderr.fileno(), 4096)
                self.assertTrue(err.startswith(b"Unable to spawn server"), err)
                # Only the server thread ended.
                time.sleep(0.3)
                self.assertIsNone(server.proc.poll())
            finally:
                server.stop()
        finally:
            for holder in holders:
                holder.close()

    def test_running_out_of_descriptors_only_pauses_accepting(self):
        limit = 32

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        server = Server(SERVE_PAGE, preexec_fn=few_descriptors).wait_accepting()
        crowd = []
        try:
            # More open connections than the server has descriptors for.
            for _ in range(limit + 8):
                crowd.append(socket.create_connection(("localhost", server.port), timeout=10))
            for connection in crowd:
                connection.close()
            crowd.clear()
            # The server accepts again once the crowd is gone.
            deadline = time.monotonic() + 20
            while True:
                try:
                    response = server.get("/main.js")
                    break
                except (OSError, AssertionError):
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            self.assertEqual(response.status, 200)
            self.assertEqual(response.body, staged("main.js"))
        finally:
            for connection in crowd:
                connection.close()
            server.stop()


if __name__ == "__main__":
    unittest.main()
