"""The sysop at work: the real door with its console in a tmux pane and the caller on a
pseudo-terminal read by pyte.  The sysop answers the key prompt, moves time and level,
hangs up with F8, switches the local display, and leaves for a shell and comes back.
Also the title screen as a plain caller pages it, and an ANSI animation sent whole."""

import os
import re
import time
import unittest

from callharness import (BINARY, SLOW, CallTestCase, Node, door_sys, read_lines,
                         start_with_sysop_pane)

PROMPT = "PRESS [ANY] KEY TO CONTINUE"


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class SysopKeys(unittest.TestCase):
    def start(self, drop=None, settings=None):
        node = Node(drop=drop or door_sys(level=50, times_on=40, posted=3), settings=settings)
        self.addCleanup(node.remove)
        caller, pane = start_with_sysop_pane(self, node, PROMPT)
        caller.pump(0.3)
        return node, caller, pane

    def finish(self, node, caller, pane):
        deadline = time.monotonic() + 20 * SLOW
        while not pane.dead() and time.monotonic() < deadline:
            caller.pump(0.1)
        self.assertTrue(pane.dead(), pane.text())
        caller.pump(0.3)
        self.assertEqual(node.sanitizer_reports(), [])
        return read_lines(node.path("DOOR.SYS"))

    def test_sysop_answers_the_prompt(self):
        node, caller, pane = self.start()
        pane.send("Enter")
        lines = self.finish(node, caller, pane)
        self.assertIn("Your Current Posting Ratio Is: 7%", caller.text())
        self.assertIn("Thank You For Using Postmeter", caller.text())
        self.assertEqual(lines[14], "10")

    def test_time_and_level_keys_then_f8_hangs_up_with_goodbye(self):
        node, caller, pane = self.start()
        minutes = lambda p: int(re.search(r"(\d+) \d\d:\d\d\s*$", p.lines()[24]).group(1))
        before = minutes(pane)
        for key in ("Down", "Left", "Left"):
            pane.send(key)
            time.sleep(0.2)
        # Five minutes less shows on the status line at once; the clock's minute may tick
        # between reading the time and pressing Down, and take one more.
        self.assertTrue(pane.wait_for(lambda p: minutes(p) in (before - 5, before - 6), 5),
                        pane.text())
        self.assertIn("=48", pane.lines()[24])
        pane.send("F8")
        lines = self.finish(node, caller, pane)
        self.assertIn("Thank You For Using Postmeter", caller.text())
        self.assertNotIn("Your Current Posting Ratio", caller.text())
        # The ratio (7%) has earned the demotion level, and that is written back over the
        # sysop's own change, as the shortfall ending itself does.
        self.assertEqual(lines[14], "10")
        self.assertIn(int(lines[18]), (54, 55))

    def test_f9_switches_the_local_display_off_and_on(self):
        node, caller, pane = self.start()
        pane.send("F9")
        self.assertTrue(pane.wait_for(lambda p: p.text().strip() == "", 5), pane.text())
        # The caller's screen is not touched by the sysop's display.
        self.assertIn(PROMPT, caller.text())
        pane.send("F9")
        self.assertTrue(pane.wait_for(lambda p: "HOME=Help" in p.text(), 5), pane.text())
        caller.send(b"\r")
        lines = self.finish(node, caller, pane)
        self.assertEqual(lines[14], "10")

    def test_f5_shell_and_exit_come_back_to_the_prompt(self):
        node, caller, pane = self.start()
        pane.send("F5")
        self.assertTrue(caller.wait_text("Sysop has exited to DOS", 5), caller.text())
        pane.send("echo shell-$((6*7))", literal=True)
        pane.send("Enter")
        self.assertTrue(pane.wait_for(lambda p: "shell-42" in p.text(), 10), pane.text())
        pane.send("exit", literal=True)
        pane.send("Enter")
        self.assertTrue(caller.wait_text("I'm back", 10), caller.text())
        self.assertTrue(caller.wait_text("Press [ENTER] To Continue", 5), caller.text())
        caller.send(b"\r")
        # The screen from before the shell comes back, and the prompt waits again.
        self.assertTrue(caller.wait_text(PROMPT, 5), caller.text())
        self.assertTrue(pane.wait_for(lambda p: PROMPT in p.text() and "HOME=Help" in p.text(),
                                      10), pane.text())
        caller.send(b"\r")
        lines = self.finish(node, caller, pane)
        self.assertIn("Thank You For Using Postmeter", caller.text())
        self.assertEqual(lines[14], "10")


class TitleScreens(CallTestCase):
    def node(self, **kw):
        return super().node(drop=door_sys(level=50, times_on=40, posted=3), **kw)

    def test_a_plain_title_of_22_lines_is_paged(self):
        node = self.node()
        node.write("title.bbs", b"".join(b"title line %02d\r\n" % i for i in range(1, 23)))
        c = self.call(node, answer_probe=False)
        self.assertTrue(c.wait_text("Press [ENTER] To Continue Or [E] To Exit"), c.text())
        self.assertIn("title line 21", c.text())
        self.assertNotIn("title line 22", c.text())
        # Every paged line reaches the caller with a zero byte before its CR LF.
        self.assertIn(b"title line 01\x00\r\n", bytes(c.raw))
        shown = len(c.raw)
        c.send(b"\r")
        self.assertTrue(c.wait_text("title line 22"), c.text())
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        # A plain caller's screen is cleared with a form feed before the next page.
        rest = bytes(c.raw[shown:])
        self.assertIn(b"\x0c", rest)
        self.assertLess(rest.index(b"\x0c"), rest.index(b"title line 22"))
        self.assertNotIn(b"title line 21", rest)
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_an_ansi_animation_is_sent_whole(self):
        node = self.node()
        frames = b"\x1b[2J" + b"".join(b"\x1b[10;%dH*\x1b[D\x1b[C" % k for k in range(1, 60))
        node.write("title.scr", frames + b"\r\nend of show\r\n")
        c = self.call(node)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        # One piece: the lines joined without their ends, then the zero byte.
        self.assertIn(frames + b"end of show\x00", bytes(c.raw))
        self.assertIn("end of show", c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
