"""A caller below the required ratio, on the real door: whatever ends the call once the
ratio is known (a hang-up, SIGHUP, SIGTERM, the sysop's F8, the time limit), the drop file
gets the level the ratio earns; the title's key prompt ends on any key; the PAUSE word
holds the shortfall screen; a drop file without a post count is named in the system log.
Callers on a pseudo-terminal and on a telnet socket, screens read back with pyte, the
sysop's console in tmux through `postmeter --attach`."""

import os
import select
import shlex
import signal
import time
import unittest

from callharness import (BINARY, SLOW, CallTestCase, OwnRuntimeDir, SyslogSink, door_sys,
                         read_lines)
from tmux_sysop import TmuxPane

PROMPT = "PRESS [ANY] KEY TO CONTINUE"
RATIO_LINE = "Your Current Posting Ratio Is:"
# The sample title screen's own text, as the caller's terminal shows it.
TITLE_TEXT = "P O S T M E T E R   -   the posting ratio of this board"
SHORTFALL = "To Qualify For More Access You Must Increase Your Post Ratio By"
GOODBYE = "Thank You For Using Postmeter"
# The sample DOOR.SYS: level 50, 3 posts in 40 logons (7%), below the required 10%, so the
# ratio earns the demotion level, 10.
LEVEL, EARNED = 50, "10"
TRANSPORTS = ("pty", "tcp")


def level_written(node):
    return read_lines(node.path("DOOR.SYS"))[14]


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class EarnedLevelAtEveryEnd(CallTestCase):
    """The call ended at the title's prompt, before the ratio screen."""

    def at_prompt(self, transport, drop=None):
        node = self.node(drop=drop)
        c = self.call(node, transport=transport)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        return node, c

    def finish(self, node, c):
        self.assertEqual(c.wait_exit(), 0, c.text())
        self.assertNotIn(RATIO_LINE, c.text())
        self.assertEqual(level_written(node), EARNED)
        self.assertFalse(node.exists("KELVAN.ERR"))
        self.assertEqual(node.sanitizer_reports(), [])

    def test_hang_up_and_signals(self):
        ends = {
            "hang-up": lambda c: c.hang_up(),
            "SIGHUP": lambda c: os.kill(c.proc.pid, signal.SIGHUP),
            "SIGTERM": lambda c: os.kill(c.proc.pid, signal.SIGTERM),
        }
        for transport in TRANSPORTS:
            for name, end in ends.items():
                with self.subTest(transport=transport, end=name):
                    node, c = self.at_prompt(transport)
                    c.pump(0.3)
                    end(c)
                    self.finish(node, c)

    def test_time_limit(self):
        # One minute left: the first time check at the prompt ends the call.
        drop = door_sys().decode("cp437").split("\r\n")
        drop[18] = "1"
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                node = self.node(drop="\r\n".join(drop).encode("cp437"))
                c = self.call(node, transport=transport)
                self.assertTrue(c.wait_text("Sorry, But Your Time Has Expired!"), c.text())
                self.finish(node, c)


