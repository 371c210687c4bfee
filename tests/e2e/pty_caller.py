"""A caller's terminal for end-to-end tests: a program runs on a new pseudo-terminal that is
the controlling terminal of its own session, and every byte it sends is fed to a pyte screen
(code page 437, as a BBS caller's terminal shows it).  Rows and columns are 1-based.

    with PtyCaller([program, "ansi"]) as caller:
        caller.wait_for_text("Press")
        caller.send("q")
        caller.cell(2, 10)  # {'char': 'P', 'fg': 14, 'bg': 1, 'blink': False, ...}
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

SANITIZED = os.environ.get("POSTMETER_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES")
# Sanitized builds are slower; every wait scales with this.
SLOW = 4.0 if SANITIZED else 1.0

# pyte's colour names for the eight ANSI colours, as PC colour numbers.
PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5,
             "brown": 6, "white": 7}

KEYS = {
    "enter": b"\r", "backspace": b"\b", "esc": b"\x1b", "tab": b"\t",
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
}


def build_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("POSTMETER_BUILD_DIR",
                          os.path.join(os.path.dirname(os.path.dirname(here)), "build-test"))


def program(name):
    """Path of a helper program from tests/e2e/programs, built beside the door."""
    return os.path.join(build_dir(), name)


class BlinkScreen(pyte.Screen):
    """pyte 0.8 drops SGR 5.  Blink is carried in the strikethrough flag instead, which the
    door never sets, so erasing and scrolling keep it right; SGR codes pyte does not know
    are kept in `unknown_sgr`, and bells are counted."""

    KNOWN = {0, 1, 4, 5, 7, 22, 24, 25, 27, 39, 49} | set(range(30, 38)) | set(range(40, 48))

    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.unknown_sgr = []
        self.bells = 0

    def select_graphic_rendition(self, *attrs, **kwargs):
        mapped = []
        for a in attrs or (0,):
            if a not in self.KNOWN:
                self.unknown_sgr.append(a)
            elif a == 5:
                mapped.append(9)
            elif a == 25:
                mapped.append(29)
            else:
                mapped.append(a)
        if mapped:
            super().select_graphic_rendition(*mapped, **kwargs)

    def bell(self, *args):
        self.bells += 1


def _become_controlling_terminal():
    # Runs in the child after setsid(): standard input is the new pty's slave side.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtyCaller:
    def __init__(self, argv, env=None, cwd=None, rows=25, cols=80):
        self.rows, self.cols = rows, cols
        self.screen = BlinkScreen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()  # everything received, as sent
        self.eof = False
        full_env = dict(os.environ, TERM="ansi")
        full_env.update(env or {})
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.master = master
        try:
            self.process = subprocess.Popen(
                argv, stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                env=full_env,
                start_new_session=True, preexec_fn=_become_controlling_terminal,
                close_fds=True)
        finally:
            os.close(slave)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        if self.master is not None:
            os.close(self.master)
            self.master = None

    # --- receiving -------------------------------------------------------------------

    def pump(self, timeout=0.1):
        """Reads what has arrived within timeout seconds; False once the far side closed."""
        if self.eof:
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every slave descriptor is closed
            data = b""
        if not data:
            self.eof = True
            return False
        self.raw += data
        self.stream.feed(data.decode("cp437"))
        return True

    def wait_until(self, predicate, timeout=10.0, what="condition"):
        deadline = time.monotonic() + timeout * SLOW
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s"
                                     % (what, "\n".join(self.screen.display)))
            if not self.pump(0.1) and not predicate():
                raise AssertionError("the program closed the line before %s; screen:\n%s"
                                     % (what, "\n".join(self.screen.display)))
        return True

    def wait_for_text(self, text, timeout=10.0):
        return self.wait_until(lambda: any(text in line for line in self.screen.display),
                               timeout, repr(text))

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end, keeping everything it sent; returns its exit code."""
        deadline = time.monotonic() + timeout * SLOW
        while self.process.poll() is None or not self.eof:
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end")
            self.pump(0.05)
            if self.process.poll() is not None:
                # Drain what is still buffered, then stop once the pty has nothing more.
                while self.pump(0.05) and select.select([self.master], [], [], 0)[0]:
                    pass
                break
        return self.process.wait()

    # --- sending ---------------------------------------------------------------------

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        os.write(self.master, data)

    def send_key(self, name):
        self.send(KEYS[name])

    # --- reading the screen ----------------------------------------------------------

    def row_text(self, row):
        return self.screen.display[row - 1]

    def text_at(self, row, col, length):
        return self.row_text(row)[col - 1:col - 1 + length]

    def cell(self, row, col):
        """The cell as PC colours: fg 0..15 (bold is the bright half), bg 0..7 (None when
        the terminal's default), and the blink, reverse and underline flags."""
        c = self.screen.buffer[row - 1][col - 1]
        fg = PC_COLOUR.get(c.fg)
        if fg is not None and c.bold:
            fg += 8
        return {"char": c.data, "fg": fg, "bg": PC_COLOUR.get(c.bg), "bold": c.bold,
                "blink": c.strikethrough, "reverse": c.reverse, "underscore": c.underscore,
                "pyte_fg": c.fg, "pyte_bg": c.bg}

    def cells(self, row, col, length):
        return [self.cell(row, col + i) for i in range(length)]

    def cursor(self):
        return self.screen.cursor.y + 1, self.screen.cursor.x + 1
