"""A caller for the real door: a scratch node, the door on a pseudo-terminal or a TCP
socket, and everything it sends rendered by pyte (code page 437, as a BBS terminal)."""

import atexit
import codecs
import copy
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import time
import unittest

import pyte

from tmux_sysop import TmuxPane

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SAMPLE_NODE = os.path.join(SOURCE, "examples", "node")
# What the install recipes copy from the sample node into a door's directory: not its
# DOOR.SYS, which holds the sample caller's password.
NODE_FILES = ("door.cfg", "title.scr", "title.bbs", "start.sh", "install-xtrn.ini")
BINARY = os.environ.get("POSTMETER_BINARY", os.path.join(SOURCE, "build-test", "postmeter"))
SANITIZED = os.environ.get("POSTMETER_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES")
# A sanitized door is slower; waits scale with it.
SLOW = 4.0 if SANITIZED else 1.0

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240

# Every door these tests start lists itself in a runtime directory of this test program's
# own (0700, made fresh), never in /tmp/postmeter-<uid>: doors of other programs or of
# another copy of the suite never show to ours, nor ours to them.  A test that attaches
# consoles has one of its own (OwnRuntimeDir); the few that test the fallback directories
# run in a mount namespace with a /tmp of their own.
_RUNTIME_DIR = tempfile.mkdtemp(prefix="pmxdg.")
atexit.register(shutil.rmtree, _RUNTIME_DIR, True)
os.environ["XDG_RUNTIME_DIR"] = _RUNTIME_DIR


class Terminal(pyte.Screen):
    """pyte's screen with xterm's alternate screen (private modes 47, 1047, 1049), which
    pyte itself ignores: a full-screen program draws there, and when it leaves, the normal
    screen comes back and what it drew is kept in last_alternate (rows of text)."""

    ALTERNATE = (47, 1047, 1049)

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.saved = None
        self.last_alternate = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and self.saved is None and set(modes) & set(self.ALTERNATE):
            self.saved = (copy.deepcopy(self.buffer), copy.copy(self.cursor))
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and self.saved is not None and set(modes) & set(self.ALTERNATE):
            self.last_alternate = list(self.display)
            buffer, cursor = self.saved
            self.buffer.clear()
            self.buffer.update(buffer)
            self.cursor = cursor
            self.dirty.update(range(self.lines))
            self.saved = None
        super().reset_mode(*modes, **kwargs)


_SHARED_BINARY = []


def binary_for_any_user():
    """The door as another user (nobody) can run it: the build may sit in a directory
    only its owner may enter (a clone in a mktemp directory), so a copy is made once, in a
    directory open to all, and removed when the tests end."""
    if not _SHARED_BINARY:
        where = tempfile.mkdtemp(prefix="postmeter-bin-")
        atexit.register(shutil.rmtree, where, True)
        os.chmod(where, 0o755)
        copy_path = os.path.join(where, "postmeter")
        shutil.copy2(BINARY, copy_path)
        os.chmod(copy_path, 0o755)
        _SHARED_BINARY.append(copy_path)
    return _SHARED_BINARY[0]


def crlf_lines(text):
    return "".join(line + "\r\n" for line in text)


def door_sys(level=50, times_on=40, posted=3, port="COM1:", ansi="GR", lines=None):
    """The sample DOOR.SYS with the fields a test varies."""
    with open(os.path.join(SAMPLE_NODE, "DOOR.SYS"), "rb") as f:
        rows = f.read().decode("cp437").split("\r\n")[:-1]
    rows[0] = port
    rows[14] = str(level)
    rows[15] = str(times_on)
    rows[19] = ansi
    rows[51] = str(posted)
    if lines is not None:
        rows = rows[:lines]
    return crlf_lines(rows).encode("cp437")


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n"), "file does not end in CR LF"
    return data.decode("cp437").split("\r\n")[:-1]


