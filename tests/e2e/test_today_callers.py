"""Callers on today's terminals and connections, on the real door: a telnet socket the door
holds alone still delivers every byte through the goodbye; a terminal that decodes UTF-8
is found by the probe and gets the same screens in UTF-8; a code-page-437 BBS terminal
gets today's bytes; the clear screen homes the cursor; DEL is a Backspace."""

import os
import select
import socket
import subprocess
import time
import unittest

from callharness import (BINARY, SLOW, CallTestCase, door_env, door_sys, read_lines,
                         start_with_sysop_pane)

PROMPT = "PRESS [ANY] KEY TO CONTINUE"
GOODBYE = "Lighthouse reloads."
INPUT_LINE = os.path.join(os.environ.get("POSTMETER_BUILD_DIR", ""), "input_line")


def read_to_end(c, timeout=20):
    """Reads the caller's socket until the door's side ends it: "eof" for an orderly end,
    "reset" when the kernel threw away what was still on its way."""
    end = time.monotonic() + timeout * SLOW
    while time.monotonic() < end:
        r, _, _ = select.select([c.sock], [], [], 0.2)
        if not r:
            continue
        try:
            data = c.sock.recv(65536)
        except ConnectionResetError:
            return "reset"
        if not data:
            return "eof"
        data = c._telnet(data)
        c.raw += data
        c._feed(data)
    return "open"


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class TelnetLineEnd(CallTestCase):
    """The door holds the only copy of the socket (inetd, socat nofork); the caller keeps
    its end open and types ahead.  Everything up to the goodbye arrives, then an orderly
    end of the connection, in well under a second after the door is done."""

    def test_every_byte_reaches_a_caller_who_types_ahead(self):
        for enter in (b"\r\n", b"\r\x00", b"\r\r"):
            with self.subTest(enter=enter):
                node = self.node(drop=door_sys())
                c = self.call(node, transport="tcp")
                self.assertTrue(c.wait_text(PROMPT), c.text())
                c.send(enter + b"typed ahead" + enter + b"more")
                self.assertEqual(read_to_end(c), "eof", c.text())
                self.assertIn("Thank You For Using Postmeter", c.text())
                self.assertIn(GOODBYE, c.text())
                self.assertEqual(c.wait_exit(timeout=5), 0)
                self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")

    def test_a_caller_gone_before_the_door_starts_is_a_lost_carrier(self):
        node = self.node(drop=door_sys())
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname())
        server, _ = listener.accept()
        listener.close()
        client.close()
        started = time.monotonic()
        proc = subprocess.run([BINARY, "door.cfg", "FD"], cwd=node.dir, env=door_env(node),
                              stdin=server.fileno(), stdout=server.fileno(),
                              stderr=subprocess.DEVNULL, timeout=30 * SLOW)
        server.close()
        self.assertEqual(proc.returncode, 0)
        # Ended as a dropped call, written back with the level the ratio earns (known once
        # the drop file and door.cfg are read); not the failed driver's notice and its
        # five-second wait.
        self.assertLess(time.monotonic() - started, 4.5)
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
        self.assertFalse(node.exists("KELVAN.ERR"))


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class CharacterSets(CallTestCase):
    """pyte as the caller's terminal: fed code page 437 (a BBS terminal) or UTF-8 (telnet in
    a Linux terminal), answering each cursor request with the position it has drawn to."""

    def whole_call(self, transport, terminal, args=("door.cfg", "FD")):
        node = self.node(drop=door_sys())
        c = self.call(node, transport=transport, terminal=terminal, args=args)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        title = list(c.screen.display)
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        return c, title

    def assertTitleBox(self, c, title):
        # After the clear screen the title starts at row 1, column 1: its box at row 2,
        # column 4, as the file draws it.
        self.assertEqual(title[1][3:6], "\u2554\u2550\u2550", "\n".join(title))
        self.assertEqual(title[1].rstrip()[-1], "\u2557", "\n".join(title))

    def test_utf8_terminal_sees_the_box_and_the_sharp_s(self):
        for transport in ("pty", "tcp"):
            with self.subTest(transport=transport):
                c, title = self.whole_call(transport, "utf8")
                self.assertEqual(c.probe_seen, 2)
                self.assertTitleBox(c, title)
                self.assertIn("Postmeter  v1.0\u00df", c.text())
                raw = bytes(c.raw)
                self.assertIn("\u2554\u2550".encode(), raw)
                raw.decode("utf-8")  # nothing but UTF-8 reaches it
                self.assertIn(GOODBYE, c.text())

    def test_code_page_437_terminal_gets_todays_bytes(self):
        for transport in ("pty", "tcp"):
            with self.subTest(transport=transport):
                c, title = self.whole_call(transport, "cp437")
                self.assertEqual(c.probe_seen, 2)
                self.assertTitleBox(c, title)
                self.assertIn("Postmeter  v1.0\u00df", c.text())
                # The same call forced to code page 437 sends only today's probe; from
                # the first clear screen on both calls receive the same bytes.
                forced, _ = self.whole_call(transport, "cp437",
                                            args=("door.cfg", "FD", "CP437"))
                self.assertEqual(forced.probe_seen, 1)
                self.assertEqual(after_first_clear(c.raw), after_first_clear(forced.raw))
                self.assertIn(b"\xc9\xcd\xcd", bytes(c.raw))

    def test_tail_words_override_the_probe(self):
        cases = [
            # (terminal, tail word, UTF-8 expected)
            ("cp437", "utf8", True),
            ("utf8", "Cp437", False),
        ]
        for terminal, word, utf8 in cases:
            with self.subTest(word=word):
                c, _ = self.whole_call("tcp", terminal, args=("door.cfg", "FD", word))
                self.assertEqual(c.probe_seen, 1)  # no UTF-8 test when the choice is made
                raw = bytes(c.raw)
                self.assertEqual("\u2554".encode() in raw, utf8)
                self.assertEqual(b"\xc9\xcd" in raw, not utf8)


