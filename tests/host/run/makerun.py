"""The driver for the running app: starts `make run` (scripts/run-app) on the
test display and acts on its window as a user would, through Qt's
accessibility bridge over AT-SPI.

    from makerun import MakeRun

    with MakeRun("dashboard") as run:                 # signed in by the launch link
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Proxies", role="page tab", within=rail))
        run.wait_for(lambda: run.find(name="Proxies", role="page tab").selected, "Proxies selected")
        run.screenshot("proxies")                     # <artefacts>/proxies.png
        run.type_text(run.find(role="text"), "hello")
        self.assertIn("Hong Kong", run.text_of(run.find(name="groupTitle")))

Controls are found by their accessible name and role. A control that a check
names carries an `Accessible.name` in its QML: its visible text, else its
objectName (`Accessible.name: objectName`). Qt Quick Controls take the name
from their text on their own. Role names are AT-SPI's ("push button", "label",
"page tab", "text", "check box", "list item", ...); `run.dump()` prints the
tree with names, roles and positions.

Waiting is on conditions only: `find` and `wait_for` poll the tree until the
control is there (or the condition holds) and fail with what they waited for
after `timeout` seconds. Never sleep for a fixed time.

What a run leaves (the artefacts, kept after the run): screenshots, host.log
(the app's output), the stand-ins' journals (backend-journal.jsonl,
core-journal.jsonl), the emulated machine's tool calls (macos-tools/calls.jsonl)
and the app's own files (app-support/). They go to
$QIRVO_MAKE_RUN_ARTEFACTS/<name>, else $QIRVO_TEST_TMP/make-run/<name>.

A new make-run check: a file tests/host/run/checks/check_<what>.py with a
unittest.TestCase (see check_signed_in.py); the build registers it as the ctest
test host_make_run_ui_test.<what> (label ui, one at a time on the display).
Build what it needs and run it:

    qbuild make_run_checks
    QIRVO_MAKE_RUN_ARTEFACTS=/tmp/my-checks qtest ctest -R host_make_run_ui_test --output-on-failure

(qtest removes its own test directory at the end: name a directory of your own
to keep the screenshots.) By hand, inside qtest: `qtest /usr/bin/python3
/work/main/tests/host/run/checks/check_signed_in.py`.
"""
import atexit
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SOURCE_DIR = os.environ.get("QIRVO_SOURCE_DIR") or os.path.normpath(os.path.join(os.path.dirname(__file__), "../../.."))
BIN_DIR = os.environ.get("QIRVO_BIN_DIR") or os.path.join(SOURCE_DIR, "build/dev/bin")
DEFAULT_TIMEOUT = 30.0
POLL = 0.1


class DriverError(AssertionError):
    """A control that did not appear, a condition that did not hold, a run that failed."""


def _artefacts_root():
    root = os.environ.get("QIRVO_MAKE_RUN_ARTEFACTS")
    if root:
        return root
    tmp = os.environ.get("QIRVO_TEST_TMP") or os.path.join(BIN_DIR, "..", "test-tmp")
    return os.path.join(tmp, "make-run")


