"""Maps and sets: key matching, the index against a literal scan, callbacks and guards."""

import math
import random
import unittest

from support import SPAN, drive, fault_of, record, rt

NAN = float("nan")


def keys(m):
    return [rt._key_to_value(k) for k, _ in m.entries]


def values(m):
    return [v for _, v in m.entries]


class Keys(unittest.TestCase):
    def test_one_true_and_one_point_zero_are_three_keys_and_signed_zeros_one(self):
        m = rt.qrn_map_new()
        for key, value in [(1, "i"), (1.0, "f"), (True, "b"), (0.0, "z"), (-0.0, "nz")]:
            rt.qrn_map_insert(m, key, value, SPAN)
        self.assertEqual(values(m), ["i", "f", "b", "nz"])
        self.assertEqual(rt.qrn_map_get(m, -0.0, SPAN), rt.Some("nz"))

    def test_nan_never_matches_not_even_itself(self):
        m = rt.qrn_map_new()
        rt.qrn_map_insert(m, NAN, 1, SPAN)
        rt.qrn_map_insert(m, NAN, 2, SPAN)
        rt.qrn_map_insert(m, [NAN], 3, SPAN)
        rt.qrn_map_insert(m, [NAN], 4, SPAN)
        self.assertEqual(values(m), [1, 2, 3, 4])
        self.assertIsNone(rt.qrn_map_get(m, NAN, SPAN))
        s = rt.qrn_set_of([NAN, 1, [NAN]], SPAN)
        self.assertEqual(len(rt.qrn_set_union(s, s, SPAN).items), 5)
        self.assertEqual(rt.qrn_set_to_array(rt.qrn_set_intersection(s, s, SPAN), SPAN), [1])
        self.assertEqual(len(rt.qrn_set_difference(s, s, SPAN).items), 2)

    def test_unkeyable_values_fault_at_the_insert(self):
        cases = [(rt.QrnMap(), "`Map` values are not comparable"), (rt.QrnSet(), "`Set` values are not comparable"),
                 (rt.QrnByteBuffer(bytearray()), "`ByteBuffer` values are not comparable"),
                 (rt.QrnEnum("RoundingMode", "Floor", 0), "`RoundingMode` values are not comparable")]
        for key, message in cases:
            with self.subTest(message=message):
                self.assertEqual(fault_of(rt.qrn_map_insert, rt.QrnMap(), key, 1, SPAN), ("QRN5007", message))

    def test_index_agrees_with_a_literal_scan(self):
        rng = random.Random(175)
        pool = [0, 1, 1.0, -0.0, 0.0, True, False, "a", "", NAN, [1], [1.0], [NAN], None, rt.Some(1), rt.QRN_UNIT,
                record([("a", 1)]), rt.QrnBytes(b"x")]
        for _ in range(50):
            m = rt.qrn_map_new()
            shadow = []  # (snapshot, value): the literal scan

            def scan(key):
                snap = rt._key(key, SPAN)
                return next((i for i, (k, _) in enumerate(shadow) if k == snap), -1)

            for step in range(60):
                key = rng.choice(pool)
                op = rng.random()
                with self.subTest(step=step, key=key, op=op):
                    if op < 0.5:
                        rt.qrn_map_insert(m, key, step, SPAN)
                        i = scan(key)
                        if i < 0:
                            shadow.append((rt._key(key, SPAN), step))
                        else:
                            shadow[i] = (shadow[i][0], step)
                    elif op < 0.7:
                        got = rt.qrn_map_remove(m, key, SPAN)
                        i = scan(key)
                        self.assertEqual(got, None if i < 0 else rt.Some(shadow.pop(i)[1]))
                    else:
                        i = scan(key)
                        self.assertEqual(rt.qrn_map_get(m, key, SPAN), None if i < 0 else rt.Some(shadow[i][1]))
                        self.assertEqual(rt.qrn_map_get_or(m, key, -1, SPAN), -1 if i < 0 else shadow[i][1])
                        self.assertEqual(rt.qrn_map_contains_key(m, key, SPAN), i >= 0)
                    self.assertEqual(values(m), [v for _, v in shadow])

    def test_set_index_agrees_with_a_literal_scan(self):
        rng = random.Random(176)
        pool = [0, 1, 1.0, True, "a", "", NAN, [1], None]
        for _ in range(30):
            s = rt.qrn_set_of([], SPAN)
            shadow = []  # snapshots in insertion order

            def scan(value):
                snap = rt._key(value, SPAN)
                return next((i for i, k in enumerate(shadow) if k == snap), -1)

            for step in range(60):
                value = rng.choice(pool)
                op = rng.random()
                with self.subTest(step=step, value=value, op=op):
                    if op < 0.5:
                        rt.qrn_set_add(s, value, SPAN)
                        if scan(value) < 0:
                            shadow.append(rt._key(value, SPAN))
                    elif op < 0.7:
                        i = scan(value)
                        self.assertEqual(rt.qrn_set_remove(s, value, SPAN), i >= 0)
                        if i >= 0:
                            shadow.pop(i)
                    else:
                        self.assertEqual(rt.qrn_set_contains(s, value, SPAN), scan(value) >= 0)
                    self.assertEqual(len(s.items), len(shadow))

    def test_positions_after_many_removals_agree_with_a_literal_scan(self):
        # Removals keep the index and record what they took out; this walks
        # past the point where that record is dropped and rebuilt, mixes keys
        # of the fast path with others, and appends and deletes behind the
        # routines' back (each looked at before the next change).
        rng = random.Random(177)
        pool = list(range(150)) + [f"k{i}" for i in range(150)] + [1.5, NAN, [2], True]
        m, s = rt.qrn_map_new(), rt.qrn_set_of([], SPAN)
        shadow_m, shadow_s = [], []

        def scan(shadow, key, pair):
            snap = rt._key(key, SPAN)
            return next((i for i, k in enumerate(shadow) if (k[0] if pair else k) == snap), -1)

        for step in range(6000):
            key = rng.choice(pool)
            op = rng.random()
            adds = 0.55 if step // 1500 % 2 == 0 else 0.1  # phases of growth and of shrinking
            with self.subTest(step=step, key=key, op=op):
                i, j = scan(shadow_m, key, True), scan(shadow_s, key, False)
                if op < adds:
                    rt.qrn_map_insert(m, key, step, SPAN)
                    rt.qrn_set_add(s, key, SPAN)
                    if i < 0:
                        shadow_m.append((rt._key(key, SPAN), step))
                    else:
                        shadow_m[i] = (shadow_m[i][0], step)
                    if j < 0:
                        shadow_s.append(rt._key(key, SPAN))
                elif op < adds + 0.35:
                    self.assertEqual(rt.qrn_map_remove(m, key, SPAN), None if i < 0 else rt.Some(shadow_m.pop(i)[1]))
                    self.assertEqual(rt.qrn_set_remove(s, key, SPAN), j >= 0)
                    if j >= 0:
                        shadow_s.pop(j)
                elif op < adds + 0.365 and i < 0 and j < 0:
                    m.entries.append((rt._key(key, SPAN), step))
                    shadow_m.append((rt._key(key, SPAN), step))
                    s.items.append(rt._key(key, SPAN))
                    shadow_s.append(rt._key(key, SPAN))
                    self.assertTrue(rt.qrn_map_contains_key(m, key, SPAN) or key != key)
                    self.assertTrue(rt.qrn_set_contains(s, key, SPAN) or key != key)
                elif op < adds + 0.37 and shadow_m and shadow_s:
                    del m.entries[0], shadow_m[0], s.items[-1], shadow_s[-1]
                    # Seen before any other change, as the routines of this
                    # module would see it.
                    self.assertEqual(rt.qrn_map_contains_key(m, key, SPAN), scan(shadow_m, key, True) >= 0)
                    self.assertEqual(rt.qrn_set_contains(s, key, SPAN), scan(shadow_s, key, False) >= 0)
                else:
                    self.assertEqual(rt.qrn_map_get(m, key, SPAN), None if i < 0 else rt.Some(shadow_m[i][1]))
                    self.assertEqual(rt.qrn_map_get_or(m, key, -1, SPAN), -1 if i < 0 else shadow_m[i][1])
                    self.assertEqual(rt.qrn_map_contains_key(m, key, SPAN), i >= 0)
                    self.assertEqual(rt.qrn_set_contains(s, key, SPAN), j >= 0)
                self.assertEqual(repr(m.entries), repr(shadow_m))  # a NaN inside is equal to nothing
                self.assertEqual(repr(s.items), repr(shadow_s))

    def test_set_removals_leave_holes_that_no_reading_sees(self):
        # A removal leaves a hole in the set's items, closed once they are
        # half or when the whole list is read. This walk reads the set only
        # through the routines (lengths, emptiness, lookups) for long runs of
        # steps, so that holes pile up past the closing point, and now and
        # then through a reading of every element.
        rng = random.Random(179)
        pool = list(range(200)) + [f"k{i}" for i in range(100)] + [1.5, NAN, [2], True, None]
        s, shadow = rt.qrn_set_of([], SPAN), []

        def scan(value):
            snap = rt._key(value, SPAN)
            return next((i for i, k in enumerate(shadow) if k == snap), -1)

        for step in range(8000):
            value = rng.choice(pool)
            op = rng.random()
            adds = 0.6 if step // 2000 % 2 == 0 else 0.15  # phases of growth and of shrinking
            with self.subTest(step=step, value=value, op=op):
                i = scan(value)
                if op < adds:
                    rt.qrn_set_add(s, value, SPAN)
                    if i < 0:
                        shadow.append(rt._key(value, SPAN))
                elif op < adds + 0.3:
                    self.assertEqual(rt.qrn_remove(s, value, SPAN), i >= 0)
                    if i >= 0:
                        shadow.pop(i)
                elif op < adds + 0.305:
                    self.assertEqual(repr(rt.qrn_set_to_array(s, SPAN)), repr([rt._key_to_value(k) for k in shadow]))
                else:
                    self.assertEqual(rt.qrn_set_contains(s, value, SPAN), i >= 0)
                self.assertEqual(rt.qrn_member(s, "_q_6c656e677468", "length", SPAN), len(shadow))
                self.assertEqual(rt.qrn_set_is_empty(s, SPAN), not shadow)
        self.assertEqual(repr(s.items), repr(shadow))

    def test_set_literals_agree_with_a_literal_scan(self):
        rng = random.Random(178)
        pool = [0, 1, 1.0, True, "a", "1", "", NAN, [1], None, -0.0, 0.0]
        for _ in range(300):
            values = [rng.choice(pool) for _ in range(rng.randrange(8))]
            with self.subTest(values=values):
                s = rt.qrn_set_of(values, SPAN)
                shadow = []
                for value in values:
                    snap = rt._key(value, SPAN)
                    if not any(k == snap for k in shadow):
                        shadow.append(snap)
                self.assertEqual(repr(s.items), repr(shadow))
                for value in pool:
                    self.assertEqual(rt.qrn_set_contains(s, value, SPAN),
                                     any(k == rt._key(value, SPAN) for k in shadow))
                    self.assertEqual(rt.qrn_set_remove(s, value, SPAN), any(k == rt._key(value, SPAN) for k in shadow))
                    shadow = [k for k in shadow if k != rt._key(value, SPAN)]
                    self.assertEqual(repr(s.items), repr(shadow))

    def test_entries_appended_directly_are_found(self):
        m = rt.QrnMap([(rt._key("a"), 1)])
        self.assertEqual(rt.qrn_map_get(m, "a", SPAN), rt.Some(1))
        m.entries.append((rt._key("b"), 2))
        self.assertEqual(rt.qrn_map_get(m, "b", SPAN), rt.Some(2))


