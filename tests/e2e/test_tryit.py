"""The try-it server end to end: examples/tryit.sh listening on the loopback interface and
Debian's telnet client, run in tmux, as a new user would call it.  Every call runs
headless in a session of its own; the server's terminal has only the server's lines, and
Ctrl-C there ends every call as a hang-up and the server quietly."""

import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from callharness import BINARY, SLOW, SOURCE
from tmux_sysop import TmuxPane

TMUX = shutil.which("tmux")
TELNET = shutil.which("telnet")
SOCAT = shutil.which("socat")
PROMPT = "PRESS [ANY] KEY TO CONTINUE"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def other_addresses():
    """This machine's addresses other than 127.0.0.1: each interface's IPv4 address, and
    the IPv6 ones (global and ::1), as (family, address)."""
    found = []
    for _, name in socket.if_nameindex():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            SIOCGIFADDR = 0x8915
            packed = fcntl.ioctl(s.fileno(), SIOCGIFADDR, struct.pack("256s", name.encode()[:15]))
            address = socket.inet_ntoa(packed[20:24])
            if address != "127.0.0.1":
                found.append((socket.AF_INET, address))
        except OSError:  # no IPv4 address on this one
            pass
        finally:
            s.close()
    try:
        with open("/proc/net/if_inet6") as f:
            for line in f:
                hexaddr, _, _, scope = line.split()[:4]
                if int(scope, 16) in (0x00, 0x10):  # global, or the host's own ::1
                    packed = bytes.fromhex(hexaddr)
                    found.append((socket.AF_INET6, socket.inet_ntop(socket.AF_INET6, packed)))
    except OSError:  # no IPv6 on this machine
        pass
    return found


def door_pids(under):
    """The doors whose working directory lies below under."""
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                cwd = os.readlink("/proc/%s/cwd" % name)
                if cwd.startswith(os.path.realpath(under) + "/") and \
                        os.readlink("/proc/%s/exe" % name) == os.path.realpath(BINARY):
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def controlling_terminal(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[4])  # tty_nr


@unittest.skipUnless(TMUX and TELNET and SOCAT, "needs tmux, telnet and socat")
class TryItTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="postmeter-tryit-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.xdg = os.path.join(self.tmp, "xdg")
        os.mkdir(self.xdg, 0o700)
        self.port = free_port()
        self.env = {"POSTMETER": BINARY, "TMPDIR": self.tmp, "XDG_RUNTIME_DIR": self.xdg,
                    "ASAN_OPTIONS": "detect_leaks=0:log_path=" + os.path.join(self.tmp, "asan")}
        self.session = "pmtryit%d" % os.getpid()
        self.tmux = ["tmux", "-L", self.session]
        self.addCleanup(subprocess.run, self.tmux + ["kill-server"], capture_output=True)
        self.callers = 0

    def caller(self):
        """A telnet caller in a tmux window of its own; returns the window's name."""
        self.callers += 1
        name = "call%d" % self.callers
        command = ["new-session", "-d", "-x", "80", "-y", "25", "-s", name,
                   "telnet 127.0.0.1 %d; sleep 30" % self.port]
        subprocess.run(self.tmux + command, check=True,
                       env=dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8"))
        return name

    def screen(self, name):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-t", name],
                              capture_output=True, text=True).stdout

    def wait_screen(self, name, text, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            s = self.screen(name)
            if text in s:
                return s
            time.sleep(0.1)
        self.fail("%r never appeared:\n%s" % (text, self.screen(name)))

    def attach(self, *args):
        return subprocess.run([BINARY, "--attach", *args], capture_output=True, text=True,
                              env=dict(os.environ, XDG_RUNTIME_DIR=self.xdg), timeout=30)

    def wait_until(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.1)
        self.fail(what)

    def leftovers(self):
        """Scratch nodes of calls and the server's own directory."""
        return [n for n in os.listdir(self.tmp)
                if n.startswith(("postmeter-call.", "postmeter-tryit."))]

    @staticmethod
    def stop_group(pgid):
        try:
            os.killpg(pgid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def tearDown(self):
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("asan")], [])


