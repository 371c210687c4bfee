"""The sysop's console attached to a running door: the caller on a pseudo-terminal as a
BBS runs the door (`door.cfg FD`, headless), the console in tmux through
`postmeter --attach NODE`, the caller's screen read back with pyte."""

import os
import pwd
import re
import select
import shutil
import shlex
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import privatemounts

from callharness import (BINARY, SLOW, SOURCE, Call, Node, OwnRuntimeDir, SyslogSink,
                         binary_for_any_user, door_sys, read_lines)
from test_tryit import free_port
from tmux_sysop import TmuxPane

PROMPT = "PRESS [ANY] KEY TO CONTINUE"
SETPRIV = "/usr/bin/setpriv"
NOBODY = 65534
# Attach points are named for the pid namespace their pid belongs to.
PID_NAMESPACE = os.stat("/proc/self/ns/pid").st_ino
ME = pwd.getpwuid(os.geteuid()).pw_name


def attach_points(directory):
    """The attach points in an attach directory, as paths relative to it: each node's
    directory's points (node<N>/<pid namespace>.<pid>), and any of the older form."""
    found = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            found += [name + "/" + inner for inner in sorted(os.listdir(path))]
        else:
            found.append(name)
    return found


def drop_for_node(node_number, level=50, name=None):
    rows = door_sys(level=level, times_on=40, posted=3).decode("cp437").split("\r\n")
    rows[3] = str(node_number)
    if name is not None:
        rows[9] = name
    return "\r\n".join(rows).encode("cp437")


