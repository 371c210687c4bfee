"""A door run by root among files the BBS's own user controls: that user (nobody here,
acting through setpriv) plants links and names files to make root's door read or write
what nobody could not.  Each planting leaves every root file byte for byte, shows none of
its bytes to the caller, the system log, KELVAN.ERR or the activity log, and says in one
system-log line what was refused.  A sysop's own links (root's) still work."""

import os
import select
import shutil
import subprocess
import tempfile
import unittest

from callharness import (SAMPLE_NODE, SLOW, CallTestCase, SyslogSink, crlf_lines, door_sys,
                         read_lines)
from test_command_line import pcboard_files

SETPRIV = "/usr/bin/setpriv"
NOBODY = 65534
IS_ROOT = os.geteuid() == 0
PROMPT = "PRESS [ANY] KEY TO CONTINUE"
LOG_LINE = r"^Kelvan: ERROR # +\d+  in Line -?\d+  ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d$"
# What root's files hold: none of it may ever leave them.
SECRET = b"ROOT-ONLY 4f1c9e secret line\r\n"


def as_nobody(script):
    """Runs a shell script as nobody, as the BBS's user would."""
    r = subprocess.run([SETPRIV, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        "sh", "-c", script], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r


def give_to_nobody(path):
    for where, dirs, files in os.walk(path):
        os.chown(where, NOBODY, NOBODY)
        for name in files:
            os.chown(os.path.join(where, name), NOBODY, NOBODY)


@unittest.skipUnless(IS_ROOT and os.access(SETPRIV, os.X_OK),
                     "the door must run as root, and setpriv act as nobody")
class RootAmongNobodysFiles(CallTestCase):
    def setUp(self):
        self.log = SyslogSink()
        self.addCleanup(self.log.close)

    def root_dir(self, mode=0o755):
        """A directory of root's, as /etc is."""
        d = tempfile.mkdtemp(prefix="postmeter-root-")
        os.chmod(d, mode)
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def root_file(self, directory, name, data=SECRET, mode=0o640):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def nobodys_node(self, **kw):
        """A node directory (the door's directory too) that belongs to nobody, all its files
        with it."""
        node = self.node(**kw)
        give_to_nobody(node.dir)
        return node

    def nobodys_dir(self):
        d = tempfile.mkdtemp(prefix="postmeter-bbsuser-")
        self.addCleanup(shutil.rmtree, d, True)
        os.chown(d, NOBODY, NOBODY)
        return d

    def call_root(self, node, **kw):
        return self.call(node, env=self.log.env(), **kw)

    def whole_call(self, node, **kw):
        c = self.call_root(node, **kw)
        if c.wait_text(PROMPT, 10):
            c.send(b"\r")
        self.assertEqual(c.wait_exit(30), 0)
        return c

    def refusals(self):
        """The system log's refusals, every line the door has sent read first."""
        while select.select([self.log.sock], [], [], 0.3 * SLOW)[0]:
            self.log.lines.append(self.log.sock.recv(65536).decode("cp437"))
        return [l for l in self.log.lines if "Refused to open" in l]

    def assertNoneShown(self, c, node, secret=SECRET):
        """No byte of root's files reached the caller, the log or the node's logs."""
        marker = secret.strip()[:24]
        self.assertNotIn(marker, bytes(c.raw))
        self.assertFalse(any(marker.decode() in l for l in self.log.lines), self.log.lines)
        for name in ("KELVAN.ERR", "ACTIVITY.001"):
            if node.exists(name) and not os.path.islink(node.path(name)):
                self.assertNotIn(marker, node.read(name))
        self.assertEqual(node.sanitizer_reports(), [])

    def assertUntouched(self, path, data=SECRET, mode=0o640, owner=0):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        st = os.lstat(path)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (owner, mode))

    def test_a_drop_file_or_door_cfg_linked_to_a_root_file_is_not_read_or_written(self):
        # Root's file is a DOOR.SYS, or a door.cfg, of its own: read as one it would be
        # written back, or its BBS name shown to the caller.
        with open(os.path.join(SAMPLE_NODE, "door.cfg"), "rb") as f:
            cfg = f.read().replace(b"Lighthouse", b"ROOT-ONLY 4f1c9e", 1)
        for name, secret in (
                ("DOOR.SYS", door_sys(level=99).replace(b"Marlo Finch", b"ROOT-ONLY 4f1c9e")),
                ("door.cfg", cfg)):
            with self.subTest(name):
                target = self.root_file(self.root_dir(), name, secret)
                node = self.nobodys_node()
                as_nobody("cd %s && rm %s && ln -s %s %s" % (node.dir, name, target, name))
                c = self.call_root(node)
                self.assertEqual(c.wait_exit(30), 0)
                self.assertUntouched(target, secret)
                self.assertNoneShown(c, node, secret)
                # The file that cannot be opened: its error line, in a file nobody owns.
                log = read_lines(node.path("KELVAN.ERR"))
                self.assertEqual(len(log), 1)
                self.assertRegex(log[0], LOG_LINE)
                self.assertEqual(os.stat(node.path("KELVAN.ERR")).st_uid, NOBODY)
                refused = self.refusals()
                self.assertEqual(len(refused), 1, self.log.lines)
                self.assertIn("Refused to open %s: it is a link of user 65534 to %s, which "
                              "belongs to user 0: not followed" % (node.path(name), target),
                              refused[0])
                self.log.lines.clear()

    def test_the_node_directory_swapped_for_a_link_during_the_call(self):
        base = self.nobodys_dir()
        rootonly = self.root_dir(0o700)
        kept = self.root_file(rootonly, "keep", SECRET, 0o600)
        # Another user's node, with a DOOR.SYS of that user's.
        other = self.root_dir()
        os.chown(other, 4242, 4242)
        theirs = self.root_file(other, "DOOR.SYS", door_sys(level=77), 0o644)
        os.chown(theirs, 4242, 4242)
        for name, target in (("a root-only directory", rootonly),
                             ("another user's node", other)):
            with self.subTest(name):
                as_nobody("cd %s && rm -rf node1.real; [ -L node1 ] && rm node1; "
                          "[ -d node1 ] || mkdir node1" % base)
                with open(os.path.join(base, "node1", "DOOR.SYS"), "wb") as f:
                    f.write(door_sys())
                os.chown(os.path.join(base, "node1", "DOOR.SYS"), NOBODY, NOBODY)
                # The door's own directory is root's; door.cfg names the node by its path.
                door = self.node(first_line=os.path.join(base, "node1", "DOOR.SYS"))
                os.remove(door.path("DOOR.SYS"))
                c = self.call_root(door)
                self.assertTrue(c.wait_text(PROMPT), c.text())
                as_nobody("cd %s && mv node1 node1.real && ln -s %s node1" % (base, target))
                c.send(b"\r")
                self.assertEqual(c.wait_exit(30), 0)
                self.assertEqual(sorted(os.listdir(rootonly)), ["keep"])
                self.assertUntouched(kept, SECRET, 0o600)
                self.assertUntouched(theirs, door_sys(level=77), 0o644, owner=4242)
                # The write-back went where the drop file was read: the real node.
                lines = read_lines(os.path.join(base, "node1.real", "DOOR.SYS"))
                self.assertEqual((len(lines), lines[14]), (52, "10"))
                self.assertFalse(door.exists("KELVAN.ERR"))

    def test_logs_linked_to_root_files_are_neither_written_nor_made(self):
        # The activity line on, and a write-back that fails (nobody made DOOR.SYS read-only)
        # so that KELVAN.ERR is written too.
        for name, exists in (("an existing root file", True), ("a file root would make", False)):
            with self.subTest(name):
                secrets = self.root_dir()
                targets = {}
                for log in ("ACTIVITY.001", "KELVAN.ERR"):
                    path = os.path.join(secrets, log.lower())
                    if exists:
                        self.root_file(secrets, log.lower(), SECRET, 0o644)
                    targets[log] = path
                node = self.nobodys_node(settings=(10, 10, 20, 20, 10, 100, 1))
                as_nobody("cd %s && chmod 444 DOOR.SYS && ln -s %s ACTIVITY.001 && "
                          "ln -s %s KELVAN.ERR" % (node.dir, targets["ACTIVITY.001"],
                                                   targets["KELVAN.ERR"]))
                original = node.read("DOOR.SYS")
                c = self.whole_call(node)
                for path in targets.values():
                    if exists:
                        self.assertUntouched(path, SECRET, 0o644)
                    else:
                        self.assertFalse(os.path.lexists(path), path)
                self.assertEqual(node.read("DOOR.SYS"), original)
                self.assertNoneShown(c, node)
                refused = self.refusals()
                for log in ("ACTIVITY.001", "KELVAN.ERR"):
                    mine = [l for l in refused if node.path(log) + ":" in l]
                    self.assertEqual(len(mine), 1, refused)
                self.log.lines.clear()

    def test_title_screens_linked_to_root_files_are_not_shown(self):
        secrets = self.root_dir()
        secret = self.root_file(secrets, "title", SECRET)
        rootonly = self.root_dir(0o700)
        self.root_file(rootonly, "title.scr", SECRET, 0o600)
        # where the link is: line 34's directory or the door's; the probe answered
        # (title.scr) or not (title.bbs); line 34
        CASES = [
            ("line 34's directory, title.scr", "gen", True),
            ("line 34's directory, title.bbs", "gen", False),
            ("the door's directory, title.scr", "door", True),
            ("the door's directory, title.bbs", "door", False),
            ("line 34 naming a directory only root may read", "rootonly", True),
        ]
        for name, where, ansi in CASES:
            with self.subTest(name):
                gen = self.nobodys_dir()
                lines = door_sys().decode("cp437").split("\r\n")[:-1]
                lines[33] = (rootonly if where == "rootonly" else gen) + "/"
                node = self.nobodys_node(drop=crlf_lines(lines).encode("cp437"))
                title = "title.scr" if ansi else "title.bbs"
                as_nobody("cd %s && rm title.scr title.bbs" % node.dir)
                if where != "rootonly":
                    as_nobody("ln -s %s %s/%s" % (secret, gen if where == "gen" else node.dir,
                                                  title))
                c = self.call_root(node, answer_probe=ansi)
                self.assertTrue(c.wait_text("File Not Found!"), c.text())
                self.assertTrue(c.wait_text(PROMPT), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(30), 0)
                self.assertUntouched(secret)
                self.assertNoneShown(c, node)
                self.assertEqual(len(self.refusals()), 1, self.log.lines)
                self.log.lines.clear()

    def test_a_users_file_pcboard_dat_names_is_used_with_its_owners_rights(self):
        files = pcboard_files(50, speed="38400", port="1")
        secrets = self.root_dir()
        # Root's own file of 400-byte records, holding a valid caller at record 1.
        users = self.root_file(secrets, "USERS", files["users"], 0o600)
        dat = files["PCBOARD.DAT"].replace(b"users\r\n", users.encode() + b"\r\n", 1)
        node = self.node(drop=files["PCBOARD.SYS"], drop_name="PCBOARD.SYS",
                         first_line="PCBOARD.SYS")
        node.write("PCBOARD.DAT", dat)
        give_to_nobody(node.dir)
        original = node.read("PCBOARD.SYS")
        c = self.call_root(node)
        if c.wait_text(PROMPT, 8):
            c.send(b"\r")
        self.assertEqual(c.wait_exit(30), 0)
        self.assertUntouched(users, files["users"], 0o600)
        self.assertEqual(node.read("PCBOARD.SYS"), original)
        self.assertNotIn(b"MARLO FINCH", bytes(c.raw))
        self.assertRegex(read_lines(node.path("KELVAN.ERR"))[0], LOG_LINE)
        refused = self.refusals()
        self.assertEqual(len(refused), 1, self.log.lines)
        self.assertIn(users + ": with the rights of user 65534", refused[0])

    def test_a_wwiv_user_base_door_sys_names_is_used_with_its_owners_rights(self):
        # nobody's DOOR.SYS names root's directory as WWIV's data directory (line 33): root's
        # user.lst there holds a record with the caller's handle, which nobody may not write.
        secrets = self.root_dir()
        data = bytearray(SECRET * (8 * 1024 // len(SECRET) + 1))[:8 * 1024]
        data[7 * 1024:7 * 1024 + 31] = b"FINCHY".ljust(31, b"\0")
        users = self.root_file(secrets, "user.lst", bytes(data), 0o600)
        lines = door_sys().decode("cp437").split("\r\n")[:-1]
        self.assertEqual((lines[25], lines[35]), ("7", "Finchy"))
        lines[32] = secrets + "/"
        node = self.nobodys_node(drop=crlf_lines(lines).encode("cp437"))
        self.whole_call(node, args=("door.cfg", "FD", "WWIV"))
        self.assertUntouched(users, bytes(data), 0o600)
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
        self.refusals()
        self.assertEqual(len([l for l in self.log.lines if "WWIV's user base not written" in l]),
                         1, self.log.lines)

    def test_what_nobody_may_do_still_works(self):
        # nobody's own users file, named by nobody's PCBOARD.DAT, is read and written.
        files = pcboard_files(50, speed="38400", port="1")
        node = self.node(drop=files["PCBOARD.SYS"], drop_name="PCBOARD.SYS",
                         first_line="PCBOARD.SYS")
        own = self.nobodys_dir()
        dat = files["PCBOARD.DAT"].replace(b"users\r\n", own.encode() + b"/USERS\r\n", 1)
        node.write("PCBOARD.DAT", dat)
        with open(os.path.join(own, "USERS"), "wb") as f:
            f.write(files["users"])
        give_to_nobody(node.dir)
        give_to_nobody(own)
        self.whole_call(node)
        with open(os.path.join(own, "USERS"), "rb") as f:
            self.assertEqual(f.read()[107], 10)  # demoted
        self.assertFalse(node.exists("KELVAN.ERR"))
        # nobody's own title screen in line 34's directory is shown.
        gen = self.nobodys_dir()
        lines = door_sys().decode("cp437").split("\r\n")[:-1]
        lines[33] = gen + "/"
        node = self.nobodys_node(drop=crlf_lines(lines).encode("cp437"))
        as_nobody("printf 'NOBODYS OWN TITLE\\r\\n' > %s/title.scr" % gen)
        c = self.call_root(node)
        self.assertTrue(c.wait_text("NOBODYS OWN TITLE"), c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(30), 0)
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")
        self.assertEqual(os.stat(node.path("DOOR.SYS")).st_uid, NOBODY)
        self.assertEqual(self.refusals(), [])

    def test_a_sysops_links_are_followed_and_the_drop_file_replaced_where_they_point(self):
        # /bbs -> the node (root's link to a directory of nobody's), and in it DOOR.SYS ->
        # root's own drop file in a directory of root's (the link is root's too).
        real = self.root_dir()
        target = self.root_file(real, "DOOR.SYS", door_sys(), 0o600)
        node = self.nobodys_node()
        os.remove(node.path("DOOR.SYS"))
        os.symlink(target, node.path("DOOR.SYS"))
        links = self.root_dir()
        bbs = os.path.join(links, "bbs")
        os.symlink(node.dir, bbs)
        with open(node.path("door.cfg"), "rb") as f:
            cfg = f.read().split(b"\r\n")
        cfg[0] = (bbs + "/DOOR.SYS").encode()
        node.write("door.cfg", b"\r\n".join(cfg))
        os.chown(node.path("door.cfg"), NOBODY, NOBODY)
        self.whole_call(node)
        self.assertTrue(os.path.islink(node.path("DOOR.SYS")))
        lines = read_lines(target)
        self.assertEqual((len(lines), lines[14]), (52, "10"))
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_mode & 0o777), (0, 0o600))
        self.assertEqual(sorted(os.listdir(real)), ["DOOR.SYS"])
        self.assertEqual(self.refusals(), [])


if __name__ == "__main__":
    unittest.main()