class Node:
    """A scratch node directory made from the sample node."""

    def __init__(self, settings=None, drop=None, drop_name="DOOR.SYS", first_line=None,
                 parent=None):
        self.dir = tempfile.mkdtemp(prefix="postmeter-e2e-", dir=parent)
        for name in os.listdir(SAMPLE_NODE):
            shutil.copy(os.path.join(SAMPLE_NODE, name), self.dir)
        with open(os.path.join(SAMPLE_NODE, "door.cfg"), "rb") as f:
            cfg = f.read().decode("cp437").split("\r\n")
        cfg = [l for l in cfg if l != ""] if cfg[-1] == "" else cfg
        if first_line is not None:
            cfg[0] = first_line
        if settings is not None:
            cfg = cfg[:4] + [str(s) for s in settings]
        self.write("door.cfg", crlf_lines(cfg).encode("cp437"))
        self.write(drop_name, drop if drop is not None else door_sys())
        if drop_name != "DOOR.SYS":
            os.remove(os.path.join(self.dir, "DOOR.SYS"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def sanitizer_reports(self):
        return [n for n in os.listdir(self.dir) if n.startswith("sanitizer.")]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def door_env(node):
    env = dict(os.environ)
    env.pop("TMUX", None)
    env["TERM"] = "xterm"
    # Sanitizer reports go to a file in the node, never onto the caller's line.
    log = os.path.join(node.dir, "sanitizer")
    env["ASAN_OPTIONS"] = "detect_leaks=0:log_path=" + log
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:log_path=" + log
    # The door's system-log lines go nowhere unless a test sets up a SyslogSink.
    env["POSTMETER_SYSLOG_SOCKET"] = "/nonexistent/postmeter-test-log"
    return env


class Call:
    """One call of the real door. transport is "pty" or "tcp"."""

    def __init__(self, node, args=("door.cfg", "FD"), transport="pty", answer_probe=True,
                 binary=BINARY, keep_slave=False, preexec=None, cwd=None, env=None,
                 terminal=None):
        self.node = node
        self.answer_probe = answer_probe
        # terminal "cp437" or "utf8": a terminal of that character set that answers each
        # cursor request with the position it has drawn to; None: every request in a read
        # is answered once with row 1, column 1 (code page 437).
        self.terminal = terminal
        self._utf8 = codecs.getincrementaldecoder("utf-8")("replace")
        self._held = ""
        self.transport = transport
        self.raw = bytearray()
        self.screen = Terminal(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.probe_seen = 0
        self.telnet_commands = []
        self._tn = bytearray()
        env = {**door_env(node), **(env or {})}
        if transport == "pty":
            master, slave = os.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, b"\x19\x00\x50\x00\x00\x00\x00\x00")

            # The terminal's modes before the door can touch them, for tests that check
            # the door gave them back.
            self.slave_modes = termios.tcgetattr(slave)

            def ctty():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
                if preexec:
                    preexec()

            self.proc = subprocess.Popen([binary, *args], cwd=cwd or node.dir, env=env,
                                         stdin=slave, stdout=slave, stderr=slave,
                                         preexec_fn=ctty, close_fds=True)
            # A test that checks the terminal's modes after the door keeps its own copy.
            self.slave = slave if keep_slave else None
            if not keep_slave:
                os.close(slave)
            self.fd = master
            self.sock = None
        else:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            client = socket.create_connection(listener.getsockname())
            server, _ = listener.accept()
            listener.close()
            self.proc = subprocess.Popen([binary, *args], cwd=cwd or node.dir, env=env,
                                         stdin=server.fileno(), stdout=server.fileno(),
                                         stderr=subprocess.DEVNULL, start_new_session=True,
                                         preexec_fn=preexec, close_fds=True)
            self.slave = None
            server.close()
            self.sock = client
            self.fd = client.fileno()
        self.exit_code = None
        self.max_rss_kib = None
        self.peak_kib = None

    # --- reading -------------------------------------------------------------------
    def _recv(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        if self.transport == "tcp":
            data = self._telnet(data)
        self.raw += data
        self._feed(data)
        return True

    def _telnet(self, data):
        """Strips telnet commands (answering the door's offers) and keeps the data."""
        out = bytearray()
        buf = self._tn + data
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            cmd = buf[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                opt = buf[i + 2]
                self.telnet_commands.append((cmd, opt))
                if cmd == WILL:
                    self.sock.sendall(bytes([IAC, DO, opt]))
                elif cmd == DO:
                    self.sock.sendall(bytes([IAC, WILL if opt == 0 else WONT, opt]))
                i += 3
            elif cmd == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self._tn = bytearray(buf[i:])
        return bytes(out)

    def _feed(self, data):
        if self.terminal is not None:
            text = self._utf8.decode(data) if self.terminal == "utf8" else data.decode("cp437")
            # A request cut between two reads is held back until it is whole.
            text = self._held + text
            self._held = ""
            for keep in range(3, 0, -1):
                if text.endswith("\x1b[6n"[:keep]):
                    text, self._held = text[:-keep], text[-keep:]
                    break
            parts = text.split("\x1b[6n")
            for i, part in enumerate(parts):
                self.stream.feed(part)
                if i + 1 < len(parts):
                    self.probe_seen += 1
                    if self.answer_probe:
                        self.send(b"\x1b[%d;%dR" % (self.screen.cursor.y + 1,
                                                     self.screen.cursor.x + 1))
            return
        text = data.decode("cp437")
        if "\x1b[6n" in text and self.answer_probe:
            self.probe_seen += 1
            self.send(b"\x1b[1;1R")
        elif "\x1b[6n" in text:
            self.probe_seen += 1
        # pyte would answer the probe itself on a real screen; the caller above decides.
        self.stream.feed(text.replace("\x1b[6n", ""))

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self._recv(min(0.1, max(0.0, end - time.monotonic()))):
                return False
        return True

    def wait_text(self, text, timeout=10):
        end = time.monotonic() + timeout * SLOW
        while time.monotonic() < end:
            if text in self.text():
                return True
            if not self._recv(0.1):
                return text in self.text()
        return text in self.text()

    def _try_reap(self):
        if self.proc.returncode is not None:
            return True
        pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
        if not pid:
            return False
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.max_rss_kib = usage.ru_maxrss
        return True

    def running(self):
        return not self._try_reap()

    def sample_memory(self):
        """Peak resident memory of the door so far (KiB).  Read from /proc while it runs:
        the exit status's figure would count the forked interpreter before the exec."""
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        kib = int(line.split()[1])
                        self.peak_kib = max(self.peak_kib or 0, kib)
        except (OSError, ValueError):
            pass
        return self.peak_kib

    def wait_exit(self, timeout=20):
        """Reads what the door sends until it ends; its exit code."""
        end = time.monotonic() + timeout * SLOW
        eof = False
        while not self._try_reap():
            if time.monotonic() > end:
                self.kill()
                raise AssertionError("the door did not end:\n" + self.text())
            if eof or self.fd < 0:
                time.sleep(0.02)
            else:
                eof = not self._recv(0.05)
        while self.fd >= 0 and not eof and select.select([self.fd], [], [], 0.05)[0]:
            eof = not self._recv(0)
        self.exit_code = self.proc.returncode
        return self.exit_code

    def kill(self):
        if not self._try_reap():
            self.proc.kill()
            _, status, usage = os.wait4(self.proc.pid, 0)
            self.proc.returncode = os.waitstatus_to_exitcode(status)
            self.max_rss_kib = usage.ru_maxrss

    # --- the caller's side ---------------------------------------------------------
    def send(self, data):
        if self.sock is not None:
            self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))
        else:
            os.write(self.fd, data)

    def hang_up(self):
        """The caller goes: the pty's master or the socket is closed."""
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        else:
            os.close(self.fd)
        self.fd = -1

    def close(self):
        self.kill()
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
        if self.fd >= 0:
            if self.sock is not None:
                self.sock.close()
            else:
                os.close(self.fd)
            self.fd = -1

    # --- the screen ----------------------------------------------------------------
    def text(self):
        return "\n".join(self.screen.display)

    def row(self, n):
        """Row n (1-based) as text."""
        return self.screen.display[n - 1]

    def cell(self, row, col):
        """(char, fg, bg, bold, blink) of a cell, 1-based."""
        c = self.screen.buffer[row - 1][col - 1]
        return c.data, c.fg, c.bg, c.bold, getattr(c, "blink", None)

    def find(self, text):
        """(row, col) 1-based of the first occurrence of text on the screen."""
        for i, line in enumerate(self.screen.display):
            j = line.find(text)
            if j >= 0:
                return i + 1, j + 1
        return None


class PtyCaller:
    """The caller's end of a pseudo-terminal whose other end the door uses as its line."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.screen = Terminal(80, 25)
        self.stream = pyte.Stream(self.screen)

    def slave_path(self):
        return os.ttyname(self.slave)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            r, _, _ = select.select([self.master], [], [], max(0.0, min(0.1, left)))
            if r:
                try:
                    data = os.read(self.master, 65536)
                except (BlockingIOError, OSError):
                    data = b""
                text = data.decode("cp437")
                if "\x1b[6n" in text:
                    os.write(self.master, b"\x1b[1;1R")
                self.stream.feed(text.replace("\x1b[6n", ""))
            if left <= 0:
                return

    def send(self, data):
        os.write(self.master, data)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_text(self, text, timeout):
        end = time.monotonic() + timeout * SLOW
        while time.monotonic() < end:
            if text in self.text():
                return True
            self.pump(0.1)
        return text in self.text()

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def sysop_pane(node, caller):
    """The door in a tmux pane, the sysop's own terminal, with the caller's line on the
    PtyCaller's terminal.  The shell stays the pane's process and the door its child, as a
    BBS starts it."""
    env = door_env(node)
    keep = {k: env[k] for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
    slave = shlex.quote(caller.slave_path())
    inner = "cd %s && %s door.cfg FD <%s >%s 2>/dev/null" % (
        shlex.quote(node.dir), shlex.quote(BINARY), slave, slave)
    return TmuxPane("sh -c " + shlex.quote(inner), env=keep)


def start_with_sysop_pane(test, node, prompt="PRESS [ANY] KEY TO CONTINUE"):
    """A PtyCaller and the door in a sysop's pane, both closed when the test ends; returns
    them once the caller has the prompt and the pane the status line."""
    caller = PtyCaller()
    test.addCleanup(caller.close)
    pane = sysop_pane(node, caller)
    test.addCleanup(pane.close)
    test.assertTrue(caller.wait_text(prompt, 15), caller.text())
    test.assertTrue(pane.wait_for(lambda p: "HOME=Help" in p.text(), 10 * SLOW), pane.text())
    return caller, pane


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)


class SyslogSink:
    """A stand-in for the syslog daemon: a datagram socket the door is pointed at with
    POSTMETER_SYSLOG_SOCKET (env() gives the variable for the door's environment)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="postmeter-log-")
        self.path = os.path.join(self.dir, "log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.lines = []

    def env(self):
        return {"POSTMETER_SYSLOG_SOCKET": self.path}

    def wait_for(self, text, timeout=10):
        """The lines so far, once one holds text or the deadline passed."""
        end = time.monotonic() + timeout * SLOW
        while not any(text in l for l in self.lines):
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                break
            self.lines.append(self.sock.recv(65536).decode("cp437"))
        return self.lines

    def close(self):
        self.sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class OwnRuntimeDir:
    """A test mixin for tests that attach consoles: the test gets a runtime directory of its
    own (XDG_RUNTIME_DIR, where doors list themselves for the console), so doors of other
    tests never show in it."""

    def setUp(self):
        super().setUp()
        self.xdg = tempfile.mkdtemp(prefix="pmxdg.")
        self.addCleanup(shutil.rmtree, self.xdg, ignore_errors=True)
        saved = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.xdg
        self.addCleanup(self._restore_runtime_dir, saved)

    @staticmethod
    def _restore_runtime_dir(saved):
        if saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = saved

    def wait_pane(self, pane, call, predicate, timeout=10):
        """Reads the call's line until predicate(pane) holds; the test fails if it never
        does."""
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            if predicate(pane):
                return True
            call.pump(0.05)
        self.fail("the console never showed it:\n" + pane.text())


def project_version():
    """The version CMakeLists.txt gives the project."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(postmeter VERSION ([0-9.]+)", f.read()).group(1)


def readme_recipe(share):
    """The shell lines of the README's block that sets up a node directory from the sample
    node under share (the installed or packaged samples)."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text.split("## Installing on a Linux BBS", 1)[1].split("\n## ", 1)[0]
    for block in re.findall(r"```sh\n(.*?)```", section, re.S):
        lines = block.splitlines()
        if any(line.startswith("cd " + share) for line in lines):
            return lines
    return []


class CallTestCase(unittest.TestCase):
    """A test whose scratch nodes and calls are cleaned up when it ends."""

    def node(self, **kw):
        n = Node(**kw)
        self.addCleanup(n.remove)
        return n

    def call(self, node, **kw):
        c = Call(node, **kw)
        self.addCleanup(c.close)
        return c
