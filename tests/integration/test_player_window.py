"""The real player in a real display: start-up lines, the served page, the window, the end."""

import os
import unittest

from nthtest import (TITLE, Player, close_window, process_tree, socket_inodes, tcp_sockets,
                     wait_until, window_geometry, window_property, work_area)


class PlayerStartsAndEnds(unittest.TestCase):
    def setUp(self):
        self.players = []

    def tearDown(self):
        for player in self.players:
            player.kill()

    def start(self, **kwargs):
        player = Player(**kwargs)
        self.players.append(player)
        return player

    def test_prints_two_lines_serves_the_page_and_opens_the_centred_frameless_window(self):
        player = self.start()
        port = player.wait_started()
        self.assertTrue(15000 <= port <= 24999, port)

        status, headers, body = player.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html")
        self.assertIn("Content-Security-Policy", headers)
        self.assertIn(b"<!DOCTYPE html>", body[:100])

        window = player.window()
        self.assertIn(f'"{TITLE}"', window_property(window, "_NET_WM_NAME"))
        x, y, width, height = window_geometry(window)
        self.assertEqual((width, height), (400, 460))
        area_x, area_y, area_width, area_height = work_area()
        self.assertEqual((x, y), (area_x + (area_width - 400) // 2, area_y + (area_height - 460) // 2))
        # Frameless: the window manager draws no border or title bar around it.
        self.assertIn("= 0, 0, 0, 0", window_property(window, "_NET_FRAME_EXTENTS"))
        # It has a taskbar entry and the built-in icon.
        self.assertNotIn("SKIP_TASKBAR", window_property(window, "_NET_WM_STATE"))
        self.assertIn("Icon (16 x 16)", window_property(window, "_NET_WM_ICON"))

        close_window(window)
        self.assertEqual(player.wait_exit(), 0)
        self.assertEqual(player.rest_of_stdout(), "", "the host writes nothing after its two lines")

    def test_without_a_display_start_up_fails_with_101_and_a_message(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        player = self.start(env=env)
        self.assertEqual(player.wait_exit(), 101)
        self.assertEqual(player.rest_of_stdout(), "")
        self.assertIn("error while running NovaTideHum Player", player.stderr_so_far())

    def test_two_copies_run_side_by_side(self):
        first, second = self.start(), self.start()
        ports = {first.wait_started(), second.wait_started()}
        self.assertEqual(len(ports), 2)
        windows = {first.window(), second.window()}
        self.assertEqual(len(windows), 2)
        for player in (first, second):
            self.assertEqual(player.get("/")[0], 200)

    def test_the_webview_processes_hold_none_of_the_page_servers_sockets(self):
        player = self.start()
        port = player.wait_started()
        player.window()
        # The page has been served over the server's own connections by the time it polls.
        status, _, _ = player.get("/")
        self.assertEqual(status, 200)
        server_sockets = {inode for inode, local_port, _ in tcp_sockets() if local_port == port}
        self.assertTrue(server_sockets & socket_inodes(player.proc.pid), "the host's listener")
        children = [pid for pid in process_tree(player.proc.pid) if pid != player.proc.pid]
        self.assertTrue(children, "the webview's processes")
        for pid in children:
            with self.subTest(pid=pid):
                self.assertFalse(server_sockets & socket_inodes(pid),
                                 f"process {pid} inherited a socket of the page server")

    def test_starts_and_serves_without_a_usable_standard_output(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # every write to write_end now fails with a broken pipe
        cases = {
            "closed": dict(stdout=None, preexec_fn=lambda: os.close(1)),
            "broken pipe": dict(stdout=write_end),
        }
        try:
            for name, kwargs in cases.items():
                with self.subTest(name):
                    player = self.start(**kwargs)
                    player.window()
                    ports = wait_until(player.listening_ports, message="the page server")
                    (port,) = ports
                    self.assertEqual(player.get("/", port=port)[0], 200)
                    self.assertIsNone(player.proc.poll(), "the player ended")
        finally:
            os.close(write_end)


if __name__ == "__main__":
    unittest.main()
