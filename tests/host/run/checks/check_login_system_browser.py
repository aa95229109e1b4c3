"""The web login's "Open in system browser" in a fresh make run, signed out:
the app hands the stand-in site's login address, with its local callback, to
the desktop's browser; the browser (here a stand-in `xdg-open` on the run's
PATH, which only writes down what it was asked to open) loads the site, and
the site's sign-in calls the callback with the login token, as
tools/standins/http/site/login.html does. The app then signs in and shows the
dashboard; a second call of the same callback is refused."""
import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase  # noqa: E402

# The stand-in site's login token (login.html's TOKEN).
SITE_TOKEN = "eyJhcHBfdG9rZW4iOiJzdGFuZGluLWxvZ2luLXRva2VuIiwiZXhwaXJlc19hdCI6NDEwMjQ0NDgwMH0="


def _get(url):
    """(status, body) of a GET; the status of an HTTP error too."""
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.status, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


class LoginSystemBrowser(MakeRunCase):
    def setUp(self):
        # The desktop's browser: Qt's desktop services start the first
        # `xdg-open` on PATH with the address.
        self.browser_dir = tempfile.mkdtemp(prefix="login-browser.")
        self.addCleanup(shutil.rmtree, self.browser_dir, True)
        self.opened = os.path.join(self.browser_dir, "opened.txt")
        script = os.path.join(self.browser_dir, "xdg-open")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(script, 0o755)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def test_the_browser_signs_in_through_the_local_callback(self):
        run = self.run_app("login_system_browser", signed_in=False,
                           env={"PATH": self.browser_dir + os.pathsep + os.environ.get("PATH", "")})

        run.click(run.find(name="Login", role="label", showing=True, timeout=60))
        run.find(name="Sign in", role="label", showing=True, timeout=60)
        bar = run.find(role="tool bar", showing=True)
        run.click(run.find(name="Open in system browser", role="push button", within=bar))

        urls = run.wait_for(self.opened_urls, "the browser asked to open the login address", timeout=30)
        self.assertEqual(len(urls), 1, urls)
        address = urllib.parse.urlsplit(urls[0])
        query = urllib.parse.parse_qs(address.query)
        with open(os.path.join(run.run_dir, "backend-url")) as f:
            site = urllib.parse.urlsplit(f.read().strip())
        self.assertEqual((address.scheme, address.netloc, address.path), (site.scheme, site.netloc, "/auth/login"))
        callback = query["desktop_callback_url"][0]
        nonce = query["desktop_callback_nonce"][0]
        self.assertTrue(callback.startswith("http://127.0.0.1:"), callback)
        self.assertNotIn(nonce, run.log())
        run.find(name="Login Tip", role="label", showing=True)
        run.screenshot("waiting_for_browser")

        # The browser loads the site's page, and its sign-in calls back.
        status, page = _get(urls[0])
        self.assertEqual(status, 200)
        self.assertIn("desktop_callback_url", page)
        call = callback + ("&" if "?" in callback else "?") + urllib.parse.urlencode({"nonce": nonce, "token": SITE_TOKEN})
        status, body = _get(call)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body).get("result"), "success", body)

        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list", timeout=60)
        home = run.find(name="Home", role="page tab", within=rail)
        run.wait_for(lambda: home.selected, "the dashboard's tab selected")
        run.screenshot("dashboard")
        log = run.log()
        self.assertNotIn(SITE_TOKEN, log)
        self.assertNotIn(urllib.parse.quote(SITE_TOKEN, safe=""), log)
        self.assertEqual(len(self.opened_urls()), 1)

        # The listener took its one token: the same call again gets nowhere.
        try:
            status, _ = _get(call)
        except (urllib.error.URLError, ConnectionError):
            status = None  # the listener is gone
        self.assertNotEqual(status, 200)
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
