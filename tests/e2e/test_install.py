"""The installed door, as a new sysop gets it: `cmake --install` (what `make install` runs)
staged under DESTDIR, the README's own recipe for a node directory followed word for word,
and a call below the ratio with the installed binary."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from callharness import NODE_FILES, SOURCE, CallTestCase, readme_recipe

BUILD = os.environ.get("POSTMETER_BUILD_DIR", os.path.join(SOURCE, "build-test"))
PREFIX = "/usr/local"


class InstallTest(CallTestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="postmeter-stage-")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX],
                           env=dict(os.environ, DESTDIR=cls.stage), capture_output=True,
                           text=True)
        if r.returncode != 0:
            shutil.rmtree(cls.stage, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        cls.root = cls.stage + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def installed(self, path):
        return os.path.join(self.root, path)

    def test_the_man_page_names_where_the_readme_is_and_it_is_there(self):
        with open(self.installed("share/man/man1/postmeter.1")) as f:
            man = f.read()
        named = re.findall(r"share/doc/postmeter/README\.md", man)
        self.assertTrue(named, "the man page does not name the installed README")
        with open(self.installed("share/doc/postmeter/README.md"), "rb") as f:
            installed = f.read()
        with open(os.path.join(SOURCE, "README.md"), "rb") as f:
            self.assertEqual(installed, f.read())
        self.assertTrue(os.access(self.installed("bin/postmeter"), os.X_OK))

    def test_the_sample_node_holds_both_title_screens(self):
        for name in NODE_FILES + ("DOOR.SYS",):
            with open(self.installed("share/postmeter/node/" + name), "rb") as f:
                with open(os.path.join(SOURCE, "examples", "node", name), "rb") as g:
                    self.assertEqual(f.read(), g.read(), name)

    def test_the_readmes_recipe_gives_a_node_that_shows_the_title_screen(self):
        recipe = readme_recipe(PREFIX)
        self.assertTrue(any(line.startswith("cp ") for line in recipe), recipe)
        # The sample DOOR.SYS holds the sample caller's password: never into a live door.
        self.assertFalse(any("DOOR.SYS" in line for line in recipe), recipe)
        node = self.node()
        for name in NODE_FILES:
            os.remove(node.path(name))
        script = "\n".join(line.replace(PREFIX, self.root)
                           .replace("/bbs/doors/postmeter", node.dir) for line in recipe)
        subprocess.run(["sh", "-ec", script], check=True)
        for name in NODE_FILES:
            self.assertTrue(os.path.isfile(node.path(name)), name)
        self.assertTrue(os.access(node.path("start.sh"), os.X_OK))
        c = self.call(node, binary=self.installed("bin/postmeter"))
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        self.assertIn("P O S T M E T E R", c.text())
        self.assertNotIn("File Not Found!", c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("Your Current Posting Ratio Is: 7%", c.text())


if __name__ == "__main__":
    unittest.main()
