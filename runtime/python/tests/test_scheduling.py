"""Round-robin joins of `concurrent` arms, with and without a timeout."""

import unittest

from support import SPAN, rt


def arm(log, name, steps, result=None, fault_at=None):
    """An arm that logs each step, yields between steps and returns `result`."""
    def thunk():
        def body():
            for i in range(steps):
                if fault_at == i:
                    rt.qrn_fault("QRN4002", "integer division by zero", SPAN)
                log.append(f"{name}{i}")
                if i < steps - 1:
                    yield
            return result if result is not None else name
        return body()
    return (name, thunk)


class Join(unittest.TestCase):
    def test_round_robin_order(self):
        log = []
        results = rt.qrn_concurrent_join([arm(log, "a", 2), arm(log, "b", 2)])
        self.assertEqual(log, ["a0", "b0", "a1", "b1"])
        self.assertEqual(results, ["a", "b"])

    def test_a_finished_arm_does_not_advance_the_cursor(self):
        log = []
        results = rt.qrn_concurrent_join([arm(log, "a", 1), arm(log, "b", 2), arm(log, "c", 3)])
        self.assertEqual(log, ["a0", "b0", "c0", "b1", "c1", "c2"])
        self.assertEqual(results, ["a", "b", "c"])

    def test_results_keep_arm_order(self):
        log = []
        self.assertEqual(rt.qrn_concurrent_join([arm(log, "slow", 3, 1), arm(log, "fast", 1, 2)]), [1, 2])

    def test_no_arm_runs_before_the_join(self):
        log = []
        arms = [arm(log, "a", 1)]
        arms[0][1]()
        self.assertEqual(log, [])

    def test_a_fault_leaves_the_join(self):
        log = []
        with self.assertRaises(rt.QrnFault):
            rt.qrn_concurrent_join([arm(log, "a", 3, fault_at=1), arm(log, "b", 3)])
        self.assertEqual(log, ["a0", "b0"])

    def test_many_arms(self):
        log = []
        results = rt.qrn_concurrent_join([arm(log, str(i), 5, i) for i in range(200)])
        self.assertEqual(results, list(range(200)))
        self.assertEqual(log[:3], ["00", "10", "20"])


class JoinWithTimeout(unittest.TestCase):
    def otherwise(self, log):
        def thunk():
            log.append("else")
            yield
            return "else-value"
        return thunk

    def test_table(self):
        cases = [
            ("one arm done at once, timeout 0", [("a", 1)], 0, (True, ["a"]), ["a0"]),
            ("two arms, timeout 0", [("a", 1), ("b", 1)], 0, (False, "else-value"), ["a0", "else"]),
            ("one arm pending after a step, timeout 0", [("a", 2)], 0, (False, "else-value"), ["a0", "else"]),
            ("positive timeout never expires", [("a", 2), ("b", 1)], 50, (True, ["a", "b"]), ["a0", "b0", "a1"]),
        ]
        for name, arm_specs, timeout, want, want_log in cases:
            with self.subTest(name):
                log = []
                arms = [arm(log, n, steps) for n, steps in arm_specs]
                self.assertEqual(rt.qrn_concurrent_join_timeout(arms, timeout, self.otherwise(log)), want)
                self.assertEqual(log, want_log)

    def test_a_fault_is_expiry_only_under_timeout_zero(self):
        log = []
        result = rt.qrn_concurrent_join_timeout([arm(log, "a", 1, fault_at=0)], 0, self.otherwise(log))
        self.assertEqual(result, (False, "else-value"))
        with self.assertRaises(rt.QrnFault):
            rt.qrn_concurrent_join_timeout([arm([], "a", 1, fault_at=0)], 10, self.otherwise([]))

    def test_drive_generator(self):
        self.assertEqual(rt._qrn_drive_generator(self.otherwise([])), "else-value")


if __name__ == "__main__":
    unittest.main()


