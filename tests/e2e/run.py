#!/usr/bin/python3
"""Runs end-to-end tests for CTest:
    run.py PROGRAM BROKEN_FORM_PROGRAM module.Class [...]"""

import os
import sys
import unittest
import warnings

if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    os.environ["REQUEST_WORKER"] = os.path.abspath(sys.argv[1])
    os.environ["REQUEST_WORKER_BROKEN_FORM"] = os.path.abspath(sys.argv[2])
    sys.dont_write_bytecode = True
    # pyatspi's own deprecation notices, not ours.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
    warnings.filterwarnings("ignore", category=ImportWarning)
    # The harness package lives beside this folder, in tests/.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[3:])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.testsRun == 0:
        sys.exit("no test ran")
    sys.exit(0 if result.wasSuccessful() else 1)
