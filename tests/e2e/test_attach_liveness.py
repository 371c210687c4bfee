"""Which doors the console counts: a door is there when its attach point takes a
connection, and is no door when it refuses one, whatever its pid says.  A stopped door
costs the list only its own line; a point left by a door that is gone (killed, a zombie,
of another pid namespace) is removed and never stands in the way of `--attach NODE`.
Then the directories root uses and searches, in a mount namespace with a /tmp and a /run
of its own: root's own runtime directory, and a /tmp/postmeter-0 another user made."""

import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import privatemounts
from callharness import BINARY, SLOW, Call, Node, SyslogSink
from test_attach import (ME, NOBODY, PID_NAMESPACE, PROMPT, AttachTest, attach_points,
                         drop_for_node)

IS_ROOT = os.geteuid() == 0
# The list's own budget: a stopped door may hold it up this long, and no longer.
BUDGET = 2.0


def dead_point(path):
    """A socket file nobody listens on: bound, then closed, as a killed door leaves it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.bind(path)
    s.close()


def go_on(pid):
    """SIGCONT, unless the process is gone already."""
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Liveness(AttachTest):
    def points(self):
        return attach_points(os.path.join(self.xdg, "postmeter"))

    def timed_list(self):
        started = time.monotonic()
        listing = self.attach()
        return listing, time.monotonic() - started


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class StoppedDoors(Liveness):
    def test_stopped_doors_cost_the_list_one_budget_and_are_shown_not_answering(self):
        calls = [self.door(node_number=n)[1] for n in (1, 2, 3, 4)]
        stopped = calls[1:3]
        for call in stopped:
            os.kill(call.proc.pid, signal.SIGSTOP)
            self.addCleanup(go_on, call.proc.pid)
        # Twice: the second list also finds the stopped doors' backlogs holding the first
        # list's connections.
        for _ in range(2):
            listing, took = self.timed_list()
            self.assertEqual(listing.returncode, 0, listing.stderr)
            # Two stopped doors cost one budget, not one each.
            self.assertLess(took, BUDGET + 1.0 * SLOW, listing.stdout)
            self.assertGreaterEqual(took, BUDGET * 0.9)
            lines = listing.stdout.splitlines()
            self.assertEqual(len(lines), 4, listing.stdout)
            for n, call in enumerate(calls, 1):
                if call in stopped:
                    expected = "node %d, pid %d, user %s: not answering" % (n, call.proc.pid, ME)
                else:
                    expected = "node %d, pid %d, user %s: Marlo Finch, level 50" % (
                        n, call.proc.pid, ME)
                self.assertTrue(lines[n - 1].startswith(expected), (expected, lines))
        # Going on, they answer again; nothing was taken for dead meanwhile.
        for call in stopped:
            os.kill(call.proc.pid, signal.SIGCONT)
        listing, took = self.timed_list()
        self.assertEqual(listing.stdout.count("Marlo Finch"), 4, listing.stdout)
        self.assertLess(took, BUDGET)
        self.assertEqual(len(self.points()), 4)
        for call in calls:
            call.send(b"\r")
            self.assertEqual(call.wait_exit(30), 0)

    def test_attach_to_a_stopped_door_says_it_does_not_answer_within_the_budget(self):
        node, call = self.door(node_number=5)
        os.kill(call.proc.pid, signal.SIGSTOP)
        self.addCleanup(go_on, call.proc.pid)
        pane = self.console(target="5")
        deadline = time.monotonic() + (2 * BUDGET + 5) * SLOW
        while "console exited" not in pane.text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("console exited 1", pane.text())
        self.assertIn("node 5 does not answer", pane.text())
        os.kill(call.proc.pid, signal.SIGCONT)
        self.assertEqual(len(self.points()), 1)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class DeadPoints(Liveness):
    def attach_reaches(self, call, target="1"):
        pane = self.console(target=target)
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text())
        pane.send("Right")
        self.wait_pane(pane, call, lambda p: "Sec(0)=51" in p.text())
        pane.send("C-]")
        self.assertEqual(self.pane_status(pane, call), 0)

    def test_a_dead_point_of_the_node_is_removed_and_attach_reaches_the_live_door(self):
        node, call = self.door(node_number=1)
        points = os.path.join(self.xdg, "postmeter")
        # Left by a killed door whose pid now belongs to another program (this one).
        dead = os.path.join(points, "node1/%d.%d" % (PID_NAMESPACE, os.getpid()))
        dead_point(dead)
        self.attach_reaches(call)
        self.assertFalse(os.path.exists(dead))
        self.assertEqual(self.points(), ["node1/%d.%d" % (PID_NAMESPACE, call.proc.pid)])

    @unittest.skipUnless(IS_ROOT and os.access("/usr/bin/unshare", os.X_OK),
                         "needs root and unshare (a pid namespace)")
    def test_a_dead_point_of_another_pid_namespace_is_removed_too(self):
        node, call = self.door(node_number=1)
        points = os.path.join(self.xdg, "postmeter")
        # A door of a container sharing the directory, gone with its container: its point
        # names a pid namespace this side cannot judge by pid.
        leave = ("import os, socket; s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET); "
                 "p = '%s/node1/%%d.%%d' %% (os.stat('/proc/self/ns/pid').st_ino, os.getpid()); "
                 "s.bind(p); print(p)" % points)
        made = subprocess.run(["/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                               "/usr/bin/python3", "-c", leave],
                              capture_output=True, text=True, timeout=30)
        foreign = made.stdout.strip()
        self.assertTrue(foreign and os.path.exists(foreign), made.stderr)
        self.assertFalse(os.path.basename(foreign).startswith("%d." % PID_NAMESPACE))
        self.attach_reaches(call)
        self.assertFalse(os.path.exists(foreign))
        # And the list leaves no such point either.
        dead_point(foreign)
        self.assertEqual(self.attach().stdout.count("Marlo Finch"), 1)
        self.assertFalse(os.path.exists(foreign))

    def test_the_next_door_of_a_node_clears_its_dead_points_and_no_other(self):
        points = os.path.join(self.xdg, "postmeter")
        for node in ("", "/node2", "/node3"):
            os.mkdir(points + node, 0o700)
        mine = os.path.join(points, "node2/%d.%d" % (PID_NAMESPACE, os.getpid()))
        starting = os.path.join(points, "node2/%d.%d.new" % (PID_NAMESPACE, os.getpid() + 1))
        other = os.path.join(points, "node3/%d.%d" % (PID_NAMESPACE, os.getpid()))
        for path in (mine, starting, other):
            dead_point(path)
        # The door alone, without a list that would clear points on its own.
        node = Node(drop=drop_for_node(2))
        self.addCleanup(node.remove)
        call = Call(node)
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        own = "node2/%d.%d" % (PID_NAMESPACE, call.proc.pid)
        deadline = time.monotonic() + 10 * SLOW
        while own not in self.points() and time.monotonic() < deadline:
            call.pump(0.05)
        self.assertFalse(os.path.exists(mine))
        self.assertFalse(os.path.exists(starting))
        # Another node's point is for its own next door, or the list.
        self.assertTrue(os.path.exists(other))
        self.assertIn(own, self.points())
        self.assertNotIn("node 3", self.attach().stdout)
        self.assertFalse(os.path.exists(other))

    def test_a_zombie_door_is_no_door(self):
        node, call = self.door(node_number=1)
        _, live = self.door(node_number=1)
        # Killed and not reaped: its pid still answers kill(pid, 0).
        os.kill(call.proc.pid, signal.SIGKILL)
        deadline = time.monotonic() + 5 * SLOW
        while state(call.proc.pid) != "Z" and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(state(call.proc.pid), "Z")
        listing = self.attach().stdout
        self.assertNotIn("pid %d," % call.proc.pid, listing)
        self.assertIn("pid %d, user %s: Marlo Finch" % (live.proc.pid, ME), listing)
        self.assertEqual(self.points(), ["node1/%d.%d" % (PID_NAMESPACE, live.proc.pid)])
        # Its point planted again: --attach 1 still finds one door there.
        dead_point(os.path.join(self.xdg, "postmeter",
                                "node1/%d.%d" % (PID_NAMESPACE, call.proc.pid)))
        self.attach_reaches(live)


def call_as(mounts, node, uid, runtime_dir=None, log=None):
    """A door inside the namespace, as uid, in runtime_dir or (None) without one."""
    saved = os.environ.pop("XDG_RUNTIME_DIR", None)
    if runtime_dir:
        os.environ["XDG_RUNTIME_DIR"] = runtime_dir
    try:
        return Call(node, binary=mounts.binary, env=log.env() if log else None,
                    preexec=mounts.enter(node.dir, uid))
    finally:
        os.environ.pop("XDG_RUNTIME_DIR", None)
        if saved is not None:
            os.environ["XDG_RUNTIME_DIR"] = saved


@unittest.skipUnless(os.access(BINARY, os.X_OK) and privatemounts.available(), privatemounts.WHY)
class RootsDirectories(Liveness):
    def setUp(self):
        super().setUp()
        self.mounts = privatemounts.PrivateMounts()
        self.addCleanup(self.mounts.close)

    def node_of(self, number, uid):
        node = Node(drop=drop_for_node(number), parent="/var/tmp")
        self.addCleanup(node.remove)
        for name in [node.dir] + [node.path(n) for n in os.listdir(node.dir)]:
            os.chown(name, uid, uid)
        return node

    def started(self, call, point):
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        deadline = time.monotonic() + 10 * SLOW
        while not os.path.exists(self.mounts.outside(point)) and time.monotonic() < deadline:
            call.pump(0.05)
        self.assertTrue(os.path.exists(self.mounts.outside(point)), point)

    def nobodys_door(self, number):
        call = call_as(self.mounts, self.node_of(number, NOBODY), NOBODY)
        self.started(call, "/tmp/postmeter-%d/node%d/%d.%d" % (NOBODY, number, PID_NAMESPACE,
                                                               call.proc.pid))
        return call

    def root_attach(self, *args, runtime_dir=None):
        env = privatemounts.without_runtime_dir(
            {"XDG_RUNTIME_DIR": runtime_dir} if runtime_dir else None)
        return self.mounts.run([self.mounts.binary, "--attach", *args], env=env)

    def root_console(self, target, runtime_dir=None):
        env = "XDG_RUNTIME_DIR=%s" % runtime_dir if runtime_dir else "-u XDG_RUNTIME_DIR"
        command = "env %s %s" % (env, self.mounts.shell_words(
            [self.mounts.binary, "--attach", target]))
        return self.console(command=command)

    def test_root_with_a_runtime_directory_of_its_own_sees_only_its_own_doors(self):
        theirs = self.nobodys_door(1)
        runtime = "/tmp/root-runtime"
        os.mkdir(self.mounts.outside(runtime), 0o700)
        mine = call_as(self.mounts, self.node_of(1, 0), None, runtime_dir=runtime)
        self.started(mine, "%s/postmeter/node1/%d.%d" % (runtime, PID_NAMESPACE, mine.proc.pid))
        listing = self.root_attach(runtime_dir=runtime)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertRegex(listing.stdout, r"^node 1, pid %d, user root: Marlo Finch[^\n]*\n$"
                         % mine.proc.pid)
        # Both doors are node 1: with its runtime directory root means its own.
        pane = self.root_console("1", runtime_dir=runtime)
        self.wait_pane(pane, mine, lambda p: "HOME=Help" in p.text())
        pane.send("Right")
        self.wait_pane(pane, mine, lambda p: "Sec(0)=51" in p.text())
        pane.send("C-]")
        self.assertEqual(self.pane_status(pane, mine), 0)
        # Without one, root looks after every user's doors: nobody's is there, root's own
        # (in a runtime directory) is not.
        listing = self.root_attach()
        self.assertEqual(listing.stdout.count("Marlo Finch"), 1, listing.stdout)
        self.assertIn("node 1, pid %d, user nobody: Marlo Finch" % theirs.proc.pid,
                      listing.stdout)
        pane = self.root_console("1")
        self.wait_pane(pane, theirs, lambda p: "HOME=Help" in p.text())
        pane.send("F8")
        self.assertEqual(theirs.wait_exit(30), 0)
        self.assertEqual(self.pane_status(pane, theirs), 0)
        mine.send(b"\r")
        self.assertEqual(mine.wait_exit(30), 0)

    def test_a_tmp_directory_another_user_made_for_root_is_said_and_run_is_used(self):
        planted = "/tmp/postmeter-0"
        made = self.mounts.run(["mkdir", "-m", "700", planted], uid=NOBODY)
        self.assertEqual(made.returncode, 0, made.stderr)
        theirs = self.nobodys_door(2)
        # The log's socket where the door inside can reach it.
        saved, tempfile.tempdir = tempfile.tempdir, "/var/tmp"
        try:
            log = SyslogSink()
        finally:
            tempfile.tempdir = saved
        self.addCleanup(log.close)
        mine = call_as(self.mounts, self.node_of(1, 0), None, log=log)
        point = "/run/postmeter/node1/%d.%d" % (PID_NAMESPACE, mine.proc.pid)
        self.started(mine, point)
        self.assertEqual(os.stat(self.mounts.outside("/run/postmeter")).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(self.mounts.outside(planted)), [])
        self.assertTrue(any("%s belongs to another user; using /run/postmeter" % planted in line
                            for line in log.wait_for("/run/postmeter")), log.lines)
        listing = self.root_attach()
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stderr,
                         "postmeter: %s belongs to another user; not used\n" % planted)
        self.assertIn("node 1, pid %d, user root: Marlo Finch" % mine.proc.pid, listing.stdout)
        self.assertIn("node 2, pid %d, user nobody: Marlo Finch" % theirs.proc.pid,
                      listing.stdout)
        pane = self.root_console("1")
        self.wait_pane(pane, mine, lambda p: "HOME=Help" in p.text()
                       and p.lines()[23].startswith("1 (38400E) Marlo Finch"))
        pane.send("F8")
        self.assertEqual(mine.wait_exit(30), 0)
        self.assertEqual(self.pane_status(pane, mine), 0)
        self.assertFalse(os.path.exists(self.mounts.outside(point)))
        theirs.send(b"\r")
        self.assertEqual(theirs.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
