"""Faults a door meets on a real BBS: a caller hanging up at any stage, the BBS killing the
door, a full disk during the write-back, a read-only node, a drop file that is a
directory, a configuration file that is a FIFO.  Each ends cleanly, never hangs, and leaves
a drop file the BBS can read."""

import os
import resource
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from callharness import (BINARY, SANITIZED, SLOW, CallTestCase, SyslogSink, binary_for_any_user,
                         door_sys, read_lines)

LOG_LINE = r"^Kelvan: ERROR # +\d+  in Line -?\d+  ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d$"


class FaultTest(CallTestCase):
    def assertWholeDoorSys(self, node, levels):
        lines = read_lines(node.path("DOOR.SYS"))
        self.assertEqual(len(lines), 52)
        self.assertIn(int(lines[14]), levels)
        self.assertEqual(lines[9], "Marlo Finch")
        self.assertEqual(node.sanitizer_reports(), [])


class HangUpAtEveryStage(FaultTest):
    # stage marker, drop file (level, times on, posted), levels acceptable afterwards.
    # The ratio is known before anything waits on the caller, so a hang-up at any stage
    # gets the level it earns.
    STAGES = [
        ("ANSI probe", "\x1b[6n", (50, 40, 3), {10}),
        ("title screen", "P O S T M E T E R", (50, 40, 3), {10}),
        ("key prompt", "PRESS [ANY] KEY", (50, 40, 3), {10}),
        # the qualified ending waits three seconds on the ratio screen
        ("ratio screen", "Your Current Posting Ratio", (15, 40, 4), {20}),
        ("goodbye texts", "Thank You For Using", (15, 40, 4), {20}),
    ]

    def test_each_stage(self):
        for transport in ("pty", "tcp"):
            for stage, marker, (level, times_on, posted), levels in self.STAGES:
                with self.subTest(stage, transport=transport):
                    self.hang_up_at(transport, stage, marker, level, times_on, posted, levels)

    def hang_up_at(self, transport, stage, marker, level, times_on, posted, levels):
        node = self.node(drop=door_sys(level=level, times_on=times_on, posted=posted))
        c = self.call(node, answer_probe=stage != "ANSI probe", transport=transport)
        if marker == "\x1b[6n":
            deadline = time.monotonic() + 10 * SLOW
            while c.probe_seen == 0 and time.monotonic() < deadline:
                c.pump(0.05)
            self.assertEqual(c.probe_seen, 1)
        else:
            self.assertTrue(c.wait_text(marker), c.text())
        c.hang_up()
        started = time.monotonic()
        self.assertEqual(c.wait_exit(timeout=15), 0)
        if stage != "ratio screen":
            self.assertLess(time.monotonic() - started, 3 * SLOW)
        self.assertWholeDoorSys(node, levels)


