#!/usr/bin/env python3
"""Measures the installer against its targets and prints one table (scripts/bench runs it).

Every figure is measured in this run, on this machine, beside what it is compared with:

- install: start_install through zr-headless (from the call to its answer) against the same
  job done with standard tools: curl to a file, openssl dgst -sha256, openssl pkeyutl -verify
  over the digest, sync -d of the file (the installer flushes the launcher before placing it)
  and mv into place; both fetch the same signed file from the same zr-mirror over loopback
  HTTP and write to the same disk. Median of --runs runs each, the two taking turns.
- peak RSS of zr-headless during each install (ru_maxrss from wait4) against the file size.
- start-up under a private Xvfb with openbox: process start to the page's first call into
  native code, against bench/minimal_webview. Both are observed from outside the same way: a
  TCP listener on the first mirror's port of the bench build. The installer's page issues
  get_default_path and get_release together, and get_release's request is the first thing
  that reaches the listener; the minimal program connects there from its message handler.
- sizes: the stripped installer (and the Windows build's ZarnithRemake-setup.exe, stripped, beside
  it), the page's script and stylesheet and the stored (brotli)
  bytes of every embedded page file, read from the generated asset table.
- progress events: a 512 MiB install in the real window (the install button clicked with
  xdotool) against the same install through zr-headless of the same build, both timed from
  the action to the desktop entry's appearance on disk (the last file the install writes);
  the window's run also waits for the done view.
- sha256: the SHA-256 speed of libgcrypt (the Windows build's library) against OpenSSL's
  (bench/sha256_speed, built once per library), 512 MiB in 1 MiB batches.
- wine: a 512 MiB install through the Windows build's zr-headless.exe under Wine in a
  throw-away prefix, against the same install through the Linux zr-headless, both timed from
  start_install (after one warm-up call) to its answer, with where the time goes (first
  bytes, download, signature check, placing) from the arrival of their events. No target.

usage: run_bench.py --release DIR --bench DIR [--windows DIR] [--runs N] [--sizes 64,256,512]
                    [--only install,startup,sizes,window,crypto,wine]
"""

import argparse
import base64
import datetime
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_KEY = os.path.join(SOURCE, "keys", "demo-release.key.pem")
DEMO_PUBLIC_KEY = "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis="
# The first mirror of the bench build (scripts/bench configures it); the window and the
# start-up listener use it.
BENCH_PORT = 47921
WINDOW_TITLE = "ZarnithRemake"
# Inside the 500x320 window: a point of the primary button (install, and launch in the done
# view), clear of its text.
BUTTON_CLICK = (250, 266)
BUTTON_SAMPLE = (60, 266)

# Proxy settings of the calling shell must not reroute loopback requests.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


class BenchFailure(Exception):
    pass


def die(message):
    raise BenchFailure(message)


def run(argv, **kwargs):
    result = subprocess.run(argv, **kwargs)
    if result.returncode != 0:
        die("failed (%d): %s" % (result.returncode, " ".join(map(str, argv))))
    return result


def base_environment():
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class World:
    """One user's home with its XDG folders, all below `root`."""

    count = 0

    def __init__(self, root):
        World.count += 1
        self.root = os.path.join(root, "world-%d" % World.count)
        self.home = os.path.join(self.root, "home")
        self.desktop = os.path.join(self.home, "Desktop")
        self.data = os.path.join(self.home, ".local", "share")
        self.config = os.path.join(self.home, ".config")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.desktop, self.data, self.config, self.cache, self.runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\n')
        self.install_path = os.path.join(self.data, "ZarnithRemake")
        self.entry = os.path.join(self.desktop, "ZarnithRemake.desktop")

    def environment(self, display=None):
        env = base_environment()
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime,
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        if display:
            env["DISPLAY"] = display
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Mirror:
    """A zr-mirror process serving `root`; with verbose, its request log with times."""

    def __init__(self, binary, root, port=0, verbose=False):
        argv = [binary, "--root", root, "--port", str(port)] + (["--verbose"] if verbose else [])
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=base_environment(), text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening "):
            die("zr-mirror did not start: " + line + self.process.stderr.read())
        self.base = line[len("listening "):] + "/dl"
        self.requests = []  # (monotonic time, log line)
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _read_log(self):
        for line in self.process.stderr:
            self.requests.append((time.monotonic(), line.strip()))

    def stop(self):
        self.process.terminate()
        self.process.wait()


