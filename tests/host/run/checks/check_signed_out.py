"""A fresh make run without the launch link: the start-up screen gives way to
the login page, the stand-in site's web login signs the user in, and the
dashboard follows. The web page's own fields are not in the accessibility
tree (the engine keeps its tree off), so they are reached by their place in
the stand-in site's fixed layout: a centred card below the page's tool bar."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import makerun  # noqa: E402
from makerun import MakeRunCase  # noqa: E402

# Centres of the stand-in login page's email and password fields, below the
# top of the web login page's tool bar, for a window 750 wide.
EMAIL_BELOW_BAR = 247
PASSWORD_BELOW_BAR = 317


class SignedOut(MakeRunCase):
    def test_the_login_page_signs_in_through_the_web_login_and_opens_the_dashboard(self):
        run = self.run_app("signed_out", signed_in=False)

        login = run.find(name="Login", role="label", showing=True, timeout=60)
        run.screenshot("login_page")
        self.assertNotIn("[LOGIN] 登录流程完成", run.log())

        run.click(login)
        run.find(name="Sign in", role="label", showing=True, timeout=60)
        run.wait_for_log("页面可见内容检查通过", timeout=60)
        bar = run.find(role="tool bar", showing=True)
        x, y, w, _ = bar.extents
        for below, text in ((EMAIL_BELOW_BAR, "standin@example.org"), (PASSWORD_BELOW_BAR, "secret")):
            makerun.Atspi.generate_mouse_event(x + w // 2, y + below, "b1c")
            makerun.Atspi.generate_keyboard_event(0, text, makerun.Atspi.KeySynthType.STRING)
        run.screenshot("web_login")
        run.press_key("Return")

        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list", timeout=60)
        home = run.find(name="Home", role="page tab", within=rail)
        run.wait_for(lambda: home.selected, "the dashboard's tab selected")
        run.find(name="start-button", role="push button", showing=True, timeout=60)
        run.screenshot("dashboard")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
