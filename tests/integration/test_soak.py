"""Soak: the real player (its test build, pointed at the fakes) running for minutes with the feed
polling a changing record and the window switched between its full layout and the compact strip
over and over, while the memory of its whole process tree (the host and WebKit's processes) is
read from /proc.

In the suite it runs SOAK_SECONDS (150 s) with round trips back to back (about one a second), the
pace at which a switch once lost the window for good. A longer run by hand, reported in
bench/README.md (outside CTest, whose limit for a test is 300 s), from tests/integration after a
build; NTH_SOAK_SWITCH_INTERVAL paces the round trips instead (seconds from one to the next):

    NTH_SOAK_SECONDS=1800 \
    NTH_PLAYER_FAKES=../../build/tests/novatidehum-player-fakes \
    NTH_FAKE_EMBED_PORT=47101 NTH_FAKE_METADATA_PORT=47102 PYTHONPATH=../support \
    dbus-run-session -- ../../scripts/lib/with-display.sh python3 -m unittest -v test_soak

Memory bound: the summed PSS of the tree may grow by at most GROWTH_BOUND_MIB from its reading
after the warm-up (the first WARM_UP_SWITCHES round trips, while WebKit fills its caches) to the
end; the table of readings is printed either way, with each process's share at both ends.
"""

import os
import sys
import tempfile
import time
import unittest

from nthtest import (Player, click, is_viewable, private_environment, process_tree, pss_kib,
                     wait_until, window_geometry, window_property)

sys.path.insert(0, os.path.join(os.environ.get("NTH_SOURCE_DIR", "../.."), "tests", "fakes"))
from fake_servers import FakeEmbedServer, FakeMetadataServer  # noqa: E402

SOAK_SECONDS = float(os.environ.get("NTH_SOAK_SECONDS", "150"))
# Seconds from one round trip (full -> compact -> full) to the next; 0 switches without pause.
SWITCH_INTERVAL = float(os.environ.get("NTH_SOAK_SWITCH_INTERVAL", "0"))
WARM_UP_SWITCHES = 10
GROWTH_BOUND_MIB = 40
POLL_INTERVAL = 10.0  # the page's, fixed

# Element centres in the window's client area (logical pixels, scale 1 under the test display).
COMPACT_BUTTON = (318, 18)  # btn-mini in the full layout
EXPAND_BUTTON = (315, 24)  # mini-expand in the strip


def tree_pss_mib(root):
    return sum(pss_kib(pid) for pid in process_tree(root)) / 1024


def shares(root):
    """Each process of the tree with its PSS, as text."""
    parts = []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                parts.append(f"{f.read().strip()} {pss_kib(pid) / 1024:.1f}")
        except OSError:
            pass  # ended meanwhile
    return ", ".join(parts)


class Soak(unittest.TestCase):
    def test_feed_and_mode_switches_for_minutes_keep_memory_bounded(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        env = private_environment(root.name)
        embed = FakeEmbedServer(int(os.environ["NTH_FAKE_EMBED_PORT"])).start()
        self.addCleanup(embed.stop)
        metadata = FakeMetadataServer(int(os.environ["NTH_FAKE_METADATA_PORT"])).start()
        self.addCleanup(metadata.stop)
        metadata.respond_json({"artist": "Soak", "title": "Start", "rating": 5})

        player = Player(executable=os.environ["NTH_PLAYER_FAKES"], env=env)
        self.addCleanup(player.kill)
        player.wait_started()
        window = player.window()
        wait_until(lambda: metadata.requests, timeout=30, message="the page's first poll")
        polls_at_start = len(metadata.requests)
        time.sleep(1.0)  # the page lays itself out after its start-up script

        def size():
            return window_geometry(window)[2:]

        def at(point):
            x, y, _, _ = window_geometry(window)
            return x + point[0], y + point[1]

        clicks = {"again": 0}
        switches = 0

        def switch(button, wanted):
            # On a loaded machine the webview may not yet have laid the page out at the new size
            # when the window shows it, and a click then misses the button: one more click
            # after a pause, counted; a button that never answers still fails.
            for attempt in range(3):
                click(*at(button))
                try:
                    wait_until(lambda: size() == wanted and is_viewable(window), timeout=5,
                               message=f"the window at {wanted}")
                    break
                except AssertionError:
                    if attempt == 2:
                        geometry = window_geometry(window)
                        raise AssertionError(
                            f"the window did not switch to {wanted} after {switches} round trips: "
                            f"it is at {geometry}, viewable {is_viewable(window)}, "
                            f"{window_property(window, 'WM_STATE') or 'no WM_STATE'}")
                    clicks["again"] += 1
            time.sleep(0.3)

        def round_trip():
            switch(COMPACT_BUTTON, (360, 48))
            switch(EXPAND_BUTTON, (400, 460))

        for _ in range(WARM_UP_SWITCHES):
            round_trip()
        started = time.monotonic()
        readings = []

        def reading(count):
            readings.append((time.monotonic() - started, count, tree_pss_mib(player.proc.pid)))
            print("  %7.0f  %11d  %14.1f" % readings[-1], flush=True)

        print(f"\n  after the warm-up: {shares(player.proc.pid)} MiB", flush=True)
        print("  seconds  round trips  tree PSS (MiB)", flush=True)
        reading(0)
        while time.monotonic() - started < SOAK_SECONDS:
            pause_until = time.monotonic() + SWITCH_INTERVAL
            switches += 1
            metadata.respond_json({"artist": f"Soak {switches}", "title": "x" * (switches % 97),
                                   "next_artist": "Next", "next_title": str(switches),
                                   "rating": switches % 11, "segment": f"Segment {switches % 7}"})
            round_trip()
            if switches % 10 == 0 or SWITCH_INTERVAL >= 10:
                reading(switches)
            time.sleep(max(0.0, min(pause_until, started + SOAK_SECONDS) - time.monotonic()))
        reading(switches)
        print(f"  at the end: {shares(player.proc.pid)} MiB", flush=True)
        elapsed = readings[-1][0]
        print(f"soak: {elapsed:.0f} s, {switches} round trips, "
              f"{len(metadata.requests) - polls_at_start} polls, "
              f"{len(process_tree(player.proc.pid))} processes, {clicks['again']} clicks repeated")

        self.assertIsNone(player.proc.poll(), "the player ended")
        # The feed kept polling all along, about once per interval.
        polls = [r["time"] for r in metadata.requests if r["time"] >= started]
        self.assertGreaterEqual(len(polls), int(elapsed // POLL_INTERVAL) - 1)
        growth = readings[-1][2] - readings[0][2]
        self.assertLessEqual(growth, GROWTH_BOUND_MIB,
                             f"tree PSS grew {growth:.1f} MiB over {elapsed:.0f} s")


if __name__ == "__main__":
    unittest.main()