class ServerProcess(TryItTest):
    """The server run directly, its output read from a pipe."""

    def setUp(self):
        super().setUp()
        self.server = subprocess.Popen(
            ["sh", os.path.join(SOURCE, "examples", "tryit.sh"), str(self.port)],
            env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.stop_server)
        self.output = b""
        self.wait_output("Watch a call from another terminal")
        # The listener is up once a connection is taken; that one is a call of its own,
        # over before it began.
        self.wait_until(self.listening, "the try-it server did not listen")
        self.wait_output("node 1: call ended")
        self.mark = len(self.output)  # what the tests' own calls print comes after this

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop_server(self):
        if self.server.poll() is None:
            os.killpg(self.server.pid, signal.SIGTERM)
            self.server.wait(timeout=30 * SLOW)
        self.server.stdout.close()

    def interrupt(self):
        """Ctrl-C on the server's terminal: SIGINT to its whole foreground group."""
        os.killpg(self.server.pid, signal.SIGINT)
        self.assertEqual(self.server.wait(timeout=20 * SLOW), 0)
        self.wait_output("")  # the rest of its output

    def wait_output(self, text, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        fd = self.server.stdout.fileno()
        mark = getattr(self, "mark", 0)
        while (not text or text.encode() not in self.output[mark:]) and \
                time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                data = os.read(fd, 65536)
                if not data:
                    break
                self.output += data
        self.assertIn(text, self.output[mark:].decode(errors="replace"))

    def test_a_telnet_caller_gets_a_whole_call(self):
        call = self.caller()
        self.wait_screen(call, PROMPT)
        self.wait_output("tryit: node 1: call started; watch it with: ")
        subprocess.run(self.tmux + ["send-keys", "-t", call, "Enter"], check=True)
        s = self.wait_screen(call, "Connection closed by")
        self.assertIn("Your Current Posting Ratio Is: 7%", s)
        self.assertIn("Thank You For Using Postmeter", s)
        self.assertIn("Please wait while Lighthouse reloads.", s)
        # The call's drop file was written back with the new level, and its scratch node
        # went when the call ended.
        self.wait_output("tryit: node 1: call ended, exit code 0, security level 50 -> 10")
        self.wait_until(lambda: self.leftovers() == [os.path.basename(self.run_dir())],
                        "scratch nodes left: %s" % self.leftovers())

    def run_dir(self):
        return next(n for n in os.listdir(self.tmp) if n.startswith("postmeter-tryit."))

    def test_a_utf8_terminal_shows_the_title_box_and_the_whole_call(self):
        # The pane decodes UTF-8, as a Linux terminal does: the probe finds it out.
        call = self.caller()
        s = self.wait_screen(call, PROMPT)
        self.assertIn("\u2554\u2550\u2550\u2550", s)
        self.assertIn("\u2550\u2557", s)
        # The box starts in the first column of the pane's second row, as the file draws it.
        self.assertTrue(s.splitlines()[1].startswith("   \u2554"), s)
        subprocess.run(self.tmux + ["send-keys", "-t", call, "Enter"], check=True)
        s = self.wait_screen(call, "Connection closed by")
        self.assertIn("Postmeter  v1.0\u00df", s)
        self.assertIn("Please wait while Lighthouse reloads.", s)

    def test_no_address_but_the_loopback_one_takes_a_call(self):
        """Through any other address of this machine the server's port refuses the
        connection: a try-it door is never open to the network."""
        others = other_addresses()
        if not [a for family, a in others if family == socket.AF_INET]:
            self.skipTest("this machine has no IPv4 address but 127.0.0.1")
        for family, address in others:
            with self.subTest(address=address):
                s = socket.socket(family, socket.SOCK_STREAM)
                s.settimeout(5)
                try:
                    with self.assertRaises(ConnectionRefusedError):
                        s.connect((address, self.port))
                finally:
                    s.close()
        self.assertTrue(self.listening(), "the server stopped listening on 127.0.0.1")

    def test_a_caller_who_hangs_up_leaves_no_scratch_node(self):
        call = self.caller()
        self.wait_screen(call, PROMPT)
        subprocess.run(self.tmux + ["kill-session", "-t", call], check=True)  # telnet goes
        # Written back: the level the caller's ratio earns.
        self.wait_output("node 1: call ended, exit code 0, security level 50 -> 10")
        self.wait_until(lambda: len(self.leftovers()) == 1, "left: %s" % self.leftovers())

    def test_ctrl_c_mid_call_hangs_every_call_up_and_ends_the_server_with_0(self):
        first = self.caller()
        self.wait_screen(first, PROMPT)
        second = self.caller()
        self.wait_screen(second, PROMPT)
        self.wait_output("node 2: call started")
        # The calls get node numbers of their own, and a console can tell them apart.
        listing = self.attach().stdout
        self.assertRegex(listing, r"node 1, pid \d+[^:\n]*: Marlo Finch, level 50")
        self.assertRegex(listing, r"node 2, pid \d+[^:\n]*: Marlo Finch, level 50")
        doors = door_pids(self.tmp)
        self.assertEqual(len(doors), 2)
        # Headless: no door has a controlling terminal to draw on or to be stopped from.
        self.assertEqual([controlling_terminal(pid) for pid in doors], [0, 0])
        self.interrupt()
        out = self.output[self.mark:].decode()
        for node in (1, 2):
            # Written back as a hang-up is: with the level the caller's ratio earns.
            self.assertIn("tryit: node %d: hung up by the server, exit code 0, security level "
                          "50 -> 10" % node, out)
        for call in (first, second):
            self.wait_screen(call, "Connection closed by")
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(door_pids(self.tmp), [])
        # The server's own lines and nothing else: the banner, then for each call one line
        # as it starts and one as it ends.
        lines = self.output.decode().splitlines()
        self.assertEqual([l.split(":")[0] for l in lines[:3]],
                         ["Postmeter try-it server on 127.0.0.1", "Call it with", "Watch a call from another "
                          "terminal"], lines)
        self.assertEqual(len(lines), 3 + 2 + 4, lines)  # the first call: setUp's own
        self.assertTrue(all(l.startswith("tryit: node ") for l in lines[3:]), lines)

    def test_a_caller_beyond_99_is_told_all_nodes_are_busy(self):
        run = os.path.join(self.tmp, self.run_dir())
        # setUp's call has let its node go; then all 99 are taken, as by 99 calls at once.
        self.wait_until(lambda: not os.path.exists(os.path.join(run, "node.1")),
                        "node 1 was never let go")
        for n in range(1, 100):
            os.mkdir(os.path.join(run, "node.%d" % n))
        # A caller whose telnet sends its option negotiation at once, as Debian's does, and
        # more of it while the words are on their way: the words arrive whole, then the end
        # of the stream, and no reset.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10 * SLOW)
        self.addCleanup(s.close)
        s.sendall(bytes([255, 253, 3, 255, 251, 24, 255, 251, 31, 255, 251, 32, 255, 251, 33]))
        received = b""
        while True:
            data = s.recv(4096)
            if not data:
                break
            received += data
            s.sendall(bytes([255, 251, 39]))
        self.assertEqual(received, b"All nodes are busy, call again later.\r\n")
        self.wait_output("tryit: a caller was turned away: all 99 nodes are busy")
        # Debian's telnet shows the words, then its own line on the closed connection.
        start, self.mark = self.mark, len(self.output)
        call = self.caller()
        screen = self.wait_screen(call, "Connection closed by foreign host.")
        self.assertIn("All nodes are busy, call again later.", screen)
        self.wait_output("tryit: a caller was turned away: all 99 nodes are busy")
        # Nobody got a node or a scratch directory, and no door ran.
        self.assertNotIn(b"call started", self.output[start:])
        self.assertEqual(self.leftovers(), [os.path.basename(run)])
        self.assertEqual(door_pids(self.tmp), [])

    def test_ctrl_c_when_idle_ends_the_server_quietly(self):
        before = self.output
        self.interrupt()
        self.assertEqual(self.output, before)
        self.assertEqual(self.leftovers(), [])


class ServerOnATerminal(TryItTest):
    """make tryit on a terminal of its own, as a new user runs it, beside telnet callers
    and a sysop's console."""

    def test_the_servers_terminal_shows_its_own_lines_and_ctrl_c_stops_it_quietly(self):
        # deps and build are taken as done: the door under test is the one in POSTMETER.
        command = "cd %s && exec make -o deps -o build tryit PORT=%d" % (
            shlex.quote(SOURCE), self.port)
        server = TmuxPane("sh -c %s" % shlex.quote(command), width=80, height=24,
                          env=self.env)
        self.addCleanup(server.close)
        # Should the test stop early: a closed pane hangs up make alone, which waits.
        make = int(server.tmux("display-message", "-p", "-t", "sysop", "#{pane_pid}"))
        self.addCleanup(self.stop_group, make)
        self.assertTrue(server.wait_for(lambda p: "Watch a call from another terminal" in p.text(),
                                        20 * SLOW), server.text())
        # The door named as the server shows it: relative to the tree make runs in.
        shown = os.path.relpath(BINARY, SOURCE) if BINARY.startswith(SOURCE + "/") else BINARY
        self.assertIn("Watch a call from another terminal: %s --attach NODE" % shown,
                      server.text())
        # Two callers a second apart, as in a busy minute.
        first = self.caller()
        time.sleep(1)
        second = self.caller()
        for call in (first, second):
            self.wait_screen(call, PROMPT)
        self.assertTrue(server.wait_for(lambda p: "node 2: call started" in p.text(),
                                        10 * SLOW), server.text())
        text = server.text()
        self.assertIn("tryit: node 1: call started; watch it with: %s --attach 1" % shown, text)
        self.assertNotIn(PROMPT, text)
        self.assertNotIn("Sec(0)", text)
        # A sysop watches the second call from another terminal, and its keys reach it.
        console = TmuxPane("%s --attach 2" % shlex.quote(BINARY), env=self.env)
        self.addCleanup(console.close)
        self.assertTrue(console.wait_for(lambda p: "Sec(0)=50" in p.text(), 10 * SLOW),
                        console.text())
        console.send("Right")
        self.assertTrue(console.wait_for(lambda p: "Sec(0)=51" in p.text(), 10 * SLOW),
                        console.text())
        # Keys on the server's terminal reach no door; Ctrl-C stops the server.
        server.send("x")
        server.send("C-c")
        self.assertTrue(server.wait_for(lambda p: p.dead(), 20 * SLOW), server.text())
        text = server.text()
        for node in (1, 2):
            self.assertIn("tryit: node %d: hung up by the server, exit code 0, security level "
                          "50 -> 10" % node, text)
        self.assertNotIn("Error", text)
        self.assertNotIn("make: ***", text)
        self.assertTrue(console.wait_for(
            lambda p: "postmeter: the call on node 2 has ended" in p.text(), 10 * SLOW),
            console.text())
        for call in (first, second):
            self.wait_screen(call, "Connection closed by")
        self.assertEqual(self.leftovers(), [])
        # The lines the server's terminal shows: the banner, two starts, two ends.
        self.assertEqual(len(re.findall(r"tryit: node \d: ", text)), 4, text)


if __name__ == "__main__":
    unittest.main()
