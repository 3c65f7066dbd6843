"""The player page in WebKitGTK (MiniBrowser through WebKitWebDriver), served by
nth-serve-page-fakes with its security policy, against the fake embed script and the fake
metadata server in tests/fakes."""

import os
import time
import unittest

from page_harness import COMPACT_SIZE, FULL_SIZE, PageTestCase

import fake_servers  # noqa: E402  (found through page_harness)
import png

START_LINE = "[NTH] NovaTideHum Player starting..."
FETCH_FAILED = "[NTH] Now Playing fetch failed:"
DIM_STAR = '<span style="color:var(--text-dim)">\u2606</span>'
STOP_ICON = '<rect x="5" y="5" width="14" height="14" rx="1" fill="currentColor"></rect>'
PLAY_ICON = '<polygon points="6,3 20,12 6,21" fill="currentColor"></polygon>'

STATE_JS = """
const status = document.getElementById('stream-status');
const button = document.getElementById('btn-playstop');
return {
  status: status.querySelector('.status-text').textContent,
  live: status.classList.contains('live'),
  offline: status.classList.contains('offline'),
  eqPaused: document.getElementById('eq-bars').classList.contains('paused'),
  logo: document.getElementById('logo-content').style.display,
  icon: document.getElementById('icon-playstop').innerHTML,
  playingClass: button.classList.contains('playing'),
  title: button.title,
};
"""


class PolicyTest(PageTestCase):
    def setUp(self):
        self.page.load()

    def test_page_and_embed_scripts_run_under_the_served_policy(self):
        record = self.page.record()
        self.assertIsNotNone(record, "the embed script did not run")
        self.assertEqual(len(record["players"]), 1, "the page script did not create the player")
        self.assertIn(START_LINE, self.line_texts("log"))
        self.assertEqual(record["violations"], [])
        nonce = self.page.js("return document.querySelector('script[src$=\"/js/embed/v1.js\"]').nonce")
        self.assertRegex(nonce, r"^[0-9]{1,20}$")

    def test_injected_inline_script_does_not_run(self):
        cases = [
            ("script element", "const s = document.createElement('script');"
                               "s.textContent = 'window.__injected = 1;';"
                               "document.body.appendChild(s);"),
            ("event handler attribute", "const d = document.createElement('div');"
                                        "d.setAttribute('onclick', 'window.__injected = 2;');"
                                        "document.body.appendChild(d); d.click();"),
        ]
        for name, inject in cases:
            with self.subTest(name):
                before = len(self.page.record()["violations"])
                self.page.js(inject)
                self.page.wait_for("return window.__nthRecord.violations.length > arguments[0]",
                                   before)
                self.assertIsNone(self.page.js("return window.__injected === undefined ? null : 1"))
                violation = self.page.record()["violations"][before]
                self.assertTrue(violation["directive"].startswith("script-src"), violation)


