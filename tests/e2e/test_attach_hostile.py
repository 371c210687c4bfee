"""Consoles, callers and other users who try to hold a door or fool the sysop: a console
that floods keys, one whose shell never comes back, silent connections, fake doors and
attach points of other pid namespaces.  The caller on a pseudo-terminal, consoles as raw
sockets or as `postmeter --attach` in tmux."""

import os
import pwd
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from callharness import BINARY, SANITIZED, SLOW, Node, PtyCaller, binary_for_any_user, read_lines
from test_attach import (ME, NOBODY, PID_NAMESPACE, PROMPT, SETPRIV, AttachTest,
                         attach_points, drop_for_node)
import privatemounts
from tmux_sysop import TmuxPane

BUILD = os.environ.get("POSTMETER_BUILD_DIR", os.path.join(os.path.dirname(BINARY)))
FLOOD = os.path.join(BUILD, "attach_flood")
F5 = b"\x00?"
F10 = b"\x00D"
IS_ROOT = os.geteuid() == 0
# A uid /etc/passwd does not name: the list shows the number.
NAMELESS = next(u for u in range(64999, 60000, -1) if u not in {p.pw_uid for p in pwd.getpwall()})


def vm(pid, field):
    """A field of /proc/PID/status in KiB, 0 once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def close_quietly(caller):
    try:
        caller.close()
    except OSError:
        pass  # hung up already


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split()]


def gone(pid):
    """Ended: no such process, or a zombie left for its new parent to reap."""
    deadline = time.monotonic() + 1 * SLOW
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


class RawConsole:
    """A console speaking the attach messages itself, doing only what the test says."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(5 * SLOW)
        self.sock.connect(path)

    def attach(self):
        self.sock.send(b"A/dev/raw")
        return self.wait_for(b"F")

    def key(self, key):
        self.sock.send(b"K" + key)

    def wait_for(self, kind, timeout=10):
        """Reads records until one of that kind; None when the door closed first."""
        end = time.monotonic() + timeout * SLOW
        while time.monotonic() < end:
            try:
                record = self.sock.recv(8192)
            except socket.timeout:
                continue
            except ConnectionError:
                return None
            if not record:
                return None
            if record[:1] == kind:
                return record
        raise AssertionError("no %r record from the door" % kind)

    def close(self):
        self.sock.close()


class HostileTest(AttachTest):
    def point(self):
        points = os.path.join(self.xdg, "postmeter")
        names = attach_points(points)
        self.assertEqual(len(names), 1, names)
        return os.path.join(points, names[0])

    def raw(self):
        con = RawConsole(self.point())
        self.addCleanup(con.close)
        return con

    def in_shell(self, call):
        """A raw console that pressed F5 and never says its shell has ended."""
        con = self.raw()
        self.assertIsNotNone(con.attach())
        con.key(F5)
        self.assertIsNotNone(con.wait_for(b"S"))
        self.assertTrue(call.wait_text("Sysop has exited to DOS", 10), call.text())
        return con

    def assertWrittenBack(self, node, before):
        self.assertNotEqual(os.stat(node.path("DOOR.SYS")).st_ino, before,
                            "DOOR.SYS was not written back")
        self.assertEqual(len(read_lines(node.path("DOOR.SYS"))), 52)