def write_test_file(path, size):
    """Incompressible bytes, so that nothing on the way can take a short cut."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 16 * MIB))
            f.write(chunk)
            left -= len(chunk)


class Release:
    """A signed launcher of `size` bytes laid out as a mirror folder below `root`."""

    def __init__(self, bin_dir, root, size):
        self.size = size
        self.root = root
        self.file = os.path.join(root, "dl", "ZarnithRemake.exe")
        write_test_file(self.file, size)
        signed = run([os.path.join(bin_dir, "zr-release"), "sign", "--key", DEMO_KEY,
                      "--version", "bench", self.file], capture_output=True, text=True)
        with open(os.path.join(root, "dl", "zarnith-launcher.json"), "w") as f:
            f.write(signed.stdout)
        manifest = json.loads(signed.stdout)
        self.signature_file = os.path.join(root, "signature.bin")
        with open(self.signature_file, "wb") as f:
            f.write(base64.b64decode(manifest["signature"], validate=True))


def reap(process):
    """Waits for `process` and returns (exit status, peak RSS in bytes)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss * 1024  # ru_maxrss is in KiB on Linux


def headless_install(zr_headless, mirror, world, size):
    """start_install through zr-headless: (seconds to the answer, peak RSS, events)."""
    process = subprocess.Popen(
        [zr_headless, "--mirror", mirror.base, "--mirror", mirror.base, "--mirror", mirror.base,
         "--public-key", DEMO_PUBLIC_KEY],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=world.environment(), bufsize=0)
    reader = os.fdopen(process.stdout.fileno(), "rb", buffering=1 << 20, closefd=False)
    call = json.dumps({"id": 1, "cmd": "start_install",
                       "args": {"installPath": world.install_path}}) + "\n"
    started = time.monotonic()
    process.stdin.write(call.encode())
    events = 0
    answer = None
    downloaded = installing = None
    for line in reader:
        if line.startswith(b'{"event"'):
            events += 1
            if b'"downloading"' in line:
                downloaded = time.monotonic()
            elif b'"installing"' in line:
                installing = time.monotonic()
            continue
        message = json.loads(line)
        if message.get("id") == 1:
            answer = message
            break
    elapsed = time.monotonic() - started
    process.stdin.close()
    status, peak = reap(process)
    process.stdout.close()
    if answer is None or "ok" not in answer or status != 0:
        die("headless install failed: %r (exit %s)" % (answer, status))
    launcher = os.path.join(world.install_path, "ZarnithRemake.exe")
    if os.path.getsize(launcher) != size:
        die("the installed launcher has the wrong size")
    phases = (downloaded - started if downloaded else 0.0,
              installing - started if installing else 0.0)
    return elapsed, peak, events, phases


def baseline_install(release, mirror, world, public_pem):
    """The same job with standard tools; seconds from the first to the end of the last."""
    folder = world.install_path
    os.makedirs(folder)
    staging = os.path.join(folder, "ZarnithRemake.exe.part")
    digest = os.path.join(world.root, "digest.bin")
    marks = [time.monotonic()]
    run(["curl", "-s", "-o", staging, mirror.base + "/ZarnithRemake.exe"])
    marks.append(time.monotonic())
    with open(digest, "wb") as out:
        run(["openssl", "dgst", "-sha256", "-binary", staging], stdout=out)
    run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public_pem, "-rawin", "-in", digest,
         "-sigfile", release.signature_file], stdout=subprocess.DEVNULL)
    marks.append(time.monotonic())
    run(["sync", "-d", staging])
    marks.append(time.monotonic())
    run(["mv", staging, os.path.join(folder, "ZarnithRemake.exe")])
    marks.append(time.monotonic())
    elapsed = marks[-1] - marks[0]
    # Steps: download, digest + verify, flush, rename.
    steps = tuple(b - a for a, b in zip(marks, marks[1:]))
    if os.path.getsize(os.path.join(folder, "ZarnithRemake.exe")) != release.size:
        die("the baseline's file has the wrong size")
    return elapsed, steps


def settle():
    """Leaves no dirty pages of one run for the next one to flush."""
    os.sync()
    time.sleep(0.2)


def measure_installs(args, work, public_pem, results):
    bin_dir = os.path.join(args.release, "bin")
    zr_headless = os.path.join(bin_dir, "zr-headless")
    for size_mib in args.sizes:
        release = Release(bin_dir, os.path.join(work, "mirror-%d" % size_mib), size_mib * MIB)
        mirror = Mirror(os.path.join(bin_dir, "zr-mirror"), release.root)
        try:
            measure_install_rounds(args, work, public_pem, results, size_mib, release, mirror,
                                   zr_headless)
        finally:
            mirror.stop()
            shutil.rmtree(release.root, ignore_errors=True)


