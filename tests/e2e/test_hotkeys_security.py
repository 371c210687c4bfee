"""The caller can never reach the sysop's hot keys. The real door waits at its key prompt
while the caller sends one of the byte sequences that common terminals send for the
arrows, Home, F3..F10, Alt-X, Alt-N and Esc (and the BIOS key codes themselves as raw
bytes): the prompt ends, as it does for any key, and nothing else happens.
The caller's screen is read with pyte, the drop file as the BBS reads it. Runs with a
sysop's console in a tmux pane show that the same keys from the sysop's own keyboard do
act, and that a chat is one shared screen after which both screens come back."""

import os
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from callharness import (BINARY, SLOW, Call, Node, door_sys, read_lines,
                         start_with_sysop_pane)

# Level 5 is governed (lowest governed level 1) but never demoted (demotion level 10), so
# a level key that acted would show in the level written back.
SETTINGS = [10, 10, 20, 20, 1, 100, 0]
LEVEL = 5

TERMINAL_KEYS = {
    "Up": [b"\x1b[A", b"\x1bOA"],
    "Down": [b"\x1b[B", b"\x1bOB"],
    "Right": [b"\x1b[C", b"\x1bOC"],
    "Left": [b"\x1b[D", b"\x1bOD"],
    "Home": [b"\x1b[H", b"\x1b[1~", b"\x1bOH", b"\x1b[7~"],
    "F3": [b"\x1bOR", b"\x1b[13~", b"\x1b[[C"],
    "F4": [b"\x1bOS", b"\x1b[14~", b"\x1b[[D"],
    "F5": [b"\x1b[15~", b"\x1b[[E", b"\x1bOT"],
    "F7": [b"\x1b[18~", b"\x1bOV"],
    "F8": [b"\x1b[19~", b"\x1bOW"],
    "F9": [b"\x1b[20~", b"\x1bOX"],
    "F10": [b"\x1b[21~", b"\x1bOY"],
    "Alt-X": [b"\x1bx", b"\x1bX", b"\xf8"],
    "Alt-N": [b"\x1bn", b"\x1bN", b"\xee"],
    "Esc": [b"\x1b"],
    # A zero byte and the scan code: exactly the text the local keyboard delivers.
    "BIOS codes": [b"\x00H", b"\x00P", b"\x00M", b"\x00K", b"\x00G", b"\x00=", b"\x00>",
                   b"\x00?", b"\x00A", b"\x00B", b"\x00C", b"\x00D", b"\x00-", b"\x001"],
}

PROMPT = "PRESS [ANY] KEY TO CONTINUE"
SYSOP_TEXTS = ("Sysop CHAT", "Sysop has exited to DOS", "I'm back", "Thank You For Using")


def minutes_left(node):
    return int(read_lines(node.path("DOOR.SYS"))[18])


def make_node(test):
    node = Node(settings=SETTINGS, drop=door_sys(level=LEVEL))
    test.addCleanup(node.remove)
    return node


