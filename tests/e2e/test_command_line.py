"""The command line as a BBS or a sysop gives it to the real door: options only after the
configuration path, whatever that path spells."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from callharness import (BINARY, SLOW, CallTestCase, door_sys, project_version,
                         read_lines)


class ConfigurationPath(CallTestCase):
    def test_local_and_fd_inside_the_path_are_no_options(self):
        # The sample caller is below the ratio: title screen, key prompt, level lowered.
        for where in ("usr/local/etc/fd", "/ABSOLUTE/Local/FD"):
            with self.subTest(where):
                node = self.node()
                d = node.path(where.strip("/"))
                os.makedirs(d)
                with open(node.path("door.cfg"), "rb") as f:
                    cfg = f.read()
                with open(os.path.join(d, "door.cfg"), "wb") as f:
                    f.write(cfg)
                path = d if where.startswith("/") else where
                inode = os.stat(node.path("DOOR.SYS")).st_ino
                c = self.call(node, args=(os.path.join(path, "door.cfg"), "FD"))
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)
                self.assertIn("Your Current Posting Ratio Is: 7%", c.text())
                # Written back: a new file renamed over the BBS's, whole.
                self.assertNotEqual(os.stat(node.path("DOOR.SYS")).st_ino, inode)
                self.assertEqual(len(read_lines(node.path("DOOR.SYS"))), 52)
                self.assertFalse(node.exists("KELVAN.ERR"))


class HelpAndVersion(unittest.TestCase):
    def run_door(self, args, cwd):
        # Sanitizer reports (a sanitized build) go to a directory of their own.
        reports = tempfile.mkdtemp(prefix="postmeter-san-")
        self.addCleanup(shutil.rmtree, reports, True)
        env = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0:log_path=%s/asan" % reports,
               "UBSAN_OPTIONS": "halt_on_error=1:log_path=%s/ubsan" % reports}
        r = subprocess.run([BINARY, *args], cwd=cwd, env=env, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=30 * SLOW)
        self.assertEqual(os.listdir(reports), [])
        return r

    def test_first_word_options_print_and_exit_without_a_trace(self):
        cases = [
            (["--help"], "Usage: postmeter DOOR.CFG [FD] [REMOTE]"),
            (["-h"], "Usage: postmeter DOOR.CFG [FD] [REMOTE]"),
            (["--version"], "postmeter %s\n" % project_version()),
        ]
        for args, expected in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                r = self.run_door(args, d)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.decode().startswith(expected), r.stdout)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(os.listdir(d), [])  # no KELVAN.ERR

    def test_the_usage_fits_80_columns_and_names_every_first_word(self):
        with tempfile.TemporaryDirectory() as d:
            r = self.run_door(["--help"], d)
        lines = r.stdout.decode().splitlines()
        self.assertEqual([l for l in lines if len(l) > 80], [])
        for word in ("LOCAL", "--check DOOR.CFG", "--attach", "--help | --version"):
            self.assertTrue(any(l.startswith("       postmeter " + word) for l in lines), word)

    def test_they_are_no_options_after_the_configuration_path(self):
        with tempfile.TemporaryDirectory() as d:
            r = self.run_door(["nothere.cfg", "--help"], d)
            self.assertEqual(r.returncode, 0)
            self.assertNotIn(b"Usage:", r.stdout)
            self.assertEqual(os.listdir(d), ["KELVAN.ERR"])  # error 53: the file is missing


class MistypedCommandLine(unittest.TestCase):
    """A mistyped option is said so and ends with 2, rather than running a call that leaves
    a KELVAN.ERR; under FD standard error may be the caller's line and stays silent."""

    run_door = HelpAndVersion.run_door

    def test_unknown_first_words_beginning_with_a_dash(self):
        cases = [
            (["--bogus"], b'postmeter: unknown option "--bogus"; see postmeter --help\n'),
            (["-V"], b'postmeter: unknown option "-V"; see postmeter --help\n'),
            (["--Help", "door.cfg"], b'postmeter: unknown option "--Help"; see postmeter --help\n'),
            (["-x", "FD"], b""),
            (["--bogus", "door.cfg", "fd"], b""),
        ]
        for args, stderr in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                r = self.run_door(args, d)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, stderr)
                self.assertEqual(os.listdir(d), [])  # no KELVAN.ERR

    def test_a_configuration_file_whose_name_begins_with_a_dash_is_read(self):
        with tempfile.TemporaryDirectory() as d:
            # A file of one line: the door reads it as its configuration and logs the error.
            with open(os.path.join(d, "-door.cfg"), "w") as f:
                f.write("DOOR.SYS\r\n")
            r = self.run_door(["-door.cfg"], d)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, b"")
            self.assertEqual(sorted(os.listdir(d)), ["-door.cfg", "KELVAN.ERR"])


