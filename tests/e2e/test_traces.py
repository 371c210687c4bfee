"""Traces a sysop can find: with no sysop's screen (the usual case under a BBS) what the
door shows only on its local screen, and each error-log line, reach the system log with
the identity postmeter, the node number and the working directory.  A log that takes no
lines never holds up the call, and nothing from outside can forge a line."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from callharness import BINARY, SLOW, CallTestCase, Node, SyslogSink, door_env, read_lines

HEADER = r"^<11>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d postmeter\[(\d+)\]: node (\S+) in (.*?): "


class SystemLogLines(unittest.TestCase):
    # name, configuration line 1, command tail, extra environment, KELVAN.ERR a directory,
    # the node the lines name, the lines (beginnings) in order
    CASES = [
        ("no configuration file named", None, [], {}, False, "?",
         ["No Configuration File Has Been Specified!"]),
        ("drop file of no known kind", "FOO.TXT", ["door.cfg", "FD"], {}, False, "?",
         ["Configuration ERROR!  Drop file of no known kind: FOO.TXT"]),
        ("drop file missing", "MISSING/DOOR.SYS", ["door.cfg", "FD"], {}, False, "?",
         ["Error reading System File!! MISSING/DOOR.SYS", "Kelvan: ERROR #  53  in Line"]),
        ("no connection on standard input", None, ["door.cfg", "FD"], {}, False, "1",
         ["Fossil Driver Not Initialized!"]),
        ("serial port missing", None, ["door.cfg"], {"COM1": "/nonexistent/ttyS9"}, False, "1",
         ["The caller's serial port cannot be opened: /nonexistent/ttyS9: No such file",
          "Kelvan: ERROR #  68  in Line"]),
        ("KELVAN.ERR cannot be written", None, ["nothere.cfg", "FD"], {}, True, "?",
         ["Kelvan: ERROR #  53  in Line",
          "KELVAN.ERR cannot be written: Path/File access error"]),
    ]

    def test_each_trace_reaches_the_system_log(self):
        runs = []
        # The cases wait on their own notices for seconds: they run side by side.
        for name, first_line, args, env, log_is_dir, node_no, expected in self.CASES:
            node = Node(first_line=first_line)
            self.addCleanup(node.remove)
            if node_no == "1":
                node.write("DOOR.SYS", node.read("DOOR.SYS").replace(b"COM0:", b"COM1:", 1))
            if log_is_dir:
                os.mkdir(node.path("KELVAN.ERR"))
            sink = SyslogSink()
            self.addCleanup(sink.close)
            # No terminal anywhere: the door has no sysop's screen.
            proc = subprocess.Popen([BINARY, *args], cwd=node.dir,
                                    env={**door_env(node), **sink.env(), **env},
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
            runs.append((name, node, node_no, expected, sink, proc, node.read("DOOR.SYS")))
        for name, node, node_no, expected, sink, proc, drop in runs:
            with self.subTest(name):
                self.assertEqual(proc.wait(timeout=30 * SLOW), 0)
                # Only the call that reached ENDCALL (no connection) writes the drop file back.
                if "Fossil Driver Not Initialized!" not in expected:
                    self.assertEqual(node.read("DOOR.SYS"), drop)
                lines = sink.wait_for(expected[-1])
                self.assertEqual(len(lines), len(expected), lines)
                for line, text in zip(lines, expected):
                    m = re.match(HEADER, line)
                    self.assertTrue(m, line)
                    self.assertEqual(int(m.group(1)), proc.pid)
                    self.assertEqual(m.group(2), node_no)
                    self.assertEqual(os.path.realpath(m.group(3)), os.path.realpath(node.dir))
                    self.assertTrue(line[m.end():].startswith(text), line)


# No attach directory can be made there: the door logs a line before the caller's first
# prompt, with no sysop's screen to show it on.
NO_ATTACH = "/nonexistent/postmeter-attach"


class LogThatTakesNothing(CallTestCase):
    """A stream log whose listener stopped accepting (its backlog full) and a datagram log
    whose queue is full: the door drops its line and serves the caller as if there were
    no log at all."""

    def full_stream_log(self, path):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(0)
        self.addCleanup(listener.close)
        while True:
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(c.close)
            c.setblocking(False)
            try:
                c.connect(path)
            except BlockingIOError:
                return

    def full_datagram_log(self, path):
        log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        log.bind(path)
        self.addCleanup(log.close)
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sender.close)
        sender.setblocking(False)
        try:
            while True:
                sender.sendto(b"x" * 512, path)
        except BlockingIOError:
            pass

    def test_the_caller_is_served_at_once(self):
        for kind, make in (("stream", self.full_stream_log),
                           ("datagram", self.full_datagram_log)):
            with self.subTest(kind):
                where = tempfile.mkdtemp(prefix="postmeter-log-")
                self.addCleanup(shutil.rmtree, where, True)
                path = os.path.join(where, "log")
                make(path)
                node = self.node()
                c = self.call(node, env={"POSTMETER_SYSLOG_SOCKET": path,
                                         "XDG_RUNTIME_DIR": NO_ATTACH})
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(timeout=10), 0)
                self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")


class NoForgedLines(unittest.TestCase):
    """A node directory and a text that hold line ends, terminal commands and C1 bytes,
    under a path longer than a log line: each line reaches the log as one line of
    printable bytes, the bytes shown as escapes, cut at 1 KiB."""

    FORGED = (b"bbs\n<38>Dec 25 16:00:00 sshd[999]: Accepted password for root"
              b"\x1b[2J\x07\x7f\x85\x9b")

    # name, levels of 200-byte directories below the forged one
    CASES = [("forged directory and text", 0), ("a path longer than a line", 5)]

    def test_every_field_is_filtered_and_the_line_cut(self):
        runs = []
        # Each run waits five seconds on its notice: they run side by side.
        for name, depth in self.CASES:
            base = tempfile.mkdtemp(prefix="postmeter-forge-")
            self.addCleanup(shutil.rmtree, base, True)
            where = os.path.join(os.fsencode(base), self.FORGED, *[b"d" * 200] * depth)
            os.makedirs(where)
            node = Node()
            self.addCleanup(node.remove)
            for entry in os.listdir(node.dir):
                shutil.copy(node.path(entry), os.path.join(where, os.fsencode(entry)))
            sink = SyslogSink()
            self.addCleanup(sink.close)
            env = {**door_env(node), **sink.env(),
                   "XDG_RUNTIME_DIR": "/nonexistent/\x1b]0;owned\x07\r\n<38>fake"}
            # No connection on standard input: two lines, the attach directory's and the
            # driver's notice.
            proc = subprocess.Popen([BINARY, "door.cfg", "FD"], cwd=where, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
            runs.append((name, depth, sink, proc))
        for name, depth, sink, proc in runs:
            with self.subTest(name):
                self.assertEqual(proc.wait(timeout=30 * SLOW), 0)
                # The door has ended: every line is there.
                lines = sink.wait_for("\0", timeout=1)
                self.assertEqual(len(lines), 2, lines)
                for line in lines:
                    raw = line.encode("cp437")
                    self.assertLessEqual(len(raw), 1024)
                    self.assertEqual([b for b in raw if b < 32 or b == 127 or 128 <= b < 160],
                                     [], line)
                    self.assertRegex(line, HEADER)
                    self.assertIn("/bbs\\x0a<38>Dec 25 16:00:00 sshd[999]: Accepted password"
                                  " for root\\x1b[2J\\x07\\x7f\\x85\\x9b", line)
                attach, fossil = lines
                if depth == 0:
                    self.assertIn(": No sysop's console can attach: cannot create /nonexistent/"
                                  "\\x1b]0;owned\\x07\\x0d\\x0a<38>fake/postmeter: ", attach)
                    self.assertTrue(fossil.endswith(": Fossil Driver Not Initialized!"), fossil)
                else:
                    # The directory fills the line: the text behind it is cut off.
                    for line in lines:
                        self.assertEqual(len(line.encode("cp437")), 1024)
                        self.assertTrue(line.endswith("d" * 20), line[-40:])

if __name__ == "__main__":
    unittest.main()
