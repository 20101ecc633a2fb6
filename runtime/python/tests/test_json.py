"""JSON: the strict reader's messages and positions, the fast path against it,
exact integers, writing, stringify, typed decoding and the JSONValue methods."""

import dataclasses
import json
import random
import unittest

from support import SPAN, fault_of, record, rt


def parse_error(text):
    result = rt.qrn_json_parse(text, SPAN)
    assert type(result) is rt.Err, result
    e = result.value
    return e._q_6c696e65, e._q_636f6c756d6e, e._q_6d657373616765


def tree(text):
    return rt.qrn_json_parse(text, SPAN).value


class Reader(unittest.TestCase):
    def test_errors(self):
        cases = [
            ("[1,]", (1, 4, "unexpected character `]`")), ("", (1, 1, "unexpected end of input")),
            ("  \n ", (2, 2, "unexpected end of input")), ("nul", (1, 4, "invalid literal, expected `null`")),
            ("tru e", (1, 5, "invalid literal, expected `true`")), ('"a', (1, 3, "unterminated string")),
            ('"\\x"', (1, 4, "invalid string escape")), ('"\\u12g4"', (1, 7, "invalid \\u escape")),
            ('"\\ud83dx"', (1, 9, "expected a low surrogate")), ('"\\ud83d\\u0041"', (1, 14, "invalid low surrogate")),
            ('"\\ude00"', (1, 8, "unexpected low surrogate")), ("01", (1, 2, "leading zeros are not allowed")),
            ("-", (1, 2, "invalid number")), ("1.", (1, 3, "expected digits after the decimal point")),
            ("1e+", (1, 4, "expected digits in the exponent")), ("[1 2]", (1, 5, "expected `,` or `]` in array")),
            ('{"a" 1}', (1, 7, "expected `:` after the object key")), ("{1:2}", (1, 2, "expected a string key in object")),
            ('{"a":1,"a":[2]}', (1, 15, "duplicate object key")), ('{"a":1 "b"}', (1, 9, "expected `,` or `}` in object")),
            ("1 2", (1, 3, "unexpected trailing characters after JSON value")), ("NaN", (1, 1, "unexpected character `N`")),
            ('"a\nb"', (2, 1, "unescaped control character in string")), ("\ufeff1", (1, 1, "unexpected character `\ufeff`")),
            ("[" * 130 + "]" * 130, (1, 130, "JSON nesting exceeds the depth limit")),
        ]
        for text, want in cases:
            with self.subTest(text=text[:20]):
                self.assertEqual(parse_error(text), want)

    def test_deep_and_wide_texts_need_no_recursion(self):
        self.assertEqual(parse_error("[" * 10_000 + "]" * 10_000), (1, 130, "JSON nesting exceeds the depth limit"))
        self.assertEqual(parse_error('{"a":' * 10_000), (1, 646, "JSON nesting exceeds the depth limit"))
        self.assertEqual(len(tree("[" * 129 + "]" * 129).value), 1)

    def test_fast_path_builds_what_the_strict_reader_builds(self):
        rng = random.Random(179)

        def value(depth):
            roll = rng.random()
            if depth > 4 or roll < 0.4:
                return rng.choice(['0', '-0', '1.50', '1E+2', '-12e-1', '9223372036854775808', 'true', 'null',
                                   '"a\\u00e9\\n"', '"\\ud83d\\ude00"', '""'])
            if roll < 0.7:
                return "[" + ",".join(value(depth + 1) for _ in range(rng.randint(0, 3))) + "]"
            keys = rng.sample(["a", "b", "\\u0061", "é", ""], rng.randint(0, 3))
            return "{" + ",".join(f'"{k}":{value(depth + 1)}' for k in keys) + "}"
        for _ in range(300):
            text = value(0)
            with self.subTest(text=text):
                try:
                    strict = rt._json_read(text)
                except rt._JsonError as error:
                    strict = error.message
                try:
                    fast = rt._json_parse_text(text)
                except rt._JsonError as error:
                    fast = error.message
                self.assertEqual(fast, strict)

    def test_objects_sort_their_keys_and_numbers_keep_their_text(self):
        t = tree('{"b":1,"a":[1.50, -0, 1e2]}')
        self.assertEqual(list(t.value), ["a", "b"])
        self.assertEqual(rt._json_write_node(t), '{"a":[1.50,-0,1e2],"b":1}')
        self.assertEqual(rt.qrn_render(t), '{"a":[1.50,-0,1e2],"b":1}')

    def test_exact_integers(self):
        cases = [("1.0", 1), ("1e2", 100), ("100e-2", 1), ("10.50e1", 105), ("-0", 0), ("1.50e1", 15), ("0.5", None),
                 ("1e19", None), ("9223372036854775808", None), ("-9223372036854775808", -9223372036854775808),
                 ("1e170141183460469231731687303715884105728", None), ("0e99999", 0), ("1.50", None)]
        for lexeme, want in cases:
            with self.subTest(lexeme=lexeme):
                self.assertEqual(rt._json_exact_int(lexeme), want)


