"""Runs the shared leaf-vector table (tests/vectors/*.jsonl) against the Python runtime.

Each leaf this runtime has is mapped to the routine that emitted code calls.
Rows whose leaf, operator or value encoding the runtime does not have are
skipped and counted, never failed, so rows added for other engines do not
break this runner. A row's optional "python" member overrides its answer for
this runtime ({"expect" | "stop": ..., "why": ...}) or skips it ({"skip": why});
an override whose answer equals the row's own fails, since it no longer differs.
"""

from __future__ import annotations

import collections
import inspect
import json
import math
import os
import re
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import quarn_py_rt as rt  # noqa: E402

SOURCE_DIR = Path(os.environ.get("QUARN_SOURCE_DIR", HERE.parents[2]))
VECTOR_DIR = SOURCE_DIR / "tests" / "vectors"
SPAN = (1, 2, 3)
MEMBER_SPAN = (1, 4, 5)


class Unsupported(Exception):
    """A leaf, operator or encoding this runtime does not have: the row is skipped."""

    def __init__(self, what: str):
        super().__init__(what)
        self.what = what


class BadRow(Exception):
    pass


# ---- value encoding -------------------------------------------------------

def mangle(name: str) -> str:
    return "_q_" + name.encode("utf-8").hex()


def float_of(x) -> float:
    if isinstance(x, str):
        special = {"NaN": rt.qrn_f64_from_bits(0x7FF8000000000000), "inf": math.inf, "-inf": -math.inf, "-0.0": -0.0}
        return special[x] if x in special else float(x)
    if isinstance(x, bool) or not isinstance(x, (int, float)):
        raise BadRow(f"bad float {x!r}")
    return float(x)


def map_insert(m: rt.QrnMap, key, value) -> None:
    rt.qrn_map_insert(m, key, value, SPAN)


def set_add(s: rt.QrnSet, item) -> None:
    rt.qrn_set_add(s, item, SPAN)


def record_of(pairs, record_id=None):
    cls = rt._record_class_for_fields([(mangle(n), n) for n, _ in pairs], record_id)
    return cls(*[v for _, v in pairs])


def named_function(name):
    def fn(host, *args, **kwargs):
        return rt.QRN_UNIT
    if name is not None:
        fn.__name__ = name
    return fn


UNSUPPORTED_ENCODINGS = {
    "path", "date", "bigint", "decimal", "namespace", "builtin", "bound_builtin", "rounding_mode",
}


class LexInt(int):
    """A row's integer with the text it is written with (for `{"json": ...}` trees)."""

    def __new__(cls, text):
        self = super().__new__(cls, text)
        self.lexeme = text
        return self


class LexFloat(float):
    def __new__(cls, text):
        self = super().__new__(cls, text)
        self.lexeme = text
        return self


def json_tree(j):
    """The `JSONValue` of a row's JSON, numbers keeping their written text."""
    if j is None:
        return rt.QrnJson("null", None)
    if isinstance(j, bool):
        return rt.QrnJson("bool", j)
    if isinstance(j, str):
        return rt.QrnJson("string", j)
    if isinstance(j, (int, float)):
        return rt._json_number(getattr(j, "lexeme", None) or json.dumps(j))
    if isinstance(j, list):
        return rt.QrnJson("array", [json_tree(x) for x in j])
    return rt.QrnJson("object", {k: json_tree(j[k]) for k in sorted(j)})


def toml_tree(j):
    """A row's JSON as a TOML tree, converted as `TOML.fromJson` converts: a
    number without a fraction or an exponent that fits an `int` is an
    integer, every other number a float holding its text."""
    if isinstance(j, LexInt) and rt.INT_MIN <= j <= rt.INT_MAX and not set(j.lexeme) & set(".eE"):
        return int(j)
    if isinstance(j, (LexInt, LexFloat)):
        return rt.QrnTomlFloat(j.lexeme)
    if j is None:
        raise BadRow("a TOML tree has no null")
    if isinstance(j, list):
        return [toml_tree(x) for x in j]
    if isinstance(j, dict):
        return {k: toml_tree(v) for k, v in j.items()}
    return j


def method_identity_of(body):
    """A nominal schema's method identity as the trailing tuple item, or nothing."""
    m = body.value.get("method_identity")
    return () if m is None else (m.value,)


def schema_of(tree):
    """A typed-JSON schema given as a `JSONValue` (tests/vectors/README.md) as the runtime's tuples."""
    if tree.kind == "string":
        return tree.value
    if tree.kind != "object" or len(tree.value) != 1:
        raise BadRow("bad schema")
    (tag, body), = tree.value.items()
    if tag in ("array", "option", "map"):
        return (tag, schema_of(body))
    if tag == "literal":
        return ("literal", decode(json.loads(rt._json_write_node(body), parse_int=LexInt, parse_float=LexFloat), {}))
    if tag == "struct_record":
        return ("struct", tuple((f.value[0].value, mangle(f.value[0].value), schema_of(f.value[1])) for f in body.value))
    if tag == "record":
        fields = []
        for f in body.value["fields"].value:
            name = f.value[0].value
            field = (name, mangle(name), schema_of(f.value[1]))
            if len(f.value) == 3:
                field += (decode(json.loads(rt._json_write_node(f.value[2]), parse_int=LexInt, parse_float=LexFloat), {}),)
            fields.append(field)
        return ("record", body.value["id"].value, tuple(fields)) + method_identity_of(body)
    if tag == "enum":
        variants = tuple((v.value[0].value, v.value[1].value.int_value, tuple(schema_of(p) for p in v.value[2].value))
                         for v in body.value["variants"].value)
        return ("enum", body.value["id"].value, variants) + method_identity_of(body)
    if tag == "newtype":
        return ("newtype", body.value["id"].value, schema_of(body.value["base"])) + method_identity_of(body)
    raise BadRow(f"bad schema tag {tag}")


# In `names` while an expectation is decoded.
EXPECTED = object()


