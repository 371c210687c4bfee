"""The installed door, as a new sysop gets it: `cmake --install` (what `make install` runs)
staged under DESTDIR, the README's own recipe for a node directory followed word for word,
and a call below the ratio with the installed binary; and the README's way of trying the
installed door on a scratch copy, which leaves the door's own directory as it was."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from callharness import NODE_FILES, SOURCE, CallTestCase, read_lines, readme_recipe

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

    def test_the_readmes_trial_on_a_scratch_copy_is_a_whole_call_there(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
        trial = [b.splitlines() for b in blocks if "start.sh 1 REMOTE" in b]
        self.assertEqual(len(trial), 1, "the README has no trial on a scratch copy")
        door = self.node()  # the door's directory, as the install recipe leaves it
        os.remove(door.path("DOOR.SYS"))
        before = {name: door.read(name) for name in os.listdir(door.dir)}
        scratch = tempfile.mkdtemp(prefix="postmeter-try-")
        os.rmdir(scratch)
        self.addCleanup(shutil.rmtree, scratch, True)

        def local(line):
            return (line.replace("/tmp/postmeter-try", scratch).replace(PREFIX, self.root)
                    .replace("/bbs/doors/postmeter", door.dir))
        call = [line for line in trial[0] if "start.sh" in line]
        self.assertEqual(len(call), 1, trial[0])
        index = trial[0].index(call[0])
        subprocess.run(["sh", "-ec", "\n".join(local(l) for l in trial[0][:index])], check=True)
        argv = local(call[0]).split()
        scratch_node = self.node()
        shutil.rmtree(scratch_node.dir)
        scratch_node.dir = scratch
        c = self.call(scratch_node, binary=argv[0], args=argv[1:],
                      env={"POSTMETER": self.installed("bin/postmeter")})
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("Your Current Posting Ratio Is: 7%", c.text())
        self.assertEqual(read_lines(os.path.join(scratch, "DOOR.SYS"))[14], "10")
        # The door's own directory took no part in the call.
        self.assertEqual({name: door.read(name) for name in os.listdir(door.dir)}, before)
        subprocess.run(["sh", "-ec", "\n".join(local(l) for l in trial[0][index + 1:])],
                       check=True)
        self.assertFalse(os.path.exists(scratch))


if __name__ == "__main__":
    unittest.main()