def measure_install_rounds(args, work, public_pem, results, size_mib, release, mirror,
                           zr_headless):
    ours, baseline, peaks, events = [], [], [], []
    for round_ in range(args.runs):
        # The two take turns, each going first in every other round.
        order = ("ours", "baseline") if round_ % 2 == 0 else ("baseline", "ours")
        for who in order:
            world = World(work)
            settle()
            if who == "ours":
                elapsed, peak, count, phases = headless_install(zr_headless, mirror, world,
                                                                release.size)
                ours.append(elapsed)
                peaks.append(peak)
                events.append(count)
            else:
                elapsed, steps = baseline_install(release, mirror, world, public_pem)
                baseline.append(elapsed)
            world.remove()
        log("install %d MiB round %d: ours %.3f s (downloaded and verified at %.3f s, "
            "placed from %.3f s), baseline %.3f s (curl %.3f, dgst + verify %.3f, sync %.3f, "
            "mv %.3f), peak RSS %.1f MiB, %d events"
            % ((size_mib, round_ + 1, ours[-1]) + phases + (baseline[-1],) + steps
               + (peaks[-1] / MIB, events[-1])))
    results["install"][size_mib] = {
        "ours": statistics.median(ours), "baseline": statistics.median(baseline),
        "peak": max(peaks), "events": statistics.median(events),
        "ours_all": ours, "baseline_all": baseline}


class Display:
    """A private Xvfb with openbox, as the window tests use."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        os.close(read_end)
        if not number:
            die("Xvfb did not start")
        self.name = ":" + number
        env = base_environment()
        env["DISPLAY"] = self.name
        self.env = env
        self.wm = None
        # Generous: on a busy machine openbox can take seconds to take over the screen; should
        # it give up at once, it is started again. (-noreset above: a server that reset when
        # the last probe left would close openbox's connection as it arrived.)
        deadline = time.monotonic() + 60
        failures = []
        while time.monotonic() < deadline and len(failures) < 10:
            if self.wm is None:
                self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
            if subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                              capture_output=True, text=True).stdout.find("window id") >= 0:
                return
            if self.wm.poll() is not None:
                failures.append("exit %d: %s" % (self.wm.returncode, self.wm.stderr.read()))
                self.wm = None
                time.sleep(0.5)
            time.sleep(0.1)
        self.stop()
        die("openbox did not start on %s: %s" % (self.name, "; ".join(failures) or "time-out"))

    def tool(self, argv, timeout=30):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def pixel(self, x, y):
        out = self.tool(["import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                         "+repage", "-depth", "8", "-format", "%[hex:p{0,0}]", "info:"]).stdout
        value = out.strip()[:6]
        return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4)) if len(value) == 6 else None

    def stop(self):
        for process in (self.wm, self.xvfb):
            if process is not None:
                process.terminate()
                process.wait()


def start_program(argv, world, display):
    # Its own session, so that the web engine's helper processes end with it.
    return subprocess.Popen(argv, env=world.environment(display.name), start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_program(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def measure_startup(args, work, display, results):
    installer = os.path.join(args.bench, "bin", "ZarnithRemake-setup")
    minimal = os.path.join(args.bench, "bin", "minimal_webview")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", BENCH_PORT))
    except OSError as error:
        die("port %d is taken (%s); the start-up needs it" % (BENCH_PORT, error))
    listener.listen(8)
    listener.settimeout(60)
    try:
        measure_startup_rounds(args, work, display, results, listener, installer, minimal)
    finally:
        listener.close()


def measure_startup_rounds(args, work, display, results, listener, installer, minimal):
    programs = {"installer": [installer], "minimal": [minimal, str(BENCH_PORT)]}
    times = {"installer": [], "minimal": []}
    # One untimed start of each first: the libraries come from disk only once.
    for round_ in range(-1, args.runs):
        order = ("installer", "minimal") if round_ % 2 == 0 else ("minimal", "installer")
        for who in order:
            world = World(work)
            started = time.monotonic()
            process = start_program(programs[who], world, display)
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                die(who + " never called native code")
            called = time.monotonic()
            connection.close()
            stop_program(process)
            world.remove()
            if round_ >= 0:
                times[who].append(called - started)
            time.sleep(0.3)
        if round_ >= 0:
            log("start-up round %d: installer %.3f s, minimal %.3f s" %
                (round_ + 1, times["installer"][-1], times["minimal"][-1]))
    results["startup"] = {who: statistics.median(values) for who, values in times.items()}
    results["startup_all"] = times


def window_geometry(display, window):
    out = display.tool(["xdotool", "getwindowgeometry", "--shell", window]).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def is_button_red(rgb):
    # The primary button, enabled (#C93E29) or hovered (#DB4B34); disabled it is far darker.
    return rgb is not None and rgb[0] >= 0xA0 and rgb[1] < 0x70 and rgb[2] < 0x60


def wait_for(condition, timeout, interval):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return None


def window_install(args, display, mirror, world, size):
    """The install's time and how long the machine sat idle before it (from the call)."""
    called = time.monotonic()
    installer = os.path.join(args.bench, "bin", "ZarnithRemake-setup")
    requests_before = len(mirror.requests)
    process = start_program([installer], world, display)
    try:
        # Polled rather than --sync: a search fails outright when a window of the previous
        # program vanishes under it.
        found = wait_for(lambda: display.tool(["xdotool", "search", "--onlyvisible", "--name",
                                               "^%s$" % WINDOW_TITLE]).stdout.split(), 60, 0.1)
        if not found or len(found) != 1:
            die("expected one installer window, found %r" % found)
        window = found[0]
        x, y = window_geometry(display, window)
        # The page has asked for the release (get_release) and shows the enabled button.
        if not wait_for(lambda: any("zarnith-launcher.json" in line
                                    for _, line in mirror.requests[requests_before:]), 30, 0.05):
            die("the window's page never asked for the release")
        if not wait_for(lambda: is_button_red(display.pixel(x + BUTTON_SAMPLE[0],
                                                            y + BUTTON_SAMPLE[1])), 30, 0.1):
            die("the install button never became enabled")
        time.sleep(0.5)  # the release answer reaches the page
        settle()
        started = time.monotonic()
        display.tool(["xdotool", "mousemove", "--window", window, str(BUTTON_CLICK[0]),
                      str(BUTTON_CLICK[1]), "click", "1"])
        if not wait_for(lambda: os.path.exists(world.entry), 120, 0.005):
            die("the window's install never finished")
        elapsed = time.monotonic() - started
        # The done view shows the launch button where the install button was.
        if not wait_for(lambda: is_button_red(display.pixel(x + BUTTON_SAMPLE[0],
                                                            y + BUTTON_SAMPLE[1])), 30, 0.05):
            die("the window never showed the done view")
        launcher = os.path.join(world.install_path, "ZarnithRemake.exe")
        if os.path.getsize(launcher) != size:
            die("the window installed a launcher of the wrong size")
        return elapsed, started - called
    finally:
        stop_program(process)


