"""The sysop's screen through tmux: run a program in an 80x25 pane, read the pane back
with capture-pane (text, colours and attributes), type into it with send-keys."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


class Style:
    """Colours as ANSI numbers (0-15, None = the terminal's default) and attributes."""

    def __init__(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.blink = False
        self.reverse = False

    def copy(self):
        s = Style()
        s.__dict__.update(self.__dict__)
        return s

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.replace(":", ";").split(";")]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.__init__()
            elif c == 1:
                self.bold = True
            elif c == 5:
                self.blink = True
            elif c == 7:
                self.reverse = True
            elif c == 22:
                self.bold = False
            elif c == 25:
                self.blink = False
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value = codes[i + 2]
                    i += 2
                elif codes[i + 1] == 2:
                    value = None
                    i += 4
                else:
                    value = None
                if c == 38:
                    self.fg = value
                else:
                    self.bg = value
            i += 1


def parse_capture(text, rows=25, cols=80):
    """capture-pane -e output as rows of (character, Style) cells; tmux sends a style
    only where it changes, so the style runs on across line ends."""
    style = Style()
    grid = []
    for line in text.split("\n")[:rows]:
        row = []
        pos = 0
        for m in SGR.finditer(line):
            for ch in line[pos:m.start()]:
                row.append((ch, style.copy()))
            style.apply(m.group(1))
            pos = m.end()
        for ch in line[pos:]:
            row.append((ch, style.copy()))
        while len(row) < cols:
            row.append((" ", Style()))
        grid.append(row)
    while len(grid) < rows:
        grid.append([(" ", Style())] * cols)
    return grid


class TmuxPane:
    """One tmux server on a private socket with one 80x25 pane running command."""

    def __init__(self, command, width=80, height=25, env=None):
        if not shutil.which("tmux"):
            raise RuntimeError("tmux is not installed")
        self.dir = tempfile.mkdtemp(prefix="pmtmux.")
        self.socket = os.path.join(self.dir, "sock")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal tmux-256color\n"
                    "set -g status off\n"
                    "set -g remain-on-exit on\n"
                    "set -sg escape-time 0\n")
        full_env = dict(os.environ)
        full_env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        full_env.pop("TMUX", None)
        prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        shell_command = f"env LANG=C.UTF-8 LC_ALL=C.UTF-8 {prefix} {command}"
        self._tmux_env = full_env
        self.tmux("-f", conf, "new-session", "-d", "-x", str(width), "-y", str(height),
                  "-s", "sysop", shell_command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, *args], env=self._tmux_env,
                              check=True, capture_output=True, text=True).stdout

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "sysop")

    def lines(self):
        return self.text().split("\n")

    def cells(self):
        return parse_capture(self.tmux("capture-pane", "-p", "-e", "-N", "-t", "sysop"))

    def cursor(self):
        """(row, column, visible), 1-based."""
        out = self.tmux("display-message", "-p", "-t", "sysop",
                        "#{cursor_y} #{cursor_x} #{cursor_flag}").split()
        return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1"

    def send(self, *keys, literal=False):
        args = ["send-keys", "-t", "sysop"]
        if literal:
            args.append("-l")
        self.tmux(*args, *keys)

    def dead(self):
        return self.tmux("display-message", "-p", "-t", "sysop", "#{pane_dead}").strip() == "1"

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(self) holds; returns whether it did."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate(self):
                return True
            time.sleep(0.05)
        return predicate(self)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self._tmux_env,
                       capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
