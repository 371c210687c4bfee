"""The command line as a BBS or a sysop gives it to the real door: options only after the
configuration path, whatever that path spells."""

import os
import unittest

from callharness import CallTestCase, read_lines


class ConfigurationPath(CallTestCase):
    def test_local_and_fd_inside_the_path_are_no_options(self):
        # The sample caller is below the ratio: title screen, key prompt, level lowered.
        for where in ("usr/local/etc/fd", "/ABSOLUTE/Local/FD"):
            with self.subTest(where):
                node = self.node()
                d = node.path(where.strip("/"))
                os.makedirs(d)
                with open(node.path("door.cfg"), "rb") as f:
                    cfg = f.read()
                with open(os.path.join(d, "door.cfg"), "wb") as f:
                    f.write(cfg)
                path = d if where.startswith("/") else where
                inode = os.stat(node.path("DOOR.SYS")).st_ino
                c = self.call(node, args=(os.path.join(path, "door.cfg"), "FD"))
                self.assertTrue(c.wait_text("PRESS [ANY] KEY"), c.text())
                c.send(b"\r")
                self.assertEqual(c.wait_exit(), 0)
                self.assertIn("Your Current Posting Ratio Is: 7%", c.text())
                # Written back: a new file renamed over the BBS's, whole.
                self.assertNotEqual(os.stat(node.path("DOOR.SYS")).st_ino, inode)
                self.assertEqual(len(read_lines(node.path("DOOR.SYS"))), 52)
                self.assertFalse(node.exists("KELVAN.ERR"))


if __name__ == "__main__":
    unittest.main()
