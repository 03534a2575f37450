#!/usr/bin/python3
"""Runs the real-time tests for CTest:
    run.py PROGRAM module.Class [...]
Exits with 77 (CTest's skip) when every test was skipped, after saying why."""

import os
import sys
import unittest

SKIPPED = 77

if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    os.environ["REQUEST_WORKER"] = os.path.abspath(sys.argv[1])
    sys.dont_write_bytecode = True
    # tests/: the harness package and the end-to-end tests' cases.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[2:])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # A class that skips in setUpClass counts as one skip and no test run.
    if result.skipped and len(result.skipped) >= result.testsRun:
        print(f"skipped: {result.skipped[0][1]}")
        sys.exit(SKIPPED)
    if result.testsRun == 0:
        sys.exit("no test ran")
