"""make demo's sample call in tmux, as a new user runs it: when the door has gone, the
call's last screen (the ratio) is still on the terminal's normal screen."""

import os
import shlex
import unittest

from callharness import BINARY, SLOW, SOURCE
from tmux_sysop import TmuxPane

DEMO = os.path.join(SOURCE, "examples", "demo.sh")


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.pane = TmuxPane("sh %s %s" % (shlex.quote(DEMO), shlex.quote(BINARY)),
                             env={"ASAN_OPTIONS": "detect_leaks=0"})
        self.addCleanup(self.pane.close)

    def wait_text(self, text, timeout=20):
        found = self.pane.wait_for(lambda p: text in p.text(), timeout * SLOW)
        self.assertTrue(found, "%r never appeared:\n%s" % (text, self.pane.text()))

    def test_the_ratio_screen_stays_in_view_after_the_door_exits(self):
        self.wait_text("PRESS [ANY] KEY TO CONTINUE")
        self.pane.send("Enter")
        self.wait_text("--- exit code 0")
        self.assertTrue(self.pane.wait_for(lambda p: p.dead(), 10 * SLOW))
        self.assertEqual(self.pane.tmux("display-message", "-p", "-t", "sysop",
                                        "#{alternate_on}").strip(), "0")
        lines = self.pane.lines()
        ratio = [i for i, l in enumerate(lines) if "Your Current Posting Ratio Is: 7%" in l]
        self.assertEqual(len(ratio), 1, "\n".join(lines))
        self.assertTrue(any("Increase Your Post Ratio By  3%" in l for l in lines),
                        "\n".join(lines))
        self.assertTrue(any("50 -> 10" in l for l in lines), "\n".join(lines))
        # The colours came along: the ratio figure is bright yellow on red, as drawn.
        row = self.pane.cells()[ratio[0]]
        col = lines[ratio[0]].index("7%")
        ch, style = row[col]
        self.assertEqual((ch, style.fg, style.bg), ("7", 11, 1))


if __name__ == "__main__":
    unittest.main()
