"""Whole calls of the real door: a BBS starts `postmeter door.cfg FD` with the caller on a
pseudo-terminal or a TCP socket; the caller's screen is rendered by pyte and the drop file
the door writes back is read as the BBS would read it."""

import re
import time
import unittest

from callharness import SLOW, CallTestCase, door_sys, read_lines

ACTIVITY = re.compile(r"^      # POSTMETER \[([ -]\d+%)\] executed at \d\d:\d\d on \d\d-\d\d-\d\d $")


class CallTest(CallTestCase):
    def assertWrittenBack(self, node, level):
        """DOOR.SYS comes back whole: 52 lines, the new level, everything else as the BBS
        wrote it except the minutes left (lines 18 and 19)."""
        before = door_sys_lines_of(node)
        after = read_lines(node.path("DOOR.SYS"))
        self.assertEqual(len(after), 52)
        self.assertEqual(after[14], str(level))
        for i, (b, a) in enumerate(zip(before, after)):
            if i in (14, 17, 18):
                continue
            self.assertEqual(a, b, "DOOR.SYS line %d changed" % (i + 1))
        self.assertTrue(after[18].strip().isdigit(), after[18])
        self.assertEqual(node.sanitizer_reports(), [])


def door_sys_lines_of(node):
    return node.original.decode("cp437").split("\r\n")[:-1]


def make_node(test, level=50, times_on=40, posted=3, settings=None):
    drop = door_sys(level=level, times_on=times_on, posted=posted)
    n = test.node(drop=drop, settings=settings)
    n.original = drop
    return n


class ShortfallAnsiCall(CallTest):
    """The sample caller: 3 posts in 40 logons, ratio 7 below the required 10."""

    def test_title_prompt_ratio_screen_goodbye_and_write_back(self):
        node = make_node(self)
        c = self.call(node)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        # The probe, and behind its answer the UTF-8 test's second request.
        self.assertEqual(c.probe_seen, 2)
        # The title screen (title.scr, the ANSI one) stands above the prompt.
        self.assertIn("P O S T M E T E R", c.text())
        row, col = c.find("PRESS [ANY] KEY TO CONTINUE")
        self.assertEqual((row, col), (21, 26))
        ch, fg, bg, bold, _ = c.cell(21, 26)
        self.assertEqual((fg, bold), ("red", True))  # light red
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)

        text = c.text()
        self.assertIn("A Posting Ratio of 10 Messages per 100 Logons or", c.row(5))
        self.assertIn("Has Been Established", c.row(5))
        # The required figure sits in the gap, yellow on blue.
        r, k = c.find(" 10% ")
        self.assertEqual(r, 5)
        self.assertEqual(k, 52)
        self.assertEqual(c.cell(5, 53)[1:4], ("brown", "blue", True))
        self.assertIn("For Access To Certain Areas Of The Lighthouse BBS!", c.row(7))
        self.assertIn("Your Current Posting Ratio Is: 7%", c.row(10))
        r, k = c.find("Your Current Posting Ratio Is")
        self.assertEqual(c.cell(10, k)[2], "red")
        self.assertIn("To Qualify For More Access You Must Increase Your Post Ratio By", c.row(12))
        self.assertEqual(c.row(12)[69:73], " 3% ")
        self.assertEqual(c.cell(12, 71)[2], "red")
        self.assertIn("Thank You For Using Postmeter", text)
        self.assertIn("Please wait while Lighthouse reloads.", text)
        self.assertIn(" Postmeter  v1.0\u00df - posting ratio door", c.row(1))

        self.assertWrittenBack(node, 10)
        lines = read_lines(node.path("ACTIVITY.001"))
        self.assertEqual(len(lines), 1)
        m = ACTIVITY.match(lines[0])
        self.assertIsNotNone(m, lines[0])
        self.assertEqual(m.group(1), " 7%")

    def test_the_prompt_gives_up_after_thirty_seconds(self):
        node = make_node(self)
        c = self.call(node)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"))
        start = time.monotonic()
        self.assertEqual(c.wait_exit(timeout=60), 0)
        waited = time.monotonic() - start
        self.assertGreater(waited, 25)
        self.assertWrittenBack(node, 10)


