"""Runs one end-to-end test module for ctest: exit 0 when every case ran and passed, 77
(the skip code ctest is given) when all that ran passed but a case was skipped, so that a
skip shows in the summary instead of passing for a pass, and 1 on any failure."""

import os
import sys
import unittest

SKIPPED = 77


def main(name):
    # As `python3 -m unittest` does: modules are found in the working directory.
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    if result.skipped:
        reasons = sorted({reason for _, reason in result.skipped})
        print("skipped %d of %d: %s" % (len(result.skipped), result.testsRun, "; ".join(reasons)))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
