"""What `make test` prints, from its own steps run on a small project through the real
ctest: one line per step within 80 columns, a skipped Python test counted as a skip, the
failing tests named at the end and one verdict line last; and where it builds: never in
build/, which is `make build`'s."""

import os
import shutil
import subprocess
import tempfile
import unittest

from callharness import SOURCE

CMAKE = shutil.which("cmake")
CTEST = shutil.which("ctest")
SCRIPT = os.path.join(SOURCE, "tests", "make_test.sh")
RUNNER = os.path.join(SOURCE, "tests", "e2e", "run_module.py")

# A module with one case that passes and one that skips, as an end-to-end test can.
MODULE = """import unittest
class Toy(unittest.TestCase):
    def test_runs(self):
        self.assertTrue(True)
    def test_needs_something(self):
        self.skipTest("needs something this machine lacks")
"""

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(toy NONE)
enable_testing()
add_test(NAME unit_passes COMMAND sh -c "exit 0")
add_test(NAME e2e_toy COMMAND /usr/bin/python3 {runner} toy WORKING_DIRECTORY {work})
set_tests_properties(e2e_toy PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME bench_quick COMMAND sh -c "echo 'ratio 0.5 (bound 2)'")
{extra}
"""

# The steps as the script runs them for one build, both builds' counts taken from it.
DRIVER = """. "$1"
units=123456 findings=0
tests "$2" toy
n_passed=$passed n_skipped=$skipped n_failed=$failed n_bench_ok=$bench_ok n_bench_all=$bench_all
a_passed=$passed a_skipped=$skipped a_failed=$failed
finish
"""


@unittest.skipUnless(CMAKE and CTEST, "needs cmake and ctest")
class MakeTestOutput(unittest.TestCase):
    def run_steps(self, extra=""):
        work = tempfile.mkdtemp(prefix="postmeter-maketest-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "toy.py"), "w") as f:
            f.write(MODULE)
        with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(runner=RUNNER, work=work, extra=extra))
        build = os.path.join(work, "build")
        subprocess.run([CMAKE, "-S", work, "-B", build], check=True, capture_output=True)
        logs = os.path.join(work, "logs")
        os.mkdir(logs)
        env = {**os.environ, "MAKE_TEST_LIBRARY": "1", "MAKE_TEST_LOGS": logs}
        r = subprocess.run(["sh", "-c", DRIVER, "driver", SCRIPT, build], env=env, cwd=work,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.stderr, "")
        lines = r.stdout.splitlines()
        self.assertEqual([line for line in lines if len(line) > 80], [])
        with open(os.path.join(logs, "tests-toy.log")) as f:
            self.assertIn("e2e_toy", f.read())  # the whole ctest output stays in the log
        return r.returncode, lines

    def test_all_passing_ends_with_one_verdict_and_shows_the_skip(self):
        status, lines = self.run_steps()
        self.assertEqual(status, 0, lines)
        self.assertRegex(lines[0], r"^tests, toy \.+ 2 passed, 0 failed, 1 skipped \d+s$")
        self.assertIn("skipped (toy): e2e_toy", lines)
        self.assertEqual(lines[-1], "OK 2+2 passed, 1+1 skipped, 0 failed; fuzz 123k units,"
                                    " 0 found; bench 1/1")

    def test_a_failure_is_named_at_the_end(self):
        status, lines = self.run_steps(
            'add_test(NAME unit_breaks COMMAND sh -c "exit 1")\n'
            'add_test(NAME bench_slow COMMAND sh -c "echo MISSED; exit 1")')
        self.assertEqual(status, 1, lines)
        self.assertRegex(lines[0], r"^tests, toy \.+ 2 passed, 2 failed, 1 skipped \d+s$")
        named = " ".join(lines[1:-1])
        self.assertRegex(named, r"FAILED \(toy\): (unit_breaks bench_slow|bench_slow unit_breaks);")
        self.assertTrue(lines[-1].startswith("FAILED 2+2 passed, 1+1 skipped, 4 failed;"),
                        lines[-1])
        self.assertTrue(lines[-1].endswith("bench 1/2"), lines[-1])


MAKE = shutil.which("make")


def configure_lines(target):
    """The `cmake -S . -B DIR ...` lines `make -n TARGET` would run, as word lists."""
    r = subprocess.run([MAKE, "-n", "-C", SOURCE, target], capture_output=True, text=True,
                       check=True)
    return [line.split() for line in r.stdout.splitlines() if line.startswith("cmake -S . -B")]


@unittest.skipUnless(MAKE, "needs make")
class BuildDirectories(unittest.TestCase):
    """build/ is `make build`'s alone: the tests build elsewhere, and install and dist build
    there as `make build` does, so build/postmeter is always the release program."""

    def test_make_test_builds_and_runs_its_tests_outside_build(self):
        # tests/make_test.sh with a cmake that notes where it is asked to build and fails,
        # which ends the run at its first step.
        work = tempfile.mkdtemp(prefix="postmeter-maketest-dirs-")
        self.addCleanup(shutil.rmtree, work, True)
        stub = os.path.join(work, "cmake")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\necho "$@" >>"%s/asked"\nexit 1\n' % work)
        os.chmod(stub, 0o755)
        logs = os.path.join(work, "logs")
        os.mkdir(logs)
        env = {**os.environ, "PATH": work + ":" + os.environ["PATH"], "MAKE_TEST_LOGS": logs}
        r = subprocess.run(["sh", SCRIPT, "1", "1"], env=env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 1, r.stdout)
        with open(os.path.join(work, "asked")) as f:
            words = f.read().split()
        test_dir = words[words.index("-B") + 1]
        self.assertNotIn(test_dir, ("build", "./build", "build/"))
        self.assertIn("-DPOSTMETER_TESTS=ON", words)
        # make test-normal, the first half of it on its own, builds there too.
        self.assertEqual([line[4] for line in configure_lines("test-normal")], [test_dir])

    def test_install_and_dist_configure_build_as_make_build_does(self):
        build = configure_lines("build")
        self.assertEqual([line[4] for line in build], ["build"])
        for target in ("install", "dist"):
            with self.subTest(target=target):
                lines = configure_lines(target)
                self.assertEqual(len(lines), 1, lines)
                flags = [w for w in lines[0] if not w.startswith("-DCMAKE_INSTALL_PREFIX=")]
                self.assertEqual(flags, build[0])


if __name__ == "__main__":
    unittest.main()