def headless_install_to_disk(zr_headless, mirror, world, size):
    """Like headless_install, but timed to the desktop entry's appearance as the window is."""
    process = subprocess.Popen(
        [zr_headless, "--mirror", mirror.base, "--mirror", mirror.base, "--mirror", mirror.base,
         "--public-key", DEMO_PUBLIC_KEY],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=world.environment(), bufsize=0)
    drain = threading.Thread(target=lambda: process.stdout.read(), daemon=True)
    drain.start()
    call = json.dumps({"id": 1, "cmd": "start_install",
                       "args": {"installPath": world.install_path}}) + "\n"
    started = time.monotonic()
    process.stdin.write(call.encode())
    if not wait_for(lambda: os.path.exists(world.entry), 120, 0.005):
        die("the headless install never finished")
    elapsed = time.monotonic() - started
    process.stdin.close()
    drain.join()
    status, _ = reap(process)
    launcher = os.path.join(world.install_path, "ZarnithRemake.exe")
    if status != 0 or os.path.getsize(launcher) != size:
        die("the headless install failed")
    return elapsed


def measure_window(args, work, display, results):
    bin_dir = os.path.join(args.bench, "bin")
    release = Release(os.path.join(args.release, "bin"), os.path.join(work, "mirror-window"),
                      512 * MIB)
    mirror = Mirror(os.path.join(args.release, "bin", "zr-mirror"), release.root,
                    port=BENCH_PORT, verbose=True)
    try:
        measure_window_rounds(args, work, display, results, release, mirror)
    finally:
        mirror.stop()
        shutil.rmtree(release.root, ignore_errors=True)


def measure_window_rounds(args, work, display, results, release, mirror):
    bin_dir = os.path.join(args.bench, "bin")
    window, headless = [], []
    # This virtual machine hands memory that stays free for a few seconds back to its host,
    # and touching it again is slow (see the note in the report). The window's install starts
    # seconds after the previous one freed its buffer (the window and page start first), so
    # the headless one waits as long before its call, or it would be timed on warm memory.
    idle = 0.0
    for round_ in range(args.runs):
        order = ("window", "headless") if round_ % 2 == 0 else ("headless", "window")
        for who in order:
            world = World(work)
            if who == "window":
                elapsed, idle = window_install(args, display, mirror, world, release.size)
                window.append(elapsed)
            else:
                time.sleep(idle)
                settle()
                headless.append(headless_install_to_disk(os.path.join(bin_dir, "zr-headless"),
                                                         mirror, world, release.size))
            world.remove()
        log("window round %d: window %.3f s, headless %.3f s" %
            (round_ + 1, window[-1], headless[-1]))
    results["window"] = {"window": statistics.median(window),
                         "headless": statistics.median(headless),
                         "window_all": window, "headless_all": headless}