def decode(j, names):
    if j is None:
        return rt.QRN_NULL
    if isinstance(j, bool) or isinstance(j, str):
        return j
    if isinstance(j, int):
        if not rt.INT_MIN <= j <= rt.INT_MAX:
            raise BadRow(f"int {j} out of range")
        return int(j)
    if isinstance(j, float):
        return float(j)
    if isinstance(j, list):
        return [decode(x, names) for x in j]
    if not isinstance(j, dict) or len(j) != 1:
        raise BadRow(f"bad value {j!r}")
    (tag, body), = j.items()
    if tag == "float":
        return float_of(body)
    if tag == "float_bits":
        return rt.qrn_f64_from_bits(int(body, 16))
    if tag == "unit":
        return rt.QRN_UNIT
    if tag == "none":
        return None
    if tag in ("some", "ok", "err"):
        return {"some": rt.Some, "ok": rt.Ok, "err": rt.Err}[tag](decode(body, names))
    if tag == "map":
        m = rt.QrnMap()
        for k, v in body:
            map_insert(m, decode(k, names), decode(v, names))
        return m
    if tag == "set":
        s = rt.QrnSet()
        for x in body:
            set_add(s, decode(x, names))
        return s
    if tag == "record":
        last = {}
        for n, v in body:
            last[n] = decode(v, names)
        return record_of(sorted(last.items()))
    if tag == "nominal":
        if "method_identity" in body:
            raise Unsupported("nominal with method_identity")
        return record_of([(n, decode(v, names)) for n, v in body["fields"]], body["id"])
    if tag == "enum":
        return rt.QrnEnum(body["id"], body["variant"], body["index"],
                          tuple(decode(p, names) for p in body.get("payloads", [])), body.get("method_identity"))
    if tag == "newtype":
        return rt.QrnNewtype(body["id"], decode(body["inner"], names), body.get("method_identity"))
    if tag == "bytes":
        return rt.QrnBytes(bytes.fromhex(body))
    if tag == "byte_buffer":
        return rt.QrnByteBuffer(bytearray.fromhex(body))
    if tag == "url":
        parsed = rt.qrn_url_parse(body, SPAN)
        if type(parsed) is not rt.Ok or parsed.value.canonical != body:
            raise BadRow(f"URL {body!r} is not a canonical text")
        return parsed.value
    if tag == "regex":
        compiled = rt.qrn_regex_compile(body, SPAN)
        if type(compiled) is not rt.Ok:
            raise BadRow(f"regex {body!r} does not compile")
        return compiled.value
    if tag == "match":
        if EXPECTED not in names:
            raise Unsupported("match")  # the runtime has no `Match` value, only the regex leaves' answers
        return ("match", body["start"], body["end"], body["text"], tuple(body["groups"]),
                tuple(tuple(pair) for pair in body["named"]))
    if tag == "json":
        return json_tree(body)
    if tag == "toml":
        return rt.QrnToml(toml_tree(body))
    if tag == "toml_text":
        root = rt._toml_parse_text(body)
        if type(root) is str:
            raise BadRow(root)
        return rt.QrnToml(root)
    if tag == "json_text":
        return rt._json_read(body)
    if tag == "range":
        return rt.QrnRange(int(body["lo"]), int(body["hi"]), body["inclusive"], int(body["step"]))
    if tag == "closure":
        return rt.qrn_host_callable(named_function(body), None)
    if tag == "composed":
        return rt.qrn_compose(decode(body[0], names), decode(body[1], names), SPAN)
    if tag == "template":
        return rt.qrn_make_template(body["tag"], list(body["parts"]), [decode(v, names) for v in body["values"]])
    if tag == "resource":
        return rt.QrnFile(None, body)
    if tag == "repeat":
        return [decode(body[0], names) for _ in range(body[1])]
    if tag == "iota":
        return list(range(body[0], body[0] + body[1]))
    if tag == "nest":
        value = decode(body["inner"], names)
        wrap = body["wrap"]
        for _ in range(body["depth"]):
            if wrap == "some":
                value = rt.Some(value)
            elif wrap == "ok":
                value = rt.Ok(value)
            elif wrap == "err":
                value = rt.Err(value)
            elif wrap == "array":
                value = [value]
            elif wrap == "newtype":
                value = rt.QrnNewtype(body["id"], value)
            else:
                raise Unsupported(f"nest {wrap}")
        return value
    if tag == "text":
        return "".join(p if isinstance(p, str) else p[0] * p[1] for p in body)
    if tag == "def":
        name, inner = body
        if isinstance(inner, list):
            cell = []
            names[name] = cell
            cell.extend(decode(x, names) for x in inner)
            return cell
        if isinstance(inner, dict) and list(inner) == ["map"]:
            cell = rt.QrnMap()
            names[name] = cell
            for k, v in inner["map"]:
                map_insert(cell, decode(k, names), decode(v, names))
            return cell
        names[name] = decode(inner, names)
        return names[name]
    if tag == "ref":
        if body not in names:
            raise BadRow(f"unknown name {body}")
        return names[body]
    if tag in UNSUPPORTED_ENCODINGS:
        raise Unsupported(tag)
    raise Unsupported(tag)


# ---- strict comparison ----------------------------------------------------

def same(a, b) -> bool:
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        tx, ty = type(x), type(y)
        if tx is float or ty is float:
            if tx is not ty or rt.qrn_f64_bits(x) != rt.qrn_f64_bits(y):
                return False
        elif tx in (bool, int, str) or ty in (bool, int, str):
            if tx is not ty or x != y:
                return False
        elif x is rt.QRN_UNIT or x is rt.QRN_NULL or x is None:
            if x is not y:
                return False
        elif tx is not ty and not (rt._is_quarn_record(x) and rt._is_quarn_record(y)):
            return False
        elif tx in (rt.Some, rt.Ok, rt.Err):
            stack.append((x.value, y.value))
        elif tx is list:
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif tx is rt.QrnMap:
            if len(x.entries) != len(y.entries):
                return False
            for (kx, vx), (ky, vy) in zip(x.entries, y.entries):
                stack.append((rt._key_to_value(kx), rt._key_to_value(ky)))
                stack.append((vx, vy))
        elif tx is rt.QrnSet:
            if len(x.items) != len(y.items):
                return False
            stack.extend((rt._key_to_value(kx), rt._key_to_value(ky)) for kx, ky in zip(x.items, y.items))
        elif tx is rt.QrnEnum:
            if (x.enum_id, x.variant, x.variant_index, len(x.payloads)) != (y.enum_id, y.variant, y.variant_index, len(y.payloads)):
                return False
            stack.extend(zip(x.payloads, y.payloads))
        elif tx is rt.QrnNewtype:
            if x.newtype_id != y.newtype_id:
                return False
            stack.append((x.value, y.value))
        elif tx in (rt.QrnBytes, rt.QrnByteBuffer):
            if bytes(x.data) != bytes(y.data):
                return False
        elif tx is rt.QrnUrl:
            if x.canonical != y.canonical:
                return False
        elif tx is rt.QrnRegex:
            if x.pattern != y.pattern:
                return False
        elif tx is rt.QrnTemplate:
            if (x.tag, x.parts, len(x.values)) != (y.tag, y.parts, len(y.values)):
                return False
            stack.extend(zip(x.values, y.values))
        elif rt._is_quarn_record(x):
            if getattr(x, "__quarn_record_id__", None) != getattr(y, "__quarn_record_id__", None):
                return False
            px, py = rt._record_pairs(x), rt._record_pairs(y)
            if not rt._is_quarn_nominal_record(x):
                # A structural record is its set of fields, whatever their order.
                px, py = sorted(px, key=lambda p: p[1]), sorted(py, key=lambda p: p[1])
            if [p[1] for p in px] != [p[1] for p in py]:
                return False
            stack.extend((p[2], q[2]) for p, q in zip(px, py))
        elif x != y:
            return False
    return True


