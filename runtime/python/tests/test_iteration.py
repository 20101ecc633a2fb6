"""Ranges, `for` items, `in`, indexing, index slots and member reads."""

import unittest

from support import SPAN, fault_of, record, rt


def walk(lo, hi, inclusive, step=None):
    return list(rt.qrn_for_items(rt.qrn_range(lo, hi, inclusive, step, SPAN), SPAN))


class Ranges(unittest.TestCase):
    def test_walks(self):
        cases = [((1, 3, True), [1, 2, 3]), ((1, 3, False), [1, 2]), ((3, 1, True), []), ((3, 1, True, -1), [3, 2, 1]),
                 ((rt.INT_MAX - 1, rt.INT_MAX, True), [rt.INT_MAX - 1, rt.INT_MAX]),
                 ((rt.INT_MIN + 1, rt.INT_MIN, True, -1), [rt.INT_MIN + 1, rt.INT_MIN]),
                 ((0, rt.INT_MAX, True, rt.INT_MAX), [0, rt.INT_MAX])]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(walk(*args), want)

    def test_python_range_walk_agrees_with_the_stepwise_walk(self):
        # Ranges of plain ints are walked by Python's range; the stepwise walk
        # stays for anything else. Both must visit the same values.
        import itertools
        ends = [0, 1, 5, -5, rt.INT_MAX, rt.INT_MAX - 3, rt.INT_MIN, rt.INT_MIN + 3]
        for lo, hi, inclusive, step in itertools.product(ends, ends, (False, True), (1, 2, 3, -1, -2, rt.INT_MAX)):
            r = rt.QrnRange(lo, hi, inclusive, step)
            with self.subTest(r=r):
                self.assertEqual(list(itertools.islice(iter(r), 12)), list(itertools.islice(r._walk(), 12)))

    def test_huge_ranges_are_walked_lazily_and_tested_without_walking(self):
        r = rt.qrn_range(rt.INT_MIN, rt.INT_MAX, True, None, SPAN)
        items = rt.qrn_for_items(r, SPAN)
        self.assertEqual([next(items), next(items)], [rt.INT_MIN, rt.INT_MIN + 1])
        self.assertTrue(rt.qrn_in(rt.INT_MAX, r, SPAN))
        self.assertFalse(rt.qrn_in(1.0, r, SPAN))
        self.assertFalse(rt.qrn_in(4, rt.qrn_range(0, 10, False, 3, SPAN), SPAN))

    def test_faults(self):
        cases = [((0.5, 1, False, None), ("QRN5001", "range endpoints must be `int` in this build (§10)")),
                 ((0, 1, False, 0), ("QRN4003", "range step must not be zero (§10)")),
                 ((0, 1, False, "2"), ("QRN5001", "range step must be `int`, found `string`"))]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(fault_of(rt.qrn_range, *args, SPAN), want)


class Items(unittest.TestCase):
    def test_for_copies_arrays(self):
        xs = [1, 2]
        items = rt.qrn_for_items(xs, SPAN)
        xs.append(3)
        self.assertEqual(items, [1, 2])

    def test_in(self):
        self.assertTrue(rt.qrn_in(2, [1, 2], SPAN))
        self.assertFalse(rt.qrn_in(1, [1.0], SPAN))
        self.assertTrue(rt.qrn_in([1], rt.qrn_set_of([[1]], SPAN), SPAN))
        cases = [("a", "abc", "strings are not `for`-iterable; use `s.scalars()` (§10)"),
                 (1, rt.QrnMap(), "`x in map` is a static error; use `x in map.keys` (§9)"),
                 (1, rt.Some(1), "`Option` is not `for`-iterable (§10)")]
        for item, container, message in cases:
            with self.subTest(message=message):
                self.assertEqual(fault_of(rt.qrn_in, item, container, SPAN), ("QRN5001", message))


