"""Extern replay: the envelope both ways, the store, policies, budgets and fresh answers."""

import json
import unittest

from support import SPAN, fault_of, record, rt


def row(module, function, args, result):
    """A replay line, the envelopes kept as written (so numbers keep their text)."""
    return (f'{{"module":{json.dumps(module)},"function":{json.dumps(function)},'
            f'"args":[{",".join(args)}],"result":{result}}}')


INT1 = '{"$":"int","value":"1"}'
ARRAY = '{"$":"array","items":[{"$":"int","value":"1"}]}'


def policy(**fields):
    base = {"module": "m", "kind": "replay", "artifact_path": None, "fuel": None, "memory_bytes": None}
    base.update(fields)
    return json.dumps([base])


class Envelope(unittest.TestCase):
    def test_encoding(self):
        self.assertEqual(rt._abi_args_encode((1, "a")), '[{"$":"int","value":"1"},{"$":"string","value":"a"}]')
        self.assertEqual(rt._abi_encode_value(record([("b", rt.Some(None)), ("a", rt.QrnBytes(b"\x0a"))])),
                         '{"$":"record","fields":{"a":{"$":"bytes","hex":"0a"},"b":{"$":"some","value":{"$":"none"}}}}')
        with self.assertRaisesRegex(ValueError, r"ABI_UNSUPPORTED: \$\.items\[0\]: `float`"):
            rt._abi_encode_value([1.5])

    def test_decoding_refusals(self):
        cases = [('{"$":"int","value":"007"}', "ABI_INT: $.value is not canonical decimal"),
                 ('{"$":"int","value":"+5"}', "ABI_INT: $.value is not canonical decimal"),
                 ('{"$":"int","value":"-0"}', "ABI_INT: $.value is not canonical decimal"),
                 ('{"$":"bytes","hex":"0A"}', "ABI_BYTES: $.hex is non-lowercase-hex"),
                 ('{"$":"unit","x":1}', "ABI_FIELDS: $ expected fields $, got $, x"),
                 ('{"$":"enum"}', "ABI_TAG: $ has unsupported tag `enum`")]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as caught:
                    rt._abi_decode_value(rt._json_read(text))
                self.assertEqual(str(caught.exception), message)

    def test_a_json_envelope_keeps_a_fraction_as_written(self):
        tree = rt._abi_decode_value(rt._json_read('{"$":"json","value":[1.50]}'))
        self.assertEqual(rt._json_write_node(tree), "[1.50]")


class Store(unittest.TestCase):
    def test_answers_are_fresh_copies(self):
        host = rt.Host("", None, row("m", "f", [], ARRAY))
        f = rt.qrn_extern_function("m", "f", SPAN)
        first = f(host)
        first.append(2)
        self.assertEqual(f(host), [1])

    def test_call_faults(self):
        host = rt.Host("", None, row("m", "f", [INT1], INT1), policy(fuel=2))
        self.assertEqual(fault_of(rt.qrn_extern_function("m", "f", SPAN), host, 1),
                         ("QRN5032", "extern replay fuel limit exceeded for `m.f`: used 3, budget 2"))
        host = rt.Host("", None, row("m", "f", [INT1], INT1), json.dumps([]))
        self.assertEqual(fault_of(rt.qrn_extern_function("m", "f", SPAN), host, 1),
                         ("QRN5032", "extern sandbox policy for `m` is not available"))
        host = rt.Host("", None, row("m", "f", [INT1], INT1))
        self.assertEqual(fault_of(rt.qrn_extern_function("m", "g", SPAN), host, 1)[1],
                         'extern replay has no row for `m.g` with canonical ABI args `[{"$":"int","value":"1"}]`')

    def test_texts_refused_when_the_host_is_built(self):
        dup = row("m", "f", [INT1], INT1)
        cases = [
            (dup + "\n\n" + dup, None,
             'extern replay line 3: duplicate row for `m.f` with canonical ABI args `[{"$":"int","value":"1"}]`'),
            ("{", None, "extern replay line 1: invalid JSON at line 1, column 2: expected a string key in object"),
            ('{"module":"m"}', None, "extern replay line 1: expected fields args, function, module, result"),
            ("", policy(fuel=True), "extern sandbox policies[0].fuel must be a u64 integer or null"),
            ("", policy(fuel=1.5), "extern sandbox policies[0].fuel must be a u64 integer or null"),
            ("", policy(kind="wasm"), "extern sandbox policy for `m` kind `wasm` requires an artifact"),
            ("", "[1,", "extern sandbox policies JSON is invalid at line 1, column 4: unexpected end of input"),
        ]
        for replay, policies, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(ValueError) as caught:
                    rt.Host("", None, replay, policies)
                self.assertEqual(str(caught.exception), message)

    def test_a_json_result_holding_a_fraction_is_answered(self):
        host = rt.Host("", None, row("m", "f", [], '{"$":"json","value":{"x":1.50}}'))
        self.assertEqual(rt._json_write_node(rt.qrn_extern_function("m", "f", SPAN)(host)), '{"x":1.50}')


class CallSpans(unittest.TestCase):
    """A refused call stops at the call that made it, or at the builtin call
    that handed the function over, never at the declaration, which lies in a
    module the manifest makes up."""

    CALL = (0, 40, 52)

    def stop(self, run):
        try:
            run()
        except rt.QrnFault as fault:
            return fault.code, fault.span
        return None

    def test_every_way_of_calling_stops_at_the_call(self):
        host = rt.Host("", None, row("m", "f", [INT1], INT1))
        f = rt.qrn_extern_function("m", "f", SPAN)
        value = rt.qrn_host_callable(f, host)
        call = self.CALL
        cases = [
            ("named by the program", lambda: f.at(call)(host, 2)),
            ("held as a value", lambda: rt.qrn_at(value, call)(2)),
            ("through the generic call", lambda: rt.qrn_call(value, (2,), {}, call)),
            ("a callback", lambda: rt.qrn_array_map([2], value, call)),
            ("a callback of a generic routine", lambda: rt.qrn_option_map(rt.Some(2), value, call)),
            ("a callback of a free builtin", lambda: rt.qrn_free_reduce([2], 0, value, call)),
            ("first in a composition", lambda: rt.qrn_array_map(
                [2], rt.qrn_compose(value, lambda x: x, (0, 1, 2)), call)),
            ("a cooperative callback", lambda: rt._run_to_end(rt.qrn_array_map__co([2], value, call))),
        ]
        for name, run in cases:
            with self.subTest(name):
                self.assertEqual(self.stop(run), ("QRN5032", call))
        # An answered call is answered whichever way it is made.
        self.assertEqual(rt.qrn_array_map([1], value, call), [1])
        # At the depth limit the call stops there too, before the host is asked.
        host.call_depth = rt.CALL_DEPTH_LIMIT
        self.assertEqual(self.stop(lambda: rt.qrn_array_map([1], value, call)), ("QRN5009", call))

    def test_other_callees_are_themselves(self):
        host = rt.Host("", None, "")
        plain = rt.qrn_host_callable(lambda host, x: x, host)
        for callee in (plain, len):
            self.assertIs(rt.qrn_at(callee, self.CALL), callee)


if __name__ == "__main__":
    unittest.main()
