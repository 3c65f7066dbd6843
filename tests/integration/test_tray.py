"""The tray icon, driven the way a desktop drives it: as a StatusNotifierItem on the session bus
(with a fake watcher of ours standing in for the panel, and the menu driven over dbusmenu), and as
an XEmbed icon inside a real system-tray host (trayer) on the test display."""

import ast
import os
import re
import subprocess
import sys
import time
import unittest

from nthtest import (OutputLines, Player, close_window, is_viewable, run, wait_until,
                     window_states)

SOURCE_DIR = os.environ.get("NTH_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
WATCHER = os.path.join(SOURCE_DIR, "tests", "fakes", "status_notifier_watcher.py")
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
TOOLTIP = "NovaTideHum Player"


# -- D-Bus through gdbus ---------------------------------------------------------------------

_TOKEN = re.compile(r"""\s*(?:
    (?P<str>'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")
  | (?P<num>-?0x[0-9a-fA-F]+|-?\d+\.\d+|-?\d+)
  | (?P<anno>@\S+)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>[()\[\]{}<>,:])
)""", re.VERBOSE)


def parse_gvariant(text):
    """The Python value of GVariant text as gdbus prints it: tuples, lists, dicts, variants
    (unwrapped), strings, numbers and booleans; type annotations are skipped."""
    tokens, pos = [], 0
    text = text.strip()
    while pos < len(text):
        match = _TOKEN.match(text, pos)
        if not match:
            raise ValueError(f"cannot read GVariant text at {text[pos:pos + 30]!r}")
        tokens.append((match.lastgroup, match.group(match.lastgroup)))
        pos = match.end()

    def value(i):
        kind, token = tokens[i]
        if kind == "anno" or (kind == "word" and token not in ("true", "false")):
            return value(i + 1)  # a type annotation: uint32, byte, objectpath, @av ...
        if kind == "str":
            return ast.literal_eval(token), i + 1
        if kind == "num":
            return (float(token) if "." in token else int(token, 0)), i + 1
        if kind == "word":
            return token == "true", i + 1
        closing = {"(": ")", "[": "]", "{": "}", "<": ">"}[token]
        items, i = [], i + 1
        while tokens[i][1] != closing:
            item, i = value(i)
            if tokens[i][1] == ":":
                entry, i = value(i + 1)
                item = (item, entry)
            items.append(item)
            if tokens[i][1] == ",":
                i += 1
        i += 1
        if token == "(":
            return tuple(items), i
        if token == "{":
            return dict(items), i
        if token == "<":
            return items[0], i
        return items, i

    result, end = value(0)
    if end != len(tokens):
        raise ValueError(f"trailing GVariant text: {text!r}")
    return result


def bus_call(dest, path, method, *args):
    return parse_gvariant(run("gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                              "--method", method, "--", *args))


def name_owner(name):
    """The unique name owning a bus name, or None."""
    result = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", name],
        capture_output=True, text=True, timeout=30)
    return parse_gvariant(result.stdout)[0] if result.returncode == 0 else None


class LineReader(OutputLines):
    """A helper process whose output lines the test reads."""

    def __init__(self, args):
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        super().__init__(proc, lambda: f"so far: {self.lines}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()


def python_with_gi():
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import gi"], capture_output=True).returncode == 0:
            return candidate
    raise AssertionError("the fake watcher needs PyGObject (python3-gi)")


class FakeWatcher(LineReader):
    def __init__(self):
        super().__init__([python_with_gi(), WATCHER])
        self.wait_for(lambda line: line == "ready")

    def wait_registered(self, service):
        """The unique name that registered the service."""
        line = self.wait_for(lambda line: line.startswith("registered ") and
                             line.endswith(" " + service))
        return line.split()[1]

    def stop(self):
        super().stop()
        wait_until(lambda: name_owner(WATCHER_NAME) is None, message="the watcher to leave")


class ReleaseNameMonitor(LineReader):
    """Watches the bus for names released with ReleaseName (a monitor sees every message)."""

    def __init__(self):
        rule = "type='method_call',interface='org.freedesktop.DBus',member='ReleaseName'"
        super().__init__(["dbus-monitor", "--session", rule])
        # A new monitor first reports losing its own unique name; after that it is listening.
        self.wait_for(lambda line: "member=NameLost" in line)

    def released(self, name, timeout=15.0):
        self.wait_for(lambda line: line.strip() == f'string "{name}"', timeout)


def window_icon_argb(window_id):
    """The 16 x 16 _NET_WM_ICON of a window as ARGB bytes in network order."""
    out = run("xprop", "-id", str(window_id), "-notype", "-f", "_NET_WM_ICON", "32c", " $0+",
              "_NET_WM_ICON")
    numbers = [int(n) for n in out.split(None, 1)[1].split(",")]
    assert numbers[:2] == [16, 16], numbers[:2]
    return [b for pixel in numbers[2:2 + 256] for b in pixel.to_bytes(4, "big")]


def active_window():
    return run("xdotool", "getactivewindow", check=False).strip()


def unmap(window_id):
    run("xdotool", "windowunmap", "--sync", str(window_id))
    wait_until(lambda: not is_viewable(window_id), message="the window to be unmapped")


# -- the item on the bus ---------------------------------------------------------------------

class StatusNotifierItem(unittest.TestCase):
    def setUp(self):
        self.watcher = FakeWatcher()
        self.players = []
        self.player, self.item = self.start_player()
        self.main = self.player.window()

    def tearDown(self):
        for player in self.players:
            player.kill()
        self.watcher.stop()

    def start_player(self):
        player = Player()
        self.players.append(player)
        player.wait_started()
        item = f"org.kde.StatusNotifierItem-{player.proc.pid}-1"
        sender = self.watcher.wait_registered(item)
        self.assertEqual(sender, name_owner(item), "the item registers itself")
        return player, item

    def menu_items(self, player_item=None):
        """(id, properties) of the tray menu's entries, in order."""
        revision, (root_id, root, children) = bus_call(
            player_item or self.item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1",
            "[]")
        return [(item_id, properties) for item_id, properties, _ in children]

    def click_menu(self, label, item=None):
        (item_id,) = [i for i, p in self.menu_items(item) if p.get("label") == label]
        bus_call(item or self.item, "/MenuBar", "com.canonical.dbusmenu.Event", str(item_id),
                 "'clicked'", '<"">', "0")

    def test_item_carries_tooltip_icon_and_a_two_item_menu(self):
        props = bus_call(self.item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll",
                         "org.kde.StatusNotifierItem")[0]
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Title"], TOOLTIP)
        self.assertEqual(props["ToolTip"][2], TOOLTIP)
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(props["Menu"], "/MenuBar")
        # The picture is the window's own 16 x 16 icon, as ARGB in network byte order.
        ((width, height, pixels),) = props["IconPixmap"]
        self.assertEqual((width, height), (16, 16))
        self.assertEqual(pixels, window_icon_argb(self.main))
        self.assertTrue(any(pixels[0::4]), "the icon is not fully transparent")

        items = self.menu_items()
        self.assertEqual([p.get("label") for _, p in items], ["Show Player", "Quit"])
        for _, properties in items:
            # Absent properties take the protocol's defaults: enabled, visible, a plain item.
            self.assertIs(properties.get("enabled", True), True, properties)
            self.assertIs(properties.get("visible", True), True, properties)
            self.assertEqual(properties.get("type", "standard"), "standard", properties)
            self.assertNotIn("shortcut", properties)
            self.assertNotIn("children-display", properties)

    def test_left_click_and_show_player_reveal_the_window_and_nothing_else_does(self):
        reveal = {
            "Activate (left click)": lambda: bus_call(
                self.item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "5", "5"),
            "Show Player clicked": lambda: self.click_menu("Show Player"),
        }
        for name, action in reveal.items():
            with self.subTest(name):
                unmap(self.main)
                action()
                wait_until(lambda: is_viewable(self.main), message="the window to come back")
                wait_until(lambda: active_window() == self.main, message="the window's focus")

        (show_id,) = [i for i, p in self.menu_items() if p.get("label") == "Show Player"]
        nothing = {
            "SecondaryActivate (middle click)": ("/StatusNotifierItem",
                                                 "org.kde.StatusNotifierItem.SecondaryActivate",
                                                 "5", "5"),
            "Scroll": ("/StatusNotifierItem", "org.kde.StatusNotifierItem.Scroll", "1",
                       "'vertical'"),
            "ContextMenu": ("/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "5",
                            "5"),
            "Show Player hovered": ("/MenuBar", "com.canonical.dbusmenu.Event", str(show_id),
                                    "'hovered'", '<"">', "0"),
        }
        unmap(self.main)
        for name, call in nothing.items():
            with self.subTest(name):
                bus_call(self.item, *call)
        # The calls above have all been answered; a reveal would have been carried out by now.
        time.sleep(1.0)
        self.assertFalse(is_viewable(self.main), "the window came back")

    def test_show_player_leaves_a_minimised_window_minimised(self):
        run("xdotool", "windowminimize", "--sync", self.main)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in window_states(self.main),
                   message="the window to be minimised")
        self.click_menu("Show Player")
        # A reveal that un-minimised it would show within this time.
        time.sleep(1.0)
        self.assertIn("_NET_WM_STATE_HIDDEN", window_states(self.main))
        self.assertFalse(is_viewable(self.main))

    def test_every_orderly_end_exits_zero_and_takes_the_item_off_the_bus(self):
        def minimise(window):
            run("xdotool", "windowminimize", "--sync", window)
            wait_until(lambda: "_NET_WM_STATE_HIDDEN" in window_states(window),
                       message="the window to be minimised")

        def quit_from_menu(item, window):
            self.click_menu("Quit", item)

        def close(item, window):
            close_window(window)

        cases = {
            "Quit, window visible": (lambda window: None, quit_from_menu),
            "Quit, window hidden": (unmap, quit_from_menu),
            "Quit, window minimised": (minimise, quit_from_menu),
            "window closed": (lambda window: None, close),
        }
        first = True
        for name, (prepare, end) in cases.items():
            with self.subTest(name):
                player, item = (self.player, self.item) if first else self.start_player()
                first = False
                window = player.window()
                prepare(window)
                monitor = ReleaseNameMonitor()
                try:
                    end(item, window)
                    self.assertEqual(player.wait_exit(), 0)
                    # The item left the bus on its own before the process ended.
                    monitor.released(item)
                finally:
                    monitor.stop()
                self.assertIsNone(name_owner(item))
                self.assertEqual(player.rest_of_stdout(), "")
                self.watcher.wait_for(lambda line: line == f"unregistered {item}")

    def test_registers_again_with_a_new_watcher(self):
        self.watcher.stop()
        time.sleep(0.5)  # the item is without a panel for a moment, as when one restarts
        self.watcher = FakeWatcher()
        sender = self.watcher.wait_registered(self.item)
        self.assertEqual(sender, name_owner(self.item))
        self.assertIsNone(self.player.proc.poll())


# -- the XEmbed icon -------------------------------------------------------------------------

class XembedTrayIcon(unittest.TestCase):
    def setUp(self):
        self.assertIsNone(name_owner(WATCHER_NAME), "a StatusNotifierWatcher is on the bus")
        self.players = []
        self.trayer = None

    def tearDown(self):
        for player in self.players:
            player.kill()
        self.stop_trayer()

    def start_trayer(self):
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
             "--height", "24", "--SetDockType", "true", "--transparent", "false",
             "--expand", "false"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_trayer(self):
        if self.trayer and self.trayer.poll() is None:
            self.trayer.terminate()
            self.trayer.wait(timeout=10)
        self.trayer = None

    def start_player(self, env=None):
        player = Player(env=env)
        self.players.append(player)
        player.wait_started()
        return player, player.window()

    def pid_windows(self, player, exclude):
        out = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(player.proc.pid),
                  check=False)
        return [w for w in out.split() if w not in exclude]

    @staticmethod
    def inside_trayer(window):
        for _ in range(6):
            info = run("xwininfo", "-children", "-id", window, check=False)
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", info)
            root = re.search(r"Root window id: (0x[0-9a-f]+)", info)
            if not parent or parent.group(1) == root.group(1):
                return False
            window = parent.group(1)
            if '"trayer"' in run("xprop", "-id", window, "WM_CLASS", check=False):
                return True
        return False

    def embedded_icon(self, player, main):
        """The icon's window once the tray host has embedded it: (x, y, width, height)."""
        icon = wait_until(lambda: next((w for w in self.pid_windows(player, {main})
                                        if self.inside_trayer(w)), None),
                          message="the icon in the tray")
        shell = run("xdotool", "getwindowgeometry", "--shell", icon)
        geometry = dict(line.split("=") for line in shell.split())
        return icon, tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def open_menu(self, player, exclude):
        """The tray menu's window, once it is up: (id, (x, y, width, height))."""
        def menu():
            for window in self.pid_windows(player, exclude):
                if "POPUP_MENU" in run("xprop", "-id", window, "_NET_WM_WINDOW_TYPE",
                                       check=False):
                    return window
            return None

        window = wait_until(menu, message="the tray menu")
        shell = run("xdotool", "getwindowgeometry", "--shell", window)
        geometry = dict(line.split("=") for line in shell.split())
        return window, tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    @staticmethod
    def click(x, y, button):
        run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def test_left_click_on_the_embedded_icon_reveals_the_hidden_window(self):
        cases = {
            "no watcher on the bus": None,
            "no session bus at all": dict(os.environ,
                                          DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"),
        }
        for name, env in cases.items():
            with self.subTest(name):
                player, main = self.start_player(env)
                # The tray host comes after the player, as after a panel restart.
                self.start_trayer()
                icon, (x, y, width, height) = self.embedded_icon(player, main)
                unmap(main)
                self.click(x + width // 2, y + height // 2, 1)
                wait_until(lambda: is_viewable(main), message="the window to come back")
                # The press opened the menu as well.
                self.open_menu(player, {main, icon})
                player.kill()
                self.stop_trayer()

    def test_right_click_menu_shows_the_player_and_quits(self):
        player, main = self.start_player()
        self.start_trayer()
        icon, (x, y, width, height) = self.embedded_icon(player, main)
        unmap(main)

        self.click(x + width // 2, y + height // 2, 3)
        menu, (mx, my, mwidth, mheight) = self.open_menu(player, {main, icon})
        self.assertFalse(is_viewable(main), "a right click does not touch the window")
        self.click(mx + mwidth // 2, my + mheight * 3 // 10, 1)  # the upper item: Show Player
        wait_until(lambda: is_viewable(main), message="the window to come back")

        self.click(x + width // 2, y + height // 2, 3)
        menu, (mx, my, mwidth, mheight) = self.open_menu(player, {main, icon})
        self.click(mx + mwidth // 2, my + mheight * 7 // 10, 1)  # the lower item: Quit
        self.assertEqual(player.wait_exit(), 0)
        self.assertEqual(player.rest_of_stdout(), "")


if __name__ == "__main__":
    unittest.main()
