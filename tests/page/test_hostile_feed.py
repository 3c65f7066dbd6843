"""The player page against a metadata server on a bad day: slow, garbled, enormous, cut off, or
answering out of order. The page must keep working (its buttons, its next polls) and show only
what the feed's rules allow. Markup in the record's fields is covered by test_page.FeedTest."""

import json
import time

from page_harness import PageTestCase

import test_page

FETCH_FAILED = test_page.FETCH_FAILED
BASE, BASE_SHOWN = test_page.FeedTest.BASE, test_page.FeedTest.BASE_SHOWN
NEXT = {"artist": "Next Artist", "title": "After"}
NEXT_SHOWN = dict(BASE_SHOWN, **{"np-artist": "Next Artist", "np-title": "After",
                                 "mini-track": "Next Artist \u2014 After"})
BIG = 20 * 1024 * 1024


class HostileFeedTest(PageTestCase):
    def setUp(self):
        self.page.metadata.respond(404, b"")
        self.page.load()
        self.apply(BASE)

    def apply(self, record, **kwargs):
        body = record if isinstance(record, bytes) else json.dumps(record).encode("utf-8")
        self.page.metadata.respond(200, body, **kwargs)
        self.page.poll()

    def shown(self):
        feed = self.page.js(test_page.FeedTest.FEED_JS)
        stars = feed.pop("stars")
        return dict({k: v[0] for k, v in feed.items()}, stars=stars)

    def assert_page_still_works(self):
        """The next record shows, and the compact button still switches the layout."""
        self.apply(NEXT)
        shown = self.shown()
        self.assertEqual({k: shown[k] for k in ("np-artist", "np-title", "mini-track")},
                         {k: NEXT_SHOWN[k] for k in ("np-artist", "np-title", "mini-track")})
        self.page.click("btn-mini")
        self.assertEqual((self.page.display("app-full"), self.page.display("app-mini")),
                         ("none", "block"))
        self.page.click("mini-expand")
        self.assertEqual(self.page.display("app-full"), "flex")

    def test_garbage_bodies_change_nothing_and_log_one_debug_line_each(self):
        table = [
            ("binary noise", bytes(range(256)) * 64),
            ("JSON cut short", b'{"artist": "Half'),
            ("trailing garbage", b'{"artist": "No"} {"title": "Two"}'),
            ("nesting without an end", b'{"a": ' * 100000),
            ("HTML error page", b"<html><body><h1>502 Bad Gateway</h1></body></html>"),
            ("empty body", b""),
            ("UTF-16 text", '{"artist": "No"}'.encode("utf-16")),
            ("20 MB of noise", b"\xff" * BIG),
        ]
        for name, body in table:
            with self.subTest(name):
                before = len(self.lines("debug"))
                self.apply(body)
                debug = self.lines("debug")[before:]
                self.assertEqual([(l["args"][0], len(l["args"])) for l in debug],
                                 [(FETCH_FAILED, 2)])
                self.assertEqual(self.shown(), BASE_SHOWN)
        self.assert_page_still_works()

    def test_odd_but_valid_json_shows_as_plain_text(self):
        nasty = "\u202eevil\u202c\u0000\ufeff<b>x</b>"
        table = [
            ("invalid UTF-8 becomes replacement characters", b'{"artist": "A\xff\xfeB", "title": "T"}',
             {"np-artist": "A\ufffd\ufffdB", "np-title": "T", "mini-track": "A\ufffd\ufffdB \u2014 T"}),
            ("byte order mark first", b'\xef\xbb\xbf{"segment": "BOM"}', {"segment-name": "BOM"}),
            ("controls, bidi overrides and markup", {"artist": nasty, "title": nasty},
             {"np-artist": nasty, "np-title": nasty, "mini-track": nasty + " \u2014 " + nasty}),
            ("deep but parseable nesting", b'{"artist": ' + b"[" * 500 + b'"A"' + b"]" * 500 + b"}",
             {"np-artist": "A"}),
            ("a top level nested 100,000 deep", b"[" * 100000 + b"]" * 100000, {}),
            ("the same member twice: the last wins", b'{"artist": "One", "artist": "Two"}',
             {"np-artist": "Two"}),
            ("prototype member names", b'{"__proto__": {"artist": "Proto"}, "constructor": 1}', {}),
        ]
        for name, record, changes in table:
            with self.subTest(name):
                self.apply(BASE)
                self.apply(record)
                self.assertEqual(self.shown(), dict(BASE_SHOWN, **changes))
        self.assertEqual(self.lines("debug"), [])
        self.assertEqual(self.page.js("return ({}).artist === undefined"), True)

    def test_huge_record_fields_are_cut_to_what_a_line_can_show(self):
        # Shown whole, megabytes of text in one line keep the page busy for seconds per
        # megabyte; each field is cut to 500 UTF-16 units, never inside a surrogate pair.
        emoji = "\U0001F30A"  # two UTF-16 units
        table = [
            ("10 MB artist, long title", {"artist": "A" * (BIG // 2), "title": "<i>" * 1000},
             {"np-artist": "A" * 500, "np-title": ("<i>" * 167)[:500],
              "mini-track": "A" * 500 + " \u2014 " + ("<i>" * 167)[:500]}),
            ("pairs that end at the cut", {"artist": emoji * 300, "title": "x" + emoji * 300},
             {"np-artist": emoji * 250, "np-title": "x" + emoji * 249,
              "mini-track": emoji * 250 + " \u2014 x" + emoji * 249}),
            ("every other field", {"next_artist": "N" * BIG, "next_title": "T" * 501,
                                   "segment": "S" * 100000},
             {"np-next-track": "N" * 500 + " \u2014 " + "T" * 500, "segment-name": "S" * 500}),
            ("exactly 500 stays whole", {"artist": "B" * 500, "title": "C"},
             {"np-artist": "B" * 500, "np-title": "C", "mini-track": "B" * 500 + " \u2014 C"}),
        ]
        for name, record, changes in table:
            with self.subTest(name):
                self.apply(BASE)
                self.apply(record)
                self.assertEqual(self.shown(), dict(BASE_SHOWN, **changes))
        # The strip's one line stays one line of the strip's height.
        self.page.click("btn-mini")
        height = self.page.js(
            "return document.getElementById('mini-track').getBoundingClientRect().height")
        self.assertLess(height, 48)
        self.page.click("mini-expand")
        self.assertEqual(self.lines("debug"), [])
        self.assert_page_still_works()

    def test_slow_dripping_and_cut_off_answers(self):
        with self.subTest("dripped in pieces"):
            self.apply(NEXT, send="drip")
            self.assertEqual(self.shown(), NEXT_SHOWN)
        for send in ("cut", "hang_up"):
            with self.subTest(send):
                self.apply(BASE)
                before = len(self.lines("debug"))
                self.apply(NEXT, send=send)
                self.assertEqual([l["args"][0] for l in self.lines("debug")[before:]],
                                 [FETCH_FAILED])
                self.assertEqual(self.shown(), BASE_SHOWN)

    def test_a_slow_answer_blocks_nothing_and_overtaken_answers_apply_when_they_arrive(self):
        page = self.page
        # The first poll waits 3 s for its answer; meanwhile the page reacts at once ...
        page.metadata.respond_json({"segment": "Late"}, delay=3.0)
        started = time.monotonic()
        page.js("window.__slowPoll = fetchNowPlaying();")
        page.wait_for("return true")
        page.click("btn-mini")
        self.assertEqual(page.display("app-mini"), "block")
        page.click("mini-expand")
        # ... and a later poll that is answered first shows first.
        page.metadata.respond_json({"segment": "Early"})
        page.poll()
        self.assertEqual(self.shown()["segment-name"], "Early")
        self.assertLess(time.monotonic() - started, 3.0, "the page waited for the slow answer")
        # The slow one then lands and, being the last to arrive, is what stays.
        page.js_async("const done = arguments[arguments.length - 1];"
                      "window.__slowPoll.then(() => done(true));")
        self.assertEqual(self.shown()["segment-name"], "Late")
        self.assertEqual(self.lines("debug"), [])


if __name__ == "__main__":
    import unittest

    unittest.main()
