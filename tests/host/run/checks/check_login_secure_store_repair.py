"""The secure store damaged between two make runs of one machine (one run
directory): a first run signs in and stores the session; the second starts
after the damage, signed out, on the login page.

- A store file that no longer opens is moved aside by the host at the first
  load (logged), so the login page has nothing to repair and offers no repair;
  the web login signs in again into a fresh store.
- A key store that cannot be read leaves the store unreadable and unhealed:
  the login page offers "修复安全存储". While the key store still fails the
  repair fails (its error dialog; the button stays); once the key store
  answers again the repair moves the store aside, the button goes, and the web
  login signs in.

The web page's fields are reached by their place in the stand-in site's fixed
layout, as in check_signed_out.py."""
import glob
import os
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import makerun  # noqa: E402
from makerun import MakeRun, MakeRunCase  # noqa: E402

# Centres of the stand-in login page's email and password fields, below the
# top of the web login page's tool bar, for a window 750 wide.
EMAIL_BELOW_BAR = 247
PASSWORD_BELOW_BAR = 317
REPAIR = "修复安全存储"


class SecureStoreRepair(MakeRunCase):
    def signed_in_machine(self, name):
        """A run directory whose store holds a signed-in session (the first run, ended)."""
        first = self.run_app(name + "_first")
        first.find(name="sideRail", role="page tab list", timeout=60)
        first.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        self.assertEqual(first.stop(), 143)
        store = os.path.join(first.run_dir, "app-support", "secure_storage.dat")
        keys = glob.glob(os.path.join(first.run_dir, "app-support.keys", "*.pem"))
        self.assertTrue(os.path.getsize(store) > 0)
        self.assertEqual(len(keys), 1, keys)
        return first.run_dir, store, keys[0]

    def second_run(self, name, run_dir):
        """The same machine started again, without the launch link."""
        run = MakeRun(name, signed_in=False, env={"QIRVO_RUN_DIR": run_dir})
        self.addCleanup(run.stop)
        run.start()
        self.addCleanup(self._keep_on_failure, run)
        return run

    def sign_in_on_the_web_login(self, run, no_repair_offered=False):
        run.click(run.find(name="Login", role="label", showing=True, timeout=60))
        run.find(name="Sign in", role="label", showing=True, timeout=60)
        run.wait_for_log("页面可见内容检查通过", timeout=60)
        if no_repair_offered:
            self.assertTrue(run.find_all(name="Login", role="label"))
            self.assertEqual(run.find_all(name=REPAIR, role="push button"), [])
        bar = run.find(role="tool bar", showing=True)
        x, y, w, _ = bar.extents
        for below, text in ((EMAIL_BELOW_BAR, "standin@example.org"), (PASSWORD_BELOW_BAR, "secret")):
            makerun.Atspi.generate_mouse_event(x + w // 2, y + below, "b1c")
            makerun.Atspi.generate_keyboard_event(0, text, makerun.Atspi.KeySynthType.STRING)
        run.press_key("Return")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list", timeout=60)
        home = run.find(name="Home", role="page tab", within=rail)
        run.wait_for(lambda: home.selected, "the dashboard's tab selected")

    def archives(self, store):
        return glob.glob(store + ".corrupt.*")

    def test_a_damaged_store_file_is_moved_aside_by_the_host_and_no_repair_is_offered(self):
        run_dir, store, _ = self.signed_in_machine("store_file")
        with open(store, "rb") as f:
            sealed = f.read()
        with open(store, "wb") as f:
            f.write(sealed[: len(sealed) // 2])

        run = self.second_run("store_file", run_dir)
        run.find(name="Login", role="label", showing=True, timeout=60)
        run.wait_for_log("macOS 加密存储无法解密，已自动归档重建", timeout=30)
        archives = self.archives(store)
        self.assertEqual(len(archives), 1, archives)
        with open(archives[0], "rb") as f:
            self.assertEqual(f.read(), sealed[: len(sealed) // 2])
        run.screenshot("login_page")

        # Checked under the web login (the login page stays in the tree): the
        # page's question went to the host's queue long before.
        self.sign_in_on_the_web_login(run, no_repair_offered=True)
        self.assertEqual(run.stop(), 143)
        self.assertEqual(len(self.archives(store)), 1)

    def test_an_unreadable_key_store_is_offered_the_repair_which_works_once_the_key_store_answers(self):
        run_dir, store, key = self.signed_in_machine("key_store")
        with open(key, "rb") as f:
            pem = f.read()
        # A key item the key store cannot read (a directory where its file was).
        os.remove(key)
        os.mkdir(key)
        with open(os.path.join(key, "item"), "w") as f:
            f.write("x")

        run = self.second_run("key_store", run_dir)
        repair = run.find(name=REPAIR, role="push button", showing=True, timeout=60)
        run.screenshot("repair_offered")

        # Still unreadable: the repair fails, its error shows, the button stays.
        run.click(repair)
        run.click(run.find(name="Reset", role="push button", showing=True))
        run.wait_for_log("[ASYNC_GUARD] 修复安全存储: ChannelError(MAC_ENCRYPTED_SECURE_STORAGE", timeout=30)
        error = run.find(name="Confirm", role="push button", showing=True)
        run.screenshot("repair_failed")
        run.click(error)
        run.wait_gone(name="Confirm", role="push button")
        run.find(name=REPAIR, role="push button", showing=True)
        self.assertEqual(self.archives(store), [])

        # The key store answers again: the repair moves the store aside.
        shutil.rmtree(key)
        with open(key, "wb") as f:
            f.write(pem)
        os.chmod(key, 0o600)
        run.click(run.find(name=REPAIR, role="push button", showing=True))
        run.click(run.find(name="Reset", role="push button", showing=True))
        run.wait_for_log("[MSG] message: 安全存储已重置，请重新启动应用", timeout=30)
        run.wait_gone(name=REPAIR, role="push button", timeout=30)
        self.assertEqual(len(self.archives(store)), 1)
        run.screenshot("repaired")

        self.sign_in_on_the_web_login(run)
        self.assertTrue(os.path.exists(store))
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
