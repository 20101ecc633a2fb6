"""Runs every unittest module of the Python runtime; CTest calls this.

The runtime needs Python 3.11 or newer: an older interpreter is a failure,
never a skip, so a machine that cannot run emitted programs does not pass.
"""

import sys
import unittest
from pathlib import Path

if sys.version_info < (3, 11):
    sys.stderr.write(f"the Python runtime needs Python 3.11 or newer; this is {sys.version.split()[0]}\n")
    sys.exit(1)

here = Path(__file__).resolve().parent
pattern = sys.argv[1] if len(sys.argv) > 1 else "test_*.py"
suite = unittest.defaultTestLoader.discover(str(here), pattern=pattern, top_level_dir=str(here))
result = unittest.TextTestRunner(verbosity=1).run(suite)
sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
