"""The set-up of each BBS in the README, on drop files laid out as each BBS's own writer
lays them out (tests/fixtures/bbs): the BBS's directory tree, door.cfg line 1 naming the
drop file with the node number through %PCBNODE%, and the sample start script the README has the BBS run.
The caller on a pseudo-terminal gets the whole call, and the drop file comes back with
the new level and every line the door does not own as the BBS wrote it.  Each BBS fills
DOOR.SYS line 34 with a directory of its own (ENIGMA with a DOS path): a caller below the
ratio still sees the title screen that stands beside the door.  The drop files Synchronet,
ENiGMA and WWIV wrote themselves (tests/fixtures/bbs/captured) go the same way, and under
the word WWIV the level reaches WWIV's own user.lst."""

import os
import select
import shutil
import tempfile
import unittest

from callharness import (BINARY, SOURCE, CallTestCase, SyslogSink, crlf_lines, door_sys,
                         read_lines)

FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "bbs")
CAPTURED = os.path.join(FIXTURES, "captured")
PROMPT = "PRESS [ANY] KEY TO CONTINUE"
# The sample node's title screens, as the caller's terminal shows them.
TITLE_TEXT = {"scr": "P O S T M E T E R   -   the posting ratio of this board",
              "bbs": "|      P O S T M E T E R   -   the posting ratio of this board"}

# bbs, its drop file under the BBS's tree (node 1), door.cfg line 1 with the tree as {root},
# the words after the node number, the ratio the caller sees, the level before and after.
SETUPS = [
    ("synchronet", "node1/DOOR.SYS", "{root}/node%PCBNODE%/DOOR.SYS", (), "30%", 15, 20),
    ("mystic", "temp1/DOOR.SYS", "{root}/temp%PCBNODE%/DOOR.SYS", (), "60%", 12, 20),
    # ENiGMA writes 0 messages for every caller: the ratio is always 0%.
    ("enigma", "drop/node1/DOOR.SYS", "{root}/drop/node%PCBNODE%/DOOR.SYS", (), "0%",
     30, 10),
    # WWIV writes COM1 without the colon for a telnet caller, which marks a local call:
    # REMOTE.  Its data directory (line 33) is not there: WWIV only logs that.
    ("wwiv", "e/1/temp/door.sys", "{root}/e/%PCBNODE%/temp/door.sys",
     ("REMOTE", "PAUSE", "WWIV"), "5%", 50, 10),
]
WWIV_TAIL = ("REMOTE", "PAUSE", "WWIV")

# Drop files the BBSes wrote themselves (tests/fixtures/bbs/captured): the file, the node
# it was written for, the ratio the caller sees (None: not governed, no ratio screen), the
# level before and after.
CAPTURED_SETUPS = [
    ("synchronet-3.22a/Low_Poster.DOOR.SYS", 2, "2%", 50, 10),
    ("synchronet-3.22a/High_Poster.DOOR.SYS", 1, "29%", 15, 20),
    ("synchronet-3.22a/Ungoverned.DOOR.SYS", 1, None, 5, 5),
    ("enigma-0.5.0/Ann.DOOR.SYS", 1, "0%", 30, 10),
]
# WWIV 5's own door.sys, in the instance's temp directory.
CAPTURED_WWIV = [
    ("wwiv-5/Low_Poster.door.sys", "2%", 50, 10),
    ("wwiv-5/High_Poster.door.sys", "29%", 15, 20),
    ("wwiv-5/Ungoverned.door.sys", None, 5, 5),
]


class BbsTree(CallTestCase):
    def install(self, bbs, cfg_line):
        """The BBS's tree with its drop file, and the door's directory (the sample node:
        door.cfg, the title screens, start.sh) with door.cfg line 1 pointing into it."""
        root = tempfile.mkdtemp(prefix="postmeter-%s-" % os.path.basename(bbs))
        self.addCleanup(shutil.rmtree, root, True)
        if os.path.isdir(os.path.join(FIXTURES, bbs)):
            shutil.copytree(os.path.join(FIXTURES, bbs), root, dirs_exist_ok=True)
        node = self.node()
        os.remove(node.path("DOOR.SYS"))
        with open(node.path("door.cfg"), "rb") as f:
            cfg = f.read().decode("cp437").split("\r\n")
        cfg[0] = cfg_line.format(root=root)
        node.write("door.cfg", crlf_lines([l for l in cfg if l != ""]).encode("cp437"))
        return root, node

    def start(self, node, tail, node_number=1):
        # The BBS runs the sample start script with its node-number code.
        return self.call(node, binary=node.path("start.sh"), args=(str(node_number), *tail),
                         env={"POSTMETER": BINARY})


