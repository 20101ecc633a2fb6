"""Strings, arrays, options and results: the traps of each routine, and the sort keys."""

import random
import unittest

from support import SPAN, drive, fault_of, rt


class Strings(unittest.TestCase):
    def test_routines(self):
        cases = [
            (rt.qrn_string_split, ("a,,b", ","), ["a", "", "b"]),
            (rt.qrn_string_trim, ("\u00a0 x \t\r\n",), "\u00a0 x"),
            (rt.qrn_string_trim_start, (" \tx ",), "x "),
            (rt.qrn_string_slice, ("hello", 2, 100), "llo"), (rt.qrn_string_slice, ("hello", 4, 1), ""),
            (rt.qrn_string_slice, ("a😀b", 1, 2), "😀"),
            (rt.qrn_string_replace, ("ab", "", "-"), "-a-b-"), (rt.qrn_string_replace, ("aaa", "a", "bb"), "bbbbbb"),
            (rt.qrn_string_byte_length, ("é😀",), 6), (rt.qrn_string_code_point_at, ("é", 0), rt.Some(233)),
            (rt.qrn_string_code_point_at, ("é", 1), None), (rt.qrn_string_index_of, ("a😀b", "b"), rt.Some(2)),
            (rt.qrn_string_last_index_of, ("abab", "x"), None),
        ]
        for fn, args, want in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertEqual(fn(*args, SPAN), want)

    def test_guards(self):
        cases = [
            (rt.qrn_string_split, ("a", ""),
             "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split"),
            (rt.qrn_string_split, (1, ","), "`split` takes strings"),
            (rt.qrn_string_replace, ("a", 1, 2), "`str.replace` needle takes a `string`, found `int`"),
            (rt.qrn_string_starts_with, (1, "a"), "`str.startsWith` takes a string receiver"),
            (rt.qrn_string_byte_length, (1,), "`byteLength` takes a string"),
            (rt.qrn_string_slice, ("a", 0, 1.0), "expected `int`"),
        ]
        for fn, args, message in cases:
            with self.subTest(message=message):
                self.assertEqual(fault_of(fn, *args, SPAN), ("QRN5001", message))

    def test_split_dispatches_on_the_receiver(self):
        regex = rt.qrn_regex_compile(",+", SPAN).value
        self.assertEqual(rt.qrn_split(regex, "a,,b", SPAN), ["a", "b"])
        self.assertEqual(rt.qrn_split("a,,b", ",", SPAN), ["a", "", "b"])