def after_first_clear(raw):
    raw = bytes(raw)
    probe = raw.find(b"\x1b[6n")
    at = raw.find(b"\x1b[2J", probe)
    return raw[at:]


@unittest.skipUnless(os.access(INPUT_LINE, os.X_OK), "input_line not built")
class DelIsBackspace(CallTestCase):
    def test_del_erases_in_the_answer(self):
        for transport in ("pty", "tcp"):
            with self.subTest(transport=transport):
                node = self.node()
                c = self.call(node, args=(), binary=INPUT_LINE, transport=transport)
                self.assertTrue(c.wait_text("Say something:"), c.text())
                for b in b"hellp\x7fo wrx\x7f\x7forld":
                    c.send(bytes([b]))
                    c.pump(0.01)
                self.assertTrue(c.wait_text("Say something: hello world"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)
                self.assertIn("ANSWER=[hello world]", c.row(20))


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class DelInAChat(CallTestCase):
    def test_del_erases_in_a_chat(self):
        node = self.node(drop=door_sys())
        caller, pane = start_with_sysop_pane(self, node, PROMPT)
        pane.send("F10")
        self.assertTrue(caller.wait_text("Sysop CHAT Active At", 5), caller.text())
        for b in b"hi sysoq\x7fp":
            caller.send(bytes([b]))
            caller.pump(0.01)
        self.assertTrue(caller.wait_text("hi sysop", 5), caller.text())
        self.assertNotIn("sysoq", caller.text())
        self.assertTrue(pane.wait_for(lambda p: "hi sysop" in p.text(), 5 * SLOW), pane.text())
        self.assertNotIn("sysoq", pane.text())
        self.assertNotIn("\u2302", pane.text())
        pane.send("Escape")
        self.assertTrue(caller.wait_text("Sysop CHAT Ended At", 5), caller.text())


if __name__ == "__main__":
    unittest.main()
