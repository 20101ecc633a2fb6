#!/usr/bin/env python3
"""The parts of tools/progdiff that need no engine: the shrinker's units and
its reduction, the generator's determinism and the dropping of an item with
what uses it."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "prog_diff"))
import generate  # noqa: E402
import shrink  # noqa: E402

PROGRAM = """\
enum E { A, B(int) }
function f0() -> int {
    let x = 1
    if x > 0 {
        let y = 2
    } else {
        let z = 3
    }
    x
}
print("f0: {f0()}")
"""


class Units(unittest.TestCase):
    def test_a_block_with_its_closers_is_one_unit(self):
        lines = PROGRAM.rstrip("\n").split("\n")
        found = {(u.start, u.stop) for u in shrink.units(lines)}
        self.assertIn((1, 10), found)  # the function, to its `}`
        self.assertIn((3, 8), found)  # `if` through `} else {` to the last `}`
        self.assertIn((4, 5), found)  # a statement inside the branch
        self.assertIn((5, 7), found)  # the `else` branch
        self.assertIn((10, 11), found)  # the print line


class Shrink(unittest.TestCase):
    def test_keeps_only_what_the_class_needs(self):
        def holds(texts):
            return [("let z = 3" in t and t.count("{") == t.count("}") and "function f0" in t) for t in texts]

        small = shrink.shrink(PROGRAM, holds)
        self.assertIn("let z = 3", small)
        for gone in ("enum E", "let y = 2", "print("):
            self.assertNotIn(gone, small)
        self.assertTrue(holds([small])[0])

    def test_a_declaration_nothing_names_is_pruned(self):
        self.assertNotIn("enum E", shrink.pruned(PROGRAM))
        self.assertIn("enum E", shrink.pruned(PROGRAM.replace("let x = 1", "let x = E.A")))


class Generate(unittest.TestCase):
    def test_a_seed_gives_one_program(self):
        self.assertEqual(generate.generate(7).text(), generate.generate(7).text())
        self.assertNotEqual(generate.generate(7).text(), generate.generate(8).text())

    def test_an_item_goes_with_what_uses_it(self):
        program = generate.generate(11)
        record = next(i for i in program.items if i.name.startswith("R"))
        smaller = program.without([record.name])
        names = {i.name for i in smaller.items}
        self.assertNotIn(record.name, names)
        for item in program.items:
            if record.name in item.uses:
                self.assertNotIn(item.name, names)
        for f in smaller.functions:
            self.assertIn(f, names)
        alone = program.only([program.functions[0]])
        self.assertEqual(alone.functions, [program.functions[0]])


if __name__ == "__main__":
    unittest.main()
