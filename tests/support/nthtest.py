"""Shared helpers for the tests that run the real player under the display that scripts/test starts.

The player is started as a child process; its two start-up lines are read from its standard
output; the window is found and inspected through the X server (xdotool, xprop, xwininfo), as a
user's desktop would see it.
"""

import http.client
import os
import re
import select
import socket
import subprocess
import time

PLAYER = os.environ.get("NTH_PLAYER", "")
TITLE = "NovaTideHum Player"
NAVIGATING = re.compile(r"^\[NTH\] Navigating to http://localhost:(\d+)$")
RUNNING = re.compile(r"^\[NTH\] Localhost server running on port (\d+)$")


def wait_until(predicate, timeout=15.0, interval=0.1, message="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {message}")
        time.sleep(interval)


def run(*args, check=True):
    result = subprocess.run(args, capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr.strip()}")
    return result.stdout


def free_port():
    """A loopback TCP port that nothing listens on at the moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_environment(root, names=("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")):
    """os.environ with each named directory made under root: a profile of the run's own."""
    env = dict(os.environ)
    for name in names:
        env[name] = os.path.join(root, name.lower())
        os.makedirs(env[name], exist_ok=True)
    return env


class OutputLines:
    """Lines of a child process's standard output, each read with a time limit."""

    def __init__(self, proc, describe):
        self.proc = proc
        self.lines = []
        self.buffer = b""  # read but not yet split into lines
        self._describe = describe  # the child's state, as text for a failure message

    def next_line(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no output line from {self.proc.args[0]}; {self._describe()}")
            ready, _, _ = select.select([self.proc.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"{self.proc.args[0]} closed its output; {self._describe()}")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        self.lines.append(line.decode())
        return self.lines[-1]

    def wait_for(self, predicate, timeout=15.0):
        """The first line from now on that the predicate accepts."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.1, deadline - time.monotonic()))
            if predicate(line):
                return line


class Player:
    """One running copy of the player."""

    def __init__(self, env=None, stdout=subprocess.PIPE, preexec_fn=None, executable=None):
        self.proc = subprocess.Popen(
            [executable or PLAYER],
            stdout=stdout,
            stderr=subprocess.PIPE,
            env=env if env is not None else os.environ.copy(),
            preexec_fn=preexec_fn,
        )
        self.output = OutputLines(self.proc, lambda: f"stderr: {self.stderr_so_far()}")
        self.port = None

    # -- standard output ---------------------------------------------------------------
    @property
    def lines(self):
        return self.output.lines

    def read_line(self, timeout=20.0):
        return self.output.next_line(timeout)

    def wait_started(self):
        """Reads the two start-up lines and returns the port they name."""
        first, second = self.read_line(), self.read_line()
        nav, running = NAVIGATING.match(first), RUNNING.match(second)
        if not nav or not running:
            raise AssertionError(f"unexpected start-up lines: {first!r}, {second!r}")
        if nav.group(1) != running.group(1):
            raise AssertionError(f"the two lines name different ports: {first!r}, {second!r}")
        self.port = int(running.group(1))
        return self.port

    def rest_of_stdout(self):
        """Everything written after the start-up lines, once the process has ended."""
        rest = self.output.buffer + self.proc.stdout.read()
        return rest.decode()

    def stderr_so_far(self):
        if self.proc.poll() is None:
            return "(still running)"
        return self.proc.stderr.read().decode(errors="replace")

    # -- process -----------------------------------------------------------------------
    def wait_exit(self, timeout=15.0):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()

    # -- page server -------------------------------------------------------------------
    def get(self, path="/", port=None):
        conn = http.client.HTTPConnection("localhost", port or self.port, timeout=10)
        try:
            conn.request("GET", path)
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def listening_ports(self):
        """TCP ports this process listens on, read from /proc (works without its stdout)."""
        held = socket_inodes(self.proc.pid)
        return {port for inode, port, state in tcp_sockets()
                if state == TCP_LISTEN and inode in held}

    # -- window ------------------------------------------------------------------------
    def window(self, timeout=20.0):
        """The X id of this process's top-level window."""

        def find():
            out = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                      "--name", f"^{TITLE}$", check=False)
            ids = out.split()
            return ids[0] if ids else None

        return wait_until(find, timeout, message="the player's window")


def window_geometry(window_id):
    """(x, y, width, height) of the window's client area, in root coordinates."""
    info = run("xwininfo", "-id", str(window_id))

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def settled_position(window_id, interval=0.3):
    """The window's position once the window manager has stopped placing it (two equal reads)."""
    last = None

    def settled():
        nonlocal last
        now = window_geometry(window_id)[:2]
        stable, last = now == last, now
        return now if stable else None

    return wait_until(settled, interval=interval, message="the window to settle")


def window_property(window_id, name):
    return run("xprop", "-id", str(window_id), name, check=False).strip()


def window_states(window_id):
    return set(re.findall(r"_NET_WM_STATE_\w+", window_property(window_id, "_NET_WM_STATE")))


def is_viewable(window_id):
    return "Map State: IsViewable" in run("xwininfo", "-id", str(window_id), check=False)


def work_area():
    """The root window's work area: (x, y, width, height) of the first desktop."""
    out = run("xprop", "-root", "_NET_WORKAREA")
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])]
    return tuple(numbers[:4])


def click(x, y, repeat=1):
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(repeat),
        "--delay", "80", "1")


def drag(x, y, dx, dy):
    """Press the left button at (x, y), move by (dx, dy) in steps, release.

    The button is held well past the moment the page's request to start the move reaches the host
    (a busy machine delays it): a move asked for after the release never starts."""
    run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
    time.sleep(1.0)
    for step in (1, 2, 3):
        run("xdotool", "mousemove", "--sync", str(x + dx * step // 3), str(y + dy * step // 3))
        time.sleep(0.1)
    time.sleep(0.5)
    run("xdotool", "mouseup", "1")


def close_window(window_id):
    """Asks the window manager to close the window, as a user's close shortcut does."""
    run("xdotool", "windowactivate", "--sync", str(window_id), check=False)
    run("xdotool", "key", "alt+F4")


# -- processes ---------------------------------------------------------------------------

TCP_LISTEN = "0A"  # the state column of /proc/net/tcp


def socket_inodes(pid):
    """Inodes of the sockets the process holds open."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        match = re.match(r"socket:\[(\d+)\]", target)
        if match:
            inodes.add(match.group(1))
    return inodes


def tcp_sockets():
    """(inode, local port, state) of every TCP socket of this network namespace."""
    sockets = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for row in f:
                fields = row.split()
                sockets.append((fields[9], int(fields[1].rsplit(":", 1)[1], 16), fields[3]))
    return sockets


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, the state first; None once the
    process has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The command name may hold spaces and parentheses; the fields follow the last ")".
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def parent_pid(pid):
    """The parent of a process, from /proc; None once it has ended."""
    fields = stat_fields(pid)
    return int(fields[1]) if fields else None


def process_tree(root):
    """The root pid and every descendant of it, from the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            children.setdefault(parent_pid(int(entry)), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in tree:
            tree.append(pid)
            todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    """Proportional set size of a process (0 once it has ended)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
