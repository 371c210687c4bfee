"""make demo's sample call in tmux, as a new user runs it: the title, the key prompt and a
status row on the terminal's usual sizes, and when the door has gone, the call's last
screen (the ratio) and the demo's summary in view together, the scratch node gone."""

import os
import shlex
import shutil
import signal
import tempfile
import unittest

from callharness import BINARY, SLOW, SOURCE
from tmux_sysop import TmuxPane

DEMO = os.path.join(SOURCE, "examples", "demo.sh")
PROMPT = "PRESS [ANY] KEY TO CONTINUE"
# What stays on the terminal, top to bottom: the ratio screen, then the summary.
LAST_SCREEN = [
    "Postmeter  v1.0\u00df - posting ratio door",
    "A Posting Ratio of 10 Messages per 100 Logons or  10%  Has Been Established",
    "For Access To Certain Areas Of The Lighthouse BBS!",
    "Your Current Posting Ratio Is: 7%",
    "To Qualify For More Access You Must Increase Your Post Ratio By  3%",
    "Thank You For Using Postmeter",
    "Please wait while Lighthouse reloads.",
    "--- exit code 0",
    "--- security level before and after (DOOR.SYS line 15):",
    "    50 -> 10",
    "--- ACTIVITY.001:",
    "# POSTMETER [ 7%] executed at",
]
SHELL_PROMPT = "demo-done$"


class DemoTest(unittest.TestCase):
    def start(self, width=80, height=25, then_prompt=True):
        self.tmp = tempfile.mkdtemp(prefix="pmdemo.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        command = "sh %s %s" % (shlex.quote(DEMO), shlex.quote(BINARY))
        if then_prompt:
            # A shell's prompt takes the row after the summary, as it does after make demo.
            command = "sh -c %s" % shlex.quote("%s; printf %s; exec sleep 600"
                                               % (command, shlex.quote(SHELL_PROMPT)))
        self.pane = TmuxPane(command, width=width, height=height,
                             env={"ASAN_OPTIONS": "detect_leaks=0", "TMPDIR": self.tmp})
        self.addCleanup(self.pane.close)

    def wait_text(self, text, timeout=20):
        found = self.pane.wait_for(lambda p: text in p.text(), timeout * SLOW)
        self.assertTrue(found, "%r never appeared:\n%s" % (text, self.pane.text()))

    def scratch_nodes(self):
        return [n for n in os.listdir(self.tmp) if n.startswith("postmeter-demo.")]

    def test_every_usual_size_shows_the_call_and_keeps_its_end_in_view(self):
        # (width, height, the terminal row of the status line's level and time left)
        for width, height, status_row in ((80, 24, 24), (80, 25, 25), (100, 30, 25)):
            with self.subTest(size="%dx%d" % (width, height)):
                self.start(width, height)
                self.wait_text(PROMPT)
                lines = self.pane.lines()
                self.assertIn("P O S T M E T E R", lines[2], "\n".join(lines))
                self.assertEqual(lines[20].strip(), PROMPT.strip())
                self.assertIn("Sec(0)=50", lines[status_row - 1])
                self.assertIn("HOME=Help", lines[status_row - 1])
                # The caller's rows are all there, and nothing beyond the PC screen.
                self.assertNotIn("needs 80", self.pane.text())
                self.assertTrue(all(line.strip() == "" for line in lines[25:height]), lines)
                self.assertTrue(all(len(line.rstrip()) <= 80 for line in lines), lines)
                if height == 24:
                    # The status line's first row (node, name) gives way to the caller's.
                    self.assertNotIn("Marlo Finch", self.pane.text())
                else:
                    self.assertTrue(lines[23].startswith("1 (LOCAL) Marlo Finch"), lines[23])
                self.assertEqual(self.pane.cursor()[0], 21)

                self.pane.send("Enter")
                self.wait_text(SHELL_PROMPT)
                self.assertEqual(self.pane.tmux("display-message", "-p", "-t", "sysop",
                                                "#{alternate_on}").strip(), "0")
                lines = self.pane.lines()[:height]
                text = "\n".join(lines)
                at = [next((i for i, l in enumerate(lines) if want in l), None)
                      for want in LAST_SCREEN]
                self.assertNotIn(None, at, "%s\nmissing from:\n%s" % (
                    [w for w, i in zip(LAST_SCREEN, at) if i is None], text))
                self.assertEqual(at, sorted(at), text)
                self.assertTrue(lines[at[-1] + 1].startswith(SHELL_PROMPT), text)
                # No status line left over from the call, with the level it no longer has.
                self.assertNotIn("Sec(0)=", text)
                self.assertNotIn("HOME=Help", text)
                # The colours came along: the ratio figure is bright yellow on red.
                row = self.pane.cells()[at[3]]
                ch, style = row[lines[at[3]].index("7%")]
                self.assertEqual((ch, style.fg, style.bg), ("7", 11, 1))
                self.assertEqual(self.scratch_nodes(), [])
                self.pane.close()

    def test_a_terminal_below_80_by_24_gets_the_notice_and_the_summary(self):
        for width, height in ((80, 23), (79, 24)):
            with self.subTest(size="%dx%d" % (width, height)):
                self.start(width, height)
                self.wait_text("The sysop's screen needs 80 x 24; this terminal is %d x %d."
                               % (width, height))
                self.assertNotIn(PROMPT, self.pane.text())
                self.pane.send("Enter")  # blind, at the prompt nobody sees
                self.wait_text(SHELL_PROMPT)
                self.assertIn("    50 -> 10", self.pane.text())
                self.assertEqual(self.scratch_nodes(), [])
                self.pane.close()

    def test_ctrl_c_is_a_key_for_the_door_and_an_interrupt_ends_the_demo_cleanly(self):
        # On the door's screen Ctrl-C is a key, not an end without a write-back: the call
        # goes on to its end.
        self.start()
        self.wait_text(PROMPT)
        self.assertEqual(len(self.scratch_nodes()), 1)
        self.pane.send("C-c")  # any key ends the prompt, this one too
        self.wait_text(SHELL_PROMPT)
        self.assertIn("    50 -> 10", self.pane.text())
        self.assertEqual(self.scratch_nodes(), [])
        self.pane.close()
        # An interrupt of the demo itself (everything in the terminal's foreground) still
        # takes the scratch node, with the sample caller's password, along.
        self.start(then_prompt=False)
        self.wait_text(PROMPT)
        self.assertEqual(len(self.scratch_nodes()), 1)
        pid = int(self.pane.tmux("display-message", "-p", "-t", "sysop", "#{pane_pid}"))
        os.killpg(pid, signal.SIGINT)
        self.assertTrue(self.pane.wait_for(lambda p: p.dead(), 10 * SLOW), self.pane.text())
        self.assertEqual(self.scratch_nodes(), [])


if __name__ == "__main__":
    unittest.main()