class PlayerTest(PageTestCase):
    def setUp(self):
        self.page.load()

    def state(self):
        return self.page.js(STATE_JS)

    def test_player_is_created_muted_in_the_mount(self):
        players = self.page.record()["players"]
        self.assertEqual(players, [{
            "elementId": "twitch-embed",
            "options": {"channel": "NovaTideHum", "parent": ["localhost", "app.localhost", "127.0.0.1"],
                        "width": 400, "height": 300, "muted": True, "autoplay": True},
        }])
        self.assertEqual(self.page.player_calls(), [["addEventListener", e] for e in
                                                    ("ready", "online", "offline", "playing", "pause")])
        state = self.state()
        self.assertEqual((state["status"], state["logo"], state["eqPaused"], state["title"]),
                         ("CONNECTING...", "none", True, "Play/Stop"))

    def test_indicator_and_equaliser_follow_events(self):
        # events fired on a fresh page -> status text, class, equaliser paused, last console line
        table = [
            (["READY"], "LIVE", "live", True, "[NTH] Twitch player ready"),
            (["ONLINE"], "LIVE", "live", True, "[NTH] Stream is online"),
            (["OFFLINE"], "OFFLINE", "offline", True, "[NTH] Stream is offline"),
            (["READY", "PLAYING", "OFFLINE"], "OFFLINE", "offline", True, "[NTH] Stream is offline"),
            (["PLAYING", "OFFLINE", "ONLINE"], "LIVE", "live", True, "[NTH] Stream is online"),
            (["READY", "PLAYING"], "LIVE", "live", False, "[NTH] Unmuted at 30% volume"),
            (["PLAYING", "PAUSE"], "CONNECTING...", None, True, "[NTH] Stream paused"),
        ]
        for events, text, cls, eq_paused, line in table:
            with self.subTest(events=events):
                self.page.load()
                for event in events:
                    self.assertEqual(self.page.fire(event), 1)
                state = self.state()
                self.assertEqual(state["status"], text)
                self.assertEqual(state["live"], cls == "live")
                self.assertEqual(state["offline"], cls == "offline")
                self.assertEqual(state["eqPaused"], eq_paused)
                self.assertEqual(self.line_texts("log")[-1], line)

    def test_first_playing_covers_the_player_and_unmutes_it(self):
        self.page.fire("PLAYING")
        self.assertEqual(self.page.player_calls(5), [["setMuted", False], ["setVolume", 0.3]])
        self.assertEqual(self.line_texts("log")[-2:],
                         ["[NTH] Stream playing", "[NTH] Unmuted at 30% volume"])
        state = self.state()
        self.assertEqual((state["logo"], state["icon"], state["playingClass"], state["title"],
                          state["eqPaused"]), ("flex", STOP_ICON, True, "Stop", False))

    def test_playing_after_an_outside_pause_only_restores_icon_and_equaliser(self):
        self.page.fire("PLAYING")
        self.page.fire("PAUSE")
        state = self.state()
        self.assertEqual((state["icon"], state["title"], state["eqPaused"], state["logo"]),
                         (PLAY_ICON, "Play", True, "flex"))
        calls = len(self.page.player_calls())
        self.page.fire("PLAYING")
        self.assertEqual(self.page.player_calls(calls), [])
        self.assertEqual(self.line_texts("log")[-1], "[NTH] Stream playing")
        state = self.state()
        self.assertEqual((state["icon"], state["eqPaused"]), (STOP_ICON, False))

    def press_and_watch_frames(self):
        """Presses play/stop from a script; reports the count of new player calls and the logo
        layer's display at the press and after each of the next two animation frames."""
        return self.page.js_async("""
            const done = arguments[arguments.length - 1];
            const calls = () => window.__nthRecord.calls.length;
            const layer = document.getElementById('logo-content');
            const start = calls();
            const seen = {};
            document.getElementById('btn-playstop').click();
            seen.atPress = [calls() - start, layer.style.display];
            requestAnimationFrame(() => {
              seen.frame1 = [calls() - start, layer.style.display];
              requestAnimationFrame(() => {
                seen.frame2 = [calls() - start, layer.style.display];
                done(seen);
              });
            });
        """)

    def test_stop_then_resume(self):
        self.page.fire("PLAYING")
        calls = len(self.page.player_calls())
        self.page.click("btn-playstop")
        self.assertEqual(self.page.player_calls(calls), [["pause"]])
        self.assertEqual(self.line_texts("log")[-1], "[NTH] Stopped")
        state = self.state()
        self.assertEqual((state["icon"], state["title"], state["eqPaused"], state["logo"]),
                         (PLAY_ICON, "Play", True, "flex"))

        calls = len(self.page.player_calls())
        seen = self.press_and_watch_frames()
        # Uncovered at once; asked to play only in the second frame after the press.
        self.assertEqual(seen["atPress"], [0, "none"])
        self.assertEqual(seen["frame1"], [0, "none"])
        self.assertEqual(seen["frame2"], [3, "none"])
        self.assertEqual(self.page.player_calls(calls),
                         [["setMuted", False], ["setVolume", 0.3], ["play"]])
        self.assertEqual(self.line_texts("log")[-1], "[NTH] Resuming playback...")
        self.page.wait_for("return document.getElementById('logo-content').style.display === 'flex'",
                           timeout=4)
        self.assertEqual(self.state()["icon"], PLAY_ICON, "a resume does not change the icon")

        # The next PLAYING runs the cover step again.
        self.page.fire("PLAYING")
        self.assertEqual(self.line_texts("log")[-1], "[NTH] Unmuted at 30% volume")
        self.assertEqual(self.state()["icon"], STOP_ICON)

    def test_resume_uncovers_for_the_timer_even_without_playback(self):
        seen_js = """
            const done = arguments[arguments.length - 1];
            const layer = document.getElementById('logo-content');
            const pressedAt = performance.now();
            document.getElementById('btn-playstop').click();
            const hidden = layer.style.display;
            new MutationObserver((list, observer) => {
              if (layer.style.display === 'flex') {
                observer.disconnect();
                done([hidden, performance.now() - pressedAt]);
              }
            }).observe(layer, { attributes: true, attributeFilter: ['style'] });
        """
        hidden, shown_after = self.page.js_async(seen_js)
        self.assertEqual(hidden, "none")
        self.assertGreaterEqual(shown_after, 1500)
        self.assertIn(["play"], self.page.player_calls())
        self.assertEqual(self.state()["icon"], PLAY_ICON)

    def test_cover_step_unmutes_a_player_muted_by_the_button(self):
        self.page.click("btn-mute")
        calls = len(self.page.player_calls())
        self.page.fire("PLAYING")
        self.assertEqual(self.page.player_calls(calls), [["setMuted", False], ["setVolume", 0.3]])
        muted = self.page.js("return ['btn-mute', 'mini-mute'].map("
                             "(id) => document.getElementById(id).classList.contains('muted'))")
        self.assertEqual(muted, [True, True])


