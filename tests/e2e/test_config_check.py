"""A sysop's typo in door.cfg: `postmeter --check` reads the file as a call reads it and
says what it found, one line per finding naming the line, with exit code 1 for an error;
and a call that meets a setting that is no plain number says so in the system log, once,
while reading the file exactly as before."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from callharness import (BINARY, SAMPLE_NODE, SLOW, CallTestCase, Node, SyslogSink, door_env,
                         door_sys, read_lines)

SAMPLE_SETTINGS = ["10", "10", "20", "20", "10", "100", "1"]
HEADER = r"^<11>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d postmeter\[(\d+)\]: node 1 in (.*?): "


def snapshot(directory):
    """Every file below directory with its bytes and modification time."""
    seen = {}
    for top, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                seen[os.path.relpath(path, directory)] = (f.read(), os.stat(path).st_mtime_ns)
    return seen


def check(cwd, config="door.cfg", env=None):
    """postmeter --check in cwd, with none of the drop-path variables set unless env sets
    them."""
    run_env = {k: v for k, v in os.environ.items()
               if k not in ("PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID")}
    reports = tempfile.mkdtemp(prefix="postmeter-san-")
    try:
        run_env.update({"ASAN_OPTIONS": "detect_leaks=0:log_path=%s/asan" % reports,
                        "UBSAN_OPTIONS": "halt_on_error=1:log_path=%s/ubsan" % reports,
                        # A line sent to the log would show here.
                        "POSTMETER_SYSLOG_SOCKET": "/nonexistent/postmeter-test-log"})
        run_env.update(env or {})
        r = subprocess.run([BINARY, "--check", config], cwd=cwd, env=run_env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=30 * SLOW)
        assert os.listdir(reports) == [], os.listdir(reports)
    finally:
        shutil.rmtree(reports, ignore_errors=True)
    return r


def findings(out, name="door.cfg"):
    """(line, "error" or "note", text) of each finding; a finding too long for one line
    goes on in indented lines."""
    found = []
    going_on = False
    for line in out.splitlines():
        m = re.match(re.escape(name) + r" line (\d+): (error|note):( .*|)$", line)
        if m:
            found.append([int(m.group(1)), m.group(2), m.group(3).strip()])
        elif going_on and line.startswith("    "):
            found[-1][2] = (found[-1][2] + " " + line.strip()).strip()
        going_on = bool(m) or (going_on and line.startswith("    "))
    return [tuple(f) for f in found]


class CheckCommand(unittest.TestCase):
    def assertFitsAndWritesNothing(self, r, before, directory):
        out = r.stdout.decode()
        for line in out.splitlines():
            self.assertLessEqual(len(line), 80, line)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(snapshot(directory), before)

    def test_the_sample_configuration_is_said_in_words_and_passes(self):
        # In the sample node itself: nothing there may change.
        before = snapshot(SAMPLE_NODE)
        r = check(SAMPLE_NODE)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        self.assertFitsAndWritesNothing(r, before, SAMPLE_NODE)
        out = r.stdout.decode()
        lines = out.splitlines()
        # The working directory's line goes on below when the path is long.
        self.assertIn("in the directory the door runs in, here " + SAMPLE_NODE + " DOOR.SYS:",
                      " ".join(out.split()))
        for expected in ("Drop file (line 1): DOOR.SYS",
                         "  DOOR.SYS: read and written back; line 52 holds the caller's "
                         "messages posted.",
                         "  DOOR.SYS is there now.",
                         "BBS name (line 2): Lighthouse",
                         "Sysop (lines 3 and 4): Robin Quill",
                         "Settings (lines 5 to 11):",
                         "No errors: a call reads the file as shown above."):
            self.assertIn(expected, lines, out)
        # Each setting: its meaning, its line and the value a call uses.
        rows = [l for l in lines if re.match(r"  \d \w", l)]
        self.assertEqual(len(rows), 7, out)
        for n, (row, value) in enumerate(zip(rows, ["10", "10", "20", "20", "10", "100",
                                                    "1: on"]), 1):
            self.assertRegex(row, r"^  %d [a-z].* line %d +%s$" % (n, n + 4, re.escape(value)))
        self.assertIn("required ratio", rows[0])
        self.assertIn("governed level limit", rows[5])
        self.assertIn("activity log", rows[6])
        rule = " ".join(out.split("The rule: ", 1)[1].split("\n\n", 1)[0].split())
        self.assertEqual(rule, "Callers at levels 10 to 99 are governed; below 10 posts per "
                         "100 logons they go down to level 10, at 10 or more up to level 20 "
                         "at least, and at 50 or more up to level 20 at least; other levels "
                         "are left alone. Each call adds a line to ACTIVITY.00<node>.")
        self.assertEqual(findings(out), [])

    # name, settings (or None: the sample's), configuration line 1 (None: the sample's),
    # environment, exit code, the findings (line, kind, beginning of the text)
    CASES = [
        ("a letter O for a zero", ["1O", "10", "20", "20", "10", "1OO", "1"], None, {}, 1,
         [(5, "error", 'setting 1 "1O" is no plain number; read as 1'),
          (10, "error", 'setting 6 "1OO" is no plain number; read as 1')]),
        ("two settings on one line", ["2,5", "10", "20", "20", "10", "100", "1"], None, {}, 1,
         [(11, "error", 'text after the seventh setting: "1"')]),
        ("a note after the value", ["10 required ratio", "10", "20", "20", "10", "100", "1"],
         None, {}, 1,
         [(5, "error", 'setting 2 "required" is no plain number; read as 0'),
          (5, "error", 'setting 3 "ratio" is no plain number; read as 0'),
          (10, "error", 'text after the seventh setting: "100"')]),
        ("a README line copied whole",
         ["10                           setting 1  required ratio, posts per 100 logons",
          "10", "20", "20", "10", "100", "1"], None, {}, 1,
         [(5, "error", 'setting 2 "setting" is no plain number'),
          (5, "error", 'setting 4 "required" is no plain number'),
          (5, "error", 'setting 5 "ratio" is no plain number'),
          (5, "error", 'setting 6 "posts" is no plain number'),
          (5, "error", 'setting 7 "per" is no plain number'),
          (5, "error", 'text after the seventh setting: "10 setting 1')]),
        ("too few settings", ["10", "10", "20"], None, {}, 1,
         [(7, "error", "the file ends after 3 of the 7 settings")]),
        ("a drop file of no known kind", None, "/bbs/node1/FOO.TXT", {}, 1,
         [(1, "error", '"/bbs/node1/FOO.TXT" is a drop file of no known kind')]),
        ("the drop file's directory missing", None, "/nonexistent/node%PCBNODE%/DOOR.SYS",
         {"PCBNODE": "3"}, 1,
         [(1, "error", "no directory /nonexistent/node3 for the drop file")]),
        ("empty lines at the end", SAMPLE_SETTINGS + ["", "", "  "], None, {}, 0, []),
    ]

    def test_each_typo_is_an_error_on_its_line(self):
        for name, settings, first_line, env, code, expected in self.CASES:
            with self.subTest(name):
                node = Node(settings=settings, first_line=first_line)
                self.addCleanup(node.remove)
                before = snapshot(node.dir)
                r = check(node.dir, env=env)
                out = r.stdout.decode()
                self.assertEqual(r.returncode, code, out)
                self.assertFitsAndWritesNothing(r, before, node.dir)
                found = findings(out)
                self.assertEqual([(n, kind) for n, kind, _ in found],
                                 [(n, kind) for n, kind, _ in expected], out)
                for (_, _, text), (_, _, beginning) in zip(found, expected):
                    self.assertTrue(text.startswith(beginning), (text, beginning))
                errors = len(expected)
                summary = "No errors" if code == 0 else \
                    "1 error:" if errors == 1 else "%d errors:" % errors
                self.assertIn("\n" + summary, out)

    def test_a_drop_file_not_there_now_and_an_unset_node_are_notes(self):
        node = Node()
        self.addCleanup(node.remove)
        os.mkdir(node.path("node1"))
        first_line = os.path.join(node.dir, "node%PCBNODE%", "DOOR.SYS")
        for env, expected in (
                ({}, [(1, "note", "PCBNODE is not set here: node 1 is checked"),
                      (1, "note", node.path("node1/DOOR.SYS") + " is not there now")]),
                ({"PCBNODE": "1"}, [(1, "note", node.path("node1/DOOR.SYS") +
                                     " is not there now")])):
            with self.subTest(env=env):
                cfg = Node(first_line=first_line)
                self.addCleanup(cfg.remove)
                r = check(cfg.dir, config=cfg.path("door.cfg"), env=env)
                out = r.stdout.decode()
                self.assertEqual(r.returncode, 0, out)
                found = findings(out, cfg.path("door.cfg"))
                self.assertEqual([(n, kind) for n, kind, _ in found],
                                 [(n, kind) for n, kind, _ in expected], out)
                for (_, _, text), (_, _, beginning) in zip(found, expected):
                    self.assertTrue(text.startswith(beginning), (text, beginning))
                self.assertIn("Drop file (line 1): " + node.path("node1/DOOR.SYS") + " ",
                              " ".join(out.split()))
                self.assertEqual(os.listdir(node.path("node1")), [])

    def test_a_file_that_cannot_be_read_or_a_missing_name_is_said(self):
        with tempfile.TemporaryDirectory() as d:
            r = check(d, config="nothere.cfg")
            self.assertEqual(r.returncode, 1)
            self.assertIn("nothere.cfg: error: cannot be read: File not found",
                          r.stdout.decode())
            self.assertEqual(os.listdir(d), [])
            r = subprocess.run([BINARY, "--check"], cwd=d, capture_output=True,
                               timeout=30 * SLOW)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stdout, b"")
            self.assertIn(b"postmeter --check DOOR.CFG", r.stderr)
            self.assertEqual(os.listdir(d), [])


class TypoInACall(CallTestCase):
    """The call reads door.cfg as it always did; each setting item that is no plain number
    gets one line in the system log with the value the call took."""

    # settings, the level written back (the caller: level 50, 3 posts in 40 logons), the
    # log lines
    CASES = [
        (["1O", "10", "20", "20", "10", "1OO", "1"], 50,
         ['door.cfg line 5: "1O" read as 1', 'door.cfg line 10: "1OO" read as 1']),
        (["10 required ratio", "10", "20", "20", "10", "100", "1"], 50,
         ['door.cfg line 5: "required" read as 0', 'door.cfg line 5: "ratio" read as 0']),
        (SAMPLE_SETTINGS, 10, []),
    ]

    def test_each_unplain_item_is_logged_once(self):
        for settings, level, expected in self.CASES:
            with self.subTest(settings[0]):
                node = self.node(settings=settings)
                sink = SyslogSink()
                self.addCleanup(sink.close)
                c = self.call(node, env=sink.env())
                if level == 10:  # governed and below the ratio: the title's key prompt
                    self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                    c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0, c.text())
                self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], str(level))
                lines = [l for l in sink.wait_for("\0", timeout=1) if " door.cfg line " in l]
                texts = []
                for line in lines:
                    m = re.match(HEADER, line)
                    self.assertTrue(m, line)
                    self.assertEqual(os.path.realpath(m.group(2)), os.path.realpath(node.dir))
                    texts.append(line[m.end():])
                self.assertEqual(texts, expected)


if __name__ == "__main__":
    unittest.main()
