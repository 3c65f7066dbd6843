"""The page server against clients that misbehave on purpose: crowds of stalled connections, a
corpus of malformed and smuggling requests, and a long keep-alive load with the server's memory
watched. nth-serve-page on a loopback port; raw sockets, as in test_page_server_http.py, whose
single stalled client, basic protocol errors and descriptor exhaustion are not repeated here."""

import re
import selectors
import socket
import threading
import time
import unittest

from test_page_server_http import (SERVE_PAGE, STALL_LIMIT, Connection, Server, SharedServer,
                                   staged)

NONCE_ATTRIBUTE = re.compile(rb'nonce="([0-9]+)"')
NONCE_SOURCE = re.compile(r"'nonce-([0-9]+)'")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def read_until_closed(sock, limit=1 << 20):
    """Everything the server sends until it closes; a reset counts as a close."""
    got = b""
    try:
        while len(got) < limit:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        pass
    return got


def load_page(port):
    """The four files, as the webview asks for them, on one new connection; each must come
    within the connection's read timeout."""
    connection = Connection(port, timeout=5.0)
    try:
        for name in ("index.html", "style.css", "main.js", "logo.png"):
            response = connection.request("/" + name)
            if response.status != 200:
                raise AssertionError(f"/{name} answered {response.status}")
            if name != "index.html" and response.body != staged(name):
                raise AssertionError(f"/{name} came back different")
    finally:
        connection.close()


