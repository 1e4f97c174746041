#!/usr/bin/env python3
"""The app as a heavy user drives it: the real program over a data folder
with a large tree, every main-loop turn and frame timed inside it by the
stall probe (bench/support/stall_probe.c, loaded through GTK_MODULES), and
the keys and wheel of each screen's ordinary actions sent through the X
server (xdotool). Prints each action's worst turn, its turns over 50 ms and
the share of its frames within 16 ms, as a Markdown table.

  bench/screens/stall_bench.py BUILD [TASKS]      (needs DISPLAY and xdotool)

BUILD must hold velkanstrom-tamlo, startup_bench (it seeds the folder) and
the probe: ninja -C BUILD velkanstrom-tamlo startup_bench tamlo_stall_probe.
The run is signed out: screens that need the backend's rows (times, mail)
have benchmarks of their own."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SETTLE_S = 1.5  # after an action's last key: what it started ends in the window


def now_us():
    return time.monotonic_ns() // 1000


def seed(build, tasks):
    out = subprocess.run([f"{build}/bin/startup_bench", f"{build}/bin/velkanstrom-tamlo", "0", str(tasks)],
                         check=True, capture_output=True, text=True).stdout.split()
    return out[1]


class App:
    def __init__(self, build, seeded):
        self.home = tempfile.mkdtemp(prefix="tamlo-stall-")
        data = os.path.join(self.home, "data")
        shutil.copytree(seeded, data)
        self.log = os.path.join(self.home, "stall.log")
        env = dict(os.environ, TAMLO_DATA_DIR=data, HOME=self.home, XDG_DATA_HOME=f"{self.home}/share",
                   XDG_CONFIG_HOME=f"{self.home}/config", XDG_CACHE_HOME=f"{self.home}/cache",
                   GTK_MODULES=f"{build}/lib/libtamlo_stall_probe.so", TAMLO_STALL_LOG=self.log)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.proc = subprocess.Popen([f"{build}/bin/velkanstrom-tamlo"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.rows = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            if "[startup] the list shows its rows" in line:
                self.rows.set()

    def window(self):
        ids = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                             check=True, capture_output=True, text=True).stdout.split()
        return ids[-1]

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def keys(*names, delay=40):
    xdo("key", "--delay", str(delay), *names)


def actions(window):
    """(name, what the user does) in the order a session does them."""
    def open_and_back(times):
        for _ in range(times):
            keys("Down", "Return")
            time.sleep(0.6)
            keys("Escape")
            time.sleep(0.4)

    def wheel(button, times):
        xdo("mousemove", "--window", window, "400", "400")
        xdo("click", "--repeat", str(times), "--delay", "30", button)

    return [
        ("list: 100 steps down and back up", lambda: keys(*["Down"] * 100, *["Up"] * 100)),
        ("list: 40 wheel notches down and up", lambda: (wheel("5", 40), wheel("4", 40))),
        ("list: open a row and back, 10 times", lambda: (keys("Home"), open_and_back(10))),
        ("list: add a task and rename it", lambda: (keys("plus"), time.sleep(0.3), xdo("type", "stall bench"),
                                                    keys("Return"), time.sleep(0.5), keys("Escape"))),
        ("tasks pane: show, 50 steps, back", lambda: (keys("shift+Right"), time.sleep(0.8),
                                                      keys(*["Down"] * 50), keys("shift+Left"))),
        ("templates pane: show, 20 steps, back", lambda: (keys("shift+Left"), time.sleep(0.8),
                                                          keys(*["Down"] * 20), keys("shift+Right"))),
        ("trash pane: show, 50 steps, back", lambda: (keys("shift+Left", "shift+Left"), time.sleep(0.8),
                                                      keys(*["Down"] * 50), keys("shift+Right", "shift+Right"))),
        ("times pane: show and back", lambda: (keys("shift+Right", "shift+Right"), time.sleep(0.8),
                                               keys("shift+Left", "shift+Left"))),
    ]


def read_log(path):
    turns, frames = [], []
    with open(path) as f:
        for line in f:
            p = line.split()
            if p[0] == "T":
                turns.append((int(p[1]), int(p[2]), int(p[3])))
            elif p[0] == "F":
                frames.append((int(p[1]), int(p[2])))
    return turns, frames


def row(name, span, turns, frames):
    a, b = span
    ts = [t for t in turns if a <= t[0] < b]
    fs = [f[1] for f in frames if a <= f[0] < b]
    worst = max(ts, key=lambda t: t[1], default=(0, 0, 0))
    over = sum(1 for t in ts if t[1] > 50_000)
    within = 100.0 * sum(1 for d in fs if d <= 16_000) / len(fs) if fs else 100.0
    return (f"| {name} | {worst[1] / 1000:.1f} ms ({worst[2] / 1000:.1f} ms CPU) | {over} | "
            f"{len(fs)} | {within:.1f} % | {max(fs, default=0) / 1000:.1f} ms |")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    tasks = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    seeded = seed(build, tasks)
    app = App(build, seeded)
    try:
        started = now_us()
        if not app.rows.wait(120):
            sys.exit("the list never showed its rows")
        window = app.window()
        xdo("windowfocus", window)
        time.sleep(SETTLE_S)
        spans = [("start: to the rows and settled", (started, now_us()))]
        for name, act in actions(window):
            a = now_us()
            act()
            time.sleep(SETTLE_S)
            spans.append((name, (a, now_us())))
            if app.proc.poll() is not None:
                sys.exit(f"the app ended during: {name}")
        turns, frames = read_log(app.log)
    finally:
        app.close()
        shutil.rmtree(seeded, ignore_errors=True)
    print(f"{tasks} tasks\n")
    print("| action | worst turn (its CPU) | turns over 50 ms | frames | frames within 16 ms | worst frame |")
    print("|---|---|---|---|---|---|")
    for name, span in spans:
        print(row(name, span, turns, frames))


if __name__ == "__main__":
    main()