class Arrays(unittest.TestCase):
    def test_in_place_routines(self):
        xs = [1, 2, 3]
        rt.qrn_array_insert(xs, 3, 9, SPAN)
        self.assertEqual(xs, [1, 2, 3, 9])
        self.assertEqual(fault_of(rt.qrn_array_insert, xs, 5, 0, SPAN),
                         ("QRN4001", "index 5 out of bounds for insert into length 4 (§6.5)"))
        self.assertEqual(rt.qrn_array_remove_at(xs, -1, SPAN), None)
        self.assertEqual(rt.qrn_array_remove_at(xs, 0, SPAN), rt.Some(1))
        self.assertEqual(rt.qrn_array_pop(xs, SPAN), rt.Some(9))
        self.assertEqual(fault_of(rt.qrn_array_get, "ab", 1.0, SPAN), ("QRN5001", "expected `int`"))
        self.assertEqual(rt.qrn_array_join([1, "a", rt.Some(2), 1.0], "-", SPAN), "1-a-Some(2)-1.0")

    def test_plain_string_paths_answer_as_the_general_ones(self):
        # split, join and `+` take plain strings without the general checks;
        # other receivers, separators and elements must reach those checks.
        odd = rt._UnreadableInput("x,y")
        for value, separator in [("a,,b", ","), ("", ","), ("abc", "abc"), ("é—é", "—"), ("a", ""), (1, ","),
                                 ("a", 1), (odd, ","), ("x,y", odd), (None, ",")]:
            with self.subTest(value=value, separator=separator):
                want = fault_of(rt.qrn_string_split, value, separator, SPAN) or \
                    rt.qrn_string_split(value, separator, SPAN)
                self.assertEqual(fault_of(rt.qrn_split, value, separator, SPAN) or rt.qrn_split(value, separator, SPAN),
                                 want)
        for xs in (["a", "b"], [], ["", ""], ["a", 1, rt.Some("x"), None, 2.5], [odd, "b"], [[1, "a"]], [True]):
            for separator in ("-", "", "é"):
                with self.subTest(xs=xs, separator=separator):
                    self.assertEqual(rt.qrn_array_join(xs, separator, SPAN),
                                     separator.join(rt.qrn_render(x) for x in xs))
        self.assertEqual(fault_of(rt.qrn_array_join, ["a"], 1, SPAN), ("QRN5001", "`arr.join` takes a `string`, found `int`"))
        mixed = ("QRN5001", rt._MIXED_OPERANDS)
        for a, b, want in [("ab", "c", "abc"), ("", "", ""), (odd, "c", "c"), ("c", odd, "c"), ("a", 1, mixed),
                           (1, "a", mixed), ("a", None, mixed), ("a", 1.5, mixed)]:
            with self.subTest(a=a, b=b):
                self.assertEqual(fault_of(rt.qrn_add, a, b, SPAN) or rt.qrn_add(a, b, SPAN), want)

    def test_sort_keys(self):
        self.assertEqual(rt.qrn_array_sorted([3, 1.5, 2], SPAN), [2, 3, 1.5])
        self.assertEqual(fault_of(rt.qrn_array_sort, [True, False], SPAN),
                         ("QRN5001", "`sort` key is not order-comparable: `bool`"))
        mode = rt.QrnEnum("RoundingMode", "Floor", 0)
        self.assertEqual(fault_of(rt.qrn_array_sorted, [mode], SPAN),
                         ("QRN5007", "`RoundingMode` values are not comparable"))
        enums = [rt.QrnEnum("B", "x", 0), rt.QrnEnum("A", "y", 1, (2,)), rt.QrnEnum("A", "y", 1, (1,))]
        self.assertEqual(rt.qrn_array_sorted(enums, SPAN), [enums[2], enums[1], enums[0]])
        xs = [2, 1]
        self.assertIsNotNone(fault_of(rt.qrn_array_sort, xs + [[]], SPAN))
        self.assertEqual(xs, [2, 1])

    def test_sorts_of_one_kind_give_what_the_general_keys_give(self):
        # Arrays of ints alone (and keys of ints or strings alone) sort without
        # building order keys: they must give what order keys give, faults too.
        rng = random.Random(7)
        pools = [[0, 5, -3, 2**63 - 1], ["b", "a", "", "é"], [1, 2.5, -0.5], [1, True], ["a", 1], [1, rt.QrnEnum("E", "x", 0)]]

        def general(values, method):
            try:
                return rt._sorted_by_keys(list(values), [rt._order_key(v, method, SPAN) for v in values])
            except rt.QrnFault as fault:
                return fault.code, fault.message

        for _ in range(400):
            pool = rng.choice(pools)
            xs = [rng.choice(pool) for _ in range(rng.randrange(7))]
            with self.subTest(xs=xs):
                self.assertEqual(fault_of(rt.qrn_array_sorted, xs, SPAN) or rt.qrn_array_sorted(xs, SPAN),
                                 general(xs, "sorted"))
                keys = dict(zip(range(len(xs)), xs))
                index = list(range(len(xs)))
                got = fault_of(rt.qrn_array_sorted_by, index, keys.__getitem__, SPAN) or \
                    rt.qrn_array_sorted_by(index, keys.__getitem__, SPAN)
                want = general(xs, "sortedBy")
                if type(want) is list:
                    want = rt._sorted_by_keys(index, [rt._order_key(v, "sortedBy", SPAN) for v in xs])
                self.assertEqual(got, want)

    def test_sort_by_computes_every_key_in_order_before_sorting(self):
        seen = []

        def key(x):
            seen.append(x)
            return -x
        xs = [1, 3, 2]
        rt.qrn_array_sort_by(xs, key, SPAN)
        self.assertEqual((seen, xs), ([1, 3, 2], [3, 2, 1]))
        self.assertEqual(fault_of(rt.qrn_array_sort_by, xs, 5, SPAN), ("QRN5001", "`sortBy` callback must be callable"))

    def test_callbacks_walk_a_copy(self):
        xs = [1, 2]
        self.assertEqual(rt.qrn_array_map(xs, lambda x: xs.append(x) or x * 2, SPAN), [2, 4])
        self.assertEqual(rt.qrn_array_reduce([1, 2, 3], 0, lambda a, x: a + x, SPAN), 6)
        # A predicate that answers no bool faults as the interpreter's does,
        # naming the kind it answered, in each routine that keeps by it.
        want = ("QRN5001", "`filter` predicate must return `bool`, found `int`")
        self.assertEqual(fault_of(rt.qrn_array_filter, [1], lambda x: 1, SPAN), want)
        self.assertEqual(fault_of(rt.qrn_array_retain, [1], lambda x: 1, SPAN), want)
        self.assertEqual(fault_of(rt.qrn_map_filter, rt.qrn_map_of([("a", 1)], SPAN), lambda k, v: v, SPAN), want)
        def answer(x):
            yield
            return "s"
        cooperative = rt.qrn_cooperative_callable(answer, answer)
        self.assertEqual(fault_of(lambda: drive(rt.qrn_array_filter__co([1], cooperative, SPAN))),
                         ("QRN5001", "`filter` predicate must return `bool`, found `string`"))
        ys = [1, 2, 3, 4]
        rt.qrn_array_retain(ys, lambda x: x % 2 == 0, SPAN)
        self.assertEqual(ys, [2, 4])

    def test_cooperative_twin(self):
        def slow(x):
            yield
            return x + 1
        gen = rt.qrn_array_map__co([1, 2], rt.qrn_cooperative_callable(slow, slow), SPAN)
        self.assertEqual(drive(gen), (2, [2, 3]))