def measure_sizes(args, work, results):
    installer = os.path.join(args.release, "bin", "ZarnithRemake-setup")
    stripped = os.path.join(work, "ZarnithRemake-setup.stripped")
    run(["strip", "-o", stripped, installer])
    table = os.path.join(args.release, "src", "assets", "zr_page_assets.cpp")
    with open(table) as f:
        source = f.read()
    # asset-gen writes "// PATH: N bytes" above each file's array of stored bytes.
    assets = []
    for match in re.finditer(r"^// (/\S+): (\d+) bytes\nconstexpr std::uint8_t k_asset_\d+\[\] = "
                             r"\{([^}]*)\};", source, re.M):
        stored = len(re.findall(r"\d+", match.group(3)))
        if match.group(3).strip() == "0":
            stored = 0
        assets.append((match.group(1), int(match.group(2)), stored))
    if not assets:
        die("no assets found in " + table)
    scripts = [a for a in assets if a[0].endswith(".js")]
    styles = [a for a in assets if a[0].endswith(".css")]
    # The Windows installer, stripped the same way, when the Windows build is at hand.
    windows_installer = (os.path.join(args.windows, "bin", "ZarnithRemake-setup.exe")
                         if args.windows else "")
    windows_stripped = None
    if windows_installer and os.path.exists(windows_installer):
        stripped_exe = os.path.join(work, "ZarnithRemake-setup.stripped.exe")
        run(["x86_64-w64-mingw32-strip", "-o", stripped_exe, windows_installer])
        windows_stripped = os.path.getsize(stripped_exe)
    results["sizes"] = {
        "windows_installer": windows_stripped,
        "installer": os.path.getsize(stripped),
        "installer_unstripped": os.path.getsize(installer),
        "script": sum(a[1] for a in scripts), "script_stored": sum(a[2] for a in scripts),
        "style": sum(a[1] for a in styles), "style_stored": sum(a[2] for a in styles),
        "assets_raw": sum(a[1] for a in assets), "assets_stored": sum(a[2] for a in assets),
        "asset_count": len(assets),
    }


# --- The Windows build's figures ------------------------------------------------------------
# Kept apart from the figures above, which they leave as they were: libgcrypt's SHA-256 (the
# Windows build's library) beside OpenSSL's, and the 512 MiB install through zr-headless.exe
# under Wine beside the same install through the Linux zr-headless, both timed the same way.

SHA256_LINE = re.compile(r"^sha256 (\S+) .*: ([0-9.]+) GB/s", re.M)
WINE_SIZE_MIB = 512


def sha256_speed(binary):
    """GB/s of one bench/sha256_speed program (the best of its three passes over 512 MiB)."""
    output = run([binary, "512"], capture_output=True, text=True).stdout
    match = SHA256_LINE.search(output)
    if not match:
        die("unexpected output of %s: %r" % (binary, output))
    return float(match.group(2))


def measure_crypto(args, results):
    bin_dir = os.path.join(args.release, "bin")
    speeds = {"openssl": [], "gcrypt": []}
    for round_ in range(args.runs):
        order = ("openssl", "gcrypt") if round_ % 2 == 0 else ("gcrypt", "openssl")
        for backend in order:
            speeds[backend].append(sha256_speed(os.path.join(bin_dir, "sha256_speed_" + backend)))
        log("sha256 round %d: OpenSSL %.2f GB/s, libgcrypt %.2f GB/s"
            % (round_ + 1, speeds["openssl"][-1], speeds["gcrypt"][-1]))
    results["crypto"] = {backend: statistics.median(v) for backend, v in speeds.items()}