@unittest.skipUnless(os.access(BINARY, os.X_OK) and os.access(FLOOD, os.X_OK), "not built")
class KeyFlood(HostileTest):
    def test_a_flooding_console_costs_no_memory_and_the_caller_is_answered_at_once(self):
        node, call = self.door()
        flood = subprocess.Popen([FLOOD, self.point(), "6", "0044", "1b"],
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(flood.kill)
        self.assertEqual(flood.stdout.readline().strip(), "attached")
        self.assertTrue(call.wait_text("Sysop CHAT Active At", 10), call.text())
        resident = vm(call.proc.pid, "VmRSS")
        worst = 0.0
        typed = ""
        for letter in "abcdefgh":
            typed += letter
            call.send(letter.encode())
            started = time.monotonic()
            # The chat's first line is row 3.
            while typed not in call.row(3) and time.monotonic() - started < 5 * SLOW:
                call.pump(0.01)
            worst = max(worst, time.monotonic() - started)
            call.pump(0.4)
        self.assertIn(typed, call.row(3))
        flooded = flood.stdout.readline().split()
        stopped = time.monotonic()
        self.assertEqual(flooded[0], "flooded")
        self.assertGreater(int(flooded[1]), 10000)  # the flood was real
        # The sysop's Esc right after the flood ends the chat at once.
        self.assertTrue(call.wait_text("Press [ENTER] To Continue", 10), call.text())
        self.assertLess(time.monotonic() - stopped, 2 * SLOW)
        self.assertLess(worst, 1.0 * SLOW, "the caller waited %.2f s for an echo" % worst)
        if not SANITIZED:  # a sanitizer's quarantine keeps every freed block for a while
            self.assertLess(vm(call.proc.pid, "VmHWM") - resident, 8 * 1024)
        call.send(b"\r")
        self.assertTrue(call.wait_text(PROMPT, 10), call.text())
        call.send(b"\r")
        self.finish(node, call)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class ShellThatNeverComesBack(HostileTest):
    def test_signals_from_the_bbs_end_the_call_within_a_second(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                node, call = self.door()
                con = self.in_shell(call)
                before = os.stat(node.path("DOOR.SYS")).st_ino
                call.pump(0.5)
                started = time.monotonic()
                call.proc.send_signal(sig)
                self.assertEqual(call.wait_exit(5), 0)
                self.assertLess(time.monotonic() - started, 1.0 * SLOW)
                self.assertWrittenBack(node, before)
                # The console is told, whenever it reads again.
                self.assertIsNotNone(con.wait_for(b"E"))

    def test_the_callers_hang_up_ends_the_call_and_the_console_hears_when_its_shell_returns(self):
        scripts = tempfile.mkdtemp(prefix="pmshell.")
        self.addCleanup(subprocess.run, ["rm", "-rf", scripts])
        shell = os.path.join(scripts, "shell")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\necho console shell here; read answer\n")
        os.chmod(shell, 0o755)
        node, call = self.door()
        pane = self.console(shell=shell)
        self.wait_pane(pane, call, lambda p: PROMPT in p.text())
        pane.send("F5")
        self.wait_pane(pane, call, lambda p: "console shell here" in p.text())
        before = os.stat(node.path("DOOR.SYS")).st_ino
        call.hang_up()
        self.assertEqual(call.wait_exit(5), 0)
        self.assertWrittenBack(node, before)
        self.assertNotIn("console exited", pane.text())  # its shell is still there
        pane.send("Enter")
        self.assertTrue(pane.wait_for(lambda p: "console exited" in p.text(), 10 * SLOW),
                        pane.text())
        self.assertIn("console exited 0", pane.text())
        self.assertIn("postmeter: the call on node 1 has ended", pane.text())

    def test_the_local_shell_ends_with_a_signal_but_not_with_the_callers_carrier(self):
        for ending in ("SIGTERM", "carrier"):
            with self.subTest(ending=ending):
                node = Node(drop=drop_for_node(1))
                self.addCleanup(node.remove)
                caller = PtyCaller()
                self.addCleanup(close_quietly, caller)
                slave = shlex.quote(caller.slave_path())
                inner = "cd %s && SHELL=/bin/sh %s door.cfg FD <%s >%s 2>/dev/null" % (
                    shlex.quote(node.dir), shlex.quote(BINARY), slave, slave)
                pane = TmuxPane("sh -c " + shlex.quote(inner + "; echo door exited $?; sleep 60"))
                self.addCleanup(pane.close)
                self.assertTrue(caller.wait_text(PROMPT, 15), caller.text())
                self.assertTrue(pane.wait_for(lambda p: "HOME=Help" in p.text(), 10 * SLOW))
                door = children(int(pane.tmux("display-message", "-p", "-t", "sysop",
                                              "#{pane_pid}")))[0]
                before = os.stat(node.path("DOOR.SYS")).st_ino
                pane.send("F5")
                self.assertTrue(caller.wait_text("Sysop has exited to DOS", 10), caller.text())
                pane.send("echo local-$((6*7))", literal=True)
                pane.send("Enter")
                self.assertTrue(pane.wait_for(lambda p: "local-42" in p.text(), 10 * SLOW),
                                pane.text())
                shell = children(door)[0]
                if ending == "SIGTERM":
                    started = time.monotonic()
                    os.kill(door, signal.SIGTERM)
                    self.assertTrue(pane.wait_for(lambda p: "door exited" in p.text(),
                                                  3 * SLOW), pane.text())
                    self.assertLess(time.monotonic() - started, 1.0 * SLOW)
                    self.assertIn("door exited 0", pane.text())
                    # The shell was hung up on, as a terminal's hang-up does.
                    self.assertTrue(gone(shell), "the shell is still there")
                else:
                    # As ever, the carrier is looked at once the shell is over.
                    caller.close()
                    time.sleep(1.0)
                    self.assertNotIn("door exited", pane.text())
                    pane.send("exit", literal=True)
                    pane.send("Enter")
                    self.assertTrue(pane.wait_for(lambda p: "door exited 0" in p.text(),
                                                  10 * SLOW), pane.text())
                self.assertWrittenBack(node, before)

    def test_the_door_keeps_answering_the_list_while_a_consoles_shell_runs(self):
        node, call = self.door()
        self.in_shell(call)
        for _ in range(7):
            started = time.monotonic()
            listing = self.attach()
            self.assertLess(time.monotonic() - started, 2 * SLOW)
            self.assertIn("pid %d, user %s: Marlo Finch" % (call.proc.pid, ME), listing.stdout)
        second = self.console()
        started = time.monotonic()
        self.assertEqual(self.pane_status(second, call), 1)
        self.assertLess(time.monotonic() - started, 3 * SLOW)
        self.assertIn("already has its console", second.text())
        call.proc.send_signal(signal.SIGTERM)
        self.assertEqual(call.wait_exit(5), 0)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class SilentConnections(HostileTest):
    def test_connections_that_say_nothing_are_let_go_and_the_console_gets_in(self):
        node, call = self.door()
        silent = []
        for _ in range(12):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            self.addCleanup(s.close)
            s.connect(self.point())  # waits for the door to take it
            silent.append(s)
        call.pump(0.2)
        started = time.monotonic()
        self.assertIn("Marlo Finch", self.attach().stdout)
        self.assertLess(time.monotonic() - started, 3 * SLOW)
        pane = self.console()
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text(),
                       timeout=5)
        # Each silent one is closed by the door within its two seconds.
        call.pump(2.5)
        for s in silent:
            s.settimeout(1 * SLOW)
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionError:
                pass
        pane.send("F8")
        self.finish(node, call)
        self.assertEqual(self.pane_status(pane, call), 0)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class NothingHangs(HostileTest):
    def test_a_door_that_never_answers_is_listed_not_answering_and_nothing_hangs(self):
        points = os.path.join(self.xdg, "postmeter")
        os.mkdir(points, 0o700)
        # Listening with no room left: a connect would wait for ever.
        full = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(full.close)
        full.bind(os.path.join(points, "node1.%d.%d" % (PID_NAMESPACE, os.getpid())))
        full.listen(0)
        fillers = []
        for _ in range(3):
            f = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            f.setblocking(False)
            try:
                f.connect(full.getsockname())
            except BlockingIOError:
                pass
            fillers.append(f)
            self.addCleanup(f.close)
        # Taking connections and never answering.
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(mute.close)
        mute.bind(os.path.join(points, "node2.%d.%d" % (PID_NAMESPACE, os.getpid())))
        mute.listen(8)
        started = time.monotonic()
        listing = self.attach()
        self.assertLess(time.monotonic() - started, 6 * SLOW)
        self.assertIn("node 1, pid %d, user %s: not answering" % (os.getpid(), ME),
                      listing.stdout)
        self.assertIn("node 2, pid %d, user %s: not answering" % (os.getpid(), ME),
                      listing.stdout)
        for node, words in (("1", "is busy and does not answer"), ("2", "does not answer")):
            pane = self.console(target=node)
            deadline = time.monotonic() + 5 * SLOW
            while "console exited" not in pane.text() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIn("console exited 1", pane.text())
            self.assertIn("node %s %s" % (node, words), pane.text())



FAKE_DOOR = r"""
import os, socket, sys
path, name_pid, caller = sys.argv[1], sys.argv[2], sys.argv[3]
full = os.path.join(path, "node1.%s.%s" % (os.stat("/proc/self/ns/pid").st_ino,
                                           os.getpid() if name_pid == "own" else name_pid))
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind(full)
s.listen(8)
print(full, flush=True)
frame = bytes([1, 1, 1, 0, 0, 0, 0]) + b"\x20\x07" * 2000
while True:
    c, _ = s.accept()
    first = c.recv(100)
    if first[:1] == b"L":
        c.send(b"I1\n%d\n255\n60\n%s\n/bbs/node1" % (os.getpid(), caller.encode()))
    elif first[:1] == b"A":
        c.send(b"F" + frame)
        while True:
            got = c.recv(100)
            if not got:
                break
            with open(os.path.join(path, "typed"), "ab") as f:
                f.write(got)
    c.close()
"""


def crowd(directory, uid, count=2000):
    """Fills directory with what a busy machine leaves there: files of other programs,
    some named like attach points, and sockets of doors long gone, all of user uid."""
    for i in range(count):
        name = ("node%d.%d.%d" % (i, PID_NAMESPACE, 100000 + i)) if i % 2 else "other.%d" % i
        path = os.path.join(directory, name)
        if i % 10 == 1:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.bind(path)
            s.close()
        else:
            open(path, "w").close()
        os.chown(path, uid, uid)


@unittest.skipUnless(IS_ROOT and os.access(SETPRIV, os.X_OK) and privatemounts.available(),
                     "needs root, setpriv and " + privatemounts.WHY)
class RootIsNotFooled(HostileTest):
    """Root without a runtime directory, as under sudo, looking after every user's doors,
    in a mount namespace whose /tmp holds only what the test puts there."""

    def setUp(self):
        super().setUp()
        self.mounts = privatemounts.PrivateMounts()
        self.addCleanup(self.mounts.close)

    def root_attach(self, *args):
        return self.mounts.run([self.mounts.binary, "--attach", *args],
                               env=privatemounts.without_runtime_dir())

    def directory_of(self, uid, name=None):
        """/tmp/postmeter-<uid> (or /tmp/NAME) of user uid, inside."""
        path = "/tmp/" + (name or "postmeter-%d" % uid)
        os.mkdir(self.mounts.outside(path), 0o700)
        os.chown(self.mounts.outside(path), uid, uid)
        return path

    def fake_door(self, where, uid, name_pid, caller):
        """A program of user uid posing as a door on node 1; the path of its socket."""
        proc = subprocess.Popen(
            [SETPRIV, "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
             sys.executable, "-c", FAKE_DOOR, where, str(name_pid), caller],
            stdout=subprocess.PIPE, text=True, preexec_fn=self.mounts.enter())
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        path = proc.stdout.readline().strip()
        self.assertTrue(path, "the fake door did not start")
        return path

    def test_only_the_users_own_directories_and_sockets_and_the_door_it_claims_to_be(self):
        # A directory not named for its owner.
        evil = self.directory_of(NOBODY, "postmeter-evil")
        self.fake_door(evil, NOBODY, "own", "Evil Twin")
        evil_pid = self.fake_door(evil, NOBODY, "own", "Evil Again").rsplit(".", 1)[1]
        # The own directory of a user without a name (other tests use nobody's), crowded,
        # and a socket there naming a pid that is not its listener.
        theirs = self.directory_of(NAMELESS)
        crowd(self.mounts.outside(theirs), NAMELESS)
        entries = len(os.listdir(self.mounts.outside(theirs)))
        self.fake_door(theirs, NAMELESS, os.getpid(), "Forged Pid")
        # A socket of theirs, in their directory, that is what it says: theirs.
        honest = self.fake_door(theirs, NAMELESS, "own", "Honest Fake")
        listing = self.root_attach()
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertNotIn("Evil Twin", listing.stdout)
        self.assertNotIn("Forged Pid", listing.stdout)
        self.assertIn("pid %d, user %d: not used (it is pid" % (os.getpid(), NAMELESS),
                      listing.stdout)
        pid = honest.rsplit(".", 1)[1]
        self.assertIn("pid %s, user %d: Honest Fake, level 255" % (pid, NAMELESS), listing.stdout)
        # The crowd's dead sockets are no doors, and not root's to clear away.
        self.assertEqual(len(listing.stdout.splitlines()), 2, listing.stdout)
        self.assertEqual(len(os.listdir(self.mounts.outside(theirs))), entries + 2)
        # Keys typed at a fake door's console never reach it.
        refused = self.root_attach("--pid", evil_pid)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr, "postmeter: no door is running as pid %s\n" % evil_pid)
        self.assertFalse(os.path.exists(self.mounts.outside(evil + "/typed")))


