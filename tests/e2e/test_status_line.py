"""The sysop's side of the colour writer on a real terminal (a tmux pane): the local copy of
the page, the status line and the key help in rows 24 and 25, read back with capture-pane."""

import os
import re
import shutil
import unittest

from pty_caller import SLOW, program
from test_caller_screen import ANSI_PAGE, expected_display
from tmux_sysop import TmuxPane

DEMO = program("colorprint_demo")
# PC colour number -> ANSI colour number, as tmux reports them.
ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]
BLACK, RED, WHITE, BRIGHT_YELLOW = 0, 1, 7, 11

STATUS_24 = re.compile(r"7 \(38400\) JOHN DOE {13}Postmeter v1\.0 {25}( 45| 46)N09:35 $")
STATUS_25 = re.compile(r"G \(03-14-94\)  Sec\(0\)=110  Times On=1,234  Up:Dn=3:12 {7}HOME=Help"
                       r" {2}( 58| 57) \d\d:\d\d $")
HELP_24 = ("7 ALT-N = NEXT   ALT-X = DOS    \u2191 = Time+   \u2193 = Time-   \u2192 = Level+   "
           "\u2190 = Level- ")
HELP_25 = "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[N]  F8=Dump  F9=Display  F10=Chat "


@unittest.skipUnless(os.path.exists(DEMO), "colorprint_demo is not built")
@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class StatusLineTest(unittest.TestCase):
    def setUp(self):
        self.pane = TmuxPane(DEMO + " sysop")
        self.addCleanup(self.pane.close)
        self.assertTrue(self.pane.wait_for(lambda p: "HOME=Help" in p.text() and
                                           "To Continue" in p.text(), 10 * SLOW),
                        self.pane.text())

    def lines(self):
        return [line.ljust(80) for line in self.pane.lines()[:25]]

    def wait_rows(self, check):
        ok = self.pane.wait_for(lambda p: check([l.ljust(80) for l in p.lines()[:25]]), 5 * SLOW)
        self.assertTrue(ok, "\n".join(self.pane.lines()))

    def test_status_line_fields_and_colours(self):
        lines = self.lines()
        self.assertRegex(lines[23], STATUS_24)
        self.assertRegex(lines[24], STATUS_25)
        cells = self.pane.cells()
        for col in (0, 1):
            style = cells[23][col][1]
            self.assertEqual((style.fg, style.bg, style.blink), (BRIGHT_YELLOW, RED, False))
        for row in (23, 24):
            for col in range(2 if row == 23 else 0, 80):
                style = cells[row][col][1]
                self.assertEqual((style.fg, style.bg), (BLACK, WHITE), (row + 1, col + 1))
                self.assertEqual(style.blink, (row, col) == (23, 73), (row + 1, col + 1))

    def test_local_copy_matches_the_callers_page(self):
        self.assertEqual(self.lines()[:23], [l.ljust(80) for l in expected_display(ANSI_PAGE)[:23]])
        cells = self.pane.cells()
        for row, col, text, fg, bg, blink in ANSI_PAGE:
            if blink and fg < 8:
                continue  # see test_normal_colour_blink_matches_the_caller
            for i in range(len(text)):
                style = cells[row - 1][col - 1 + i][1]
                self.assertEqual((style.fg, style.bg, style.blink), (ANSI[fg], ANSI[bg], blink),
                                 (text, row, col + i))
        # The visible cursor stands where the door's output goes on.
        self.assertEqual(self.pane.cursor(), (23, 26 + 27, True))

    def test_normal_colour_blink_matches_the_caller(self):
        # ESC [5;36;40m comes right after the writer's closing COLOR 15,0; the local ANSI
        # interpreter keeps its own colour, so the sysop sees the blinking cyan normal, as
        # the caller does.
        cells = self.pane.cells()
        for i in range(len("dim blink")):
            style = cells[3][29 + i][1]
            self.assertEqual((style.fg, style.bg, style.blink), (ANSI[3], 0, True))

    def test_home_key_help_and_back(self):
        self.pane.send("h")
        self.wait_rows(lambda rows: rows[23] == HELP_24 and rows[24] == HELP_25)
        cells = self.pane.cells()
        self.assertEqual((cells[23][0][1].fg, cells[23][0][1].bg), (BRIGHT_YELLOW, RED))
        self.assertEqual((cells[24][11][1].fg, cells[24][11][1].bg), (BLACK, WHITE))
        # The page above is untouched.
        self.assertEqual(self.lines()[1][9:31], "Postmeter colour check")
        self.pane.send("h")
        self.wait_rows(lambda rows: STATUS_24.match(rows[23]) and STATUS_25.match(rows[24]))
        self.pane.send("q")
        self.assertTrue(self.pane.wait_for(lambda p: p.dead(), 5 * SLOW))


if __name__ == "__main__":
    unittest.main()