class CallDepthInArms(unittest.TestCase):
    """Each arm counts its own depth from the join's, across switches."""

    class Host:
        call_depth = 0

    def deepening(self, host, seen, name, rises):
        # Raises the depth by one per step (a call that has not returned)
        # and records the depth each step starts from.
        def thunk():
            def body():
                for _ in range(rises):
                    seen.append((name, host.call_depth))
                    host.call_depth += 1
                    yield
                return host.call_depth
            return body()
        return (name, thunk)

    def test_each_arm_keeps_its_depth_and_the_join_restores_its_own(self):
        host = self.Host()
        host.call_depth = 7
        seen = []
        results = rt.qrn_concurrent_join(
            [self.deepening(host, seen, "a", 2), self.deepening(host, seen, "b", 2)], host)
        self.assertEqual(seen, [("a", 7), ("b", 7), ("a", 8), ("b", 8)])
        self.assertEqual(results, [9, 9])
        self.assertEqual(host.call_depth, 7)

    def test_restored_after_a_fault_and_after_an_expiry(self):
        host = self.Host()
        host.call_depth = 3
        with self.assertRaises(rt.QrnFault):
            rt.qrn_concurrent_join([self.deepening(host, [], "a", 2), arm([], "b", 3, fault_at=1)], host)
        self.assertEqual(host.call_depth, 3)
        done, _ = rt.qrn_concurrent_join_timeout(
            [self.deepening(host, [], "a", 2), self.deepening(host, [], "b", 2)], 0,
            JoinWithTimeout.otherwise(None, []), host)
        self.assertFalse(done)
        self.assertEqual(host.call_depth, 3)


class CooperativeThunks(unittest.TestCase):
    """The cooperative forms of the routines that take thunks, and the lambda
    wrapper, with generator functions that hand control on between steps."""

    @staticmethod
    def stepping(log, name, value):
        def gen(*args):
            log.append(f"{name}:{args}")
            yield
            return value if not args else value + args[0]
        return gen

    @staticmethod
    def drive(generator):
        return rt._run_to_end(generator)

    def test_coalesce_drives_the_default_only_for_none(self):
        log = []
        self.assertEqual(self.drive(rt.qrn_coalesce__co(None, self.stepping(log, "d", 7))), 7)
        self.assertEqual(self.drive(rt.qrn_coalesce__co(rt.Some(1), self.stepping(log, "e", 7))), 1)
        self.assertEqual(self.drive(rt.qrn_coalesce__co(None, lambda: 3)), 3)
        self.assertEqual(log, ["d:()"])

    def test_comprehension_steps_each_element_in_order(self):
        log = []
        step = self.stepping(log, "s", 10)
        out = self.drive(rt.qrn_comprehension__co([1, 2], SPAN, lambda x: [x] if x > 1 else []))
        self.assertEqual(out, [2])
        self.assertEqual(self.drive(rt.qrn_comprehension__co([1, 2], SPAN, lambda x: (yield from ()) or [(yield from step(x))])), [11, 12])
        self.assertEqual(log, ["s:(1,)", "s:(2,)"])

    def test_a_cooperative_lambda_hands_control_on_only_when_called_cooperatively(self):
        log = []
        f = rt.qrn_cooperative_lambda(self.stepping(log, "f", 1))
        self.assertEqual(f(4), 5)
        generator = rt.qrn_call_cooperative(f, (5,), {}, SPAN)
        self.assertIsNone(next(generator))
        with self.assertRaises(StopIteration) as done:
            next(generator)
        self.assertEqual(done.exception.value, 6)
        self.assertEqual(rt.qrn_cooperative_lambda(lambda k: k * 2)(3), 6)
        self.assertEqual((rt.qrn_render(f), rt.qrn_kind(f)), ("<function>", "function"))
        # A type test counts the wrapped function's parameters.
        self.assertEqual([rt.qrn_type_matches(rt.qrn_cooperative_lambda(lambda k: (yield from ())), ("function", n, False))
                          for n in (0, 1, 2)], [False, True, False])
        self.assertEqual(log, ["f:(4,)", "f:(5,)"])