# ---- leaves ---------------------------------------------------------------

def option(x):
    return None if x is None else rt.Some(x)


def try_value(v):
    try:
        return ["continue", rt.qrn_try(v, SPAN)]
    except rt.QrnReturn as unwound:
        return ["propagate", unwound.value]


def values_compare(a, b):
    return ("Less", "Equal", "Greater")[rt._qrn_order_compare(a, b, SPAN) + 1]


def builtin_print(v):
    host = rt.Host("")
    result = host.print(v, SPAN)
    return [result, list(host.stdout)]


def regex_match_value(regex, text, found):
    """A match as the rows encode it: scalar positions, texts, named groups that took part by name."""
    start, end, caps = found
    groups = tuple(None if c is None else text[c[0]:c[1]] for c in caps)
    named = tuple((name, groups[number - 1]) for name, number in sorted(regex.compiled.group_names)
                  if groups[number - 1] is not None)
    return ("match", start, end, text[start:end], groups, named)


def regex_find(regex, text):
    """`find` and `findAll` are member calls the emitted program reaches through the runtime's scan."""
    rt._regex_receiver(regex, "find", SPAN)
    rt._regex_text(text, "find", "text", SPAN)
    found = rt._regex_first(regex.compiled, text, SPAN)
    return None if found is None else rt.Some(regex_match_value(regex, text, found))


def regex_find_all(regex, text):
    rt._regex_receiver(regex, "findAll", SPAN)
    rt._regex_text(text, "findAll", "text", SPAN)
    return [regex_match_value(regex, text, found) for found in rt._regex_scan(regex.compiled, text, SPAN)]


def answers(values):
    """A callback that returns the given values in turn, whatever it is passed."""
    it = iter(values)
    return lambda *args: next(it)


def with_receiver(routine):
    """The routine's answer beside the receiver it changed."""
    return lambda receiver, *args: [routine(receiver, *args, SPAN), receiver]


def set_add_answer(s, item):
    before = len(s.items) if type(s) is rt.QrnSet else None
    rt.qrn_set_add(s, item, SPAN)
    return [len(s.items) != before, s]


def map_update(m, key, initial, result):
    rt.qrn_map_update(m, key, initial, lambda old: result, SPAN)
    return m


# Receiver methods by (receiver kind, method): the routine emitted code calls,
# taking (receiver, arguments..., span).
METHODS = {
    ("string", "startsWith"): rt.qrn_string_starts_with, ("string", "endsWith"): rt.qrn_string_ends_with,
    ("string", "contains"): rt.qrn_string_contains, ("string", "indexOf"): rt.qrn_string_index_of,
    ("string", "lastIndexOf"): rt.qrn_string_last_index_of, ("string", "trim"): rt.qrn_string_trim,
    ("string", "trimStart"): rt.qrn_string_trim_start, ("string", "trimEnd"): rt.qrn_string_trim_end,
    ("string", "split"): rt.qrn_string_split, ("string", "codePointAt"): rt.qrn_string_code_point_at,
    ("string", "byteLength"): rt.qrn_string_byte_length, ("string", "slice"): rt.qrn_string_slice,
    ("string", "replace"): rt.qrn_string_replace,
    ("Array", "get"): rt.qrn_array_get, ("Array", "push"): rt.qrn_array_push, ("Array", "slice"): rt.qrn_array_slice,
    ("Array", "join"): rt.qrn_array_join, ("Array", "indexOf"): rt.qrn_array_index_of, ("Array", "pop"): rt.qrn_array_pop,
    ("Array", "clear"): rt.qrn_array_clear, ("Array", "reverse"): rt.qrn_array_reverse,
    ("Array", "insert"): rt.qrn_array_insert, ("Array", "removeAt"): rt.qrn_array_remove_at,
    ("Array", "sorted"): rt.qrn_array_sorted, ("Array", "sort"): rt.qrn_array_sort,
    ("Option", "okOr"): rt.qrn_option_ok_or,
    ("JSONValue", "kind"): rt.qrn_json_kind, ("JSONValue", "isNull"): rt.qrn_json_is_null,
    ("JSONValue", "asString"): rt.qrn_json_as_string, ("JSONValue", "asBool"): rt.qrn_json_as_bool,
    ("JSONValue", "asInt"): rt.qrn_json_as_int, ("JSONValue", "numberText"): rt.qrn_json_number_text,
    ("JSONValue", "get"): lambda v, k, span: rt.qrn_json_get(v, k, MEMBER_SPAN, span),
    ("JSONValue", "at"): lambda v, i, span: rt.qrn_json_at(v, i, MEMBER_SPAN, span),
    ("JSONValue", "length"): rt.qrn_json_length, ("JSONValue", "asArray"): rt.qrn_json_as_array,
    ("JSONValue", "keys"): rt.qrn_json_keys, ("JSONValue", "values"): rt.qrn_json_values, ("Set", "clear"): rt.qrn_clear,
    ("Bytes", "decodeUtf8"): rt.qrn_bytes_decode_utf8, ("Bytes", "toHex"): rt.qrn_bytes_to_hex,
    ("Bytes", "toBase64"): rt.qrn_bytes_to_base64, ("Bytes", "isEmpty"): rt.qrn_is_empty,
    ("Bytes", "toArray"): rt.qrn_to_array, ("Bytes", "get"): rt.qrn_get, ("Bytes", "slice"): rt.qrn_bytes_slice,
    ("ByteBuffer", "get"): rt.qrn_byte_buffer_get,
    ("ByteBuffer", "set"): rt.qrn_byte_buffer_set, ("ByteBuffer", "fill"): rt.qrn_byte_buffer_fill,
    ("ByteBuffer", "copy"): rt.qrn_byte_buffer_copy, ("ByteBuffer", "toBytes"): rt.qrn_byte_buffer_to_bytes,
    ("Regex", "isMatch"): rt.qrn_regex_is_match, ("Regex", "split"): rt.qrn_regex_split,
    ("Regex", "replaceAll"): rt.qrn_regex_replace_all,
    ("Map", "insert"): rt.qrn_map_insert, ("Map", "get"): rt.qrn_map_get, ("Map", "getOr"): rt.qrn_map_get_or,
    ("Map", "containsKey"): rt.qrn_map_contains_key, ("Map", "isEmpty"): rt.qrn_map_is_empty,
    ("Map", "remove"): rt.qrn_map_remove, ("Map", "clear"): rt.qrn_map_clear,
    ("Set", "add"): rt.qrn_set_add, ("Set", "remove"): rt.qrn_set_remove, ("Set", "contains"): rt.qrn_set_contains,
    ("Set", "isEmpty"): rt.qrn_set_is_empty, ("Set", "toArray"): rt.qrn_set_to_array, ("Set", "union"): rt.qrn_set_union,
    ("Set", "intersection"): rt.qrn_set_intersection, ("Set", "difference"): rt.qrn_set_difference,
}


