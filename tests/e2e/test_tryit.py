"""The try-it server end to end: examples/tryit.sh listening on the loopback interface and
Debian's telnet client, run in tmux, as a new user would call it."""

import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from callharness import BINARY, SLOW, SOURCE

TMUX = shutil.which("tmux")
TELNET = shutil.which("telnet")
SOCAT = shutil.which("socat")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@unittest.skipUnless(TMUX and TELNET and SOCAT, "needs tmux, telnet and socat")
class TryItServer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="postmeter-tryit-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.port = free_port()
        env = dict(os.environ, POSTMETER=BINARY, TMPDIR=self.tmp)
        env["ASAN_OPTIONS"] = "detect_leaks=0:log_path=" + os.path.join(self.tmp, "sanitizer")
        self.server = subprocess.Popen(
            ["sh", os.path.join(SOURCE, "examples", "tryit.sh"), str(self.port)], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.stop_server)
        self.output = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        else:
            self.fail("the try-it server did not listen")
        # The probe connection above was a call too; let it finish on its own.
        self.session = "pmtryit%d" % os.getpid()
        self.tmux = ["tmux", "-L", self.session]
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-s", "call",
                                    "telnet 127.0.0.1 %d; sleep 30" % self.port], check=True,
                       env=dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8"))
        self.addCleanup(subprocess.run, self.tmux + ["kill-server"], capture_output=True)

    def stop_server(self):
        try:
            os.killpg(self.server.pid, 15)
        except ProcessLookupError:
            pass
        self.server.wait(timeout=10)
        self.server.stdout.close()

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "call"],
                              capture_output=True, text=True).stdout

    def wait_screen(self, text, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            s = self.screen()
            if text in s:
                return s
            time.sleep(0.2)
        self.fail("%r never appeared:\n%s" % (text, self.screen()))

    def test_a_telnet_caller_gets_a_whole_call(self):
        self.wait_screen("PRESS [ANY] KEY TO CONTINUE")
        subprocess.run(self.tmux + ["send-keys", "-t", "call", "Enter"], check=True)
        s = self.wait_screen("Connection closed by foreign host.")
        self.assertIn("Your Current Posting Ratio Is: 7%", s)
        self.assertIn("Thank You For Using Postmeter", s)
        self.assertIn("Please wait while Lighthouse reloads.", s)
        # The call's drop file was written back with the new level, and its scratch node
        # went when the call ended (the probe connection's call too).
        self.wait_output("call ended, exit code 0, security level 50 -> 10")
        self.assertTrue(self.wait_no_scratch_nodes(), os.listdir(self.tmp))
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("sanitizer")], [])

    def test_a_utf8_terminal_shows_the_title_box_and_the_whole_call(self):
        # The pane decodes UTF-8, as a Linux terminal does: the probe finds it out.
        s = self.wait_screen("PRESS [ANY] KEY TO CONTINUE")
        self.assertIn("\u2554\u2550\u2550\u2550", s)
        self.assertIn("\u2550\u2557", s)
        # The box starts in the first column of the pane's second row, as the file draws it.
        self.assertTrue(s.splitlines()[1].startswith("   \u2554"), s)
        subprocess.run(self.tmux + ["send-keys", "-t", "call", "Enter"], check=True)
        s = self.wait_screen("Connection closed by foreign host.")
        self.assertIn("Postmeter  v1.0\u00df", s)
        self.assertIn("Please wait while Lighthouse reloads.", s)

    def test_a_caller_who_hangs_up_leaves_no_scratch_node(self):
        self.wait_screen("PRESS [ANY] KEY TO CONTINUE")
        subprocess.run(self.tmux + ["kill-server"], check=True)  # telnet goes, and the line
        self.wait_output("call ended, exit code 0")
        self.assertTrue(self.wait_no_scratch_nodes(), os.listdir(self.tmp))

    def test_stopping_the_server_mid_call_leaves_no_scratch_node(self):
        self.wait_screen("PRESS [ANY] KEY TO CONTINUE")
        self.assertTrue(any(d.startswith("postmeter-call.") for d in os.listdir(self.tmp)))
        os.killpg(self.server.pid, 2)  # Ctrl-C on the server's terminal
        self.server.wait(timeout=20 * SLOW)
        self.assertTrue(self.wait_no_scratch_nodes(), os.listdir(self.tmp))

    def wait_no_scratch_nodes(self, timeout=20):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            if not any(d.startswith("postmeter-call.") for d in os.listdir(self.tmp)):
                return True
            time.sleep(0.1)
        return False

    def wait_output(self, text, timeout=20):
        """Waits for text in the server's output (its calls report there)."""
        deadline = time.monotonic() + timeout * SLOW
        fd = self.server.stdout.fileno()
        while text.encode() not in self.output and time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                data = os.read(fd, 65536)
                if not data:
                    break
                self.output += data
        self.assertIn(text, self.output.decode(errors="replace"))

if __name__ == "__main__":
    unittest.main()
