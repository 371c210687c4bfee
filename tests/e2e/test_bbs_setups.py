"""The set-up of each BBS in the README, on drop files laid out as each BBS's own writer
lays them out (tests/fixtures/bbs): the BBS's directory tree, door.cfg line 1 naming the
drop file with the node number through %PCBNODE%, and the sample start script the README has the BBS run.
The caller on a pseudo-terminal gets the whole call, and the drop file comes back with
the new level and every line the door does not own as the BBS wrote it."""

import os
import shutil
import tempfile
import unittest

from callharness import BINARY, SOURCE, CallTestCase, crlf_lines

FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "bbs")

# bbs, its drop file under the BBS's tree (node 1), door.cfg line 1 with the tree as {root},
# the words after the node number, the ratio the caller sees, the level before and after.
SETUPS = [
    ("synchronet", "node1/DOOR.SYS", "{root}/node%PCBNODE%/DOOR.SYS", (), "30%", 15, 20),
    ("mystic", "temp1/DOOR.SYS", "{root}/temp%PCBNODE%/DOOR.SYS", (), "60%", 12, 20),
    # ENiGMA writes 0 messages for every caller: the ratio is always 0%.
    ("enigma", "drop/node1/DOOR.SYS", "{root}/drop/node%PCBNODE%/DOOR.SYS", (), "0%",
     30, 10),
    # WWIV writes COM0 for a telnet caller, which marks a local call: REMOTE.
    ("wwiv", "e/1/temp/door.sys", "{root}/e/%PCBNODE%/temp/door.sys", ("REMOTE",),
     "5%", 50, 10),
]


class BbsSetupTest(CallTestCase):
    def install(self, bbs, cfg_line):
        """The BBS's tree with its drop file, and the door's directory (the sample node:
        door.cfg, the title screens, start.sh) with door.cfg line 1 pointing into it."""
        root = tempfile.mkdtemp(prefix="postmeter-%s-" % bbs)
        self.addCleanup(shutil.rmtree, root, True)
        shutil.copytree(os.path.join(FIXTURES, bbs), root, dirs_exist_ok=True)
        node = self.node()
        os.remove(node.path("DOOR.SYS"))
        with open(node.path("door.cfg"), "rb") as f:
            cfg = f.read().decode("cp437").split("\r\n")
        cfg[0] = cfg_line.format(root=root)
        node.write("door.cfg", crlf_lines([l for l in cfg if l != ""]).encode("cp437"))
        return root, node

    def start(self, node, tail):
        # The BBS runs the sample start script with its node-number code (node 1).
        return self.call(node, binary=node.path("start.sh"), args=("1", *tail),
                         env={"POSTMETER": BINARY})

    def run_setup(self, bbs, drop, cfg_line, tail, ratio, before, after):
        root, node = self.install(bbs, cfg_line)
        drop_path = os.path.join(root, drop)
        with open(drop_path, "rb") as f:
            original = f.read()
        c = self.start(node, tail)
        if after < before:  # below the ratio: the title screen and its key prompt first
            self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
            c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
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
            self.assertEqual(n, o, "%s line %d changed" % (bbs, i + 1))
        self.assertFalse(node.exists("KELVAN.ERR"), node.exists("KELVAN.ERR") and
                         node.read("KELVAN.ERR"))
        self.assertEqual(node.sanitizer_reports(), [])

    def test_each_bbs_as_the_readme_sets_it_up(self):
        for setup in SETUPS:
            with self.subTest(bbs=setup[0]):
                self.run_setup(*setup)


if __name__ == "__main__":
    unittest.main()