class CallerSendsHotKeys(unittest.TestCase):
    def one_key(self, transport, seq):
        """One call ended at the prompt by seq; what went wrong, or None."""
        node = Node(settings=SETTINGS, drop=door_sys(level=LEVEL))
        c = Call(node, transport=transport)
        try:
            if not c.wait_text(PROMPT):
                return "no prompt: " + c.text()
            c.pump(0.3)
            c.send(seq)
            if c.wait_exit() != 0:
                return "exit code %s" % c.exit_code
            if "Your Current Posting Ratio Is:" not in c.text():
                return "the call ended before the ratio screen: " + c.text()
            shown = [t for t in SYSOP_TEXTS[:3] if t in c.text()]
            if shown:
                return "the caller's keys reached %s" % shown
            level = read_lines(node.path("DOOR.SYS"))[14]
            if level != str(LEVEL):
                return "level %s written back" % level
            if minutes_left(node) not in (59, 60):  # no minutes given or taken
                return "%d minutes left" % minutes_left(node)
            if node.sanitizer_reports():
                return "sanitizer: %s" % node.sanitizer_reports()
            return None
        finally:
            c.close()
            node.remove()

    def run_calls(self, transport):
        sequences = [seq for seqs in TERMINAL_KEYS.values() for seq in seqs]
        # One call per sequence, a few at a time: the prompt ends at the first key.
        with ThreadPoolExecutor(max_workers=6) as pool:
            faults = list(pool.map(lambda s: self.one_key(transport, s), sequences))
        self.assertEqual({s: f for s, f in zip(sequences, faults) if f}, {})

    def test_on_a_pseudo_terminal(self):
        self.run_calls("pty")

    def test_on_a_telnet_socket(self):
        self.run_calls("tcp")


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class SysopConsolePresent(unittest.TestCase):
    """The door with a real sysop's console (a tmux pane) and the caller on another
    terminal: the caller's sequences still do nothing, the sysop's keys do act."""

    def start(self):
        node = make_node(self)
        caller, pane = start_with_sysop_pane(self, node, PROMPT)
        caller.pump(0.5)
        return node, caller, pane

    def press(self, pane, caller, keys):
        # One at a time, so an Esc is never taken for the start of an Alt key.
        for key in keys:
            pane.send(key)
            caller.pump(0.2)

    def test_chat_is_shared_and_both_screens_come_back(self):
        node, caller, pane = self.start()
        before = list(caller.screen.display)
        sysop_before = pane.lines()[:23]

        self.press(pane, caller, ["F10"])
        self.assertTrue(caller.wait_text("Sysop CHAT Active At", 5), caller.text())
        self.assertIn("Sysop CHAT Active At", caller.screen.display[0])
        caller.send(b"hello sysop\r")
        self.assertTrue(caller.wait_text("hello sysop", 5), caller.text())
        pane.send("hi caller", literal=True)
        self.press(pane, caller, ["Enter"])
        self.assertTrue(caller.wait_text("hi caller", 5), caller.text())
        # One shared screen: the chat lines stand on consecutive rows on both sides.
        self.assertTrue(caller.screen.display[2].startswith("hello sysop"), caller.text())
        self.assertTrue(caller.screen.display[3].startswith("hi caller"), caller.text())
        self.assertTrue(pane.wait_for(lambda p: p.lines()[3].startswith("hi caller")),
                        pane.text())
        self.assertTrue(pane.lines()[2].startswith("hello sysop"), pane.text())

        # The caller's Esc does not end the chat; the sysop's does.
        caller.send(b"\x1b")
        caller.pump(1.0)
        self.assertNotIn("Sysop CHAT Ended At", caller.text())
        self.press(pane, caller, ["Escape"])
        self.assertTrue(caller.wait_text("Sysop CHAT Ended At", 5), caller.text())
        self.assertTrue(caller.wait_text("Press [ENTER] To Continue", 5), caller.text())
        caller.send(b"\r")
        self.assertTrue(caller.wait_text(PROMPT, 5), caller.text())
        caller.pump(1.0)
        # Both screens are the picture from before the chat again.
        self.assertEqual(list(caller.screen.display)[:23], before[:23], caller.text())
        self.assertEqual(pane.lines()[:23], sysop_before, pane.text())
        caller.send(b"\r")
        self.assertTrue(pane.wait_for(lambda p: p.dead(), 20 * SLOW), pane.text())
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], str(LEVEL))
        self.assertEqual(node.sanitizer_reports(), [])

    def test_sysop_keys_act_and_the_callers_only_end_the_prompt(self):
        node, caller, pane = self.start()
        before = list(caller.screen.display)

        # The sysop's hot keys at the prompt: two levels up, five more minutes, and the
        # prompt still waits.
        for key in ("Right", "Right", "Up"):
            pane.send(key)
            time.sleep(0.2)
        self.assertTrue(pane.wait_for(lambda p: "Sec(0)=%d" % (LEVEL + 2) in p.lines()[24], 5),
                        pane.text())
        caller.pump(0.5)
        self.assertEqual(list(caller.screen.display), before)

        # Everything a terminal sends for those keys, from the caller: the first byte ends
        # the prompt and none of it acts as a hot key.
        caller.send(b"".join(seq for seqs in TERMINAL_KEYS.values() for seq in seqs))
        self.assertTrue(pane.wait_for(lambda p: p.dead(), 20 * SLOW), pane.text())
        caller.pump(0.3)
        self.assertIn("Your Current Posting Ratio Is:", caller.text())
        for text in SYSOP_TEXTS[:3]:
            self.assertNotIn(text, pane.text())
            self.assertNotIn(text, caller.text())
        lines = read_lines(node.path("DOOR.SYS"))
        # 7 is below the demotion level: the shortfall ending leaves the sysop's level.
        self.assertEqual(lines[14], str(LEVEL + 2))
        self.assertIn(minutes_left(node), (64, 65))
        self.assertEqual(node.sanitizer_reports(), [])

if __name__ == "__main__":
    unittest.main()