class Indexing(unittest.TestCase):
    def test_read_and_slot_messages_differ(self):
        self.assertEqual(fault_of(rt.qrn_index, [10, 20], -1, SPAN),
                         ("QRN4001", "index -1 is out of bounds for an array of length 2"))
        self.assertEqual(fault_of(rt.qrn_index_slot, [10, 20], 2, SPAN),
                         ("QRN4001", "index 2 out of bounds for length 2 (§13a)"))
        self.assertEqual(fault_of(rt.qrn_index, [10], True, SPAN), ("QRN5001", "cannot index `Array` with `bool`"))
        self.assertEqual(fault_of(rt.qrn_index_slot, "ab", "x", SPAN),
                         ("QRN5001", "cannot index-assign `string`; only Array cells are index-assignable (§9)"))

    def test_slots(self):
        xs = [None, 1]
        slot = rt.qrn_index_slot(xs, 0, SPAN)
        self.assertTrue(rt.qrn_index_slot_is_empty(slot))
        rt.qrn_index_slot_set(slot, 5)
        self.assertEqual((rt.qrn_index_slot_get(slot), xs), (5, [5, 1]))


class Members(unittest.TestCase):
    def test_builtin_members(self):
        m = rt.qrn_map_of([(-0.0, "z"), ("a", 1)], SPAN)
        keys = rt.qrn_member(m, "_q_6b657973", "keys", SPAN)
        self.assertEqual(rt.qrn_f64_bits(keys[0]), rt.qrn_f64_bits(-0.0))
        entries = rt.qrn_member(m, "_q_656e7472696573", "entries", SPAN)
        self.assertEqual([(e._q_6b6579, e._q_76616c7565) for e in entries][1], ("a", 1))
        template = rt.qrn_make_template("sql", ["a ", ""], [1])
        self.assertEqual(rt.qrn_member(template, "x", "parts", SPAN), ["a ", ""])
        self.assertEqual(fault_of(rt.qrn_member, template, "x", "values", SPAN)[0], "QRN5006")
        self.assertEqual(rt.qrn_member(rt.QrnNewtype("Id", 5), "x", "value", SPAN)(), 5)
        self.assertEqual(fault_of(rt.qrn_member, 5, "x", "abs", SPAN),
                         ("QRN5006", "`int` has no member `abs` (or it lands in a later slice)"))

    def test_length_reads_answer_as_the_full_read(self):
        # Arrays and sets have their length read on a short path of their own.
        receivers = [[], [1, 2], rt.qrn_set_of([1, "a", True], SPAN), rt.qrn_map_of([("a", 1)], SPAN), "ab", 5,
                     record([("length", 7)]), rt.QrnNewtype("N", [1])]
        for value in receivers:
            for name in ("length", "size", None, b"length"):
                with self.subTest(value=value, name=name):
                    self.assertEqual(fault_of(rt.qrn_member, value, "_q_6c656e677468", name, SPAN)
                                     or rt.qrn_member(value, "_q_6c656e677468", name, SPAN),
                                     fault_of(rt._member, value, "_q_6c656e677468", name, SPAN)
                                     or rt._member(value, "_q_6c656e677468", name, SPAN))

    def test_optional_member_wraps_once(self):
        r = record([("x", 1)])
        self.assertEqual(rt.qrn_optional_member(rt.Some(r), "_q_78", "x", SPAN), rt.Some(1))
        self.assertEqual(rt.qrn_optional_member(rt.Some(record([("x", rt.Some(2))])), "_q_78", "x", SPAN), rt.Some(2))
        self.assertIsNone(rt.qrn_optional_member(None, "_q_78", "x", SPAN))
        self.assertEqual(rt.qrn_optional_member(r, "_q_78", "x", SPAN), 1)
        self.assertEqual(rt.qrn_wrap_optional_unit(5), rt.Some(rt.QRN_UNIT))


if __name__ == "__main__":
    unittest.main()
