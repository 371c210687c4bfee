"""Traces a sysop can find: with no sysop's screen (the usual case under a BBS) what the
door shows only on its local screen, and each error-log line, reach the system log with
the identity postmeter, the node number and the working directory."""

import os
import re
import subprocess
import unittest

from callharness import BINARY, SLOW, Node, SyslogSink, door_env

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


if __name__ == "__main__":
    unittest.main()