class StalledCrowd(unittest.TestCase):
    # Connections of each kind: none of them ever completes a request.
    CROWD = [
        ("idle", 150, b""),
        ("half a request line", 100, b"GET /main.js HTT"),
        ("headers without their end", 100, b"GET / HTTP/1.1\r\nHost: localhost\r\n"),
        ("body owed", 50, b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n0123"),
    ]
    DRIPPERS = 10  # each sends one more byte of an endless header every half second

    def test_hundreds_of_stalled_clients_do_not_stop_a_page_load_and_are_all_cut_off(self):
        server = Server(SERVE_PAGE).wait_accepting()
        crowd, drippers = [], []
        selector = selectors.DefaultSelector()
        try:
            started = time.monotonic()
            for _, count, sent in self.CROWD:
                for _ in range(count):
                    sock = socket.create_connection(("localhost", server.port), timeout=10)
                    if sent:
                        sock.sendall(sent)
                    crowd.append(sock)
            for _ in range(self.DRIPPERS):
                sock = socket.create_connection(("localhost", server.port), timeout=10)
                sock.sendall(b"GET / HTTP/1.1\r\nX-Drip: ")
                drippers.append(sock)

            stop_dripping = threading.Event()
            cut_off = {}

            def drip():
                while not stop_dripping.wait(0.5):
                    for sock in drippers:
                        if sock in cut_off:
                            continue
                        try:
                            sock.sendall(b"a")
                        except OSError:
                            cut_off[sock] = time.monotonic() - started

            dripper = threading.Thread(target=drip, daemon=True)
            dripper.start()

            # A new page load goes through at once, more than once, while all of them hang on.
            for _ in range(3):
                load_page(server.port)

            # Every one of them is closed by the server within its deadline for a request; the
            # drippers too, although they never go quiet.
            for sock in crowd + drippers:
                sock.setblocking(False)
                selector.register(sock, selectors.EVENT_READ)
            open_ones = set(crowd + drippers)
            deadline = started + STALL_LIMIT
            while open_ones and time.monotonic() < deadline:
                for key, _ in selector.select(timeout=1.0):
                    try:
                        data = key.fileobj.recv(4096)
                    except ConnectionResetError:
                        data = b""
                    except BlockingIOError:
                        continue
                    self.assertEqual(data, b"", "a stalled client got an answer")
                    selector.unregister(key.fileobj)
                    open_ones.discard(key.fileobj)
            stop_dripping.set()
            dripper.join()
            self.assertEqual(len(open_ones), 0,
                             f"{len(open_ones)} stalled connections still open after "
                             f"{STALL_LIMIT} s")
            load_page(server.port)
        finally:
            selector.close()
            for sock in crowd + drippers:
                sock.close()
            self.assertEqual(server.stop(), "")


def request(*lines, body=b""):
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


CHUNKED_POST = "POST / HTTP/1.1", "Host: localhost", "Transfer-Encoding: chunked"


class MalformedRequests(SharedServer, unittest.TestCase):
    """Each request on a connection of its own: the status, an empty body, the connection
    closed, and the server still serving afterwards."""

    CASES = [
        # group, name, bytes sent, status
        ("request line", "no method", request("/ HTTP/1.1", "Host: localhost"), 400),
        ("request line", "lower-case version", request("GET / http/1.1"), 400),
        ("request line", "a fourth token", request("GET / HTTP/1.1 x"), 400),
        ("request line", "two spaces", request("GET  / HTTP/1.1"), 400),
        ("request line", "tabs for spaces", request("GET\t/\tHTTP/1.1"), 400),
        ("request line", "no version", request("GET /"), 400),
        ("request line", "version without a dot", request("GET / HTTP/11"), 400),
        ("request line", "bare line feeds", b"GET / HTTP/1.1\nHost: localhost\n\n", 400),
        ("request line", "NUL in the method", request("G\0T / HTTP/1.1"), 400),
        ("request line", "separator in the method", request("G(T / HTTP/1.1"), 400),
        ("request line", "control byte in the target", request("GET /a\x01b HTTP/1.1"), 400),
        ("request line", "DEL in the target", request("GET /a\x7fb HTTP/1.1"), 400),
        ("request line", "carriage return in the target", request("GET /a\rb HTTP/1.1"), 400),
        ("request line", "empty line first", b"\r\n" + request("GET / HTTP/1.1"), 400),
        ("request line", "target of 20,000 bytes", request("GET /" + "a" * 20000 + " HTTP/1.1"), 400),
        ("version", "HTTP/0.9", request("GET / HTTP/0.9"), 505),
        ("version", "HTTP/3.0", request("GET / HTTP/3.0", "Host: localhost"), 505),
        ("headers", "3,000 small headers",
         request("GET / HTTP/1.1", *(f"X-{i}: v" for i in range(3000))), 400),
        ("headers", "one header of 64 KiB", request("GET / HTTP/1.1", "X-Big: " + "a" * 65536), 400),
        ("headers", "space before the colon", request("GET / HTTP/1.1", "Host : localhost"), 400),
        ("headers", "first header indented", request("GET / HTTP/1.1", " Host: localhost"), 400),
        ("chunking", "size not hex", request(*CHUNKED_POST, body=b"zz\r\nabc\r\n0\r\n\r\n"), 400),
        ("chunking", "size past 64 bits",
         request(*CHUNKED_POST, body=b"ffffffffffffffffffff\r\nabc\r\n0\r\n\r\n"), 400),
        ("chunking", "negative size", request(*CHUNKED_POST, body=b"-3\r\nabc\r\n0\r\n\r\n"), 400),
        ("chunking", "no line end after the data",
         request(*CHUNKED_POST, body=b"3\r\nabcX0\r\n\r\n"), 400),
        ("chunking", "broken extension", request(*CHUNKED_POST, body=b"3;=\r\nabc\r\n0\r\n\r\n"), 400),
        # A chunk larger than the body limit is refused at its size line, before its data.
        ("chunking", "chunk past the body limit", request(*CHUNKED_POST, body=b"100001\r\nabc"), 400),
        ("framing", "Content-Length past the limit",
         request("POST / HTTP/1.1", "Content-Length: 2000000"), 400),
        ("framing", "Content-Length beyond 64 bits",
         request("POST / HTTP/1.1", "Content-Length: 99999999999999999999999"), 400),
        ("framing", "negative Content-Length", request("POST / HTTP/1.1", "Content-Length: -1"), 400),
        ("smuggling", "Content-Length and chunked",
         request("POST / HTTP/1.1", "Content-Length: 5", "Transfer-Encoding: chunked",
                 body=b"0\r\n\r\n"), 400),
        ("smuggling", "two different Content-Lengths",
         request("POST / HTTP/1.1", "Content-Length: 5", "Content-Length: 6", body=b"abcdef"), 400),
        ("smuggling", "a list as Content-Length",
         request("POST / HTTP/1.1", "Content-Length: 5, 6", body=b"abcdef"), 400),
        ("smuggling", "chunked not the last coding",
         request("POST / HTTP/1.1", "Transfer-Encoding: chunked, gzip",
                 body=request("GET /main.js HTTP/1.1")), 400),
        ("smuggling", "a coding without chunked",
         request("POST / HTTP/1.1", "Transfer-Encoding: gzip", body=request("GET /main.js HTTP/1.1")),
         400),
        ("smuggling", "empty Transfer-Encoding",
         request("POST / HTTP/1.1", "Transfer-Encoding:", body=request("GET /main.js HTTP/1.1")),
         400),
        ("header injection", "carriage return inside a value",
         request("GET / HTTP/1.1", "X-A: a\rSet-Cookie: x=1"), 400),
        ("header injection", "NUL inside a value", request("GET / HTTP/1.1", "X-A: a\0b"), 400),
        ("header injection", "line feed inside the target",
         request("GET /a\nSet-Cookie: x=1 HTTP/1.1"), 400),
    ]

    def test_malformed_requests_get_400_or_505_and_the_server_stays_up(self):
        for group, name, sent, status in self.CASES:
            with self.subTest(group=group, case=name):
                with socket.create_connection(("localhost", self.server.port), timeout=10) as sock:
                    sock.sendall(sent)
                    got = read_until_closed(sock)  # returns only once the server has closed
                head, _, body = got.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(f"HTTP/1.1 {status} ".encode()), got[:200])
                self.assertEqual(got.count(b"HTTP/1."), 1, "answered more than one request")
                self.assertIn(b"\r\nContent-Length: 0", head)
                self.assertEqual(body, b"")
        load_page(self.server.port)

    def test_injection_through_the_target_stays_in_the_path(self):
        # Well-formed requests whose target carries what would be a header or a second request
        # once decoded: each gets the page document and exactly the page's own headers.
        targets = [
            "/%0d%0aSet-Cookie:%20x=1",
            "/index.html%0d%0a%0d%0aHTTP/1.1%20200%20OK",
            "/?q=%0aLocation:%20http://example.org/",
            "/%E5%98%8A%E5%98%8DSet-Cookie:x=1",  # U+560A, U+560D: CR and LF in their low bytes
        ]
        expected = {"server", "date", "content-type", "content-security-policy", "cache-control",
                    "content-length"}
        connection = self.server.connect()
        try:
            for target in targets:
                with self.subTest(target=target):
                    response = connection.request(target)
                    self.assertEqual(response.status, 200)
                    self.assertEqual(set(response.headers), expected)
                    self.assertEqual(response.header("Content-Type"), "text/html")
                    policy = response.header("Content-Security-Policy")
                    self.assertEqual(NONCE_ATTRIBUTE.findall(response.body),
                                     [NONCE_SOURCE.search(policy).group(1).encode()])
        finally:
            connection.close()

    def test_a_smuggled_request_in_a_body_is_never_answered(self):
        # Chunked last and a body that reads like a request: the body is the POST's own, and the
        # one request after it on the connection is the only other answer.
        smuggled = request("GET /main.js HTTP/1.1", "Host: localhost")
        body = f"{len(smuggled):x}\r\n".encode() + smuggled + b"\r\n0\r\n\r\n"
        connection = self.server.connect()
        try:
            connection.send(request(*CHUNKED_POST, body=body) +
                            request("GET /style.css HTTP/1.1", "Host: localhost", "Connection: close"))
            first, second = connection.read_response(), connection.read_response()
            self.assertEqual((first.status, first.header("Content-Type")), (200, "text/html"))
            self.assertEqual((second.status, second.body), (200, staged("style.css")))
            self.assertTrue(connection.is_closed_by_server())
        finally:
            connection.close()


