"""A small W3C WebDriver client (standard library only) for WebKitGTK's WebKitWebDriver.

It starts the driver on a free loopback port, opens one browser session and offers the few
commands the page tests use. Errors from the driver come back as WebDriverError.
"""

import base64
import json
import os
import subprocess
import time
import urllib.error
import urllib.request

from nthtest import free_port

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DEFAULT_DRIVER = "/usr/bin/WebKitWebDriver"
DEFAULT_BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


class WebDriverError(RuntimeError):
    def __init__(self, status, error, message):
        super().__init__(f"{error} (HTTP {status}): {message}")
        self.status = status
        self.error = error


class Driver:
    """The WebKitWebDriver process."""

    def __init__(self, executable=DEFAULT_DRIVER, start_timeout=20.0):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.process = subprocess.Popen([executable, f"--port={self.port}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + start_timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("WebKitWebDriver exited at start: " +
                                   self.process.stderr.read().decode(errors="replace"))
            try:
                request(self.url, "GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("WebKitWebDriver did not answer in time")
                time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stderr:
            self.process.stderr.close()


def request(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as err:
        try:
            value = json.loads(err.read()).get("value", {})
        except ValueError:
            value = {}
        raise WebDriverError(err.code, value.get("error", "unknown error"),
                             value.get("message", "")) from None
    return payload.get("value")


class Session:
    """One browser session: MiniBrowser in automation mode."""

    def __init__(self, driver, browser=DEFAULT_BROWSER, args=(), page_load_strategy="normal",
                 timeout=60):
        self.driver = driver
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "browserName": "MiniBrowser",
                    "pageLoadStrategy": page_load_strategy,
                    "webkitgtk:browserOptions": {
                        "binary": browser,
                        "args": ["--automation", *args],
                    },
                }
            }
        }
        value = request(driver.url, "POST", "/session", caps, timeout=timeout)
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self.base = f"{driver.url}/session/{self.id}"

    def _call(self, method, path, body=None, timeout=60):
        return request(self.base, method, path, body, timeout)

    def set_timeouts(self, script_ms=30000, page_load_ms=30000, implicit_ms=0):
        self._call("POST", "/timeouts",
                   {"script": script_ms, "pageLoad": page_load_ms, "implicit": implicit_ms})

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def current_url(self):
        return self._call("GET", "/url")

    def execute(self, script, *args):
        """Runs the body of a function in the page; its return value comes back as JSON."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Like execute; the script calls arguments[arguments.length - 1] with its result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def click(self, element):
        self._call("POST", f"/element/{element}/click", {})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, width=None, height=None, x=None, y=None):
        body = {k: v for k, v in (("width", width), ("height", height), ("x", x), ("y", y))
                if v is not None}
        return self._call("POST", "/window/rect", body)

    def screenshot(self):
        return base64.b64decode(self._call("GET", "/screenshot"))

    def element_screenshot(self, element):
        return base64.b64decode(self._call("GET", f"/element/{element}/screenshot"))

    def quit(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (OSError, WebDriverError):
            pass


def browser_binary():
    return os.environ.get("NTH_MINIBROWSER", DEFAULT_BROWSER)
