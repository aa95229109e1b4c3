"""Signed in, the rail's Servers tab shows the profile's groups; unfolding the
Proxy group and choosing DIRECT switches the node in the core and in the
header's chip; the Hong Kong servers carry their tag chips; More -> Providers
lists both providers of the profile, the proxy provider with the quota line
the stand-in core's figures give. The chips and the quota line are read from
the accessibility tree and compared with what the core served."""
import datetime
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import Atspi, MakeRunCase  # noqa: E402


def change_proxy_requests(run):
    """The changeProxy requests the core received, as (group, proxy) pairs."""
    out = []
    for entry in run.core_journal():
        if entry.get("dir") == "in" and entry.get("method") == "changeProxy":
            data = json.loads(json.loads(entry["line"])["data"])
            out.append((data.get("group-name"), data.get("proxy-name")))
    return out


def settled(run, control):
    """Waits until the control's place is the same on two polls running (an
    unfolding group moves its cards for a moment), and gives it."""
    last = [None]

    def still():
        now = control.extents
        same = now == last[0] and now[2] > 0
        last[0] = now
        return same
    run.wait_for(still, f"{control} in its place")
    return control


def inside(control, outer):
    """Whether the control lies within the outer control's extents on screen."""
    x, y, w, h = control.extents
    ox, oy, ow, oh = outer.extents
    return w > 0 and ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def choice_chip(run, header):
    """The header's chip naming the group's current proxy (a link to it)."""
    return run.find(role="link", showing=True, match=lambda c: inside(c, header))


class ProxiesPage(MakeRunCase):
    def test_servers_page_switches_a_node_and_lists_the_providers(self):
        run = self.run_app("proxies_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Servers", role="page tab", within=rail))

        # The groups, as header cards, in the profile's order.
        headers = {g: run.find(name=g, role="push button", showing=True)
                   for g in ["Proxy", "Auto", "Fallback"]}
        ys = [headers[g].extents[1] for g in ["Proxy", "Auto", "Fallback"]]
        self.assertEqual(ys, sorted(ys), "the groups in the profile's order")
        self.assertEqual(choice_chip(run, headers["Proxy"]).name, "Auto", "Proxy starts on its first member")
        run.screenshot("groups")

        # A node switch: Proxy unfolded, DIRECT chosen.
        run.click(headers["Proxy"])
        direct = settled(run, run.find(name="DIRECT", role="push button", showing=True))
        run.screenshot("unfolded")
        # On the name: the card's lower right corner tests the delay instead.
        x, y, _, _ = direct.extents
        Atspi.generate_mouse_event(x + 16, y + 12, "b1c")
        run.wait_for(lambda: ("Proxy", "DIRECT") in change_proxy_requests(run), "Proxy switched to DIRECT in the core")
        replies = run.wait_for(lambda: run.core_replies("changeProxy"), "the core's answer to the switch")
        self.assertEqual(replies[-1], "", "the core took the switch")
        # The chip shows DIRECT by its name in the language ("Bypass node").
        run.wait_for(lambda: choice_chip(run, headers["Proxy"]).name == "Bypass node", "the header's chip names DIRECT")
        run.screenshot("switched")
        run.click(headers["Proxy"])  # folded again
        run.wait_for(lambda: not run.find_all(name="DIRECT", role="push button", showing=True), "Proxy folded")

        # The tag chips of the Hong Kong servers.
        hong_kong = run.find(name="Hong Kong", role="push button", showing=True)
        run.click(hong_kong)
        card = settled(run, run.find(name="Hong Kong 01", role="push button", showing=True))
        served = run.core_replies("getProxies")[-1]
        self.assertEqual(choice_chip(run, hong_kong).name, served["Hong Kong"]["now"])
        # The card's chips, as the core serves them, drawn on the card.
        wanted = [c["content"] for c in served["Hong Kong 01"]["x-client-extra"]["chips"]]
        self.assertEqual(wanted, ["IPLC", "x1.5"])
        for label in wanted:
            run.wait_for(lambda: run.find_all(name=label, role="label", showing=True, match=lambda c: inside(c, card)),
                         f"the chip {label} on Hong Kong 01")
        self.assertIn("🇯🇵 Japan 01", served["Japan"]["all"])
        run.screenshot("chips")

        # More -> Providers: both providers, the proxy one with its quota.
        run.click(run.find(name="proxiesMoreButton", showing=True))
        run.click(run.find(name="Providers", role="label", showing=True))
        run.find(name="Backup Nodes", role="label", showing=True)
        run.find(name="Ad Block", role="label", showing=True)
        run.find(name="Proxy providers", role="label", showing=True)
        rules = run.find(name="Rule providers", role="label", showing=True)
        # The quota line of the figures the core reports for Backup Nodes
        # only: used (upload and download) over the total, then the expiry.
        served = {p["name"]: p for p in json.loads(run.core_replies("getExternalProviders")[-1])}
        info = served["Backup Nodes"]["subscription-info"]
        self.assertNotIn("subscription-info", served["Ad Block"])
        expire = datetime.datetime.fromtimestamp(info["Expire"]).strftime("%Y-%m-%d")
        line = f"{(info['Upload'] + info['Download']) // 2**30}GB / {info['Total'] // 2**30}GB · {expire}"
        self.assertEqual(line, "48GB / 200GB · 2030-01-01")
        quota = run.find(name=line, role="label", showing=True)
        backup = run.find(name="Backup Nodes", role="label", showing=True)
        self.assertTrue(backup.extents[1] < quota.extents[1] < rules.extents[1], "the line is Backup Nodes' own")
        self.assertEqual(len([c for c in run.find_all(role="label", showing=True) if "GB /" in c.name]), 1,
                         "no quota line for Ad Block")
        run.screenshot("providers")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