class MissingEmbedScriptTest(PageTestCase):
    """The embed script answers 404. The recorder is put into the page by the test while the
    request for the script is held, so it sees the page script's console lines."""

    page_load_strategy = "none"

    def setUp(self):
        page = self.page
        page.embed.mode = "missing"
        page.embed.hold()
        try:
            page.session.navigate(page.url)
            self.assertTrue(page.embed.requested.wait(10), "the page never asked for the script")
            page.js(fake_servers.fake_script("recorder.js"))
        finally:
            page.embed.release()
        page.wait_for("return document.readyState === 'complete'")

    def tearDown(self):
        self.page.embed.mode = "ok"

    def test_page_works_without_the_embed_player(self):
        page = self.page
        self.assertEqual(page.js("return typeof Twitch"), "undefined")
        errors = self.lines("error")
        self.assertEqual(len(errors), 1)
        self.assertEqual(errors[0]["args"][0], "[NTH] Twitch embed init failed:")
        self.assertRegex(errors[0]["args"][1], r"ReferenceError.*Twitch")
        state = page.js(STATE_JS)
        self.assertEqual((state["status"], state["offline"], state["logo"]),
                         ("OFFLINE", True, "none"))

        with self.subTest("play/stop does nothing"):
            page.click("btn-playstop")
            time.sleep(0.1)
            self.assertEqual(page.js(STATE_JS), state)
        with self.subTest("volume"):
            page.js("const s = document.getElementById('volume-slider'); s.value = '70';"
                    "s.dispatchEvent(new Event('input'));")
            self.assertEqual(page.text("volume-value"), "70")
            page.click("btn-mute")
            self.assertTrue(page.js("return document.getElementById('btn-mute')"
                                    ".classList.contains('muted')"))
        with self.subTest("feed"):
            page.metadata.respond_json({"artist": "Ada", "title": "Tides"})
            page.poll()
            self.assertEqual(page.text("mini-track"), "Ada \u2014 Tides")
        with self.subTest("buttons"):
            page.click("btn-twitch")
            page.click("btn-mini")
            self.assertEqual((page.display("app-full"), page.display("app-mini")), ("none", "block"))
            self.assertEqual(page.record()["opened"][-1]["url"], "https://www.twitch.tv/NovaTideHum")
        self.assertEqual(len(self.lines("error")), 1)


