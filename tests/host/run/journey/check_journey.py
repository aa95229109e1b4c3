"""A new user's first hour with `make run`, on the make-run driver and the
stand-ins, with trayer as the display's tray host: the dashboard, the VPN
started, the proxies page, quitting from the tray's menu (the emulated machine's proxy and DNS
as before the run); then again up to connected, the app killed with SIGKILL,
and the next start leaves the machine's proxy and DNS as before.

Each step leaves a screenshot in the artefacts (<artefacts>/journey*/NN_*.png).
"""
import json
import os
import re
import signal
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import BIN_DIR, MakeRunCase, wait_until  # noqa: E402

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


class Journey(MakeRunCase):
    def setUp(self):
        self.tray = TrayHost()
        self.addCleanup(self.tray.stop)

    def connect(self, run, shot):
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        button = run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.wait_for(lambda: button.description == "Disconnected", "the button ready and disconnected")
        run.click(button)
        run.wait_for(lambda: button.description == "Connected", "the VPN connected", timeout=60)
        run.screenshot(shot)

    def test_first_hour(self):
        run = self.run_app("journey")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.screenshot("01_dashboard")
        self.assertNotIn("[TRAY] no tray host", run.log())
        before = machine_proxy_state(run.run_dir)

        self.connect(run, "02_connected")

        # The servers (proxies) page, with the stand-in profile's groups (see the screenshot).
        rail = run.find(name="sideRail", role="page tab list")
        servers = run.find(name="Servers", role="page tab", within=rail)
        run.click(servers)
        run.wait_for(lambda: servers.selected, "the servers page shown")
        run.screenshot("03_proxies")
        run.click(run.find(name="Home", role="page tab", within=rail))

        # Quit from the tray: a right click on the status item opens its menu.
        centre = wait_until(self.tray.icon_centre, "the app's status item in the tray", 30)
        Atspi.generate_mouse_event(centre[0], centre[1], "b3c")
        menu = wait_until(self.tray.menu_geometry, "the tray's menu on screen", 20)
        run.screenshot("04_tray_menu", control=Region(self.tray.panel, menu))
        # Exit is the menu's last item (menus are widgets, outside the app's accessibility tree).
        Atspi.generate_mouse_event(menu[0] + menu[2] // 2, menu[1] + menu[3] - 12, "b1c")
        wait_until(lambda: run.host.poll() is not None, "the app ended by the tray's Exit", 60)
        # An exit under a frame still being drawn used to end in SIGSEGV.
        self.assertEqual(run.host.returncode, 0, "the app's exit status after the tray's Exit")
        run.stop()
        # The whole exit sequence ran before the process ended.
        self.assertIn("[EXIT] Cleanup completed", run.log())
        self.assertEqual(machine_proxy_state(run.run_dir), before, "the proxy as before the run")

        # Again up to connected; killed; the next start puts the proxy back.
        again = self.run_app("journey_killed", env={"QIRVO_RUN_DIR": run.run_dir})
        again.run_dir = run.run_dir
        self.connect(again, "05_connected_again")
        again.host.send_signal(signal.SIGKILL)
        self.assertEqual(again.stop(), -signal.SIGKILL)

        restarted = self.run_app("journey_restarted", env={"QIRVO_RUN_DIR": run.run_dir})
        restarted.run_dir = run.run_dir
        restarted.wait_for(lambda: machine_proxy_state(run.run_dir) == before, "the proxy restored by the next start",
                           timeout=60)
        restarted.find(name="start-button", role="push button", showing=True, timeout=60)
        restarted.screenshot("06_restarted")


if __name__ == "__main__":
    unittest.main()
