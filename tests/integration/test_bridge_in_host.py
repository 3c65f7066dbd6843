"""The page drives its own window through the real host: real X input at the page's elements,
the window's state read back from the X server, links handed to a stand-in default browser.

The player is the test build, whose page loads its embed script from a fake, so that each test
knows when the page's own script has run and can add a probe of its own."""

import os
import sys
import tempfile
import time
import unittest
from urllib.parse import unquote

from nthtest import (Player, click, close_window, drag, is_viewable, private_environment,
                     settled_position, wait_until, window_geometry, window_property, window_states)

sys.path.insert(0, os.path.join(os.environ.get("NTH_SOURCE_DIR", "../.."), "tests", "fakes"))
from fake_servers import FakeEmbedServer, FakeMetadataServer  # noqa: E402

FAKES = os.path.dirname(os.path.abspath(sys.modules["fake_servers"].__file__))
CHANNEL_URL = "https://www.twitch.tv/NovaTideHum"

# Element centres in the window's client area, in logical pixels (scale 1 under the test display),
# as the page's style sheet lays them out.
FULL = {
    "title-bar": (250, 18),
    "btn-mini": (318, 18),
    "btn-minimize": (348, 18),
    "btn-twitch": (143, 434),
}
MINI = {"bar": (200, 24), "mini-expand": (315, 24)}