class VolumeTest(PageTestCase):
    VOLUME_JS = """
        const byId = (id) => document.getElementById(id);
        return {
          slider: byId('volume-slider').value,
          fill: byId('volume-fill').style.width,
          readout: byId('volume-value').textContent,
          muted: ['btn-mute', 'mini-mute'].map((id) => byId(id).classList.contains('muted')),
          waves: ['vol-wave-1', 'vol-wave-2'].map((id) => byId(id).style.opacity),
          eqPaused: byId('eq-bars').classList.contains('paused'),
        };
    """

    def setUp(self):
        self.page.load()

    def slide(self, value):
        self.page.js("const s = document.getElementById('volume-slider'); s.value = String(arguments[0]);"
                     "s.dispatchEvent(new Event('input', { bubbles: true }));", value)

    def test_start_up_state(self):
        self.assertEqual(self.page.js(self.VOLUME_JS), {
            "slider": "30", "fill": "30%", "readout": "30", "muted": [False, False],
            "waves": ["0.2", "0.2"], "eqPaused": True})
        # The volume was applied before the player existed: the player got no volume call.
        self.assertNotIn("setVolume", [c[0] for c in self.page.player_calls()])

    def test_slider_and_mute_buttons(self):
        # steps from a playing page at 30 -> controls, player calls made by the steps
        table = [
            ("30 to 31", [("slide", 31)],
             ("31", "31%", [False, False], ["1", "0.2"], False),
             [["setVolume", 0.31], ["setMuted", False]]),
            ("60 to 61", [("slide", 60), ("slide", 61)],
             ("61", "61%", [False, False], ["1", "1"], False),
             [["setVolume", 0.6], ["setMuted", False], ["setVolume", 0.61], ["setMuted", False]]),
            ("slider to 0", [("slide", 0)],
             ("0", "0%", [True, True], ["0.2", "0.2"], False),
             [["setVolume", 0], ["setMuted", False]]),
            ("mute at 0 gives 50", [("slide", 0), ("click", "btn-mute")],
             ("50", "50%", [False, False], ["1", "0.2"], False),
             [["setVolume", 0], ["setMuted", False], ["setVolume", 0.5], ["setMuted", False]]),
            ("mute at 45", [("slide", 45), ("click", "btn-mute")],
             ("45", "45%", [True, True], ["0.2", "0.2"], True),
             [["setVolume", 0.45], ["setMuted", False], ["setMuted", True]]),
            ("mute at 45 and back", [("slide", 45), ("click", "btn-mute"), ("click", "btn-mute")],
             ("45", "45%", [False, False], ["1", "0.2"], False),
             [["setVolume", 0.45], ["setMuted", False], ["setMuted", True],
              ["setVolume", 0.45], ["setMuted", False]]),
            ("slider while muted", [("click", "btn-mute"), ("slide", 20)],
             ("20", "20%", [False, False], ["0.2", "0.2"], True),
             [["setMuted", True], ["setVolume", 0.2], ["setMuted", False]]),
            ("compact mute marks both buttons", [("click", "btn-mini"), ("click", "mini-mute")],
             ("30", "30%", [True, True], ["0.2", "0.2"], True),
             [["setMuted", True]]),
        ]
        for name, steps, (value, fill, muted, waves, eq_paused), calls in table:
            with self.subTest(name):
                self.page.load()
                self.page.fire("PLAYING")
                start = len(self.page.player_calls())
                for kind, arg in steps:
                    if kind == "slide":
                        self.slide(arg)
                    else:
                        self.page.click(arg)
                self.assertEqual(self.page.js(self.VOLUME_JS), {
                    "slider": value, "fill": fill, "readout": value, "muted": muted,
                    "waves": waves, "eqPaused": eq_paused})
                self.assertEqual(self.page.player_calls(start), calls)
                self.assertEqual(self.page.js("return currentVolume"), int(value))

    def test_slider_before_first_playing_unmutes_the_player(self):
        start = len(self.page.player_calls())
        self.slide(40)
        self.assertEqual(self.page.player_calls(start), [["setVolume", 0.4], ["setMuted", False]])