class WinePrefix:
    """A throw-away Wine prefix and home below `root`, its wineserver kept running so that
    each program starts in a tenth of a second rather than in the prefix's first seconds."""

    def __init__(self, root):
        self.env = base_environment()
        self.env.update(WINEPREFIX=os.path.join(root, "wine", "prefix"),
                        HOME=os.path.join(root, "wine", "home"), WINEDEBUG="-all",
                        # Otherwise Wine writes menu entries and desktop files into the home.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d")
        self.started = False

    def start(self):
        os.makedirs(self.env["WINEPREFIX"])
        os.makedirs(self.env["HOME"])
        run(["wineserver", "-p"], env=self.env)
        self.started = True
        # With standard input and output closed: Wine's background services would otherwise
        # inherit our pipes and keep them open.
        try:
            run(["wine", "wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        except subprocess.TimeoutExpired:
            die("the Wine prefix did not start within 300 s")

    def stop(self):
        if self.started:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)


def windows_path(path):
    """The name Wine's Z: drive gives a Linux path."""
    return "Z:" + path.replace("/", "\\")


def timed_install(name, argv, env, install_path, folder, size):
    """start_install through a zr-headless that has already answered one call, so that the
    clock does not run while the program (and, under Wine, its attachment to the prefix)
    starts. Returns the seconds from the start_install call to the first and the last
    "downloading" event, to "installing" and to the answer, the peak RSS and the number of
    events."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                               bufsize=0)
    reader = os.fdopen(process.stdout.fileno(), "rb", buffering=1 << 20, closefd=False)

    def send(message):
        process.stdin.write((json.dumps(message) + "\n").encode())

    send({"id": 1, "cmd": "get_default_path"})
    started = None
    marks = {}
    answer = None
    events = 0
    for line in reader:
        now = time.monotonic()
        if line.startswith(b'{"event"'):
            events += 1
            if b'"downloading"' in line:
                marks.setdefault("first_bytes", now)
                marks["downloaded"] = now
            elif b'"installing"' in line:
                marks["installing"] = now
            continue
        message = json.loads(line)
        if message.get("id") == 1:
            send({"id": 2, "cmd": "start_install", "args": {"installPath": install_path}})
            started = time.monotonic()
        elif message.get("id") == 2:
            answer = message
            marks["answer"] = now
            break
    process.stdin.close()
    status, peak = reap(process)
    process.stdout.close()
    if answer is None or "ok" not in answer or status != 0:
        die("%s install failed: %r (exit %s)" % (name, answer, status))
    if sorted(marks) != ["answer", "downloaded", "first_bytes", "installing"]:
        die("%s install sent no downloading or installing event" % name)
    if os.path.getsize(os.path.join(folder, "ZarnithRemake.exe")) != size:
        die("%s install placed a launcher of the wrong size" % name)
    return {mark: at - started for mark, at in marks.items()}, peak, events


def powershell_start(prefix):
    """Seconds one start of the prefix's powershell.exe takes (Wine's stub), the program the
    shortcut step starts: the median of three."""
    took = []
    for _ in range(3):
        started = time.monotonic()
        run(["wine", "powershell.exe", "-NoProfile", "-NonInteractive", "-Command", "exit"],
            env=prefix.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        took.append(time.monotonic() - started)
    return statistics.median(took)


def measure_wine(args, work, results):
    exe = os.path.join(args.windows, "bin", "zr-headless.exe") if args.windows else ""
    if not os.path.isfile(exe):
        die("no zr-headless.exe: the Windows build has no zr-headless target yet (scripts/bench "
            "builds it into build/bench-windows once it has)")
    if not shutil.which("wine"):
        die("wine is not installed (scripts/setup installs it)")
    bin_dir = os.path.join(args.release, "bin")
    release = Release(bin_dir, os.path.join(work, "mirror-wine"), WINE_SIZE_MIB * MIB)
    mirror = Mirror(os.path.join(bin_dir, "zr-mirror"), release.root)
    prefix = WinePrefix(work)
    try:
        prefix.start()
        # zr-mirror runs natively; the Windows program reaches it over loopback, plain HTTP
        # (Wine refuses TLS for a certificate naming 127.0.0.1, see windows.md).
        options = ["--mirror", mirror.base] * 3 + ["--public-key", DEMO_PUBLIC_KEY]
        runs = {"linux": [], "wine": []}
        peaks = {"linux": [], "wine": []}
        counts = {"linux": [], "wine": []}
        for round_ in range(args.runs):
            order = ("linux", "wine") if round_ % 2 == 0 else ("wine", "linux")
            for who in order:
                settle()
                if who == "linux":
                    world = World(work)
                    marks, peak, events = timed_install(
                        "zr-headless", [os.path.join(bin_dir, "zr-headless")] + options,
                        world.environment(), world.install_path, world.install_path,
                        release.size)
                    world.remove()
                else:
                    folder = os.path.join(work, "wine-install-%d" % round_)
                    marks, peak, events = timed_install("zr-headless.exe", ["wine", exe] + options,
                                                prefix.env, windows_path(folder), folder,
                                                release.size)
                    shutil.rmtree(folder, ignore_errors=True)
                runs[who].append(marks)
                peaks[who].append(peak)
                counts[who].append(events)
            log("install %d MiB round %d: " % (WINE_SIZE_MIB, round_ + 1) + "; ".join(
                "%s %.3f s (first bytes %.3f, downloaded %.3f, installing %.3f), peak RSS %.0f "
                "MiB, %d events" % (who, runs[who][-1]["answer"], runs[who][-1]["first_bytes"],
                                    runs[who][-1]["downloaded"], runs[who][-1]["installing"],
                                    peaks[who][-1] / MIB, counts[who][-1])
                for who in ("linux", "wine")))
        results["wine"] = {}
        for who, marks in runs.items():
            figures = {mark: statistics.median(m[mark] for m in marks) for mark in marks[0]}
            figures["peak"] = max(peaks[who])
            figures["events"] = statistics.median(counts[who])
            figures["all"] = [m["answer"] for m in marks]
            results["wine"][who] = figures
        try:
            results["wine"]["powershell"] = powershell_start(prefix)
        except BenchFailure as failure:
            log("powershell.exe alone: not measured, " + str(failure))
    finally:
        prefix.stop()
        mirror.stop()
        shutil.rmtree(release.root, ignore_errors=True)


def windows_rows(args, results, row):
    if "crypto" in results:
        c = results["crypto"]
        row("SHA-256, libgcrypt (median of %d)" % args.runs, "%.2f GB/s" % c["gcrypt"],
            "%.2f GB/s OpenSSL" % c["openssl"], "%.2fx" % (c["gcrypt"] / c["openssl"]), "-", "")
    if "wine" in results:
        linux, wine = results["wine"]["linux"], results["wine"]["wine"]
        row("install %d MiB, zr-headless.exe under Wine (median of %d)"
            % (WINE_SIZE_MIB, args.runs), "%.3f s" % wine["answer"],
            "%.3f s Linux" % linux["answer"], "%.2fx" % (wine["answer"] / linux["answer"]), "-",
            "")


def windows_notes(results):
    if "crypto" in results:
        print("sha256: bench/sha256_speed built once per library behind crypto.h, 512 MiB in "
              "1 MiB batches as the download feeds it; best of three passes per run.")
    if "wine" not in results:
        return
    linux, wine = results["wine"]["linux"], results["wine"]["wine"]
    print("wine: start_install -> answer after one warm-up call, zr-headless.exe (WinHTTP, "
          "libgcrypt) under Wine against the Linux zr-headless (libcurl, OpenSSL), same plain-HTTP "
          "mirror, same disk. Where the time goes (medians, Linux | Wine):")

    def phase(what, start, end, rate=False):
        spans = [results["wine"][who][end] - (results["wine"][who][start] if start else 0)
                 for who in ("linux", "wine")]
        text = "  %-50s %7.3f s | %7.3f s" % (what, spans[0], spans[1])
        if rate:
            text += "   (%.0f MB/s | %.0f MB/s)" % tuple(WINE_SIZE_MIB * MIB / 1e6 / max(s, 1e-9)
                                                       for s in spans)
        print(text)

    phase("manifest and the launcher's first bytes", None, "first_bytes")
    phase("download, digested as it arrives", "first_bytes", "downloaded", rate=True)
    phase("the digest's last piece and the signature check", "downloaded", "installing")
    phase("write, flush, rename, settings, shortcut step", "installing", "answer")
    powershell = results["wine"].get("powershell")
    print("  progress events %d | %d; peak RSS %.0f MiB | %.0f MiB. The download runs through "
          "Wine's WinHTTP, not Windows'. The last step includes one start of Wine's "
          "powershell.exe stub for the shortcut (%s when started alone)."
          % (linux["events"], wine["events"], linux["peak"] / MIB, wine["peak"] / MIB,
             "%.3f s" % powershell if powershell is not None else "not measured"))


def log(text):
    sys.stderr.write("  " + text + "\n")
    sys.stderr.flush()


def verdict(ok):
    return "met" if ok else "NOT MET"


def print_table(args, results, load_before, load_after, started, elapsed):
    rows = []

    def row(what, ours, compared, ratio, target, met):
        rows.append((what, ours, compared, ratio, target, met))

    for size_mib, r in sorted(results.get("install", {}).items()):
        ratio = r["ours"] / r["baseline"]
        target, met = ("<= 0.80x", verdict(ratio <= 0.8)) if size_mib == 512 else ("-", "")
        row("install %d MiB (median of %d)" % (size_mib, args.runs), "%.3f s" % r["ours"],
            "%.3f s" % r["baseline"], "%.2fx" % ratio, target, met)
    for size_mib, r in sorted(results.get("install", {}).items()):
        over = r["peak"] / MIB - size_mib
        row("peak RSS, %d MiB install" % size_mib, "%.1f MiB" % (r["peak"] / MIB),
            "file %d MiB" % size_mib, "+%.1f MiB" % over, "<= file + 48 MiB",
            verdict(over <= 48))
    for size_mib, r in sorted(results.get("install", {}).items()):
        row("progress events, %d MiB install" % size_mib, "%d" % r["events"], "-",
            "%.0f KiB/event" % (size_mib * 1024 / max(r["events"], 1)), "-", "")
    if "startup" in results:
        s = results["startup"]
        ratio = s["installer"] / s["minimal"]
        row("start-up to first page call (median of %d)" % args.runs,
            "%.3f s" % s["installer"], "%.3f s" % s["minimal"], "%.2fx" % ratio, "<= 1.10x",
            verdict(ratio <= 1.1))
    if "sizes" in results:
        z = results["sizes"]
        row("installer, stripped", "%.2f MiB" % (z["installer"] / MIB),
            "%.2f MiB unstripped" % (z["installer_unstripped"] / MIB), "-", "<= 1.50 MiB",
            verdict(z["installer"] <= 1.5 * MIB))
        if z["windows_installer"] is not None:
            row("Windows installer, stripped", "%.2f MiB" % (z["windows_installer"] / MIB),
                "%.2f MiB Linux" % (z["installer"] / MIB),
                "%.2fx" % (z["windows_installer"] / z["installer"]), "<= 4.00 MiB",
                verdict(z["windows_installer"] <= 4 * MIB))
        else:
            row("Windows installer, stripped", "not measured", "-", "-", "<= 4.00 MiB", "")
        row("page script (before compression)", "%d B" % z["script"],
            "%d B stored" % z["script_stored"], "-", "<= 20,000 B", verdict(z["script"] <= 20000))
        row("page stylesheet", "%d B" % z["style"], "%d B stored" % z["style_stored"], "-", "-",
            "")
        row("embedded page, %d files" % z["asset_count"], "%d B stored" % z["assets_stored"],
            "%d B raw" % z["assets_raw"], "%.2f" % (z["assets_stored"] / z["assets_raw"]), "-", "")
    if "window" in results:
        w = results["window"]
        extra = (w["window"] / w["headless"] - 1) * 100
        row("512 MiB install in the window (median of %d)" % args.runs, "%.3f s" % w["window"],
            "%.3f s headless" % w["headless"], "%+.1f %%" % extra, "<= +5 %",
            verdict(extra <= 5))
    windows_rows(args, results, row)

    header = ("figure", "ours", "compared with", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    print("Zarnith Remake installer benchmarks, %s UTC, %d cores, load average %.1f at the start "
          "and %.1f at the end, %.0f s" % (started, os.cpu_count(), load_before, load_after,
                                           elapsed))
    line = "  ".join(str(h).ljust(w) for h, w in zip(header, widths))
    print(line.rstrip())
    print("-" * len(line.rstrip()))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print()
    print("install: start_install -> answer through zr-headless; baseline: curl -s -o, openssl "
          "dgst -sha256, openssl pkeyutl -verify -rawin, sync -d, mv; same mirror, same disk.")
    print("start-up: process start -> first connection to the listener on 127.0.0.1:%d "
          "(installer: get_release's request; minimal_webview: its message handler)."
          % BENCH_PORT)
    print("window: click on the install button -> desktop entry on disk, against zr-headless "
          "start_install -> the same file; both the bench build, same mirror.")
    windows_notes(results)
    if os.path.exists("/sys/module/page_reporting") and os.path.exists("/sys/bus/virtio/drivers/"
                                                                       "virtio_balloon"):
        print("note: this is a virtual machine that hands free memory back to its host (free "
              "page reporting). Memory that has been free for a few seconds is slow to touch "
              "again (about 0.5-1 s per 512 MiB here), for ours and the baseline alike, so the "
              "install times swing from run to run; the rounds above show each one.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--release", required=True, help="build tree of the release preset")
    parser.add_argument("--bench", required=True,
                        help="build tree of the release preset with the bench mirror list")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="64,256,512")
    parser.add_argument("--windows",
                        help="build tree of the Windows build holding bin/zr-headless.exe")
    parser.add_argument("--only", default="install,startup,sizes,window,crypto,wine",
                        help="comma-separated parts to measure")
    parser.add_argument("--json", help="also write the raw figures to this file")
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    parts = set(args.only.split(","))
    args.release = os.path.abspath(args.release)
    args.bench = os.path.abspath(args.bench)
    args.windows = os.path.abspath(args.windows) if args.windows else None

    started = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M")
    clock = time.monotonic()
    load_before = os.getloadavg()[0]
    # On the same disk as the build, not a memory-backed /tmp.
    work = tempfile.mkdtemp(prefix="bench-run-", dir=os.path.join(SOURCE, "build"))
    results = {"install": {}}
    display = None
    failures = []

    def attempt(name, step):
        # A part that fails is reported under the table; the others still are measured.
        try:
            step()
        except BenchFailure as failure:
            failures.append("%s: %s" % (name, failure))
            log("FAILED " + failures[-1])

    try:
        public_pem = os.path.join(work, "release-public.pem")
        run(["openssl", "pkey", "-in", DEMO_KEY, "-pubout", "-out", public_pem])
        if "sizes" in parts:
            attempt("sizes", lambda: measure_sizes(args, work, results))
        if "install" in parts:
            attempt("install", lambda: measure_installs(args, work, public_pem, results))
        if "startup" in parts or "window" in parts:
            display = Display()
            if "startup" in parts:
                attempt("start-up", lambda: measure_startup(args, work, display, results))
            if "window" in parts:
                attempt("window", lambda: measure_window(args, work, display, results))
        if "crypto" in parts:
            attempt("sha256", lambda: measure_crypto(args, results))
        if "wine" in parts:
            attempt("wine", lambda: measure_wine(args, work, results))
    except BenchFailure as failure:
        failures.append(str(failure))
    finally:
        if display:
            display.stop()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()[0]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    print_table(args, results, load_before, load_after, started, time.monotonic() - clock)
    for failure in failures:
        print("NOT MEASURED, " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
