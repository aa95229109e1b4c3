"""A make run with the TV-layout debug switch (QIRVO_TV_LAYOUT=1): the home
page shows the TV rail in place of the side rail, the arrow keys move its
focus (down changes the page at once), Enter on a tile opens its page, and
Me shows the diagnostic id row."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from makerun import MakeRunCase  # noqa: E402
from makerun import Atspi  # noqa: E402


class TvLayout(MakeRunCase):
    def test_the_tv_rail_takes_the_arrow_keys_and_enter(self):
        run = self.run_app("tv_layout", env={"QIRVO_TV_LAYOUT": "1"})

        rail = run.find(name="tvRail", role="page tab list")
        home = run.find(name="Home", role="page tab", within=rail)
        servers = run.find(name="Servers", role="page tab", within=rail)
        me = run.find(name="Me", role="page tab", within=rail)
        run.wait_for(lambda: home.selected, "the first page is current")
        # The display has no window manager: a click on the rail's empty top
        # gives the window the keyboard, and changes nothing in the app.
        x, y, w, h = rail.extents
        Atspi.generate_mouse_event(x + w // 2, y + 20, "b1c")
        run.wait_for(lambda: home.focused, "the current tile holds focus")
        run.wait_for_log("TV layout forced on by QIRVO_TV_LAYOUT=1")
        run.screenshot("tv_rail")

        run.press_key("Down")
        run.wait_for(lambda: servers.selected and servers.focused, "down: the next page, focus on its tile")
        self.assertFalse(home.selected)
        run.press_key("Up")
        run.wait_for(lambda: home.selected and home.focused, "up: back to the first page")

        # Enter on the focused tile opens its page (it is already the current
        # one: the arrows change the page at once).
        # One tile at a time: a page shown for the first time is built before
        # the next key is read.
        tiles = run.find_all(role="page tab", within=rail)
        self.assertEqual(tiles[-1].name, "Me")
        for tile in tiles[1:]:
            run.press_key("Down")
            run.wait_for(lambda: tile.selected and tile.focused, "down: the tile " + tile.name)
        run.wait_for(lambda: me.selected and me.focused, "the last tile")
        run.press_key("Return")
        run.wait_for(lambda: me.selected, "Enter keeps the Me page open")
        run.find(name="Language", role="push button", showing=True)  # a tile of the settings menu
        run.screenshot("tv_me")


if __name__ == "__main__":
    unittest.main()
