"""Runs the player page in WebKitGTK for the page tests.

One PageHarness per test class: the two fake outside services on their fixed loopback ports, the
page server built with the page pointed at them (nth-serve-page-fakes), WebKitWebDriver and one
MiniBrowser session. PageTestCase reloads the page before each test, and prints the page's
console lines when a test fails.
"""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

import webdriver
from nthtest import free_port

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "fakes"))
import fake_servers  # noqa: E402

FULL_SIZE = (400, 460)
COMPACT_SIZE = (360, 48)


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (run through ctest)")
    return value


def wait_for_port(port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"page server exited with {process.returncode}")
        try:
            with socket.create_connection(("localhost", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"page server did not listen on port {port}")


class PageHarness:
    def __init__(self, page_load_strategy="normal"):
        self.page_load_strategy = page_load_strategy
        self.embed = fake_servers.FakeEmbedServer(int(os.environ.get("NTH_FAKE_EMBED_PORT", 47101)))
        self.metadata = fake_servers.FakeMetadataServer(
            int(os.environ.get("NTH_FAKE_METADATA_PORT", 47102)))
        self.server = None
        self.driver = None
        self.session = None

    def start(self):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no X display")
        serve = env_path("NTH_SERVE_PAGE_FAKES")
        try:
            self.embed.start()
            self.metadata.start()
            self.port = free_port()
            self.server = subprocess.Popen([serve, str(self.port)], stdout=subprocess.DEVNULL)
            wait_for_port(self.port, self.server)
            self.url = f"http://localhost:{self.port}/"
            self.driver = webdriver.Driver()
            self.session = webdriver.Session(self.driver,
                                             browser=webdriver.browser_binary(),
                                             page_load_strategy=self.page_load_strategy)
            self.session.set_timeouts(script_ms=20000, page_load_ms=20000)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        if self.session:
            self.session.quit()
            self.session = None
        if self.driver:
            self.driver.stop()
            self.driver = None
        if self.server:
            self.server.terminate()
            self.server.wait(timeout=10)
            self.server = None
        if self.metadata.running:
            self.metadata.stop()
        if self.embed.running:
            self.embed.stop()

    # -- the browser window

    def frame(self, width, height):
        """Lays the page out at width x height CSS pixels, as in a window of that inner size.

        MiniBrowser's window does not get narrower than its toolbar, so the root element is
        pinned to the size instead; everything in the page sizes itself from the root."""
        self.js("const root = document.documentElement;"
                "root.style.width = arguments[0] + 'px'; root.style.height = arguments[1] + 'px';",
                width, height)

    # -- the page

    def load(self):
        """Loads the page afresh and waits until its start-up has run."""
        self.session.navigate(self.url)
        self.wait_for("return document.readyState === 'complete'")

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def js_async(self, script, *args):
        return self.session.execute_async(script, *args)

    def wait_for(self, condition, *args, timeout=5.0):
        """Polls a script (a function body returning a boolean) until it holds."""
        deadline = time.monotonic() + timeout
        while not self.js(condition, *args):
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for: {condition}")
            time.sleep(0.02)

    def record(self):
        return self.js("return window.__nthRecord || null")

    def console(self):
        record = self.record()
        return record["console"] if record else []

    def fire(self, event):
        return self.js("return window.__fakeTwitch.fire(arguments[0])", event)

    def player_calls(self, since=0):
        return self.js("return window.__nthRecord.calls.slice(arguments[0])", since)

    def poll(self):
        """One poll of the now-playing feed, as the page's timer makes it; waits for it to end."""
        self.js_async("const done = arguments[arguments.length - 1];"
                      "fetchNowPlaying().then(() => done(true), (e) => done(String(e)));")

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e && e.textContent",
                       element_id)

    def display(self, element_id):
        return self.js("return document.getElementById(arguments[0]).style.display", element_id)

    def click(self, element_id):
        """A real pointer click through the driver."""
        self.session.click(self.session.find("#" + element_id))


class PageTestCase(unittest.TestCase):
    """Base for page tests: one harness per class, a fresh page per test."""

    page_load_strategy = "normal"
    page = None

    @classmethod
    def setUpClass(cls):
        cls.page = PageHarness(cls.page_load_strategy).start()

    @classmethod
    def tearDownClass(cls):
        if cls.page:
            cls.page.stop()

    def run(self, result=None):
        if result is None:
            return super().run(result)
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before and self.page:
            try:
                lines = self.page.console()
                record = self.page.record() or {}
                sys.stderr.write(f"--- page console of {self.id()} ---\n")
                for line in lines:
                    sys.stderr.write(f"  [{line['level']}] {' '.join(line['args'])}\n")
                if record.get("violations"):
                    sys.stderr.write(f"  policy violations: {json.dumps(record['violations'])}\n")
            except Exception as err:  # the session may be what failed
                sys.stderr.write(f"--- page console unavailable: {err} ---\n")
        return outcome

    def lines(self, level=None):
        return [line for line in self.page.console() if level is None or line["level"] == level]

    def line_texts(self, level=None):
        return [line["args"][0] for line in self.lines(level)]
