"""The least runtime the json_values program text needs: the strings model's
routines, `Option` and `Result` values, and JSON trees read by Python's C
reader and written by its C writer: `JSON.parse`, `JSON.stringify` of a tree,
`asArray`, `get`, `asInt`, `asBool` and `length`. Numbers keep their text, as
the full runtime keeps it; objects are at most 128 deep. Every check the full
runtime makes on these values is made here too; a text the C reader refuses
or reads differently from the strict reader (constants, duplicate keys,
surrogate escapes, deeper nesting), a tree whose written text would need
mending, and any other kind of value are not modelled."""
import json
import re

from strings_rt import (Host, QRN_UNIT, QrnFault, QrnLoopBreak, QrnLoopContinue, QrnReturn, _kind,  # noqa: F401
                        qrn_add, qrn_array_join, qrn_condition, qrn_for_items, qrn_method_registry, qrn_range,
                        qrn_rem, qrn_render, qrn_run_defer, qrn_string_byte_length)
import strings_rt

_INT_MIN, _INT_MAX = -(2**63), 2**63 - 1
_MAX_DEPTH = 128


class Some:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


class Ok:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


class Err:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def qrn_impossible_match(value, span):
    raise QrnFault("QRN4006", "no `case` matched and no catch-all exists (§5)", span)


class _Number:
    __slots__ = ("lexeme", "int_value")

    def __init__(self, lexeme, int_value):
        self.lexeme, self.int_value = lexeme, int_value


class QrnJson:
    __slots__ = ("kind", "value")

    def __init__(self, kind, value=None):
        self.kind, self.value = kind, value


_NULL, _TRUE, _FALSE = QrnJson("null"), QrnJson("bool", True), QrnJson("bool", False)


class _NotModelled(Exception):
    pass


def _number(lexeme):
    value = int(lexeme)
    return QrnJson("number", _Number(lexeme, value if _INT_MIN <= value <= _INT_MAX else None))


def _float_number(lexeme):
    return QrnJson("number", _Number(lexeme, None))


def _constant(name):
    raise _NotModelled()


def _members(pairs):
    members = dict(pairs)
    if len(members) != len(pairs):
        raise _NotModelled()
    return members


def _tree(value, room):
    if not room:
        raise _NotModelled()
    t = type(value)
    if t is dict:
        return QrnJson("object", {k: _tree(value[k], room - 1) for k in sorted(value)})
    if t is list:
        return QrnJson("array", [_tree(v, room - 1) for v in value])
    if t is str:
        return QrnJson("string", value)
    if t is QrnJson:
        return value
    if value is None:
        return _NULL
    return _TRUE if value else _FALSE


def qrn_json_parse(text, span):
    if type(text) is not str:
        raise QrnFault("QRN5001", f"`JSON.parse` takes a string; got `{_kind(text)}` (§22)", span)
    if re.search(r"\\u[dD][89a-fA-F]", text):
        raise QrnFault("QRN5001", "surrogate escapes are not modelled", span)
    try:
        value = json.loads(text, parse_int=_number, parse_float=_float_number, parse_constant=_constant,
                           object_pairs_hook=_members)
        return Ok(_tree(value, _MAX_DEPTH + 1))
    except (ValueError, RecursionError, _NotModelled):
        raise QrnFault("QRN5001", "this JSON text is not modelled", span) from None


def _plain(node):
    if type(node) is not QrnJson:
        raise _NotModelled()
    if node.kind != "number":
        return node.value
    lexeme = node.value.lexeme
    if node.value.int_value is not None and str(node.value.int_value) == lexeme:
        return node.value.int_value
    raise _NotModelled()


_WRITE = json.encoder.c_make_encoder(None, _plain, json.encoder.c_encode_basestring, None, ":", ",", True, False,
                                     False)


def qrn_json_stringify(value):
    if type(value) is not QrnJson:
        raise QrnFault("QRN5001", f"`JSON.stringify` of `{_kind(value)}` is not modelled", (0, 0, 0))
    try:
        text = "".join(_WRITE(value, 0))
    except (_NotModelled, RecursionError):
        raise QrnFault("QRN5001", "this JSON tree is not modelled", (0, 0, 0)) from None
    if "\\b" in text or "\\f" in text:
        raise QrnFault("QRN5001", "this JSON tree is not modelled", (0, 0, 0))
    return Ok(text)


def _receiver(value, method, span):
    if type(value) is not QrnJson:
        raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `{method}` (or it lands in a later slice)", span)
    return value


def qrn_json_as_array(value, span):
    tree = _receiver(value, "asArray", span)
    return Some(list(tree.value)) if tree.kind == "array" else None


def qrn_json_as_int(value, span):
    tree = _receiver(value, "asInt", span)
    if tree.kind == "number" and tree.value.int_value is not None:
        return Some(tree.value.int_value)
    return None


def qrn_json_as_bool(value, span):
    tree = _receiver(value, "asBool", span)
    return Some(tree.value) if tree.kind == "bool" else None


def qrn_get(value, key, span):
    tree = _receiver(value, "get", span)
    if tree.kind != "object":
        return None
    if type(key) is not str:
        raise QrnFault("QRN5001", f"`JSONValue.get` takes a string key; got `{_kind(key)}`", span)
    found = tree.value.get(key)
    return None if found is None else Some(found)


def qrn_length(value, span):
    tree = _receiver(value, "length", span)
    return Some(len(tree.value)) if tree.kind in ("array", "object") else None


def qrn_eq(a, b, span=(0, 0, 0)):
    """Scalars as the strings model compares them, and options of scalars."""
    ta, tb = type(a), type(b)
    if ta is Some and tb is Some:
        return strings_rt.qrn_eq(a.value, b.value, span)
    if (a is None or ta is Some) and (b is None or tb is Some):
        return a is b
    return strings_rt.qrn_eq(a, b, span)