class LevelTable(CallTest):
    """Each ending moves the level only towards its setting, inside the governed range."""

    CASES = [
        # level, times on, posted, settings, expected level, text on screen
        (15, 40, 4, None, 20, "Thank You Marlo Finch For Your Participation!"),
        (50, 40, 4, None, 50, "Thank You Marlo Finch For Your Participation!"),
        (15, 10, 7, None, 20, "Thank You Marlo Finch For Your Excellent Participation!"),
        (100, 40, 0, None, 100, None),  # at the limit: not governed, credits only
        (10, 40, 39, (60, 10, 20, 30, 10, 100, 0), 30,
         "Thank You Marlo Finch For Your Excellent Participation!"),  # 97 >= 50 first
        (5, 40, 0, (10, 10, 20, 20, 1, 100, 0), 5, None),  # demotion never raises
    ]

    def test_levels(self):
        for level, times_on, posted, settings, expected, shown in self.CASES:
            with self.subTest(level=level, posted=posted, settings=settings):
                node = make_node(self, level=level, times_on=times_on, posted=posted,
                                 settings=settings)
                c = self.call(node)
                if c.wait_text("PRESS [ANY]", timeout=8):
                    c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)
                if shown:
                    self.assertIn(shown, c.text())
                if level >= 100:
                    self.assertNotIn("Posting Ratio", c.text())
                self.assertIn("Thank You For Using Postmeter", c.text())
                self.assertWrittenBack(node, expected)
                self.assertEqual(node.exists("ACTIVITY.001"), settings is None)


class UserInfoCall(CallTest):
    USERINFO = ["Marlo F. Finch", "38400", "line three", "line four", "Y", "10:15", "line seven",
                "55", "line nine", "3", "4", "line twelve", "6", "line fourteen", "Finchy",
                "line sixteen", "100000", "200000", " 03-14-93 "]

    def test_userinfo_dat_with_its_door_sys(self):
        drop = door_sys(level=15, times_on=40, posted=4)
        node = self.node(drop=drop, first_line="USERINFO.DAT")
        node.original = drop
        node.write("USERINFO.DAT", "".join(l + "\r\n" for l in self.USERINFO).encode())
        c = self.call(node)
        self.assertEqual(c.wait_exit(), 0)
        # The name comes from USERINFO.DAT, the posts and the level from DOOR.SYS.
        self.assertIn("Thank You Marlo F. Finch For Your Participation!", c.text())
        # DOOR.SYS carries the level and the minutes left back; every other byte stays as
        # the BBS wrote it, also the lines USERINFO.DAT overrode.
        after = read_lines(node.path("DOOR.SYS"))
        self.assertEqual(after[14], "20")
        self.assertTrue(after[18].isdigit(), after[18])
        expected = door_sys_lines_of(node)
        expected[14], expected[18] = after[14], after[18]
        self.assertEqual(node.read("DOOR.SYS"),
                         "".join(l + "\r\n" for l in expected).encode("cp437"))
        after = read_lines(node.path("USERINFO.DAT"))
        self.assertEqual(len(after), 19)
        for i, (b, a) in enumerate(zip(self.USERINFO, after)):
            if i == 7:
                self.assertTrue(a.strip().isdigit(), a)  # minutes left, recomputed
            elif i == 18:
                self.assertEqual(a, b.strip())
            else:
                self.assertEqual(a, b, "USERINFO.DAT line %d" % (i + 1))


class LocalTestRun(CallTest):
    def test_local_run_on_the_sysops_terminal_writes_nothing(self):
        node = self.node()
        before = {n: node.read(n) for n in ("DOOR.SYS", "door.cfg")}
        # No FD: this terminal is the sysop's own, drawn by the door's console.
        c = self.call(node, args=("LOCAL",))
        self.assertEqual(c.wait_exit(), 0)
        # The local caller has level 0, below the governed range: the credits only, drawn
        # full-screen; the last screen stays in view on the normal screen afterwards.
        self.assertIsNotNone(c.screen.last_alternate, c.text())
        self.assertIn("posting ratio door", c.screen.last_alternate[0])
        self.assertIn("Returning you to DOS", "\n".join(c.screen.last_alternate))
        self.assertIn("Returning you to DOS", c.text())
        # The status line was drawn for the call, and is not left behind once it is over.
        self.assertIn("(LOCAL) SysOp", "\n".join(c.screen.last_alternate))
        self.assertNotIn("(LOCAL) SysOp", c.text())
        self.assertEqual({n: node.read(n) for n in before}, before)
        self.assertFalse(node.exists("ACTIVITY.001"))
        self.assertFalse(node.exists("KELVAN.ERR"))