class Writing(unittest.TestCase):
    def test_stringify(self):
        cases = [([1, rt.Some("a"), None], rt.Ok('[1,"a",null]')), ("q\"\\\n\x01é", rt.Ok('"q\\"\\\\\\n\\u0001é"')),
                 (rt.QrnNewtype("N", [rt.QRN_UNIT]), rt.Ok("[null]")),
                 (1.5, rt.Err("JSON_UNSUPPORTED: $: float is not supported by JSON.stringify v1")),
                 ([1, [2.0]], rt.Err("JSON_UNSUPPORTED: $[1][0]: float is not supported by JSON.stringify v1")),
                 (tree("[1.0]"), rt.Ok("[1.0]"))]
        # Records, maps and enums as the interpreter writes them: members
        # sorted by name, an enum as its tag and payloads; a failure names
        # its place by member names, indexes and `.values[i]`.
        nested = rt.QrnMap()
        rt.qrn_map_insert(nested, "é", rt.QrnEnum("Shape", "Dot", 0), SPAN)
        rt.qrn_map_insert(nested, "z", rt.QrnEnum("Shape", "Box", 1, (2, rt.Some("s"))), SPAN)
        int_keys = rt.QrnMap()
        rt.qrn_map_insert(int_keys, "a", 1.5, SPAN)
        rt.qrn_map_insert(int_keys, 1, 2, SPAN)
        cases += [
            ([rt.QrnMap()], rt.Ok("[{}]")),
            (record([("b", nested), ("a", [record([("y", None), ("x", 1)])])], "P"),
             rt.Ok('{"a":[{"x":1,"y":null}],"b":{"z":{"tag":"Box","values":[2,"s"]},"é":{"tag":"Dot"}}}')),
            (record([("k", [rt.QrnEnum("E", "V", 0, (1, 2.5))])]),
             rt.Err("JSON_UNSUPPORTED: $.k[0].values[1]: float is not supported by JSON.stringify v1")),
            ([int_keys], rt.Err("JSON_NON_STRING_KEY: $[0]: a Map key has type `int`; only string keys encode to JSON")),
            (rt.QrnEnum("RoundingMode", "Floor", 0), rt.Err("JSON_UNSUPPORTED: $: `RoundingMode` is not JSON-encodable")),
            (rt.QrnNewtype("N", [rt.QrnSet()]), rt.Err("JSON_UNSUPPORTED: $[0]: `Set` is not JSON-encodable")),
            (rt.Ok(1), rt.Err("JSON_UNSUPPORTED: $: `Result` is not JSON-encodable")),
        ]
        for value, want in cases:
            with self.subTest(value=value):
                self.assertEqual(rt.qrn_json_stringify(value), want)
        deep = 1
        for _ in range(200):
            deep = [deep]
        self.assertEqual(rt.qrn_json_stringify(deep),
                         rt.Err("JSON_LIMIT: $" + "[0]" * 129 + ": structure exceeds the JSON.stringify depth limit"))
        deep = 1
        for _ in range(200):
            deep = record([("f", rt.Some(deep))])
        self.assertEqual(rt.qrn_json_stringify(deep),
                         rt.Err("JSON_LIMIT: $" + ".f" * 129 + ": structure exceeds the JSON.stringify depth limit"))


    def test_string_escapes_agree_with_the_json_module(self):
        # Text with nothing to escape is written as it is; the rest takes the
        # escaping walk. Python's writer is the reference, except that it
        # writes \b and \f where this runtime writes \u0008 and \u000c.
        for c in [chr(i) for i in range(0x80)] + ["é", "\u2028", "\U0001F600"]:
            for text in (c, "a" + c + "z", c * 3):
                want = json.dumps(text, ensure_ascii=False).replace("\\b", "\\u0008").replace("\\f", "\\u000c")
                with self.subTest(text=text):
                    self.assertEqual(rt.qrn_json_stringify(text), rt.Ok(want))


    def test_written_trees_agree_with_the_json_module(self):
        # Random documents (nested, keys out of order, escapes) read and written
        # back; Python's writer with sorted keys is the reference.
        rng = random.Random(179)

        def document(depth):
            roll = rng.random()
            if depth > 5 or roll < 0.3:
                return rng.choice([None, True, False, 0, -17, 12345678901234, "", "a\"b", "\\", "é\n\u0001", "k"])
            if roll < 0.65:
                return [document(depth + 1) for _ in range(rng.randrange(4))]
            return {rng.choice(["b", "a", "é", "a\"", "", "z1"]): document(depth + 1) for _ in range(rng.randrange(4))}

        def as_tree(v):  # objects keep the document's key order
            if type(v) is dict:
                return rt.QrnJson("object", {k: as_tree(x) for k, x in v.items()})
            if type(v) is list:
                return rt.QrnJson("array", [as_tree(x) for x in v])
            if type(v) is int:
                return rt.QrnJson("number", rt.QrnJsonNumber(str(v), v))
            kind = "null" if v is None else "bool" if type(v) is bool else "string"
            return rt.QrnJson(kind, v)

        for _ in range(300):
            value = document(0)
            text = json.dumps(value)
            with self.subTest(text=text):
                want = rt.Ok(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
                self.assertEqual(rt.qrn_json_stringify(rt.qrn_json_parse(text, SPAN).value), want)
                self.assertEqual(rt.qrn_json_stringify(as_tree(value)), want)


    def test_c_writer_writes_what_the_walk_writes(self):
        # Python's C writer serves trees whose texts it writes alike; number
        # texts it would write otherwise, short escapes and nesting past its
        # limit must still come out as the walk writes them.
        cases = [
            ('[1.50,-0,1e2,1E2,0.1,-12e-1,1.0,100,-5]', '[1.50,-0,1e2,1E2,0.1,-12e-1,1.0,100,-5]'),
            ('[9223372036854775808,123456789012345678901234567890]',
             '[9223372036854775808,123456789012345678901234567890]'),
            ('[1e400,"x"]', '[1e400,"x"]'),
            ('"a\\bc\\\\f\\\\\\b\\u0008\\u000c"', '"a\\u0008c\\\\f\\\\\\u0008\\u0008\\u000c"'),
            ('{"\\b":"\\f\\\\b","\\\\":[]}', '{"\\u0008":"\\u000c\\\\b","\\\\":[]}'),
            ('["\\ud83d\\ude00","\\u2028\\u007f\\u001f\\"/é"]', '["\U0001F600","\u2028\x7f\\u001f\\"/é"]'),
            ('{"b":{},"a":[[]],"é":null,"Z":true,"":false}', '{"":false,"Z":true,"a":[[]],"b":{},"é":null}'),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                node = tree(text)
                self.assertEqual(rt._json_write_node(node), want)
                self.assertEqual(rt._json_write_walk(node), want)
        toml_floats = rt._toml_json({"a": float("inf"), "b": float("nan"), "c": 0.5, "d": -0.0})
        self.assertEqual(rt._json_write_node(toml_floats), rt._json_write_walk(toml_floats))
        deep = rt.QrnJson("number", rt.QrnJsonNumber("7", 7))
        for i in range(50_000):
            deep = rt.QrnJson("array" if i % 2 else "object", [deep] if i % 2 else {"k": deep})
        self.assertEqual(rt._json_write_node(deep), rt._json_write_walk(deep))

        rng = random.Random(241)
        pieces = ["a", "\\", "b", "f", "\b", "\f", "\n", "\x01", "\x7f", "é", "\ud800", "\U0001F600", '"']
        numbers = ["0", "-0", "7", "-12", "1.5", "1.50", "1e2", "0.1", "1E+2", "2.5e-3", "9223372036854775807",
                   "9223372036854775808", "3.0"]

        def node(depth):
            roll = rng.random()
            if depth > 5 or roll < 0.35:
                pick = rng.randrange(4)
                if pick == 0:
                    lexeme = rng.choice(numbers)
                    return rt.QrnJson("number", rt.QrnJsonNumber(lexeme, rt._json_exact_int(lexeme)))
                if pick == 1:
                    return rt.QrnJson("string", "".join(rng.choice(pieces) for _ in range(rng.randrange(6))))
                return rng.choice([rt._JSON_NULL, rt._JSON_TRUE, rt._JSON_FALSE])
            if roll < 0.65:
                return rt.QrnJson("array", [node(depth + 1) for _ in range(rng.randrange(4))])
            keys = ["".join(rng.choice(pieces) for _ in range(rng.randrange(3))) for _ in range(rng.randrange(4))]
            return rt.QrnJson("object", {k: node(depth + 1) for k in keys})

        for _ in range(2000):
            value = node(0)
            with self.subTest(value=value):
                self.assertEqual(rt._json_write_node(value), rt._json_write_walk(value))


class Nodes(unittest.TestCase):
    def test_node_constructors_act_as_the_frozen_classes_own(self):
        # The node classes get constructors that set their slots directly;
        # calls, defaults, wrong calls, freezing and equality stay the frozen
        # dataclass's.
        @dataclasses.dataclass(frozen=True, slots=True)
        class QrnJson:
            kind: str
            value: object = None

        @dataclasses.dataclass(frozen=True, slots=True)
        class QrnJsonNumber:
            lexeme: str
            int_value: int | None

        def outcome(cls, args, named):
            try:
                made = cls(*args, **named)
            except TypeError:
                return "TypeError"
            try:
                setattr(made, made.__match_args__[0], "x")
                frozen = False
            except AttributeError:
                frozen = True
            return tuple(getattr(made, name) for name in made.__match_args__), frozen

        calls = [((), {}), (("null",), {}), (("string", "a"), {}), (("bool",), {"value": True}),
                 ((), {"kind": "array", "value": []}), (("a", 1, 2), {}), (("a",), {"kind": "b"}), ((), {"other": 1})]
        for args, named in calls:
            with self.subTest(args=args, named=named):
                self.assertEqual(outcome(rt.QrnJson, args, named), outcome(QrnJson, args, named))
                self.assertEqual(outcome(rt.QrnJsonNumber, args, named), outcome(QrnJsonNumber, args, named))
        self.assertEqual(rt.QrnJson("string", "a"), rt.QrnJson(kind="string", value="a"))
        self.assertEqual(hash(rt.QrnJson("number", rt.QrnJsonNumber("1", 1))),
                         hash(rt.QrnJson("number", rt.QrnJsonNumber(lexeme="1", int_value=1))))
        self.assertNotEqual(rt.QrnJson("string", "a"), rt.QrnJson("string", "b"))


class Decoding(unittest.TestCase):
    def test_schemas(self):
        struct = ("struct", (("x", "_q_78", "int"), ("y", "_q_79", "string")))
        with_default = ("struct", (("x", "_q_78", "int"), ("y", "_q_79", "string", "d")))
        shape = ("enum", "Shape", (("Dot", 0, ()), ("Circle", 1, ("int",))))
        cases = [
            ('{"x":1}', struct, rt.Err("$: missing required field `y`")),
            ('{"x":1,"z":0}', with_default, rt.Ok(record([("x", 1), ("y", "d")]))),
            ("[1, 1.5]", ("array", "int"), rt.Err("$[1]: expected an integer, found a non-integer number")),
            ("[null, 2]", ("array", ("option", "int")), rt.Ok([None, rt.Some(2)])),
            ('{"tag":"Circle","values":[3]}', shape, rt.Ok(rt.QrnEnum("Shape", "Circle", 1, (3,)))),
            ('{"tag":"Dot"}', shape, rt.Ok(rt.QrnEnum("Shape", "Dot", 0))),
            ('{"tag":"Circle"}', shape, rt.Err("$: variant `Circle` expects 1 value(s), found 0")),
            ('{"tag":"Box"}', shape, rt.Err("$: unknown variant tag `Box`")),
            ("1", ("newtype", "Id", "int"), rt.Ok(rt.QrnNewtype("Id", 1))),
            ("1", ("bogus",), rt.Err("JSON_SCHEMA: malformed typed JSON schema")),
            ("[1,", "int", rt.Err("$: invalid JSON at line 1, column 4: unexpected end of input")),
        ]
        for text, schema, want in cases:
            with self.subTest(text=text, schema=schema):
                got = rt.qrn_json_parse_as(text, schema, SPAN)
                if type(want) is rt.Ok and rt._is_quarn_record(want.value):
                    self.assertEqual(rt._record_pairs(got.value), rt._record_pairs(want.value))
                else:
                    self.assertEqual(got, want)
        m = rt.qrn_json_parse_as('{"b":1,"a":2}', ("map", "int"), SPAN).value
        self.assertEqual([rt._key_to_value(k) for k, _ in m.entries], ["a", "b"])

    def test_decoded_nominals_dispatch_like_constructed_ones(self):
        point = ("record", "Point", (("x", "_q_78", "int"),), "geo::Point")
        size = ("enum", "Size", (("Small", 0, ()),), "geo::Size")
        cases = [
            ('{"x":1}', point, "geo::Point"),
            ('{"x":1}', point[:3], "Point"),
            ('{"tag":"Small"}', size, "geo::Size"),
            ('{"tag":"Small"}', size[:3], "Size"),
            ("5", ("newtype", "Id", "int", "geo::Id"), "geo::Id"),
            ("5", ("newtype", "Id", "int"), "Id"),
        ]
        for text, schema, want in cases:
            with self.subTest(text=text, schema=schema):
                got = rt.qrn_json_parse_as(text, schema, SPAN)
                self.assertEqual(rt.qrn_method_dispatch_id(got.value), want)

    def test_deep_decoding_stops_at_the_limit(self):
        schema = "int"
        for _ in range(200):
            schema = ("array", schema)
        text = "[" * 120 + "]" * 120
        self.assertEqual(type(rt.qrn_json_parse_as(text, schema, SPAN)), rt.Ok)
        deep = rt.QrnJson("array", [])
        for _ in range(135):
            deep = rt.QrnJson("array", [deep])
        self.assertEqual(rt.qrn_json_decode(deep, schema, SPAN),
                         rt.Err("JSON_LIMIT: $" + "[0]" * 129 + ": structure exceeds the JSON.decode depth limit"))


class Methods(unittest.TestCase):
    def test_members(self):
        obj, arr = tree('{"b":[1],"a":"x"}'), tree("[1, 2.5]")
        self.assertEqual(rt.qrn_json_keys(obj, SPAN), rt.Some(["a", "b"]))
        self.assertEqual(rt.qrn_json_get(arr, 5, SPAN, SPAN), None)
        self.assertEqual(fault_of(rt.qrn_json_get, obj, 5, SPAN, SPAN),
                         ("QRN5001", "`JSONValue.get` takes a string key; got `int`"))
        self.assertEqual(rt.qrn_json_as_int(rt.qrn_json_at(arr, 1, SPAN, SPAN).value, SPAN), None)
        self.assertEqual(rt.qrn_json_number_text(rt.qrn_json_at(arr, 1, SPAN, SPAN).value, SPAN), rt.Some("2.5"))
        self.assertEqual(rt.qrn_length(obj, SPAN), rt.Some(2))
        self.assertEqual(fault_of(rt.qrn_json_kind, 5, SPAN)[0], "QRN5006")

    def test_get_answers_as_the_json_routine(self):
        # `get` on any receiver lands in qrn_get, which answers object lookups
        # itself: it must give what qrn_json_get gives, faults included.
        obj, arr, text = tree('{"b":[1],"a":"x","":null}'), tree("[1, 2.5]"), tree('"s"')
        for receiver in (obj, arr, text):
            for key in ("a", "b", "", "zz", 0, 5, None, rt.QrnNewtype("K", "a")):
                with self.subTest(receiver=receiver, key=key):
                    want = fault_of(rt.qrn_json_get, receiver, key, SPAN, SPAN) or rt.qrn_json_get(receiver, key, SPAN, SPAN)
                    got = fault_of(rt.qrn_get, receiver, key, SPAN) or rt.qrn_get(receiver, key, SPAN)
                    self.assertEqual(got, want)

    def test_stringify_of_a_tree_is_its_written_text(self):
        for text in ('{"b":[1,{"c":"\\f"}],"a":1.50}', "[]", '"x"', "-0", "null", "true"):
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_json_stringify(tree(text)), rt.Ok(rt._json_write_walk(tree(text))))
                self.assertEqual(rt.qrn_json_stringify(rt.Some(tree(text))), rt.Ok(rt._json_write_walk(tree(text))))


if __name__ == "__main__":
    unittest.main()