class FeedTest(PageTestCase):
    FEED_JS = """
        const ids = ['np-artist', 'np-title', 'np-next-track', 'segment-name', 'mini-track'];
        const out = {};
        for (const id of ids) {
          const e = document.getElementById(id);
          out[id] = [e.textContent, e.childElementCount];
        }
        out.stars = document.getElementById('np-rating').innerHTML;
        return out;
    """
    BASE = {"artist": "Base Artist", "title": "Base Title", "next_artist": "Next Artist",
            "next_title": "Next Title", "rating": 4, "segment": "Base Segment"}
    BASE_SHOWN = {"np-artist": "Base Artist", "np-title": "Base Title",
                  "np-next-track": "Next Artist \u2014 Next Title", "segment-name": "Base Segment",
                  "mini-track": "Base Artist \u2014 Base Title", "stars": "\u2605\u2605" + DIM_STAR * 3}

    def setUp(self):
        self.page.metadata.respond(404, b"")
        self.page.load()

    def shown(self):
        feed = self.page.js(self.FEED_JS)
        stars = feed.pop("stars")
        for element_id, (text, children) in feed.items():
            self.assertEqual(children, 0, f"{element_id} holds elements: {text!r}")
        return dict({k: v[0] for k, v in feed.items()}, stars=stars)

    def apply(self, record):
        if isinstance(record, bytes):
            self.page.metadata.respond(200, record)
        else:
            self.page.metadata.respond_json(record)
        self.page.poll()

    def test_texts_from_load_until_the_first_record(self):
        self.assertEqual(self.shown(), {"np-artist": "\u2014", "np-title": "Waiting for data...",
                                        "np-next-track": "\u2014", "segment-name": "\u2014",
                                        "mini-track": "\u2014", "stars": ""})
        self.apply(self.BASE)
        self.assertEqual(self.shown(), self.BASE_SHOWN)
        request = self.page.metadata.requests[-1]
        self.assertEqual(request["path"], "/nowplaying.json")
        self.assertEqual(request["headers"].get("Origin"), f"http://localhost:{self.page.port}")

    def test_update_rules(self):
        # record applied after BASE -> the fields that change (all others keep BASE's text)
        table = [
            ({"artist": "Solo"}, {"np-artist": "Solo"}),
            ({"next_artist": "X", "next_title": ""}, {}),
            ({"next_title": "Only Title"}, {}),
            ({"artist": "", "title": "", "segment": "", "next_artist": "", "next_title": ""}, {}),
            ({"artist": 0, "title": False, "segment": None}, {}),
            ({"artist": "0", "title": "T"}, {"np-artist": "0", "np-title": "T", "mini-track": "0 \u2014 T"}),
            ({"segment": "Night Shift"}, {"segment-name": "Night Shift"}),
            ({"rating": None}, {"stars": DIM_STAR * 5}),
            ({"rating": 0}, {"stars": DIM_STAR * 5}),
            ({"unknown": "x"}, {}),
            ({"artist": 42, "title": True}, {"np-artist": "42", "np-title": "true",
                                             "mini-track": "42 \u2014 true"}),
            ({"next_artist": "N", "next_title": "M"}, {"np-next-track": "N \u2014 M"}),
        ]
        for record, changes in table:
            with self.subTest(record=record):
                self.apply(self.BASE)
                self.apply(record)
                self.assertEqual(self.shown(), dict(self.BASE_SHOWN, **changes))
        self.assertEqual(self.lines("debug"), [])

    def test_star_table(self):
        full, half = "\u2605", "\u2bea"
        table = [
            (0, DIM_STAR * 5), (None, DIM_STAR * 5), (1, half + DIM_STAR * 4),
            (6, full * 3 + DIM_STAR * 2), (7, full * 3 + half + DIM_STAR), (9, full * 4 + half),
            (10, full * 5), (7.5, full * 3 + DIM_STAR * 2), (9.5, full * 4 + DIM_STAR),
            (11, full * 5 + half), (12, full * 6), (-1, DIM_STAR * 6), (-3, DIM_STAR * 7),
            ("8", full * 4 + DIM_STAR), ("", DIM_STAR * 5), (True, half + DIM_STAR * 4),
            ("many", ""),
        ]
        for rating, stars in table:
            with self.subTest(rating=rating):
                self.apply({"rating": rating})
                self.assertEqual(self.shown()["stars"], stars)
        with self.subTest("missing"):
            self.apply({"rating": 6})
            self.apply({"artist": "A"})
            self.assertEqual(self.shown()["stars"], full * 3 + DIM_STAR * 2)

    def test_failed_polls(self):
        # answer -> debug lines written by one poll
        table = [
            ("404", lambda m: m.respond(404, b'{"artist": "No"}'), 0),
            ("500", lambda m: m.respond(500, b'{"artist": "No"}'), 0),
            ("not JSON", lambda m: m.respond(200, b"<html>nope</html>"), 1),
            ("JSON null", lambda m: m.respond(200, b"null"), 1),
            ("no cross-origin grant", lambda m: m.respond(200, b'{"artist": "No"}', cors=False), 1),
            ("top level array", lambda m: m.respond(200, b'[{"artist": "No"}]'), 0),
            ("top level number", lambda m: m.respond(200, b"42"), 0),
            ("top level string", lambda m: m.respond(200, b'"artist"'), 0),
        ]
        self.apply(self.BASE)
        for name, answer, lines in table:
            with self.subTest(name):
                before = len(self.lines("debug"))
                answer(self.page.metadata)
                self.page.poll()
                debug = self.lines("debug")[before:]
                self.assertEqual(len(debug), lines, debug)
                for line in debug:
                    self.assertEqual(line["args"][0], FETCH_FAILED)
                    self.assertEqual(len(line["args"]), 2)
                self.assertEqual(self.shown(), self.BASE_SHOWN)
        self.assertEqual([line for line in self.page.console() if line["level"] != "log"],
                         self.lines("debug"))

    def test_server_down_writes_one_debug_line_per_poll(self):
        self.apply(self.BASE)
        self.page.metadata.stop()
        try:
            for polls in (1, 2, 3):
                self.page.poll()
                self.assertEqual(len(self.lines("debug")), polls)
            self.assertEqual(self.shown(), self.BASE_SHOWN)
        finally:
            self.page.metadata.start()

    def test_hostile_records(self):
        markup = '<img src="x" onerror="window.__pwned = 1">'
        table = [
            ("markup in every text", {"artist": markup, "title": "<script>window.__pwned = 2</script>",
                                      "next_artist": "<b>bold</b>", "next_title": markup,
                                      "segment": "<svg onload=\"window.__pwned=3\">"},
             {"np-artist": markup, "np-title": "<script>window.__pwned = 2</script>",
              "np-next-track": "<b>bold</b> \u2014 " + markup,
              "segment-name": "<svg onload=\"window.__pwned=3\">",
              "mini-track": markup + " \u2014 <script>window.__pwned = 2</script>"}),
            ("markup as rating", {"rating": markup}, {"stars": ""}),
            ("huge rating", {"rating": 1e9}, {"stars": "\u2605" * 10}),
            ("rating beyond double range", b'{"rating": 1e999}', {"stars": "\u2605" * 10}),
            ("hugely negative rating", {"rating": -1e9}, {"stars": DIM_STAR * 10}),
            ("rating as array", {"rating": [3]}, {"stars": "\u2605" + "\u2bea" + DIM_STAR * 3}),
            ("rating as object", {"rating": {"valueOf": 10}}, {"stars": ""}),
            ("object as artist", {"artist": {"a": 1}, "title": ["x", "y"]},
             {"np-artist": "[object Object]", "np-title": "x,y",
              "mini-track": "[object Object] \u2014 x,y"}),
            ("array", [{"artist": "No"}], {}),
            ("null", None, {}),
        ]
        for name, record, changes in table:
            with self.subTest(name):
                self.apply(self.BASE)
                self.apply(record)
                self.assertEqual(self.shown(), dict(self.BASE_SHOWN, **changes))
                self.assertIsNone(self.page.js("return window.__pwned === undefined ? null : 1"))
        self.assertEqual(self.page.record()["violations"], [])


