"""The caller's screen as a real terminal shows it: the colour-code writer's page, drawn by
tests/e2e/programs/colorprint_demo on a pseudo-terminal and rendered by pyte."""

import os
import unittest

from pty_caller import PtyCaller, program

DEMO = program("colorprint_demo")
MARKERS = "@^|{}~`%*"

# (row, column, text, foreground, background, blink) of every run of text on the page.
ANSI_PAGE = [
    (2, 10, "Postmeter colour check", 14, 1, False),
    (4, 5, "blinking red", 12, 0, True),
    (4, 30, "dim blink", 3, 0, True),
    (6, 1, "Ratio ", 7, 0, False),
    (6, 7, "42", 11, 0, False),
    (6, 9, " of ", 7, 0, False),
    (6, 13, "100", 12, 0, False),
    (6, 16, ", ", 7, 0, False),
    (6, 18, "dim", 6, 0, False),
    (6, 21, " and ", 7, 0, False),
    (6, 26, "blue", 9, 0, True),
    (6, 30, " done", 7, 0, False),
    (8, 1, "first line", 10, 0, False),
    (9, 1, "second line", 11, 0, False),
    (11, 1, "XXXXX", 15, 0, False),
    (13, 36, "centred", 13, 0, False),
    (14, 70, "UPPER", 15, 4, False),
    (23, 26, " Press [", 12, 0, False),
    (23, 34, "ENTER", 15, 0, True),
    (23, 39, "] To Continue ", 12, 0, False),
]


def expected_display(runs):
    rows = [[" "] * 80 for _ in range(25)]
    for row, col, text, *_ in runs:
        rows[row - 1][col - 1:col - 1 + len(text)] = list(text)
    return ["".join(r) for r in rows]


@unittest.skipUnless(os.path.exists(DEMO), "colorprint_demo is not built")
class CallerScreenTest(unittest.TestCase):
    def run_page(self, mode):
        caller = PtyCaller([DEMO, mode])
        self.addCleanup(caller.close)
        caller.wait_for_text("To Continue")
        return caller

    def answer_and_end(self, caller, positioned=True):
        caller.send("q")
        self.assertEqual(caller.wait_exit(), 0)
        if positioned:
            self.assertEqual(caller.row_text(15)[:5], "key q")

    def test_ansi_page_has_every_text_in_its_place_and_colour(self):
        caller = self.run_page("ansi")
        self.assertEqual(caller.screen.display, expected_display(ANSI_PAGE))
        for row, col, text, fg, bg, blink in ANSI_PAGE:
            for i, cell in enumerate(caller.cells(row, col, len(text))):
                where = "%r at %d,%d" % (text, row, col + i)
                self.assertEqual((cell["fg"], cell["bg"], cell["blink"]), (fg, bg, blink), where)
                self.assertFalse(cell["reverse"] or cell["underscore"], where)
        self.assertEqual(caller.screen.bells, 1)  # the prompt's bell
        self.assertEqual(caller.screen.unknown_sgr, [])
        self.answer_and_end(caller)
        self.assertEqual(caller.cell(15, 1)["fg"], 15)

    def test_ansi_without_colour_keeps_positions_and_drops_colours(self):
        caller = self.run_page("mono")
        self.assertEqual(caller.screen.display, expected_display(ANSI_PAGE))
        for row, col, text, *_ in ANSI_PAGE:
            for i, cell in enumerate(caller.cells(row, col, len(text))):
                where = "%r at %d,%d" % (text, row, col + i)
                self.assertFalse(cell["blink"], where)
                # Only the clear's bright white on black, or the terminal's default.
                self.assertIn(cell["pyte_fg"], ("white", "default"), where)
                self.assertIn(cell["pyte_bg"], ("black", "default"), where)
        self.answer_and_end(caller)

    def test_plain_caller_receives_the_bare_texts_only(self):
        caller = self.run_page("plain")
        self.answer_and_end(caller, positioned=False)
        expected = (b"\f" + b"Postmeter colour check" + b"blinking red" + b"dim blink"
                    + b"Ratio 42 of 100, dim and blue done" + b"first line" + b"\r\n"
                    + b"second line" + b"X" * 20 + b"centred" + b"UPPER"
                    + b" Press [ENTER] To Continue " + b"\a" + b"key q\r\n")
        self.assertEqual(bytes(caller.raw), expected)

    def test_nothing_is_left_over(self):
        for mode in ("ansi", "mono", "plain"):
            with self.subTest(mode=mode):
                caller = self.run_page(mode)
                self.answer_and_end(caller, positioned=mode != "plain")
                shown = "".join(caller.screen.display)
                self.assertFalse(set(shown) & set(MARKERS), shown)
                self.assertNotIn("\x1b", shown)
                # Every escape the caller received is a complete sequence pyte understood.
                self.assertEqual(caller.screen.unknown_sgr, [])
                if mode == "plain":
                    self.assertNotIn(b"\x1b", caller.raw)


if __name__ == "__main__":
    unittest.main()
