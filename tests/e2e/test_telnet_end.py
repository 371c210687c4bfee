"""The orderly end of a telnet call wherever the door runs: in a pid namespace of its own
that sees the host's /proc (it must still know its own descriptors), and on a machine
whose processes hold hundreds of thousands of descriptors (the search for other holders
of the socket must not hold up the end)."""

import os
import subprocess
import sys
import time
import unittest

from callharness import BINARY, SLOW, CallTestCase, door_sys, read_lines
from test_today_callers import GOODBYE, PROMPT, read_to_end

# Starts the door as pid 1 of a new pid namespace, the host's /proc left as it is; the
# starter lets go of the caller's socket, so the door holds it alone.  77: no namespace.
IN_PID_NAMESPACE = r"""
import ctypes, os, sys
if ctypes.CDLL(None, use_errno=True).unshare(0x20000000) != 0:
    os._exit(77)
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
null = os.open("/dev/null", os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)
os._exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""

# Holds argv[1] descriptors (copies of one socket) until its standard input closes.
HOLDER = r"""
import os, resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
a, b = socket.socketpair()
for _ in range(int(sys.argv[1])):
    os.dup(a.fileno())
print("ready", flush=True)
sys.stdin.read()
"""


def goodbye_to_end(c):
    """Seconds from the goodbye's arrival to the end of the connection, and how it ended."""
    end = time.monotonic() + 20 * SLOW
    while GOODBYE not in c.text() and time.monotonic() < end:
        if not c._recv(0.05):
            break
    seen = time.monotonic()
    how = read_to_end(c)
    return time.monotonic() - seen, how


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class OwnPidNamespace(CallTestCase):
    def test_a_caller_who_typed_ahead_gets_every_byte_and_an_orderly_end(self):
        node = self.node(drop=door_sys())
        c = self.call(node, transport="tcp", binary=sys.executable,
                      args=("-c", IN_PID_NAMESPACE, BINARY, "door.cfg", "FD"))
        if not c.wait_text(PROMPT):
            if c.wait_exit() == 77:
                self.skipTest("no pid namespace for the door (unshare CLONE_NEWPID)")
            self.fail(c.text())
        c.send(b"\r\ntyped ahead\r\nmore")
        self.assertEqual(read_to_end(c), "eof", c.text())
        self.assertIn(GOODBYE, c.text())
        self.assertEqual(c.wait_exit(timeout=5), 0)
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class ManyDescriptors(CallTestCase):
    HOLDERS, EACH = 16, 18750  # 300,000 descriptors besides the machine's own
    BOUND = 0.5

    def hold_descriptors(self):
        holders = []
        for _ in range(self.HOLDERS):
            p = subprocess.Popen([sys.executable, "-c", HOLDER, str(self.EACH)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            holders.append(p)
            self.addCleanup(lambda p=p: (p.stdin.close(), p.wait()))
        for p in holders:
            self.assertEqual(p.stdout.readline(), "ready\n")

    def test_the_end_of_a_call_stays_under_half_a_second(self):
        self.hold_descriptors()
        took = []
        # A busy machine may slow one call: a miss is measured afresh, three times at most.
        for _ in range(3):
            node = self.node(drop=door_sys())
            c = self.call(node, transport="tcp")
            self.assertTrue(c.wait_text(PROMPT), c.text())
            c.send(b"\r\ntyped ahead")
            seconds, how = goodbye_to_end(c)
            self.assertEqual(how, "eof", c.text())
            self.assertEqual(c.wait_exit(timeout=10), 0)
            self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
            took.append(seconds)
            if seconds < self.BOUND * SLOW:
                break
        print("\ngoodbye to the end of the connection with %d descriptors held: %s s (bound %s)"
              % (self.HOLDERS * self.EACH, " ".join("%.3f" % t for t in took), self.BOUND),
              file=sys.stderr)
        self.assertLess(min(took), self.BOUND * SLOW)


if __name__ == "__main__":
    unittest.main()