class KilledByTheBbs(FaultTest):
    def test_sigterm_and_sighup_end_like_a_dropped_carrier(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                node = self.node()
                c = self.call(node, keep_slave=True)
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                # The door has the terminal raw while it runs.
                self.assertFalse(termios.tcgetattr(c.slave)[3] & termios.ICANON)
                os.kill(c.proc.pid, sig)
                started = time.monotonic()
                self.assertEqual(c.wait_exit(timeout=10), 0)
                self.assertLess(time.monotonic() - started, 1.0 * SLOW + 0.5)
                self.assertEqual(termios.tcgetattr(c.slave), c.slave_modes)
                # 3 posts in 40 logons: the ratio has earned the demotion level.
                self.assertWholeDoorSys(node, {10})
                self.assertFalse(node.exists("KELVAN.ERR"))

    # what the door waits for, drop file (level, times on, posted), levels afterwards
    WAITS = [
        # the probe's two seconds for the terminal's answer; the ratio is known already
        ("the ANSI probe", (50, 40, 3), {10}),
        # a title screen sent whole to a caller whose terminal stopped reading; the ratio
        # is known by then, so the level it earns is written back
        ("a send", (50, 40, 3), {10}),
        # the three seconds on the qualified ending's ratio screen (the level is raised)
        ("a sleep", (15, 40, 4), {20}),
    ]

    def test_signals_end_the_call_within_a_second_whatever_the_door_waits_for(self):
        for what, (level, times_on, posted), levels in self.WAITS:
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(what, signal=sig.name):
                    node = self.node(drop=door_sys(level=level, times_on=times_on,
                                                   posted=posted))
                    # Moves the cursor, so it goes out in one piece; far more than a
                    # terminal holds.
                    node.write("title.scr", b"\x1b[A" + (b"x" * 78 + b"\r\n") * 60000)
                    c = self.call(node, answer_probe=what != "the ANSI probe")
                    if what == "a sleep":
                        self.assertTrue(c.wait_text("For Your Participation!"), c.text())
                    else:
                        deadline = time.monotonic() + 10 * SLOW
                        while c.probe_seen == 0 and time.monotonic() < deadline:
                            c.pump(0.02)
                        self.assertGreaterEqual(c.probe_seen, 1)
                    if what == "a send":
                        time.sleep(2.5 * SLOW)  # past the probe: the door sends, nobody reads
                    os.kill(c.proc.pid, sig)
                    started = time.monotonic()
                    # Nothing is read: the door must not need a reader to end.
                    while c.running() and time.monotonic() - started < 10 * SLOW:
                        time.sleep(0.01)
                    took = time.monotonic() - started
                    self.assertEqual(c.wait_exit(timeout=10), 0)
                    self.assertLess(took, 1.0 * SLOW)
                    self.assertWholeDoorSys(node, levels)
                    self.assertFalse(node.exists("KELVAN.ERR"))


class LocalLogonSignals(FaultTest):
    """A local logon (DOOR.SYS line 1 COM0:) has no line to lose, but the BBS's SIGTERM or
    SIGHUP ends it as it ends a remote call: written back, exit code 0, nothing logged."""

    def test_sigterm_and_sighup_end_a_local_logon_written_back(self):
        for args in (("door.cfg",), ("door.cfg", "FD")):
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(" ".join(args), signal=sig.name):
                    node = self.node(drop=door_sys(port="COM0:"))
                    c = self.call(node, args=args)
                    if "FD" in args:
                        # No sysop's screen to watch: the prompt comes well within this.
                        c.pump(2.0 * SLOW)
                    else:
                        # The terminal is the sysop's screen.
                        self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                    self.assertTrue(c.running())
                    os.kill(c.proc.pid, sig)
                    started = time.monotonic()
                    self.assertEqual(c.wait_exit(timeout=10), 0)
                    self.assertLess(time.monotonic() - started, 1.0 * SLOW + 0.5)
                    self.assertWholeDoorSys(node, {10})
                    self.assertFalse(node.exists("KELVAN.ERR"))


class DescriptorLimit(FaultTest):
    """A door started with few file descriptors (ulimit -n): whatever the limit, the drop
    file is written back with the level the ratio earns, or the failure is in KELVAN.ERR
    and in the system log; never a call that ends in silence."""

    @unittest.skipIf(SANITIZED, "the sanitizers' runtime needs descriptors of its own")
    def test_each_low_limit_writes_back_or_reports(self):
        for transport in ("pty", "tcp"):
            for limit in range(6, 11):
                with self.subTest(transport=transport, limit=limit):
                    node = self.node()
                    original = node.read("DOOR.SYS")
                    sink = SyslogSink()
                    self.addCleanup(sink.close)

                    def few(limit=limit):
                        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
                    c = self.call(node, preexec=few, transport=transport, env=sink.env())
                    if c.wait_text("PRESS [ANY] KEY", timeout=5):
                        c.send(b"\r")
                    self.assertEqual(c.wait_exit(), 0)
                    if read_lines(node.path("DOOR.SYS"))[14] == "10":
                        self.assertWholeDoorSys(node, {10})
                        continue
                    self.assertEqual(node.read("DOOR.SYS"), original)
                    self.assertTrue(node.exists("KELVAN.ERR"), "neither written back nor reported")
                    log = read_lines(node.path("KELVAN.ERR"))
                    self.assertEqual(len(log), 1)
                    self.assertRegex(log[0], LOG_LINE)
                    lines = sink.wait_for(log[0][:20])
                    self.assertTrue(any(log[0] in line for line in lines), lines)


def mount_tiny_tmpfs():
    """A 64 KiB tmpfs, or None where the machine does not allow mounting."""
    if os.geteuid() != 0:
        return None
    d = tempfile.mkdtemp(prefix="postmeter-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", d],
                       capture_output=True)
    if r.returncode != 0:
        os.rmdir(d)
        return None
    return d


