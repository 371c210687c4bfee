"""A caller whose terminal stops reading (a pseudo-terminal nobody reads, a telnet client
whose TCP window stays closed) while the door sends a title screen in one piece: after
the keyboard time-out of 300 seconds without the line taking a byte the call ends as a
dropped carrier, written back; a caller whose time runs out meanwhile is ended by the
time limit; a caller who reads, however slowly, is never cut off.

The keyboard time-out is the door's real one (300 s, not configurable): the cases run
side by side, so the whole test takes a little over five minutes, and ctest runs it in
parallel with the other tests."""

import os
import select
import sys
import time
import unittest

from callharness import BINARY, SLOW, CallTestCase, crlf_lines, door_sys, read_lines

KEYBOARD_TIMEOUT = 300
LINE = b"x" * 78 + b"\r\n"
PROMPT = b"PRESS [ANY] KEY"


def title(megabytes):
    """A title screen that moves the cursor (so it goes out whole) of about this size."""
    return b"\x1b[A" + LINE * (megabytes * 1024 * 1024 // len(LINE))


def minutes_left(drop, minutes):
    rows = drop.decode("cp437").split("\r\n")[:-1]
    rows[17] = str(minutes * 60)
    rows[18] = str(minutes)
    return crlf_lines(rows).encode("cp437")


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class CallerWhoNeverReads(CallTestCase):
    # name, transport, title size in MB, minutes left, how the caller reads
    CASES = [
        ("a pseudo-terminal nobody reads", "pty", 2, 60, "never"),
        # More than the socket buffers of both ends hold.
        ("a TCP window that stays closed", "tcp", 8, 60, "never"),
        ("the time limit while the send waits", "pty", 2, 2, "never"),
        ("a caller who reads slowly", "pty", 2, 60, "slowly"),
    ]

    def start(self, name, transport, size, minutes, reads):
        node = self.node(drop=minutes_left(door_sys(), minutes))
        node.write("title.scr", title(size))
        c = self.call(node, transport=transport)
        deadline = time.monotonic() + 10 * SLOW
        while c.probe_seen == 0 and time.monotonic() < deadline:
            c.pump(0.02)
        self.assertGreaterEqual(c.probe_seen, 1, name)
        # From here on the caller reads nothing (or a little now and then).
        return {"name": name, "node": node, "call": c, "reads": reads,
                "since": time.monotonic(), "ended": None, "next_read": 0.0, "tail": b""}

    def read_some(self, run, limit):
        c = run["call"]
        if not select.select([c.fd], [], [], 0)[0]:
            return
        data = os.read(c.fd, limit)
        run["tail"] = (run["tail"] + data)[-4096:]

    def test_the_call_ends_after_the_keyboard_time_out_and_never_for_a_reader(self):
        runs = [self.start(*case) for case in self.CASES]
        slow = next(r for r in runs if r["reads"] == "slowly")
        # The time-out is the door's real 300 s on any build; only the door's own work
        # is slower under the sanitizers.
        end = time.monotonic() + KEYBOARD_TIMEOUT + 60 * SLOW
        while time.monotonic() < end:
            now = time.monotonic()
            for r in runs:
                if r["ended"] is None and not r["call"].running():
                    r["ended"] = now - r["since"]
            # The slow reader takes 1 KiB every 15 seconds, through the whole wait.
            if slow["ended"] is None and now >= slow["next_read"]:
                self.read_some(slow, 1024)
                slow["next_read"] = now + 15
            # Once the others have ended, the reader is watched well past the time-out.
            others_ended = all(r["ended"] is not None for r in runs if r is not slow)
            if others_ended and now - slow["since"] > KEYBOARD_TIMEOUT + 30:
                break
            time.sleep(0.2)
        print("\n" + "\n".join("%s: %s" % (r["name"], "still running" if r["ended"] is None
                                             else "ended after %.1f s" % r["ended"])
                               for r in runs), file=sys.stderr)
        for r in runs:
            with self.subTest(r["name"]):
                c, node, ended = r["call"], r["node"], r["ended"]
                if r["reads"] == "slowly":
                    self.assertIsNone(ended, "a caller who reads was cut off")
                    # It reads on at full speed to the prompt and answers it.
                    deadline = time.monotonic() + 60 * SLOW
                    while PROMPT not in r["tail"] and time.monotonic() < deadline:
                        if select.select([c.fd], [], [], 0.5)[0]:
                            self.read_some(r, 65536)
                    self.assertIn(PROMPT, r["tail"])
                    c.send(b"\r")
                    self.assertEqual(c.wait_exit(timeout=30), 0)
                    self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
                    continue
                self.assertIsNotNone(ended, "the door still waits on the caller")
                self.assertEqual(c.wait_exit(timeout=5), 0)
                drop = read_lines(node.path("DOOR.SYS"))
                # A dropped call, written back; the ratio is known before the title, so
                # the level it earns goes back.
                self.assertEqual(drop[14], "10")
                self.assertFalse(node.exists("KELVAN.ERR"))
                if r["name"].startswith("the time limit"):
                    # At the next minute's start, long before the keyboard time-out.
                    self.assertLess(ended, 65 * SLOW)
                    self.assertLessEqual(int(drop[18]), 1)
                else:
                    self.assertGreater(ended, KEYBOARD_TIMEOUT - 5)
                    self.assertLess(ended, KEYBOARD_TIMEOUT + 30 * SLOW)


if __name__ == "__main__":
    unittest.main()