def wait_until(condition, what, timeout=DEFAULT_TIMEOUT):
    """Polls `condition` until it gives a true value (returned); fails naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except (GLib.Error, DriverError, LookupError) as e:  # the tree changed under us
            last_error = e
        if time.monotonic() > deadline:
            raise DriverError(f"timed out after {timeout:.0f} s waiting for {what}" +
                              (f" (last error: {last_error})" if last_error else ""))
        time.sleep(POLL)


class Control:
    """One accessible object of the app: a control, a text, a page."""

    def __init__(self, node):
        self.node = node

    @property
    def name(self):
        return self.node.get_name() or ""

    @property
    def role(self):
        return self.node.get_role_name()

    @property
    def description(self):
        return self.node.get_description() or ""

    def _states(self):
        return self.node.get_state_set()

    @property
    def showing(self):
        return self._states().contains(Atspi.StateType.SHOWING)

    @property
    def enabled(self):
        return self._states().contains(Atspi.StateType.ENABLED)

    @property
    def selected(self):
        return self._states().contains(Atspi.StateType.SELECTED)

    @property
    def checked(self):
        return self._states().contains(Atspi.StateType.CHECKED)

    @property
    def focused(self):
        return self._states().contains(Atspi.StateType.FOCUSED)

    @property
    def extents(self):
        """(x, y, width, height) on the screen; zero size when it is not on screen."""
        if "Component" not in self.node.get_interfaces():
            return (0, 0, 0, 0)
        e = self.node.get_extents(Atspi.CoordType.SCREEN)
        return (e.x, e.y, e.width, e.height)

    @property
    def children(self):
        out = []
        for i in range(self.node.get_child_count()):
            child = self.node.get_child_at_index(i)
            if child is not None:
                out.append(Control(child))
        return out

    def actions(self):
        if "Action" not in self.node.get_interfaces():
            return []
        return [self.node.get_action_name(i) for i in range(self.node.get_n_actions())]

    def text(self):
        """Its text (the Text interface), else its name."""
        if "Text" in self.node.get_interfaces():
            count = self.node.get_character_count()
            text = self.node.get_text(0, count) if count > 0 else ""
            if text:
                return text
        return self.name

    def __repr__(self):
        return f"<{self.role} {self.name!r} at {self.extents}>"


class _AccessibilityBus:
    """The session bus of this process's runs, with the accessibility bus and
    its registry that it starts: one for every run of the process (the AT-SPI
    client keeps its connection), ended when the process ends."""

    _instance = None

    @classmethod
    def ensure(cls):
        if cls._instance is None:
            cls._instance = cls()
            atexit.register(cls._instance.stop)

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="makerun-bus.", dir=os.environ.get("XDG_RUNTIME_DIR") or None)
        # A socket file: the run's own network namespace cannot reach abstract sockets.
        path = os.path.join(self.dir, "session-bus")
        address = "unix:path=" + path
        self.log = open(os.path.join(self.dir, "dbus.log"), "wb")
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address],
                                       stdout=subprocess.DEVNULL, stderr=self.log)
        self.services = []
        wait_until(lambda: os.path.exists(path), "the session bus", 10)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        # The accessibility bus starts before any app: it then writes its
        # address on the display (where an earlier run's may still be) before
        # the app reads it there.
        a11y = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                               "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=30)
        if a11y.returncode != 0:
            self.stop()
            raise DriverError("no accessibility bus: " + a11y.stderr.strip())
        self.a11y_address = a11y.stdout.strip()
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address
        launcher = self._pid_of("org.a11y.Bus")
        if launcher:
            self.services.append(launcher)

    def _pid_of(self, service):
        r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:" + service], capture_output=True, text=True, timeout=10)
        parts = r.stdout.split()
        return int(parts[-1]) if r.returncode == 0 and parts else None

    def stop(self):
        # The launcher's own bus daemon is its child; the registry was started by that bus.
        pids = list(self.services)
        for pid in self.services:
            pids += _children_of(pid)
        pids += _pids_with_bus("at-spi2-registryd", getattr(self, "a11y_address", ""))
        if self.daemon.poll() is None:
            self.daemon.terminate()
            self.daemon.wait(timeout=10)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.services = []
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class MakeRun:
    """One run of `make run` on the test display, driven through AT-SPI.

    signed_in: start with the stand-in user's login link (as `make run` does).
    args: more host arguments. env: more environment for the run.
    """

    def __init__(self, name, signed_in=True, args=(), env=None, timeout=DEFAULT_TIMEOUT):
        self.name = name
        self.signed_in = signed_in
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.timeout = timeout
        self.artefacts = os.path.join(_artefacts_root(), name)
        self.run_dir = os.path.join(self.artefacts, "run")
        self.host = None
        self.exit_code = None
        self._app = None

    # ---- life cycle ------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if not os.environ.get("DISPLAY"):
            raise DriverError("no DISPLAY: run make-run checks through qtest or make test")
        subprocess.run(["rm", "-rf", self.artefacts], check=True)
        os.makedirs(self.run_dir)
        _AccessibilityBus.ensure()
        env = dict(os.environ)
        env.update({
            "QIRVO_RUN_DIR": self.run_dir,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            # Fixed texts for the checks, whatever this machine's language.
            "LANG": "en_US.UTF-8",
            "LANGUAGE": "en",
        })
        env.pop("QT_QPA_PLATFORM", None)
        # Qt 6.4 reads this variable before it listens for the bridge's start
        # and so never starts it: the app finds the bus through the session bus.
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.update(self.extra_env)
        self.env = env
        command = [os.path.join(SOURCE_DIR, "scripts/run-app"), os.path.join(BIN_DIR, "..")]
        if self.signed_in:
            command.append("--signed-in")
        command += self.args
        self._log = open(os.path.join(self.artefacts, "host.log"), "wb")
        # run-app ends by becoming the host: this process id is the host's.
        self.host = subprocess.Popen(command, env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self._app = Control(wait_until(self._find_app, "the app on the accessibility bus", self.timeout))

    def stop(self):
        """Ends the app as the system would (SIGTERM); gives its exit code (143 when it ran)."""
        if self.host is not None and self.exit_code is None:
            if self.host.poll() is None:
                self.host.send_signal(signal.SIGTERM)
            try:
                self.exit_code = self.host.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.host.kill()
                self.exit_code = self.host.wait()
            self._log.close()
        return self.exit_code

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.host.pid:
                # Its window is there once the tree under it is.
                if app.get_child_count() > 0:
                    return app
        if self.host.poll() is not None:
            raise DriverError(f"the app ended with {self.host.returncode}; see {self.artefacts}/host.log")
        return None

    # ---- finding ---------------------------------------------------------------------------

    def _walk(self, root):
        stack = [root.node if isinstance(root, Control) else root]
        while stack:
            node = stack.pop()
            yield node
            count = node.get_child_count()
            for i in range(count - 1, -1, -1):
                child = node.get_child_at_index(i)
                if child is not None:
                    stack.append(child)

    def find_all(self, name=None, role=None, within=None, showing=None, match=None):
        """Every control with that name (exact) and role under `within` (the app), in tree order."""
        out = []
        for node in self._walk(within or self._app):
            if name is not None and (node.get_name() or "") != name:
                continue
            if role is not None and node.get_role_name() != role:
                continue
            control = Control(node)
            if showing is not None and control.showing != showing:
                continue
            if match is not None and not match(control):
                continue
            out.append(control)
        return out

    def find(self, name=None, role=None, within=None, timeout=None, showing=None, match=None):
        """The first control with that name and role, waiting until there is one."""
        what = "a control" + (f" named {name!r}" if name is not None else "") + (f" of role {role!r}" if role else "")
        found = wait_until(lambda: self.find_all(name, role, within, showing, match), what,
                           self.timeout if timeout is None else timeout)
        return found[0]

    def wait_for(self, condition, what, timeout=None):
        """Waits until `condition()` is true and gives its value."""
        return wait_until(condition, what, self.timeout if timeout is None else timeout)

    def wait_gone(self, name=None, role=None, within=None, timeout=None):
        self.wait_for(lambda: not self.find_all(name, role, within, showing=True),
                      f"no control named {name!r} of role {role!r} on screen", timeout)

    # ---- acting ----------------------------------------------------------------------------

    def click(self, control, how="mouse"):
        """Clicks the control: with the mouse at its centre when it is on screen
        (how="mouse"), else (or with how="action") through its press action."""
        x, y, w, h = control.extents
        if how == "mouse" and w > 0 and h > 0:
            Atspi.generate_mouse_event(x + w // 2, y + h // 2, "b1c")
            return
        for action in ("Press", "Toggle", "press", "toggle"):
            if action in control.actions():
                control.node.do_action(control.actions().index(action))
                return
        raise DriverError(f"cannot click {control}: not on screen and no press action")

    def type_text(self, control, text):
        """Focuses the control with a click, then types the text as key presses."""
        self.click(control)
        self.wait_for(lambda: control.focused, f"{control} focused")
        Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)

    def press_key(self, keysym_name):
        """One key press and release, by X keysym name ("Return", "Escape", "Tab")."""
        keysym = _keysym(keysym_name)
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)

    def text_of(self, control):
        return control.text()

    # ---- reading ---------------------------------------------------------------------------

    def screenshot(self, label, control=None):
        """Saves the app's window (or the control's part of the screen) as
        <artefacts>/<label>.png; gives the path."""
        path = os.path.join(self.artefacts, label + ".png")
        command = [os.path.join(BIN_DIR, "make-run-screenshot"), path]
        x, y, w, h = (control or self.window()).extents
        if w > 0 and h > 0:
            command += [str(x), str(y), str(w), str(h)]
        subprocess.run(command, check=True, timeout=30)
        return path

    def window(self):
        return self.find(role="frame", within=self._app)

    def log(self):
        """The app's output and its log files, as one text."""
        parts = [_read(os.path.join(self.artefacts, "host.log"))]
        logs = os.path.join(self.run_dir, "app-support", "logs")
        if os.path.isdir(logs):
            for name in sorted(os.listdir(logs)):
                parts.append(_read(os.path.join(logs, name)))
        return "\n".join(parts)

    def wait_for_log(self, text, timeout=None):
        self.wait_for(lambda: text in self.log(), f"the log line {text!r}", timeout)

    def backend_journal(self):
        """What the stand-in backend received: one dict per request (target, headers, route, status)."""
        return _jsonl(os.path.join(self.run_dir, "backend-journal.jsonl"))

    def core_journal(self):
        """What crossed the stand-in core's stdio: dicts with dir ("in"/"out"), method and line."""
        return _jsonl(os.path.join(self.run_dir, "core-journal.jsonl"))

    def core_replies(self, method):
        """The data of each of the core's replies to `method`, decoded."""
        out = []
        for entry in self.core_journal():
            if entry.get("dir") == "out" and entry.get("method") == method:
                out.append(json.loads(entry["line"]).get("data"))
        return out

    def tool_calls(self):
        """The emulated macOS tools' calls (networksetup, scutil, ...)."""
        return _jsonl(os.path.join(self.run_dir, "macos-tools", "calls.jsonl"))

    def dump(self, within=None, file=None):
        """Prints the tree: role, name, position, actions."""
        root = within.node if isinstance(within, Control) else (within or self._app.node)

        def walk(node, depth):
            c = Control(node)
            print("  " * depth + f"{c.role} {c.name!r} {c.extents} {c.actions()}", file=file)
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    walk(child, depth + 1)

        walk(root, 0)


