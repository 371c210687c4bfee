"""A caller who sends without end: an endless cursor-position report (ESC [ and digits), a
stream of proper reports, plain bytes from the first moment.  The door's memory stays flat,
its time-outs and the BBS's SIGTERM keep working, and the call ends written back."""

import os
import select
import signal
import socket
import time
import unittest

from callharness import BINARY, SANITIZED, SLOW, CallTestCase, read_lines

MIB = 1 << 20
# Resident memory the door may gain while the flood lasts (the sanitizers' allocator holds
# freed memory back for a while).
GROWTH_LIMIT_KIB = (16 if SANITIZED else 4) * 1024
# 3 posts in 40 logons at level 50: the ratio earns the demotion level.
EARNED = "10"


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Flood:
    """Sends `head` and then `body` over and over to the door's line, as fast as it takes
    them, reading what the door sends meanwhile, until the door ends, `limit` bytes are
    sent or `seconds` pass.  Samples the door's resident memory as it goes."""

    def __init__(self, call, head, body, limit, seconds, during=None):
        self.call = call
        self.sent = 0
        self.received = bytearray()
        self.eof = False
        self.rss = []
        chunk = body * max(1, 65536 // len(body))
        pending = head + chunk
        started = time.monotonic()
        sampled = 0.0
        fd = call.fd
        if call.sock is None:
            os.set_blocking(fd, False)
        while call.running() and self.sent < limit:
            now = time.monotonic()
            if now - started > seconds * SLOW:
                break
            if during is not None and during(now - started):
                during = None
            if now - sampled > 0.1:
                sampled = now
                kib = resident_kib(call.proc.pid)
                if kib is not None:
                    self.rss.append(kib)
            readable, writable, _ = select.select([] if self.eof else [fd], [fd], [], 0.1)
            # The door's side closed (the end of a telnet call): the flood goes on until
            # the door is gone.
            if readable and not self.receive():
                self.eof = True
            if not writable:
                continue
            try:
                if call.sock is not None:
                    n = call.sock.send(pending, socket.MSG_DONTWAIT)
                else:
                    n = os.write(fd, pending)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                break  # the door has gone
            self.sent += n
            pending = pending[n:] or chunk
        if call.sock is None and call.fd >= 0:
            os.set_blocking(fd, True)
        self.received = bytes(self.received)
        self.seconds = time.monotonic() - started

    def receive(self):
        """What the door sent, kept as it came: answering telnet's offers now could block
        on a line the door does not read while it sends."""
        try:
            if self.call.sock is not None:
                data = self.call.sock.recv(65536, socket.MSG_DONTWAIT)
            else:
                data = os.read(self.call.fd, 65536)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        self.received += data
        return bool(data)

    def growth_kib(self):
        return max(self.rss) - self.rss[0] if self.rss else 0


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class CallerFlood(CallTestCase):
    TRANSPORTS = ("pty", "tcp")

    def assertWrittenBack(self, node):
        lines = read_lines(node.path("DOOR.SYS"))
        self.assertEqual(len(lines), 52)
        self.assertEqual(lines[14], EARNED)
        self.assertFalse(node.exists("KELVAN.ERR"))
        self.assertEqual(node.sanitizer_reports(), [])

    def test_an_endless_cursor_report_ends_the_prompt_and_the_call(self):
        # ESC [ and digits without end: no report after the fifth digit, so the ESC is the
        # caller's key; the bytes after it are never gathered.
        for transport in self.TRANSPORTS:
            with self.subTest(transport):
                node = self.node()
                c = self.call(node, transport=transport)
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                flood = Flood(c, b"\x1b[", b"1", limit=1 << 40, seconds=20)
                # The flood stops when the door is gone (or its line closed), not at the end
                # of its 20 seconds.
                self.assertLess(flood.seconds, 10 * SLOW, "the door still reads the report after "
                                "%d MiB" % (flood.sent // MIB))
                self.assertEqual(c.wait_exit(timeout=5), 0)
                self.assertLess(flood.growth_kib(), GROWTH_LIMIT_KIB)
                self.assertIn(b"Your Current Posting Ratio", flood.received)
                self.assertWrittenBack(node)

    def test_bytes_without_end_do_not_hold_the_probe(self):
        # The probe waits two seconds for the terminal's answer, however much comes.
        for transport in self.TRANSPORTS:
            with self.subTest(transport):
                node = self.node()
                c = self.call(node, transport=transport, answer_probe=False)
                deadline = time.monotonic() + 10 * SLOW
                while c.probe_seen == 0 and time.monotonic() < deadline:
                    c.pump(0.02)
                self.assertEqual(c.probe_seen, 1)
                flood = Flood(c, b"", b"x", limit=1 << 40, seconds=20)
                self.assertLess(flood.seconds, 10 * SLOW, "the probe still reads after %d MiB"
                                % (flood.sent // MIB))
                self.assertEqual(c.wait_exit(timeout=5), 0)
                self.assertLess(flood.growth_kib(), GROWTH_LIMIT_KIB)
                self.assertWrittenBack(node)

    def test_a_stream_of_proper_reports_keeps_the_prompts_time_out(self):
        # Each report is no key, so the prompt waits on; its 30 seconds still end it.
        node = self.node()
        c = self.call(node)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
        shown = time.monotonic()
        flood = Flood(c, b"", b"\x1b[24;80R", limit=4096 * MIB, seconds=60)
        took = time.monotonic() - shown
        self.assertLess(flood.seconds, 50 * SLOW, "the prompt did not time out under the flood")
        self.assertEqual(c.wait_exit(timeout=5), 0)
        self.assertGreater(took, 29)
        self.assertLess(took, 40 * SLOW)
        self.assertLess(flood.growth_kib(), GROWTH_LIMIT_KIB)
        self.assertGreater(flood.sent, MIB)
        self.assertWrittenBack(node)
        print("\nproper reports: %.0f MiB taken in %.1f s, resident %d -> %d KiB"
              % (flood.sent / MIB, took, flood.rss[0], max(flood.rss)))

    def test_sigterm_during_a_flood_ends_the_call_within_a_second(self):
        for transport in self.TRANSPORTS:
            with self.subTest(transport):
                node = self.node()
                c = self.call(node, transport=transport)
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                signalled = []

                def term(elapsed):
                    if elapsed < 2:
                        return False
                    os.kill(c.proc.pid, signal.SIGTERM)
                    signalled.append(time.monotonic())
                    return True

                Flood(c, b"", b"\x1b[24;80R", limit=4096 * MIB, seconds=20, during=term)
                self.assertEqual(c.wait_exit(), 0)
                self.assertEqual(len(signalled), 1, "the door ended before the signal")
                self.assertLess(time.monotonic() - signalled[0], 1.0 * SLOW + 0.5)
                self.assertWrittenBack(node)


if __name__ == "__main__":
    unittest.main()
