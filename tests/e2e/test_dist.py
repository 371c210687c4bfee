"""The portable archive as a sysop unpacks it: what it holds, and its program run in a root
made of nothing but that program, /dev, /tmp and a terminal description (a mount namespace
and a changed root), as a whole call on a pseudo-terminal and with `postmeter --attach`
drawing in tmux."""

import os
import platform
import pwd
import shlex
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest

from callharness import (SANITIZED, SLOW, SOURCE, Call, Node, door_sys, project_version,
                         read_lines)
from tmux_sysop import TmuxPane

BUILD = os.environ.get("POSTMETER_BUILD_DIR", os.path.join(SOURCE, "build-test"))
PROMPT = "PRESS [ANY] KEY TO CONTINUE"
# Inside the new mount namespace: the machine's /dev in the root, then the program with the
# root changed and the working directory set.
IN_ROOT = 'mount --rbind /dev "$1/dev"; r=$1; w=$2; shift 2; exec unshare --root="$r" --wd="$w" "$@"'


NAME = "postmeter-%s-linux-%s" % (project_version(), platform.machine())
ARCHIVE = os.path.join(BUILD, NAME + ".tar.gz")


def program_headers(path):
    """The types of an ELF file's program headers (64-bit, little-endian)."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file"
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    return [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]


def namespace_prefix():
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private"]
    return ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]


def in_root(root, wd, *argv):
    return [*namespace_prefix(), "sh", "-ec", IN_ROOT, "sh", root, wd, *argv]


def host_terminfo_entry(name):
    """The compiled description of terminal name, where this machine keeps it."""
    for d in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"):
        path = os.path.join(d, name[0], name)
        if os.path.isfile(path):
            return path
    raise unittest.SkipTest("no terminal description of %s on this machine" % name)


@unittest.skipIf(SANITIZED, "the portable program is built without the sanitizers only")
class DistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ARCHIVE):
            raise AssertionError("no portable archive at %s (cmake --build builds it)" % ARCHIVE)
        cls.unpacked = tempfile.mkdtemp(prefix="postmeter-dist-")
        with tarfile.open(ARCHIVE) as t:
            t.extractall(cls.unpacked)
        cls.top = os.path.join(cls.unpacked, NAME)
        cls.program = os.path.join(cls.top, "postmeter")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked, ignore_errors=True)

    def make_root(self, terminfo=None):
        """A root with the archive's program, /dev, /tmp (a node and the attach points'
        directory) and, when asked, tmux's terminal description under terminfo."""
        root = tempfile.mkdtemp(prefix="postmeter-root-")
        self.addCleanup(shutil.rmtree, root, True)
        for d in ("dev", "tmp/run"):
            os.makedirs(os.path.join(root, d))
        os.chmod(os.path.join(root, "tmp/run"), 0o700)
        shutil.copy(self.program, os.path.join(root, "postmeter"))
        if terminfo:
            os.makedirs(os.path.join(root, terminfo, "t"))
            shutil.copy(host_terminfo_entry("tmux-256color"), os.path.join(root, terminfo, "t"))
        # A caller below the ratio (3 posts in 40 calls) at level 50, on COM1.
        node = Node(drop=door_sys(level=50, times_on=40, posted=3))
        self.addCleanup(node.remove)
        shutil.move(node.dir, os.path.join(root, "tmp", "node"))
        node.dir = os.path.join(root, "tmp", "node")
        r = subprocess.run(in_root(root, "/", "/postmeter", "--version"), capture_output=True,
                           text=True)
        if r.returncode != 0 and os.geteuid() != 0:
            self.skipTest("no mount namespace for this user: " + r.stderr.strip())
        self.assertEqual((r.returncode, r.stdout), (0, "postmeter %s\n" % project_version()),
                         r.stderr)
        return root, node

    def call_in_root(self, root, node):
        argv = in_root(root, "/tmp/node", "/postmeter", "door.cfg", "FD")
        call = Call(node, binary=shutil.which(argv[0]), args=argv[1:],
                    env={"XDG_RUNTIME_DIR": "/tmp/run", "TERMINFO": "", "TERMINFO_DIRS": ""})
        self.addCleanup(call.close)
        self.assertTrue(call.wait_text(PROMPT, 15), call.text())
        return call

    def finish(self, call, node):
        """The caller's Enter ends the call; the drop file comes back with the lower level."""
        call.send(b"\r")
        self.assertEqual(call.wait_exit(), 0, call.text())
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
        self.assertTrue(node.exists("ACTIVITY.001"))

    def console_in_tmux(self, root, env=""):
        """`postmeter --attach 1` in the root, in a tmux pane, which says how it ended."""
        console = " ".join(map(shlex.quote, in_root(root, "/", "/postmeter", "--attach", "1")))
        pane = TmuxPane("sh -c " + shlex.quote(
            "env -u TERMINFO -u TERMINFO_DIRS %s %s; echo \"console exited $?\"; sleep 300"
            % (env, console)), env={"XDG_RUNTIME_DIR": "/tmp/run"})
        self.addCleanup(pane.close)
        return pane

    def test_the_archive_holds_the_program_man_page_readme_node_and_note(self):
        with tarfile.open(ARCHIVE) as t:
            names = set(t.getnames())
        for name in ("postmeter", "postmeter.1", "README.md", "INSTALL", "node/door.cfg",
                     "node/title.scr", "node/title.bbs", "node/start.sh", "node/DOOR.SYS",
                     "node/install-xtrn.ini"):
            self.assertIn(NAME + "/" + name, names)
        for name, source in (("README.md", "README.md"), ("postmeter.1", "doc/postmeter.1"),
                             ("node/title.scr", "examples/node/title.scr")):
            with open(os.path.join(self.top, name), "rb") as f, \
                    open(os.path.join(SOURCE, source), "rb") as g:
                self.assertEqual(f.read(), g.read(), name)
        self.assertTrue(os.access(self.program, os.X_OK))
        self.assertTrue(os.access(os.path.join(self.top, "node/start.sh"), os.X_OK))
        # The install note reads whole on an 80-column terminal.
        with open(os.path.join(self.top, "INSTALL"), encoding="utf-8") as f:
            self.assertEqual([l for l in f.read().splitlines() if len(l) > 80], [])
        # Statically linked: no program interpreter (PT_INTERP) and no dynamic section.
        types = program_headers(self.program)
        self.assertNotIn(3, types)
        self.assertNotIn(2, types)
        # Without the stream library, whose locale machinery a door never uses and which
        # would cost some 400 KiB more at the key prompt (its class names would be here).
        with open(self.program, "rb") as f:
            self.assertNotIn(b"ios_base", f.read())

    def test_a_whole_call_in_a_root_of_nothing_but_the_program(self):
        root, node = self.make_root()
        call = self.call_in_root(root, node)
        self.assertIn("P O S T M E T E R", call.text())
        self.assertNotIn("File Not Found!", call.text())
        # Its attach point is in the root's /tmp.
        self.assertTrue(os.listdir(os.path.join(root, "tmp/run/postmeter")))
        self.finish(call, node)

    def test_the_console_finds_the_terminal_description_where_distributions_keep_it(self):
        # Without a UTF-8 locale in the root the console draws in the terminal's own line
        # set; with the machine's C.utf8 copied in, in code page 437's own characters.
        for terminfo, env, locale in (("usr/share/terminfo", "", False),
                                      ("lib/terminfo", "", False), ("etc/terminfo", "", False),
                                      ("tmp/terms", "TERMINFO=/tmp/terms", False),
                                      ("lib/terminfo", "", True)):
            with self.subTest(terminfo=terminfo, locale=locale):
                root, node = self.make_root(terminfo)
                if locale:
                    if not os.path.isdir("/usr/lib/locale/C.utf8"):
                        self.skipTest("no C.utf8 locale on this machine")
                    shutil.copytree("/usr/lib/locale/C.utf8",
                                    os.path.join(root, "usr/lib/locale/C.utf8"))
                call = self.call_in_root(root, node)
                pane = self.console_in_tmux(root, env)
                self.assertTrue(pane.wait_for(
                    lambda p: PROMPT in p.text() and "HOME=Help" in p.text(), 15 * SLOW),
                    pane.text())
                self.assertIn("P O S T M E T E R", pane.text())
                self.assertEqual("\u2554\u2550\u2550" in pane.text(), locale, pane.text())
                pane.send("C-]")
                self.assertTrue(pane.wait_for(lambda p: "console exited 0" in p.text(),
                                              10 * SLOW), pane.text())
                self.finish(call, node)

    def test_without_a_terminal_description_the_console_says_so_and_the_call_goes_on(self):
        root, node = self.make_root()
        call = self.call_in_root(root, node)
        pane = self.console_in_tmux(root)
        self.assertTrue(pane.wait_for(lambda p: "console exited" in p.text(), 10 * SLOW),
                        pane.text())
        self.assertNotIn("console exited 0", pane.text())
        self.assertIn("cannot draw on this terminal", pane.text())
        self.finish(call, node)