def scroll_into_view(run, control):
    """Turns the mouse wheel over the window's middle until the control lies
    inside the window."""
    wx, wy, ww, wh = run.window().extents

    def inside():
        x, y, w, h = control.extents
        if w > 0 and h > 0 and y >= wy and y + h <= wy + wh:
            return True
        Atspi.generate_mouse_event(wx + ww // 2, wy + wh // 2, "b5c")
        return False
    run.wait_for(inside, f"{control} scrolled into the window")


class MakeRunCase(unittest.TestCase):
    """A check that keeps the tree and a screenshot when it fails."""

    def run_app(self, name=None, **kwargs):
        run = MakeRun(name or self.id().split(".")[-1], **kwargs)
        self.addCleanup(run.stop)
        run.start()
        self.addCleanup(self._keep_on_failure, run)
        return run

    def _keep_on_failure(self, run):
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not outcome.success
        if failed and run.exit_code is None:
            try:
                run.screenshot("failure")
                with open(os.path.join(run.artefacts, "tree.txt"), "w") as f:
                    run.dump(file=f)
            except Exception as e:  # the run may be gone
                print("make-run: no failure artefacts:", e)


_KEYSYMS = {"Return": 0xFF0D, "Escape": 0xFF1B, "Tab": 0xFF09, "BackSpace": 0xFF08, "Delete": 0xFFFF,
            "Left": 0xFF51, "Up": 0xFF52, "Right": 0xFF53, "Down": 0xFF54, "Home": 0xFF50, "End": 0xFF57,
            "Page_Up": 0xFF55, "Page_Down": 0xFF56, "space": 0x20}


def _keysym(name):
    if name in _KEYSYMS:
        return _KEYSYMS[name]
    if len(name) == 1 and ord(name) < 0x100:
        return ord(name)
    raise DriverError(f"no keysym for {name!r}")


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def _jsonl(path):
    out = []
    for line in _read(path).splitlines():
        line = line.strip()
        if line:
            out.append(json.loads(line))
    return out


def _children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        return []


def _pids_with_bus(program, bus_address):
    # The registry of this run's accessibility bus only (its environment names the bus).
    out = []
    if not bus_address:
        return out
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if program not in f.read().decode(errors="replace"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().decode(errors="replace")
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            continue
        if bus_address.split(",")[0] in env:
            out.append(int(entry))
    return out
