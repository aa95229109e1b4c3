"""Signed in by the launch link, the rail's Me opens the account page: the
user card names the stand-in backend's user, the traffic card and the Logout
button are there, and the page refreshed the profile once when it opened.
Other opens its page with Privacy Policy and Delete Account; Delete Account
opens the deletion dialog, whose Cancel closes it with the user still signed
in (it is never confirmed here)."""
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
        for row in ["Buy Plan", "Tickets", "Other"]:  # the settings menu's rows
            run.find(name=row, role="label")
        run.find(name="Logout", role="push button")
        run.wait_for(lambda: [e for e in run.backend_journal() if e["route"] == "account-user-info"],
                     "the profile refreshed when the page opened")
        run.screenshot("account_page")
        self.assertTrue(card.showing)

        run.click(run.find(name="Other", role="label"))
        run.find(name="Privacy Policy", role="push button", showing=True)
        delete = run.find(name="Delete Account", role="push button", showing=True)
        run.screenshot("other_settings_page")
        run.click(delete)
        run.find(name="Confirm Delete", role="push button", showing=True)
        run.screenshot("delete_account_dialog")
        run.click(run.find(name="Cancel", role="push button", showing=True))
        run.wait_gone(name="Confirm Delete", role="push button")
        run.find(name="Delete Account", role="push button", showing=True)  # back on the Other page
        self.assertFalse([e for e in run.backend_journal() if "delete" in e["route"]], "nothing was deleted")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