class PlainCaller(CallTest):
    def test_no_answer_to_the_probe_means_plain_text(self):
        node = make_node(self)
        c = self.call(node, answer_probe=False)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        # title.bbs, the plain one
        self.assertIn("+-----", c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        after_probe = bytes(c.raw).split(b"\x1b[6n", 1)[1]
        self.assertNotIn(b"\x1b[", after_probe)
        # The door centres the goodbye itself: 26 blanks before "Thank You For Using".
        r, k = c.find("Thank You For Using Postmeter")
        self.assertEqual(k, 27)
        r, k = c.find("Please wait while Lighthouse reloads.")
        self.assertEqual(k, 23)  # 37 visible: 21.5 rounds to 22 blanks
        self.assertWrittenBack(node, 10)


class TelnetSocketCall(CallTest):
    def test_whole_call_over_a_socket(self):
        node = make_node(self, level=15, times_on=40, posted=4)
        c = self.call(node, transport="tcp")
        self.assertEqual(c.wait_exit(), 0)
        offered = {(cmd, opt) for cmd, opt in c.telnet_commands}
        for opt in (1, 3, 0):  # ECHO, SUPPRESS-GO-AHEAD, BINARY
            self.assertIn((251, opt), offered)
        self.assertIn("Thank You Marlo Finch For Your Participation!", c.text())
        self.assertNotIn("\xff", c.text())
        self.assertWrittenBack(node, 20)


class HangUps(CallTest):
    def test_hang_up_at_the_prompt_writes_back_and_ends(self):
        node = make_node(self)
        c = self.call(node)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"))
        c.hang_up()
        start = time.monotonic()
        self.assertEqual(c.wait_exit(timeout=10), 0)
        self.assertLess(time.monotonic() - start, 5 * SLOW)
        # No ending ran yet, but the ratio is known: the level it earns is written back.
        self.assertWrittenBack(node, 10)


class StartupEndings(CallTest):
    def test_no_configuration_file_named(self):
        # Without FD the terminal is the sysop's own: the notice is drawn there.
        node = self.node()
        original = node.read("DOOR.SYS")
        c = self.call(node, args=())
        self.assertEqual(c.wait_exit(timeout=20), 0)
        self.assertIn("No Configuration File Has Been Specified!", c.text())
        self.assertEqual(node.read("DOOR.SYS"), original)
        self.assertFalse(node.exists("KELVAN.ERR"))

    def test_configuration_problems_end_without_touching_the_drop_file(self):
        cases = [
            ("unknown drop file kind", ("door.cfg", "FD"), "C:\\BBS\\NODE1\\FOO.TXT", False),
            ("missing drop file", ("door.cfg", "FD"), "MISSING\\DOOR.SYS", True),
            ("missing door.cfg", ("nothere.cfg", "FD"), None, True),
        ]
        for name, args, first_line, logged in cases:
            with self.subTest(name):
                node = self.node(first_line=first_line)
                original = node.read("DOOR.SYS")
                c = self.call(node, args=args)
                self.assertEqual(c.wait_exit(timeout=20), 0)
                self.assertEqual(node.read("DOOR.SYS"), original)
                self.assertEqual(node.exists("KELVAN.ERR"), logged)
                if logged:
                    line = read_lines(node.path("KELVAN.ERR"))[-1]
                    self.assertRegex(line, r"^Kelvan: ERROR #  53  in Line \d+  ON "
                                           r"\d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d$")
                # Nothing reaches the caller before the line is open.
                self.assertEqual(c.raw.strip(b"\r\n "), b"", bytes(c.raw[:200]))


if __name__ == "__main__":
    unittest.main()
