"""make run opens on the dashboard: the start button, found by its name,
starts the stand-in core's VPN and its label follows ("Connected" with the
running time), and a second press stops it again."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase  # noqa: E402


class Dashboard(MakeRunCase):
    def test_the_start_button_starts_and_stops_the_core(self):
        run = self.run_app("dashboard")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        button = run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.wait_for(lambda: button.description == "Disconnected", "the button ready and disconnected")
        run.screenshot("dashboard_stopped")

        run.click(button)
        run.wait_for(lambda: button.description == "Connected", "the VPN connected", timeout=60)
        run.find(name="Connected", role="label", showing=True)
        run.screenshot("dashboard_running")

        run.click(button)
        run.wait_for(lambda: button.description == "Disconnected", "the VPN stopped again", timeout=60)
        run.screenshot("dashboard_stopped_again")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