def method_call(receiver, method, args):
    routine = METHODS.get((rt.qrn_kind(receiver), method))
    if routine is None:
        raise Unsupported(f"method {rt.qrn_kind(receiver)}.{method}")
    try:
        inspect.signature(routine).bind(receiver, *args, SPAN)
    except TypeError:
        raise Unsupported("a call with another argument count") from None
    return routine(receiver, *args, SPAN)


def method_effect(receiver, method, args):
    """The answer, or the fault as "CODE: message", beside the receiver afterwards."""
    try:
        answer = method_call(receiver, method, args)
    except rt.QrnFault as fault:
        answer = f"{fault.code}: {fault.message}"
    return [answer, receiver]


def abi(work):
    """`Ok` of the work's answer, or `Err` of the message of its ValueError."""
    try:
        return rt.Ok(work())
    except ValueError as error:
        return rt.Err(str(error))


def abi_json(text):
    return rt._read_json_for(text, lambda line, column, message: f"ABI_JSON: invalid JSON at line {line}, column {column}: {message}")


def abi_args(tree):
    if tree.kind != "array":
        raise ValueError("ABI_SHAPE: $ must be an array")
    return [rt._abi_decode_value(node, f"$[{i}]") for i, node in enumerate(tree.value)]


def emitted_policies(tree):
    """The policies text as the emitter writes it: every policy with all five keys, absent ones null."""
    if tree.kind != "array":
        return tree
    filled = []
    for item in tree.value:
        if item.kind == "object":
            members = {key: rt._JSON_NULL for key in ("artifact_path", "fuel", "memory_bytes")}
            members.update(item.value)
            item = rt.QrnJson("object", dict(sorted(members.items())))
        filled.append(item)
    return rt.QrnJson("array", filled)


def extern_replay_call(lines, policies, module, function, args):
    """A host built from the replay lines and the policies, then one call."""
    policies_text = None if policies is rt.QRN_NULL else rt._json_write_node(emitted_policies(policies))
    try:
        host = rt.Host("", None, "\n".join(lines), policies_text)
    except ValueError as error:
        return rt.Err(str(error))
    try:
        return rt.Ok(rt.qrn_extern_function(module, function, SPAN)(host, *args))
    except rt.QrnFault as fault:
        if fault.code != "QRN5032":
            raise
        return rt.Err(fault.message)


INT_TESTS = {"Lt": rt.qrn_lt_i64, "Le": rt.qrn_le_i64, "Gt": rt.qrn_gt_i64, "Ge": rt.qrn_ge_i64}
ORDER_TESTS = {"Lt": rt.qrn_lt, "Le": rt.qrn_le, "Gt": rt.qrn_gt, "Ge": rt.qrn_ge}
FLOAT_OPS = {"Add": rt.qrn_add, "Sub": rt.qrn_sub, "Mul": rt.qrn_mul, "Div": rt.qrn_div, "Pow": rt.qrn_pow}
BINARY_OPS = {**FLOAT_OPS, **ORDER_TESTS, "Rem": rt.qrn_rem, "Eq": rt.qrn_eq, "Ne": rt.qrn_ne, "In": rt.qrn_in}


def operator(table, name):
    if name not in table:
        raise Unsupported(f"operator {name}")
    return table[name]


def unary_value(op, v):
    if op == "Minus":
        return rt.qrn_neg(v, SPAN)
    if op == "Not":
        return rt.qrn_not(v, SPAN)
    raise Unsupported(f"operator {op}")


CONDITIONS = {"if": rt.qrn_condition, "while": rt.qrn_while_condition}


def short_circuit_lhs(lhs, op):
    """Some(result) when the left operand decides, None when the right one must run."""
    if op == "Coalesce":
        ran = []
        result = rt.qrn_coalesce(lhs, lambda: ran.append(True))
        return None if ran else rt.Some(result)
    if op in ("And", "Or"):
        decided = rt.qrn_logical_operand(lhs, SPAN)
        return rt.Some(decided) if decided == (op == "Or") else None
    raise Unsupported(f"operator {op}")


