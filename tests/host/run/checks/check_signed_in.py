"""A fresh make run signed in by its launch link: the window shows the side
rail, the run is signed in against the stand-in backend (the login token
renewed into the user's app token, the profile fetched with it), the core
serves the profile's groups, and a rail tab changes the page."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase  # noqa: E402

REGIONS = ["Hong Kong", "Japan", "Singapore", "United States", "Taiwan", "United Kingdom"]


class SignedIn(MakeRunCase):
    def test_a_fresh_run_with_the_launch_link_is_signed_in_and_shows_the_rail(self):
        run = self.run_app("signed_in")

        rail = run.find(name="sideRail", role="page tab list")
        home = run.find(name="Home", role="page tab", within=rail)
        servers = run.find(name="Servers", role="page tab", within=rail)
        run.find(name="Me", role="page tab", within=rail)
        self.assertTrue(home.selected)
        self.assertFalse(servers.selected)
        x, y, w, h = rail.extents
        self.assertEqual((x, y), (0, 0), "the rail runs down the window's left edge")
        self.assertGreater(h, 400)

        # Signed in: the launch link's login token renewed into the user's app
        # token, and the profile fetched with that token.
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        journal = run.backend_journal()
        renewals = [e for e in journal if e["route"] == "account-refresh"]
        self.assertEqual(len(renewals), 1, journal)
        self.assertEqual(renewals[0]["headers"]["authorization"], "Bearer standin-login-token")
        self.assertEqual(renewals[0]["status"], 200)
        profiles = [e for e in journal if e["route"] == "nodes-profile"]
        self.assertTrue(profiles, "no profile fetched with the app token")
        self.assertEqual(profiles[-1]["headers"]["authorization"], "Bearer standin-app-token")
        self.assertNotIn("api-unknown", [e["route"] for e in journal])
        run.screenshot("signed_in")

        # The core serves the profile's groups and servers.
        groups = run.wait_for(lambda: [p for p in run.core_replies("getProxies") if "Hong Kong" in p],
                              "the profile's groups from the core")[-1]
        for group in ["Proxy", "Auto", "Fallback", "Streaming", "Final"] + REGIONS:
            self.assertIn(group, groups)
        servers_served = [n for n, p in groups.items() if p.get("type") in ("ss", "vmess", "trojan")]
        self.assertEqual(len(servers_served), 36)
        self.assertEqual(groups["Hong Kong"]["type"], "URLTest")
        self.assertEqual(len(groups["Hong Kong"]["all"]), 8)

        # A rail tab changes the page.
        run.click(servers)
        run.wait_for(lambda: servers.selected and not home.selected, "the Servers tab selected")
        run.screenshot("servers_tab")

        self.assertEqual(run.stop(), 143)
        log = run.log()
        self.assertIn("[SYS_PROXY] termination signal received, closing macOS system proxy", log)


if __name__ == "__main__":
    unittest.main()