def door_pids(nodes=None, under=None):
    """The doors running in the nodes' directories, or anywhere below under."""
    dirs = {os.path.realpath(n.dir) for n in nodes or []}
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                cwd = os.readlink("/proc/%s/cwd" % name)
                if (cwd in dirs or (under and cwd.startswith(os.path.realpath(under) + "/"))) \
                        and os.readlink("/proc/%s/exe" % name) == os.path.realpath(BINARY):
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def opens_terminal(pid):
    """Whether the door has the controlling terminal (/dev/tty) open as its screen."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == "/dev/tty":
                return True
        except OSError:
            pass
    return False


class AttachTest(OwnRuntimeDir, unittest.TestCase):
    """Each test has a runtime directory of its own, so doors of other tests never show."""

    def door(self, node_number=1, level=50, env=None, name=None):
        node = Node(drop=drop_for_node(node_number, level, name))
        self.addCleanup(node.remove)
        call = Call(node, env=env)
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        self.wait_listed(call)
        return node, call

    def wait_listed(self, call):
        deadline = time.monotonic() + 10 * SLOW
        while time.monotonic() < deadline:
            if re.search(r"pid %d[,:] " % call.proc.pid, self.attach().stdout):
                return
            call.pump(0.1)
        self.fail("the door never showed in the list: " + self.attach().stdout)

    def attach(self, *args, env=None, preexec=None):
        return subprocess.run([BINARY, "--attach", *args], capture_output=True, text=True,
                              env=env, preexec_fn=preexec, timeout=30)

    def console(self, target="1", shell=None, command=None, height=25):
        """A console in tmux.  A shell runs it and then says how it ended, so that its last
        words are read before the pane's process goes."""
        env = {"XDG_RUNTIME_DIR": self.xdg}
        if shell:
            env["SHELL"] = shell
        inner = command or "%s --attach %s" % (shlex.quote(BINARY), target)
        pane = TmuxPane("sh -c " + shlex.quote(inner + '; echo "console exited $?"; sleep 300'),
                        height=height, env=env)
        self.addCleanup(pane.close)
        return pane

    def pane_status(self, pane, call):
        self.wait_pane(pane, call, lambda p: "console exited" in p.text())
        return int(re.search(r"console exited (\d+)", pane.text()).group(1))

    def client_pid(self, pane):
        shell = int(pane.tmux("display-message", "-p", "-t", "sysop", "#{pane_pid}"))
        deadline = time.monotonic() + 10 * SLOW
        while time.monotonic() < deadline:
            for name in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % name) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == shell:
                        return int(name)
                except (OSError, ValueError, IndexError):
                    pass
            time.sleep(0.05)
        self.fail("no console process under the pane")

    def finish(self, node, call):
        self.assertEqual(call.wait_exit(30), 0, call.text())
        self.assertEqual(node.sanitizer_reports(), [])
        return read_lines(node.path("DOOR.SYS"))


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class ListAndWatch(AttachTest):
    def test_the_list_names_each_running_door(self):
        self.assertEqual(self.attach().stdout, "no door is running\n")
        node, call = self.door(node_number=3)
        listing = self.attach()
        self.assertEqual(listing.returncode, 0)
        self.assertRegex(listing.stdout, r"^node 3, pid %d, user %s: Marlo Finch, level 50, "
                         r"\d+ minutes left, in %s\n$" % (call.proc.pid, ME, re.escape(node.dir)))
        # A node that is not running is one line on standard error.
        missing = self.attach("7")
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, "postmeter: no door is running on node 7\n")
        call.send(b"\r")
        self.finish(node, call)
        self.assertEqual(self.attach().stdout, "no door is running\n")
        # The door takes its point away; the node's directory stays for its next door.
        points = os.path.join(self.xdg, "postmeter")
        self.assertEqual(os.listdir(points), ["node3"])
        self.assertEqual(os.listdir(os.path.join(points, "node3")), [])

    def test_a_callers_name_never_sends_the_sysops_terminal_a_control_sequence(self):
        node, call = self.door(name="Eve\x1b]0;owned\x07 \u00a2Lee")
        listing = self.attach().stdout
        self.assertIn("pid %d, user %s: Eve?]0;owned? \u00a2Lee, level 50" % (call.proc.pid, ME),
                      listing)
        self.assertNotIn("\x1b", listing)

    def test_an_attach_point_nobody_listens_on_is_cleared_away(self):
        points = os.path.join(self.xdg, "postmeter")
        os.mkdir(points, 0o700)
        # A running process's id, as when a killed door's id has been given to another.
        path = os.path.join(points, "node9.%d.%d" % (PID_NAMESPACE, os.getpid()))
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(path)
        s.close()
        self.assertEqual(self.attach().stdout, "no door is running\n")
        self.assertFalse(os.path.exists(path))

    def test_the_attach_point_of_a_killed_door_is_cleared_away(self):
        node, call = self.door()
        call.kill()
        self.assertEqual(len(os.listdir(os.path.join(self.xdg, "postmeter"))), 1)
        self.assertEqual(self.attach().stdout, "no door is running\n")
        self.assertEqual(os.listdir(os.path.join(self.xdg, "postmeter")), [])

    def test_mid_call_the_console_shows_the_call_and_its_keys_reach_the_drop_file(self):
        node, call = self.door()
        pane = self.console()
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text())
        self.assertIn("Sec(0)=50", pane.lines()[24])
        self.assertIn("Marlo Finch", pane.lines()[23])
        # What the caller sees is what rows 1 to 23 of the console show.
        for row in range(1, 24):
            self.assertEqual(pane.lines()[row - 1].rstrip(), call.row(row).rstrip(), row)
        pane.send("Right")
        pane.send("Right")
        self.wait_pane(pane, call, lambda p: "Sec(0)=52" in p.lines()[24])
        pane.send("F8")
        lines = self.finish(node, call)
        # The ratio (7%) earns 10, which is written back over the sysop's own change.
        self.assertEqual(lines[14], "10")
        self.assertIn("Thank You For Using Postmeter", call.text())
        # The console keeps the last screen, says the call ended and exits with 0.
        self.assertEqual(self.pane_status(pane, call), 0)
        self.assertIn("postmeter: the call on node 1 has ended", pane.text())
        self.assertIn("Thank You For Using Postmeter", pane.text())

    def test_a_door_with_its_own_screen_is_attachable_too_and_both_screens_follow(self):
        from callharness import start_with_sysop_pane
        node = Node(drop=drop_for_node(1))
        self.addCleanup(node.remove)
        # The pane's environment carries this test's XDG_RUNTIME_DIR.
        caller, local = start_with_sysop_pane(self, node)
        self.assertIn("Sec(0)=50", local.text())
        deadline = time.monotonic() + 10 * SLOW
        while "Marlo Finch" not in self.attach().stdout and time.monotonic() < deadline:
            caller.pump(0.1)
        console = self.console()
        self.assertTrue(console.wait_for(lambda p: "Sec(0)=50" in p.text(), 10 * SLOW),
                        console.text())
        console.send("Right")
        for pane in (console, local):
            self.assertTrue(pane.wait_for(lambda p: "Sec(0)=51" in p.text(), 10 * SLOW),
                            pane.text())
        local.send("Right")
        self.assertTrue(console.wait_for(lambda p: "Sec(0)=52" in p.text(), 10 * SLOW),
                        console.text())
        local.send("F8")
        self.assertEqual(self.pane_status(console, caller), 0)
        # Over the sysop's 52: the level the ratio earns.
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")

    def test_detach_leaves_the_call_running_and_a_new_console_sees_it_as_it_is_now(self):
        node, call = self.door()
        pane = self.console()
        self.wait_pane(pane, call, lambda p: "Sec(0)=50" in p.text())
        pane.send("Right")
        self.wait_pane(pane, call, lambda p: "Sec(0)=51" in p.text())
        pane.send("C-]")
        self.assertEqual(self.pane_status(pane, call), 0)
        self.assertIn("detached from node 1; the call goes on", pane.text())
        self.assertTrue(call.running())
        again = self.console()
        self.wait_pane(again, call, lambda p: "Sec(0)=51" in p.text() and PROMPT in p.text())
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")
        self.assertEqual(self.pane_status(again, call), 0)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class ChatAndShell(AttachTest):
    def test_chat_typed_from_both_sides_and_esc_brings_both_screens_back(self):
        node, call = self.door()
        pane = self.console()
        self.wait_pane(pane, call, lambda p: PROMPT in p.text())
        pane.send("F10")
        self.assertTrue(call.wait_text("Sysop CHAT Active At", 10), call.text())
        self.wait_pane(pane, call, lambda p: "Sysop CHAT Active At" in p.text())
        pane.send("hello from the sysop", literal=True)
        self.assertTrue(call.wait_text("hello from the sysop", 10), call.text())
        call.send(b"hi from the caller")
        self.wait_pane(pane, call, lambda p: "hi from the caller" in p.text())
        pane.send("Escape")
        self.assertTrue(call.wait_text("Sysop CHAT Ended At", 10), call.text())
        self.assertTrue(call.wait_text("Press [ENTER] To Continue", 10), call.text())
        call.send(b"\r")
        self.assertTrue(call.wait_text(PROMPT, 10), call.text())
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text()
                       and "CHAT" not in p.text())
        self.assertNotIn("CHAT", call.text())
        call.send(b"\r")
        self.finish(node, call)

    def test_f5_runs_the_consoles_shell_on_the_consoles_terminal(self):
        scripts = tempfile.mkdtemp(prefix="pmshell.")
        self.addCleanup(subprocess.run, ["rm", "-rf", scripts])
        marker = os.path.join(scripts, "ran")
        console_shell = os.path.join(scripts, "console-shell")
        door_shell = os.path.join(scripts, "door-shell")
        with open(console_shell, "w") as f:
            f.write("#!/bin/sh\ntty > %s\necho fake shell here; read answer\n" % marker)
        with open(door_shell, "w") as f:
            f.write("#!/bin/sh\necho door shell > %s.door\n" % marker)
        for s in (console_shell, door_shell):
            os.chmod(s, 0o755)
        node, call = self.door(env={"SHELL": door_shell})
        pane = self.console(shell=console_shell)
        self.wait_pane(pane, call, lambda p: PROMPT in p.text())
        pane_tty = pane.tmux("display-message", "-p", "-t", "sysop", "#{pane_tty}").strip()
        pane.send("F5")
        self.assertTrue(call.wait_text("Sysop has exited to DOS", 10), call.text())
        self.wait_pane(pane, call, lambda p: "fake shell here" in p.text())
        with open(marker) as f:
            self.assertEqual(f.read().strip(), pane_tty)
        pane.send("Enter")
        self.assertTrue(call.wait_text("I'm back", 10), call.text())
        self.assertTrue(call.wait_text("Press [ENTER] To Continue", 10), call.text())
        self.assertNotIn("fake shell", call.text())
        self.assertNotIn(b"fake shell", bytes(call.raw))
        self.assertFalse(os.path.exists(marker + ".door"))
        call.send(b"\r")
        self.assertTrue(call.wait_text(PROMPT, 10), call.text())
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text())
        call.send(b"\r")
        self.finish(node, call)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class NeverInTheCallersWay(AttachTest):
    def test_a_console_killed_or_stopped_never_holds_up_the_call(self):
        node, call = self.door()
        pane = self.console()
        self.wait_pane(pane, call, lambda p: PROMPT in p.text())
        # Stopped: the door goes on, and the console catches up with the screen as it is.
        os.kill(self.client_pid(pane), signal.SIGSTOP)
        for _ in range(30):
            pane.tmux("send-keys", "-t", "sysop", "x")  # keys a stopped console never reads
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")
        self.assertIn("Thank You For Using Postmeter", call.text())
        os.kill(self.client_pid(pane), signal.SIGCONT)
        self.assertEqual(self.pane_status(pane, call), 0)
        self.assertIn("Thank You For Using Postmeter", pane.text())

        # Killed outright: the call finishes as if nobody had been watching.
        node, call = self.door()
        pane = self.console()
        self.wait_pane(pane, call, lambda p: PROMPT in p.text())
        os.kill(self.client_pid(pane), signal.SIGKILL)
        self.wait_pane(pane, call, lambda p: "console exited" in p.text())
        self.assertTrue(call.running())
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")
        self.assertIn("Your Current Posting Ratio Is: 7%", call.text())

    def test_a_second_console_is_refused_and_told_which_terminal_holds_the_door(self):
        node, call = self.door()
        first = self.console()
        self.wait_pane(first, call, lambda p: PROMPT in p.text())
        first_tty = first.tmux("display-message", "-p", "-t", "sysop", "#{pane_tty}").strip()
        second = self.console()
        self.assertEqual(self.pane_status(second, call), 1)
        self.assertIn("node 1 (pid %d) already has its console on %s" % (call.proc.pid, first_tty),
                      second.text())
        # The first console still works.
        first.send("Right")
        self.wait_pane(first, call, lambda p: "Sec(0)=51" in p.text())
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")

    @unittest.skipUnless(os.geteuid() == 0 and os.access(SETPRIV, os.X_OK), "needs root and setpriv")
    def test_another_user_is_refused_and_changes_nothing(self):
        log = SyslogSink()
        self.addCleanup(log.close)
        node, call = self.door(env=log.env())
        before = call.text()
        as_nobody = [SETPRIV, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                     "env", "XDG_RUNTIME_DIR=" + self.xdg, binary_for_any_user(), "--attach"]
        # The directory keeps another user out.
        shut = subprocess.run(as_nobody + ["1"], capture_output=True, text=True, timeout=30)
        self.assertEqual(shut.returncode, 1)
        self.assertEqual(len(shut.stderr.splitlines()), 1, shut.stderr)
        # With the directory and the socket opened up by mistake, the door still looks at
        # who is asking.
        points = os.path.join(self.xdg, "postmeter")
        os.chmod(self.xdg, 0o711)
        os.chmod(points, 0o755)
        for name in os.listdir(points):
            os.chmod(os.path.join(points, name), 0o755)
        for name in attach_points(points):
            os.chmod(os.path.join(points, name), 0o777)
        pane = self.console(command=" ".join(shlex.quote(a) for a in as_nobody + ["1"]))
        self.assertEqual(self.pane_status(pane, call), 1)
        self.assertIn("postmeter: user %d may not attach to node 1" % NOBODY, pane.text())
        self.assertTrue(any("Refused a sysop's console of user %d" % NOBODY in line
                            for line in log.wait_for("Refused")), log.lines)
        listing = subprocess.run(as_nobody, capture_output=True, text=True, timeout=30)
        self.assertIn("refused", listing.stdout)
        self.assertNotIn("Marlo", listing.stdout)
        call.pump(0.5)
        self.assertEqual(call.text(), before)
        self.assertTrue(call.running())
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")


    @unittest.skipUnless(privatemounts.available(), privatemounts.WHY)
    def test_root_watches_and_works_the_doors_of_another_user(self):
        # /tmp/postmeter-<uid> itself is tested, in a /tmp of the test's own.
        mounts = privatemounts.PrivateMounts()
        self.addCleanup(mounts.close)
        node = Node(drop=drop_for_node(4), parent="/var/tmp")
        self.addCleanup(node.remove)
        for name in [node.dir] + [node.path(n) for n in os.listdir(node.dir)]:
            os.chown(name, NOBODY, NOBODY)
        theirs = "/tmp/postmeter-%d" % NOBODY
        # Crowded with what other programs' doors left there.
        os.mkdir(mounts.outside(theirs), 0o700)
        os.chown(mounts.outside(theirs), NOBODY, NOBODY)
        for i in range(2000):
            path = mounts.outside("%s/node%d.%d.%d" % (theirs, 100 + i, PID_NAMESPACE, 50000 + i))
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.bind(path)
            s.close()
            os.chown(path, NOBODY, NOBODY)
        saved = os.environ.pop("XDG_RUNTIME_DIR")
        try:
            call = Call(node, binary=mounts.binary, preexec=mounts.enter(node.dir, NOBODY))
        finally:
            os.environ["XDG_RUNTIME_DIR"] = saved
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        point = mounts.outside("%s/node4/%d.%d" % (theirs, PID_NAMESPACE, call.proc.pid))
        deadline = time.monotonic() + 10 * SLOW
        while not os.path.exists(point) and time.monotonic() < deadline:
            call.pump(0.05)
        self.assertTrue(os.path.exists(point))
        # Root without a runtime directory of its own (as under sudo) sees every user's doors,
        # each named with the user it runs as.
        listing = mounts.run([mounts.binary, "--attach"], env=privatemounts.without_runtime_dir())
        self.assertRegex(listing.stdout, r"^node 4, pid %d, user nobody: Marlo Finch, level 50, "
                         r"\d+ minutes left, in %s\n$" % (call.proc.pid, re.escape(node.dir)))
        # The dead points are nobody's to clear, not root's (node4 is the door's).
        self.assertEqual(len(os.listdir(mounts.outside(theirs))), 2001)
        pane = self.console(command="env -u XDG_RUNTIME_DIR " + mounts.shell_words(
            [mounts.binary, "--attach", "--pid", str(call.proc.pid)]))
        self.wait_pane(pane, call, lambda p: "Sec(0)=50" in p.text())
        pane.send("Right")
        self.wait_pane(pane, call, lambda p: "Sec(0)=51" in p.text())
        pane.send("F8")
        # Over the sysop's 51: the level the ratio earns.
        self.assertEqual(self.finish(node, call)[14], "10")

    def test_a_directory_open_to_others_is_not_used_and_the_log_says_so(self):
        points = os.path.join(self.xdg, "postmeter")
        os.mkdir(points)
        os.chmod(points, 0o777)
        log = SyslogSink()
        self.addCleanup(log.close)
        node = Node(drop=drop_for_node(1))
        self.addCleanup(node.remove)
        call = Call(node, env=log.env())
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        self.assertTrue(any("No sysop's console can attach: %s is open to other users" % points
                            in line for line in log.wait_for("No sysop's console")), log.lines)
        self.assertEqual(os.listdir(points), [])
        listing = self.attach()
        self.assertEqual(listing.returncode, 1)
        self.assertEqual(listing.stderr, "postmeter: %s is open to other users; not used\n" % points)
        call.send(b"\r")
        self.assertEqual(self.finish(node, call)[14], "10")


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class SmallTerminal(AttachTest):
    def test_a_small_terminal_gets_a_notice_and_the_screen_once_it_is_big_enough(self):
        node, call = self.door()
        env = {"XDG_RUNTIME_DIR": self.xdg}
        pane = TmuxPane("%s --attach 1" % shlex.quote(BINARY), width=60, height=20, env=env)
        self.addCleanup(pane.close)
        self.wait_pane(pane, call, lambda p: "The sysop's screen needs 80 x 24; this terminal is "
                       "60 x 20." in p.text())
        self.assertNotIn(PROMPT, pane.text())
        # (width, height, the terminal row of the status line's level, or None: the notice)
        for width, height, status_row in ((80, 25, 25), (79, 25, None), (80, 24, 24),
                                          (80, 23, None), (120, 40, 25)):
            pane.tmux("resize-window", "-t", "sysop", "-x", str(width), "-y", str(height))
            if status_row is None:
                self.wait_pane(pane, call, lambda p: "this terminal is %d x %d." % (width, height)
                               in p.text())
                self.assertNotIn(PROMPT, pane.text())
                continue
            self.wait_pane(pane, call, lambda p: PROMPT in p.text()
                           and "HOME=Help" in p.lines()[status_row - 1])
            self.assertNotIn("needs 80 x 24", pane.text())
            for row in range(1, 24):
                self.assertEqual(pane.lines()[row - 1].rstrip(), call.row(row).rstrip(), row)
        call.send(b"\r")
        self.finish(node, call)

    def test_an_80_by_24_console_has_the_callers_rows_and_the_level_row(self):
        node, call = self.door()
        pane = self.console(height=24)
        self.wait_pane(pane, call, lambda p: PROMPT in p.text() and "HOME=Help" in p.text())
        lines = pane.lines()
        for row in range(1, 24):
            self.assertEqual(lines[row - 1].rstrip(), call.row(row).rstrip(), row)
        self.assertTrue(lines[23].startswith("G (03-14-93)  Sec(0)=50"), lines[23])
        self.assertNotIn("Marlo Finch", pane.text())
        # The hot keys' effects show in the one status row, and so do the key help's switches.
        pane.send("Right")
        self.wait_pane(pane, call, lambda p: "Sec(0)=51" in p.lines()[23])
        pane.send("Home")
        self.wait_pane(pane, call, lambda p: p.lines()[23].startswith("  F3=Print[N]"))
        pane.send("F3")
        self.wait_pane(pane, call, lambda p: p.lines()[23].startswith("  F3=Print[Y]"))
        pane.send("Home")
        self.wait_pane(pane, call, lambda p: "Sec(0)=51" in p.lines()[23])
        self.assertEqual(pane.cursor(), (call.screen.cursor.y + 1, call.screen.cursor.x + 1, True))
        pane.send("F8")
        # Over the sysop's 51: the level the ratio earns.
        self.assertEqual(self.finish(node, call)[14], "10")
        # The last screen stays in view without the status line of a call that is over.
        self.assertEqual(self.pane_status(pane, call), 0)
        text = pane.text()
        self.assertIn("Thank You For Using Postmeter", text)
        self.assertIn("postmeter: the call on node 1 has ended", text)
        self.assertNotIn("Sec(0)=", text)


