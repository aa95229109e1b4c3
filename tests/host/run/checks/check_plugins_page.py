"""Signed in, Me's menu row "Plugin Marketplace" opens the plugins page: the
marketplace lists the official plugins, both preinstalled and so offered for
"Uninstall", and the installed tab lists them too."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase, scroll_into_view  # noqa: E402


class PluginsPage(MakeRunCase):
    def test_me_opens_the_marketplace_with_the_official_plugins(self):
        run = self.run_app("plugins_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Me", role="page tab", within=rail))
        entry = run.find(name="Plugin Marketplace", role="label")
        scroll_into_view(run, entry)
        run.click(entry)

        run.find(name="DNS Optimize", role="label", showing=True)
        run.find(name="Custom Rule Groups", role="label", showing=True)
        run.screenshot("marketplace")
        run.wait_for(lambda: len(run.find_all(name="Uninstall", role="push button", showing=True)) == 2,
                     "both official plugins shown as installed")
        run.click(run.find(name="Installed", role="page tab", showing=True))
        run.wait_for(lambda: len(run.find_all(name="DNS Optimize", role="label")) >= 2,
                     "the DNS plugin's card on the installed tab as well")
        hint = run.find(name="Long press to drag and reorder plugins", role="label")
        wx = run.window().extents[0]
        run.wait_for(lambda: hint.extents[0] - wx < 40, "the installed tab swiped in")
        run.screenshot("installed")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
