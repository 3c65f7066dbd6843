#!/usr/bin/env python3
"""Benchmarks of the player against what a user would run instead: the same page served by nginx
and opened in surf (a minimal WebKitGTK browser) or in Chromium's app mode; and the page server
against nginx serving the same four files. Prints one table with ratios and writes the figures
as JSON. Run through bench/run.sh, which installs the peers, builds, and starts a display.

    bench.py --build-dir build [--runs 5] [--cpu-seconds 20] [--json out.json]
             [--only startup|server|binary] [--variants]

Everything talks over loopback only. The now-playing record the page polls is served by the
test fake (tests/fakes) on the port the build's page names; the page's first request for it,
with the page's own origin, marks the page as ready.
"""

import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import nthtest  # noqa: E402
from fake_servers import FakeMetadataServer  # noqa: E402
from nthtest import free_port, private_environment, pss_kib, stat_fields  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_FILES = ("index.html", "main.js", "style.css", "logo.png")


def wait_accepting(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing accepts on port {port}")


# -- process trees ---------------------------------------------------------------------------

def has_tag(pid, tag):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return tag in f.read()
    except OSError:
        return False


def process_tree(root, tag):
    """The root, its descendants, and any process carrying the run's tag in its environment
    (helpers that detach from their parent, such as a crash handler, still inherit it)."""
    tree = set(nthtest.process_tree(root))
    tree.update(int(p) for p in os.listdir("/proc")
                if p.isdigit() and int(p) not in tree and has_tag(int(p), tag))
    return sorted(tree)


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12]) if fields else None  # utime + stime


def tree_cpu_seconds(root, tag, seconds):
    """CPU time the tree spends over the next `seconds`, processes started meanwhile included."""
    before = {pid: cpu_ticks(pid) for pid in process_tree(root, tag)}
    time.sleep(seconds)
    used = 0
    for pid in process_tree(root, tag):
        now = cpu_ticks(pid)
        if now is not None:
            used += now - (before.get(pid) or 0)
    return used / CLOCK_TICKS


def windows_of(pids):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                         capture_output=True, text=True).stdout.split()
    found = []
    for wid in out:
        pid = subprocess.run(["xdotool", "getwindowpid", wid], capture_output=True,
                             text=True).stdout.strip()
        if pid.isdigit() and int(pid) in pids:
            found.append(wid)
    return found


# -- the three programs ----------------------------------------------------------------------