LEAVES = {
    "kind": lambda v: rt.qrn_kind(v),
    "render": lambda v: rt.qrn_render(v),
    "render_float": lambda v: rt.qrn_format_f64(v),
    "values_equal": lambda a, b: rt.qrn_eq(a, b, SPAN),
    "values_compare": values_compare,
    "canonical_key": lambda v: rt._key_to_value(rt._key(v, SPAN)),
    "keys_equal": lambda a, b: rt._key(a, SPAN) == rt._key(b, SPAN),
    "nominal_id": lambda v: option(rt.qrn_nominal_id(v)),
    "method_dispatch_id": lambda v: option(rt.qrn_method_dispatch_id(v)),
    "int_add": lambda a, b: rt.qrn_add_i64(a, b, SPAN),
    "int_sub": lambda a, b: rt.qrn_sub_i64(a, b, SPAN),
    "int_mul": lambda a, b: rt.qrn_mul_i64(a, b, SPAN),
    "int_div": lambda a, b: rt.qrn_div_trunc_i64(a, b, SPAN),
    "int_rem": lambda a, b: rt.qrn_rem_trunc_i64(a, b, SPAN),
    "int_pow": lambda a, b: rt.qrn_pow_i64(a, b, SPAN),
    "int_neg": lambda v: rt.qrn_neg(v, SPAN),
    "int_cmp": lambda op, a, b: operator(INT_TESTS, op)(a, b, SPAN),
    "float_cmp": lambda op, a, b: operator(ORDER_TESTS, op)(a, b, SPAN),
    "float_arith": lambda op, a, b: operator(FLOAT_OPS, op)(a, b, SPAN),
    "unary_value": unary_value,
    "binary_value": lambda op, a, b: operator(BINARY_OPS, op)(a, b, SPAN),
    "condition_bool": lambda v, keyword: CONDITIONS[keyword](v, SPAN),
    "case_guard_bool": lambda v: rt.qrn_case_guard(v, SPAN),
    "short_circuit_lhs": short_circuit_lhs,
    "try_value": try_value,
    "builtin_to_int": lambda v: rt.qrn_to_int(v, SPAN),
    "builtin_from_code_point": lambda v: rt.qrn_from_code_point(v, SPAN),
    "builtin_print": builtin_print,
    "builtin_protocol_dispatch": lambda protocol, method, args: rt.qrn_protocol_call({}, "", protocol, method, args, SPAN),
    "no_member_fault": lambda v, member: rt.qrn_no_member(v, member, SPAN),
    "builtin_map_new": rt.qrn_map_new,
    "builtin_map_of": lambda pairs: rt.qrn_map_of([tuple(p) for p in pairs], SPAN),
    "builtin_map_of_entries": lambda entries: rt.qrn_map_of_entries(entries, SPAN),
    "builtin_set_of": lambda values: rt.qrn_set_of(values, SPAN),
    "map_insert": lambda m, k, v: with_receiver(rt.qrn_map_insert)(m, k, v)[1],
    "map_get": lambda m, k: rt.qrn_map_get(m, k, SPAN),
    "map_remove": with_receiver(rt.qrn_map_remove),
    "map_update": map_update,
    "map_with_values": lambda m, values: rt.qrn_map_map_values(m, answers(values), SPAN),
    "map_keep": lambda m, keep: rt.qrn_map_filter(m, answers(keep), SPAN),
    "set_add": set_add_answer,
    "set_remove": with_receiver(rt.qrn_set_remove),
    "set_contains": lambda s, v: rt.qrn_set_contains(s, v, SPAN),
    "set_union": lambda a, b: rt.qrn_set_union(a, b, SPAN),
    "set_intersection": lambda a, b: rt.qrn_set_intersection(a, b, SPAN),
    "set_difference": lambda a, b: rt.qrn_set_difference(a, b, SPAN),
    "make_range": lambda lo, hi, inclusive, step=None: rt.qrn_range(lo, hi, inclusive, step, SPAN),
    "range_items": lambda r: list(rt.qrn_for_items(r, SPAN)),
    "iterable_items": lambda v: rt.qrn_free_map(v, lambda x: x, SPAN),
    "filter_keep": lambda v: rt._filter_keep(v, SPAN),
    "for_items": lambda v: list(rt.qrn_for_items(v, SPAN)),
    "index_value": lambda v, i: rt.qrn_index(v, i, SPAN),
    "index_slot": lambda v, i: rt.qrn_index_slot(v, i, SPAN)[1],
    "index_assign": lambda v, i, x: (rt.qrn_index_slot_set(rt.qrn_index_slot(v, i, SPAN), x), v)[1],
    "member_value_required": lambda v, name: rt.qrn_member(v, mangle(name), name, SPAN),
    "optional_member": lambda v, name: rt.qrn_optional_member(v, mangle(name), name, SPAN),
    "wrap_optional": rt.qrn_wrap_optional,
    "sort_values_stable": lambda xs: rt.qrn_array_sorted(xs, SPAN),
    "sorted_by_keys": lambda xs, keys: rt.qrn_array_sorted_by(xs, answers(keys), SPAN),
    "array_retain_write_back": lambda xs, keep: (rt.qrn_array_retain(xs, answers(keep), SPAN), xs)[1],
    "builtin_cli_has_flag": lambda args, name: rt.qrn_cli_has_flag(args, name, SPAN),
    "builtin_cli_option": lambda args, name: rt.qrn_cli_option(args, name, SPAN),
    "builtin_cli_options": lambda args, name: rt.qrn_cli_options(args, name, SPAN),
    "builtin_cli_positionals": lambda args: rt.qrn_cli_positionals(args, SPAN),
    **{f"builtin_math_{name}": (lambda fn: lambda *args: fn(*args, SPAN))(getattr(rt, f"qrn_math_{name}"))
       for name in ("sqrt", "abs", "floor", "ceil", "round", "sin", "cos", "tan", "is_nan", "is_finite", "parse_float",
                    "min", "max")},
    **{f"builtin_{name}": (lambda fn: lambda *args: fn(*args, SPAN))(getattr(rt, f"qrn_{name}"))
       for name in ("bytes_encode_utf8", "bytes_decode_utf8", "bytes_from_array", "bytes_to_array", "bytes_from_hex",
                    "bytes_to_hex", "bytes_to_base64", "bytes_from_base64", "bytes_length", "bytes_is_empty",
                    "bytes_get", "bytes_slice", "bytes_concat", "hash_sha256", "hash_sha512", "hash_hmac_sha256",
                    "hash_crc32", "byte_buffer_from_bytes", "byte_buffer_length", "byte_buffer_get",
                    "byte_buffer_set", "byte_buffer_fill", "byte_buffer_copy", "byte_buffer_to_bytes")},
    "builtin_bytes_empty": rt.qrn_bytes_empty,
    "builtin_byte_buffer_allocate": lambda *args: rt.qrn_byte_buffer_allocate(*args, span=SPAN),
    "builtin_bytes_length_i64": lambda b: rt.qrn_bytes_length(b, SPAN),
    "builtin_bytes_get_i64": lambda b, i: rt.qrn_bytes_get(b, i, SPAN),
    "builtin_bytes_slice_i64": lambda b, i, j: rt.qrn_bytes_slice(b, i, j, SPAN),
    "builtin_byte_buffer_length_i64": lambda b: rt.qrn_byte_buffer_length(b, SPAN),
    "builtin_byte_buffer_get_i64": lambda b, i: rt.qrn_byte_buffer_get(b, i, SPAN),
    "builtin_byte_buffer_get_raw_i64": lambda b, i: rt.qrn_byte_buffer_get(b, i, SPAN),
    "builtin_byte_buffer_set_i64": lambda b, *args: (rt.qrn_byte_buffer_set(b, *args, SPAN), b)[1],
    "builtin_byte_buffer_fill_i64": lambda b, *args: (rt.qrn_byte_buffer_fill(b, *args, SPAN), b)[1],
    "builtin_byte_buffer_copy_i64": lambda b, *args: (rt.qrn_byte_buffer_copy(b, *args, SPAN), b)[1],
    "builtin_byte_buffer_to_bytes_ref": lambda b: rt.qrn_byte_buffer_to_bytes(b, SPAN),
    "builtin_json_parse": lambda text: rt.qrn_json_parse(text, SPAN),
    "builtin_json_parse_as": lambda text, schema: rt.qrn_json_parse_as(text, schema_of(schema), SPAN),
    "builtin_json_decode": lambda value, schema: rt.qrn_json_decode(value, schema_of(schema), SPAN),
    "json_decode_result": lambda value, schema: rt.qrn_json_decode(value, schema_of(schema), SPAN),
    "builtin_json_stringify": rt.qrn_json_stringify,
    "builtin_csv_parse_with_header": lambda text: rt.qrn_csv_parse_with_header(text, SPAN),
    "builtin_toml_parse": lambda text: rt.qrn_toml_parse(text, SPAN),
    "builtin_toml_to_json": lambda value: rt.qrn_toml_to_json(value, SPAN),
    "builtin_url_parse": lambda text: rt.qrn_url_parse(text, SPAN),
    "builtin_url_path": lambda url: rt.qrn_url_path(url, SPAN),
    "builtin_url_to_string": lambda url: rt.qrn_url_to_string(url, SPAN),
    "canonical_abi_encode": lambda v: abi(lambda: rt._abi_encode_value(v)),
    "canonical_abi_args_encode": lambda args: abi(lambda: rt._abi_args_encode(args)),
    "canonical_abi_decode": lambda text: abi(lambda: rt._abi_decode_value(abi_json(text))),
    "canonical_abi_decode_args": lambda text: abi(lambda: abi_args(abi_json(text))),
    "extern_replay_call": extern_replay_call,
    "call_method": method_call,
    "call_method_effect": method_effect,
    "builtin_regex_compile": lambda pattern: rt.qrn_regex_compile(pattern, SPAN),
    "builtin_regex_is_match": lambda regex, text: rt.qrn_regex_is_match(regex, text, SPAN),
    "builtin_regex_find": regex_find,
    "builtin_regex_find_all": regex_find_all,
    "builtin_regex_split": lambda regex, text: rt.qrn_regex_split(regex, text, SPAN),
    "builtin_regex_replace_all": lambda regex, text, replacement: rt.qrn_regex_replace_all(regex, text, replacement, SPAN),
}

