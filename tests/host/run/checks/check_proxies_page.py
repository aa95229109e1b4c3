"""Signed in, the rail's Servers tab shows the profile's groups; unfolding the
Proxy group and choosing DIRECT switches the node in the core; the Hong Kong
servers carry their tag chips; More -> Providers lists both providers of the
profile, the proxy provider with the quota the stand-in core reports.
Labels inside a card's or a row's button are out of the accessibility tree:
what they show is read from the core's replies and seen in the pictures."""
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
        run.screenshot("switched")
        run.click(headers["Proxy"])  # folded again
        run.wait_for(lambda: not run.find_all(name="DIRECT", role="push button", showing=True), "Proxy folded")

        # The tag chips of the Hong Kong servers.
        hong_kong = run.find(name="Hong Kong", role="push button", showing=True)
        run.click(hong_kong)
        settled(run, run.find(name="Hong Kong 01", role="push button", showing=True))
        # The chips sit inside the card's button, out of the accessibility
        # tree: the core serves them as the profile wrote them (the picture
        # shows them drawn).
        served = run.core_replies("getProxies")[-1]
        self.assertEqual([c["content"] for c in served["Hong Kong 01"]["x-client-extra"]["chips"]], ["IPLC", "x1.5"])
        self.assertIn("🇯🇵 Japan 01", served["Japan"]["all"])
        run.screenshot("chips")

        # More -> Providers: both providers, the proxy one with its quota.
        run.click(run.find(name="proxiesMoreButton", showing=True))
        run.click(run.find(name="Providers", role="label", showing=True))
        run.find(name="Backup Nodes", role="label", showing=True)
        run.find(name="Ad Block", role="label", showing=True)
        run.find(name="Proxy providers", role="label", showing=True)
        run.find(name="Rule providers", role="label", showing=True)
        # The quota line sits inside the row's button, out of the accessibility
        # tree: the core reports it for Backup Nodes only (the picture shows it).
        served = {p["name"]: p for p in json.loads(run.core_replies("getExternalProviders")[-1])}
        self.assertEqual(served["Backup Nodes"]["subscription-info"]["Total"], 200 * 2**30)
        self.assertNotIn("subscription-info", served["Ad Block"])
        run.screenshot("providers")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