class WindowModesTest(PageTestCase):
    """Outside the desktop host: the browser's own calls, and nothing on the console."""

    def tearDown(self):
        self.page.embed.extra_js = ""

    def check_plain_browser_actions(self):
        page = self.page
        start_lines = page.console()
        # button -> layouts (inline display of app-full, app-mini), URL opened, close calls so far
        table = [
            ("btn-minimize", ("", "none"), None, 0),
            ("btn-twitch", ("", "none"), "https://www.twitch.tv/NovaTideHum", 0),
            ("btn-discord", ("", "none"), "https://discord.gg/novatidehum", 0),
            ("btn-close", ("", "none"), None, 1),
            ("btn-mini", ("none", "block"), None, 1),
            ("mini-close", ("none", "block"), None, 2),
            ("mini-expand", ("flex", "none"), None, 2),
            ("btn-mini", ("none", "block"), None, 2),
        ]
        for button, layouts, opened, closes in table:
            with self.subTest(button):
                before = len(page.record()["opened"])
                page.click(button)
                time.sleep(0.05)  # the actions are asynchronous
                record = page.record()
                self.assertEqual((page.display("app-full"), page.display("app-mini")), layouts)
                new = record["opened"][before:]
                self.assertEqual(new, [{"url": opened, "target": "_blank", "argc": 2}] if opened else [])
                self.assertEqual(record["closeCalls"], closes)
        self.assertEqual(page.console(), start_lines)

    def test_plain_browser(self):
        self.page.load()
        self.assertFalse(self.page.js("return isDesktopEnv"))
        self.check_plain_browser_actions()

    def test_marker_without_bridge_object(self):
        self.page.embed.extra_js = "window.__DESKTOP_INTERNALS__ = {};"
        self.page.load()
        self.assertTrue(self.page.js("return isDesktopEnv"))
        self.check_plain_browser_actions()


