#!/usr/bin/env python3
"""startup_bench: the app's start-up and idle against a bare Qt Quick window,
both started as programs on the display of the run (scripts/run-bench gives it
one, in a network namespace with only loopback).

Measured from outside, the same way for both programs:
- exec -> first frame: from the moment of the exec (a mark written by the
  program that execs it) to the first "frame rendered" line of Qt's render-loop
  timing category on its standard error; the app's first frame is its root view
  (its window stays hidden until the view is mounted). First launch: a fresh
  run directory per start; relaunch: the directory of an earlier start.
- exec -> the dashboard's frame, signed in (scripts/run-app --signed-in): to the
  first frame after the app has logged the end of its login.
- after 10 s idle: anonymous memory (RssAnon), private memory (Private_Clean +
  Private_Dirty of smaps_rollup), the main
  thread's wake-ups (context switches) over the next 10 s, whether the web
  engine's library is mapped, and how much of the font files is resident.

The app is the host built with the test seams (QirvoVPN-bench beside
QirvoVPNCore), started by scripts/run-app against the stand-ins. Counts can be
changed with QIRVO_STARTUP_STARTS (starts per column, default 5) and
QIRVO_STARTUP_SIGNED_IN_STARTS (default 10). Arguments (Google Benchmark's, as
run-bench passes them) are ignored.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True

BENCH_DIR = os.path.dirname(os.path.abspath(sys.argv[0]))
# The build whose stand-ins run-app starts (the tree this program is linked
# into unless QIRVO_STARTUP_BUILD says otherwise), and the programs compared.
BUILD = os.environ.get("QIRVO_STARTUP_BUILD") or os.path.dirname(BENCH_DIR)
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
RUN_APP = os.path.join(SOURCE, "scripts", "run-app")
HOST = os.environ.get("QIRVO_STARTUP_HOST") or os.path.join(BUILD, "bin", "QirvoVPN-bench")
BARE_DIR = os.path.join(os.path.dirname(BENCH_DIR), "bench", "startup")
BARE = os.path.join(BARE_DIR, "startup_bare_window")
BARE_WEB = os.path.join(BARE_DIR, "startup_bare_window_web_engine")

STARTS = int(os.environ.get("QIRVO_STARTUP_STARTS", "5"))
SIGNED_IN_STARTS = int(os.environ.get("QIRVO_STARTUP_SIGNED_IN_STARTS", "10"))
FRAME_TIMEOUT = 60.0
IDLE_SECONDS = 10.0

# The render loop logs "frame rendered" also for a round that skipped
# rendering (a window not ready yet): a frame counts once the renderer has
# drawn in that round.
RENDERED = re.compile(r"time in renderer:")
FRAME_LINE = re.compile(r"frame rendered", re.IGNORECASE)
LOGIN_DONE = "[LOGIN] 登录流程完成"
LIBRARY_READY = "[BOOTSTRAP] VuvaDar initialized successfully"

# Execs its arguments after writing the time of the exec (the clock of
# time.time()) to the file named by QIRVO_BENCH_EXEC_MARK.
MARK_SCRIPT = """#!/bin/bash
printf '%s\\n' "$EPOCHREALTIME" >"$QIRVO_BENCH_EXEC_MARK"
exec "$@"
"""


class Started:
    """One started program: its lines with their arrival times."""

    def __init__(self, argv, env, mark):
        self.mark = mark
        self.lines = []  # (time, text)
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            now = time.time()
            with self.cond:
                self.lines.append((now, raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.time(), None))  # the end of its output
            self.cond.notify_all()

    def exec_time(self):
        with open(self.mark) as f:
            return float(f.read().strip())

    def wait_line(self, match, after=0.0, timeout=FRAME_TIMEOUT):
        """The arrival time of the first line that matches, after `after`."""
        deadline = time.time() + timeout
        seen = 0
        with self.cond:
            while True:
                while seen < len(self.lines):
                    at, text = self.lines[seen]
                    seen += 1
                    if text is None:
                        raise RuntimeError("the program ended before: " + self.tail())
                    if at >= after and match(text):
                        return at
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError("timed out; its last lines: " + self.tail())
                self.cond.wait(left)

    def tail(self):
        return " | ".join(t for _, t in self.lines[-8:] if t)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.reader.join(5)


def is_frame(text):
    return FRAME_LINE.search(text) is not None


def environment(work, mark):
    env = dict(os.environ)
    env["QIRVO_BENCH_EXEC_MARK"] = mark
    env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true;qt.scenegraph.time.renderer.debug=true"
    env.pop("QT_MESSAGE_PATTERN", None)
    # run-bench's namespace is the run's: run-app makes no second one.
    env["QIRVO_IN_TEST_NETNS"] = "1"
    env["QIRVO_RUN_HOST"] = HOST
    env["QIRVO_RUN_EXEC_PREFIX"] = os.path.join(work, "exec-mark")
    return env


def start_bare(work, program=BARE):
    mark = os.path.join(work, "bare.mark")
    return Started([os.path.join(work, "exec-mark"), program], environment(work, mark), mark)


def start_app(work, run_dir, signed_in):
    mark = os.path.join(work, "app.mark")
    env = environment(work, mark)
    env["QIRVO_RUN_DIR"] = run_dir
    argv = [RUN_APP, BUILD] + (["--signed-in"] if signed_in else [])
    return Started(argv, env, mark)


def frame_after(started, after=0.0):
    drawn = started.wait_line(lambda t: RENDERED.search(t) is not None, after=after)
    return started.wait_line(is_frame, after=drawn)


def first_frame_ms(started):
    return (frame_after(started) - started.exec_time()) * 1000.0


def library_ready_ms(started):
    """The app: exec -> its native library ready, and that -> the first frame."""
    frame = frame_after(started)
    ready = started.wait_line(lambda t: LIBRARY_READY in t)
    return (ready - started.exec_time()) * 1000.0, (frame - ready) * 1000.0


def dashboard_frame_ms(started):
    login = started.wait_line(lambda t: LOGIN_DONE in t)
    return (frame_after(started, login) - started.exec_time()) * 1000.0


def status_fields(pid, tid=None):
    path = "/proc/%d/task/%d/status" % (pid, tid) if tid else "/proc/%d/status" % pid
    out = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


def kib(text):
    return int(text.split()[0])


def wakeups(pid):
    s = status_fields(pid, pid)
    return int(s["voluntary_ctxt_switches"]) + int(s["nonvoluntary_ctxt_switches"])


def private_kib(pid):
    """Private memory (Private_Clean + Private_Dirty of smaps_rollup), KiB."""
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Private_Clean:", "Private_Dirty:"):
                total += int(parts[1])
    return total


def mapped(pid):
    """Private memory, and the resident size of the web engine's library and of font files (KiB)."""
    private = private_kib(pid)
    webengine = None
    fonts = 0
    current = ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if not parts[0].endswith(":") or "-" in parts[0]:
                current = parts[5] if len(parts) > 5 else ""
                continue
            if parts[0] == "Rss:":
                if "libQt6WebEngineCore" in current:
                    webengine = (webengine or 0) + int(parts[1])
                if re.search(r"\.(ttf|ttc|otf|otc)$", current, re.IGNORECASE):
                    fonts += int(parts[1])
    return private, webengine, fonts


