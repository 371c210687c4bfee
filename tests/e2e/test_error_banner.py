"""The "ERROR!" banner as the sysop sees it: the real door in a tmux pane, read back with
capture-pane.  Block letters at row 8, column 20, '#' in blinking bright white on red, and
nothing of the banner anywhere else."""

import os
import shlex
import shutil
import unittest

from callharness import BINARY, Node, SyslogSink
from tmux_sysop import TmuxPane

RED, WHITE, BRIGHT = 1, 7, 8

BANNER = [
    "####### ######  ######   #####  ######     #    ",
    "#       #     # #     # #     # #     #    #    ",
    "#       #     # #     # #     # #     #    #    ",
    "#####   ######  ######  #     # ######     #    ",
    "#       #   #   #   #   #     # #   #      #    ",
    "#       #    #  #    #  #     # #    #          ",
    "####### #     # #     #  #####  #     #    #    ",
    "                                                ",
]


@unittest.skipUnless(os.access(BINARY, os.X_OK), "the door is not built")
@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class ErrorBannerTest(unittest.TestCase):
    def setUp(self):
        self.node = None
        self.pane = None

    def tearDown(self):
        if self.pane:
            self.pane.close()
        if self.node:
            self.node.remove()

    def run_door(self, args, notice):
        script = f"cd {shlex.quote(self.node.dir)} && exec {shlex.quote(BINARY)} {args}"
        self.pane = TmuxPane("sh -c " + shlex.quote(script))
        self.assertTrue(self.pane.wait_for(lambda p: notice in p.text(), timeout=15),
                        self.pane.text())
        return self.pane.cells()

    def assert_banner(self, cells):
        for row in range(1, 20):
            for col in range(1, 81):
                ch, style = cells[row - 1][col - 1]
                inside = 8 <= row <= 15 and 20 <= col <= 67
                where = f"row {row} column {col}"
                if inside and BANNER[row - 8][col - 20] == "#":
                    self.assertEqual(ch, "#", where)
                    bright_white = style.fg == WHITE + BRIGHT or (style.fg == WHITE and style.bold)
                    self.assertTrue(bright_white, f"{where}: {style.__dict__}")
                    self.assertEqual(style.bg, RED, where)
                    self.assertTrue(style.blink, where)
                else:
                    self.assertEqual(ch, " ", where)

    def test_no_configuration_file(self):
        self.node = Node()
        notice = "No Configuration File Has Been Specified!"
        cells = self.run_door("", notice)
        self.assert_banner(cells)
        self.assertEqual("".join(c for c, _ in cells[19][19:19 + len(notice)]), notice)

    def test_no_words_leave_the_banner_and_then_a_pointer_at_help(self):
        self.node = Node()
        notice = "No Configuration File Has Been Specified!"
        self.run_door("", notice)
        self.assertTrue(self.pane.wait_for(lambda p: p.dead(), timeout=15), self.pane.text())
        lines = self.pane.lines()
        at = next(i for i, line in enumerate(lines) if notice in line)
        # The banner is still above the notice once the door has gone.
        self.assertTrue(any("#######" in line for line in lines[:at]), lines)
        hint = [line for line in lines[at + 1:] if line.strip() and "Pane is dead" not in line]
        self.assertEqual(hint, ["postmeter: no configuration file named; see postmeter --help"])
        self.assertFalse(self.node.exists("KELVAN.ERR"))

    def test_error_report_of_a_missing_drop_file(self):
        self.node = Node(first_line="MISSING\\DOOR.SYS")
        notice = "File not found  Aborting......."
        cells = self.run_door("door.cfg", notice)
        self.assert_banner(cells)
        self.assertEqual("".join(c for c, _ in cells[19][19:19 + len(notice)]), notice)

    def test_a_missing_drop_file_is_named_in_full_on_the_screen_and_in_the_log(self):
        self.node = Node(first_line="MISSING/DOOR.SYS")
        sink = SyslogSink()
        self.addCleanup(sink.close)
        looked_for = os.path.join(os.path.realpath(self.node.dir), "MISSING", "DOOR.SYS")
        script = f"cd {shlex.quote(self.node.dir)} && exec {shlex.quote(BINARY)} door.cfg"
        self.pane = TmuxPane("sh -c " + shlex.quote(script), env=sink.env())
        notice = "Drop file not found: " + looked_for
        self.assertTrue(self.pane.wait_for(lambda p: notice in p.text(), timeout=15),
                        self.pane.text())
        self.assertIn("Error reading System File!!", self.pane.lines()[18])
        lines = sink.wait_for("Kelvan: ERROR #  53 ")
        self.assertTrue(any(line.endswith("Error reading System File!! MISSING/DOOR.SYS "
                                          "(drop file not found: " + looked_for + ")") for line in lines),
                        lines)


if __name__ == "__main__":
    unittest.main()
