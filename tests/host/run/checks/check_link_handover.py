"""A second start with a login link hands the link over to the app that runs
and ends (status 0) without a window of its own; the running app, signed out
on its login page, takes the link and signs in up to the home page. A second
start without a link is no second app either: it ends at the window set-up."""
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import makerun  # noqa: E402
from makerun import MakeRunCase  # noqa: E402


def second_start(case, name, first, signed_in):
    """run-app again on the first run's directory (its instance secret, its machine)."""
    # Its start gives up looking for a window soon: the process is expected to end.
    second = makerun.MakeRun(name, signed_in=signed_in, env={"QIRVO_RUN_DIR": first.run_dir}, timeout=10)
    case.addCleanup(second.stop)
    with case.assertRaises(makerun.DriverError):
        second.start()  # it never shows a window
    try:
        code = second.host.wait(timeout=60)
    except subprocess.TimeoutExpired:
        case.fail(f"the second start still runs; see {second.artefacts}/host.log")
    second.stop()
    with open(os.path.join(second.artefacts, "host.log"), encoding="utf-8", errors="replace") as f:
        return code, f.read()


class LinkHandover(MakeRunCase):
    def test_a_second_start_hands_its_login_link_to_the_running_app(self):
        first = self.run_app("link_handover", signed_in=False)
        first.find(name="Login", role="label", showing=True, timeout=60)
        first.screenshot("01_login_page")
        self.assertNotIn("[LOGIN] 登录流程完成", first.log())

        code, log = second_start(self, "link_handover_second", first, signed_in=True)
        self.assertEqual(code, 0, log)
        self.assertIn("已将消息发送给运行中的实例", log)
        self.assertNotIn("App starting", log, "the second start went on past the hand-over")

        first.wait_for_log("收到 IPC 消息", timeout=30)
        first.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = first.find(name="sideRail", role="page tab list", timeout=60)
        home = first.find(name="Home", role="page tab", within=rail)
        first.wait_for(lambda: home.selected, "the home page's tab selected")
        first.wait_gone(name="Login", role="label", timeout=30)
        # The dashboard itself, not only the rail beside it.
        first.find(name="start-button", role="push button", showing=True, timeout=60)
        first.screenshot("02_signed_in_by_the_second_start")
        self.assertEqual(first.host.poll(), None, "the first app still runs")

        # Without a link there is nothing to hand over: the second start ends
        # once it finds the instance port held.
        code, log = second_start(self, "link_handover_plain", first, signed_in=False)
        self.assertEqual(code, 0, log)
        self.assertIn("检测到已有实例运行", log)
        self.assertEqual(first.host.poll(), None, "the first app still runs")
        self.assertEqual(first.stop(), 143)


if __name__ == "__main__":
    unittest.main()