@unittest.skipIf(SANITIZED, "the portable program is built without the sanitizers only")
class ArchiveOfAnOrdinaryUser(unittest.TestCase):
    """make dist run by an ordinary user whose umask lets the group write: the archive's
    members are root's all the same, 0755 for directories and programs and 0644 for the
    rest, in name order and with one date, so that root unpacking it on the BBS machine
    makes nothing its builder can change."""

    PROGRAMS = ("postmeter", "node/start.sh")

    def test_every_member_is_roots_and_no_group_or_other_may_write(self):
        if os.geteuid() != 0:
            self.skipTest("building as another user (nobody, through setpriv) needs root")
        nobody = pwd.getpwnam("nobody")
        work = tempfile.mkdtemp(prefix="postmeter-dist-user-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        # The tree as that user's clone with umask 002 has it: its own, group-writable.
        src = os.path.join(work, "src")
        shutil.copytree(SOURCE, src, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build*", "tests", "bench",
                                                      "fuzz"))
        for top, dirs, files in os.walk(work):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, nobody.pw_uid, nobody.pw_gid)
                if not os.path.islink(name):
                    os.chmod(name, os.stat(name).st_mode | 0o020)
        build = ("umask 002 && cmake -S src -B build -DCMAKE_BUILD_TYPE=Release "
                 "-DPOSTMETER_TESTS=OFF -DPOSTMETER_BENCH=OFF >/dev/null && "
                 "cmake --build build -j 4 --target dist")
        r = subprocess.run(["setpriv", "--reuid=%d" % nobody.pw_uid,
                            "--regid=%d" % nobody.pw_gid, "--clear-groups", "sh", "-c", build],
                           cwd=work, env={"PATH": os.environ["PATH"], "HOME": work},
                           capture_output=True, timeout=900)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        archive = os.path.join(work, "build", NAME + ".tar.gz")
        self.assertEqual(os.stat(archive).st_uid, nobody.pw_uid)  # nobody made it
        with tarfile.open(archive) as t:
            members = t.getmembers()
        names = [m.name for m in members]
        self.assertIn(NAME + "/node/door.cfg", names)
        for m in members:
            with self.subTest(m.name):
                self.assertEqual((m.uid, m.gid), (0, 0))
                self.assertIn(m.uname, ("", "root"))
                self.assertIn(m.gname, ("", "root"))
                program = m.name[len(NAME) + 1:] in self.PROGRAMS
                self.assertEqual(oct(m.mode), oct(0o755 if m.isdir() or program else 0o644))
        self.assertEqual(names, sorted(names))
        self.assertEqual(len({m.mtime for m in members}), 1)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(8)[4:], b"\0\0\0\0")  # gzip keeps no time of its own


if __name__ == "__main__":
    unittest.main()
