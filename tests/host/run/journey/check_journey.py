"""A new user's first hour with `make run`, on the make-run driver and the
stand-ins, with trayer as the display's tray host: a fresh run shows the login
page, the stand-in site's web login signs the user in, the dashboard follows;
the VPN started (the emulated system proxy set); on the proxies page a node
switched and a delay tested; the logs and connections pages put on the rail, a
core line in the log viewer and one of the stand-in core's connections closed;
an official plugin installed again after its removal; the language switched to
Japanese and back; signed out back to the login page; quitting from the tray's
menu (the emulated machine's proxy and DNS as before the run); then again up to
connected, the app killed with SIGKILL, and the next start leaves the machine's
proxy and DNS as before, with no core of the earlier runs left.

Each step leaves a screenshot in the artefacts (<artefacts>/journey*/NN_*.png).
"""
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
from makerun import BIN_DIR, SOURCE_DIR, MakeRunCase, wait_until  # noqa: E402
from check_signed_out import EMAIL_BELOW_BAR, PASSWORD_BELOW_BAR  # noqa: E402

from gi.repository import Atspi  # noqa: E402


class TrayHost:
    """trayer on the test display, as a desktop's tray would be."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             "--height", "24", "--transparent", "false"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.panel = wait_until(self._panel, "trayer's panel on the display", 20)

    def _windows(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
        # 0x200003 "panel": ("panel" "trayer")  200x24+1080+0  +1080+0
        for line in tree.splitlines():
            m = re.search(r'(0x[0-9a-f]+) (".*?"|\(has no name\)):? ?(\(.*?\))?\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)',
                          line)
            if m:
                yield line, int(m.group(4)), int(m.group(5)), int(m.group(6)), int(m.group(7))

    def _panel(self):
        for line, w, h, x, y in self._windows():
            if '"panel" "trayer"' in line:
                return (x, y, w, h)
        return None

    def icon_centre(self):
        """Where the app's status item sits in the panel: a small window inside it."""
        px, py, pw, ph = self.panel
        for line, w, h, x, y in self._windows():
            if 12 <= w <= ph and 12 <= h <= ph and px <= x and x + w <= px + pw and py <= y and y + h <= py + ph:
                return (x + w // 2, y + h // 2)
        return None

    def menu_geometry(self):
        """The app's popped-up menu: a window of the app's just under the panel."""
        px, py, pw, ph = self.panel
        for line, w, h, x, y in self._windows():
            if '"QirvoVPN"' in line and py + ph - 4 <= y <= py + ph + 8 and x + w >= px and h > 100:
                return (x, y, w, h)
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class Region:
    """The part of the screen around the panel and the menu, for a screenshot."""

    def __init__(self, panel, menu):
        left = min(panel[0], menu[0])
        right = max(panel[0] + panel[2], menu[0] + menu[2])
        self.extents = (left, panel[1], right - left, menu[1] + menu[3] - panel[1])


def machine_proxy_state(run_dir):
    """The emulated machine's network services, as the emulator keeps them."""
    env = dict(os.environ, QIRVO_TOOL_ROOT=os.path.join(run_dir, "macos-tools"))
    out = subprocess.run([os.path.join(BIN_DIR, "macos-tools-emu"), "state"], env=env, capture_output=True,
                         text=True, timeout=30, check=True).stdout
    services = json.loads(out).get("services", [])
    keep = ("name", "dns", "webProxy", "secureWebProxy", "socksProxy", "autoProxy", "bypassDomains")
    return [{k: s.get(k) for k in keep} for s in services]


def machine_effect(run_dir):
    """What the machine's proxy and DNS settings do: the DNS servers, and each
    proxy's switch with its server while it is on. A proxy switched off keeps
    its last server, as networksetup leaves it; the bypass list matters only
    while a proxy is on."""
    out = []
    for s in machine_proxy_state(run_dir):
        row = {"name": s["name"], "dns": s["dns"], "autoProxy": s["autoProxy"]}
        for kind in ("webProxy", "secureWebProxy", "socksProxy"):
            p = s.get(kind) or {}
            row[kind] = (True, p.get("host"), p.get("port")) if p.get("enabled") else (False,)
        out.append(row)
    return out


def alive(pid):
    """Whether the process runs (a zombie waiting for its parent does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def proxy_on(run_dir):
    """Whether a network service's web proxy is on and points at this machine."""
    return any((s.get("webProxy") or {}).get("enabled") and (s.get("webProxy") or {}).get("host") == "127.0.0.1"
               for s in machine_proxy_state(run_dir))


def journey_core(tmp):
    """The stand-in core of make run with a few connections of its own, and its
    control socket, through which the journey makes it log a line."""
    with open(os.path.join(SOURCE_DIR, "tools/standins/core/scenarios/run.json")) as f:
        scenario = json.load(f)
    scenario["generatedConnections"] = {"count": 3, "seed": 7}
    control = os.path.join(tmp, "core.sock")
    return {"QIRVO_STANDIN_SCENARIO": json.dumps(scenario), "QIRVO_STANDIN_CONTROL": control}


def core_command(env, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(env["QIRVO_STANDIN_CONTROL"])
        s.sendall((json.dumps(command) + "\n").encode())
        answer = s.makefile().readline().strip()
    if answer.startswith("error"):
        raise AssertionError(f"the stand-in core refused {command}: {answer}")


def core_requests(run, method):
    """The data of each request of that method the stand-in core received."""
    out = []
    for entry in run.core_journal():
        if entry.get("dir") == "in" and entry.get("method") == method:
            data = json.loads(entry["line"]).get("data")
            out.append(json.loads(data) if isinstance(data, str) and data[:1] in "{[" else data)
    return out


def settled(run, control):
    """Waits until the control's place is the same on two polls running (an
    unfolding group moves its cards for a moment), and gives it."""
    last = [None]

    def still():
        now = control.extents
        same = now == last[0] and now[2] > 0
        last[0] = now
        return same
    run.wait_for(still, f"{control} in its place")
    return control


def inside(control, outer):
    x, y, w, h = control.extents
    ox, oy, ow, oh = outer.extents
    return w > 0 and ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def scroll_into_view(run, control):
    """Turns the mouse wheel over the window's middle until the control lies inside the window."""
    wx, wy, ww, wh = run.window().extents

    def within():
        x, y, w, h = control.extents
        if w > 0 and h > 0 and y >= wy and y + h <= wy + wh:
            return True
        Atspi.generate_mouse_event(wx + ww // 2, wy + wh // 2, "b5c")
        return False
    run.wait_for(within, f"{control} scrolled into the window")


def controls(run, **query):
    """find_all, again when the tree changed under the walk."""
    return wait_until(lambda: [run.find_all(**query)], "a walk of the accessibility tree")[0]


def back_to_the_rail(run):
    """Back until no page pushed over the whole window is left: such a page
    has its back arrow, or else its title, at the window's top left corner,
    where the rail is otherwise (without an arrow, Escape goes back)."""
    wx, wy, _, _ = run.window().extents

    def top_left(c):
        return c.extents[0] - wx < 40 and 0 <= c.extents[1] - wy < 50

    def back():
        arrows = [c for c in controls(run, name="arrow_back", role="push button", showing=True) if top_left(c)]
        if arrows:
            run.click(arrows[0])
            return False
        if [c for c in controls(run, role="label", showing=True) if top_left(c) and c.extents[2] > 60]:
            run.press_key("Escape")
            return False
        return True
    run.wait_for(back, "the pages over the window closed")


class Journey(MakeRunCase):
    def setUp(self):
        self.tray = TrayHost()
        self.addCleanup(self.tray.stop)
        tmp = tempfile.mkdtemp(prefix="journey-")  # short: a socket path has a limit
        self.addCleanup(subprocess.run, ["rm", "-rf", tmp])
        self.core = journey_core(tmp)

    def connect(self, run, shot):
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        button = run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.wait_for(lambda: button.description == "Disconnected", "the button ready and disconnected")
        run.click(button)
        run.wait_for(lambda: button.description == "Connected", "the VPN connected", timeout=60)
        # The system proxy on connect: the emulated machine's proxies point at the app's listener.
        run.wait_for(lambda: proxy_on(run.run_dir), "the emulated system proxy set on connect")
        run.screenshot(shot)

    def sign_in_on_the_web(self, run):
        """The login page's web login, filled in as a user would (the page's
        fields are reached by their place in the stand-in site's layout)."""
        run.click(run.find(name="Login", role="label", showing=True, timeout=60))
        run.find(name="Sign in", role="label", showing=True, timeout=60)
        run.wait_for_log("页面可见内容检查通过", timeout=60)
        bar = run.find(role="tool bar", showing=True)
        x, y, w, _ = bar.extents
        for below, text in ((EMAIL_BELOW_BAR, "standin@example.org"), (PASSWORD_BELOW_BAR, "secret")):
            Atspi.generate_mouse_event(x + w // 2, y + below, "b1c")
            Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
        run.screenshot("02_web_login")
        run.press_key("Return")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)

    def switch_node_and_test_delay(self, run, rail):
        servers = run.find(name="Servers", role="page tab", within=rail)
        run.click(servers)
        run.wait_for(lambda: servers.selected, "the servers page shown")
        proxy = run.find(name="Proxy", role="push button", showing=True)
        run.click(proxy)
        direct = settled(run, run.find(name="DIRECT", role="push button", showing=True))
        # On the name: the card's lower right corner tests the delay instead.
        x, y, _, _ = direct.extents
        Atspi.generate_mouse_event(x + 16, y + 12, "b1c")
        run.wait_for(lambda: any(r.get("group-name") == "Proxy" and r.get("proxy-name") == "DIRECT"
                                 for r in core_requests(run, "changeProxy")), "Proxy switched to DIRECT in the core")
        # The header's chip names the choice as the list shows it (DIRECT as the bypass node).
        run.wait_for(lambda: run.find_all(showing=True, match=lambda c: c.name in ("DIRECT", "Bypass node")
                                          and inside(c, proxy) and c.extents[3] < 40),
                     "the header's chip names DIRECT")
        run.screenshot("05_node_switched")
        run.click(proxy)  # folded again
        run.wait_for(lambda: not run.find_all(name="DIRECT", role="push button", showing=True), "Proxy folded")

        # A tap on the group's current proxy tests its delay instead of switching.
        hong_kong = run.find(name="Hong Kong", role="push button", showing=True)
        run.click(hong_kong)
        card = settled(run, run.find(name="Hong Kong 01", role="push button", showing=True,
                                     match=lambda c: c.extents[3] > 40))
        tested_before = len(core_requests(run, "asyncTestDelay"))
        switched_before = len(core_requests(run, "changeProxy"))
        x, y, _, _ = card.extents
        Atspi.generate_mouse_event(x + 16, y + 12, "b1c")
        run.wait_for(lambda: any(r.get("proxy-name") == "Hong Kong 01"
                                 for r in core_requests(run, "asyncTestDelay")[tested_before:]),
                     "the delay of Hong Kong 01 tested by the core")
        # The core's answer reaches the card (drawn there: see the screenshot).
        run.wait_for(lambda: len(run.core_replies("asyncTestDelay")) > tested_before, "the core's delay answer")
        run.screenshot("06_delay_tested")
        self.assertEqual(len(core_requests(run, "changeProxy")), switched_before, "a test, not a switch")

    def me_page(self, run, rail):
        back_to_the_rail(run)
        # Its name follows the language.
        me = run.find(role="page tab", within=rail, match=lambda c: c.name in ("Me", "マイページ"))
        run.click(me)
        run.wait_for(lambda: me.selected, "the Me page shown")

    def open_me_row(self, run, rail, title):
        """A row of Me's settings menu, scrolled to and opened."""
        self.me_page(run, rail)
        entry = run.find(name=title, role="label")
        scroll_into_view(run, entry)
        run.click(entry)

    def open_rail_tab(self, run, rail, name):
        run.click(run.find(name=name, role="page tab", within=rail, showing=True))
        run.wait_for(lambda: any(t.selected for t in run.find_all(name=name, role="page tab", within=rail)),
                     f"the {name} page shown")

    def show_the_viewers(self, run, rail):
        """Application settings: the logs and connections pages put on the rail."""
        self.open_me_row(run, rail, "Application")
        for name in ("Show Logs", "Show Connections"):
            switch = run.find(name=name, showing=True, timeout=30)
            scroll_into_view(run, switch)
            run.click(switch)
        # The core's lines at info level and above (error by default).
        run.click(run.find(name="Core log level", showing=True))
        run.click(run.find(name="INFO", showing=True, timeout=30))
        for confirm in controls(run, name="Confirm", role="push button", showing=True):
            run.click(confirm)
        run.wait_for(lambda: run.find_all(name="INFO", role="label", showing=True)
                     and not run.find_all(name="ERROR", showing=True), "the core log level at INFO")
        run.screenshot("07_application_settings")
        # Back (the settings page covers the window) to the rail, which lists both now.
        back_to_the_rail(run)
        run.find(name="Logs", role="page tab", within=rail, showing=True, timeout=30)
        run.find(name="Connections", role="page tab", within=rail, showing=True, timeout=30)

    def read_the_log_viewer(self, run, rail):
        self.open_rail_tab(run, rail, "Logs")
        # The lines are drawn in one list, outside the accessibility tree: the
        # page's count of lines shows the core's line arrive (and the screenshot).
        def count():
            for c in run.find_all(role="label", showing=True):
                m = re.fullmatch(r"(\d+) lines?", c.name)
                if m:
                    return int(m.group(1))
            return None
        before = run.wait_for(count, "the log viewer's count of lines")
        line = "[TCP] journey 127.0.0.1:50123 --> example.org:443 match Match using Proxy[DIRECT]"
        core_command(self.core, {"cmd": "log", "level": "info", "payload": line})
        run.wait_for(lambda: (count() or 0) > before, "the core's line in the log viewer")
        self.assertNotIn("Core Error", [c.name for c in controls(run, role="label", showing=True)])
        run.screenshot("08_log_viewer")

    def close_a_connection(self, run, rail):
        self.open_rail_tab(run, rail, "Connections")
        rail_right = rail.extents[0] + rail.extents[2]

        def closers():
            return sorted((c for c in run.find_all(name="close", role="push button", showing=True)
                           if c.extents[2] > 0 and c.extents[0] > rail_right), key=lambda c: c.extents[1])
        rows = run.wait_for(lambda: len(closers()) == 3 and closers(), "the stand-in's three connections listed")
        run.screenshot("09_connections")
        # The count above the list (recycled rows stay in the accessibility tree).
        wx, wy, _, _ = run.window().extents

        def total():
            for c in run.find_all(role="label", showing=True):
                x, y, _, _ = c.extents
                if re.fullmatch(r"\d+", c.name) and x - wx < 160 and 70 <= y - wy <= 110:
                    return int(c.name)
            return None
        run.wait_for(lambda: total() == 3, "three connections counted")
        closed_before = len(core_requests(run, "closeConnection"))
        run.click(rows[0])  # the top row's
        run.wait_for(lambda: len(core_requests(run, "closeConnection")) == closed_before + 1,
                     "the core asked to close one connection")
        run.wait_for(lambda: total() == 2, "two connections left on the page")
        run.screenshot("10_connection_closed")

    def switch_language(self, run, rail):
        """Japanese, then back to English: Me's menu follows each. The page
        closes on a choice; English is then chosen by its row's place, since
        its name is in Japanese too."""
        self.open_me_row(run, rail, "Language")
        english = run.find(name="English", role="label", showing=True, timeout=30).extents
        run.click(run.find(name="Japanese", role="label", showing=True))
        run.find(name="言語", role="label", showing=True, timeout=30)
        run.find(name="アプリケーション", role="label", showing=True)
        run.screenshot("11_japanese")
        self.open_me_row(run, rail, "言語")
        run.wait_for(lambda: run.find_all(role="label", showing=True, match=lambda c: c.extents[1] == english[1]),
                     "the language page open")
        Atspi.generate_mouse_event(english[0] + 20, english[1] + english[3] // 2, "b1c")
        run.find(name="Language", role="label", showing=True, timeout=30)
        run.find(name="Application", role="label", showing=True)

    def reinstall_official_plugin(self, run, rail):
        self.open_me_row(run, rail, "Plugin Marketplace")
        run.find(name="DNS Optimize", role="label", showing=True, timeout=30)
        run.wait_for(lambda: len(run.find_all(name="Uninstall", role="push button", showing=True)) == 2,
                     "both official plugins shown as installed")
        # The first card's plugin: removed (the dialog's own Uninstall confirms), then installed again.
        buttons = controls(run, name="Uninstall", role="push button", showing=True)
        uninstall = min(buttons, key=lambda c: c.extents[1])
        on_cards = {b.extents for b in buttons}
        run.click(uninstall)
        run.find(name="Confirm Uninstall", role="label", showing=True)
        confirm = run.wait_for(lambda: [b for b in run.find_all(name="Uninstall", role="push button", showing=True)
                                        if b.extents not in on_cards], "the dialog's Uninstall button")
        run.click(confirm[0])
        install = run.find(name="Install", role="push button", showing=True, timeout=30)
        run.screenshot("12_plugin_removed")
        run.click(install)
        run.wait_for(lambda: len(run.find_all(name="Uninstall", role="push button", showing=True)) == 2,
                     "the official plugin installed again", timeout=60)
        run.screenshot("13_plugin_installed")

    def sign_out(self, run, rail):
        self.me_page(run, rail)
        logout = run.find(name="Logout", role="push button", timeout=30)
        scroll_into_view(run, logout)
        run.click(logout)
        # The dialog asks first; its Confirm signs out.
        run.click(run.find(name="Confirm", role="push button", showing=True))
        run.find(name="Login", role="label", showing=True, timeout=60)
        run.wait_gone(name="sideRail", role="page tab list", timeout=30)
        run.screenshot("14_signed_out")

    def test_first_hour(self):
        run = self.run_app("journey", signed_in=False, env=self.core)
        run.find(name="Login", role="label", showing=True, timeout=60)
        run.screenshot("01_login_page")
        self.assertNotIn("[LOGIN] 登录流程完成", run.log())
        before = machine_effect(run.run_dir)

        self.sign_in_on_the_web(run)
        rail = run.find(name="sideRail", role="page tab list", timeout=60)
        home = run.find(name="Home", role="page tab", within=rail)
        run.wait_for(lambda: home.selected, "the dashboard's tab selected")
        run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.screenshot("03_dashboard")
        self.assertNotIn("[TRAY] no tray host", run.log())

        self.connect(run, "04_connected")
        self.switch_node_and_test_delay(run, rail)
        self.show_the_viewers(run, rail)
        self.read_the_log_viewer(run, rail)
        self.close_a_connection(run, rail)
        self.reinstall_official_plugin(run, rail)
        self.switch_language(run, rail)
        self.sign_out(run, rail)

        # Quit from the tray: a right click on the status item opens its menu.
        centre = wait_until(self.tray.icon_centre, "the app's status item in the tray", 30)
        Atspi.generate_mouse_event(centre[0], centre[1], "b3c")
        menu = wait_until(self.tray.menu_geometry, "the tray's menu on screen", 20)
        run.screenshot("15_tray_menu", control=Region(self.tray.panel, menu))
        # Exit is the menu's last item (menus are widgets, outside the app's accessibility tree).
        Atspi.generate_mouse_event(menu[0] + menu[2] // 2, menu[1] + menu[3] - 12, "b1c")
        wait_until(lambda: run.host.poll() is not None, "the app ended by the tray's Exit", 60)
        # An exit under a frame still being drawn used to end in SIGSEGV.
        self.assertEqual(run.host.returncode, 0, "the app's exit status after the tray's Exit")
        run.stop()
        # The whole exit sequence ran before the process ended.
        self.assertIn("[EXIT] Cleanup completed", run.log())
        self.assertEqual(machine_effect(run.run_dir), before, "the proxy and DNS as before the run")

        # Again up to connected (signed in by the launch link); killed; the
        # next start puts the proxy back.
        again = self.run_app("journey_killed", env=dict(self.core, QIRVO_RUN_DIR=run.run_dir))
        again.run_dir = run.run_dir
        self.connect(again, "16_connected_again")
        again.host.send_signal(signal.SIGKILL)
        self.assertEqual(again.stop(), -signal.SIGKILL)
        self.assertTrue(proxy_on(run.run_dir), "a killed app cannot clean up: the proxy still points at it")

        restarted = self.run_app("journey_restarted", env=dict(self.core, QIRVO_RUN_DIR=run.run_dir))
        restarted.run_dir = run.run_dir
        restarted.wait_for(lambda: machine_effect(run.run_dir) == before, "the proxy restored by the next start",
                           timeout=60)
        restarted.find(name="start-button", role="push button", showing=True, timeout=60)
        restarted.screenshot("17_restarted")
        # Nothing of the killed run is left: of the cores the journal saw start,
        # only the running app's may still be alive.
        started = [int(e["line"].split("pid=")[1]) for e in restarted.core_journal()
                   if e.get("dir") == "note" and e.get("line", "").startswith("start pid=")]
        self.assertGreaterEqual(len(started), 3, started)
        restarted.wait_for(lambda: not [pid for pid in started[:-1] if alive(pid)], "the earlier runs' cores gone")


if __name__ == "__main__":
    unittest.main()