def private_desktop(root):
    """XDG directories of the test's own, with a default browser (and mail program) that only
    records the URLs it is started with."""
    env = private_environment(root)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications)
    opened = os.path.join(root, "opened.txt")
    with open(os.path.join(applications, "nth-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={sys.executable} {os.path.join(FAKES, 'record_url.py')} {opened} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/https=nth-test-browser.desktop\n"
                "x-scheme-handler/http=nth-test-browser.desktop\n"
                "x-scheme-handler/mailto=nth-test-browser.desktop\n")
    return env, opened


class ProbedPlayerTest(unittest.TestCase):
    """The test build of the player (the page pointed at the fakes), with a script of the test's
    served in place of the embed script. The probe reports to the fake metadata server."""

    def start(self, probe_js, env=None):
        metadata_port = int(os.environ["NTH_FAKE_METADATA_PORT"])
        embed = FakeEmbedServer(int(os.environ["NTH_FAKE_EMBED_PORT"]))
        self.metadata = FakeMetadataServer(metadata_port)
        embed.extra_js = probe_js % {"metadata": metadata_port}
        embed.start()
        self.addCleanup(embed.stop)
        self.metadata.start()
        self.addCleanup(self.metadata.stop)
        self.player = Player(executable=os.environ["NTH_PLAYER_FAKES"], env=env)
        self.addCleanup(self.player.kill)
        self.player.wait_started()
        self.window = self.player.window()

    def reports(self):
        return {unquote(r["path"].split("?", 1)[1]) for r in self.metadata.requests
                if r["path"].startswith("/report?")}

    def wait_reports(self, until):
        wait_until(lambda: until(self.reports()), timeout=30, message="the probe's reports")
        return self.reports()


# Reports once the page's own start-up (buttons, volume, player, feed) has run.
READY_JS = r"""
window.addEventListener('DOMContentLoaded', () => setTimeout(() =>
    fetch('http://127.0.0.1:%(metadata)d/report?ready', { mode: 'no-cors' }), 0));
"""


class PageDrivesItsWindow(ProbedPlayerTest):
    def setUp(self):
        root = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(root.cleanup)
        env, self.opened = private_desktop(root.name)
        self.start(READY_JS, env)
        self.wait_reports(lambda reports: "ready" in reports)

    def at(self, element, layout=FULL):
        x, y, _, _ = window_geometry(self.window)
        dx, dy = layout[element]
        return x + dx, y + dy

    def size(self):
        return window_geometry(self.window)[2:]

    def test_compact_strip_and_back(self):
        click(*self.at("btn-mini"))
        wait_until(lambda: self.size() == (360, 48) and is_viewable(self.window),
                   message="the compact strip")
        self.assertIn("_NET_WM_STATE_ABOVE", window_states(self.window))

        # The strip moves the window by its bare background, and its expand button is where the
        # compact layout puts it.
        before = settled_position(self.window)
        drag(*self.at("bar", MINI), 40, 30)
        wait_until(lambda: window_geometry(self.window)[:2] == (before[0] + 40, before[1] + 30),
                   message="the strip to move")

        click(*self.at("mini-expand", MINI))
        wait_until(lambda: self.size() == (400, 460) and is_viewable(self.window),
                   message="the full layout")
        self.assertNotIn("_NET_WM_STATE_ABOVE", window_states(self.window))

    def test_title_bar_moves_maximises_and_restores_but_its_buttons_do_not_move(self):
        start = settled_position(self.window)
        drag(*self.at("btn-minimize"), 60, 40)  # released away from the button: no click
        time.sleep(0.5)
        self.assertEqual(window_geometry(self.window)[:2], start)
        self.assertNotIn("Iconic", window_property(self.window, "WM_STATE"))

        drag(*self.at("title-bar"), 60, 40)
        wait_until(lambda: window_geometry(self.window)[:2] == (start[0] + 60, start[1] + 40),
                   message="the window to move")

        maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        click(*self.at("title-bar"), repeat=2)
        wait_until(lambda: maximised <= window_states(self.window), message="maximised")
        settled_position(self.window)
        time.sleep(1.0)  # past the double-click time: the next press starts a new sequence
        click(*self.at("title-bar"), repeat=2)
        wait_until(lambda: not (maximised & window_states(self.window)), message="restored")
        self.assertEqual(self.size(), (400, 460))

    def test_minimise_then_close_ends_the_process_with_0(self):
        click(*self.at("btn-minimize"))
        wait_until(lambda: "Iconic" in window_property(self.window, "WM_STATE"),
                   message="the window to be minimised")
        close_window(self.window)
        self.assertEqual(self.player.wait_exit(), 0)

    def test_twitch_button_opens_the_channel_in_the_default_browser(self):
        click(*self.at("btn-twitch"))
        wait_until(lambda: os.path.exists(self.opened) and open(self.opened).read(),
                   message="the default browser to be started")
        time.sleep(0.5)
        with open(self.opened) as f:
            self.assertEqual(f.read().splitlines(), [CHANNEL_URL])
        # The player stayed on its page: its own buttons still work.
        click(*self.at("btn-mini"))
        wait_until(lambda: self.size() == (360, 48), message="the compact strip")


# Served in place of the embed script by the test build of the player. It talks to the host the
# way a hostile page or frame could, and reports each outcome to the fake metadata server.
PROBE_JS = r"""
(function () {
  const report = (what) => fetch('http://127.0.0.1:%(metadata)d/report?' +
      encodeURIComponent(location.hostname + ' ' + what), { mode: 'no-cors' });
  const outcome = (name, promise) => promise.then(() => report(name + ' resolved'),
      (e) => report(name + ' refused ' + (e && e.message)));
  const channel = window.webkit.messageHandlers.nth;
  const hide = { operation: 'window.hide', args: { label: 'main' } };
  if (location.hostname === 'localhost') {
    outcome('with-bridge', window.__DESKTOP__.currentWindow().setAlwaysOnTop(true));
    outcome('without-key', channel.postMessage(hide));
    outcome('wrong-key', channel.postMessage(Object.assign({ key: 'guess' }, hide)));
    const nonce = document.currentScript.nonce;
    window.addEventListener('DOMContentLoaded', () => {
      const frame = document.createElement('iframe');
      frame.srcdoc = '<script nonce="' + nonce + '">(' + function (metadata) {
        const report = (what) => fetch('http://127.0.0.1:' + metadata + '/report?' +
            encodeURIComponent('frame ' + what), { mode: 'no-cors' });
        report('bridge ' + typeof window.__DESKTOP__);
        window.webkit.messageHandlers.nth.postMessage({ operation: 'window.hide', args: { label: 'main' } })
          .then(() => report('post resolved'), (e) => report('post refused ' + e.message));
      } + ')(%(metadata)d)</' + 'script>';
      document.body.appendChild(frame);
      setTimeout(() => { location.href = 'http://127.0.0.1:' + location.port + '/'; }, 1500);
    });
  } else {
    outcome('at-loopback-address', window.__DESKTOP__.currentWindow().hide());
  }
})();
"""


class ProbedFromThePage(ProbedPlayerTest):
    def test_frames_keyless_messages_and_other_addresses_cannot_drive_the_window(self):
        self.start(PROBE_JS)
        got = self.wait_reports(lambda reports: {
            "localhost with-bridge resolved", "frame bridge undefined"} <= reports and any(
            r.startswith("127.0.0.1 at-loopback-address") for r in reports))
        for probe in ("localhost without-key", "localhost wrong-key", "frame post",
                      "127.0.0.1 at-loopback-address"):
            (line,) = [r for r in got if r.startswith(probe)]
            self.assertIn(" refused ", line)
            self.assertIn("window.hide not allowed", line)
        # The window was never hidden, and the allowed request did reach it.
        self.assertTrue(is_viewable(self.window))
        self.assertIn("_NET_WM_STATE_ABOVE", window_states(self.window))

    def test_links_that_ask_for_a_new_window_go_to_the_default_browser(self):
        root = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(root.cleanup)
        env, opened = private_desktop(root.name)
        self.start(LINKS_JS, env)
        got = self.wait_reports(lambda reports: any(
            r in reports for r in ("localhost still here", "localhost gone")))
        self.assertIn("localhost still here", got)
        wait_until(lambda: os.path.exists(opened) and len(open(opened).read().splitlines()) >= 2,
                   message="the default browser to be started twice")
        time.sleep(1)
        with open(opened) as f:
            self.assertEqual(sorted(f.read().splitlines()),
                             ["https://example.org/by-span", "mailto:someone@example.org"])


    def test_only_the_pressed_elements_own_drag_attribute_counts(self):
        self.start(DRAG_REGIONS_JS)
        self.wait_reports(lambda reports: "localhost regions ready" in reports)
        cases = [  # (what, point in the window, moves)
            ("a region whose attribute is false", (70, 130), False),
            ("a child without the attribute inside a region", (250, 130), False),
            ("a region with an empty attribute", (195, 130), True),
        ]
        for what, (x, y), moves in cases:
            with self.subTest(what):
                left, top = settled_position(self.window)
                drag(left + x, top + y, 50, 30)
                time.sleep(0.7)
                expected = (left + 50, top + 30) if moves else (left, top)
                self.assertEqual(window_geometry(self.window)[:2], expected)


# Three fixed boxes over the logo area: one marked false, one marked with an empty value, and a
# child inside the latter without the attribute.
DRAG_REGIONS_JS = r"""
(function () {
  window.addEventListener('DOMContentLoaded', () => {
    const box = (left, attr) => {
      const div = document.createElement('div');
      div.style.cssText = 'position:fixed;top:100px;width:100px;height:60px;z-index:100;' +
          'background:#333;left:' + left + 'px';
      if (attr !== null) div.setAttribute('data-drag-region', attr);
      document.body.appendChild(div);
      return div;
    };
    box(20, 'false');
    const region = box(170, '');
    const child = document.createElement('span');
    child.style.cssText = 'position:absolute;left:50px;top:0;width:50px;height:60px;background:#555';
    region.appendChild(child);
    fetch('http://127.0.0.1:%(metadata)d/report?' + encodeURIComponent('localhost regions ready'),
          { mode: 'no-cors' });
  });
})();
"""


LINKS_JS = r"""
(function () {
  const report = (what) => fetch('http://127.0.0.1:%(metadata)d/report?' +
      encodeURIComponent(location.hostname + ' ' + what), { mode: 'no-cors' });
  window.addEventListener('DOMContentLoaded', () => {
    const link = (href, target, inner) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.innerHTML = inner || 'link';
      document.body.appendChild(a);
      return a;
    };
    link('https://example.org/by-span', '_blank', '<span>inside</span>').firstChild.click();
    link('mailto:someone@example.org', '_blank').click();
    link('ftp://example.org/file', '_blank').click();            // not a scheme the opener takes
    // A link without _blank whose default the page itself cancels stays in the page.
    const plain = link('https://example.org/not-opened', '');
    plain.addEventListener('click', (e) => e.preventDefault());
    plain.click();
    report('clicked');
    setTimeout(() => report(location.href.startsWith('http://localhost') ? 'still here' : 'gone'), 500);
  });
})();
"""


if __name__ == "__main__":
    unittest.main()
