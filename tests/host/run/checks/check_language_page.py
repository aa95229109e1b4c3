"""Signed in, Me's Language row opens the language page with Default marked.
Choosing Japanese closes the page and the texts switch at once (the menu's
rows, the rail's labels and the page's title); choosing デフォルト (Default)
again brings the English texts back."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase, scroll_into_view  # noqa: E402


def marked(row):
    """The row's check mark is on screen."""
    return any(c.name == "check" and c.showing and c.extents[2] > 0 for c in row.children)


def beside(rail):
    """Whether a control lies right of the rail (on the page, not a rail label)."""
    rx, _, rw, _ = rail.extents
    return lambda control: control.extents[2] > 0 and control.extents[0] >= rx + rw


def language_row(run, name):
    return run.find(name=name, role="list item", showing=True)


class LanguagePage(MakeRunCase):
    def open_language_page(self, run, row_title):
        row = run.find(name=row_title, role="label")
        scroll_into_view(run, row)
        run.click(row)

    def choose(self, run, name):
        run.click(language_row(run, name))
        run.wait_gone(name=name, role="list item")

    def test_switching_the_language_switches_the_texts_and_back(self):
        run = self.run_app("language_page")
        run.wait_for_log("[LOGIN] 登录流程完成", timeout=60)
        rail = run.find(name="sideRail", role="page tab list")
        run.click(run.find(name="Me", role="page tab", within=rail))
        run.find(name="Me", role="label", showing=True, match=beside(rail))  # the page's title

        self.open_language_page(run, "Language")
        default = language_row(run, "Default")
        run.wait_for(lambda: marked(default), "Default is marked at first")
        self.assertFalse(marked(language_row(run, "Japanese")))
        run.screenshot("language_page")

        self.choose(run, "Japanese")
        run.find(name="言語", role="label")  # the menu's Language
        run.find(name="プラグインマーケット", role="label")
        run.find(name="その他", role="label")  # Other
        self.assertEqual(run.find_all(name="Language", role="label"), [])
        run.find(name="マイページ", role="page tab", within=rail)  # the rail's Me
        run.find(name="ホーム", role="page tab", within=rail)  # the rail's Home
        self.assertEqual(run.find_all(name="Me", role="page tab", within=rail), [])
        run.find(name="マイページ", role="label", showing=True, match=beside(rail))  # the page's title
        self.assertEqual(run.find_all(name="Me", role="label", showing=True, match=beside(rail)), [])
        run.screenshot("japanese")

        self.open_language_page(run, "言語")
        japanese = language_row(run, "日本語")
        run.wait_for(lambda: marked(japanese), "Japanese is marked")
        self.assertFalse(marked(language_row(run, "デフォルト")))
        self.choose(run, "デフォルト")
        run.find(name="Language", role="label")
        run.find(name="Plugin Marketplace", role="label")
        self.assertEqual(run.find_all(name="言語", role="label"), [])
        run.find(name="Me", role="page tab", within=rail)
        self.assertEqual(run.find_all(name="マイページ", role="page tab", within=rail), [])


if __name__ == "__main__":
    unittest.main()