class KeepAliveLoad(unittest.TestCase):
    CONNECTIONS = 4
    REQUESTS_PER_CONNECTION = 10000
    BATCH = 50  # requests written at once (pipelined), then their responses read
    TARGETS = ["/", "/style.css", "/main.js", "/", "/logo.png", "/nothing"]
    WARM_UP = 1000  # requests per connection before the first memory reading
    # The server's resident memory may not grow by more than this between the reading after the
    # warm-up and the end of the load: nothing is kept from one request to the next.
    GROWTH_BOUND_KIB = 2048

    def test_tens_of_thousands_of_keep_alive_requests_without_errors_or_memory_growth(self):
        server = Server(SERVE_PAGE).wait_accepting()
        files = {"/style.css": staged("style.css"), "/main.js": staged("main.js"),
                 "/logo.png": staged("logo.png")}
        errors, answered = [], [0] * self.CONNECTIONS
        warm = threading.Barrier(self.CONNECTIONS + 1)
        readings = {}

        def client(index):
            connection = Connection(server.port, timeout=20)
            try:
                sent = 0
                while sent < self.REQUESTS_PER_CONNECTION:
                    if sent == self.WARM_UP:
                        warm.wait(timeout=120)
                    batch = [self.TARGETS[(sent + i + index) % len(self.TARGETS)]
                             for i in range(self.BATCH)]
                    connection.send(b"".join(request(f"GET {t} HTTP/1.1", "Host: localhost")
                                             for t in batch))
                    for target in batch:
                        response = connection.read_response()
                        if response.status != 200:
                            raise AssertionError(f"{target} answered {response.status}")
                        if target in files:
                            if response.body != files[target]:
                                raise AssertionError(f"{target} came back different")
                        elif not NONCE_ATTRIBUTE.search(response.body):
                            raise AssertionError(f"{target} is not the document")
                        answered[index] += 1
                    sent += self.BATCH
            except Exception as err:  # reported by the main thread
                errors.append(f"connection {index}: {err!r}")
                warm.abort()
            finally:
                connection.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(self.CONNECTIONS)]
        try:
            for thread in threads:
                thread.start()
            warm.wait(timeout=120)
            readings["warm"] = rss_kib(server.proc.pid)
            for thread in threads:
                thread.join(timeout=240)
            readings["end"] = rss_kib(server.proc.pid)
        except threading.BrokenBarrierError:
            pass
        finally:
            err = server.stop()
        self.assertEqual(errors, [])
        self.assertEqual(sum(answered), self.CONNECTIONS * self.REQUESTS_PER_CONNECTION)
        self.assertEqual(err, "")
        growth = readings["end"] - readings["warm"]
        print(f"\npage server RSS: {readings['warm']} KiB after the warm-up, {readings['end']} KiB "
              f"after {sum(answered)} requests")
        self.assertLessEqual(growth, self.GROWTH_BOUND_KIB, readings)


if __name__ == "__main__":
    unittest.main()