class BridgeUseTest(PageTestCase):
    """The page's side of the bridge, against a recording stand-in for the host's objects."""

    def setUp(self):
        self.page.embed.extra_js = fake_servers.fake_script("desktop_bridge.js")
        self.page.load()

    def tearDown(self):
        self.page.embed.extra_js = ""

    def act(self, button, reject=()):
        page = self.page
        page.js("window.__fakeDesktop.calls = [];"
                "window.__fakeDesktop.reject = Object.fromEntries(arguments[0].map((n) => [n, true]));",
                list(reject))
        before = len(page.console())
        page.click(button)
        time.sleep(0.1)
        calls = page.js("return window.__fakeDesktop.calls")
        return ([(c["name"], c["args"], c["layout"]) for c in calls], page.console()[before:])

    def test_requests_and_fallbacks(self):
        full, mini = "flex/none", "none/block"
        start = "/none"  # app-full has no inline display before the first switch
        table = [
            ("btn-mini", (), [("hide", [], start), ("setLogicalSize", [360, 48], mini),
                              ("setAlwaysOnTop", [True], mini), ("show", [], mini)], None, mini),
            ("mini-expand", (), [("hide", [], mini), ("setLogicalSize", [400, 460], full),
                                 ("setAlwaysOnTop", [False], full), ("show", [], full)], None, full),
            ("btn-mini", ("setLogicalSize",), [("hide", [], full), ("setLogicalSize", [360, 48], mini)],
             "[NTH] Mini-mode resize failed:", mini),
            ("mini-expand", ("hide",), [("hide", [], mini)], "[NTH] Full-mode resize failed:", full),
            ("btn-minimize", (), [("minimize", [], full)], None, full),
            ("btn-minimize", ("minimize",), [("minimize", [], full)], "[NTH] Minimize failed:", full),
            ("btn-twitch", (), [("openExternal", ["https://www.twitch.tv/NovaTideHum"], full)], None, full),
            ("btn-close", (), [("close", [], full)], None, full),
        ]
        for button, reject, calls, warning, layout in table:
            with self.subTest(button=button, reject=reject):
                got_calls, lines = self.act(button, reject)
                self.assertEqual(got_calls, calls)
                if warning:
                    self.assertEqual([(l["level"], l["args"][0], len(l["args"])) for l in lines],
                                     [("warn", warning, 2)])
                else:
                    self.assertEqual(lines, [])
                shown = f"{self.page.display('app-full')}/{self.page.display('app-mini')}"
                self.assertEqual(shown, layout)
        record = self.page.record()
        self.assertEqual((record["opened"], record["closeCalls"]), ([], 0))

    def test_refused_link_and_close_fall_back_to_the_browser(self):
        self.act("btn-discord", ("openExternal",))
        self.act("btn-close", ("close",))
        record = self.page.record()
        self.assertEqual(record["opened"],
                         [{"url": "https://discord.gg/novatidehum", "target": "_blank", "argc": 2}])
        self.assertEqual(record["closeCalls"], 1)
        self.assertEqual([l for l in self.page.console() if l["level"] != "log"], [])