class OptionsAndResults(unittest.TestCase):
    def test_routines(self):
        called = []
        self.assertEqual(rt.qrn_result_map(rt.Err(1), lambda x: called.append(x), SPAN), rt.Err(1))
        self.assertEqual(called, [])
        self.assertEqual(rt.qrn_option_map(rt.Some(1), lambda x: x + 1, SPAN), rt.Some(2))
        self.assertEqual(rt.qrn_option_ok_or(None, "e", SPAN), rt.Err("e"))
        self.assertEqual(rt.qrn_option_ok_or_else(None, lambda: "e", SPAN), rt.Err("e"))
        self.assertEqual(rt.qrn_option_flat_map(rt.Some(1), lambda x: None, SPAN), None)
        cases = [(rt.qrn_option_map, (rt.Ok(1), abs), ("QRN5001", "`Option.map` takes an Option receiver")),
                 (rt.qrn_option_flat_map, (rt.Some(1), lambda x: 1), ("QRN5001", "`Option.flatMap` callback must return Option")),
                 (rt.qrn_result_flat_map, (rt.Ok(1), lambda x: None), ("QRN5001", "`Result.flatMap` callback must return Result")),
                 (rt.qrn_option_ok_or, (5, 1), ("QRN5006", "`int` has no member `okOr` (or it lands in a later slice)"))]
        for fn, args, want in cases:
            with self.subTest(want=want):
                self.assertEqual(fault_of(fn, *args, SPAN), want)


if __name__ == "__main__":
    unittest.main()