class BbsSetupTest(BbsTree):
    def run_setup(self, bbs, drop, cfg_line, tail, ratio, before, after, node_number=1,
                  captured=None):
        root, node = self.install(bbs, cfg_line)
        drop_path = os.path.join(root, drop)
        if captured:  # a captured file alone, put where the BBS wrote it
            os.makedirs(os.path.dirname(drop_path), exist_ok=True)
            shutil.copy(os.path.join(CAPTURED, captured), drop_path)
        with open(drop_path, "rb") as f:
            original = f.read()
        c = self.start(node, tail, node_number)
        if after < before:  # below the ratio: the title screen and its key prompt first
            self.assertTrue(c.wait_text(PROMPT), c.text())
            self.assertIn(TITLE_TEXT["scr"], c.text())
            self.assertNotIn("File Not Found!", c.text())
            c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        if ratio is None:
            self.assertNotIn("Your Current Posting Ratio Is:", c.text())
        else:
            self.assertIn("Your Current Posting Ratio Is: " + ratio, c.text())
        self.assertIn("Thank You For Using Postmeter", c.text())

        with open(drop_path, "rb") as f:
            written = f.read()
        # The door writes DOOR.SYS back in its own form: CR LF lines, the last-call date
        # (line 17) as MM-DD-YY; the BBSes that read it back read either.
        self.assertTrue(written.endswith(b"\r\n") and b"\n" not in written.replace(b"\r\n", b""))
        old = original.decode("cp437").splitlines()
        new = written.decode("cp437").splitlines()
        self.assertEqual(len(new), len(old))
        self.assertEqual((old[14], new[14]), (str(before), str(after)))
        self.assertEqual(new[16], old[16].replace("/", "-"))
        for i, (o, n) in enumerate(zip(old, new)):
            if i in (14, 16, 17, 18):  # level, date form and time left are the door's
                continue
            # Lines are read without their blanks: Synchronet's 26 blanks for no flags
            # come back empty, which it reads as no flags too.
            self.assertEqual(n, o.strip(" "), "%s line %d changed" % (bbs, i + 1))
        self.assertFalse(node.exists("KELVAN.ERR"), node.exists("KELVAN.ERR") and
                         node.read("KELVAN.ERR"))
        self.assertEqual(node.sanitizer_reports(), [])

    def test_each_bbs_as_the_readme_sets_it_up(self):
        for setup in SETUPS:
            with self.subTest(bbs=setup[0]):
                self.run_setup(*setup)

    def test_drop_files_the_bbses_wrote(self):
        for name, node_number, ratio, before, after in CAPTURED_SETUPS:
            with self.subTest(drop=name):
                self.run_setup(os.path.dirname(name), "node%d/DOOR.SYS" % node_number,
                               "{root}/node%PCBNODE%/DOOR.SYS", (), ratio, before, after,
                               node_number, captured=name)
        for name, ratio, before, after in CAPTURED_WWIV:
            with self.subTest(drop=name):
                self.run_setup("wwiv-5", "e/1/temp/door.sys", "{root}/e/%PCBNODE%/temp/door.sys",
                               WWIV_TAIL, ratio, before, after, captured=name)


def user_list(handles):
    """A WWIV user.lst: record 0, then one 1024-byte record per handle (user 1 first), each
    byte of it set, the handle at offset 0 and the level, 50, at offset 584."""
    data = bytearray((i * 7 % 251) + 1 for i in range(1024 * (len(handles) + 1)))
    for n, handle in enumerate(handles, 1):
        data[n * 1024:n * 1024 + 31] = handle.encode().ljust(31, b"\0")
        data[n * 1024 + 584] = 50
    return bytes(data)


