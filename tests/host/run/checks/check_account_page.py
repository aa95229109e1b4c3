"""Signed in by the launch link, the rail's Me opens the account page: the
user card names the stand-in backend's user, the traffic card and the Logout
button are there, and the page refreshed the profile once when it opened."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase  # noqa: E402


class AccountPage(MakeRunCase):
    def test_me_shows_the_signed_in_user_and_logout(self):
        run = self.run_app("account_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Me", role="page tab", within=rail))

        card = run.find(name="standin", role="push button", showing=True)  # the user card: tappable
        run.find(name="Update", role="push button", showing=True)  # the traffic card's refresh
        for row in ["Buy Plan", "Tickets", "Privacy Policy", "Delete Account"]:
            run.find(name=row, role="push button")
        run.find(name="Logout", role="push button")
        run.wait_for(lambda: [e for e in run.backend_journal() if e["route"] == "account-user-info"],
                     "the profile refreshed when the page opened")
        run.screenshot("account_page")
        self.assertTrue(card.showing)
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