class FullDisk(FaultTest):
    def test_write_back_on_a_full_disk_keeps_the_old_drop_file(self):
        # No activity line: the only writes are the drop file and the error log.  The log
        # already holds a line, so appending one more needs no new block on the full disk.
        node = self.node(settings=(10, 10, 20, 20, 10, 100, 0))
        old_line = "Kelvan: ERROR #  53  in Line 40  ON 03-15-1994 AT 10:20:30"
        node.write("KELVAN.ERR", (old_line + "\r\n").encode())
        original = node.read("DOOR.SYS")
        disk = mount_tiny_tmpfs()
        preexec = None
        if disk:
            self.addCleanup(lambda: (subprocess.run(["umount", "-l", disk]), os.rmdir(disk)))
            for name in os.listdir(node.dir):
                with open(os.path.join(node.dir, name), "rb") as f, \
                        open(os.path.join(disk, name), "wb") as g:
                    g.write(f.read())
            # Fill every block that is left.
            with open(os.path.join(disk, "filler"), "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"\0" * 512)
                except OSError:
                    pass
            cwd = disk
        else:
            # Without a mount: a file-size limit makes the write fail in the same way.
            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (400, 400))
            cwd = node.dir
        c = self.call(node, cwd=cwd, preexec=preexec,
                      args=("door.cfg", "FD"))
        self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        with open(os.path.join(cwd, "DOOR.SYS"), "rb") as f:
            self.assertEqual(f.read(), original)
        leftovers = [n for n in os.listdir(cwd) if n not in os.listdir(node.dir) and
                     n != "filler" and not n.startswith("sanitizer.")]
        self.assertEqual(leftovers, [])
        log = read_lines(os.path.join(cwd, "KELVAN.ERR"))
        self.assertEqual(len(log), 2)
        self.assertEqual(log[0], old_line)
        self.assertRegex(log[1], LOG_LINE)
        if disk:
            self.assertRegex(log[1], r"ERROR #  61 ")  # disk full


class FileSizeLimit(FaultTest):
    """ulimit -f with SIGXFSZ as the shell leaves it (the default action kills): a write
    over the limit is a failed write, never the end of the door."""

    # name, limit in bytes, activity log on, bytes already in ACTIVITY.001, written back
    CASES = [
        ("limit reached by the activity line", 1024, 1, 1024, True),
        ("limit reached during the write-back", 200, 0, None, False),
    ]

    def test_the_door_lives_and_leaves_no_temporary_file(self):
        for name, limit, activity, filled, written_back in self.CASES:
            with self.subTest(name):
                node = self.node(settings=(10, 10, 20, 20, 10, 100, activity))
                if filled is not None:
                    node.write("ACTIVITY.001", b"x" * filled)
                original = node.read("DOOR.SYS")

                def limited(limit=limit):
                    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                before = set(os.listdir(node.dir))
                c = self.call(node, preexec=limited)
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)  # not killed by SIGXFSZ
                self.assertEqual(set(os.listdir(node.dir)) - before - {"KELVAN.ERR"}, set())
                if written_back:
                    # The failing activity line is ignored and the call ends as usual.
                    self.assertWholeDoorSys(node, {10})
                    self.assertEqual(node.read("ACTIVITY.001"), b"x" * filled)
                    self.assertFalse(node.exists("KELVAN.ERR"))
                else:
                    self.assertEqual(node.read("DOOR.SYS"), original)
                    self.assertTrue(node.exists("KELVAN.ERR"), "neither written back nor reported")
                    log = read_lines(node.path("KELVAN.ERR"))
                    self.assertEqual(len(log), 1)
                    self.assertRegex(log[0], LOG_LINE)
                    self.assertRegex(log[0], r"ERROR #  61 ")  # a full disk