def idle_figures(started):
    """After IDLE_SECONDS: memory, then the main thread's wake-ups over the next IDLE_SECONDS."""
    time.sleep(IDLE_SECONDS)
    anon = kib(status_fields(started.pid)["RssAnon"])
    private, webengine, fonts = mapped(started.pid)
    before = wakeups(started.pid)
    time.sleep(IDLE_SECONDS)
    woke = wakeups(started.pid) - before
    return {"anon": anon, "private": private, "webengine": webengine, "fonts": fonts, "wakeups": woke}


def spread(values):
    return "%.0f/%.0f/%.0f" % (min(values), statistics.median(values), max(values))


def goal(what, value, unit, goal_text, met):
    print("GOAL\t%s\t%.2f%s\t%s\t%s" % (what, value, unit, goal_text, "met" if met else "MISSED"), flush=True)


def main():
    for path, what in ((HOST, "the host with the test seams"), (BARE, "the bare window"),
                       (BARE_WEB, "the bare window with the web engine")):
        if not os.access(path, os.X_OK):
            print("startup_bench: %s (%s) is not built" % (path, what), file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("startup_bench: no display", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="qirvo-startup.")
    try:
        marker = os.path.join(work, "exec-mark")
        with open(marker, "w") as f:
            f.write(MARK_SCRIPT)
        os.chmod(marker, 0o755)
        return measure(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def one(start, read):
    started = start()
    try:
        return read(started)
    finally:
        started.stop()


def measure(work):
    bare, bare_web, first, again, signed = [], [], [], [], []
    # Alternating, so that a change of the machine's load meets both alike.
    relaunch_dir = os.path.join(work, "relaunch")
    one(lambda: start_app(work, relaunch_dir, False), first_frame_ms)  # its first launch, not counted
    for i in range(STARTS):
        bare.append(one(lambda: start_bare(work), first_frame_ms))
        bare_web.append(one(lambda: start_bare(work, BARE_WEB), first_frame_ms))
        fresh = os.path.join(work, "first-%d" % i)
        first.append(one(lambda: start_app(work, fresh, False), first_frame_ms))
        shutil.rmtree(fresh, ignore_errors=True)
        again.append(one(lambda: start_app(work, relaunch_dir, False), first_frame_ms))
    phases = [one(lambda: start_app(work, relaunch_dir, False), library_ready_ms) for _ in range(STARTS)]
    signed_dir = os.path.join(work, "signed-in")
    for _ in range(SIGNED_IN_STARTS):
        signed.append(one(lambda: start_app(work, signed_dir, True), dashboard_frame_ms))

    def idle(start):
        started = start()
        try:
            first_frame_ms(started)
            return idle_figures(started)
        finally:
            started.stop()

    bare_idle = idle(lambda: start_bare(work))
    bare_web_idle = idle(lambda: start_bare(work, BARE_WEB))
    app_idle = idle(lambda: start_app(work, relaunch_dir, False))

    base = statistics.median(bare)
    print("exec -> first frame, ms (min/median/max of %d):" % STARTS)
    print("  bare Qt Quick window      %s" % spread(bare))
    print("  the same, web engine in   %s" % spread(bare_web))
    print("  app, first launch         %s" % spread(first))
    print("  app, relaunch             %s" % spread(again))
    print("  app, relaunch: exec -> native library ready %s, then -> first frame %s" %
          (spread([p[0] for p in phases]), spread([p[1] for p in phases])))
    print("exec -> the dashboard's frame, signed in, ms (of %d): %s" % (SIGNED_IN_STARTS, spread(signed)))
    columns = (("bare", bare_idle), ("bare+web", bare_web_idle), ("app", app_idle))
    print("after %.0f s idle (MiB)      " % IDLE_SECONDS + "".join("%12s" % c for c, _ in columns))
    for label, key in (("anonymous memory", "anon"), ("private memory", "private"), ("font files resident", "fonts")):
        print("  %-26s" % label + "".join("%12.1f" % (f[key] / 1024) for _, f in columns))
    print("  %-26s" % "web engine library" +
          "".join("%12s" % ("no" if f["webengine"] is None else "%.1f" % (f["webengine"] / 1024)) for _, f in columns))
    print("  %-26s" % ("wake-ups in the next %.0f s" % IDLE_SECONDS) + "".join("%12d" % f["wakeups"] for _, f in columns))
    for what, values in (("first launch", first), ("relaunch", again)):
        r = statistics.median(values) / base
        goal("exec to first frame, %s / bare window" % what, r, "x", "at most 1.5x", r <= 1.5)
    r = app_idle["anon"] / max(bare_idle["anon"], 1)
    goal("anonymous memory after 10 s idle / bare window", r, "x", "at most 2x", r <= 2)
    # No goal of its own: with the mapped libraries' private pages it shows what
    # the anonymous figure leaves out.
    print("private memory after 10 s idle / bare window: %.2fx (%.1f against %.1f MiB; bare window with the web "
          "engine %.2fx)" % (app_idle["private"] / max(bare_idle["private"], 1), app_idle["private"] / 1024,
                             bare_idle["private"] / 1024, bare_web_idle["private"] / max(bare_idle["private"], 1)))
    w = app_idle["wakeups"] * 10.0 / IDLE_SECONDS
    print("GOAL\tidle main-thread wake-ups per 10 s\t%d\tat most 1 per 10 s\t%s" % (w, "met" if w <= 1 else "MISSED"),
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
