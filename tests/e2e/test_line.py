"""The caller's line end to end: line_echo (a tiny door on the real line code) run with
a real pseudo-terminal, and with a real TCP socket driven by a telnet client, as a BBS
hands a caller to a door.  What the caller sees is rendered by pyte."""

import os
import pty
import select
import signal
import socket
import subprocess
import tempfile
import termios
import time
import unittest

import pyte

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("POSTMETER_BUILD_DIR", os.path.join(SOURCE, "build-test"))
PROGRAM = os.path.join(BUILD, "line_echo")
SANITIZED = os.environ.get("POSTMETER_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES")
SLOW = 4.0 if SANITIZED else 1.0

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31


def screen_of(data):
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(data)
    return [line.rstrip() for line in screen.display]


class Telnet:
    """Splits what a telnet server sends into caller data and commands."""

    def __init__(self):
        self.data = bytearray()
        self.commands = []
        self.state = "data"
        self.pending = []

    def feed(self, raw):
        for b in raw:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    self.data.append(b)
            elif self.state == "iac":
                if b == IAC:
                    self.data.append(IAC)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.pending = [b]
                    self.state = "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.commands.append((b,))
                    self.state = "data"
            elif self.state == "option":
                self.commands.append((self.pending[0], b))
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"


class LineEcho:
    """line_echo with the given standard input/output; its outcome file beside it."""

    def __init__(self, fd):
        self.dir = tempfile.mkdtemp(prefix="postmeter-line-")
        self.outcome_path = os.path.join(self.dir, "outcome")
        self.proc = subprocess.Popen(
            [PROGRAM, self.outcome_path], stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def outcome(self):
        try:
            with open(self.outcome_path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def wait(self, seconds):
        return self.proc.wait(timeout=seconds * SLOW)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def read_until(fd, wanted, seconds, sink=None):
    """Reads fd until `wanted` is among the bytes (rendered through sink when given)."""
    got = bytearray()
    end = time.monotonic() + seconds * SLOW
    while wanted not in (sink.data if sink else got):
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
        if sink:
            sink.feed(chunk)
    return bytes(got)


class PtyLine(unittest.TestCase):
    def setUp(self):
        self.master, self.slave = os.openpty()
        mode = termios.tcgetattr(self.slave)
        mode[3] |= termios.ICANON | termios.ECHO | termios.ISIG
        mode[1] |= termios.OPOST | termios.ONLCR
        termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        self.cooked = termios.tcgetattr(self.slave)
        self.door = LineEcho(self.slave)
        self.shown = bytearray()
        self.shown += read_until(self.master, b"READY\r\n", 10)

    def tearDown(self):
        self.door.stop()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def test_raw_during_the_call_echo_and_modes_back_after(self):
        self.assertEqual(screen_of(bytes(self.shown))[0], "READY")
        mode = termios.tcgetattr(self.master)  # a master reports its slave's modes
        self.assertEqual(mode[3] & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
        os.write(self.master, b"a\r\x03")
        self.shown += read_until(self.master, b"<3>", 10)
        self.assertEqual(screen_of(bytes(self.shown))[1], "<97><13><3>",
                         "no terminal echo, CR and ^C reach the door as bytes")
        self.assertEqual(self.door.proc.poll(), None, "^C must not kill the door")
        os.write(self.master, b"Q")
        self.shown += read_until(self.master, b"BYE\r\n", 10)
        self.assertEqual(self.door.wait(10), 0)
        self.assertEqual(self.door.outcome(), ["open", "6484", "closed"])
        after = termios.tcgetattr(self.slave)
        self.assertEqual(after[:4], self.cooked[:4], "the terminal's modes are given back")

    def test_hangup_in_the_middle_of_a_long_send_ends_the_call(self):
        os.write(self.master, b"B")
        got = read_until(self.master, b"C....", 10)
        self.assertIn(b"A....", got)
        os.close(self.master)
        self.master = -1
        self.assertEqual(self.door.wait(5), 0)
        self.assertEqual(self.door.outcome(), ["open", "6484", "carrier"])

    def test_bbs_signals_end_the_call_idle_or_stuck_on_a_full_line(self):
        for sig, busy in ((signal.SIGTERM, True), (signal.SIGHUP, False)):
            with self.subTest(signal=sig.name, busy=busy):
                if self.door.proc.poll() is not None:
                    self.door = LineEcho(self.slave)
                    read_until(self.master, b"READY\r\n", 10)
                if busy:
                    os.write(self.master, b"B")  # and never read: the line fills up
                time.sleep(0.5 * SLOW)
                self.assertIsNone(self.door.proc.poll())
                started = time.monotonic()
                self.door.proc.send_signal(sig)
                self.assertEqual(self.door.wait(5), 0)
                self.assertLess(time.monotonic() - started, 3 * SLOW)
                self.assertEqual(self.door.outcome(), ["open", "6484", "carrier"])
                termios.tcflush(self.master, termios.TCIOFLUSH)
                while select.select([self.master], [], [], 0.1)[0]:
                    os.read(self.master, 65536)


class ControllingTerminal(unittest.TestCase):
    """The line as the door's controlling terminal, as a BBS sets it up with a pty."""

    def test_keys_during_the_idle_reopen_stay_bytes(self):
        outcome = os.path.join(tempfile.mkdtemp(prefix="postmeter-line-"), "outcome")
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execv(PROGRAM, [PROGRAM, outcome])
            finally:
                os._exit(127)
        try:
            read_until(master, b"READY\r\n", 10)
            os.write(master, b"R")
            read_until(master, b"<82>", 10)
            # Inside the closed window: cooked modes would echo these and turn ^C into
            # SIGINT and ^Z into SIGTSTP for the door.
            os.write(master, b"k\x03\x1a")
            shown = read_until(master, b"<26>", 10 * SLOW)
            self.assertIn(b"REOPENED\r\n<107><3><26>", shown)
            self.assertNotIn(b"^C", shown)
            os.write(master, b"Q")
            read_until(master, b"BYE\r\n", 10)
            _, status = os.waitpid(pid, 0)
            pid = 0
            self.assertTrue(os.WIFEXITED(status), "the door was killed or stopped")
            self.assertEqual(os.WEXITSTATUS(status), 0)
            with open(outcome) as f:
                self.assertEqual(f.read().split(), ["open", "6484", "closed"])
        finally:
            if pid:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            os.close(master)


class TcpLine(unittest.TestCase):
    def setUp(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.client = socket.create_connection(listener.getsockname())
        served, _ = listener.accept()
        listener.close()
        self.door = LineEcho(served.fileno())
        served.close()  # the door holds the BBS's end now
        self.telnet = Telnet()
        read_until(self.client.fileno(), b"READY\r\n", 10, self.telnet)

    def tearDown(self):
        self.door.stop()
        self.client.close()

    def test_negotiation_data_and_the_end_of_the_call(self):
        self.assertEqual(self.telnet.commands[:4],
                         [(WILL, ECHO), (WILL, SGA), (WILL, BINARY), (DO, BINARY)])
        self.assertEqual(screen_of(bytes(self.telnet.data))[0], "READY")
        # The client agrees, and asks for things the door does not do.
        self.client.sendall(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY,
                                   IAC, WILL, BINARY, IAC, WILL, NAWS, IAC, DO, TTYPE]))
        # Caller bytes with a doubled IAC, a subnegotiation, and both telnet Enters,
        # in pieces that split the commands.
        for piece in (b"a\xff", b"\xff\r", b"\x00b", b"\xff\xfa\x1f\x00P", b"\x00\x18\xff",
                      b"\xf0\r\nc"):
            self.client.sendall(piece)
            time.sleep(0.05)
        read_until(self.client.fileno(), b"<99>", 10, self.telnet)
        self.assertIn(b"<97><255><13><98><13><99>", bytes(self.telnet.data))
        self.assertIn((DONT, NAWS), self.telnet.commands)
        self.assertIn((WONT, TTYPE), self.telnet.commands)
        self.assertNotIn((WONT, ECHO), self.telnet.commands)

        raw = read_until_raw(self.client, b"X", b"<88>\xff\xffA\xff\xff")
        self.assertIn(b"<88>\xff\xffA\xff\xff", raw, "255 goes out doubled")

        self.client.sendall(b"Q")
        read_until(self.client.fileno(), b"BYE\r\n", 10, self.telnet)
        self.assertEqual(self.door.wait(10), 0)
        self.assertEqual(self.door.outcome(), ["open", "6484", "closed"])

    def test_caller_leaving_during_a_long_send_ends_the_call(self):
        self.client.sendall(b"B")
        read_until(self.client.fileno(), b"C....", 10, self.telnet)
        self.client.close()
        self.assertEqual(self.door.wait(5), 0)
        self.assertEqual(self.door.outcome(), ["open", "6484", "carrier"])

    def test_caller_leaving_while_idle_ends_the_call(self):
        self.client.shutdown(socket.SHUT_RDWR)
        self.client.close()
        self.assertEqual(self.door.wait(5), 0)
        self.assertEqual(self.door.outcome(), ["open", "6484", "carrier"])


def read_until_raw(sock, send, wanted):
    sock.sendall(send)
    return read_until(sock.fileno(), wanted, 10)


class SignalsOutsideACall(unittest.TestCase):
    def test_before_the_carrier_event_is_on_signals_end_the_process_as_usual(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                outcome = os.path.join(tempfile.mkdtemp(prefix="postmeter-line-"), "outcome")
                proc = subprocess.Popen([PROGRAM, outcome, "unarmed"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                try:
                    end = time.monotonic() + 10 * SLOW
                    while not os.path.exists(outcome) and time.monotonic() < end:
                        time.sleep(0.02)
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=5 * SLOW), -sig)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()


class NoConnection(unittest.TestCase):
    def test_no_caller_on_standard_input_answers_zero(self):
        with open(os.devnull, "r+b") as null:
            door = LineEcho(null.fileno())
            self.assertEqual(door.wait(10), 0)
            self.assertEqual(door.outcome(), ["open", "0"])


if __name__ == "__main__":
    unittest.main()
