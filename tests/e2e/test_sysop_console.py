"""The sysop's console on a real terminal (a tmux pane): what it draws, which keys it
reads, the shell, and that it never uses the caller's terminal."""

import os
import shlex
import shutil
import tempfile
import time
import unittest

from tmux_sysop import TmuxPane

BUILD = os.environ.get("POSTMETER_BUILD_DIR", "")
PROBE = os.path.join(BUILD, "console_probe")

BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8)
BRIGHT = 8


def cp437(raw):
    return bytes(raw).decode("cp437")


@unittest.skipUnless(os.access(PROBE, os.X_OK), "console_probe not built")
@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class SysopConsoleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pmconsole.")
        self.report = os.path.join(self.tmp, "report")
        self.pane = None
        self.ptys = []

    def tearDown(self):
        if self.pane:
            self.pane.close()
        for fd in self.ptys:
            os.close(fd)

    def start(self, mode, redirect="", prefix="", env=None, seconds=None):
        command = f"{prefix}{shlex.quote(PROBE)} {mode} {shlex.quote(self.report)}"
        if seconds is not None:
            command += f" {seconds}"
        self.pane = TmuxPane(command + redirect, env=env)

    def report_lines(self):
        try:
            with open(self.report) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_report(self, line, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if line in self.report_lines():
                return True
            time.sleep(0.05)
        self.fail(f"probe never reported {line!r}: {self.report_lines()}")

    def wait_screen(self):
        ok = self.pane.wait_for(lambda p: "POSTMETER CONSOLE PROBE" in p.text())
        self.assertTrue(ok, self.pane.text())

    def caller_pty(self):
        """A pseudo-terminal standing for the caller's line; returns (master, slave path)."""
        master, slave = os.openpty()
        self.ptys += [master, slave]
        os.set_blocking(master, False)
        return master, os.ttyname(slave)

    def caller_saw(self, master):
        try:
            return os.read(master, 65536)
        except BlockingIOError:
            return b""

    def press(self, keys):
        # One at a time, so an Esc is never taken for the start of an Alt key.
        for key in keys:
            self.pane.send(key)
            time.sleep(0.15)

    def assert_known_screen(self):
        lines = self.pane.lines()
        cells = self.pane.cells()
        self.assertTrue(lines[0].startswith("POSTMETER CONSOLE PROBE"))
        title = cells[0][0][1]
        self.assertEqual((title.fg, title.bg), (WHITE + BRIGHT, BLUE))
        red = cells[2][0][1]
        self.assertEqual(red.fg, RED)
        self.assertFalse(red.blink)
        blink = cells[2][4][1]
        self.assertEqual(lines[2][4:9], "Blink")
        self.assertTrue(blink.blink)
        self.assertEqual(blink.fg, YELLOW + BRIGHT)
        self.assertEqual(cells[2][10][1].fg, CYAN + BRIGHT)
        self.assertEqual(lines[4][:8], cp437([0xC9] + [0xCD] * 6 + [0xBB]))
        self.assertEqual(lines[5][:8], cp437([0xBA]) + " BOX  " + cp437([0xBA]))
        self.assertEqual(lines[6][:8], cp437([0xC8] + [0xCD] * 6 + [0xBC]))
        # Bytes 24..27 show as the PC arrows (Python's codec keeps them as controls).
        self.assertEqual(lines[8][:9], cp437([0xB0, 0xB1, 0xB2, 0xDB, 0x20]) + "\u2191\u2193\u2192\u2190")
        self.assertEqual(lines[10][:10], "ANSI green")
        self.assertEqual(cells[10][0][1].fg, GREEN + BRIGHT)
        # Status rows: node number yellow on red, the rest black on white to column 80.
        self.assertEqual(lines[23][:19], "7 (38400E) John Doe")
        node = cells[23][0][1]
        self.assertEqual((node.fg, node.bg), (YELLOW + BRIGHT, RED))
        for col in (2, 40, 79):
            style = cells[23][col][1]
            self.assertEqual((style.fg, style.bg), (BLACK, WHITE), col)
            style = cells[24][col][1]
            self.assertEqual((style.fg, style.bg), (BLACK, WHITE), col)
        self.assertEqual(lines[24][59:68], "HOME=Help")
        self.assertEqual(self.pane.cursor(), (12, 1, True))

    def test_screen_is_drawn_with_colours_blink_and_code_page_437(self):
        self.start("local")
        self.wait_screen()
        self.assert_known_screen()

    def test_keys_arrive_as_bios_texts(self):
        self.start("local")
        self.wait_screen()
        self.press(["Up", "Down", "Left", "Right", "Home", "F1", "F3", "F10", "M-x", "M-n",
                    "Escape", "Enter", "BSpace", "a", "q"])
        self.wait_report("end")
        keys = [l[4:] for l in self.report_lines() if l.startswith("key ")]
        self.assertEqual(keys, ["00 48", "00 50", "00 4B", "00 4D", "00 47", "00 3B", "00 3D",
                                "00 44", "00 2D", "00 31", "1B", "0D", "08", "61"])

    def test_only_changed_cells_are_redrawn_and_show_at_once(self):
        self.start("local")
        self.wait_screen()
        self.press(["F3"])
        ok = self.pane.wait_for(lambda p: p.lines()[12].startswith("Last key: 00 3D"))
        self.assertTrue(ok, self.pane.text())
        self.assertEqual(self.pane.cells()[12][0][1].fg, GREEN + BRIGHT)
        self.assert_known_screen()

    def test_shell_runs_on_the_sysop_terminal_and_the_screen_comes_back(self):
        self.start("local", env={"SHELL": "/bin/sh", "PS1": "sysop$ "})
        self.wait_screen()
        self.press(["F5"])
        self.wait_report("shell start")
        self.assertTrue(self.pane.wait_for(lambda p: "sysop$" in p.text()), self.pane.text())
        self.assertNotIn("POSTMETER CONSOLE PROBE", self.pane.text())
        self.pane.send("echo SH-$((6*7))", literal=True)
        self.pane.send("Enter")
        self.assertTrue(self.pane.wait_for(lambda p: "SH-42" in p.text()), self.pane.text())
        self.pane.send("exit", literal=True)
        self.pane.send("Enter")
        self.wait_report("shell done")
        self.wait_screen()
        ok = self.pane.wait_for(lambda p: p.lines()[12].startswith("Last key: 00 3F"))
        self.assertTrue(ok, self.pane.text())
        self.assert_known_screen()
        self.press(["Up", "q"])
        self.wait_report("end")
        self.assertIn("key 00 48", self.report_lines())

    def test_caller_on_stdio_uses_the_controlling_terminal_not_the_callers(self):
        master, slave = self.caller_pty()
        self.start("fossil", redirect=f" <{slave} >{slave}",
                   env={"SHELL": "/bin/sh", "PS1": "sysop$ "})
        self.wait_screen()
        self.wait_report("headless 0")
        self.assert_known_screen()
        self.press(["Up", "F5"])
        self.wait_report("shell start")
        self.assertTrue(self.pane.wait_for(lambda p: "sysop$" in p.text()), self.pane.text())
        # The probe holds a copy of the caller's line; the shell must not inherit it.
        self.pane.send(f"echo SH-$((6*7)) CALLER-$(readlink /proc/$$/fd/* | grep -c {slave}$)",
                       literal=True)
        self.pane.send("Enter")
        self.assertTrue(self.pane.wait_for(lambda p: "SH-42" in p.text()), self.pane.text())
        self.assertIn("SH-42 CALLER-0", self.pane.text())
        self.pane.send("exit", literal=True)
        self.pane.send("Enter")
        self.wait_report("shell done")
        self.press(["q"])
        self.wait_report("end")
        self.assertIn("key 00 48", self.report_lines())
        self.assertEqual(self.caller_saw(master), b"", "nothing reaches the caller's line")

    def test_caller_on_stdio_without_controlling_terminal_uses_stderr(self):
        master, slave = self.caller_pty()
        self.start("fossil", prefix="setsid -w ", redirect=f" <{slave} >{slave}")
        self.wait_screen()
        self.wait_report("headless 0")
        self.assert_known_screen()
        self.press(["F10", "q"])
        self.wait_report("end")
        self.assertIn("key 00 44", self.report_lines())
        self.assertEqual(self.caller_saw(master), b"")

    def test_caller_on_the_only_terminal_means_headless(self):
        # The pane is the caller's line (stdio, controlling terminal and stderr alike).
        self.start("fossil", seconds=2)
        self.wait_report("headless 1")
        self.press(["Up", "F5", "a"])
        self.wait_report("keys none")
        self.assertNotIn("POSTMETER", self.pane.text())
        self.assertTrue(self.pane.wait_for(lambda p: p.dead()))


if __name__ == "__main__":
    unittest.main()