@unittest.skipUnless(os.access(BINARY, os.X_OK), "door not built")
class OneTerminalOneDoor(AttachTest):
    def test_two_doors_from_one_terminal_one_draws_the_other_is_attachable(self):
        from callharness import PtyCaller
        callers, nodes = [], []
        for n in (1, 2):
            node = Node(drop=drop_for_node(n))
            self.addCleanup(node.remove)
            caller = PtyCaller()
            self.addCleanup(caller.close)
            nodes.append(node)
            callers.append(caller)
        doors = " & ".join(
            "(cd %s && exec %s door.cfg FD <%s >%s 2>/dev/null)" % (
                shlex.quote(n.dir), shlex.quote(BINARY), shlex.quote(c.slave_path()),
                shlex.quote(c.slave_path())) for n, c in zip(nodes, callers))
        script = "stty -g > %s/before; %s & wait; stty -g > %s/after; echo both-done; sleep 60" % (
            self.xdg, doors, self.xdg)
        pane = TmuxPane("sh -c " + shlex.quote(script), env={"XDG_RUNTIME_DIR": self.xdg})
        self.addCleanup(pane.close)
        for caller in callers:
            self.assertTrue(caller.wait_text(PROMPT, 15), caller.text())

        def status_nodes(p):
            return re.findall(r"^(\d) +\(38400E\) Marlo Finch", p.text(), re.M)

        deadline = time.monotonic() + 10 * SLOW
        while time.monotonic() < deadline and not status_nodes(pane):
            for c in callers:
                c.pump(0.05)
        drawn = status_nodes(pane)
        self.assertEqual(len(drawn), 1, pane.text())
        # Only one of the doors keeps the shared terminal open.
        holders = [pid for pid in door_pids(nodes) if opens_terminal(pid)]
        self.assertEqual(len(holders), 1, holders)
        # The other runs headless and a console can attach to it.
        other = "2" if drawn[0] == "1" else "1"
        console = TmuxPane("%s --attach %s" % (shlex.quote(BINARY), other),
                           env={"XDG_RUNTIME_DIR": self.xdg})
        self.addCleanup(console.close)
        self.assertTrue(console.wait_for(
            lambda p: re.search(r"^%s +\(38400E\)" % other, p.text(), re.M), 10 * SLOW),
            console.text())
        # Nothing of the headless door was drawn on the shared terminal.
        for _ in range(5):
            for c in callers:
                c.pump(0.05)
        self.assertEqual(status_nodes(pane), drawn)
        for caller in callers:
            caller.send(b"\r")
        deadline = time.monotonic() + 30 * SLOW
        while time.monotonic() < deadline and "both-done" not in pane.text():
            for c in callers:
                c.pump(0.05)
        self.assertIn("both-done", pane.text())
        with open(os.path.join(self.xdg, "before")) as f:
            before = f.read()
        with open(os.path.join(self.xdg, "after")) as f:
            self.assertEqual(f.read(), before)
        for node in nodes:
            self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")

    @unittest.skipUnless(shutil.which("socat"), "needs socat")
    def test_the_try_it_server_with_two_callers_keeps_its_terminal_usable(self):
        port = free_port()
        script = ("stty -g > {d}/before; trap true INT; sh {tryit} {port}; "
                  "stty -g > {d}/after; echo server-stopped; sleep 60").format(
            d=self.xdg, tryit=shlex.quote(os.path.join(SOURCE, "examples", "tryit.sh")),
            port=port)
        env = {"XDG_RUNTIME_DIR": self.xdg, "POSTMETER": BINARY, "TMPDIR": self.xdg}
        pane = TmuxPane("sh -c " + shlex.quote(script), env=env)
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for(lambda p: "try-it server on" in p.text(), 10 * SLOW),
                        pane.text())
        callers = [TelnetCaller(port) for _ in range(2)]
        for c in callers:
            self.addCleanup(c.close)
        self.assertTrue(all(c.wait(lambda c: PROMPT.encode() in c.data) for c in callers),
                        [bytes(c.data[-300:]) for c in callers])
        # Both doors run headless and attachable, neither on the server's terminal.
        self.assertEqual(self.attach().stdout.count("Marlo Finch"), 2)
        doors = door_pids(under=self.xdg)
        self.assertEqual(len(doors), 2)
        self.assertEqual([pid for pid in doors if opens_terminal(pid)], [])
        self.assertNotIn(PROMPT, pane.text())
        for c in callers:
            c.sock.sendall(b"\r")
        self.assertTrue(all(c.wait(lambda c: c.closed) for c in callers))
        for c in callers:
            self.assertIn(b"Your Current Posting Ratio Is: 7%", c.data)
            self.assertIn(b"reloads.", c.data)
        self.assertTrue(pane.wait_for(lambda p: p.text().count("call ended, exit code 0") == 2,
                                      10 * SLOW), pane.text())
        # Ctrl-C reaches the server again, and the terminal has the modes it had.
        pane.send("C-c")
        self.assertTrue(pane.wait_for(lambda p: "server-stopped" in p.text(), 10 * SLOW),
                        pane.text())
        with open(os.path.join(self.xdg, "before")) as f:
            before = f.read()
        with open(os.path.join(self.xdg, "after")) as f:
            self.assertEqual(f.read(), before)


class TelnetCaller:
    """A bare telnet caller: keeps what the door sends and answers the ANSI probe."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.data = bytearray()
        self.closed = False

    def wait(self, predicate, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while not predicate(self) and time.monotonic() < deadline:
            if self.closed:
                break
            if select.select([self.sock], [], [], 0.1)[0]:
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.closed = True
                if b"\x1b[6n" in chunk:
                    self.sock.sendall(b"\x1b[1;1R")
                self.data += chunk
        return predicate(self)

    def close(self):
        self.sock.close()


if __name__ == "__main__":
    unittest.main()