def pcboard_files(level, speed="Local", port="0"):
    """PCBOARD.SYS, PCBOARD.DAT and the user file of a node as Icy Board writes them for
    every caller: the speed fields say Local, the port is 0."""
    now = time.localtime()
    sys = bytearray(b"\0" * 128)
    def put(off, data):
        sys[off:off + len(data)] = data
    put(0, b"-1 0 0 0 -1Y ")
    put(13, speed.ljust(5).encode())
    put(18, speed.ljust(5).encode())
    put(23, struct.pack("<H", 1))
    put(25, b"MARLO".ljust(15))
    put(40, b"SECRET".ljust(12))
    put(52, struct.pack("<HH", now.tm_hour * 60 + now.tm_min, 0))
    put(56, b"%02d:%02d" % (now.tm_hour, now.tm_min))
    put(80, b"    ")
    put(84, b"MARLO FINCH".ljust(25))
    put(109, struct.pack("<HB", 60, 1))
    put(125, port.encode())
    dat = "".join("users\r\n" if n == 29 else "setting %d\r\n" % n for n in range(1, 120))
    user = bytearray(b" " * 400)
    user[0:25] = b"MARLO FINCH".ljust(25)
    user[107] = level
    user[108:110] = struct.pack("<H", 40)
    user[110] = 23
    return {"PCBOARD.SYS": bytes(sys), "PCBOARD.DAT": dat.encode(), "users": bytes(user)}


class DropFileMarksEveryCallLocal(CallTestCase):
    """WWIV writes COM1 without the colon, Icy Board a speed of Local, other setups COM0:.
    Each is a local logon; REMOTE with FD gives the stdio caller the call all the same."""

    def node_for(self, kind, level):
        if kind == "PCBOARD.SYS":
            files = pcboard_files(level)
            node = self.node(drop=files["PCBOARD.SYS"], drop_name="PCBOARD.SYS",
                             first_line="PCBOARD.SYS")
            for name, data in files.items():
                node.write(name, data)
        else:
            node = self.node(drop=door_sys(level=level, port=kind))
        node.original = node.read("PCBOARD.SYS" if kind == "PCBOARD.SYS" else "DOOR.SYS")
        return node

    def assertBbsTextsKept(self, kind, node):
        if kind == "PCBOARD.SYS":
            after = node.read("PCBOARD.SYS")
            self.assertEqual(after[13:23], node.original[13:23])  # port and connect speed
            self.assertEqual(after[125], node.original[125])  # the port
            self.assertEqual(node.read("users")[107], 10)  # demoted: the call was whole
        else:
            after = read_lines(node.path("DOOR.SYS"))
            before = node.original.decode("cp437").split("\r\n")
            for n in (1, 2, 5):  # port, speed, port speed
                self.assertEqual(after[n - 1], before[n - 1], "DOOR.SYS line %d" % n)
            self.assertEqual(after[14], "10")

    def test_remote_gives_the_caller_the_whole_call(self):
        for kind in ("COM1", "COM0:", "PCBOARD.SYS"):
            with self.subTest(kind):
                # Below the ratio: title screen, key prompt, ratio screen, demotion.
                node = self.node_for(kind, 50)
                c = self.call(node, args=("door.cfg", "FD", "REMOTE"))
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertTrue(c.wait_text("Your Current Posting Ratio Is:"), c.text())
                self.assertEqual(c.wait_exit(), 0)
                self.assertBbsTextsKept(kind, node)
                self.assertFalse(node.exists("KELVAN.ERR"))

    def test_without_remote_the_call_stays_local(self):
        for kind in ("COM1", "COM0:", "PCBOARD.SYS"):
            with self.subTest(kind):
                # Above the governed range, so the local call needs no key from the sysop.
                node = self.node_for(kind, 150)
                c = self.call(node, args=("door.cfg", "FD"))
                self.assertEqual(c.wait_exit(), 0)
                self.assertEqual(c.probe_seen, 0)
                self.assertEqual(c.raw.strip(b"\r\n "), b"", bytes(c.raw[:200]))
                self.assertFalse(node.exists("KELVAN.ERR"))


if __name__ == "__main__":
    unittest.main()
