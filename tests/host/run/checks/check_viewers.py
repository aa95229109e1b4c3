"""Signed in, with the stand-in core reporting generated connections: Me's
menu row "Application" opens the application settings, whose "Show Logs" and
"Show Connections" switches add Logs and Connections to the rail, there once
the page's back arrow has brought the account page back. Logs shows the app's
own lines, live, with their count; Connections lists the core's connections on
its Active tab and the ones it saw on its Requests tab."""
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import SOURCE_DIR, MakeRunCase, scroll_into_view  # noqa: E402

GENERATED = 30


def switch_of(run, title):
    """The switch of the settings row titled `title` (the switch has no name
    of its own: it sits beside the row's title)."""
    def find():
        for row in run.find_all(role="list item"):
            children = row.children
            if any(c.name == title for c in children):
                return next((c for c in children if c.role == "check box"), None)
        return None
    return run.wait_for(find, f"the switch of {title!r}")


def back_arrow(run):
    """The back arrow of the page on top: the one drawn with a size."""
    def find():
        arrows = [c for c in run.find_all(name="arrow_back", role="push button", showing=True)
                  if c.extents[2] > 0 and c.extents[3] > 0]
        return arrows[0] if len(arrows) == 1 else None
    return run.wait_for(find, "one back arrow with a size")


def core_scenario():
    """make run's own core scenario with generated connections added."""
    with open(os.path.join(SOURCE_DIR, "tools/standins/core/scenarios/run.json"), encoding="utf-8") as f:
        scenario = json.load(f)
    scenario["generatedConnections"] = {"count": GENERATED, "replacePerCall": 2, "seed": 7}
    return json.dumps(scenario)


class Viewers(MakeRunCase):
    def test_the_settings_switches_add_the_logs_and_connections_viewers(self):
        run = self.run_app("viewers", env={"QIRVO_STANDIN_SCENARIO": core_scenario()})
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        self.assertFalse(run.find_all(name="Logs", role="page tab", within=rail), "no Logs entry while off")
        run.click(run.find(name="Me", role="page tab", within=rail))
        entry = run.find(name="Application", role="label")
        scroll_into_view(run, entry)
        run.click(entry)

        for title in ["Show Logs", "Show Connections"]:
            switch = switch_of(run, title)
            scroll_into_view(run, switch)
            run.click(switch)
            run.wait_for(lambda: switch.checked, f"{title} on")
        run.screenshot("application_settings")
        run.click(back_arrow(run))
        run.wait_for(lambda: not run.find_all(name="Show Logs", showing=True), "the page's arrow closes it")
        run.find(name="standin", role="push button", showing=True)  # the account page again
        for entry in ["Logs", "Connections"]:
            run.wait_for(lambda: run.find_all(name=entry, role="page tab", within=rail, showing=True),
                         f"{entry} on the rail")
        run.click(run.find(name="Logs", role="page tab", within=rail))
        counted = run.find(role="label", showing=True, match=lambda c: c.name.endswith(" lines"))
        run.wait_for(lambda: not counted.name.startswith("0 "), "the app's own lines counted")
        run.find(name="Live", role="label", showing=True)
        run.screenshot("logs")

        run.click(run.find(name="Connections", role="page tab", within=rail))
        run.find(name="Active", role="page tab", showing=True)
        run.wait_for(lambda: len(run.find_all(role="label", match=lambda c: "://" in c.name,
                                              showing=True)) > 3,
                     "the core's connections listed")
        run.screenshot("connections_active")
        core_journal = os.path.join(run.run_dir, "core-journal.jsonl")

        def polls():
            with open(core_journal, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
            return sum(1 for e in entries if e.get("dir") == "out" and e.get("method") == "getConnections")
        run.wait_for(lambda: polls() >= 3, "the page polls the core once a second")
        run.click(run.find(name="Requests", role="page tab", showing=True))
        run.wait_for(lambda: len(run.find_all(role="label", match=lambda c: "://" in c.name,
                                              showing=True)) > 3,
                     "the connections seen, on the Requests tab")
        run.screenshot("connections_requests")
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