class MapRoutines(unittest.TestCase):
    def test_literal_refuses_duplicates_while_of_entries_replaces_in_place(self):
        self.assertEqual(fault_of(rt.qrn_map_of, [(1, "a"), (1, "b")], SPAN),
                         ("QRN4601", "duplicate key in `map { … }` literal"))
        entries = [record([("key", 1), ("value", "a")]), record([("key", 2), ("value", "x")]),
                   record([("key", 1), ("value", "b")])]
        m = rt.qrn_map_of_entries(entries, SPAN)
        self.assertEqual((keys(m), values(m)), ([1, 2], ["b", "x"]))

    def test_update_of_an_absent_key_ignores_the_callback(self):
        m = rt.qrn_map_new()
        rt.qrn_map_update(m, "k", 0, "not callable", SPAN)
        self.assertEqual(values(m), [0])
        self.assertEqual(fault_of(rt.qrn_map_update, m, "k", 0, "not callable", SPAN),
                         ("QRN5001", "`Map.update` callback must be callable"))
        rt.qrn_map_update(m, "k", 0, lambda old: old + 5, SPAN)
        self.assertEqual(values(m), [5])

    def test_callbacks_walk_a_snapshot(self):
        m = rt.qrn_map_of([("a", 1), ("b", 2)], SPAN)
        seen = []

        def grow(value):
            seen.append(value)
            rt.qrn_map_insert(m, "c" * value, value, SPAN)
            return value * 10
        out = rt.qrn_map_map_values(m, grow, SPAN)
        self.assertEqual((seen, values(out)), ([1, 2], [10, 20]))
        kept = rt.qrn_map_filter(m, lambda k, v: k != "a", SPAN)
        self.assertEqual(keys(kept), ["b", "c", "cc"])
        self.assertEqual(fault_of(rt.qrn_map_filter, m, lambda k, v: 1, SPAN)[0], "QRN5001")

    def test_cooperative_twins_let_the_callback_yield(self):
        def slow(value):
            yield
            return value + 1
        gen = rt.qrn_map_map_values__co(rt.qrn_map_of([("a", 1)], SPAN), rt.qrn_cooperative_callable(slow, slow), SPAN)
        steps, out = drive(gen)
        self.assertEqual((steps, values(out)), (1, [2]))

    def test_receiver_guards(self):
        cases = [(rt.qrn_map_get, ([], 1), "`Map.get` takes a `Map`, found `Array`"),
                 (rt.qrn_map_get_or, (1, 1, 2), "`Map.get` takes a `Map`, found `int`"),
                 (rt.qrn_map_map_values, (rt.QrnSet(), abs), "`Map.mapValues` takes a `Map`, found `Set`"),
                 (rt.qrn_set_add, (rt.QrnMap(), 1), "`Set.add` takes a `Set`, found `Map`"),
                 (rt.qrn_set_union, (rt.QrnSet(), []), "`Set.union` takes a `Set`, found `Array`")]
        for fn, args, message in cases:
            with self.subTest(message=message):
                self.assertEqual(fault_of(fn, *args, SPAN), ("QRN5001", message))

    def test_set_contains_keys_the_value_before_testing_the_receiver(self):
        self.assertEqual(fault_of(rt.qrn_set_contains, 5, rt.QrnMap(), SPAN),
                         ("QRN5007", "`Map` values are not comparable"))

    def test_set_order(self):
        s = rt.qrn_set_of([3, 1, 3, 2], SPAN)
        self.assertEqual(rt.qrn_set_to_array(s, SPAN), [3, 1, 2])
        self.assertTrue(rt.qrn_set_remove(s, 1, SPAN))
        self.assertFalse(rt.qrn_set_remove(s, 1, SPAN))
        rt.qrn_set_add(s, 1, SPAN)
        self.assertEqual(rt.qrn_set_to_array(s, SPAN), [3, 2, 1])
        self.assertTrue(rt.qrn_set_contains(s, 2, SPAN))
        self.assertFalse(math.isnan(rt.qrn_set_to_array(rt.qrn_set_of([-0.0, 0.0], SPAN), SPAN)[0]))

    def test_elements_and_keys_come_back_as_the_values_put_in(self):
        # Ints and strings are their own keys and come back on a short path;
        # every kind must come back as the value of its own kind.
        pool = [1, True, 1.0, "1", -0.0, None, rt.QRN_UNIT, [1, "a"], rt.Some(False), rt.QrnNewtype("N", 2),
                record([("a", 1)])]
        s = rt.qrn_set_of(pool, SPAN)
        m = rt.qrn_map_of([(v, i) for i, v in enumerate(pool)], SPAN)
        got = {"for": list(rt.qrn_for_items(s, SPAN)), "toArray": rt.qrn_set_to_array(s, SPAN),
               "keys": rt.qrn_member(m, "_q_6b657973", "keys", SPAN)}
        for name, values in got.items():
            with self.subTest(read=name):
                self.assertEqual([type(v) for v in values], [type(v) for v in pool])
                self.assertEqual([rt.qrn_render(v) for v in values], [rt.qrn_render(v) for v in pool])


if __name__ == "__main__":
    unittest.main()
