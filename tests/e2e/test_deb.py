"""The Debian package as a sysop installs it: built with dpkg-buildpackage and checked by
lintian (packaging/deb.sh, what `make deb` runs), installed with apt-get, the installed
door's version and one call below the ratio set up by the README's recipe, then removed
and purged, after which nothing of it is left.  It changes the machine's packages, so it
runs only as root (CI), and one at a time on a shared machine."""

import fcntl
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from callharness import (NODE_FILES, SANITIZED, SOURCE, CallTestCase, read_lines,
                         readme_recipe)

LOCK = "/tmp/postmeter-deb-test.lock"
SHARE = "/usr/share/postmeter"


def dpkg_status():
    r = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "postmeter"],
                       capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else "unknown"


def run(*argv):
    r = subprocess.run(argv, capture_output=True, text=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if r.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(argv), r.stdout, r.stderr))
    return r.stdout


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("dpkg-buildpackage"),
                     "installs a package: root with dpkg-dev only")
@unittest.skipIf(SANITIZED, "the package is built by its own rules, once is enough")
class DebianPackageTest(CallTestCase):
    @classmethod
    def setUpClass(cls):
        cls.lock = open(LOCK, "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        if dpkg_status() not in ("unknown", "not-installed", "config-files"):
            cls.lock.close()
            raise unittest.SkipTest("a postmeter package is installed here already")
        cls.out = tempfile.mkdtemp(prefix="postmeter-deb-")
        r = subprocess.run(["sh", os.path.join(SOURCE, "packaging", "deb.sh"), cls.out],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("packaging/deb.sh failed:\n" + r.stdout + r.stderr)
        cls.lintian = r.stdout + r.stderr
        cls.deb = r.stdout.strip().splitlines()[-1]

    @classmethod
    def tearDownClass(cls):
        if dpkg_status() not in ("unknown", "not-installed"):
            subprocess.run(["dpkg", "--purge", "postmeter"], capture_output=True)
        shutil.rmtree(cls.out, ignore_errors=True)
        cls.lock.close()

    def test_install_call_remove_and_purge(self):
        self.assertRegex(os.path.basename(self.deb), r"^postmeter_[0-9.]+-1_[a-z0-9]+\.deb$")
        self.assertNotRegex(self.lintian, r"(?m)^E: ")
        # Dependencies computed from the program's shared libraries.
        depends = run("dpkg-deb", "-f", self.deb, "Depends")
        for library in ("libc6", "libncursesw6", "libtelnet2"):
            self.assertIn(library, depends)

        run("apt-get", "install", "-y", "-q", self.deb)
        self.assertEqual(dpkg_status(), "installed")
        files = run("dpkg", "-L", "postmeter").split("\n")
        for path in ("/usr/bin/postmeter", "/usr/share/man/man1/postmeter.1.gz",
                     "/usr/share/doc/postmeter/README.md.gz",
                     "/usr/share/doc/postmeter/changelog.Debian.gz",
                     "/usr/share/doc/postmeter/copyright", SHARE + "/node/door.cfg",
                     SHARE + "/node/title.scr", SHARE + "/node/start.sh",
                     SHARE + "/node/install-xtrn.ini"):
            self.assertIn(path, files)
            self.assertTrue(os.path.isfile(path), path)

        # The program, the package and the changelog name one version.
        program = run("/usr/bin/postmeter", "--version").strip()
        package = run("dpkg-query", "-W", "-f", "${Version}", "postmeter")
        with gzip.open("/usr/share/doc/postmeter/changelog.Debian.gz", "rt") as f:
            changelog = re.match(r"postmeter \(([^)]+)\)", f.readline()).group(1)
        self.assertEqual(package, changelog)
        self.assertEqual(program, "postmeter " + package.rsplit("-", 1)[0])

        # A node set up as the README says, and a caller below the ratio.
        recipe = readme_recipe(SHARE)
        self.assertTrue(any(line.startswith("mkdir ") for line in recipe) and
                        any(line.startswith("cd " + SHARE) for line in recipe),
                        "the README has no recipe for " + SHARE)
        node = self.node()
        for name in NODE_FILES:
            os.remove(node.path(name))
        script = "\n".join(line.replace("/bbs/doors/postmeter", node.dir)
                           for line in recipe)
        subprocess.run(["sh", "-ec", script], check=True)
        for name in NODE_FILES:
            self.assertTrue(node.exists(name), name)
        c = self.call(node, binary="/usr/bin/postmeter")
        self.assertTrue(c.wait_text("PRESS [ANY] KEY TO CONTINUE"), c.text())
        self.assertIn("P O S T M E T E R", c.text())
        self.assertNotIn("File Not Found!", c.text())
        c.send(b"\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(read_lines(node.path("DOOR.SYS"))[14], "10")

        run("apt-get", "remove", "-y", "-q", "postmeter")
        self.assertFalse(os.path.exists("/usr/bin/postmeter"))
        # apt no longer knows a package without configuration files once it is removed;
        # dpkg purges what is left either way.
        run("dpkg", "--purge", "postmeter")
        self.assertEqual(dpkg_status(), "unknown")
        left = [p for p in files if p.startswith(("/usr/share/doc/postmeter",
                                                  "/usr/share/man/man1/postmeter", SHARE,
                                                  "/usr/bin/postmeter")) and os.path.lexists(p)]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