@unittest.skipUnless(IS_ROOT and os.path.exists("/usr/bin/unshare"), "needs root and unshare")
class PidNamespaces(HostileTest):
    def in_namespace(self, *argv, proc=True):
        """argv in a new pid namespace of its own, with its /proc, or with none readable."""
        mount = "mount -t proc proc /proc" if proc else "mount -t tmpfs none /proc"
        script = "%s && exec %s" % (mount, " ".join(shlex.quote(a) for a in argv))
        return subprocess.run(["/usr/bin/unshare", "--pid", "--fork", "--mount", "sh", "-c",
                               script], capture_output=True, text=True, timeout=60)

    def test_any_namespace_clears_a_dead_point_and_none_takes_a_live_one_for_dead(self):
        node, call = self.door()
        point = self.point()
        self.assertTrue(point.endswith("/node1/%d.%d" % (PID_NAMESPACE, call.proc.pid)), point)
        points = os.path.dirname(os.path.dirname(point))
        # A point of a door killed in this namespace.
        stale = os.path.join(points, "node5.%d.%d" % (PID_NAMESPACE, 4 * 1024 * 1024 - 7))
        # A sanitized build cannot run at all without /proc.
        for proc in (True,) if SANITIZED else (True, False):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.bind(stale)
            s.close()
            with self.subTest(proc=proc):
                listing = self.in_namespace(BINARY, "--attach", proc=proc)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertTrue(os.path.exists(point), "a live door's attach point went")
                # A refused connection says the same in every namespace, with /proc or
                # without: nobody serves that point.
                self.assertFalse(os.path.exists(stale))
                self.assertIn("pid %d, " % call.proc.pid, self.attach().stdout)
        # A door of its own namespace beside it: each is listed and attachable, neither
        # clears the other away.
        other = Node(drop=drop_for_node(2))
        self.addCleanup(other.remove)
        from callharness import Call
        inner = Call(other, binary="/usr/bin/unshare",
                     args=("--pid", "--fork", "--mount-proc", BINARY, "door.cfg", "FD"))
        self.addCleanup(inner.close)
        self.assertTrue(inner.wait_text(PROMPT, 15), inner.text())
        deadline = time.monotonic() + 10 * SLOW
        while "node 2, pid 1," not in self.attach().stdout and time.monotonic() < deadline:
            inner.pump(0.1)
        listing = self.attach().stdout
        self.assertIn("node 2, pid 1, user %s: Marlo Finch" % ME, listing)
        self.assertIn("node 1, pid %d, user %s: Marlo Finch" % (call.proc.pid, ME), listing)
        self.assertTrue(os.path.exists(point))
        pane = self.console(target="2")
        self.wait_pane(pane, inner, lambda p: "HOME=Help" in p.text()
                       and p.lines()[23].startswith("2 (38400E) Marlo Finch"))
        pane.send("F8")
        self.assertEqual(inner.wait_exit(30), 0)
        call.send(b"\r")
        self.finish(node, call)


if __name__ == "__main__":
    unittest.main()
