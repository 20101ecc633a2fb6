#!/usr/bin/env python3
"""Which cases the compile check of emitted Rust takes: successful `emit`
cases whose expected standard output is Rust module text."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compile_goldens  # noqa: E402

CASES = """\
### rust by default
args: emit main.qrn
=== stdout
pub const A: i64 = 1;

### rust named
args: emit --target rust main.qrn
=== stdout
pub const B: i64 = 2;

### python
args: emit --target python main.qrn
=== stdout
print(1)

### into a directory
args: emit --out-dir out main.qrn

### refused
args: emit main.qrn
status: 1
=== stdout
nothing

### not emit
args: run main.qrn
=== stdout
1
"""


class GoldenSelection(unittest.TestCase):
    def test_only_successful_rust_emits_with_stdout_are_taken(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "emit.case")
            with open(path, "w", encoding="utf-8") as f:
                f.write(CASES)
            got = compile_goldens.goldens([path])
        self.assertEqual(got, [("emit.case: rust by default", "pub const A: i64 = 1;\n"),
                               ("emit.case: rust named", "pub const B: i64 = 2;\n")])


if __name__ == "__main__":
    unittest.main()