# Leaves that read the row's host.
HOST_LEAVES = {"builtin_input": lambda host: host.get("input", "")}


# ---- rows -----------------------------------------------------------------

class Skipped(Exception):
    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason


def describe(answer) -> str:
    if isinstance(answer, rt.QrnFault):
        return f"the stop {answer.code} {answer.message!r}"
    return repr(answer)


def matches(answer, outcome: dict, names) -> str | None:
    """None when `answer` is the outcome ({"expect": v} or {"stop": s}), else why not."""
    if "expect" in outcome:
        if isinstance(answer, rt.QrnFault):
            return f"expected a value, got {describe(answer)}"
        want = decode(outcome["expect"], {**names, EXPECTED: True})
        return None if same(want, answer) else f"expected {want!r}, got {describe(answer)}"
    stop = outcome["stop"]
    if not isinstance(answer, rt.QrnFault):
        return f"expected the stop {stop['code']} {stop['message']!r}, got {describe(answer)}"
    if (answer.code, answer.message) != (stop["code"], stop["message"]):
        return f"expected the stop {stop['code']} {stop['message']!r}, got {describe(answer)}"
    want_span = MEMBER_SPAN if stop.get("span") == "member" else SPAN
    if tuple(answer.span) != want_span:
        return f"the stop carries the span {answer.span}, not {want_span}"
    return None


def outcome_of(member: dict) -> dict:
    keys = [k for k in ("expect", "stop") if k in member]
    if len(keys) != 1:
        raise BadRow("a row needs exactly one of `expect` and `stop`")
    return {keys[0]: member[keys[0]]}


def check_row(row: dict) -> str | None:
    """None when the row holds; raises Skipped or Unsupported when it is not run."""
    override = row.get("python")
    if override is not None:
        if "skip" in override:
            raise Skipped("override")
        if not override.get("why"):
            raise BadRow("a python override says why")
    leaf = row.get("leaf")
    args_json = row.get("args")
    if leaf is None or args_json is None:
        # Another runner's row form (a scripted row, say): not this runner's to judge.
        raise Unsupported("row without `leaf` and `args`")
    names = {}
    if leaf in HOST_LEAVES:
        fn = lambda: HOST_LEAVES[leaf](row.get("host") or {})  # noqa: E731
    elif leaf in LEAVES:
        args = [decode(a, names) for a in args_json]
        fn = lambda: LEAVES[leaf](*args)  # noqa: E731
    else:
        raise Unsupported(f"leaf {leaf}")
    try:
        answer = fn()
    except rt.QrnFault as fault:
        answer = fault
    own = outcome_of(row)
    if override is None:
        return matches(answer, own, names)
    failure = matches(answer, outcome_of(override), names)
    if failure is not None:
        return "(python override) " + failure
    if matches(answer, own, names) is None:
        return "the python override no longer differs from the row's own answer"
    return None


class Tally:
    ran = 0
    overridden = 0
    skipped_by_override = 0
    unsupported = collections.Counter()


def run_file(case: unittest.TestCase, path: Path) -> None:
    for line_no, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        if not line.strip():
            continue
        with case.subTest(row=f"{path.name}:{line_no}"):
            try:
                row = json.loads(line, object_pairs_hook=unique_members, parse_int=LexInt, parse_float=LexFloat)
                if not isinstance(row, dict):
                    raise BadRow("a row is a JSON object")
                failure = check_row(row)
            except Skipped:
                Tally.skipped_by_override += 1
                continue
            except Unsupported as gap:
                Tally.unsupported[gap.what] += 1
                continue
            except BadRow as bad:
                case.fail(f"bad row: {bad}")
            except Exception as error:  # a Python error of the runtime is a failure of the row
                case.fail(f"{type(error).__name__}: {error}")
            else:
                Tally.ran += 1
                if "python" in row:
                    Tally.overridden += 1
                if failure is not None:
                    note = row.get("note")
                    case.fail(f"{failure} ({note})" if note else failure)