class AttachedConsole(OwnRuntimeDir, CallTestCase):
    """A sysop's console on a running call, each test with a runtime directory of its own."""

    def attached(self, transport):
        node = self.node()
        c = self.call(node, transport=transport)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        pane = TmuxPane("sh -c " + shlex.quote("%s --attach 1; sleep 300" % shlex.quote(BINARY)),
                        env={"XDG_RUNTIME_DIR": self.xdg})
        self.addCleanup(pane.close)
        self.wait_pane(pane, c, lambda p: PROMPT in p.text() and "HOME=Help" in p.text())
        return node, c, pane


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class SysopEndsTheCall(AttachedConsole):
    def test_f8_at_the_prompt_writes_the_earned_level_over_the_sysops_own(self):
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                node, c, pane = self.attached(transport)
                # The sysop's level keys stay hot at the prompt and do not end it.
                pane.send("Right")
                self.wait_pane(pane, c, lambda p: "Sec(0)=51" in p.lines()[24])
                c.pump(0.5)
                self.assertIn(PROMPT, c.text())
                pane.send("F8")
                self.assertEqual(c.wait_exit(), 0, c.text())
                self.assertIn(GOODBYE, c.text())
                self.assertNotIn(RATIO_LINE, c.text())
                self.assertEqual(level_written(node), EARNED)
                self.assertEqual(node.sanitizer_reports(), [])


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class AnyKeyEndsThePrompt(AttachedConsole):
    def test_the_callers_space_letter_and_esc(self):
        for transport in TRANSPORTS:
            for key in (b" ", b"q", b"\x1b"):
                with self.subTest(transport=transport, key=key):
                    node = self.node()
                    c = self.call(node, transport=transport)
                    self.assertTrue(c.wait_text(PROMPT), c.text())
                    c.send(key)
                    # Well inside the prompt's own 30-second time-out.
                    self.assertTrue(c.wait_text(RATIO_LINE, 5), c.text())
                    self.assertEqual(c.wait_exit(), 0, c.text())
                    self.assertIn(SHORTFALL, c.text())
                    self.assertEqual(level_written(node), EARNED)

    def test_a_late_answer_to_the_ansi_probe_is_no_key(self):
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                node = self.node()
                c = self.call(node, transport=transport)
                self.assertTrue(c.wait_text(PROMPT), c.text())
                c.send(b"\x1b[12;40R")
                c.pump(1.0)
                self.assertNotIn(RATIO_LINE, c.text())
                self.assertIn(PROMPT, c.text())
                c.send(b" ")
                self.assertTrue(c.wait_text(RATIO_LINE, 5), c.text())
                self.assertEqual(c.wait_exit(), 0, c.text())

    def test_the_sysops_letter(self):
        node, c, pane = self.attached("pty")
        pane.send("x", literal=True)
        self.assertTrue(c.wait_text(RATIO_LINE, 5), c.text())
        self.assertEqual(c.wait_exit(), 0, c.text())
        self.assertEqual(level_written(node), EARNED)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class PauseWord(CallTestCase):
    def seconds_on_screen(self, args):
        """Seconds from the shortfall line's appearing to the goodbye's."""
        node = self.node()
        c = self.call(node, args=args)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        c.send(b"\r")
        self.assertTrue(c.wait_text(SHORTFALL), c.text())
        shown = time.monotonic()
        self.assertTrue(c.wait_text(GOODBYE), c.text())
        gone = time.monotonic()
        self.assertEqual(c.wait_exit(), 0, c.text())
        self.assertEqual(level_written(node), EARNED)
        return gone - shown

    def test_pause_holds_the_shortfall_screen_three_seconds(self):
        for word in ("PAUSE", "pause", "Pause"):
            with self.subTest(word=word):
                self.assertGreaterEqual(self.seconds_on_screen(("door.cfg", "FD", word)), 2.9)

    def test_without_it_the_goodbye_follows_at_once(self):
        self.assertLess(self.seconds_on_screen(("door.cfg", "FD")), 1.5 * SLOW)

    def goodbye_bytes(self, relay_as_wwiv):
        """The bytes from the goodbye on, as a caller gets them through a relay.  WWIV's
        relay reads one byte per select() and asks before every read whether the door has
        exited: from that moment on it reads nothing more, and what the door sent last and
        the pseudo-terminal still holds never reaches the caller.  This one passes each byte
        on in a quarter of a millisecond, as a relay sending each to a caller's socket."""
        node = self.node()
        c = self.call(node, args=("door.cfg", "FD", "PAUSE"))
        self.assertTrue(c.wait_text(PROMPT), c.text())
        c.send(b"\r")
        # The shortfall screen stays 3 seconds: the goodbye is not sent yet.
        self.assertTrue(c.wait_text(SHORTFALL), c.text())
        if relay_as_wwiv:
            while c.running():
                if select.select([c.fd], [], [], 0.01)[0]:
                    try:
                        byte = os.read(c.fd, 1)
                    except OSError:
                        break
                    c.raw += byte
                    c._feed(byte)
                    time.sleep(0.00025)
            self.assertEqual(c.proc.wait(10 * SLOW), 0)  # nothing more is read
        else:
            self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(level_written(node), EARNED)
        start = c.raw.find(b"Thank You For Using")
        self.assertGreaterEqual(start, 0, c.text())
        return c.raw[start:], c

    def test_pause_lets_a_relay_that_stops_at_the_doors_exit_take_the_whole_goodbye(self):
        whole, _ = self.goodbye_bytes(relay_as_wwiv=False)
        got, c = self.goodbye_bytes(relay_as_wwiv=True)
        self.assertEqual(got, whole)
        self.assertIn("Please wait while Lighthouse reloads.", c.text())


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class MissingPostCount(CallTestCase):
    WARNING = "no count of messages posted"

    def logged(self, drop, level=LEVEL):
        """The system log's lines of one call, all of them: the door has ended when it is read."""
        sink = SyslogSink()
        self.addCleanup(sink.close)
        node = self.node(drop=drop)
        c = self.call(node, env=sink.env())
        if level >= 10:
            self.assertTrue(c.wait_text(PROMPT), c.text())
            c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0, c.text())
        while select.select([sink.sock], [], [], 0.2)[0]:
            sink.lines.append(sink.sock.recv(65536).decode("cp437"))
        return node, sink.lines

    def test_a_31_line_door_sys_is_named_once(self):
        node, lines = self.logged(door_sys(posted=0, lines=31))
        warnings = [l for l in lines if self.WARNING in l]
        self.assertEqual(len(warnings), 1, lines)
        self.assertIn("DOOR.SYS", warnings[0])
        self.assertIn("line 52", warnings[0])

    def test_none_for_a_52_line_file_with_no_posts_nor_for_an_ungoverned_caller(self):
        for drop, level in ((door_sys(posted=0), LEVEL), (door_sys(level=5, lines=31), 5)):
            with self.subTest(level=level):
                _, lines = self.logged(drop, level)
                self.assertEqual([l for l in lines if self.WARNING in l], [], lines)


if __name__ == "__main__":
    unittest.main()
