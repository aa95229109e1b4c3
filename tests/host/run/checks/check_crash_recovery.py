"""A start-up that fails before the interface (the native library cannot be
loaded, so the start-up context fails) is recorded with the source "Zone"
and ends the process with exit code 1, without a window. The next start shows
only the crash page in the 750 x 600 window; "Acknowledged, Continue"
acknowledges the record and the normal interface follows in the same window;
the record is then offered to the stand-in crash collector."""
import glob
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import makerun  # noqa: E402
from makerun import MakeRunCase  # noqa: E402


def crash_log(run_dir):
    paths = glob.glob(os.path.join(run_dir, "**", "crash_log.json"), recursive=True)
    if not paths:
        return None
    with open(paths[0]) as f:
        return json.load(f)


def crash_reports(run_dir):
    """The envelopes the stand-in crash collector received (its journal)."""
    path = os.path.join(run_dir, "crash-journal.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class CrashRecovery(MakeRunCase):
    def test_a_failed_start_exits_1_and_the_next_start_shows_the_crash_page(self):
        failed = makerun.MakeRun("crash_recovery_failed", signed_in=False,
                                 env={"QIRVO_VUVADAR_PATH": "/nonexistent/libvuvadar.so"})
        self.addCleanup(failed.stop)
        with self.assertRaises(makerun.DriverError):
            failed.start()  # it never shows a window
        self.assertEqual(failed.host.wait(timeout=30), 1)
        record = crash_log(failed.run_dir)
        self.assertIsNotNone(record, "no crash_log.json")
        self.assertEqual(record["source"], "Zone")
        self.assertFalse(record.get("acknowledged_at"))

        run = self.run_app("crash_recovery", env={"QIRVO_RUN_DIR": failed.run_dir})
        page = run.find(name="Application Crash Report", role="label", showing=True, timeout=60)
        run.find(name="Previous crash detected", role="label", showing=True)
        _, _, w, h = run.window().extents
        self.assertEqual((w, h), (750, 600))
        self.assertNotIn("Starting UI", run.log())
        run.screenshot("crash_page")

        run.click(run.find(name="Acknowledged, Continue", role="push button", showing=True))
        run.wait_gone(name="Previous crash detected", role="label", timeout=30)
        run.find(name="sideRail", role="page tab list", timeout=60)
        # The normal start offers the record to the crash collector that make
        # run starts (the event sample rate decides whether it is sent): sent,
        # the local file goes; else it stays, acknowledged, for the next start.
        run.wait_for(lambda: "崩溃日志补报" in run.log(), "the crash log's resend to end")
        if "崩溃日志补报成功，已清理本地文件" in run.log():
            self.assertIsNone(crash_log(failed.run_dir), "the crash log left after it was sent")
            reports = crash_reports(failed.run_dir)
            self.assertTrue(any(record["error"] in json.dumps(r.get("items"), ensure_ascii=False) for r in reports),
                            f"no envelope names the recorded error {record['error']!r}: {reports}")
        else:
            self.assertTrue(crash_log(failed.run_dir).get("acknowledged_at"))
        _, _, w, h = run.window().extents
        self.assertEqual((w, h), (750, 600))
        run.screenshot("after_continue")
        self.assertIsNotNone(page)
        self.assertEqual(run.stop(), 143)


if __name__ == "__main__":
    unittest.main()