def unique_members(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise BadRow(f"member {k} repeated")
        out[k] = v
    return out


class LeafVectors(unittest.TestCase):
    pass


def _add_file_test(path: Path) -> None:
    def test(self):
        run_file(self, path)
    name = "test_" + re.sub(r"\W", "_", path.stem)
    setattr(LeafVectors, name, test)


for _path in sorted(VECTOR_DIR.glob("*.jsonl")):
    _add_file_test(_path)


# Rows this runtime does not run, by the leaf, encoding or operator it lacks.
# A change here means a leaf was mapped or rows were added: update the counts.
PINNED_SKIPS = {
    "a call with another argument count": 13, "bigint": 48, "bound_builtin": 6, "builtin": 14, "date": 24,
    "decimal": 60, "leaf adler32": 6, "leaf arity_fault": 1, "leaf arity_range": 13,
    "leaf array_sort_by_write_back": 2, "leaf array_sorted_by": 2, "leaf array_spread_extend": 5,
    "leaf builtin_accepts_shape": 16, "leaf builtin_bigint_div": 18, "leaf builtin_bigint_from_int": 5,
    "leaf builtin_bigint_mod": 16, "leaf builtin_bigint_parse": 34, "leaf builtin_bigint_to_int": 7,
    "leaf builtin_bigint_to_string": 14, "leaf builtin_bound_param_names": 5,
    "leaf builtin_codec_deflate_compress": 6, "leaf builtin_codec_deflate_decompress": 24,
    "leaf builtin_codec_deflate_fixed_compress": 5, "leaf builtin_codec_gzip_compress": 4,
    "leaf builtin_codec_gzip_decompress": 27, "leaf builtin_codec_reed_solomon_255_223_protect": 7,
    "leaf builtin_codec_zlib_fixed_compress": 3, "leaf builtin_codec_zstd_compress": 21,
    "leaf builtin_codec_zstd_decompress": 33, "leaf builtin_csv_parse": 24, "leaf builtin_csv_stringify": 8,
    "leaf builtin_csv_stringify_with_header": 8, "leaf builtin_data_dispatch": 67,
    "leaf builtin_date_add_days": 10, "leaf builtin_date_day": 3, "leaf builtin_date_from_ymd": 19,
    "leaf builtin_date_month": 2, "leaf builtin_date_parse_iso": 18, "leaf builtin_date_to_iso": 4,
    "leaf builtin_date_year": 3, "leaf builtin_decimal_div": 33, "leaf builtin_decimal_from_int": 2,
    "leaf builtin_decimal_parse": 24, "leaf builtin_decimal_round": 48, "leaf builtin_decimal_scale": 5,
    "leaf builtin_decimal_to_int": 5, "leaf builtin_decimal_to_string": 5, "leaf builtin_default_arg": 11,
    "leaf builtin_fs_dispatch": 3, "leaf builtin_fs_list": 2, "leaf builtin_fs_read_bytes": 1,
    "leaf builtin_fs_read_text": 3, "leaf builtin_fs_write_bytes": 2, "leaf builtin_fs_write_text": 2,
    "leaf builtin_param_names": 12, "leaf builtin_path_cwd_relative": 2, "leaf builtin_path_extension": 10,
    "leaf builtin_path_file_name": 4, "leaf builtin_path_from": 32, "leaf builtin_path_join": 15,
    "leaf builtin_path_normalize": 2, "leaf builtin_path_parent": 5, "leaf builtin_path_project": 3,
    "leaf builtin_path_to_string": 3, "leaf builtin_path_with_extension": 22, "leaf builtin_test_dispatch": 43,
    "leaf builtin_to_float": 6, "leaf builtin_to_int_radix": 14, "leaf builtin_toml_from_json": 9,
    "leaf builtin_toml_stringify": 13, "leaf builtin_url_fragment": 6, "leaf builtin_url_host": 6,
    "leaf builtin_url_query": 12, "leaf builtin_url_scheme": 3, "leaf call_bound_builtin": 7,
    "leaf call_resource_methods": 8, "leaf call_spread_extend": 3, "leaf canonical_abi_completed": 2,
    "leaf canonical_abi_error": 1, "leaf canonical_abi_faulted": 1,
    "leaf check_member_method": 41, "leaf decode_escapes": 8, "leaf diag_render": 5, "leaf diag_render_json": 2,
    "leaf did_you_mean": 12, "leaf expect_bool": 2, "leaf expect_string": 2, "leaf explain_json": 4,
    "leaf fixed_deflate_input_too_large": 3, "leaf fs_effect": 23,
    "leaf gzip_input_too_large": 2, "leaf is_fault": 7, "leaf is_newtype": 3, "leaf is_nominal_record": 3,
    "leaf keyword_lookup": 7, "leaf lang_parse_selectable": 7, "leaf map_keys": 2, "leaf map_pairs": 1, "leaf map_try_insert": 4,
    "leaf map_values": 1, "leaf member_value": 46, "leaf message_matches": 4, "leaf newtype_inner": 2,
    "leaf newtype_value": 3, "leaf nominal_field": 3, "leaf nominal_spread_base": 4, "leaf normalize_lf": 2,
    "leaf push_zstd_frame_content_size": 8, "leaf record_update": 6, "leaf record_update_base": 2,
    "leaf recursion_fault": 1, "leaf reed_solomon_generator": 1, "leaf rounding_mode_variant": 6,
    "leaf same_text": 5, "leaf source_line_col": 10, "leaf source_line_text": 5, "leaf stdlib_string_arg": 2, "leaf transcript_lines": 7, "leaf update_fields_value": 7,
    "leaf walk_fields_value": 5, "match": 10, "method Array.length": 1, "method Array.map": 1,
    "method Array.sortBy": 1, "method ByteBuffer.length": 1, "method ByteBuffer.push": 1, "method Bytes.concat": 1,
    "method Bytes.length": 1, "method File.read": 1, "method JSONValue.set": 1, "method Map.keys": 1,
    "method Map.update": 1, "method Option.map": 1, "method Option.okOrElse": 1, "method Regex.compile": 1,
    "method Regex.find": 1, "method Regex.findAll": 1, "method Regex.matches": 1, "method Result.map": 1,
    "method Set.length": 1, "method TOMLValue.toJson": 1, "method URL.fragment": 1, "method URL.host": 1,
    "method URL.path": 1, "method URL.port": 1, "method URL.query": 1, "method URL.scheme": 1,
    "method URL.toString": 2, "method bool.not": 1, "method enum.x": 1, "method float.floor": 2,
    "method int.atLeast": 3, "method int.atMost": 3, "method newtype.value": 2, "method record.f": 1,
    "method string.Trim": 1, "method string.length": 1, "method string.scalars": 3, "method string.toUpper": 1,
    "namespace": 8, "nominal with method_identity": 5, "operator Add": 1, "operator And": 1,
    "operator Coalesce": 1, "operator Plus": 3, "path": 24, "rounding_mode": 12,
    "row without `leaf` and `args`": 8,
}


def skip_counts():
    counts = collections.Counter()
    for path in sorted(VECTOR_DIR.glob("*.jsonl")):
        for line in path.read_text(encoding="utf-8").split("\n"):
            if not line.strip():
                continue
            row = json.loads(line, object_pairs_hook=unique_members, parse_int=LexInt, parse_float=LexFloat)
            try:
                check_row(row)
            except Unsupported as gap:
                counts[gap.what] += 1
            except Exception:  # judged by the file's own test
                pass
    return counts


class RunnerRules(unittest.TestCase):
    """How the runner treats overrides and rows it cannot run."""

    def test_outcomes(self):
        # A row whose own answer is not this runtime's (here: deliberately wrong).
        neg = {"leaf": "int_neg", "args": [rt.INT_MIN], "stop": {"code": "QRN4004", "message": "integer sums overflow"}}
        python_stop = {"code": "QRN4004", "message": "integer negation overflows"}
        cases = [
            ("own answer holds", {"leaf": "int_add", "args": [1, 2], "expect": 3}, None),
            ("own answer fails", {"leaf": "int_add", "args": [1, 2], "expect": 4}, "expected"),
            ("override holds", {**neg, "python": {"stop": python_stop, "why": "w"}}, None),
            ("stale override", {"leaf": "int_add", "args": [1, 2], "expect": 3, "python": {"expect": 3, "why": "w"}},
             "no longer differs"),
            ("wrong override", {**neg, "python": {"stop": {"code": "QRN4004", "message": "x"}, "why": "w"}},
             "(python override)"),
            ("wrong span", {"leaf": "int_add", "args": [rt.INT_MAX, 1],
                            "stop": {"code": "QRN4004", "message": "integer addition overflows", "span": "member"}}, "span"),
        ]
        for name, row, want in cases:
            with self.subTest(name):
                got = check_row(row)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(want, got)

    def test_skip_counts_are_pinned(self):
        self.assertEqual(dict(skip_counts()), PINNED_SKIPS)

    def test_rows_it_cannot_run_are_skipped(self):
        cases = [
            ({"leaf": "no_such_leaf", "args": [], "expect": 1}, Unsupported),
            ({"leaf": "render", "args": [{"bigint": "1"}], "expect": "1"}, Unsupported),
            ({"leaf": "render", "args": [{"brand_new_encoding": 1}], "expect": "1"}, Unsupported),
            ({"leaf": "binary_value", "args": ["Shl", 1, 2], "expect": 1}, Unsupported),
            ({"script": ["anything"]}, Unsupported),
            ({"leaf": "render", "args": [1], "expect": "1", "python": {"skip": "why"}}, Skipped),
        ]
        for row, raised in cases:
            with self.subTest(row=row), self.assertRaises(raised):
                check_row(row)
        with self.assertRaises(BadRow):
            check_row({"leaf": "render", "args": [2**64], "expect": "1"})
        with self.assertRaises(BadRow):
            check_row({"leaf": "int_neg", "args": [1], "expect": -1, "python": {"expect": 1}})


# ---- answer mode ------------------------------------------------------------
# For differential runs across engines: each row's answer written in the row
# encoding instead of checked. Floats as their bits, maps, sets and records
# by their pairs in order, the library kinds by their canonical texts; a kind
# the encoding has no form for as {"rendered": [kind, rendering]}.

def encode(v):
    t = type(v)
    if t is bool or t is str:
        return str(v) if t is str else v
    if t is int:
        return int(v)
    if t is float:
        return {"float_bits": f"{rt.qrn_f64_bits(v):016x}"}
    if v is rt.QRN_NULL:
        return None
    if v is rt.QRN_UNIT:
        return {"unit": None}
    if v is None:
        return {"none": None}
    if t in (rt.Some, rt.Ok, rt.Err):
        return {{rt.Some: "some", rt.Ok: "ok", rt.Err: "err"}[t]: encode(v.value)}
    if t is list:
        return [encode(x) for x in v]
    if t is rt.QrnMap:
        return {"map": [[encode(rt._key_to_value(k)), encode(x)] for k, x in v.entries]}
    if t is rt.QrnSet:
        return {"set": [encode(rt._key_to_value(k)) for k in v.items]}
    if t is rt.QrnBytes:
        return {"bytes": bytes(v.data).hex()}
    if t is rt.QrnByteBuffer:
        return {"byte_buffer": bytes(v.data).hex()}
    if t is rt.QrnUrl:
        return {"url": v.canonical}
    if t is rt.QrnRegex:
        return {"regex": v.pattern}
    if t is rt.QrnJson or t is rt.QrnJsonNumber:
        return {"json_text": rt._json_write_node(v)}
    if t is tuple and v and v[0] == "match":
        _, start, end, text, groups, named = v
        return {"match": {"end": end, "groups": list(groups), "named": [list(p) for p in named], "start": start,
                          "text": text}}
    if rt._is_quarn_record(v) and not rt._is_quarn_nominal_record(v):
        return {"record": [[src, encode(x)] for _, src, x in sorted(rt._record_pairs(v), key=lambda p: p[1])]}
    return {"rendered": [rt.qrn_kind(v), rt.qrn_render(v)]}


def answer_row(row) -> dict:
    """{"expect": v}, {"stop": {"code", "message"}}, or {"skip": why} for a row this runner does not answer."""
    leaf, args_json = row.get("leaf"), row.get("args")
    if leaf is None or args_json is None:
        return {"skip": "row without `leaf` and `args`"}
    try:
        if leaf in HOST_LEAVES:
            fn = lambda: HOST_LEAVES[leaf](row.get("host") or {})  # noqa: E731
        elif leaf in LEAVES:
            args = [decode(a, {}) for a in args_json]
            fn = lambda: LEAVES[leaf](*args)  # noqa: E731
        else:
            return {"skip": f"leaf {leaf}"}
    except (Unsupported, BadRow) as gap:
        return {"skip": str(gap)}
    try:
        answer = fn()
    except rt.QrnFault as fault:
        return {"stop": {"code": fault.code, "message": fault.message}}
    except Unsupported as gap:
        return {"skip": str(gap)}
    except Exception as e:  # a fault of this runtime: the other engines answer such a row
        return {"raised": f"{type(e).__name__}: {e}"}
    return {"expect": encode(answer)}


def answer_file(rows_path: str, answers_path: str) -> None:
    sys.setrecursionlimit(100_000)
    with open(rows_path, encoding="utf-8") as rows, open(answers_path, "w", encoding="utf-8") as out:
        for line in rows:
            try:
                row = json.loads(line, object_pairs_hook=unique_members, parse_int=LexInt, parse_float=LexFloat)
                answer = answer_row(row)
            except ValueError as e:
                answer = {"skip": f"bad JSON: {e}"}
            out.write(json.dumps(answer, ensure_ascii=False) + "\n")
            out.flush()


def tearDownModule():
    leaves = {w: n for w, n in Tally.unsupported.items() if w.startswith("leaf ")}
    others = {w: n for w, n in Tally.unsupported.items() if not w.startswith("leaf ")}
    detail = ", ".join(f"{what}: {n}" for what, n in sorted(others.items()))
    sys.stderr.write(
        f"\nvector rows: {Tally.ran} ran ({Tally.overridden} with a python answer), "
        f"{Tally.skipped_by_override} skipped by override, {sum(leaves.values())} rows of {len(leaves)} leaves "
        f"this runtime does not map, {sum(others.values())} by encoding or operator ({detail})\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--answer"]:  # --answer ROWS ANSWERS
        answer_file(sys.argv[2], sys.argv[3])
    else:
        unittest.main()
