"""Strings, arrays, options and results: the traps of each routine, and the sorts."""

import random
import unittest

from support import SPAN, drive, fault_of, record, rt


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
        mixed = lambda a, b: ("QRN5001", f"`Add` is not defined for `{a}` and `{b}`")  # noqa: E731
        for a, b, want in [("ab", "c", "abc"), ("", "", ""), (odd, "c", "c"), ("c", odd, "c"),
                           ("a", 1, mixed("string", "int")), (1, "a", mixed("int", "string")),
                           ("a", None, mixed("string", "Option")), ("a", 1.5, mixed("string", "float"))]:
            with self.subTest(a=a, b=b):
                self.assertEqual(fault_of(rt.qrn_add, a, b, SPAN) or rt.qrn_add(a, b, SPAN), want)

    def test_sorts_order_as_every_engine(self):
        # Values of one kind, enums by variant then payloads, nominal records
        # and newtypes by their contents; anything else is refused naming the
        # left value of the first comparison that refuses, after the sort
        # ran to its end with refused comparisons counted equal.
        point = record([("x", 1), ("y", 2)], "Point")
        cases = [
            ([3, 1, 2], [1, 2, 3]),
            ([2.5, -0.0, 0.0, -1.5], [-1.5, -0.0, 0.0, 2.5]),
            ([rt.QrnEnum("A", "y", 1, (2,)), rt.QrnEnum("A", "x", 0), rt.QrnEnum("A", "y", 1, (1,))],
             [rt.QrnEnum("A", "x", 0), rt.QrnEnum("A", "y", 1, (1,)), rt.QrnEnum("A", "y", 1, (2,))]),
            ([record([("x", 2), ("y", 0)], "Point"), point, record([("x", 1), ("y", 1)], "Point")],
             [record([("x", 1), ("y", 1)], "Point"), point, record([("x", 2), ("y", 0)], "Point")]),
            ([rt.QrnNewtype("Id", "b"), rt.QrnNewtype("Id", "a")], [rt.QrnNewtype("Id", "a"), rt.QrnNewtype("Id", "b")]),
            ([[1]], [[1]]),
            ([3, 1.5, 2], ("QRN5007", "`float` values are not comparable")),
            ([True, False], ("QRN5007", "`bool` values are not comparable")),
            ([[2], [1]], ("QRN5007", "`Array` values are not comparable")),
            ([rt.QrnEnum("RoundingMode", "Floor", 0), rt.QrnEnum("RoundingMode", "Ceil", 1)],
             ("QRN5007", "`RoundingMode` values are not comparable")),
            ([rt.QrnEnum("B", "x", 0), rt.QrnEnum("A", "x", 0)], ("QRN5007", "`enum` values are not comparable")),
            ([point, record([("x", 1), ("y", 2)], "Other")], ("QRN5007", "`record` values are not comparable")),
            ([record([("x", 2)]), record([("x", 1)])], ("QRN5007", "`record` values are not comparable")),
            ([rt.QrnNewtype("A", 1), rt.QrnNewtype("B", 1)], ("QRN5007", "`newtype` values are not comparable")),
        ]
        for xs, want in cases:
            with self.subTest(xs=xs):
                copy = list(xs)
                self.assertEqual(fault_of(rt.qrn_array_sorted, xs, SPAN) or rt.qrn_array_sorted(xs, SPAN), want)
                self.assertEqual(fault_of(rt.qrn_array_sort, copy, SPAN) or copy, want)
                if type(want) is tuple:
                    self.assertEqual(copy, xs, "a refused sort leaves the array as it was")
        # sortBy meets its keys as `sortBy` in the interpreter: the second key
        # against the first, so the string is the left value.
        self.assertEqual(fault_of(rt.qrn_array_sort_by, [1, "a"], lambda x: x, SPAN),
                         ("QRN5007", "`string` values are not comparable"))

    def test_quick_sorts_give_what_the_engines_sort_gives(self):
        # Keys of one plain kind, and keys whose order is total, are sorted by
        # Python's own sort; the answer, faults included, must be the one the
        # engines' insertion and merge sort gives (NaN floats and refusals
        # make the order partial, where only that sort's answer holds).
        rng = random.Random(7)
        nan = rt.qrn_f64_from_bits(0x7FF8000000000000)
        enum = lambda v, *p: rt.QrnEnum("E", v, {"a": 0, "b": 1}[v], p)
        pools = [[0, 5, -3, 2**63 - 1], ["b", "a", "", "é"], [1.0, 2.5, -0.5, -0.0, 0.0], [1.0, nan, -2.0, 3.0],
                 [1, True], ["a", 1], [1, 2.5], [enum("a"), enum("b", 2), enum("b", 1), enum("b", nan)],
                 [record([("k", 2)], "R"), record([("k", 1)], "R"), record([("k", nan)], "R")],
                 [rt.QrnNewtype("N", 2), rt.QrnNewtype("N", -1), rt.QrnNewtype("M", 0)]]

        def engines(keys):
            first = []

            def less(x, y):
                try:
                    return rt._compare(keys[x], keys[y], [rt.STRUCT_FUEL], 0) < 0
                except rt._Refused as refused:
                    first.append(refused.message)
                    return False
            order = rt._stable_positions(len(keys), less)
            return ("QRN5007", first[0]) if first else order

        def nested(depth=0):
            # Nominal values whose contents differ in kind or id somewhere
            # inside, so that only some pairs of them order.
            r = rng.random()
            if depth > 2 or r < 0.3:
                return rng.choice([0, 1, 2, 1.5, nan, -0.0, "a", True] if rng.random() < 0.2 else [0, 1, 2])
            if r < 0.55:
                variant = rng.randrange(3)
                return rt.QrnEnum("E", "abc"[variant], variant, tuple(nested(depth + 1) for _ in range(rng.randrange(3))))
            if r < 0.65:
                return rt.QrnEnum(rng.choice("EF"), "a", 0)
            if r < 0.8:
                return rt.QrnNewtype(rng.choice("NNM"), nested(depth + 1))
            return record([("a", nested(depth + 1)), ("b", nested(depth + 1))], rng.choice(["R", "R", "S"]))

        for n in range(800):
            pool = rng.choice(pools)
            size = rng.choice((rng.randrange(8), rng.randrange(60)))
            keys = [rng.choice(pool) if n % 2 else nested() for _ in range(size)]
            index = list(range(len(keys)))
            want = engines(keys)
            with self.subTest(keys=keys):
                got = fault_of(rt.qrn_array_sorted_by, index, keys.__getitem__, SPAN) or \
                    rt.qrn_array_sorted_by(index, keys.__getitem__, SPAN)
                self.assertEqual(got, want)
                got = fault_of(rt.qrn_array_sorted, keys, SPAN) or rt.qrn_array_sorted(keys, SPAN)
                self.assertEqual(got, want if type(want) is tuple else [keys[i] for i in want])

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