class Program:
    """One start of one program on the page; `tag` marks its processes."""

    name = ""

    def __init__(self, args, env):
        self.args, self.env = args, env
        self.tag = f"NTH_BENCH_TAG={uuid.uuid4().hex}"
        self.proc = None

    def start(self):
        env = dict(self.env)
        key, value = self.tag.split("=", 1)
        env[key] = value
        self.proc = subprocess.Popen(self.args, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        return self

    def tree(self):
        return process_tree(self.proc.pid, self.tag.encode())

    def stop(self):
        for pid in self.tree():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


def make_program(kind, build_dir, page_url, root):
    env = private_environment(root, ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"))
    if kind in ("ours", "ours-nocomp"):
        if kind == "ours-nocomp":
            # WebKit's own switch: no accelerated compositing (no GL), for comparison only.
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        return Program([os.path.join(build_dir, "src", "novatidehum-player")], env)
    if kind == "surf":
        return Program(["surf", page_url], env)
    if kind == "chromium":
        return Program([
            "chromium", f"--app={page_url}", "--window-size=400,460",
            f"--user-data-dir={os.path.join(root, 'chromium')}",
            "--no-sandbox", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--disable-default-apps", "--password-store=basic",
        ], env)
    raise ValueError(kind)


# -- start-up, memory, CPU -------------------------------------------------------------------

class Nginx:
    """nginx on a loopback port serving one directory, one worker, pinned to `cpus`."""

    def __init__(self, root_dir, cpus=None):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="nth-nginx-")
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
daemon off;
master_process off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 1024; }}
http {{
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path {self.dir}/body;
    proxy_temp_path {self.dir}/proxy;
    fastcgi_temp_path {self.dir}/fastcgi;
    uwsgi_temp_path {self.dir}/uwsgi;
    scgi_temp_path {self.dir}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        server_name localhost;
        root {root_dir};
        index index.html;
        keepalive_requests 1000000;
    }}
}}
""")
        prefix = ["taskset", "-c", cpus] if cpus else []
        self.proc = subprocess.Popen(prefix + ["nginx", "-c", conf, "-p", self.dir],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_accepting(self.port)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def page_metadata_port(staged_dir):
    with open(os.path.join(staged_dir, "main.js"), encoding="utf-8") as f:
        url = re.search(r"nowPlayingUrl: '([^']+)'", f.read()).group(1)
    match = re.match(r"http://(127\.0\.0\.1|localhost):(\d+)/", url)
    if not match:
        raise SystemExit(f"the page polls {url}, not a loopback address the bench can serve")
    return int(match.group(2))


def one_start(kind, build_dir, page_url, metadata, cpu_seconds):
    """Start one program; measure exec -> ready, PSS 5 s later, CPU visible and minimised."""
    root = tempfile.mkdtemp(prefix=f"nth-bench-{kind}-")
    program = make_program(kind, build_dir, page_url, root)
    first = len(metadata.requests)
    try:
        started = time.monotonic()
        program.start()

        def page_poll():
            for request in metadata.requests[first:]:
                if request["headers"].get("Origin", "").startswith("http://localhost:"):
                    return request["time"]
            return None

        ready = nthtest.wait_until(page_poll, 60, interval=0.02,
                                   message=f"{kind}'s first now-playing request")
        result = {"ready_s": ready - started}
        time.sleep(max(0.0, ready + 5.0 - time.monotonic()))
        tree = program.tree()
        result["pss_mib"] = sum(pss_kib(pid) for pid in tree) / 1024
        result["processes"] = len(tree)
        if cpu_seconds:
            result["cpu_visible_s"] = tree_cpu_seconds(program.proc.pid, program.tag.encode(),
                                                       cpu_seconds)
            windows = windows_of(set(program.tree()))
            for wid in windows:
                subprocess.run(["xdotool", "windowminimize", wid], capture_output=True)
            time.sleep(1.0)
            result["cpu_hidden_s"] = tree_cpu_seconds(program.proc.pid, program.tag.encode(),
                                                      cpu_seconds)
            result["windows"] = len(windows)
        return result
    finally:
        program.stop()
        shutil.rmtree(root, ignore_errors=True)


def bench_startup(build_dir, runs, cpu_seconds, variants):
    staged = os.path.join(build_dir, "web-product")
    metadata = FakeMetadataServer(page_metadata_port(staged)).start()
    metadata.respond_json({"artist": "Bench", "title": "Ready", "rating": 7, "segment": "Bench"})
    nginx = Nginx(staged)
    page_url = f"http://localhost:{nginx.port}/"
    kinds = ("ours", "surf", "chromium") + (("ours-nocomp",) if variants else ())
    results = {kind: [] for kind in kinds}
    try:
        # One start of each to warm the file cache; not counted.
        for kind in kinds:
            one_start(kind, build_dir, page_url, metadata, 0)
        for run in range(runs):
            first = run % len(kinds)
            for kind in kinds[first:] + kinds[:first]:  # rotate who goes first
                result = one_start(kind, build_dir, page_url, metadata, cpu_seconds)
                results[kind].append(result)
                print(f"  run {run + 1} {kind}: " + ", ".join(
                    f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}"
                    for k, v in result.items()), file=sys.stderr, flush=True)
    finally:
        nginx.stop()
        metadata.stop()
    return results


# -- page server vs nginx --------------------------------------------------------------------

WRK_LATENCY = re.compile(r"^\s+(50|75|90|99)%\s+([\d.]+)(us|ms|s)\s*$", re.M)
WRK_RATE = re.compile(r"^Requests/sec:\s+([\d.]+)", re.M)
WRK_ERRORS = re.compile(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)")


def wrk(url, connections, seconds):
    threads = 1
    out = subprocess.run(["taskset", "-c", "1", "wrk", "-t", str(threads), "-c", str(connections),
                          "-d", f"{seconds}s", "--latency", url],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    rate = float(WRK_RATE.search(out).group(1))
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3}
    latency = {p: float(v) * scale[u] for p, v, u in WRK_LATENCY.findall(out)}
    errors = WRK_ERRORS.findall(out)
    return {"rps": rate, "p99_ms": latency["99"], "p50_ms": latency["50"],
            "errors": ["".join(e).strip() for e in errors]}


def bench_server(build_dir, connection_counts, seconds):
    serve = os.path.join(build_dir, "tools", "nth-serve-page")
    port = free_port()
    ours = subprocess.Popen(["taskset", "-c", "0", serve, str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_accepting(port)
    # The page exactly as nth-serve-page has it built in, as files.
    nginx = Nginx(os.path.join(build_dir, "web-serve"), cpus="0")
    results = {}
    try:
        for path in ("/", "/logo.png"):
            for connections in connection_counts:
                for name, server_port in (("ours", port), ("nginx", nginx.port)):
                    key = f"{path} c={connections}"
                    results.setdefault(key, {})[name] = wrk(
                        f"http://127.0.0.1:{server_port}{path}", connections, seconds)
                    r = results[key][name]
                    print(f"  {key} {name}: {r['rps']:.0f} req/s, p99 {r['p99_ms']:.2f} ms "
                          f"{' '.join(r['errors'])}", file=sys.stderr, flush=True)
    finally:
        ours.kill()
        ours.wait()
        nginx.stop()
    return results


# -- the executable --------------------------------------------------------------------------

def bench_binary(build_dir):
    exe = os.path.join(build_dir, "src", "novatidehum-player")
    stripped = os.path.join(tempfile.mkdtemp(prefix="nth-strip-"), "novatidehum-player")
    subprocess.run(["strip", "-o", stripped, exe], check=True)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                        subprocess.run(["readelf", "-d", stripped], capture_output=True,
                                       text=True).stdout)
    ldd = [line.split()[0] for line in subprocess.run(["ldd", stripped], capture_output=True,
                                                      text=True).stdout.splitlines() if line.strip()]
    result = {"stripped_bytes": os.path.getsize(stripped), "unstripped_bytes": os.path.getsize(exe),
              "needed": needed, "ldd_count": len(ldd), "ldd": ldd}
    shutil.rmtree(os.path.dirname(stripped))
    peers = {}
    for name, path in (("surf", shutil.which("surf")), ("chromium", "/usr/lib/chromium/chromium")):
        if path and os.path.exists(path):
            ldd = subprocess.run(["ldd", path], capture_output=True, text=True).stdout.splitlines()
            peers[name] = {"bytes": os.path.getsize(path), "ldd_count": len(ldd)}
    result["peers"] = peers
    return result


# -- the table -------------------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def print_table(figures):
    lines = []
    startup = figures.get("startup")
    if startup:
        extra = [k for k in startup if k not in ("ours", "surf", "chromium")]
        lines.append("| Measure (median of %d runs) | ours | surf | chromium --app | ours/surf | "
                     "ours/chromium |" % len(startup["ours"]) + "".join(f" {k} |" for k in extra))
        lines.append("|---|---|---|---|---|---|" + "---|" * len(extra))
        rows = [("Start-up to ready page (s)", "ready_s", "{:.2f}"),
                ("Tree PSS 5 s after ready (MiB)", "pss_mib", "{:.0f}"),
                ("Processes in the tree", "processes", "{:.0f}"),
                ("CPU over %ss, visible (s)" % figures["cpu_seconds"], "cpu_visible_s", "{:.2f}"),
                ("CPU over %ss, minimised (s)" % figures["cpu_seconds"], "cpu_hidden_s", "{:.2f}")]
        for label, key, fmt in rows:
            values = {k: median([r[key] for r in v if key in r]) for k, v in startup.items()}
            lines.append(f"| {label} | " + " | ".join(fmt.format(values[k]) for k in
                                                       ("ours", "surf", "chromium")) +
                         f" | {ratio(values['ours'], values['surf'])} | "
                         f"{ratio(values['ours'], values['chromium'])} |" +
                         "".join(" " + fmt.format(values[k]) + " |" for k in extra))
        lines.append("")
    server = figures.get("server")
    if server:
        lines.append("| Page server, wrk 1 thread, %d s | ours req/s | nginx req/s | ours/nginx | "
                     "ours p99 (ms) | nginx p99 (ms) |" % figures["wrk_seconds"])
        lines.append("|---|---|---|---|---|---|")
        for key, r in server.items():
            lines.append(f"| {key} | {r['ours']['rps']:.0f} | {r['nginx']['rps']:.0f} | "
                         f"{ratio(r['ours']['rps'], r['nginx']['rps'])} | "
                         f"{r['ours']['p99_ms']:.2f} | {r['nginx']['p99_ms']:.2f} |")
        lines.append("")
    binary = figures.get("binary")
    if binary:
        lines.append("| Executable | size | load-time libraries (ldd) |")
        lines.append("|---|---|---|")
        lines.append(f"| novatidehum-player, stripped | {binary['stripped_bytes'] / 1024:.0f} KiB | "
                     f"{binary['ldd_count']} ({len(binary['needed'])} direct: "
                     f"{', '.join(binary['needed'])}) |")
        for name, peer in binary["peers"].items():
            lines.append(f"| {name} (as packaged) | {peer['bytes'] / 1024:.0f} KiB | "
                         f"{peer['ldd_count']} |")
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpu-seconds", type=float, default=20)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--connections", default="1,10,50")
    parser.add_argument("--only", choices=("startup", "server", "binary"))
    parser.add_argument("--json")
    parser.add_argument("--variants", action="store_true",
                        help="also run the player with WebKit's accelerated compositing off")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and args.only in (None, "startup"):
        raise SystemExit("needs an X display (bench/run.sh starts one)")

    build_dir = os.path.abspath(args.build_dir)
    figures = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
               "machine": f"{platform.machine()}, {os.cpu_count()} cores, "
                          f"{platform.platform()}",
               "cpu_seconds": args.cpu_seconds, "wrk_seconds": args.wrk_seconds}
    if args.only in (None, "binary"):
        figures["binary"] = bench_binary(build_dir)
    if args.only in (None, "server"):
        print("page server vs nginx ...", file=sys.stderr, flush=True)
        figures["server"] = bench_server(build_dir, [int(c) for c in args.connections.split(",")],
                                         args.wrk_seconds)
    if args.only in (None, "startup"):
        print("start-up, memory, CPU ...", file=sys.stderr, flush=True)
        figures["startup"] = bench_startup(build_dir, args.runs, args.cpu_seconds,
                                           args.variants)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    print(f"\n{figures['date']}; {figures['machine']}\n")
    print_table(figures)


if __name__ == "__main__":
    main()
