"""A make run with the TV-layout debug switch (QIRVO_TV_LAYOUT=1): Me's menu
row "Plugin Marketplace" opens the TV plugins page. Its grid lists the DNS
plugin, installed, and not the rule-groups plugin, which the TV forms leave
out; the side panel's "Installed" shows the installed grid with the DNS
plugin's card."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import Atspi, MakeRunCase  # noqa: E402


class TvPluginsPage(MakeRunCase):
    def test_me_opens_the_tv_plugins_page(self):
        run = self.run_app("tv_plugins_page", env={"QIRVO_TV_LAYOUT": "1"})
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="tvRail", role="page tab list")
        # The display has no window manager: a click on the rail's empty top
        # gives the window the keyboard.
        x, y, w, h = rail.extents
        Atspi.generate_mouse_event(x + w // 2, y + 20, "b1c")
        run.click(run.find(name="Me", role="page tab", within=rail))
        entry = run.find(name="Plugin Marketplace", role="push button")  # the settings menu's tile
        run.click(entry)

        run.find(name="DNS Optimize", role="label", showing=True)
        run.find(name="Installed", role="label", showing=True)  # the card's badge and the tab
        self.assertEqual(run.find_all(name="Custom Rule Groups", role="label", showing=True), [],
                         "the rule-groups plugin is not on the TV grid")
        run.screenshot("tv_marketplace")

        # The panel's tab, left of the card's "Installed" badge.
        tab = min(run.find_all(name="Installed", role="label", showing=True), key=lambda c: c.extents[0])
        run.click(tab)
        run.wait_for(lambda: run.find_all(name="Long press to drag and reorder plugins", role="label") == [],
                     "no drag hint: the TV grid offers no reordering")
        run.find(name="DNS Optimize", role="label", showing=True)
        run.screenshot("tv_installed")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
