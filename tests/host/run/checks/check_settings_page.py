"""Signed in, each row of Me's settings menu opens its page over the account
page, and both the page's back arrow and Escape bring the account page back:
Language (its languages), Plugin Marketplace (the official plugins),
Application (the diagnostic id), Advanced configuration (General, Network and
DNS; General and Network open their own pages and come back the same two
ways) and Other (Privacy Policy)."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase, scroll_into_view  # noqa: E402


def showing_named(run, name):
    return [c for c in run.find_all(name=name, showing=True) if c.extents[2] > 0]


# The two ways off a page: its bar's back arrow and the Escape key.
WAYS_BACK = ["arrow", "Escape"]


class SettingsPage(MakeRunCase):
    def open_row(self, run, title, marker):
        """Clicks the menu row titled `title` and waits for `marker` on its page."""
        row = run.find(name=title, role="label")
        scroll_into_view(run, row)
        run.click(row)
        run.wait_for(lambda: showing_named(run, marker), f"{title}: its page shows {marker!r}")

    def come_back(self, run, marker, what, way):
        if way == "arrow":
            # A sub-page's arrow lies over its page's, at the same place: the
            # click lands on the top one.
            arrows = run.wait_for(lambda: showing_named(run, "arrow_back"), f"{what}: a back arrow with a size")
            self.assertEqual({a.extents for a in arrows}, {arrows[0].extents}, f"{what}: one place for the arrow")
            self.assertEqual(arrows[0].role, "push button")
            run.click(arrows[-1])
        else:
            run.press_key("Escape")
        run.wait_for(lambda: not showing_named(run, marker), f"{way} closes {what}")

    def test_each_row_opens_its_page_and_comes_back(self):
        run = self.run_app("settings_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Me", role="page tab", within=rail))
        run.find(name="Buy Plan", role="label", showing=True)  # the menu's first row
        run.screenshot("menu")

        for title, marker in [("Language", "Japanese"), ("Plugin Marketplace", "DNS Optimize"),
                              ("Application", "Diagnostic ID"), ("Other", "Privacy Policy")]:
            for way in WAYS_BACK:
                with self.subTest(title, way=way):
                    self.open_row(run, title, marker)
                    if way == WAYS_BACK[0]:
                        run.screenshot("page_" + title.replace(" ", "_").lower())
                    self.come_back(run, marker, title, way)
                    run.find(name=title, role="label", showing=True)  # the menu again

        for way in WAYS_BACK:
            with self.subTest("Advanced configuration", way=way):
                self.open_row(run, "Advanced configuration", "Network")
                run.find(name="DNS", role="label", showing=True)
                if way == WAYS_BACK[0]:
                    run.screenshot("page_advanced")
                for title, marker in [("General", "Test url"), ("Network", "System proxy")]:
                    row = run.find(name=title, role="label", showing=True)
                    run.click(row)
                    run.wait_for(lambda: showing_named(run, marker), f"{title}: its page shows {marker!r}")
                    if way == WAYS_BACK[0]:
                        run.screenshot("page_" + title.lower())
                    self.come_back(run, marker, title, way)
                    run.find(name="DNS", role="label", showing=True)  # the advanced page again
                self.come_back(run, "DNS", "Advanced configuration", way)
                run.find(name="Advanced configuration", role="label", showing=True)
        self.assertTrue(run.find_all(name="standin", role="push button"), "still the account page")


if __name__ == "__main__":
    unittest.main()