class ScreenshotTest(PageTestCase):
    """Pictures of both layouts for a person to look at; checks that the logo and texts drew."""

    RECORD = {"artist": "Lumen Drift", "title": "Harbour Lights", "next_artist": "Coral Static",
              "next_title": "Low Tide Protocol", "rating": 7, "segment": "Deep Current"}

    def setUp(self):
        self.out_dir = os.path.join(os.environ.get("NTH_BUILD_DIR", "."), "screenshots")
        os.makedirs(self.out_dir, exist_ok=True)
        self.page.metadata.respond_json(self.RECORD)
        self.page.load()
        self.page.fire("READY")
        self.page.fire("PLAYING")
        self.page.js_async("const done = arguments[arguments.length - 1];"
                           "Promise.all([...document.querySelectorAll('img')].map((i) => i.decode()))"
                           ".then(() => done(true), () => done(false));")

    def shoot(self, name, size):
        width, height = size
        self.page.frame(width, height)
        time.sleep(1.0)  # let the start-up fade-in finish
        shot = png.decode(self.page.session.screenshot()).crop(0, 0, width, height)
        path = os.path.join(self.out_dir, name)
        with open(path, "wb") as f:
            f.write(shot.encode())
        return shot

    @staticmethod
    def count(image, box, predicate):
        left, top, right, bottom = box
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if predicate(image.pixel(x, y)))

    def test_full_layout(self):
        shot = self.shoot("full-400x460.png", FULL_SIZE)
        cyan = lambda p: p[2] > 200 and p[1] > 120 and p[0] < 60
        orange = lambda p: p[0] > 220 and 80 < p[1] < 200 and p[2] < 80
        logo = (120, 70, 280, 230)
        self.assertGreater(self.count(shot, logo, cyan), 1000, "logo ring and water missing")
        self.assertGreater(self.count(shot, logo, orange), 500, "logo sun missing")
        # The stand-in player draws purple under the logo layer; none of it may show through.
        purple = lambda p: p[2] - p[1] > 50 and p[0] - p[1] > 15
        self.assertEqual(self.count(shot, (1, 66, 399, 306), purple), 0, "player shows through")
        self.assertEqual(shot.pixel(200, 5)[:3], (0x0d, 0x0d, 0x14), "title bar panel")

    def test_compact_strip(self):
        self.page.click("btn-mini")
        shot = self.shoot("compact-360x48.png", COMPACT_SIZE)
        cyan = lambda p: p[2] > 200 and p[1] > 120 and p[0] < 60
        self.assertGreater(self.count(shot, (10, 10, 38, 38), cyan), 40, "compact logo missing")
        self.assertEqual(self.page.text("mini-track"), "Lumen Drift \u2014 Harbour Lights")


if __name__ == "__main__":
    unittest.main()