class DropFileReplacement(FaultTest):
    def whole_call(self, node, env=None):
        c = self.call(node, env=env)
        self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_a_stale_temporary_drop_file_is_removed(self):
        # Left by a door killed during its write-back; it holds the caller's password.
        node = self.node()
        gone = subprocess.Popen(["true"])
        gone.wait()
        ns = os.stat("/proc/self/ns/pid").st_ino
        stale = ".postmeter-tmp.%d.%d.Zq81xA" % (ns, gone.pid)
        running = ".postmeter-tmp.%d.%d.Kp02yB" % (ns, os.getpid())
        for name in (stale, running):
            node.write(name, node.read("DOOR.SYS"))
        self.whole_call(node)
        self.assertWholeDoorSys(node, {10})
        self.assertFalse(node.exists(stale))
        self.assertTrue(node.exists(running))  # its writer still runs
        self.assertEqual([n for n in os.listdir(node.dir) if n.startswith(".")], [running])

    def test_without_a_readable_proc_no_temporary_file_is_removed(self):
        # Every door without /proc names its files with namespace 0, so this one may be a
        # live writer's in another container, whatever pid runs here.
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode:
            self.skipTest("no mount namespace for the door (unshare --mount)")
        if SANITIZED:
            self.skipTest("the sanitizers' own runtime cannot run without /proc")
        gone = subprocess.Popen(["true"])
        gone.wait()
        foreign = ".postmeter-tmp.0.%d.Zq81xA" % gone.pid
        # /proc absent (an empty tmpfs over it), or there and unreadable to the door.
        for name, mode, as_nobody in (("absent", "0755", False), ("unreadable", "0", True)):
            with self.subTest(name):
                if as_nobody and os.geteuid() != 0:
                    continue
                node = self.node()
                node.write(foreign, node.read("DOOR.SYS"))
                binary = BINARY
                if as_nobody:
                    binary = binary_for_any_user()
                    for entry in [""] + os.listdir(node.dir):
                        os.chown(os.path.join(node.dir, entry), 65534, 65534)
                inner = "mount -t tmpfs -o mode=%s proc /proc && exec %s \"$@\"" % (
                    mode, "setpriv --reuid=65534 --regid=65534 --clear-groups" if as_nobody
                    else "")
                c = self.call(node, binary="unshare",
                              args=("--mount", "--propagation", "private", "sh", "-c", inner,
                                    "sh", binary, "door.cfg", "FD"))
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)
                self.assertWholeDoorSys(node, {10})
                self.assertEqual([n for n in os.listdir(node.dir) if n.startswith(".")],
                                 [foreign])

    def test_a_read_only_drop_file_is_refused_even_to_root(self):
        node = self.node()
        original = node.read("DOOR.SYS")
        os.chmod(node.path("DOOR.SYS"), 0o444)
        sink = SyslogSink()
        self.addCleanup(sink.close)
        self.whole_call(node, env=sink.env())
        # The sysop reads which file, why, and the level the BBS did not get.
        self.assertIn("Drop file not written back: %s: Permission denied; security level 10 "
                      "was not written" % os.path.realpath(node.path("DOOR.SYS")),
                      [line.split(": ", 2)[-1] for line in sink.wait_for("Drop file not")])
        self.assertEqual(node.read("DOOR.SYS"), original)
        self.assertEqual(os.stat(node.path("DOOR.SYS")).st_mode & 0o777, 0o444)
        log = read_lines(node.path("KELVAN.ERR"))
        self.assertEqual(len(log), 1)
        self.assertRegex(log[0], r"^Kelvan: ERROR #  70 ")
        self.assertEqual([n for n in os.listdir(node.dir) if n.startswith(".")], [])


class BadNodes(FaultTest):
    def run_door(self, node, preexec=None, timeout=20, **kw):
        c = self.call(node, preexec=preexec, **kw)
        started = time.monotonic()
        if c.wait_text("PRESS [ANY] KEY", timeout=8):
            c.send(b"\r")
        code = c.wait_exit(timeout=timeout)
        return code, time.monotonic() - started

    def test_drop_file_that_is_a_directory(self):
        node = self.node()
        os.remove(node.path("DOOR.SYS"))
        os.mkdir(node.path("DOOR.SYS"))
        code, _ = self.run_door(node)
        self.assertEqual(code, 0)
        self.assertTrue(os.path.isdir(node.path("DOOR.SYS")))
        self.assertRegex(read_lines(node.path("KELVAN.ERR"))[0], LOG_LINE)

    def test_configuration_file_that_is_a_fifo(self):
        node = self.node()
        os.remove(node.path("door.cfg"))
        os.mkfifo(node.path("door.cfg"))
        original = node.read("DOOR.SYS")
        code, took = self.run_door(node, timeout=15)
        self.assertEqual(code, 0)
        self.assertEqual(node.read("DOOR.SYS"), original)
        self.assertRegex(read_lines(node.path("KELVAN.ERR"))[0], LOG_LINE)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the door as another user")
    def test_read_only_node_directory(self):
        node = self.node()
        original = node.read("DOOR.SYS")
        os.chmod(node.dir, 0o755)
        for name in os.listdir(node.dir):
            os.chmod(node.path(name), 0o644)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        sink = SyslogSink()
        self.addCleanup(sink.close)
        # The log as the daemon's: open to every user.
        os.chmod(sink.dir, 0o755)
        os.chmod(sink.path, 0o777)
        code, _ = self.run_door(node, preexec=as_nobody, timeout=60,
                                binary=binary_for_any_user(), env=sink.env())
        self.assertEqual(code, 0)
        self.assertEqual(node.read("DOOR.SYS"), original)
        lines = sink.wait_for("Drop file not written back")
        drop = os.path.realpath(node.path("DOOR.SYS"))
        self.assertTrue(any(line.endswith("Drop file not written back: %s: Permission denied; "
                                          "security level 10 was not written" % drop)
                            for line in lines), lines)
        self.assertEqual([n for n in os.listdir(node.dir) if n.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