class WwivUserBaseTest(BbsTree):
    """WWIV never reads door.sys back, but reads the caller's record of its user.lst again
    after a chain: with the word WWIV the new level goes there too, into the record door.sys
    names (user number, line 26; handle, line 36) in WWIV's data directory (line 33)."""

    def call_low_poster(self, handles):
        root, node = self.install("wwiv-5", "{root}/e/%PCBNODE%/temp/door.sys")
        os.makedirs(os.path.join(root, "e", "1", "temp"))
        os.makedirs(os.path.join(root, "data"))
        with open(os.path.join(CAPTURED, "wwiv-5", "Low_Poster.door.sys"), "rb") as f:
            rows = f.read().split(b"\n")
        rows[32] = os.path.join(root, "data").encode()  # /wwiv/data on the BBS's machine
        drop = os.path.join(root, "e", "1", "temp", "door.sys")
        with open(drop, "wb") as f:
            f.write(b"\n".join(rows))
        users = os.path.join(root, "data", "user.lst")
        before = user_list(handles)
        with open(users, "wb") as f:
            f.write(before)
        sink = SyslogSink()
        self.addCleanup(sink.close)
        c = self.call(node, binary=node.path("start.sh"), args=("1",) + WWIV_TAIL,
                      env={"POSTMETER": BINARY, **sink.env()})
        self.assertTrue(c.wait_text(PROMPT), c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("Your Current Posting Ratio Is: 2%", c.text())
        self.assertEqual(read_lines(drop)[14], "10")
        while select.select([sink.sock], [], [], 0.2)[0]:
            sink.lines.append(sink.sock.recv(65536).decode("cp437"))
        with open(users, "rb") as f:
            return before, f.read(), [l for l in sink.lines if "WWIV" in l]

    def test_the_demotion_reaches_the_callers_record_and_no_other_byte_changes(self):
        before, after, logged = self.call_low_poster(["SYSOP", "LOW POSTER", "HIGH POSTER"])
        self.assertEqual(after[2 * 1024 + 584], 10)
        self.assertEqual(after[:2 * 1024 + 584] + after[2 * 1024 + 585:],
                         before[:2 * 1024 + 584] + before[2 * 1024 + 585:])
        self.assertEqual(logged, [])

    def test_a_record_of_someone_else_is_left_alone_and_named_in_the_log(self):
        before, after, logged = self.call_low_poster(["SYSOP", "HIGH POSTER"])
        self.assertEqual(after, before)
        self.assertEqual(len(logged), 1, logged)
        self.assertIn("WWIV's user base not written", logged[0])
        self.assertIn('"HIGH POSTER", not the caller "LOW POSTER"', logged[0])


class TitleScreenTest(CallTestCase):
    """Where the title screen is looked for: the drop file's directory for general files
    (DOOR.SYS line 34), then the door's own directory."""

    def call_with_gen(self, gen, ansi=True):
        rows = door_sys(ansi="GR" if ansi else "NG").decode("cp437").split("\r\n")
        rows[33] = gen
        node = self.node(drop="\r\n".join(rows).encode("cp437"))
        c = self.call(node, answer_probe=ansi)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        return node, c

    def test_each_bbss_directory_falls_back_to_the_doors_own(self):
        gens = ["/sbbs/data/", "/mystic/msgs/", "/wwiv/gfiles/", "X:\\GEN\\", "gfiles/", ""]
        for gen in gens:
            for ansi, kind in ((True, "scr"), (False, "bbs")):
                with self.subTest(gen=gen, title=kind):
                    node, c = self.call_with_gen(gen, ansi)
                    self.assertIn(TITLE_TEXT[kind], c.text())
                    self.assertNotIn("File Not Found!", c.text())

    def test_a_title_in_the_bbss_directory_comes_first(self):
        gen = tempfile.mkdtemp(prefix="postmeter-gen-")
        self.addCleanup(shutil.rmtree, gen, True)
        with open(os.path.join(gen, "TITLE.SCR"), "wb") as f:
            f.write(b"\x1b[2JThe board's own rules, kept with its general files\r\n")
        # As the BBS spells it, and in a DOS spelling of the same directory.
        for spelled in (gen + "/", "C:" + gen.upper().replace("/", "\\") + "\\"):
            with self.subTest(gen=spelled):
                node, c = self.call_with_gen(spelled)
                self.assertIn("The board's own rules, kept with its general files", c.text())
                self.assertNotIn(TITLE_TEXT["scr"], c.text())

    def test_no_title_anywhere(self):
        node = self.node()
        os.remove(node.path("title.scr"))
        c = self.call(node)
        self.assertTrue(c.wait_text(PROMPT), c.text())
        self.assertIn("File Not Found!", c.text())


if __name__ == "__main__":
    unittest.main()
