"""bench/figures.sh on a log that the real ctest wrote: every bench_* test's lines under its
name with its result, passing or failing, and nothing of the other tests."""

import os
import shutil
import subprocess
import tempfile
import unittest

from callharness import SOURCE

CMAKE = shutil.which("cmake")
CTEST = shutil.which("ctest")

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(figures NONE)
enable_testing()
add_test(NAME bench_quick COMMAND sh -c "echo 'one cell / every cell: time 0.050 (bound 0.3)'")
add_test(NAME bench_slow COMMAND sh -c "echo 'ratio 0.20 (bound 0.4)  MISSED'; exit 1")
add_test(NAME unit_test COMMAND sh -c "echo 'not a figure'")
"""


@unittest.skipUnless(CMAKE and CTEST, "needs cmake and ctest")
class BenchFiguresTest(unittest.TestCase):
    def test_figures_of_passing_and_failing_benches_and_only_those(self):
        work = tempfile.mkdtemp(prefix="postmeter-figures-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        build = os.path.join(work, "build")
        subprocess.run([CMAKE, "-S", work, "-B", build], check=True, capture_output=True)
        subprocess.run([CTEST, "-j", "2"], cwd=build, capture_output=True)
        log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
        out = subprocess.run(["sh", os.path.join(SOURCE, "bench", "figures.sh"), log],
                             check=True, capture_output=True, text=True).stdout
        self.assertIn("--- bench_quick: Passed\n"
                      "    one cell / every cell: time 0.050 (bound 0.3)\n", out)
        self.assertIn("--- bench_slow: Failed\n    ratio 0.20 (bound 0.4)  MISSED\n", out)
        self.assertNotIn("not a figure", out)
        self.assertNotIn("unit_test", out)

    def test_no_log_is_no_failure(self):
        r = subprocess.run(["sh", os.path.join(SOURCE, "bench", "figures.sh"),
                            "/nonexistent/LastTest.log"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("no ctest log", r.stdout)


if __name__ == "__main__":
    unittest.main()
