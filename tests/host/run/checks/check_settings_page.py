"""Signed in, each row of Me's settings menu opens its page over the account
page, and Escape brings the account page back: Language (its languages),
Plugin Marketplace (the official plugins), Application (the diagnostic id),
Advanced configuration (General, Network and DNS; General and Network open
their own pages and come back the same way) and Other (Privacy Policy)."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import Atspi, MakeRunCase  # noqa: E402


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


def showing_named(run, name):
    return [c for c in run.find_all(name=name, showing=True) if c.extents[2] > 0]


class SettingsPage(MakeRunCase):
    def open_row(self, run, title, marker):
        """Clicks the menu row titled `title` and waits for `marker` on its page."""
        row = run.find(name=title, role="label")
        scroll_into_view(run, row)
        run.click(row)
        run.wait_for(lambda: showing_named(run, marker), f"{title}: its page shows {marker!r}")

    def come_back(self, run, marker, what):
        run.press_key("Escape")
        run.wait_for(lambda: not showing_named(run, marker), f"Escape closes {what}")

    def test_each_row_opens_its_page_and_comes_back(self):
        run = self.run_app("settings_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Me", role="page tab", within=rail))
        run.find(name="Buy Plan", role="label", showing=True)  # the menu's first row
        run.screenshot("menu")

        for title, marker in [("Language", "Japanese"), ("Plugin Marketplace", "DNS Optimize"),
                              ("Application", "Diagnostic ID"), ("Other", "Privacy Policy")]:
            with self.subTest(title):
                self.open_row(run, title, marker)
                run.screenshot("page_" + title.replace(" ", "_").lower())
                self.come_back(run, marker, title)
                run.find(name=title, role="label", showing=True)  # the menu again

        with self.subTest("Advanced configuration"):
            self.open_row(run, "Advanced configuration", "Network")
            run.find(name="DNS", role="label", showing=True)
            run.screenshot("page_advanced")
            for title, marker in [("General", "Test url"), ("Network", "System proxy")]:
                row = run.find(name=title, role="label", showing=True)
                run.click(row)
                run.wait_for(lambda: showing_named(run, marker), f"{title}: its page shows {marker!r}")
                run.screenshot("page_" + title.lower())
                self.come_back(run, marker, title)
                run.find(name="DNS", role="label", showing=True)  # the advanced page again
            self.come_back(run, "DNS", "Advanced configuration")
            run.find(name="Advanced configuration", role="label", showing=True)
        self.assertTrue(run.find_all(name="standin", role="push button"), "still the account page")


if __name__ == "__main__":
    unittest.main()
