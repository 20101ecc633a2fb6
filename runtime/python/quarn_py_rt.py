"""quarn_py_rt: the runtime module that every Python program emitted by quarn imports.

It carries the representation of Quarn values in Python, the runtime faults,
the hosts through which programs reach the world, rendering, checked
arithmetic, equality and ordering, callable values and the cooperative
scheduler of `concurrent` blocks. Names without a leading underscore are the
contract with emitted code; the rest is private to this module.
"""

from __future__ import annotations

import _signal
import _thread
import gc
import itertools
import math
import struct
import sys
import time

try:
    import posix as _posix  # what `os` is made of, loaded before any program
except ImportError:
    _posix = None


# ---------------------------------------------------------------------------
# Standard-library modules loaded at their first use
#
# Every bundle imports this module as it starts, most use little of the
# standard library, and loading all of it took longer than the rest of the
# start. Only interpreter built-ins and `struct` (which the float constants
# below need) are imported above; each other module is
# a `_Deferred` global that imports the module at its first attribute read
# and puts the module in its place, so that later reads find the module
# itself. Values the module makes for its own use at load (compiled
# patterns, the JSON writer) are deferred the same way.
# ---------------------------------------------------------------------------


class _Deferred:
    __slots__ = ("_qrn_global", "_qrn_make")

    def __init__(self, name, make):
        self._qrn_global = name
        self._qrn_make = make

    def __getattr__(self, attribute):
        value = self._qrn_make()
        globals()[self._qrn_global] = value
        return getattr(value, attribute)


def _deferred_module(global_name, module_name):
    def load():
        __import__(module_name)
        return sys.modules[module_name]

    return _Deferred(global_name, load)


dataclasses = _deferred_module("dataclasses", "dataclasses")
errno = _deferred_module("errno", "errno")
hashlib = _deferred_module("hashlib", "hashlib")
hmac = _deferred_module("hmac", "hmac")
inspect = _deferred_module("inspect", "inspect")
io = _deferred_module("io", "io")
json = _deferred_module("json", "json")
os = _deferred_module("os", "os")
pathlib = _deferred_module("pathlib", "pathlib")
re = _deferred_module("re", "re")
types = _deferred_module("types", "types")


def _deferred_pattern(global_name, pattern, ascii=False):
    return _Deferred(global_name, lambda: re.compile(pattern, re.ASCII if ascii else 0))


# ---------------------------------------------------------------------------
# Value classes
#
# What `dataclass(frozen=..., eq=..., slots=True)` makes of a class, for the
# runtime's own value classes: made here, since loading `dataclasses` loads
# `inspect` and half the standard library with it.
# ---------------------------------------------------------------------------


class _FrozenInstanceError(AttributeError):
    pass


class _Field:
    """A field's default that takes no part in equality, hashing or repr."""

    __slots__ = ("default",)

    def __init__(self, default):
        self.default = default


_MISSING_DEFAULT = object()
_REPR_RUNNING = set()


def _value_class(frozen=True, eq=True):
    def make(cls):
        names = tuple(cls.__dict__.get("__annotations__", {}))
        namespace = {k: v for k, v in cls.__dict__.items() if k not in names and k not in ("__dict__", "__weakref__")}
        defaults, compared = {}, []
        for name in names:
            default = cls.__dict__.get(name, _MISSING_DEFAULT)
            if type(default) is _Field:
                defaults[name] = default.default
            else:
                if default is not _MISSING_DEFAULT:
                    defaults[name] = default
                compared.append(name)
        namespace["__slots__"] = names
        namespace["__match_args__"] = names
        params = ", ".join(f"{n}=__qrn_default_{n}" if n in defaults else n for n in names)
        if frozen:
            sets = "".join(f"    __qrn_set(self, {n!r}, {n})\n" for n in names)
        else:
            sets = "".join(f"    self.{n} = {n}\n" for n in names)
        scope = {f"__qrn_default_{n}": v for n, v in defaults.items()}
        scope["__qrn_set"] = object.__setattr__
        source = f"def __init__(self, {params}):\n{sets or '    pass'}\n" if names else "def __init__(self):\n    pass\n"
        exec(source, scope)
        namespace.setdefault("__init__", scope["__init__"])
        if "__repr__" not in namespace:
            namespace["__repr__"] = _value_repr(compared)
        if eq and "__eq__" not in namespace:
            exec("def __eq__(self, other):\n"
                 "    if other.__class__ is self.__class__:\n"
                 f"        return ({''.join(f'self.{n}, ' for n in compared)}) == "
                 f"({''.join(f'other.{n}, ' for n in compared)})\n"
                 "    return NotImplemented\n", scope)
            namespace["__eq__"] = scope["__eq__"]
            if frozen:
                exec(f"def __hash__(self):\n    return hash(({''.join(f'self.{n}, ' for n in compared)}))\n", scope)
                namespace["__hash__"] = scope["__hash__"]
            else:
                namespace["__hash__"] = None
        if frozen:
            namespace["__setattr__"] = _frozen_setattr
            namespace["__delattr__"] = _frozen_delattr
        made = type(cls)(cls.__name__, cls.__bases__, namespace)
        made.__qualname__ = cls.__qualname__
        return made

    return make


def _value_repr(names):
    def __repr__(self):
        key = id(self)
        if key in _REPR_RUNNING:
            return "..."
        _REPR_RUNNING.add(key)
        try:
            return self.__class__.__qualname__ + "(" + ", ".join(f"{n}={getattr(self, n)!r}" for n in names) + ")"
        finally:
            _REPR_RUNNING.discard(key)

    return __repr__


def _frozen_setattr(self, name, value):
    raise _FrozenInstanceError(f"cannot assign to field {name!r}")


def _frozen_delattr(self, name):
    raise _FrozenInstanceError(f"cannot delete field {name!r}")


# ---------------------------------------------------------------------------
# Core values and faults
#
# Ints, floats and bools are told apart by exact type everywhere (`type(x) is
# int`), so a Python bool never passes for an int.
# ---------------------------------------------------------------------------

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1
I128_MIN = -(2**127)
I128_MAX = 2**127 - 1
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1
STRUCT_FUEL = 100_000
STRUCT_DEPTH = 128
QRN_ANONYMOUS_VARIADIC_TAIL_KW = "__qrn_variadic_tail__"
_NO_SPAN = (0, 0, 0)

# ---- generated from the toolchain's tables by tools/runtime_tables; do not edit
#
# The run-time diagnostic codes (codes.def).
_FAULT_INDEX = "QRN4001"
_FAULT_DIV_ZERO = "QRN4002"
_FAULT_RANGE_STEP = "QRN4003"
_FAULT_OVERFLOW = "QRN4004"
_FAULT_NEG_EXPONENT = "QRN4005"
_FAULT_MATCH_MISS = "QRN4006"
_FAULT_ASSERT = "QRN4007"
_FAULT_EARLY_READ = "QRN4008"
_FAULT_MAP_DUP_KEY = "QRN4601"
_GUARD_UNIMPLEMENTED = "QRN5099"
_GUARD_TYPE = "QRN5001"
_GUARD_UNBOUND = "QRN5002"
_GUARD_IMMUTABLE = "QRN5003"
_GUARD_ARITY = "QRN5004"
_GUARD_NOT_CALLABLE = "QRN5005"
_GUARD_NO_FIELD = "QRN5006"
_GUARD_COMPARE = "QRN5007"
_GUARD_REDECLARE = "QRN5008"
_GUARD_RECURSION = "QRN5009"
_EXTERN_DECL = "QRN5030"
_EXTERN_ABI_TYPE = "QRN5031"
_EXTERN_REPLAY = "QRN5032"
#
# The kinds equality refuses on either side, by kind name, with the rank
# that decides which of two refused operands names the refusal (value_kinds.def).
_EQUALITY_REFUSAL = {
    "Map": 0,
    "Set": 1,
    "File": 2,
    "Regex": 3,
    "TOMLValue": 4,
    "function": 5,
    "range": 6,
    "JSONValue": 7,
    "ByteBuffer": 8,
}
#
# The builtin methods of each receiver kind (builtins.def), by kind name and
# method name: the parameter names (the receiver's not among them), the
# least and the most arguments (None: no most), and the markers (m: changes
# its receiver; c: calls a function value; h: acts through the host).
_RECEIVER_METHOD_ROWS = {
    ("Array", "map"): (("f",), 1, 1, "c"),
    ("Array", "filter"): (("f",), 1, 1, "c"),
    ("Array", "reduce"): (("initial", "f"), 2, 2, "c"),
    ("JSONValue", "kind"): ((), 0, 0, ""),
    ("JSONValue", "isNull"): ((), 0, 0, ""),
    ("JSONValue", "asString"): ((), 0, 0, ""),
    ("JSONValue", "asBool"): ((), 0, 0, ""),
    ("JSONValue", "asInt"): ((), 0, 0, ""),
    ("JSONValue", "numberText"): ((), 0, 0, ""),
    ("JSONValue", "get"): (("key",), 1, 1, ""),
    ("JSONValue", "at"): (("index",), 1, 1, ""),
    ("JSONValue", "length"): ((), 0, 0, ""),
    ("JSONValue", "asArray"): ((), 0, 0, ""),
    ("JSONValue", "keys"): ((), 0, 0, ""),
    ("JSONValue", "values"): ((), 0, 0, ""),
    ("Bytes", "decodeUtf8"): ((), 0, 0, ""),
    ("Bytes", "toHex"): ((), 0, 0, ""),
    ("Bytes", "toBase64"): ((), 0, 0, ""),
    ("Bytes", "length"): ((), 0, 0, ""),
    ("Bytes", "isEmpty"): ((), 0, 0, ""),
    ("Bytes", "get"): (("index",), 1, 1, ""),
    ("Bytes", "slice"): (("start", "end"), 2, 2, ""),
    ("Bytes", "toArray"): ((), 0, 0, ""),
    ("ByteBuffer", "length"): ((), 0, 0, ""),
    ("ByteBuffer", "get"): (("index",), 1, 1, ""),
    ("ByteBuffer", "set"): (("index", "value"), 2, 2, "m"),
    ("ByteBuffer", "fill"): (("start", "length", "value"), 3, 3, "m"),
    ("ByteBuffer", "copy"): (("source", "sourceStart", "targetStart", "length"), 4, 4, "m"),
    ("ByteBuffer", "toBytes"): ((), 0, 0, ""),
    ("Path", "join"): (("child",), 1, 1, ""),
    ("Path", "parent"): ((), 0, 0, ""),
    ("Path", "fileName"): ((), 0, 0, ""),
    ("Path", "extension"): ((), 0, 0, ""),
    ("Path", "withExtension"): (("ext",), 1, 1, ""),
    ("Path", "normalize"): ((), 0, 0, ""),
    ("Path", "toString"): ((), 0, 0, ""),
    ("Regex", "isMatch"): (("text",), 1, 1, ""),
    ("Regex", "find"): (("text",), 1, 1, ""),
    ("Regex", "findAll"): (("text",), 1, 1, ""),
    ("Regex", "split"): (("text",), 1, 1, ""),
    ("Regex", "replaceAll"): (("text", "replacement"), 2, 2, ""),
    ("URL", "scheme"): ((), 0, 0, ""),
    ("URL", "host"): ((), 0, 0, ""),
    ("URL", "path"): ((), 0, 0, ""),
    ("URL", "query"): ((), 0, 0, ""),
    ("URL", "fragment"): ((), 0, 0, ""),
    ("URL", "toString"): ((), 0, 0, ""),
    ("Date", "toIso"): ((), 0, 0, ""),
    ("Date", "addDays"): (("days",), 1, 1, ""),
    ("Date", "year"): ((), 0, 0, ""),
    ("Date", "month"): ((), 0, 0, ""),
    ("Date", "day"): ((), 0, 0, ""),
    ("BigInt", "toString"): (("radix",), 1, 1, ""),
    ("BigInt", "toInt"): ((), 0, 0, ""),
    ("BigInt", "div"): (("other",), 1, 1, ""),
    ("BigInt", "mod"): (("other",), 1, 1, ""),
    ("Decimal", "toString"): ((), 0, 0, ""),
    ("Decimal", "scale"): ((), 0, 0, ""),
    ("Decimal", "toInt"): ((), 0, 0, ""),
    ("Decimal", "round"): (("scale", "mode"), 1, 2, ""),
    ("Decimal", "div"): (("other", "scale", "mode"), 2, 3, ""),
    ("Array", "push"): (("x",), 1, 1, "m"),
    ("Array", "pop"): ((), 0, 0, "m"),
    ("Array", "clear"): ((), 0, 0, "m"),
    ("Array", "reverse"): ((), 0, 0, "m"),
    ("Array", "insert"): (("index", "value"), 2, 2, "m"),
    ("Array", "removeAt"): (("index",), 1, 1, "m"),
    ("Array", "sort"): ((), 0, 0, "m"),
    ("Array", "sortBy"): (("f",), 1, 1, "cm"),
    ("Array", "retain"): (("f",), 1, 1, "cm"),
    ("Array", "get"): (("i",), 1, 1, ""),
    ("Array", "slice"): (("start", "end"), 2, 2, ""),
    ("Array", "join"): (("sep",), 1, 1, ""),
    ("Array", "indexOf"): (("x",), 1, 1, ""),
    ("Array", "sorted"): ((), 0, 0, ""),
    ("Array", "sortedBy"): (("f",), 1, 1, "c"),
    ("Map", "insert"): (("k", "v"), 2, 2, "m"),
    ("Map", "get"): (("k",), 1, 1, ""),
    ("Map", "getOr"): (("k", "default"), 2, 2, ""),
    ("Map", "remove"): (("k",), 1, 1, "m"),
    ("Map", "containsKey"): (("k",), 1, 1, ""),
    ("Map", "isEmpty"): ((), 0, 0, ""),
    ("Map", "clear"): ((), 0, 0, "m"),
    ("Map", "update"): (("k", "initial", "f"), 3, 3, "cm"),
    ("Map", "mapValues"): (("f",), 1, 1, "c"),
    ("Map", "filter"): (("f",), 1, 1, "c"),
    ("Set", "add"): (("x",), 1, 1, "m"),
    ("Set", "remove"): (("x",), 1, 1, "m"),
    ("Set", "contains"): (("x",), 1, 1, ""),
    ("Set", "isEmpty"): ((), 0, 0, ""),
    ("Set", "toArray"): ((), 0, 0, ""),
    ("Set", "union"): (("other",), 1, 1, ""),
    ("Set", "intersection"): (("other",), 1, 1, ""),
    ("Set", "difference"): (("other",), 1, 1, ""),
    ("Set", "clear"): ((), 0, 0, "m"),
    ("string", "scalars"): ((), 0, 0, ""),
    ("string", "startsWith"): (("prefix",), 1, 1, ""),
    ("string", "endsWith"): (("suffix",), 1, 1, ""),
    ("string", "contains"): (("sub",), 1, 1, ""),
    ("string", "indexOf"): (("sub",), 1, 1, ""),
    ("string", "lastIndexOf"): (("sub",), 1, 1, ""),
    ("string", "codePointAt"): (("i",), 1, 1, ""),
    ("string", "trim"): ((), 0, 0, ""),
    ("string", "trimStart"): ((), 0, 0, ""),
    ("string", "trimEnd"): ((), 0, 0, ""),
    ("string", "split"): (("sep",), 1, 1, ""),
    ("string", "byteLength"): ((), 0, 0, ""),
    ("string", "slice"): (("start", "end"), 2, 2, ""),
    ("string", "replace"): (("old", "new"), 2, 2, ""),
    ("int", "atLeast"): (("min",), 1, 1, ""),
    ("int", "atMost"): (("max",), 1, 1, ""),
    ("Option", "okOr"): (("error",), 1, 1, ""),
    ("Option", "okOrElse"): (("f",), 1, 1, "c"),
    ("Option", "map"): (("f",), 1, 1, "c"),
    ("Option", "flatMap"): (("f",), 1, 1, "c"),
    ("Result", "map"): (("f",), 1, 1, "c"),
    ("Result", "flatMap"): (("f",), 1, 1, "c"),
    ("File", "read"): ((), 0, 0, "h"),
    ("File", "write"): (("s",), 1, 1, "h"),
    ("File", "close"): ((), 0, 0, "h"),
    ("newtype", "value"): ((), 0, 0, ""),
}
# ---- end of the generated tables


class _QrnUnit:
    __slots__ = ()

    def __repr__(self) -> str:
        return "()"

    __str__ = __repr__


class _QrnNull:
    __slots__ = ()

    def __repr__(self) -> str:
        return "null"

    __str__ = __repr__


QRN_UNIT = _QrnUnit()
QRN_NULL = _QrnNull()


class _NoTraceValue:
    __slots__ = ()


_NO_TRACE_VALUE = _NoTraceValue()


@_value_class()
class Some:
    value: object


@_value_class()
class Ok:
    value: object


@_value_class()
class Err:
    value: object


@_value_class()
class QrnNewtype:
    newtype_id: str
    value: object
    method_identity: str | None = _Field(None)


@_value_class()
class QrnEnum:
    enum_id: str
    variant: str
    variant_index: int
    payloads: tuple = ()
    method_identity: str | None = _Field(None)


@_value_class()
class QrnFile:
    host: object
    handle: int


@_value_class()
class QrnBytes:
    data: bytes


@_value_class(frozen=False, eq=False)
class QrnByteBuffer:
    data: bytearray


@_value_class(eq=False)
class QrnTemplate:
    tag: str
    parts: tuple
    values: tuple
    normalized: str


class QrnFloatKey:
    """A float inside a key: 0.0 and -0.0 are one key, a NaN matches nothing."""

    __slots__ = ("bits", "value")

    def __init__(self, bits: int, value: float):
        object.__setattr__(self, "bits", bits)
        object.__setattr__(self, "value", value)

    def __setattr__(self, name, value):
        raise AttributeError("QrnFloatKey is immutable")

    def __eq__(self, other):
        if not isinstance(other, QrnFloatKey):
            return NotImplemented
        return self.value == other.value

    def __hash__(self):
        if self.value != self.value:
            return hash(("f64", self.bits))
        return hash(("f64", self.value))

    def __repr__(self) -> str:
        return f"QrnFloatKey({self.bits:#018x})"


class QrnMap:
    """Entries are (key snapshot, value) pairs in insertion order. `index` maps
    a snapshot to the number its entry was indexed under and covers the first
    `indexed` entries; `removed` holds, sorted, the numbers of the entries
    removed since, so that an entry's position is its number less the removed
    numbers below it. The routines of this module keep the index whole.
    Written out rather than as a dataclass: its constructor is half the cost."""

    __slots__ = ("entries", "index", "indexed", "removed")

    def __init__(self, entries=None):
        self.entries = [] if entries is None else entries
        self.index = {}
        self.indexed = 0
        self.removed = []

    def __eq__(self, other):
        return self.entries == other.entries if type(other) is QrnMap else NotImplemented

    __hash__ = None

    def __repr__(self):
        return f"QrnMap(entries={self.entries!r})"


class QrnSet:
    """Items are key snapshots in insertion order, indexed as a map's entries,
    except that a removal leaves a hole (`_HOLE`) in `_items`, counted by
    `holes`, so that removing costs no shift of the items after it: an index
    number is the item's place in `_items`, and `removed` stays empty.
    `items` closes the holes (and drops the index) before it gives the list."""

    __slots__ = ("_items", "index", "indexed", "removed", "holes")

    def __init__(self, items=None):
        self._items = [] if items is None else items
        self.index = {}
        self.indexed = 0
        self.removed = []
        self.holes = 0

    @property
    def items(self):
        if self.holes:
            _close_holes(self)
        return self._items

    def __eq__(self, other):
        return self.items == other.items if type(other) is QrnSet else NotImplemented

    __hash__ = None

    def __repr__(self):
        return f"QrnSet(items={self.items!r})"


@_value_class()
class QrnRange:
    """Iterable: its values in order, stopping at the bound and before the next
    value would leave the int range, so walking it never overflows."""

    lo: int
    hi: int
    inclusive: bool
    step: int

    def __iter__(self):
        lo, hi, inclusive, step = self.lo, self.hi, self.inclusive, self.step
        if (type(lo) is int and type(hi) is int and type(step) is int and step != 0
                and INT_MIN <= lo <= INT_MAX and INT_MIN <= hi <= INT_MAX):
            # Every value visited lies between the bounds, so none can leave
            # the int range: Python's range visits the same values.
            if inclusive:
                hi = hi + 1 if step > 0 else hi - 1
            return iter(range(lo, hi, step))
        return self._walk()

    def _walk(self):
        lo, hi, inclusive, step = self.lo, self.hi, self.inclusive, self.step
        if step == 0:
            qrn_fault(_FAULT_RANGE_STEP, "range step must not be zero (§10)", _NO_SPAN)
        value = lo
        if step > 0:
            while value < hi or (inclusive and value == hi):
                yield value
                value += step
                if value > INT_MAX:
                    return
        else:
            while value > hi or (inclusive and value == hi):
                yield value
                value += step
                if value < INT_MIN:
                    return


@_value_class()
class QrnJsonNumber:
    lexeme: str
    int_value: int | None


@_value_class()
class QrnJson:
    kind: str
    value: object = None


def _json_node_inits():
    """Constructors of the JSON node classes that set their slots directly:
    a frozen class's own sets each field through object.__setattr__ by name,
    and readers build a node per value. The classes stay frozen."""
    set_lexeme, set_int_value = QrnJsonNumber.lexeme.__set__, QrnJsonNumber.int_value.__set__
    set_kind, set_value = QrnJson.kind.__set__, QrnJson.value.__set__

    def number_init(self, lexeme, int_value):
        set_lexeme(self, lexeme)
        set_int_value(self, int_value)

    def node_init(self, kind, value=None):
        set_kind(self, kind)
        set_value(self, value)
    return number_init, node_init


QrnJsonNumber.__init__, QrnJson.__init__ = _json_node_inits()


@_value_class()
class QrnJsonParseErrorRecord:
    _q_636f6c756d6e: int
    _q_6c696e65: int
    _q_6d657373616765: str


QrnJsonParseErrorRecord.__quarn_record_fields__ = (
    ("_q_636f6c756d6e", "column"),
    ("_q_6c696e65", "line"),
    ("_q_6d657373616765", "message"),
)


@_value_class()
class QrnRegex:
    pattern: str
    compiled: object


@_value_class()
class QrnToml:
    value: object


@_value_class()
class QrnUrl:
    canonical: str
    scheme_value: str
    host_value: str | None
    path_value: str
    query_value: tuple
    fragment_value: str | None


@_value_class()
class ExternSandboxPolicy:
    module: str
    kind: str
    artifact_path: str | None
    fuel: int | None
    memory_bytes: int | None


@_value_class(eq=False)
class QrnExternFunction:
    """An extern function as a value; calls are answered by the host's replay store."""

    module: str
    function: str
    span: tuple

    def __call__(self, host, *args):
        # The call counts towards the depth only while it lasts, and the host
        # answers without calling back: only entering it at the limit faults.
        if host.call_depth >= CALL_DEPTH_LIMIT:
            host.call_depth_fault(self.span)
        try:
            return host.extern_call(self.module, self.function, args)
        except ValueError as error:
            qrn_fault(_EXTERN_REPLAY, str(error), self.span)


class _FrozenSignal(Exception):
    """An exception whose own fields cannot be reassigned once raised."""

    _fields: tuple = ()

    def __setattr__(self, name, value):
        if name in self._fields and hasattr(self, name):
            raise AttributeError(f"{type(self).__name__}.{name} is immutable")
        super().__setattr__(name, value)


class QrnFault(_FrozenSignal):
    """A runtime fault or guard: a value-core code, its message and the source span."""

    _fields = ("code", "message", "span")

    def __init__(self, code: str, message: str, span: tuple):
        super().__init__(code, message, span)
        self.code = code
        self.message = message
        self.span = span

    def __str__(self) -> str:
        return f"{self.code}: {self.message}"

    def to_json(self) -> dict:
        file, lo, hi = self.span
        return {"code": self.code, "message": self.message, "span": {"file": file, "lo": lo, "hi": hi}}


# The control signals are raised once per `return`, `break` and `continue`
# that leaves a block: a fresh signal has none of its fields yet, so its
# constructor sets them past the guard of `_FrozenSignal.__setattr__`.
_exception_init = Exception.__init__
_set_field = object.__setattr__


class QrnReturn(_FrozenSignal):
    _fields = ("value",)

    def __init__(self, value):
        _exception_init(self)
        _set_field(self, "value", value)


class QrnLoopBreak(_FrozenSignal):
    _fields = ("label", "value")

    def __init__(self, label=None, value=QRN_UNIT):
        _exception_init(self)
        _set_field(self, "label", label)
        _set_field(self, "value", value)


class QrnLoopContinue(_FrozenSignal):
    _fields = ("label",)

    def __init__(self, label=None):
        _exception_init(self)
        _set_field(self, "label", label)


def qrn_fault(code: str, message: str, span: tuple):
    raise QrnFault(code, message, span)


_record_classes: dict = {}


def _record_class_for_fields(fields, record_id=None, method_identity=None):
    fields = tuple((str(py), str(src)) for py, src in fields)
    cache_key = (record_id, fields, method_identity)
    cls = _record_classes.get(cache_key)
    if cls is None:
        namespace = {"__quarn_record_fields__": fields}
        if record_id is not None:
            namespace["__quarn_record_id__"] = record_id
        if method_identity is not None:
            namespace["__quarn_method_identity__"] = method_identity
        cls = dataclasses.make_dataclass(
            f"QuarnRecord{len(_record_classes)}",
            [(py, object) for py, _ in fields],
            namespace=namespace,
            frozen=True,
            slots=True,
        )
        _record_classes[cache_key] = cls
    return cls


def _is_quarn_record(value) -> bool:
    return isinstance(getattr(value, "__quarn_record_fields__", None), tuple)


def _is_quarn_nominal_record(value) -> bool:
    return _is_quarn_record(value) and isinstance(getattr(value, "__quarn_record_id__", None), str)


def _is_quarn_newtype(value) -> bool:
    return isinstance(value, QrnNewtype)


def _is_quarn_enum(value) -> bool:
    return isinstance(value, QrnEnum)


def _record_pairs(value):
    """(Python name, source name, field value) of a record in declaration order."""
    return [(py, src, getattr(value, py)) for py, src in value.__quarn_record_fields__]


_KIND_BY_CLASS = {
    list: "Array",
    QrnFile: "File",
    QrnBytes: "Bytes",
    QrnByteBuffer: "ByteBuffer",
    QrnMap: "Map",
    QrnSet: "Set",
    QrnRange: "range",
    QrnExternFunction: "function",
    QrnJson: "JSONValue",
    QrnRegex: "Regex",
    QrnToml: "TOMLValue",
    QrnUrl: "URL",
    QrnTemplate: "template",
}


def qrn_kind(value) -> str:
    t = type(value)
    if t is bool:
        return "bool"
    if t is int:
        return "int"
    if t is float:
        return "float"
    if isinstance(value, str):
        return "string"
    if value is QRN_UNIT:
        return "()"
    if value is QRN_NULL:
        return "null"
    if value is None or t is Some:
        return "Option"
    if t is Ok or t is Err:
        return "Result"
    kind = _KIND_BY_CLASS.get(t)
    if kind is not None:
        return kind
    if t is QrnComposed or t is QrnHostCallable or t is QrnBoundBuiltin:
        return "function"
    if isinstance(value, list):
        return "Array"
    if isinstance(value, QrnEnum):
        return "enum"
    if isinstance(value, QrnNewtype):
        return "newtype"
    if _is_quarn_record(value):
        return "record"
    if callable(value) and not isinstance(value, type):
        return "function"  # a lambda, a function, a cooperative or bound method
    return "unknown"


def qrn_try(value, span):
    if type(value) is Ok:
        return value.value
    if type(value) is Err:
        raise QrnReturn(value)
    qrn_fault(_GUARD_TYPE, f"`?` requires a `Result`, found `{qrn_kind(value)}` (§13)", span)


def qrn_return(value):
    raise QrnReturn(value)


def qrn_impossible_match(value, span):
    # A `match` no case of which matched: the interpreter's stop, word for word.
    qrn_fault(_FAULT_MATCH_MISS, "no `case` matched and no catch-all exists (§5)", span)


def qrn_immutable_assignment(name, span):
    if not isinstance(name, str):
        qrn_fault(_GUARD_TYPE, "immutable assignment metadata is malformed", span)
    qrn_fault(_GUARD_IMMUTABLE, f"`{name}` is not `let mut` and cannot be assigned", span)


_BUDGET_MESSAGE = "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels"


class _StructBudget:
    """The node and depth allowance of one walk over nested values."""

    __slots__ = ("fuel",)

    def __init__(self):
        self.fuel = STRUCT_FUEL

    def consume(self, depth: int, span: tuple) -> None:
        if self.fuel <= 0 or depth > STRUCT_DEPTH:
            qrn_fault(_GUARD_COMPARE, _BUDGET_MESSAGE, span)
        self.fuel -= 1


# ---------------------------------------------------------------------------
# Hosts, trace lines and files
# ---------------------------------------------------------------------------

_ENTRY_FIELDS = (("_q_6b696e64", "kind"), ("_q_6e616d65", "name"), ("_q_73697a654279746573", "sizeBytes"))


def _dir_entry(kind: str, name: str, size):
    return _record_class_for_fields(_ENTRY_FIELDS)(kind, name, None if size is None else Some(size))


def _print_guard(value, span):
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, "`print` is string-only; interpolate instead (§22.2)", span)


def _file_write_guard(value, span):
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, f"`file.write` takes a `string`, found `{qrn_kind(value)}`", span)


def _open_guard(path, span):
    if not isinstance(path, str):
        qrn_fault(_GUARD_TYPE, f"`open` takes a `string`, found `{qrn_kind(path)}`", span)


# The call depth: every emitted function and lambda raises `Host.call_depth`
# on entry and puts it back on return; entering at the limit faults, as the
# interpreter stops the call that would be the 1001st active one.
CALL_DEPTH_LIMIT = 1000
_CALL_DEPTH_MESSAGE = f"call depth exceeded the recursion limit of {CALL_DEPTH_LIMIT}"

# Python's own limit counts every frame, runtime routines and lambdas
# included. A Quarn call takes at most this many Python frames (a call
# through a runtime callback routine and a host callable takes six; a
# default thunk or an argument lambda one more each), and frames that call
# user code take at most this many bytes of the C stack each (measured on
# CPython 3.11: generator chains, calls with unpacked arguments,
# constructors).
_FRAMES_PER_CALL = 8
_STACK_BYTES_PER_FRAME = 800
_STACK_RESERVE = 1 << 20


def _raise_python_recursion_limit():
    """Python's recursion limit raised to hold CALL_DEPTH_LIMIT calls of the
    deepest frame form, as far as the main thread's stack holds them."""
    wanted = (CALL_DEPTH_LIMIT + 1) * _FRAMES_PER_CALL + 1000
    try:
        import resource
        soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
        if soft != resource.RLIM_INFINITY:
            wanted = min(wanted, max(0, soft - _STACK_RESERVE) // _STACK_BYTES_PER_FRAME)
    except (ImportError, ValueError, OSError):
        pass
    if wanted > sys.getrecursionlimit():
        sys.setrecursionlimit(wanted)


def _main_inputs_problem(args, stdin_text):
    """Why the arguments or the input of an explicit `main` cannot be strings,
    or None: the first argument that is not UTF-8 (1-based), then input that
    is not or cannot be read."""
    for i, arg in enumerate(args or ()):
        if not isinstance(arg, str):
            continue
        try:
            arg.encode("utf-8")
            continue
        except UnicodeEncodeError:
            pass
        try:
            raw = arg.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            raw = arg.encode("utf-8", "surrogatepass")
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError as error:
            return f"argument {i + 1} is not valid UTF-8 (invalid byte at offset {error.start})"
    if type(stdin_text) is _UnreadableInput:
        return stdin_text.message
    return None


_NOT_UTF8 = "stream did not contain valid UTF-8"


def _os_error_text(number):
    """The system's text of an error number as every engine writes it:
    "No such file or directory (os error 2)"."""
    return f"{os.strerror(number)} (os error {number})"


def _os_error_message(error):
    """What a program sees of a failed file operation: the system's text of
    the error, never Python's, which names the absolute path."""
    if isinstance(error, OSError) and error.errno:
        return _os_error_text(error.errno)
    if isinstance(error, RuntimeError):
        return _os_error_text(errno.ELOOP)  # a link loop met while resolving
    if isinstance(error, ValueError):
        return _os_error_text(errno.EINVAL)  # a NUL byte in the path, which no system call takes
    return str(error)


def _cannot(verb, path, number):
    """A failed file operation of the in-memory table, as the system would
    answer it."""
    return f"cannot {verb} `{path}`: {_os_error_text(number)}"


def _fs_error(verb, path, error):
    """A failed file operation as the program sees it: the operation, the
    path as the program gave it, and the system's text of the error."""
    return f"cannot {verb} `{path}`: {_os_error_message(error)}"


class Host:
    """The trace host: an in-memory file table and input text, every effect recorded.

    File contents are texts; bytes written through `fs_write_bytes` that are
    not UTF-8 are kept as bytes, so they read back unchanged as bytes and a
    text read of them fails instead of returning altered text.
    """

    def __init__(self, stdin_text="", files=None, extern_replay=None, extern_policies=None):
        self.call_depth = 0
        _raise_python_recursion_limit()
        self._stdin_text = stdin_text
        self.stdout = []
        self.defer_errors = []
        self._files = dict(files) if files is not None else {}
        self._open = {}
        self._next_handle = 0
        self._extern_replay_text = extern_replay if extern_replay is not None else ""
        self._extern_policies_text = extern_policies
        # Built before user code runs: a bad replay or policy text stops the program here.
        self._extern_store = ExternReplayStore.parse_jsonl(self._extern_replay_text, extern_policies)

    def call_depth_fault(self, span):
        raise QrnFault(_GUARD_RECURSION, _CALL_DEPTH_MESSAGE, span)

    # A lambda's call counts towards the depth as a function's does. Its
    # body is one expression, so the count is taken in two calls around it:
    # `host.leave_lambda(host.enter_lambda(span) or BODY)`.
    def enter_lambda(self, span):
        depth = self.call_depth
        if depth >= CALL_DEPTH_LIMIT:
            raise QrnFault(_GUARD_RECURSION, _CALL_DEPTH_MESSAGE, span)
        self.call_depth = depth + 1

    def leave_lambda(self, value):
        self.call_depth -= 1
        return value

    def lambda_value(self, body):
        """The value of a lambda whose body holds `?`: an `Err` that `?`
        returns early is the lambda's own value."""
        try:
            return body()
        except QrnReturn as early:
            return early.value

    def lambda_value__co(self, body):
        """`lambda_value` in cooperative code, the body perhaps a generator
        function."""
        try:
            return (yield from _thunk_call(body, (), None))
        except QrnReturn as early:
            return early.value

    def main_inputs_refusal(self, args):
        """The trace line of a run whose explicit `main` cannot get its
        arguments or input as strings, or None."""
        problem = _main_inputs_problem(args, self._stdin_text)
        if problem is None:
            return None
        return self.trace_fault(QrnFault(_GUARD_UNIMPLEMENTED, problem, _NO_SPAN))

    def extern_call(self, module, function, args):
        return self._extern_store.call(module, function, tuple(args))

    def input(self):
        if type(self._stdin_text) is _UnreadableInput:
            qrn_fault(_GUARD_UNIMPLEMENTED, self._stdin_text.message, _NO_SPAN)
        return self._stdin_text

    def print(self, value, span):
        _print_guard(value, span)
        self.stdout.append(value)
        return QRN_UNIT

    def _is_directory(self, path):
        """Whether the table holds files below `path` (the working directory
        always is one): its directories are those of its files' paths."""
        path = path.rstrip("/")
        if path in ("", "."):
            return True
        path += "/"
        return any(name.startswith(path) for name in self._files)

    def _missing_place(self, path):
        """Why a new file at `path` cannot be made: the system's error for a
        directory there, a file where its directory should be, or no such
        directory; None when it can."""
        if self._is_directory(path):
            return _cannot("write", path, 21)
        directory = path.rpartition("/")[0]
        if directory in ("", "."):
            return None
        if directory in self._files:
            return _cannot("write", path, 20)
        return None if self._is_directory(directory) else _cannot("write", path, 2)

    def open_file(self, path, span):
        _open_guard(path, span)
        if path not in self._files and not self._is_directory(path):
            return Err(f"cannot open `{path}`: not found")
        self._next_handle += 1
        self._open[self._next_handle] = (path, False)
        return Ok(QrnFile(self, self._next_handle))

    def read_file(self, handle):
        entry = self._open.get(handle)
        if entry is None:
            return Err("file is not open")
        path, closed = entry
        if closed:
            return Err("file is closed")
        contents = self._files.get(path)
        if not isinstance(contents, str):
            if contents is not None:
                return Err(_NOT_UTF8)
            return Err(_cannot("read", path, 21 if self._is_directory(path) else 2))
        return Ok(contents)

    def write_file(self, handle, value, span):
        _file_write_guard(value, span)
        entry = self._open.get(handle)
        if entry is None:
            return Err("file is not open")
        path, closed = entry
        if closed:
            return Err("file is closed")
        if path not in self._files and self._is_directory(path):
            return Err(_cannot("write", path, 21))
        self._files[path] = value
        return Ok(QRN_UNIT)

    def close_file(self, handle):
        entry = self._open.get(handle)
        if entry is not None:
            self._open[handle] = (entry[0], True)

    def fs_read_text(self, path):
        opened = self.open_file(path, _NO_SPAN)
        if type(opened) is Err:
            return opened
        handle = opened.value.handle
        result = self.read_file(handle)
        self.close_file(handle)
        return result

    def fs_write_text(self, path, text):
        opened = self.open_file(path, _NO_SPAN)
        if type(opened) is Err:
            # Nothing to open: the file is created as `writeBytes` creates
            # one, with the text's UTF-8 bytes. Where that cannot be done
            # either, the open's answer stands.
            if type(self.fs_write_bytes(path, QrnBytes(text.encode("utf-8")))) is Ok:
                return Ok(QRN_UNIT)
            return opened
        handle = opened.value.handle
        result = self.write_file(handle, text, _NO_SPAN)
        self.close_file(handle)
        return result

    def fs_read_bytes(self, path):
        contents = self._files.get(path)
        if contents is None:
            return Err(_cannot("read", path, 21 if self._is_directory(path) else 2))
        return Ok(QrnBytes(contents.encode("utf-8") if isinstance(contents, str) else bytes(contents)))

    def fs_write_bytes(self, path, data):
        if path not in self._files:
            refused = self._missing_place(path)
            if refused is not None:
                return Err(refused)
        raw = bytes(data.data)
        try:
            self._files[path] = raw.decode("utf-8")
        except UnicodeDecodeError:
            self._files[path] = raw
        return Ok(QRN_UNIT)

    def fs_list(self, path):
        if path.rstrip("/") in self._files:
            return Err(_cannot("list", path, 20))
        if path in ("", "."):
            prefix = ""
        elif path.endswith("/"):
            prefix = path
        else:
            prefix = path + "/"
        entries = {}
        for name, contents in self._files.items():
            if not name.startswith(prefix):
                continue
            rest = name[len(prefix):]
            if not rest:
                continue
            if "/" in rest:
                head = rest.split("/", 1)[0]
                entries.setdefault(head, ("directory", None))
            else:
                size = len(contents.encode("utf-8")) if isinstance(contents, str) else len(contents)
                entries.setdefault(rest, ("file", size))
        if not entries and not self._is_directory(path):
            return Err(_cannot("list", path, 2))
        return Ok([_dir_entry(kind, name, size) for name, (kind, size) in sorted(entries.items())])

    def trace_ok(self, value=_NO_TRACE_VALUE):
        return qrn_trace_line("ok", self.stdout, self._files, self.defer_errors, None, value)

    def trace_fault(self, fault):
        return qrn_trace_line("fault", self.stdout, self._files, self.defer_errors, fault.to_json())

    def trace_exception(self, error):
        """The trace line of a run that a Python exception other than a fault ended."""
        return self.trace_fault(_exception_fault(error))

    def defer_error(self, rendered, fault=None):
        entry = {"rendered": rendered}
        if fault is not None:
            entry["fault"] = fault.to_json()
        self.defer_errors.append(entry)


class DeploymentHost(Host):
    """The application host: real output, real files under the package's capability roots."""

    def __init__(self, stdin_text, base, read_roots, write_roots, extern_replay=None, extern_policies=None):
        super().__init__(stdin_text, None, extern_replay, extern_policies)
        self._base = pathlib.Path(base).resolve()
        self._read_roots = tuple(self._resolve_root(root) for root in read_roots)
        self._write_roots = tuple(self._resolve_root(root) for root in write_roots)

    def _resolve_root(self, root):
        candidate = pathlib.Path(root)
        if not candidate.is_absolute():
            candidate = self._base / candidate
        resolved = candidate.resolve()
        if not resolved.is_relative_to(self._base):
            raise ValueError(f"package fs capability root `{root}` resolves outside runtime base `{self._base}`")
        return resolved

    def _resolve(self, path):
        candidate = pathlib.Path(path)
        if not candidate.is_absolute():
            candidate = self._base / candidate
        return candidate.resolve()

    @staticmethod
    def _inside(resolved, roots):
        return any(resolved.is_relative_to(root) for root in roots)

    def _admit(self, path, verb):
        """(resolved path, readable, writable), or the `Err` of a path outside every root."""
        try:
            resolved = self._resolve(path)
        except (OSError, ValueError, RuntimeError) as error:
            # A path the system cannot resolve (a NUL byte, a link loop).
            return Err(_fs_error(verb, path, error))
        readable = self._inside(resolved, self._read_roots)
        writable = self._inside(resolved, self._write_roots)
        if not readable and not writable:
            return Err(f"cannot {verb} `{path}`: not permitted by package fs capabilities")
        return resolved, readable, writable

    def print(self, value, span):
        _print_guard(value, span)
        sys.stdout.write(value + "\n")
        return QRN_UNIT

    def open_file(self, path, span):
        _open_guard(path, span)
        admitted = self._admit(path, "open")
        if type(admitted) is Err:
            return admitted
        resolved, readable, writable = admitted
        try:
            found = resolved.exists()
        except OSError as error:
            return Err(_fs_error("open", path, error))
        if not found:
            return Err(f"cannot open `{path}`: not found")
        self._next_handle += 1
        self._open[self._next_handle] = (str(resolved), False, readable, writable, path)
        return Ok(QrnFile(self, self._next_handle))

    def _handle(self, handle):
        entry = self._open.get(handle)
        if entry is None:
            return Err("file is not open")
        if entry[1]:
            return Err("file is closed")
        return entry

    def read_file(self, handle):
        entry = self._handle(handle)
        if type(entry) is Err:
            return entry
        path, _, readable, _, shown = entry
        if not readable:
            return Err("file is not readable by package fs capabilities")
        try:
            resolved = pathlib.Path(path).resolve()
            if not self._inside(resolved, self._read_roots):
                return Err("file resolves outside package fs capabilities")
            return Ok(resolved.read_bytes().decode("utf-8"))
        except UnicodeError:
            return Err(_NOT_UTF8)
        except OSError as error:
            return Err(_fs_error("read", shown, error))

    def write_file(self, handle, value, span):
        _file_write_guard(value, span)
        entry = self._handle(handle)
        if type(entry) is Err:
            return entry
        path, _, _, writable, shown = entry
        if not writable:
            return Err("file is not writable by package fs capabilities")
        try:
            resolved = pathlib.Path(path).resolve()
            if not self._inside(resolved, self._write_roots):
                return Err("file resolves outside package fs capabilities")
            resolved.write_bytes(value.encode("utf-8"))
            return Ok(QRN_UNIT)
        except UnicodeError:
            return Err(_NOT_UTF8)
        except OSError as error:
            return Err(_fs_error("write", shown, error))

    def close_file(self, handle):
        entry = self._open.get(handle)
        if entry is not None:
            self._open[handle] = (entry[0], True, entry[2], entry[3], entry[4])

    def fs_read_bytes(self, path):
        admitted = self._admit(path, "read")
        if type(admitted) is Err:
            return admitted
        resolved, readable, _ = admitted
        if not readable:
            return Err(f"cannot read `{path}`: not permitted by package fs capabilities")
        try:
            return Ok(QrnBytes(resolved.read_bytes()))
        except OSError as error:
            return Err(_fs_error("read", path, error))

    def fs_write_bytes(self, path, data):
        admitted = self._admit(path, "write")
        if type(admitted) is Err:
            return admitted
        resolved, _, writable = admitted
        if not writable:
            return Err(f"cannot write `{path}`: not permitted by package fs capabilities")
        try:
            resolved.write_bytes(bytes(data.data))
            return Ok(QRN_UNIT)
        except OSError as error:
            return Err(_fs_error("write", path, error))

    def fs_list(self, path):
        admitted = self._admit(path, "list")
        if type(admitted) is Err:
            return admitted
        resolved, readable, _ = admitted
        if not readable:
            return Err(f"cannot list `{path}`: not permitted by package fs capabilities")
        try:
            entries = []
            for child in sorted(resolved.iterdir(), key=lambda p: p.name):
                # Names that are not UTF-8 show U+FFFD, as program strings must be text.
                name = child.name.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
                if child.is_symlink():
                    entries.append(_dir_entry("symlink", name, None))
                elif child.is_file():
                    entries.append(_dir_entry("file", name, child.lstat().st_size))
                elif child.is_dir():
                    entries.append(_dir_entry("directory", name, None))
                else:
                    entries.append(_dir_entry("other", name, None))
            return Ok(entries)
        except OSError as error:
            return Err(_fs_error("list", path, error))

    def defer_error(self, rendered, fault=None):
        # What was printed before comes first; output that cannot be written
        # stops the program after the line.
        written = _drain_standard_output()
        sys.stderr.write("deferred action error: " + rendered + "\n")
        if not written:
            _standard_output_lost()

    def application_done(self) -> int:
        """The status of a program without `main` that ran to its end."""
        return _end_of_output(0)

    def application_exit(self, value) -> int:
        message = None
        status = 1
        if type(value) is Ok:
            inner = value.value
            if type(inner) is int:
                if 0 <= inner <= 255:
                    status = inner
                else:
                    message = f"quarn: explicit main returned exit code {inner}; expected 0..255"
            else:
                message = f"quarn: explicit main returned `Ok({qrn_kind(inner)})`; expected `Ok(int)`"
        elif type(value) is Err:
            inner = value.value
            if isinstance(inner, str):
                message = inner
            else:
                message = f"quarn: explicit main returned `Err({qrn_kind(inner)})`; expected `Err(string)`"
        else:
            message = f"quarn: explicit main returned `{qrn_kind(value)}`; expected `Result<int, string>`"
        written = _drain_standard_output()
        if message is not None:
            sys.stderr.write(message + "\n")
        return status if written else _end_of_output(status)

    def main_inputs_refusal(self, args):
        """Status 1 after one `quarn:` line when an explicit `main` cannot get
        its arguments or input as strings, else None: the program never runs."""
        problem = _main_inputs_problem(args, self._stdin_text)
        if problem is None:
            return None
        sys.stderr.write("quarn: " + problem + "\n")
        return 1

    def application_fault(self, fault) -> int:
        return _application_stop("quarn fault: " + fault.message + "\n")

    def application_exception(self, error) -> int:
        """The status of a run that a Python exception other than a fault
        ended. Memory running out is no fault of the program's: the run ends
        as `quarn run` ends when its allocations fail."""
        if isinstance(error, MemoryError):
            return _application_stop(_OUT_OF_MEMORY)
        return self.application_fault(_exception_fault(error))


def _application_stop(line):
    """Status 1 after what the program printed and then `line`."""
    written = _drain_standard_output()
    sys.stderr.write(line)
    return 1 if written else _end_of_output(1)


def _exception_fault(error):
    """A Python exception that escaped the program (a runtime defect or a
    resource limit) as the fault that ends the run: never a traceback.
    Python's recursion limit reached (where the stack holds fewer frames
    than the call depth allows) is the call-depth fault."""
    if isinstance(error, RecursionError):
        return QrnFault(_GUARD_RECURSION, _CALL_DEPTH_MESSAGE, _NO_SPAN)
    return QrnFault(_GUARD_UNIMPLEMENTED, f"{type(error).__name__}: {error}", _NO_SPAN)


# ---------------------------------------------------------------------------
# Standard streams of a running program
#
# An emitted program's `__main__` reads `sys.stdin.read()` and writes its
# result with `sys.stdout.write`; importing this module puts wrappers in
# their place so that both behave as `quarn run`'s streams do: input is read
# as bytes and text that is not UTF-8 is kept back for `input()` to refuse
# (never decoded into stand-in characters); output is UTF-8 whatever the
# locale, and output that cannot be written ends the program with one line
# and status 1; SIGINT, SIGTERM or SIGHUP ends it with status 128 + the
# signal after its output is written out (below); running out of memory
# ends it with "quarn: out of memory" and status 1; no exception ever ends
# it with a traceback.
# ---------------------------------------------------------------------------


class _UnreadableInput(str):
    """Standard input that cannot be a program's text: empty, with the message
    `input()` faults with."""

    __slots__ = ("message",)

    def __new__(cls, message):
        made = super().__new__(cls, "")
        made.message = message
        return made


class _StandardInput:
    __slots__ = ("_stream",)

    def __init__(self, stream):
        self._stream = stream

    def read(self, size=-1):
        try:
            raw = self._stream.buffer.read()
        except OSError as error:
            return _UnreadableInput(f"cannot read standard input: {error.strerror} (os error {error.errno})")
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as error:
            return _UnreadableInput(f"standard input is not valid UTF-8 (invalid byte at offset {error.start})")

    def __getattr__(self, name):
        return getattr(self._stream, name)


_LOST_OUTPUT = "quarn: cannot write to standard output\n"
_OUT_OF_MEMORY = "quarn: out of memory\n"


def _standard_output_lost():
    """Ends a program whose output went away while it ran: whatever it would
    print could only be dropped, so it stops here, with status 1."""
    try:
        sys.stderr.write(_LOST_OUTPUT)
        sys.stderr.flush()
    except BaseException:
        pass
    os._exit(1)


# Output is written in blocks of this many characters (every line on a
# terminal), as `quarn run` writes it: a program that prints little runs to
# its end even where its output cannot be written, and learns of it only
# when the run ends.
_OUT_BLOCK = 64 * 1024


class _StandardOutput:
    """Standard output of a running program: what is written waits in a block
    until the block is full or the run ends. `stream` is None when the
    process was started without standard output."""

    __slots__ = ("_stream", "_pending", "_size", "_tty", "failed", "reported")

    def __init__(self, stream):
        self._stream = stream
        self._pending = []
        self._size = 0
        try:
            self._tty = stream is not None and stream.isatty()
        except (OSError, ValueError, AttributeError):
            self._tty = False
        self.failed = False  # a write failed: nothing more is written
        self.reported = False  # and the run's end has said so

    def write(self, text):
        if text and not self.failed:
            self._pending.append(text)
            self._size += len(text)
            if (self._tty or self._size >= _OUT_BLOCK) and not self.drain():
                _standard_output_lost()
        return len(text)

    def drain(self):
        """Writes out what waits; False once a write has failed. A stop
        signal that arrives meanwhile lets the write finish first."""
        global _writing_output
        if self._pending:
            text = "".join(self._pending)
            self._pending.clear()
            self._size = 0
            if not self.failed:
                _writing_output = True
                try:
                    self._write_out(text)
                except UnicodeError:
                    raise
                except (OSError, ValueError):
                    self.failed = True
                finally:
                    _writing_output = False
                _stop_after_output()
        return not self.failed

    def _write_out(self, text):
        """Writes `text` whole, through the stream's binary buffer where it
        has one: a signal can leave that buffer taking only part of a large
        block, and the text layer above it would drop the rest."""
        if self._stream is None:
            raise OSError("no standard output")
        binary = getattr(self._stream, "buffer", None)
        if binary is None:
            self._stream.write(text)
            self._stream.flush()
            return
        data = memoryview(text.encode("utf-8"))
        while data:
            taken = binary.write(data)
            if not taken:
                raise OSError("standard output takes nothing")
            data = data[taken:]
        binary.flush()

    def flush(self):
        if not self.drain() and not self.reported:
            _standard_output_lost()

    def __getattr__(self, name):
        if self._stream is None:
            raise AttributeError(name)
        return getattr(self._stream, name)


def _drain_standard_output():
    """Writes out what the program printed so far; False when it cannot be."""
    out = sys.stdout
    if type(out) is _StandardOutput:
        return out.drain()
    try:
        out.flush()
        return True
    except (OSError, ValueError, AttributeError):
        return False


def _end_of_output(status):
    """A run's status once what it printed is written out: a run whose
    output could not be written fails (keeping a failing status of its own),
    after one line that says so."""
    if _drain_standard_output():
        return status
    if type(sys.stdout) is _StandardOutput:
        sys.stdout.reported = True
    sys.stderr.write(_LOST_OUTPUT)
    return status or 1


def _uncaught(kind, error, trace):
    try:
        written = _drain_standard_output()
    except BaseException:
        written = False
    if issubclass(kind, _StopSignal):
        os._exit(128 + error.number)
    if issubclass(kind, KeyboardInterrupt):
        os._exit(130)
    try:
        if issubclass(kind, MemoryError):
            sys.stderr.write(_OUT_OF_MEMORY)
        else:
            sys.stderr.write(f"quarn fault: {kind.__name__}: {error}\n")
        if not written:
            sys.stderr.write(_LOST_OUTPUT)
        sys.stderr.flush()
    except BaseException:
        pass
    os._exit(1)


def _install_standard_streams():
    if getattr(sys.stdin, "buffer", None) is not None and type(sys.stdin) is not _StandardInput:
        sys.stdin = _StandardInput(sys.stdin)
    if sys.stdout is None:
        sys.stdout = _StandardOutput(None)  # started without standard output (`>&-`)
    elif getattr(sys.stdout, "buffer", None) is not None and type(sys.stdout) is not _StandardOutput:
        try:
            sys.stdout.reconfigure(encoding="utf-8", errors="strict")
        except (AttributeError, ValueError, OSError):
            pass
        sys.stdout = _StandardOutput(sys.stdout)
    sys.excepthook = _uncaught


_install_standard_streams()


# ---------------------------------------------------------------------------
# Signals that stop a running program
#
# The first SIGINT, SIGTERM or SIGHUP stops the program at its next step:
# `_StopSignal` is raised into it, and no handler of the program's catches
# it, so it ends the run, and the process exits with 128 + the signal once
# what the program printed is written out. A second one ends the process at
# once. A call that waits (on input, a file) is cut short by the signal; a
# block of output being written is written whole first, and where it waits
# on a reader that no longer reads, the process ends anyway a few seconds
# after the signal, with the same status. A signal the process was started
# with ignored (`nohup`) stays ignored, as python3 itself leaves an ignored
# SIGINT alone.
# ---------------------------------------------------------------------------


class _StopSignal(BaseException):
    """The first stop signal, raised into the running program."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


_STOP_GRACE_SECONDS = 3
_stop_requested = 0  # the first stop signal's number
_writing_output = False  # standard output is being written out
_stop_waiting = False  # the first stop signal came while it was


def _on_stop_signal(number, frame):
    global _stop_requested, _stop_waiting
    if _stop_requested:
        _signal.signal(number, _signal.SIG_DFL)
        _posix.kill(_posix.getpid(), number)
        return
    _stop_requested = number
    if _writing_output:
        # Raised here, the stop would cut the block short; the write goes
        # on and the stop follows it.
        _stop_waiting = True
        return
    raise _StopSignal(number)


def _stop_after_output():
    global _stop_waiting
    if _stop_waiting:
        _stop_waiting = False
        raise _StopSignal(_stop_requested)


def _stop_watchdog(wake):
    """Waits for the first stop signal's number, then gives the program the
    grace period to stop before ending the process. It runs only while the
    program's thread lets it: in a wait, such as a write to a full pipe."""
    number = _posix.read(wake, 1)
    if number:
        time.sleep(_STOP_GRACE_SECONDS)
        _posix._exit(128 + number[0])


def _install_stop_signals():
    if _posix is None:
        return  # no POSIX signals here: python3's own handling stays
    taken = []
    for number in (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP):
        try:
            if _signal.getsignal(number) != _signal.SIG_IGN:
                _signal.signal(number, _on_stop_signal)
                taken.append(number)
        except (ValueError, OSError):
            return  # not the main thread: signals stay as they are
    if not taken:
        return
    # The interpreter writes each handled signal's number to the wake-up
    # pipe as the signal arrives, before the program reaches a step. The
    # watchdog starts with the signals blocked, so that they reach the
    # program's thread and cut short a call it waits in.
    try:
        wake, waker = _posix.pipe()
        _posix.set_blocking(waker, False)
        _signal.set_wakeup_fd(waker, warn_on_full_buffer=False)
        mask = _signal.pthread_sigmask(_signal.SIG_BLOCK, taken)
        try:
            _thread.start_new_thread(_stop_watchdog, (wake,))
        finally:
            _signal.pthread_sigmask(_signal.SIG_SETMASK, mask)
    except (OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"quarn: cannot start the signal watchdog: {error}; "
                         "a signal will not end a program whose output waits on a reader\n")


_install_stop_signals()


def qrn_no_member(value, member, span):
    qrn_fault(_GUARD_NO_FIELD, f"`{qrn_kind(value)}` has no member `{member}` (or it lands in a later slice)", span)


def qrn_file_read(file, span):
    if type(file) is not QrnFile:
        qrn_no_member(file, "read", span)
    return file.host.read_file(file.handle)


def qrn_file_write(file, text, member_span, call_span):
    if type(file) is not QrnFile:
        qrn_no_member(file, "write", member_span)
    return file.host.write_file(file.handle, text, call_span)


def qrn_file_close(file, span):
    if type(file) is not QrnFile:
        qrn_no_member(file, "close", span)
    file.host.close_file(file.handle)
    return QRN_UNIT


def qrn_using_file(value, span):
    if type(value) is not QrnFile:
        qrn_fault(_GUARD_TYPE, f"`using` expects a `File`, found `{qrn_kind(value)}`", span)
    return value


def _fs_path_guard(method, path, span):
    if not isinstance(path, str):
        qrn_fault(_GUARD_TYPE, f"`FS.{method}` parameter `path` expects string or Path; found `{qrn_kind(path)}`", span)


def qrn_fs_read_text(host, path, span):
    _fs_path_guard("readText", path, span)
    return host.fs_read_text(path)


def qrn_fs_write_text(host, path, text, span):
    _fs_path_guard("writeText", path, span)
    if not isinstance(text, str):
        qrn_fault(_GUARD_TYPE, f"`FS.writeText` takes `text: string`, found `{qrn_kind(text)}`", span)
    return host.fs_write_text(path, text)


def qrn_fs_read_bytes(host, path, span):
    _fs_path_guard("readBytes", path, span)
    return host.fs_read_bytes(path)


def qrn_fs_write_bytes(host, path, data, span):
    _fs_path_guard("writeBytes", path, span)
    if type(data) is not QrnBytes:
        qrn_fault(_GUARD_TYPE, f"`FS.writeBytes` takes `Bytes`, found `{qrn_kind(data)}`", span)
    return host.fs_write_bytes(path, data)


def qrn_fs_list(host, path, span):
    _fs_path_guard("list", path, span)
    return host.fs_list(path)


def qrn_run_defer(host, thunk):
    # A faulting action leaves the calls it was in without lowering the
    # depth: the depth it started with is put back.
    depth = host.call_depth
    try:
        result = thunk()
    except QrnFault as fault:
        host.call_depth = depth
        host.defer_error(f"{fault.code}: {fault.message}", fault)
        return
    except QrnReturn as unwound:
        host.call_depth = depth
        host.defer_error(qrn_render(unwound.value), None)
        return
    if type(result) is Err:
        host.defer_error(qrn_render(result.value), None)


def _file_content_trace(contents):
    if isinstance(contents, str):
        return {"str": contents}
    return {"bytes": bytes(contents).hex()}


def qrn_trace_line(status, stdout, files, defer_errors, fault, value=_NO_TRACE_VALUE) -> str:
    line = {
        "v": 1,
        "status": status,
        "stdout": list(stdout),
        "files": [{"path": path, "content": _file_content_trace(files[path])} for path in sorted(files)],
        "defer_errors": list(defer_errors),
        "fault": fault,
    }
    if value is not _NO_TRACE_VALUE:
        line["value"] = qrn_trace_value(value)
    return _json_line(line)


def _json_line(tree) -> str:
    """Compact JSON text (no blanks, non-ASCII raw), written without recursion."""
    out = []
    stack = [tree]
    while stack:
        item = stack.pop()
        if type(item) is _JsonText:
            out.append(item.text)
        elif isinstance(item, dict):
            out.append("{")
            pending = [_JsonText("}")]
            for i, (key, child) in enumerate(reversed(list(item.items()))):
                pending.append(child)
                pending.append(_JsonText(("," if i < len(item) - 1 else "") + json.dumps(key, ensure_ascii=False) + ":"))
            stack.extend(pending)
        elif isinstance(item, list):
            out.append("[")
            stack.append(_JsonText("]"))
            for i in range(len(item) - 1, -1, -1):
                stack.append(item[i])
                if i:
                    stack.append(_JsonText(","))
        else:
            out.append(json.dumps(item, ensure_ascii=False))
    return "".join(out)


class _JsonText:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


def qrn_trace_value(value):
    """The trace form of a value. A value without one traces as {"opaque": kind}.

    The walk keeps its own stack, so nesting depth is free; an array or map
    met again inside itself ends the walk with the structural budget fault.
    """
    root = []
    stack = [(value, root.append)]
    on_path = set()
    while stack:
        current, put = stack.pop()
        if put is None:
            on_path.discard(current)
            continue
        t = type(current)
        if t is QrnMap or isinstance(current, list):
            if id(current) in on_path:
                qrn_fault(_GUARD_COMPARE, _BUDGET_MESSAGE, _NO_SPAN)
            on_path.add(id(current))
            stack.append((id(current), None))
        if t is float:
            put({"f64": format(qrn_f64_bits(current), "016x")})
        elif t is bool:
            put({"bool": current})
        elif t is int:
            put({"int": current})
        elif isinstance(current, str):
            put({"str": current})
        elif current is QRN_UNIT or current is QRN_NULL or current is None:
            put({"null": None})
        elif t is Some:
            form = {}
            put(form)
            stack.append((current.value, _slot_setter(form, "some")))
        elif t is Ok or t is Err:
            result = {}
            put({"result": result})
            stack.append((current.value, _slot_setter(result, "ok" if t is Ok else "err")))
        elif t is QrnBytes:
            put({"bytes": current.data.hex()})
        elif isinstance(current, QrnEnum):
            payloads = []
            put({"enum": {"id": current.enum_id, "variant": current.variant,
                          "index": current.variant_index, "payloads": payloads}})
            _push_items(stack, current.payloads, payloads)
        elif t is QrnMap:
            pairs = []
            put({"map": pairs})
            for key, item in reversed(current.entries):
                pair = {}
                pairs.append(pair)
                stack.append((item, _slot_setter(pair, "value")))
                stack.append((_key_to_value(key), _slot_setter(pair, "key")))
            pairs.reverse()
        elif t is QrnSet:
            items = []
            put({"set": items})
            _push_items(stack, [_key_to_value(k) for k in current.items], items)
        elif t is QrnRange:
            put({"range": {"lo": current.lo, "hi": current.hi, "inclusive": current.inclusive, "step": current.step}})
        elif isinstance(current, list):
            items = []
            put({"list": items})
            _push_items(stack, current, items)
        elif _is_quarn_record(current):
            fields = {}
            put({"record": fields})
            pairs = sorted(_record_pairs(current), key=lambda p: p[1])
            for _, src, _ in pairs:
                fields[src] = None
            for _, src, item in reversed(pairs):
                stack.append((item, _slot_setter(fields, src)))
        else:
            put({"opaque": qrn_kind(current)})
    return root[0]


def _slot_setter(holder, key):
    def put(traced):
        holder[key] = traced
    return put


def _push_items(stack, values, into):
    """Pushes `values` so that their trace forms land in `into` in order."""
    into.extend([None] * len(values))
    for i in range(len(values) - 1, -1, -1):
        stack.append((values[i], _index_setter(into, i)))


def _index_setter(into, i):
    def put(traced):
        into[i] = traced
    return put


# ---------------------------------------------------------------------------
# Rendering, templates and number text
#
# The display text is the value core's: one budget of STRUCT_FUEL nodes and
# STRUCT_DEPTH levels per rendering; when it runs out the text ends with a
# single "..." and no closing text. The walk keeps its own stack.
# ---------------------------------------------------------------------------

_F64 = struct.Struct("<d")
_U64 = struct.Struct("<Q")
_CANONICAL_NAN_BITS = 0x7FF8000000000000
_CANONICAL_NAN = _F64.unpack(_U64.pack(_CANONICAL_NAN_BITS))[0]
_INF = float("inf")


def qrn_f64_from_bits(bits) -> float:
    if type(bits) is not int or not 0 <= bits <= U64_MAX:
        raise ValueError("f64 bits must be a u64")
    return _F64.unpack(_U64.pack(bits))[0]


def qrn_f64_bits(value) -> int:
    if type(value) is not float:
        raise TypeError("expected float")
    return _U64.unpack(_F64.pack(value))[0]


def qrn_format_f64(value) -> str:
    if type(value) is not float:
        raise TypeError("expected float")
    if value != value:
        return "NaN"
    if value == _INF:
        return "inf"
    if value == -_INF:
        return "-inf"
    text = repr(value)
    if value.is_integer() and abs(value) < 1e15:
        return text
    if "e" not in text:
        return text[:-2] if text.endswith(".0") else text
    mantissa, exponent = text.split("e")
    sign = ""
    if mantissa.startswith("-"):
        sign, mantissa = "-", mantissa[1:]
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    point = len(whole) + int(exponent)
    if point <= 0:
        return sign + "0." + "0" * -point + digits
    if point >= len(digits):
        return sign + digits + "0" * (point - len(digits))
    return sign + digits[:point] + "." + digits[point:]


def _render_open(value, depth, out):
    """Appends the text of a scalar and returns None, or appends the opening
    text of a nested value and returns its frame: [children, prefixes or None
    for ", ", closing text, child depth, next child]."""
    t = type(value)
    if t is bool:
        out.append("true" if value else "false")
    elif t is float:
        out.append(qrn_format_f64(value))
    elif value is QRN_UNIT:
        out.append("()")
    elif value is QRN_NULL:
        out.append("null")
    elif value is None:
        out.append("None")
    elif t is Some or t is Ok or t is Err:
        out.append("Some(" if t is Some else "Ok(" if t is Ok else "Err(")
        return [(value.value,), None, ")", depth + 1, 0]
    elif t is QrnBytes:
        out.append("Bytes(" + value.data.hex() + ")")
    elif t is QrnByteBuffer:
        out.append(f"ByteBuffer(length: {len(value.data)})")
    elif t is QrnRegex:
        out.append("Regex(" + value.pattern + ")")
    elif t is QrnJson:
        out.append(_json_write_node(value))
    elif t is QrnUrl:
        out.append("URL(" + value.canonical + ")")
    elif t is QrnToml:
        out.append("TOML(" + _toml_inline(value.value) + ")")
    elif t is QrnMap:
        out.append("Map{")
        children = []
        prefixes = []
        for i, (key, item) in enumerate(value.entries):
            children.append(_key_to_value(key))
            children.append(item)
            prefixes.append(", " if i else "")
            prefixes.append(": ")
        return [children, prefixes, "}", depth + 1, 0]
    elif t is QrnSet:
        out.append("Set{")
        return [[_key_to_value(k) for k in value.items], None, "}", depth + 1, 0]
    elif t is QrnRange:
        text = f"{value.lo}{'..' if value.inclusive else '..<'}{value.hi}"
        if value.step != 1:
            text += f" by {value.step}"
        out.append(text)
    elif t is QrnTemplate:
        if value.tag == "p":
            out.append(value.normalized)
        else:
            out.append(f"<{value.tag} template, {len(value.parts)} part(s), {len(value.values)} interpolation(s)>")
    elif isinstance(value, list):
        out.append("[")
        return [value, None, "]", depth + 1, 0]
    elif isinstance(value, QrnNewtype):
        out.append(value.newtype_id + "(")
        return [(value.value,), None, ")", depth + 1, 0]
    elif isinstance(value, QrnEnum):
        out.append(value.enum_id + "." + value.variant)
        if value.payloads:
            out.append("(")
            return [value.payloads, None, ")", depth + 1, 0]
    elif _is_quarn_record(value):
        pairs = _record_pairs(value)
        if _is_quarn_nominal_record(value):
            if not pairs:
                out.append(value.__quarn_record_id__ + " {}")
                return None
            out.append(value.__quarn_record_id__ + " { ")
        else:
            pairs.sort(key=lambda p: p[1])
            out.append("{ ")
        prefixes = [(", " if i else "") + src + ": " for i, (_, src, _) in enumerate(pairs)]
        return [[item for _, _, item in pairs], prefixes, " }", depth + 1, 0]
    elif t is QrnFile:
        out.append("<file>")
    elif (t is QrnComposed or t is QrnHostCallable or t is QrnExternFunction or t is QrnBoundBuiltin
          or t is types.FunctionType or t is QrnCooperativeLambda):
        # As the value core shows a file and a function: never Python's text
        # of the object, which would differ from the interpreter's.
        out.append("<function>")
    else:
        out.append(str(value))
    return None


def qrn_render(value) -> str:
    t = type(value)
    if t is str:
        return value
    if t is int:
        return str(value)  # what the general walk below writes for an int
    if isinstance(value, str):
        return value
    out = []
    fuel = STRUCT_FUEL - 1
    frame = _render_open(value, 0, out)
    if frame is None:
        return "".join(out)
    stack = [frame]
    append = out.append
    while stack:
        frame = stack[-1]
        children, prefixes, closing, depth, i = frame
        n = len(children)
        if depth > STRUCT_DEPTH:
            if i < n:
                append(prefixes[i] if prefixes is not None else (", " if i else ""))
                append("...")
                return "".join(out)
            append(closing)
            stack.pop()
            continue
        # Plain ints and strings are written inline: the common flat case.
        while i < n:
            if prefixes is not None:
                append(prefixes[i])
            elif i:
                append(", ")
            child = children[i]
            i += 1
            if fuel <= 0:
                append("...")
                return "".join(out)
            fuel -= 1
            t = type(child)
            if t is int:
                append(str(child))
            elif t is str:
                append(child)
            else:
                frame[4] = i
                nested = _render_open(child, depth, out)
                if nested is not None:
                    stack.append(nested)
                    break
        else:
            append(closing)
            stack.pop()
    return "".join(out)


def qrn_make_template(tag, parts, values):
    if not isinstance(tag, str):
        qrn_fault(_GUARD_TYPE, "template tag metadata is malformed", _NO_SPAN)
    if not isinstance(parts, list) or not all(isinstance(p, str) for p in parts):
        qrn_fault(_GUARD_TYPE, "template parts metadata is malformed", _NO_SPAN)
    if not isinstance(values, list):
        qrn_fault(_GUARD_TYPE, "template interpolation metadata is malformed", _NO_SPAN)
    normalized = ""
    if tag == "p":
        pieces = []
        for i, part in enumerate(parts):
            pieces.append(part)
            if i < len(values):
                pieces.append(qrn_render(values[i]))
        normalized = "".join(pieces).replace("\\", "/")
    return QrnTemplate(tag, tuple(parts), tuple(values), normalized)


# Characters with the Unicode White_Space property: what `toInt` trims.
_WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
_DECIMAL_INT = _deferred_pattern("_DECIMAL_INT", r"[+-]?[0-9]+", ascii=True)


def qrn_to_int(value, span):
    """A decimal int: one optional sign and ASCII digits, nothing else, within the int range."""
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, "`toInt` takes a `string`", span)
    text = value.strip(_WHITE_SPACE)
    if _DECIMAL_INT.fullmatch(text) is None:
        return None
    number = int(text)
    if not INT_MIN <= number <= INT_MAX:
        return None
    return Some(number)


def qrn_from_code_point(value, span):
    if type(value) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    if value < 0 or value > 0x10FFFF or 0xD800 <= value <= 0xDFFF:
        return None
    return Some(chr(value))


# ---------------------------------------------------------------------------
# Arithmetic, equality and ordering
# ---------------------------------------------------------------------------

def _int_guard(a, b, span):
    if type(a) is not int or type(b) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)


def qrn_i64(value, span):
    if type(value) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    if not INT_MIN <= value <= INT_MAX:
        qrn_fault(_FAULT_OVERFLOW, "integer value is outside i64 range", span)
    return value


def qrn_add_i64(a, b, span):
    if type(a) is not int or type(b) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    r = a + b
    if INT_MIN <= r <= INT_MAX:
        return r
    qrn_fault(_FAULT_OVERFLOW, "integer addition overflows", span)


def qrn_sub_i64(a, b, span):
    if type(a) is not int or type(b) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    r = a - b
    if INT_MIN <= r <= INT_MAX:
        return r
    qrn_fault(_FAULT_OVERFLOW, "integer subtraction overflows", span)


def qrn_mul_i64(a, b, span):
    if type(a) is not int or type(b) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    r = a * b
    if INT_MIN <= r <= INT_MAX:
        return r
    qrn_fault(_FAULT_OVERFLOW, "integer multiplication overflows", span)


def _trunc_quotient(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def qrn_div_trunc_i64(a, b, span):
    _int_guard(a, b, span)
    if b == 0:
        qrn_fault(_FAULT_DIV_ZERO, "integer division by zero", span)
    q = _trunc_quotient(a, b)
    if not INT_MIN <= q <= INT_MAX:
        qrn_fault(_FAULT_OVERFLOW, "integer division overflows", span)
    return q


def qrn_rem_trunc_i64(a, b, span):
    if type(a) is int and type(b) is int and a >= 0 and b > 0:
        return a % b  # both signs positive: the truncated and the floored remainder agree
    _int_guard(a, b, span)
    if b == 0:
        qrn_fault(_FAULT_DIV_ZERO, "integer remainder by zero", span)
    if a == INT_MIN and b == -1:
        qrn_fault(_FAULT_OVERFLOW, "integer remainder overflows", span)
    return a - _trunc_quotient(a, b) * b


def qrn_pow_i64(a, b, span):
    _int_guard(a, b, span)
    if b < 0:
        qrn_fault(_FAULT_NEG_EXPONENT, "integer exponent must be non-negative; use float operands", span)
    if b > U32_MAX:
        qrn_fault(_FAULT_OVERFLOW, "integer exponentiation overflows", span)
    result = 1
    factor = a
    while b:
        if b & 1:
            result *= factor
            if not INT_MIN <= result <= INT_MAX:
                qrn_fault(_FAULT_OVERFLOW, "integer exponentiation overflows", span)
        b >>= 1
        if b:
            factor *= factor
            if not INT_MIN <= factor <= INT_MAX:
                qrn_fault(_FAULT_OVERFLOW, "integer exponentiation overflows", span)
    return result


def qrn_lt_i64(a, b, span):
    _int_guard(a, b, span)
    return a < b


def qrn_le_i64(a, b, span):
    _int_guard(a, b, span)
    return a <= b


def qrn_gt_i64(a, b, span):
    _int_guard(a, b, span)
    return a > b


def qrn_ge_i64(a, b, span):
    _int_guard(a, b, span)
    return a >= b


def _canonical(x: float) -> float:
    return _CANONICAL_NAN if x != x else x


def _is_odd_integer(x: float) -> bool:
    return math.isfinite(x) and x == math.floor(x) and math.fmod(x, 2.0) != 0.0


def _float_div(a: float, b: float) -> float:
    if b == 0.0:
        if a == 0.0 or a != a:
            return _CANONICAL_NAN
        return math.copysign(_INF, math.copysign(1.0, a) * math.copysign(1.0, b))
    r = a / b
    return r if r == r else _CANONICAL_NAN


def _zero_base_power(a: float, b: float) -> float:
    negative = math.copysign(1.0, a) < 0 and _is_odd_integer(b)
    return -_INF if negative else _INF


def _float_pow(a: float, b: float) -> float:
    if a == 0.0 and b < 0.0:
        return _zero_base_power(a, b)
    if a < 0.0 and math.isfinite(a) and math.isfinite(b) and b != math.floor(b):
        return _CANONICAL_NAN
    try:
        r = a ** b
    except ZeroDivisionError:
        return _zero_base_power(a, b) if a == 0.0 and b < 0.0 else _CANONICAL_NAN
    except OverflowError:
        return -_INF if a < 0.0 and _is_odd_integer(b) else _INF
    except ValueError:
        return _CANONICAL_NAN
    if type(r) is not float:
        return _CANONICAL_NAN
    return _canonical(r)


# The operators' common cases come first, as cheaply as CPython answers
# them: `x.__class__ is int` is `type(x) is int` without a call, and a
# result that needs at most 63 bits besides its sign is inside 64 bits (the
# one other result inside is INT_MIN); a comparison with INT_MIN and INT_MAX,
# which CPython cannot specialise, costs more.

def qrn_add(a, b, span):
    ta = a.__class__
    if ta is int and b.__class__ is int:
        r = a + b
        if r.bit_length() < 64 or r == INT_MIN:
            return r
        qrn_fault(_FAULT_OVERFLOW, "integer addition overflows", span)
    if ta is float and type(b) is float:
        r = a + b
        return r if r == r else _CANONICAL_NAN  # `_canonical`, without a call
    if ta is str and type(b) is str:
        return a + b
    if isinstance(a, str) and isinstance(b, str):
        return a + b
    _not_defined("Add", a, b, span)


def qrn_sub(a, b, span):
    if a.__class__ is int and b.__class__ is int:
        r = a - b
        if r.bit_length() < 64 or r == INT_MIN:
            return r
        qrn_fault(_FAULT_OVERFLOW, "integer subtraction overflows", span)
    if type(a) is float and type(b) is float:
        r = a - b
        return r if r == r else _CANONICAL_NAN  # `_canonical`, without a call
    _not_defined("Sub", a, b, span)


def qrn_mul(a, b, span):
    if a.__class__ is int and b.__class__ is int:
        r = a * b
        if r.bit_length() < 64 or r == INT_MIN:
            return r
        qrn_fault(_FAULT_OVERFLOW, "integer multiplication overflows", span)
    if type(a) is float and type(b) is float:
        r = a * b
        return r if r == r else _CANONICAL_NAN  # `_canonical`, without a call
    _not_defined("Mul", a, b, span)


def qrn_div(a, b, span):
    if type(a) is int and type(b) is int:
        if 0 <= a <= INT_MAX and b > 0:
            return a // b  # both signs positive: truncation is the floor, and no overflow
        return qrn_div_trunc_i64(a, b, span)
    if type(a) is float and type(b) is float:
        return _float_div(a, b)
    _not_defined("Div", a, b, span)


def qrn_rem(a, b, span):
    """`%`: the truncated remainder of two ints; no other operands."""
    if type(a) is int and type(b) is int:
        if a >= 0 and b > 0:
            return a % b  # both signs positive: the truncated and the floored remainder agree
        return qrn_rem_trunc_i64(a, b, span)
    if type(a) is float and type(b) is float:
        qrn_fault(_GUARD_TYPE, "`%` is `int`-only; floating-point remainder is a standard-library matter (§2)", span)
    _not_defined("Rem", a, b, span)


def qrn_pow(a, b, span):
    if type(a) is int and type(b) is int:
        return qrn_pow_i64(a, b, span)
    if type(a) is float and type(b) is float:
        return _float_pow(a, b)
    _not_defined("Pow", a, b, span)


def qrn_neg(value, span):
    t = type(value)
    if t is int:
        if INT_MIN < value <= INT_MAX:
            return -value
        qrn_fault(_FAULT_OVERFLOW, "integer negation overflows", span)
    if t is float:
        return -value
    qrn_fault(_GUARD_TYPE, f"unary `Minus` is not defined for `{qrn_kind(value)}`", span)


def qrn_condition(value, span):
    """The condition of an `if` (statement, expression or comprehension clause)."""
    if value is True or value is False:  # the two values of `bool`
        return value
    qrn_fault(_GUARD_TYPE, f"`if` condition must be `bool`, found `{qrn_kind(value)}`", span)


def qrn_while_condition(value, span):
    if value is True or value is False:
        return value
    qrn_fault(_GUARD_TYPE, f"`while` condition must be `bool`, found `{qrn_kind(value)}`", span)


def qrn_case_guard(value, span):
    """The guard of a `case` arm."""
    if type(value) is bool:
        return value
    qrn_fault(_GUARD_TYPE, f"`case` guard must be `bool`, found `{qrn_kind(value)}`", span)


def qrn_logical_operand(value, span):
    """The left operand of `and` and `or`, which decides whether the right one
    runs; the right one is the result as it is."""
    if type(value) is bool:
        return value
    qrn_fault(_GUARD_TYPE, f"logical operand must be `bool`, found `{qrn_kind(value)}`", span)


def qrn_not(value, span):
    if type(value) is bool:
        return not value
    qrn_fault(_GUARD_TYPE, f"unary `Not` is not defined for `{qrn_kind(value)}`", span)


def _filter_keep(value, span):
    """A `filter` or `retain` predicate's answer, which must be a bool."""
    if type(value) is bool:
        return value
    qrn_fault(_GUARD_TYPE, "`filter` predicate must return `bool`, found `" + qrn_kind(value) + "`", span)


def qrn_coalesce(value, fallback):
    if type(value) is Some:
        return value.value
    if value is None or value is QRN_NULL:
        return fallback()
    return value


def qrn_coalesce__co(value, fallback):
    """`??` in cooperative code, the default a thunk that may be a generator
    function."""
    if type(value) is Some:
        return value.value
    if value is None or value is QRN_NULL:
        return (yield from _thunk_call(fallback, (), None))
    return value


def _uncomparable_kind(value):
    """The kind name of a value that equality refuses, else None."""
    t = type(value)
    kind = _KIND_BY_CLASS.get(t)
    if kind is None and (t is QrnComposed or t is QrnHostCallable or callable(value)):
        kind = "function"
    return kind if kind in _EQUALITY_REFUSAL else None


def _refused_kind(a, b):
    """The kind name equality's refusal of the pair names, else None: of two
    refused operands the one of lower rank."""
    ka, kb = _uncomparable_kind(a), _uncomparable_kind(b)
    if ka is None or kb is None:
        return ka or kb
    return ka if _EQUALITY_REFUSAL[ka] <= _EQUALITY_REFUSAL[kb] else kb


_SCALARS = (bool, int, float, str)


def _eq_children(a, b, span):
    """True or False when the pair is decided, else the two child sequences to compare."""
    kind = _refused_kind(a, b)
    if kind is not None:
        qrn_fault(_GUARD_COMPARE, f"`{kind}` values are not comparable", span)
    ta, tb = type(a), type(b)
    if ta in _SCALARS or tb in _SCALARS:
        return ta is tb and a == b
    if a is QRN_UNIT or a is QRN_NULL or a is None or b is QRN_UNIT or b is QRN_NULL or b is None:
        return a is b
    if ta is QrnBytes and tb is QrnBytes:
        return a.data == b.data
    if ta is QrnUrl and tb is QrnUrl:
        # A URL is its canonical text: the same address is the same value.
        return a.canonical == b.canonical
    if (ta is Some or ta is Ok or ta is Err) and ta is tb:
        return (a.value,), (b.value,)
    if isinstance(a, list) and isinstance(b, list):
        return (a, b) if len(a) == len(b) else False
    if isinstance(a, QrnNewtype) or isinstance(b, QrnNewtype):
        if isinstance(a, QrnNewtype) and isinstance(b, QrnNewtype) and a.newtype_id == b.newtype_id:
            return (a.value,), (b.value,)
        return False
    if isinstance(a, QrnEnum) or isinstance(b, QrnEnum):
        if (isinstance(a, QrnEnum) and isinstance(b, QrnEnum) and a.enum_id == b.enum_id
                and a.variant == b.variant and len(a.payloads) == len(b.payloads)):
            return a.payloads, b.payloads
        return False
    if _is_quarn_record(a) and _is_quarn_record(b):
        a_nominal = _is_quarn_nominal_record(a)
        if a_nominal != _is_quarn_nominal_record(b):
            return False  # a nominal record equals no structural one
        if a_nominal:
            if a.__quarn_record_id__ != b.__quarn_record_id__:
                return False
            fa, fb = _record_pairs(a), _record_pairs(b)
            if len(fa) != len(fb):
                return False
            return [v for _, _, v in fa], [v for _, _, v in fb]
        fa = sorted(_record_pairs(a), key=lambda p: p[1])
        fb = sorted(_record_pairs(b), key=lambda p: p[1])
        if [p[1] for p in fa] != [p[1] for p in fb]:
            qrn_fault(_GUARD_COMPARE, "records with different field sets are not comparable", span)
        return [v for _, _, v in fa], [v for _, _, v in fb]
    return False


def qrn_eq(a, b, span=_NO_SPAN) -> bool:
    """Structural equality under one structural budget, walked with its own stack."""
    ta = type(a)
    if ta is type(b):
        # Scalars of one kind and payload-free enum values decide at once.
        if ta is int or ta is str:
            return a == b
        if ta is QrnEnum and not a.payloads and not b.payloads:
            return a.enum_id == b.enum_id and a.variant == b.variant
        if ta is Some:  # an option of a scalar, as `opt == Some(true)` compares
            x, y = a.value, b.value
            tx = type(x)
            if tx is type(y) and (tx is bool or tx is int or tx is str):
                return x == y
    fuel = STRUCT_FUEL - 1
    decided = _eq_children(a, b, span)
    if decided is True or decided is False:
        return decided
    stack = [[decided[0], decided[1], 0, 1]]
    while stack:
        frame = stack[-1]
        xs, ys, i, depth = frame
        n = len(xs)
        if i == n:
            stack.pop()
            continue
        if depth > STRUCT_DEPTH:
            qrn_fault(_GUARD_COMPARE, _BUDGET_MESSAGE, span)
        while i < n:
            x = xs[i]
            y = ys[i]
            i += 1
            if fuel <= 0:
                qrn_fault(_GUARD_COMPARE, _BUDGET_MESSAGE, span)
            fuel -= 1
            tx = type(x)
            if tx is int or tx is str:
                if tx is not type(y) or x != y:
                    if _uncomparable_kind(y) is not None:
                        _eq_children(x, y, span)
                    return False
                continue
            decided = _eq_children(x, y, span)
            if decided is False:
                return False
            if decided is not True:
                frame[2] = i
                stack.append([decided[0], decided[1], 0, depth + 1])
                break
        else:
            stack.pop()
    return True


def qrn_ne(a, b, span=_NO_SPAN) -> bool:
    ta = type(a)
    if ta is type(b) and (ta is int or ta is str):  # as qrn_eq decides them
        return a != b
    return not qrn_eq(a, b, span)


def _compare_scalars(a, b):
    return (a > b) - (a < b)


class _Refused(Exception):
    """An ordering the two values refuse, with the QRN5007 message a program
    sees. A sort counts it as equal and goes on, so it is an exception of its
    own rather than a fault."""

    __slots__ = ("message",)

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def _compare(a, b, fuel, depth) -> int:
    """The order of two values, -1, 0 or 1, as every engine orders them: two
    values of one kind among ints, floats (NaN is neither smaller nor
    larger), strings, Bytes and URLs; enums of one id by variant, then
    payloads; nominal records of one id and newtypes of one id by their
    contents. Anything else refuses, naming the left value's kind. `fuel` is
    the walk's budget: a one-item list of the nodes it may still visit."""
    if fuel[0] <= 0 or depth > STRUCT_DEPTH:
        raise _Refused(_BUDGET_MESSAGE)
    fuel[0] -= 1
    ta = type(a)
    if ta is type(b):
        if ta is int or ta is float or ta is str:
            return (a > b) - (a < b)
        if ta is QrnBytes:
            return _compare_scalars(a.data, b.data)
        if ta is QrnUrl:
            return _compare_scalars(a.canonical, b.canonical)
    elif isinstance(a, str) and isinstance(b, str):
        return (a > b) - (a < b)
    if isinstance(a, QrnEnum):
        if isinstance(b, QrnEnum):
            if a.enum_id == "RoundingMode" or b.enum_id == "RoundingMode":
                raise _Refused("`RoundingMode` values are not comparable")
            if a.enum_id != b.enum_id:
                raise _Refused("`enum` values are not comparable")
            if a.variant_index != b.variant_index:
                return -1 if a.variant_index < b.variant_index else 1
            return _compare_each(a.payloads, b.payloads, fuel, depth)
    elif isinstance(a, QrnNewtype):
        if isinstance(b, QrnNewtype):
            if a.newtype_id != b.newtype_id:
                raise _Refused("`newtype` values are not comparable")
            return _compare(a.value, b.value, fuel, depth + 1)
    elif _is_quarn_nominal_record(a) and _is_quarn_nominal_record(b):
        if a.__quarn_record_id__ != b.__quarn_record_id__:
            raise _Refused("`record` values are not comparable")
        return _compare_each([getattr(a, py) for py, _ in a.__quarn_record_fields__],
                             [getattr(b, py) for py, _ in b.__quarn_record_fields__], fuel, depth)
    raise _Refused(f"`{qrn_kind(a)}` values are not comparable")


def _compare_each(xs, ys, fuel, depth) -> int:
    """Pairwise over the common prefix; then the shorter side is smaller."""
    for x, y in zip(xs, ys):
        r = _compare(x, y, fuel, depth + 1)
        if r:
            return r
    return _compare_scalars(len(xs), len(ys))


def _qrn_order_compare(a, b, span=_NO_SPAN) -> int:
    """The order of two values (the `Order` protocol's and the sorts'), or
    the QRN5007 fault of a refused one."""
    try:
        return _compare(a, b, [STRUCT_FUEL], 0)
    except _Refused as refused:
        qrn_fault(_GUARD_COMPARE, refused.message, span)


def _is_nominal_value(value) -> bool:
    return isinstance(value, (QrnEnum, QrnNewtype)) or _is_quarn_nominal_record(value)


def _not_defined(operator, a, b, span):
    """The guard of an operator given operands it has no row for."""
    qrn_fault(_GUARD_TYPE, f"`{operator}` is not defined for `{qrn_kind(a)}` and `{qrn_kind(b)}`", span)


def _ordering_test(a, b, span, test, operator):
    """`<` and its siblings: two values of one kind among ints, floats (IEEE:
    every test with NaN is false), strings, Bytes and URLs; a nominal value
    on either side by the value order; nothing else."""
    ta = type(a)
    if ta is type(b):
        if ta is int or ta is float or ta is str:
            return test(a, b)
        if ta is QrnBytes:
            return test(a.data, b.data)
        if ta is QrnUrl:
            return test(a.canonical, b.canonical)
    elif isinstance(a, str) and isinstance(b, str):
        return test(a, b)
    if _is_nominal_value(a) or _is_nominal_value(b):
        return test(_qrn_order_compare(a, b, span), 0)
    _not_defined(operator, a, b, span)


def _lt(x, y):
    return x < y


def _le(x, y):
    return x <= y


def _gt(x, y):
    return x > y


def _ge(x, y):
    return x >= y


def qrn_lt(a, b, span):
    if a.__class__ is int and b.__class__ is int:  # the common case, without a call
        return a < b
    return _ordering_test(a, b, span, _lt, "Lt")


def qrn_le(a, b, span):
    if a.__class__ is int and b.__class__ is int:  # the common case, without a call
        return a <= b
    return _ordering_test(a, b, span, _le, "Le")


def qrn_gt(a, b, span):
    if a.__class__ is int and b.__class__ is int:  # the common case, without a call
        return a > b
    return _ordering_test(a, b, span, _gt, "Gt")


def qrn_ge(a, b, span):
    if a.__class__ is int and b.__class__ is int:  # the common case, without a call
        return a >= b
    return _ordering_test(a, b, span, _ge, "Ge")


# ---------------------------------------------------------------------------
# Keys
#
# A key is a frozen deep snapshot of a value: an int or a string is its own
# key (no other kind's key is an int or a string, so none equals it), any
# other value a tuple tagged with its kind. A bool's key is tagged: Python
# holds True == 1, which Quarn does not. Keys match element by element;
# rendering and traces of maps and sets turn them back into values.
# ---------------------------------------------------------------------------

_UNKEYABLE = {QrnByteBuffer: "ByteBuffer", QrnMap: "Map", QrnSet: "Set", QrnFile: "File", QrnJson: "JSONValue"}


def _key(value, span=_NO_SPAN, budget=None, depth=0):
    if budget is None:
        # A scalar key takes no walk and cannot exhaust a budget.
        t = type(value)
        if t is str or t is int:
            return value
        budget = _StructBudget()
    budget.consume(depth, span)
    t = type(value)
    if t is bool:
        return ("bool", value)
    if t is int:
        return value
    if t is float:
        return ("f64", QrnFloatKey(qrn_f64_bits(value), value))
    if isinstance(value, str):
        return value
    if value is QRN_UNIT:
        return ("unit", None)
    if value is QRN_NULL:
        return ("null", None)
    if value is None:
        return ("none", None)
    if t is QrnBytes:
        return ("bytes", value.data)
    if t is QrnUrl:
        # The canonical text decides; the parsed URL rides along for thawing.
        return ("url", value.canonical, value)
    if t is Some or t is Ok or t is Err:
        tag = "some" if t is Some else "ok" if t is Ok else "err"
        return (tag, _key(value.value, span, budget, depth + 1))
    if isinstance(value, list):
        return ("list", tuple(_key(item, span, budget, depth + 1) for item in value))
    if isinstance(value, QrnNewtype):
        return ("newtype", value.newtype_id, _key(value.value, span, budget, depth + 1))
    if isinstance(value, QrnEnum):
        if value.enum_id == "RoundingMode":
            qrn_fault(_GUARD_COMPARE, "`RoundingMode` values are not comparable", span)
        return ("enum", value.enum_id, value.variant, value.variant_index,
                tuple(_key(p, span, budget, depth + 1) for p in value.payloads))
    if _is_quarn_record(value):
        pairs = _record_pairs(value)
        if _is_quarn_nominal_record(value):
            return ("nominal_record", value.__quarn_record_id__,
                    tuple((py, src, _key(v, span, budget, depth + 1)) for py, src, v in pairs))
        pairs.sort(key=lambda p: p[1])
        return ("record", tuple((py, src, _key(v, span, budget, depth + 1)) for py, src, v in pairs))
    kind = _UNKEYABLE.get(t) or qrn_kind(value)
    qrn_fault(_GUARD_COMPARE, f"`{kind}` values are not comparable", span)


def _key_to_value(key):
    if type(key) is not tuple:
        return key  # an int or a string
    tag = key[0]
    if tag == "bool":
        return key[1]
    if tag == "f64":
        return qrn_f64_from_bits(key[1].bits)
    if tag == "unit":
        return QRN_UNIT
    if tag == "null":
        return QRN_NULL
    if tag == "none":
        return None
    if tag == "bytes":
        return QrnBytes(key[1])
    if tag == "url":
        return key[2]
    if tag == "some":
        return Some(_key_to_value(key[1]))
    if tag == "ok":
        return Ok(_key_to_value(key[1]))
    if tag == "err":
        return Err(_key_to_value(key[1]))
    if tag == "list":
        return [_key_to_value(k) for k in key[1]]
    if tag == "newtype":
        return QrnNewtype(key[1], _key_to_value(key[2]))
    if tag == "enum":
        return QrnEnum(key[1], key[2], key[3], tuple(_key_to_value(k) for k in key[4]))
    if tag == "nominal_record":
        cls = _record_class_for_fields([(py, src) for py, src, _ in key[2]], key[1])
        return cls(*[_key_to_value(k) for _, _, k in key[2]])
    if tag == "record":
        cls = _record_class_for_fields([(py, src) for py, src, _ in key[1]])
        return cls(*[_key_to_value(k) for _, _, k in key[1]])
    raise TypeError("unknown Quarn key tag")


# ---------------------------------------------------------------------------
# Maps and sets
#
# Lookups go through a dict from key snapshot to position, which finds what a
# scan comparing snapshots element by element finds: 0.0 and -0.0 hash and
# compare alike, and a snapshot holding a NaN is never put in the dict nor
# looked up (a dict would match such a snapshot with itself by identity,
# where a NaN key matches nothing). Entries appended by other means than
# these routines are indexed when next looked up. A removal keeps the index:
# it records the removed entry's number (see `QrnMap`), so removing and
# looking up in turn costs no rebuild.
# ---------------------------------------------------------------------------

_PLAIN_KEY_TAGS = frozenset(("bool", "unit", "null", "none", "bytes"))


def _findable(snap) -> bool:
    """Whether a snapshot can match anything: false when a NaN is inside."""
    if type(snap) is not tuple or snap[0] in _PLAIN_KEY_TAGS:
        return True
    stack = [snap]
    while stack:
        item = stack.pop()
        if type(item) is QrnFloatKey:
            if item.value != item.value:
                return False
        elif type(item) is tuple:
            stack.extend(item)
    return True


def _count_below(ordered, number) -> int:
    """How many items of the sorted list `ordered` are below `number`."""
    lo, hi = 0, len(ordered)
    while lo < hi:
        mid = (lo + hi) // 2
        if ordered[mid] < number:
            lo = mid + 1
        else:
            hi = mid
    return lo


def _at(holder, number) -> int:
    """The position of the entry indexed under `number` (-1 stays -1)."""
    removed = holder.removed
    return number - _count_below(removed, number) if removed and number >= 0 else number


def _position(holder, keys, snap) -> int:
    """The position of the key matching `snap` among `keys` (a map's entry keys
    or a set's items, which `holder` indexes), or -1."""
    index = holder.index
    if holder.indexed > len(keys):
        # Entries were removed by other means: the numbers no longer hold.
        _forget_index(holder)
    shift = len(holder.removed)
    for i in range(holder.indexed, len(keys)):
        k = keys[i]
        if _findable(k):
            index.setdefault(k, i + shift)
    holder.indexed = len(keys)
    if not _findable(snap):
        return -1
    return _at(holder, index.get(snap, -1))


def _map_position(m, snap) -> int:
    if m.indexed == len(m.entries):
        return _at(m, m.index.get(snap, -1)) if _findable(snap) else -1
    return _position(m, [k for k, _ in m.entries], snap)


def _set_position(s, snap) -> int:
    if s.indexed == len(s._items):
        return _at(s, s.index.get(snap, -1)) if _findable(snap) else -1
    return _position(s, s.items, snap)


def _forget_index(holder) -> None:
    """Drops the index: it is rebuilt when next used."""
    holder.index.clear()
    holder.indexed = 0
    holder.removed.clear()


def _forget_entry(holder, keys, i) -> None:
    """Removes the entry at position `i` (found through the whole index) from
    `keys` (the holder's entries or items) and from the index."""
    number = holder.index.pop(keys[i] if type(holder) is QrnSet else keys[i][0], None)
    del keys[i]
    holder.indexed -= 1
    if number is None:  # never indexed: the numbers no longer hold
        _forget_index(holder)
        return
    holder.removed.insert(_count_below(holder.removed, number), number)
    if len(holder.removed) > 64 and len(holder.removed) > len(keys):
        _forget_index(holder)  # keeps the record of removals within the entries' size


def _map_append(m, snap, value) -> None:
    if m.indexed == len(m.entries) and _findable(snap):
        m.index.setdefault(snap, len(m.entries) + len(m.removed))
        m.indexed += 1
    m.entries.append((snap, value))


def _set_append(s, snap) -> None:
    items = s._items
    if s.indexed == len(items) and _findable(snap):
        s.index.setdefault(snap, len(items))
        s.indexed += 1
    items.append(snap)


_HOLE = object()  # where a removed set item was


def _drop_set_item(s, i) -> None:
    """Removes the item at place `i` of `s._items` (found through the whole
    index): it leaves a hole, and the holes are closed once they are half."""
    items = s._items
    if s.index.pop(items[i], None) is None:  # never indexed: the places no longer hold
        del items[i]
        _forget_index(s)
        return
    items[i] = _HOLE
    s.holes += 1
    if s.holes > 64 and 2 * s.holes > len(items):
        _close_holes(s)


def _close_holes(s) -> None:
    s._items[:] = [k for k in s._items if k is not _HOLE]
    s.holes = 0
    _forget_index(s)  # the places changed: rebuilt when next used


def _map_guard(m, method, span):
    if type(m) is not QrnMap:
        qrn_fault(_GUARD_TYPE, f"`Map.{method}` takes a `Map`, found `{qrn_kind(m)}`", span)


def _set_guard(s, method, span):
    if type(s) is not QrnSet:
        qrn_fault(_GUARD_TYPE, f"`Set.{method}` takes a `Set`, found `{qrn_kind(s)}`", span)


def _callback_guard(callback, what, span):
    if not callable(callback):
        qrn_fault(_GUARD_TYPE, f"`{what}` callback must be callable", span)


def _plain_call(callback, args, span):
    """A direct call shaped as the cooperative one, so that one generator serves
    both twins of a routine; it never yields."""
    return callback(*args)
    yield  # noqa: unreachable: makes this a generator


def _cooperative_call(callback, args, span):
    return (yield from qrn_call_cooperative(callback, args, {}, span))


def _run_plain(generator):
    try:
        next(generator)
    except StopIteration as done:
        return done.value
    raise RuntimeError("a plain routine yielded")


def _twins(routine, name):
    """The plain routine and its cooperative twin from one generator that takes
    the way to call the callback as its last argument."""
    def plain(*args):
        return _run_plain(routine(*args, _plain_call))

    def cooperative(*args):
        return (yield from routine(*args, _cooperative_call))

    plain.__name__, cooperative.__name__ = name, name + "__co"
    return plain, cooperative


def qrn_map_new():
    return QrnMap()


def qrn_map_of(pairs, span):
    m = QrnMap()
    for key, value in pairs:
        snap = _key(key, span)
        if _map_position(m, snap) >= 0:
            qrn_fault(_FAULT_MAP_DUP_KEY, "duplicate key in `map { … }` literal", span)
        _map_append(m, snap, value)
    return m


def qrn_map_of_entries(entries, span):
    if type(entries) is not list:
        qrn_fault(_GUARD_TYPE, f"`Map.ofEntries` takes an `Array` of `{{ key, value }}` records, found `{qrn_kind(entries)}`",
                  span)
    m = QrnMap()
    for entry in entries:
        if not _is_quarn_record(entry) or _is_quarn_nominal_record(entry):
            qrn_fault(_GUARD_TYPE, f"`Map.ofEntries` entries must be records `{{ key, value }}`, found `{qrn_kind(entry)}`",
                      span)
        fields = {src: v for _, src, v in _record_pairs(entry)}
        if "key" not in fields or "value" not in fields:
            qrn_fault(_GUARD_TYPE, "`Map.ofEntries` entries must have `key` and `value` fields", span)
        if len(fields) != 2:
            qrn_fault(_GUARD_TYPE, "`Map.ofEntries` entries must have exactly `key` and `value` fields", span)
        qrn_map_insert(m, fields["key"], fields["value"], span)
    return m


# The map and set routines below first try the common case, a string or int
# key (its own snapshot) in a map or set whose index is whole (and, where a
# position is read, that has seen no removal since it was indexed); anything
# else takes the general path, which checks and faults in the same order.
def qrn_map_insert(m, key, value, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        entries = m.entries
        if m.indexed == len(entries) and not m.removed:
            i = m.index.get(key, -1)
            if i >= 0:
                entries[i] = (key, value)
            else:
                m.index[key] = len(entries)
                m.indexed += 1
                entries.append((key, value))
            return QRN_UNIT
    _map_guard(m, "insert", span)
    snap = _key(key, span)
    i = _map_position(m, snap)
    if i >= 0:
        m.entries[i] = (m.entries[i][0], value)
    else:
        _map_append(m, snap, value)
    return QRN_UNIT


def qrn_map_get(m, key, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        entries = m.entries
        if m.indexed == len(entries) and not m.removed:
            i = m.index.get(key, -1)
            return None if i < 0 else Some(entries[i][1])
    _map_guard(m, "get", span)
    i = _map_position(m, _key(key, span))
    return None if i < 0 else Some(m.entries[i][1])


def qrn_map_get_or(m, key, default, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        entries = m.entries
        if m.indexed == len(entries) and not m.removed:
            i = m.index.get(key, -1)
            return default if i < 0 else entries[i][1]
    _map_guard(m, "get", span)
    i = _map_position(m, _key(key, span))
    return default if i < 0 else m.entries[i][1]


def qrn_map_contains_key(m, key, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap and m.indexed == len(m.entries):
        return key in m.index
    _map_guard(m, "containsKey", span)
    return _map_position(m, _key(key, span)) >= 0


def qrn_map_is_empty(m, span):
    _map_guard(m, "isEmpty", span)
    return not m.entries


def qrn_map_remove(m, key, span):
    _map_guard(m, "remove", span)
    i = _map_position(m, _key(key, span))
    if i < 0:
        return None
    value = m.entries[i][1]
    _forget_entry(m, m.entries, i)
    return Some(value)


def qrn_map_clear(m, span):
    _map_guard(m, "clear", span)
    m.entries.clear()
    _forget_index(m)
    return QRN_UNIT


def _map_map_values(m, callback, span, call):
    _map_guard(m, "mapValues", span)
    _callback_guard(callback, "Map.mapValues", span)
    out = QrnMap()
    for snap, value in list(m.entries):
        _map_append(out, snap, (yield from call(callback, (value,), span)))
    return out


def _map_filter(m, callback, span, call):
    _map_guard(m, "filter", span)
    _callback_guard(callback, "Map.filter", span)
    out = QrnMap()
    for snap, value in list(m.entries):
        if _filter_keep((yield from call(callback, (_key_to_value(snap), value), span)), span):
            _map_append(out, snap, value)
    return out


def _map_update(m, key, initial, callback, span, call):
    _map_guard(m, "update", span)
    snap = _key(key, span)
    i = _map_position(m, snap)
    if i < 0:
        _map_append(m, snap, initial)
        return QRN_UNIT
    _callback_guard(callback, "Map.update", span)
    old = m.entries[i]
    result = yield from call(callback, (old[1],), span)
    # The callback may have changed the map: the entry is found again.
    i = _map_position(m, old[0])
    if i >= 0:
        m.entries[i] = (m.entries[i][0], result)
    return QRN_UNIT


qrn_map_map_values, qrn_map_map_values__co = _twins(_map_map_values, "qrn_map_map_values")
qrn_map_filter, qrn_map_filter__co = _twins(_map_filter, "qrn_map_filter")
qrn_map_update, qrn_map_update__co = _twins(_map_update, "qrn_map_update")


# The plain twins of the busiest routines call their callback directly, with
# the checks, walk and results of the generator they stand for.
def qrn_map_map_values(m, callback, span):
    _map_guard(m, "mapValues", span)
    _callback_guard(callback, "Map.mapValues", span)
    out = QrnMap()
    for snap, value in list(m.entries):
        _map_append(out, snap, callback(value))
    return out


def qrn_map_update(m, key, initial, callback, span):
    _map_guard(m, "update", span)
    snap = _key(key, span)
    i = _map_position(m, snap)
    if i < 0:
        _map_append(m, snap, initial)
        return QRN_UNIT
    _callback_guard(callback, "Map.update", span)
    old = m.entries[i]
    result = callback(old[1])
    i = _map_position(m, old[0])
    if i >= 0:
        m.entries[i] = (m.entries[i][0], result)
    return QRN_UNIT


def qrn_set_of(values, span):
    s = QrnSet()
    items, index = s.items, s.index
    for value in values:
        t = type(value)
        if t is str or t is int:
            if value not in index:
                index[value] = len(items)
                items.append(value)
            continue
        s.indexed = len(items)  # whole: every findable item so far is in the index
        snap = _key(value, span)
        if _set_position(s, snap) < 0:
            _set_append(s, snap)
    s.indexed = len(items)
    return s


def qrn_set_add(s, value, span):
    t = type(value)
    if (t is str or t is int) and type(s) is QrnSet:
        index = s.index
        if value in index:  # most adds find their element there
            if s.indexed == len(s._items):
                return QRN_UNIT
        elif s.indexed == len(s._items):
            items = s._items
            index[value] = len(items)
            s.indexed += 1
            items.append(value)
            return QRN_UNIT
    _set_guard(s, "add", span)
    snap = _key(value, span)
    if _set_position(s, snap) < 0:
        _set_append(s, snap)
    return QRN_UNIT


def qrn_set_remove(s, value, span):
    t = type(value)
    if (t is str or t is int) and type(s) is QrnSet and s.indexed == len(s._items):
        number = s.index.get(value)
        if number is None:
            return False
        _drop_set_item(s, number)
        return True
    _set_guard(s, "remove", span)
    i = _set_position(s, _key(value, span))
    if i < 0:
        return False
    _drop_set_item(s, i)
    return True


def qrn_set_contains(s, value, span):
    t = type(value)
    if (t is str or t is int) and type(s) is QrnSet and s.indexed == len(s._items):
        return value in s.index
    snap = _key(value, span)
    _set_guard(s, "contains", span)
    return _set_position(s, snap) >= 0


def qrn_set_is_empty(s, span):
    _set_guard(s, "isEmpty", span)
    return len(s._items) == s.holes


def qrn_set_to_array(s, span):
    _set_guard(s, "toArray", span)
    return [k if type(k) is not tuple else _key_to_value(k) for k in s.items]


def _set_pair(a, b, method, span):
    _set_guard(a, method, span)
    _set_guard(b, method, span)


def qrn_set_union(a, b, span):
    _set_pair(a, b, "union", span)
    out = QrnSet()
    for snap in a.items:
        _set_append(out, snap)
    for snap in b.items:
        if _set_position(out, snap) < 0:
            _set_append(out, snap)
    return out


def qrn_set_intersection(a, b, span):
    _set_pair(a, b, "intersection", span)
    out = QrnSet()
    for snap in a.items:
        if _set_position(b, snap) >= 0:
            _set_append(out, snap)
    return out


def qrn_set_difference(a, b, span):
    _set_pair(a, b, "difference", span)
    out = QrnSet()
    for snap in a.items:
        if _set_position(b, snap) < 0:
            _set_append(out, snap)
    return out


# ---------------------------------------------------------------------------
# Ranges, iteration, indexing and members
# ---------------------------------------------------------------------------

def qrn_range(lo, hi, inclusive, step, span):
    if type(lo) is not int or type(hi) is not int:
        qrn_fault(_GUARD_TYPE, "range endpoints must be `int` in this build (§10)", span)
    if step is None:
        step = 1
    elif type(step) is not int:
        qrn_fault(_GUARD_TYPE, f"range step must be `int`, found `{qrn_kind(step)}`", span)
    elif step == 0:
        qrn_fault(_FAULT_RANGE_STEP, "range step must not be zero (§10)", span)
    return QrnRange(lo, hi, bool(inclusive), step)


def qrn_for_items(value, span):
    """What a `for` loop visits: a copy of an array, a set's element values, or
    a range walked lazily (so no range is too long to loop over)."""
    t = type(value)
    if t is list:
        return list(value)
    if t is QrnSet:
        return [k if type(k) is not tuple else _key_to_value(k) for k in value.items]
    if t is QrnRange:
        if value.step == 0:
            qrn_fault(_FAULT_RANGE_STEP, "range step must not be zero (§10)", span)
        return iter(value)
    if t is QrnMap:
        qrn_fault(_GUARD_TYPE, "`for` over `Map` is a static error; iterate `m.keys` (§10)", span)
    if isinstance(value, str):
        qrn_fault(_GUARD_TYPE, "strings are not `for`-iterable; use `s.scalars()` (§10)", span)
    qrn_fault(_GUARD_TYPE, f"`{qrn_kind(value)}` is not `for`-iterable (§10)", span)


def qrn_in(item, container, span):
    t = type(container)
    if t is QrnSet:
        return qrn_set_contains(container, item, span)
    if t is QrnMap:
        qrn_fault(_GUARD_TYPE, "`x in map` is a static error; use `x in map.keys` (§9)", span)
    if t is QrnRange and container.step != 0:
        if type(item) is int:
            return _range_holds(container, item)
        # Only an int equals a range's values: compare with the first one, for
        # the fault that comparison may raise, instead of walking the range.
        for element in container:
            qrn_eq(item, element, span)
            break
        return False
    for element in qrn_for_items(container, span):
        if qrn_eq(item, element, span):
            return True
    return False


def _range_holds(r, n) -> bool:
    """Whether walking r visits n, worked out without walking it."""
    lo, hi, step = r.lo, r.hi, r.step
    if step > 0:
        inside = lo <= n and (n < hi or (r.inclusive and n == hi))
    else:
        inside = n <= lo and (n > hi or (r.inclusive and n == hi))
    return inside and (n - lo) % step == 0


def qrn_comprehension__co(items, span, step):
    """A comprehension's `for` clause in cooperative code: the values `step`
    (perhaps a generator function) gives for each element, in order."""
    values = []
    for item in qrn_for_items(items, span):
        values.extend((yield from _thunk_call(step, (item,), span)))
    return values


def qrn_for_pattern(condition, span):
    if condition is not True:
        qrn_fault(_GUARD_TYPE, "`for` pattern did not match an element", span)
    return True


def qrn_let_pattern(condition, span):
    if condition is not True:
        qrn_fault(_GUARD_TYPE, "`let` pattern did not match the value (§4)", span)
    return True


def qrn_index(value, index, span):
    if type(value) is list and type(index) is int and 0 <= index < len(value):
        return value[index]  # the common read; the checks below fault on anything else
    if isinstance(value, str):
        qrn_fault(_GUARD_TYPE, "strings are not indexable; use `s.scalars()` (§1)", span)
    if type(value) is not list or type(index) is not int:
        qrn_fault(_GUARD_TYPE, f"cannot index `{qrn_kind(value)}` with `{qrn_kind(index)}`", span)
    if not 0 <= index < len(value):
        qrn_fault(_FAULT_INDEX, f"index {index} is out of bounds for an array of length {len(value)}", span)
    return value[index]


def qrn_index_slot(value, index, span):
    if type(value) is not list:
        qrn_fault(_GUARD_TYPE, f"cannot index-assign `{qrn_kind(value)}`; only Array cells are index-assignable (§9)", span)
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, f"array indices are `int`, found `{qrn_kind(index)}`", span)
    if not 0 <= index < len(value):
        qrn_fault(_FAULT_INDEX, f"index {index} out of bounds for length {len(value)} (§13a)", span)
    return (value, index)


def qrn_index_slot_set(slot, value):
    array, index = slot
    array[index] = value
    return QRN_UNIT


def qrn_index_slot_get(slot):
    array, index = slot
    return array[index]


def qrn_index_slot_is_empty(slot):
    current = qrn_index_slot_get(slot)
    return current is None or current is QRN_NULL


def _map_entry(snap, value):
    return _record_class_for_fields((("_q_6b6579", "key"), ("_q_76616c7565", "value")))(_key_to_value(snap), value)


# Record classes seen by the generic member read. A class qualifies when its
# field table is a class attribute and its values carry no instance
# dictionary, so the test `_is_quarn_record` makes holds for every value of
# the class and the read may skip it.
_RECORD_TYPES = set()


def _note_record_type(t):
    if getattr(t, "__dictoffset__", 1) == 0 and isinstance(getattr(t, "__quarn_record_fields__", None), tuple):
        _RECORD_TYPES.add(t)


def qrn_member(value, py_name, source_name, span):
    # The common reads: a field of a record class seen before, the length of
    # an array or a set. A name that is no field (or no name) takes the full
    # read below, which faults.
    t = type(value)
    if t in _RECORD_TYPES and type(source_name) is str:
        try:
            return getattr(value, py_name)
        except (AttributeError, TypeError):
            pass
    elif source_name == "length" and type(source_name) is str:
        if t is list:
            return len(value)
        if t is QrnSet:
            return len(value._items) - value.holes
    return _member(value, py_name, source_name, span)


def _member(value, py_name, source_name, span):
    if not isinstance(source_name, str):
        qrn_fault(_GUARD_TYPE, "record field metadata is malformed", span)
    t = type(value)
    if t is list:
        if source_name == "length":
            return len(value)
    elif t is QrnMap:
        if source_name == "keys":
            return [k if type(k) is not tuple else _key_to_value(k) for k, _ in value.entries]
        if source_name == "values":
            return [v for _, v in value.entries]
        if source_name == "entries":
            return [_map_entry(k, v) for k, v in value.entries]
        if source_name == "length":
            return len(value.entries)
    elif t is QrnSet:
        if source_name == "length":
            return len(value._items) - value.holes
    elif t is QrnTemplate:
        if source_name == "tag":
            return value.tag
        if source_name == "parts":
            return list(value.parts)
        qrn_no_member(value, source_name, span)
    if not _is_quarn_record(value):
        bound = _bound_builtin(value, source_name, span)
        if bound is None:
            qrn_no_member(value, source_name, span)
        return bound
    _note_record_type(t)
    return qrn_record_field(value, py_name, source_name, span)


def qrn_member_rooted(value, py_name, source_name, root, span):
    """The member read v.name where v's expression is rooted at the binding
    `root`, which is not `let mut`, and name is an in-place mutator's: a
    record's field is read as ever, anything else faults, whether or not its
    kind has that method."""
    if root is None or source_name not in _MUTATOR_NAMES or _is_quarn_record(value):
        return qrn_member(value, py_name, source_name, span)
    _immutable_receiver(root, span)


def qrn_optional_member_rooted(value, py_name, source_name, root, span):
    """`qrn_optional_member` with the root rule of `qrn_member_rooted`."""
    if value is None:
        return None
    if type(value) is Some:
        return qrn_wrap_optional(qrn_member_rooted(value.value, py_name, source_name, root, span))
    return qrn_member_rooted(value, py_name, source_name, root, span)


def _immutable_receiver(root, span):
    if not isinstance(root, str):
        qrn_fault(_GUARD_TYPE, "immutable receiver metadata is malformed", span)
    qrn_fault(_GUARD_IMMUTABLE,
              f"`{root}` is not `let mut`; in-place collection mutation requires a mutable binding (§9)", span)


def qrn_optional_member(value, py_name, source_name, span):
    if value is None:
        return None
    if type(value) is Some:
        return qrn_wrap_optional(qrn_member(value.value, py_name, source_name, span))
    return qrn_member(value, py_name, source_name, span)


def qrn_wrap_optional(value):
    return value if value is None or type(value) is Some else Some(value)


def qrn_wrap_optional_unit(value):
    return Some(QRN_UNIT)


# ---------------------------------------------------------------------------
# Strings, arrays, options and results
#
# String positions count scalars (Python indexing). Each callback routine is
# one generator driven either plainly (the callback called directly) or
# cooperatively (its `__co` twin), as for maps.
# ---------------------------------------------------------------------------

_TRIMMED = " \t\n\r"


def _str_receiver(s, method, span, message=None):
    if not isinstance(s, str):
        qrn_fault(_GUARD_TYPE, message or f"`str.{method}` takes a string receiver", span)


def _str_arg(value, label, span):
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, f"{label} takes a `string`, found `{qrn_kind(value)}`", span)


def _int_arg(value, span):
    if type(value) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)


def qrn_string_starts_with(s, prefix, span):
    _str_receiver(s, "startsWith", span)
    _str_arg(prefix, "`str.startsWith`", span)
    return s.startswith(prefix)


def qrn_string_ends_with(s, suffix, span):
    _str_receiver(s, "endsWith", span)
    _str_arg(suffix, "`str.endsWith`", span)
    return s.endswith(suffix)


def qrn_string_contains(s, sub, span):
    _str_receiver(s, "contains", span)
    _str_arg(sub, "`str.contains`", span)
    return sub in s


def qrn_string_index_of(s, sub, span):
    _str_receiver(s, "indexOf", span)
    _str_arg(sub, "`str.indexOf`", span)
    i = s.find(sub)
    return None if i < 0 else Some(i)


def qrn_string_last_index_of(s, sub, span):
    _str_receiver(s, "lastIndexOf", span)
    _str_arg(sub, "`str.lastIndexOf`", span)
    i = s.rfind(sub)
    return None if i < 0 else Some(i)


def qrn_string_trim(s, span):
    _str_receiver(s, "trim", span)
    return s.strip(_TRIMMED)


def qrn_string_trim_start(s, span):
    _str_receiver(s, "trimStart", span)
    return s.lstrip(_TRIMMED)


def qrn_string_trim_end(s, span):
    _str_receiver(s, "trimEnd", span)
    return s.rstrip(_TRIMMED)


def qrn_string_split(s, separator, span):
    if not isinstance(s, str) or not isinstance(separator, str):
        qrn_fault(_GUARD_TYPE, "`split` takes strings", span)
    if not separator:
        qrn_fault(_GUARD_TYPE, "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split", span)
    return s.split(separator)


def qrn_split(value, separator, span):
    if type(value) is str and type(separator) is str and separator:
        return value.split(separator)  # what qrn_string_split gives plain strings
    if type(value) is QrnRegex:
        return qrn_regex_split(value, separator, span)
    return qrn_string_split(value, separator, span)


def qrn_string_code_point_at(s, index, span):
    _str_receiver(s, "codePointAt", span, "`codePointAt` takes a string")
    _int_arg(index, span)
    return Some(ord(s[index])) if 0 <= index < len(s) else None


def qrn_string_byte_length(s, span):
    if type(s) is str and s.isascii():
        return len(s)
    _str_receiver(s, "byteLength", span, "`byteLength` takes a string")
    return _utf8_length(s)


def _clamped(start, end, length):
    start = min(max(start, 0), length)
    return start, min(max(end, start), length)


def qrn_string_slice(s, start, end, span):
    _str_receiver(s, "slice", span)
    _int_arg(start, span)
    _int_arg(end, span)
    start, end = _clamped(start, end, len(s))
    return s[start:end]


def qrn_string_replace(s, needle, replacement, span):
    _str_receiver(s, "replace", span)
    _str_arg(needle, "`str.replace` needle", span)
    _str_arg(replacement, "`str.replace` replacement", span)
    size = _utf8_length(s)
    if needle:
        size += s.count(needle) * (_utf8_length(replacement) - _utf8_length(needle))
    else:
        size += (len(s) + 1) * _utf8_length(replacement)
    _text_bound(size, span)
    return s.replace(needle, replacement)


def _arr_receiver(array, method, span):
    if type(array) is not list:
        qrn_fault(_GUARD_TYPE, f"`arr.{method}` takes an array receiver", span)


def _callback_receiver(array, method, callback, span):
    if type(array) is not list:
        qrn_fault(_GUARD_TYPE, f"`{method}` takes an array receiver", span)
    if callback is not None:
        _callback_guard(callback, method, span)


def qrn_array_get(array, index, span):
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", span)
    _arr_receiver(array, "get", span)
    return Some(array[index]) if 0 <= index < len(array) else None


def qrn_array_push(array, item, span):
    if type(array) is not list:
        _arr_receiver(array, "push", span)
    array.append(item)
    return QRN_UNIT


def qrn_array_slice(array, start, end, span):
    _arr_receiver(array, "slice", span)
    for bound in (start, end):
        if type(bound) is not int:
            qrn_fault(_GUARD_TYPE, f"`arr.slice` takes `int` bounds, found `{qrn_kind(bound)}`", span)
    start, end = _clamped(start, end, len(array))
    return array[start:end]


def qrn_array_join(array, separator, span):
    _arr_receiver(array, "join", span)
    if not isinstance(separator, str):
        qrn_fault(_GUARD_TYPE, f"`arr.join` takes a `string`, found `{qrn_kind(separator)}`", span)
    try:
        return separator.join(array)  # an array of strings alone, joined as they are
    except TypeError:
        return separator.join(x if isinstance(x, str) else qrn_render(x) for x in array)


def qrn_array_index_of(array, needle, span):
    _arr_receiver(array, "indexOf", span)
    for i, element in enumerate(array):
        if qrn_eq(element, needle, span):
            return Some(i)
    return None


def qrn_array_pop(array, span):
    _arr_receiver(array, "pop", span)
    return Some(array.pop()) if array else None


def qrn_array_clear(array, span):
    _arr_receiver(array, "clear", span)
    array.clear()
    return QRN_UNIT


def qrn_array_reverse(array, span):
    _arr_receiver(array, "reverse", span)
    array.reverse()
    return QRN_UNIT


def qrn_array_insert(array, index, item, span):
    _arr_receiver(array, "insert", span)
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, f"`arr.insert` takes an `int` index, found `{qrn_kind(index)}`", span)
    if not 0 <= index <= len(array):
        qrn_fault(_FAULT_INDEX, f"index {index} out of bounds for insert into length {len(array)} (§6.5)", span)
    array.insert(index, item)
    return QRN_UNIT


def qrn_array_remove_at(array, index, span):
    _arr_receiver(array, "removeAt", span)
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, f"`arr.removeAt` takes an `int` index, found `{qrn_kind(index)}`", span)
    return Some(array.pop(index)) if 0 <= index < len(array) else None


def _array_map(array, callback, span, call):
    _callback_receiver(array, "map", callback, span)
    out = []
    for element in list(array):
        out.append((yield from call(callback, (element,), span)))
    return out


def _kept(array, callback, span, call):
    """The elements, walked in a copy, for which the callback answers true."""
    out = []
    for element in list(array):
        if _filter_keep((yield from call(callback, (element,), span)), span):
            out.append(element)
    return out


def _array_filter(array, callback, span, call):
    _callback_receiver(array, "filter", callback, span)
    return (yield from _kept(array, callback, span, call))


def _array_reduce(array, initial, callback, span, call):
    _callback_receiver(array, "reduce", callback, span)
    acc = initial
    for element in list(array):
        acc = yield from call(callback, (acc, element), span)
    return acc


def _array_retain(array, callback, span, call):
    _callback_receiver(array, "retain", callback, span)
    array[:] = yield from _kept(array, callback, span, call)
    return QRN_UNIT


class _Unordered(Exception):
    """Values whose order the quick sort leaves to the engines' sort."""


def _stable_positions(n, less):
    """The positions 0..n-1 in the order the engines' stable sort leaves them:
    insertion sort up to 20 values; above, runs of 16 by insertion, then
    merges of doubling width that take from the right run only when its
    head is strictly less. `less(x, y)` compares position x as the left
    operand. Orders that are not total (a refused or NaN comparison counts
    as equal) then come out as in every engine."""
    perm = list(range(n))

    def insertion(lo, hi):
        for i in range(lo + 1, hi):
            x = perm[i]
            j = i
            while j > lo and less(x, perm[j - 1]):
                perm[j] = perm[j - 1]
                j -= 1
            perm[j] = x

    if n <= 20:
        insertion(0, n)
        return perm
    for lo in range(0, n, 16):
        insertion(lo, min(n, lo + 16))
    width = 16
    while width < n:
        merged = []
        for lo in range(0, n, 2 * width):
            mid, hi = min(n, lo + width), min(n, lo + 2 * width)
            i, j = lo, mid
            while i < mid and j < hi:
                if less(perm[j], perm[i]):
                    merged.append(perm[j])
                    j += 1
                else:
                    merged.append(perm[i])
                    i += 1
            merged.extend(perm[i:mid])
            merged.extend(perm[j:hi])
        perm = merged
        width *= 2
    return perm


def _sort_key(value, depth, fuel):
    """A key that orders as the value order orders values of one kind and
    id, tagged by kind (0 int, 1 float, 2 string, 3 Bytes, 4 URL, then enum,
    newtype and record with their id) so that keys of different kinds order
    without faulting. _Unordered for what the quick sort leaves to the
    engines' sort: a NaN, a kind that does not order, a walk past the
    budget (one comparison of two values visits at most the nodes of one)."""
    fuel[0] -= 1
    if fuel[0] < 0 or depth > STRUCT_DEPTH:
        raise _Unordered()
    t = type(value)
    if t is int:
        return (0, value)
    if t is float:
        if value != value:
            raise _Unordered()
        return (1, value)
    if isinstance(value, str):
        return (2, value)
    if t is QrnBytes:
        return (3, value.data)
    if t is QrnUrl:
        return (4, value.canonical)
    if isinstance(value, QrnEnum):
        if value.enum_id == "RoundingMode":
            raise _Unordered()
        return (5, value.enum_id, value.variant_index, *_sort_keys_of(value.payloads, depth + 1, fuel))
    if isinstance(value, QrnNewtype):
        return (6, value.newtype_id, _sort_key(value.value, depth + 1, fuel))
    if _is_quarn_nominal_record(value):
        return (7, value.__quarn_record_id__,
                *_sort_keys_of([getattr(value, py) for py, _ in value.__quarn_record_fields__], depth + 1, fuel))
    raise _Unordered()


def _sort_keys_of(values, depth, fuel):
    """The keys of a nominal value's contents; ints and strings inline."""
    out = []
    for v in values:
        t = type(v)
        if t is int:
            out.append((0, v))
        elif t is str:
            out.append((2, v))
        else:
            fuel[0] += 1  # counted again by the call
            out.append(_sort_key(v, depth, fuel))
    fuel[0] -= len(values)
    if fuel[0] < 0 or (values and depth > STRUCT_DEPTH):
        raise _Unordered()
    return out


def _keys_refuse(x, y) -> bool:
    """Whether the value order refuses the two values of these keys: at the
    first place they differ, two kinds or two ids."""
    while True:
        tag = x[0]
        if tag != y[0]:
            return True
        if tag < 5:
            return False
        if x[1] != y[1]:
            return True
        if tag == 6:
            x, y = x[2], y[2]
            continue
        start = 3 if tag == 5 else 2
        if tag == 5 and x[2] != y[2]:
            return False  # the variants decide
        for a, b in zip(x[start:], y[start:]):
            if a != b:
                x, y = a, b
                break
        else:
            return False  # one holds the other's contents and more: the counts decide


def _order_positions(keys, span):
    """The positions of `keys` in sorted order, equal keys keeping theirs, or
    the QRN5007 fault of the first comparison the engines' sort finds
    refused (the sort counts a refused comparison as equal, finishes, then
    reports the first)."""
    n = len(keys)
    if n < 2:
        return list(range(n))
    t = type(keys[0])
    if (t is int or t is str or t is float) and all(type(k) is t for k in keys) and (
            t is not float or all(k == k for k in keys)):
        return sorted(range(n), key=keys.__getitem__)
    # Without a refusal or a NaN the order is total, and every stable sort
    # gives the engines' answer: Python's own sort does it quicker, on keys
    # that order as the values do. Values of different kinds (or ids) get
    # keys that order by kind; two such values that meet at a position of
    # their walk leave, in sorted order, an adjacent pair the value order
    # refuses, so checking the adjacent pairs shows whether any pair is
    # refused.
    try:
        sort_keys = [_sort_key(k, 0, [STRUCT_FUEL]) for k in keys]
    except _Unordered:
        sort_keys = None
    if sort_keys is not None:
        order = sorted(range(n), key=sort_keys.__getitem__)
        previous = sort_keys[order[0]]
        for i in order:
            key = sort_keys[i]
            if key != previous and _keys_refuse(previous, key):
                break
            previous = key
        else:
            return order
    first = []

    def less(x, y):
        try:
            return _compare(keys[x], keys[y], [STRUCT_FUEL], 0) < 0
        except _Refused as refused:
            if not first:
                first.append(refused.message)
            return False

    perm = _stable_positions(n, less)
    if first:
        qrn_fault(_GUARD_COMPARE, first[0], span)
    return perm


def _sorted_by_keys(elements, keys, span):
    return [elements[i] for i in _order_positions(keys, span)]


def _sorted_values(values, span):
    values = list(values)
    if values and all(type(x) is int for x in values):
        return sorted(values)  # equal ints cannot be told apart: no positions needed
    return _sorted_by_keys(values, values, span)


def _array_sorted_by(array, callback, span, call, method="sortedBy"):
    _callback_receiver(array, method, callback, span)
    elements = list(array)
    keys = []
    for element in elements:
        keys.append((yield from call(callback, (element,), span)))
    return _sorted_by_keys(elements, keys, span)


def qrn_array_sorted(array, span):
    _callback_receiver(array, "sorted", None, span)
    return _sorted_values(array, span)


def qrn_array_sort(array, span):
    _callback_receiver(array, "sort", None, span)
    array[:] = _sorted_values(array, span)
    return QRN_UNIT


qrn_array_map, qrn_array_map__co = _twins(_array_map, "qrn_array_map")
qrn_array_filter, qrn_array_filter__co = _twins(_array_filter, "qrn_array_filter")
qrn_array_reduce, qrn_array_reduce__co = _twins(_array_reduce, "qrn_array_reduce")
qrn_array_retain, qrn_array_retain__co = _twins(_array_retain, "qrn_array_retain")
qrn_array_sorted_by, qrn_array_sorted_by__co = _twins(_array_sorted_by, "qrn_array_sorted_by")


# The plain twins of the array routines, calling the callback directly (see
# the map routines).
def qrn_array_map(array, callback, span):
    _callback_receiver(array, "map", callback, span)
    return [callback(element) for element in list(array)]


def _kept_plain(array, callback, span):
    out = []
    for element in list(array):
        keep = callback(element)
        if keep is True:
            out.append(element)
        elif keep is not False:
            _filter_keep(keep, span)
    return out


def qrn_array_filter(array, callback, span):
    _callback_receiver(array, "filter", callback, span)
    return _kept_plain(array, callback, span)


def qrn_array_reduce(array, initial, callback, span):
    _callback_receiver(array, "reduce", callback, span)
    acc = initial
    for element in list(array):
        acc = callback(acc, element)
    return acc


def qrn_array_retain(array, callback, span):
    _callback_receiver(array, "retain", callback, span)
    array[:] = _kept_plain(array, callback, span)
    return QRN_UNIT


def _sorted_by_plain(array, callback, span, method):
    _callback_receiver(array, method, callback, span)
    elements = list(array)
    keys = [callback(element) for element in elements]
    return _sorted_by_keys(elements, keys, span)


def qrn_array_sorted_by(array, callback, span):
    return _sorted_by_plain(array, callback, span, "sortedBy")


def qrn_array_sort_by(array, callback, span):
    array[:] = _sorted_by_plain(array, callback, span, "sortBy")
    return QRN_UNIT


def qrn_array_sort_by__co(array, callback, span):
    array[:] = yield from _array_sorted_by(array, callback, span, _cooperative_call, "sortBy")
    return QRN_UNIT


# The free `map`, `filter` and `reduce` take any iterable: an array (walked
# in a copy), a set's values, or a range (walked lazily, so a long range
# costs only what the callback keeps).
def _iterable_items(value, method, callback, span):
    t = type(value)
    if t is list:
        items = list(value)
    elif t is QrnSet:
        items = [k if type(k) is not tuple else _key_to_value(k) for k in value.items]
    elif t is QrnRange:
        if value.step == 0:
            qrn_fault(_FAULT_RANGE_STEP, "range step must not be zero (§10)", span)
        items = iter(value)
    else:
        qrn_fault(_GUARD_TYPE, f"`{qrn_kind(value)}` is not iterable (§10)", span)
    _callback_guard(callback, method, span)
    return items


def _free_map(xs, callback, span, call):
    out = []
    for element in _iterable_items(xs, "map", callback, span):
        out.append((yield from call(callback, (element,), span)))
    return out


def _free_filter(xs, callback, span, call):
    out = []
    for element in _iterable_items(xs, "filter", callback, span):
        if _filter_keep((yield from call(callback, (element,), span)), span):
            out.append(element)
    return out


def _free_reduce(xs, initial, callback, span, call):
    acc = initial
    for element in _iterable_items(xs, "reduce", callback, span):
        acc = yield from call(callback, (acc, element), span)
    return acc


qrn_free_map, qrn_free_map__co = _twins(_free_map, "qrn_free_map")
qrn_free_filter, qrn_free_filter__co = _twins(_free_filter, "qrn_free_filter")
qrn_free_reduce, qrn_free_reduce__co = _twins(_free_reduce, "qrn_free_reduce")


def qrn_free_map(xs, callback, span):
    return [callback(element) for element in _iterable_items(xs, "map", callback, span)]


def qrn_free_filter(xs, callback, span):
    out = []
    for element in _iterable_items(xs, "filter", callback, span):
        keep = callback(element)
        if keep is True:
            out.append(element)
        elif keep is not False:
            _filter_keep(keep, span)
    return out


def qrn_free_reduce(xs, initial, callback, span):
    acc = initial
    for element in _iterable_items(xs, "reduce", callback, span):
        acc = callback(acc, element)
    return acc


def _option_map(option, callback, span, call):
    if option is None:
        return None
    if type(option) is not Some:
        qrn_fault(_GUARD_TYPE, "`Option.map` takes an Option receiver", span)
    _callback_guard(callback, "Option.map", span)
    return Some((yield from call(callback, (option.value,), span)))


def _option_flat_map(option, callback, span, call):
    if option is None:
        return None
    if type(option) is not Some:
        qrn_fault(_GUARD_TYPE, "`Option.flatMap` takes an Option receiver", span)
    _callback_guard(callback, "Option.flatMap", span)
    result = yield from call(callback, (option.value,), span)
    if result is not None and type(result) is not Some:
        qrn_fault(_GUARD_TYPE, "`Option.flatMap` callback must return Option", span)
    return result


def qrn_option_ok_or(option, error, span):
    if type(option) is Some:
        return Ok(option.value)
    if option is None:
        return Err(error)
    qrn_no_member(option, "okOr", span)


def _option_ok_or_else(option, callback, span, call):
    if type(option) is Some:
        return Ok(option.value)
    if option is not None:
        qrn_no_member(option, "okOrElse", span)
    _callback_guard(callback, "Option.okOrElse", span)
    return Err((yield from call(callback, (), span)))


def _result_map(result, callback, span, call):
    if type(result) is Err:
        return result
    if type(result) is not Ok:
        qrn_fault(_GUARD_TYPE, "`Result.map` takes a Result receiver", span)
    _callback_guard(callback, "Result.map", span)
    return Ok((yield from call(callback, (result.value,), span)))


def _result_flat_map(result, callback, span, call):
    if type(result) is Err:
        return result
    if type(result) is not Ok:
        qrn_fault(_GUARD_TYPE, "`Result.flatMap` takes a Result receiver", span)
    _callback_guard(callback, "Result.flatMap", span)
    out = yield from call(callback, (result.value,), span)
    if type(out) is not Ok and type(out) is not Err:
        qrn_fault(_GUARD_TYPE, "`Result.flatMap` callback must return Result", span)
    return out


qrn_option_map, qrn_option_map__co = _twins(_option_map, "qrn_option_map")
qrn_option_flat_map, qrn_option_flat_map__co = _twins(_option_flat_map, "qrn_option_flat_map")
qrn_option_ok_or_else, qrn_option_ok_or_else__co = _twins(_option_ok_or_else, "qrn_option_ok_or_else")
qrn_result_map, qrn_result_map__co = _twins(_result_map, "qrn_result_map")
qrn_result_flat_map, qrn_result_flat_map__co = _twins(_result_flat_map, "qrn_result_flat_map")


# ---------------------------------------------------------------------------
# Records: the field read
# ---------------------------------------------------------------------------

_MISSING = object()


def qrn_record_field(value, py_name, source_name, span):
    if not isinstance(py_name, str) or not isinstance(source_name, str):
        qrn_fault(_GUARD_TYPE, "record field metadata is malformed", span)
    found = getattr(value, py_name, _MISSING)
    if found is _MISSING:
        record_id = getattr(value, "__quarn_record_id__", None)
        if isinstance(record_id, str):
            qrn_fault(_GUARD_NO_FIELD, f"record `{record_id}` has no field `{source_name}`", span)
        qrn_fault(_GUARD_NO_FIELD, f"record has no field `{source_name}`", span)
    return found


# ---------------------------------------------------------------------------
# Records, enums, newtypes and type tests
# ---------------------------------------------------------------------------

def _nominal_fields(record_id, declared, written, span):
    """Checks the metadata of a literal; the written triples by Python name."""
    for triple in declared:
        if not (isinstance(triple[0], str) and isinstance(triple[1], str)):
            qrn_fault(_GUARD_TYPE, "nominal record metadata is malformed", span)
    known = {py for py, _, _ in declared}
    seen = set()
    for triple in written:
        py, src = triple[0], triple[1]
        if not (isinstance(py, str) and isinstance(src, str)):
            qrn_fault(_GUARD_TYPE, "nominal record field metadata is malformed", span)
        if py not in known:
            qrn_fault(_GUARD_NO_FIELD, f"record `{record_id}` has no field `{src}`", span)
        if py in seen:
            qrn_fault(_GUARD_ARITY, f"field `{src}` is given twice in `{record_id}`", span)
        seen.add(py)


def _spread_base(base, record_id, span):
    if _is_quarn_nominal_record(base):
        if base.__quarn_record_id__ != record_id:
            qrn_fault(_GUARD_TYPE, f"record spread `...` needs a `{record_id}`, found a `{base.__quarn_record_id__}`", span)
        return base
    qrn_fault(_GUARD_TYPE, f"record spread `...` needs a `{record_id}`, found a {qrn_kind(base)}", span)


def _nominal_record(cls, record_id, declared, spread, written, span, call):
    _nominal_fields(record_id, declared, written, span)
    values = {}
    if spread is not None:
        base = _spread_base((yield from call(spread, (), span)), record_id, span)
        for py, _, _ in declared:
            if hasattr(base, py):
                values[py] = getattr(base, py)
    for py, _, thunk in written:
        values[py] = yield from call(thunk, (), span)
    for py, src, default in declared:
        if py not in values:
            if default is None:
                qrn_fault(_GUARD_ARITY, f"record `{record_id}` is missing field `{src}`", span)
            values[py] = yield from call(default, (), span)
    return cls(**values)


def _thunk_call(thunk, args, span):
    """A field thunk of the cooperative form is a generator function."""
    result = thunk(*args)
    if isinstance(result, types.GeneratorType):
        result = yield from result
    return result


# Field names of record classes in constructor order, or () for a class
# whose constructor is not one positional parameter per distinct field name.
_FIELD_ORDERS = {}


def _field_order(cls):
    # A dataclass lists its positional parameters as `__match_args__` and
    # every field, of any sort, in `__dataclass_fields__`.
    names = getattr(cls, "__match_args__", None)
    fields = getattr(cls, "__dataclass_fields__", None)
    if (not isinstance(cls, type) or type(names) is not tuple or type(fields) is not dict
            or not all(type(name) is str for name in names)
            or len(set(names)) != len(names) or set(names) != set(fields)):
        return ()
    return names


def _in_field_order(cls, declared, spread, written):
    """True for the common literal: no spread, every declared field given
    once in the class's field order, well-formed metadata. Its checks pass,
    no default runs, and the values go to the class positionally."""
    order = _FIELD_ORDERS.get(cls)
    if order is None:
        order = _FIELD_ORDERS[cls] = _field_order(cls)
    if (not order or spread is not None or type(written) is not list or type(declared) is not list
            or len(written) != len(order) or len(declared) != len(order)):
        return False
    i = 0
    for d, w in zip(declared, written):
        py = order[i]
        if w[0] != py or d[0] != py or type(w[1]) is not str or type(d[1]) is not str or len(d) != 3:
            return False
        i += 1
    return True


# Per record class, a declared-field list that passed `_in_field_order`
# and the class's field order. A later literal whose declared list equals it
# (the emitter writes the same constant triples at every construction, so
# the comparison mostly meets the same objects) needs only its written names
# tested.
_CHECKED_DECLARED = {}


def qrn_nominal_record(cls, record_id, declared, spread, written, span):
    # The plain twin of `_nominal_record` written out: no generator per
    # construction, the same checks and order (spread, fields, defaults).
    if spread is None and type(declared) is list and type(written) is list:
        checked = _CHECKED_DECLARED.get(cls)
        if checked is not None and len(written) == len(declared) and declared == checked[0]:
            for w, py in zip(written, checked[1]):
                if w[0] != py or type(w[1]) is not str:
                    break
            else:
                return cls(*[thunk() for _, _, thunk in written])
    if _in_field_order(cls, declared, spread, written):
        _CHECKED_DECLARED[cls] = (list(declared), _FIELD_ORDERS[cls])
        return cls(*[thunk() for _, _, thunk in written])
    shape = _LITERAL_SHAPES.get(cls)
    if shape is not None and record_id == shape[0] and type(declared) is list and type(written) is list:
        positions = _written_positions(shape, declared, written)
        if positions is not None:
            # The checks of `_nominal_fields` pass: the spread, the written
            # fields, then the defaults, in field order.
            if spread is None:
                values = [_MISSING] * len(declared)
            else:
                base = spread()
                if type(base) is not cls:
                    return _nominal_over_base(cls, record_id, declared, _spread_base(base, record_id, span), written,
                                              span)
                try:
                    values = shape[3](base)
                except AttributeError:  # a field the base lacks takes its default
                    return _nominal_over_base(cls, record_id, declared, base, written, span)
            for (_, _, thunk), at in zip(written, positions):
                values[at] = thunk()
            if spread is None:
                at = 0
                for _, src, default in declared:
                    if values[at] is _MISSING:
                        if default is None:
                            qrn_fault(_GUARD_ARITY, f"record `{record_id}` is missing field `{src}`", span)
                        values[at] = default()
                    at += 1
            return cls(*values)
    _nominal_fields(record_id, declared, written, span)
    _note_literal_shape(cls, record_id, declared)
    if spread is not None:
        return _nominal_over_base(cls, record_id, declared, _spread_base(spread(), record_id, span), written, span)
    return _nominal_over_base(cls, record_id, declared, None, written, span)


def _nominal_over_base(cls, record_id, declared, base, written, span):
    """A literal whose metadata passed its checks, over the spread's base
    when there is one: the base's fields, the written fields in order, then
    the defaults of the fields still missing."""
    values = {}
    if base is not None:
        for py, _, _ in declared:
            if hasattr(base, py):
                values[py] = getattr(base, py)
    for py, _, thunk in written:
        values[py] = thunk()
    for py, src, default in declared:
        if py not in values:
            if default is None:
                qrn_fault(_GUARD_ARITY, f"record `{record_id}` is missing field `{src}`", span)
            values[py] = default()
    return cls(**values)


# Per record class, what a literal of it that passed the metadata checks
# declared, when it listed the class's fields in their order: the record
# id, the declared triples themselves, each Python name's position and the
# reader of those fields, in order, from a value of the class (a list of
# them, read as attributes, which CPython specialises). A later literal
# declaring the same names needs only its written names tested; a triple
# without a default is one constant tuple, met again as the very same
# object.
_LITERAL_SHAPES = {}


def _note_literal_shape(cls, record_id, declared):
    order = _FIELD_ORDERS.get(cls)
    if order is None:
        order = _FIELD_ORDERS[cls] = _field_order(cls)
    if (not order or cls in _LITERAL_SHAPES or type(declared) is not list or len(declared) != len(order)
            or getattr(cls, "__quarn_record_id__", None) != record_id
            or not isinstance(getattr(cls, "__quarn_record_fields__", None), tuple)):
        return
    for d, py in zip(declared, order):
        if type(d) is not tuple or len(d) != 3 or type(d[0]) is not str or type(d[1]) is not str or d[0] != py:
            return
    if not all(py.isidentifier() for py in order):
        return
    scope = {}
    try:
        exec(f"def read(base):\n    return [{', '.join('base.' + py for py in order)}]\n", scope)
    except SyntaxError:  # a keyword as a field name
        return
    _LITERAL_SHAPES[cls] = (record_id, list(declared), {py: i for i, py in enumerate(order)}, scope["read"])


def _written_positions(shape, declared, written):
    """The field position of each written field when `declared` is the
    shape's and the written names are distinct declared names, else None."""
    known = shape[1]
    if len(declared) != len(known):
        return None
    for d, k in zip(declared, known):
        if d is not k and (type(d) is not tuple or len(d) != 3 or type(d[0]) is not str or type(d[1]) is not str
                           or d[0] != k[0] or d[1] != k[1]):
            return None
    index = shape[2]
    positions = []
    for w in written:
        if type(w) is not tuple or len(w) != 3 or type(w[0]) is not str or type(w[1]) is not str:
            return None
        at = index.get(w[0])
        if at is None or at in positions:
            return None
        positions.append(at)
    return positions


def qrn_nominal_record__co(cls, record_id, declared, spread, written, span):
    if _in_field_order(cls, declared, spread, written):
        values = []
        for _, _, thunk in written:
            values.append((yield from _thunk_call(thunk, (), span)))
        return cls(*values)
    def call(fn, args, span):
        if fn is spread or any(fn is thunk for _, _, thunk in written):
            return (yield from _thunk_call(fn, args, span))
        return (yield from qrn_call_cooperative(fn, args, {}, span))
    return (yield from _nominal_record(cls, record_id, declared, spread, written, span, call))


def qrn_record_update(base, updates, span):
    _record_update_base(base, span)
    results = []
    for triple in updates:
        py, src = _record_update_names(triple, span)
        results.append((py, src, triple[2]()))
    return _record_updated(base, results, span)


def qrn_record_update__co(base, updates, span):
    """A record update in cooperative code, its value thunks perhaps
    generator functions."""
    _record_update_base(base, span)
    results = []
    for triple in updates:
        py, src = _record_update_names(triple, span)
        results.append((py, src, (yield from _thunk_call(triple[2], (), span))))
    return _record_updated(base, results, span)


def _record_update_base(base, span):
    if not _is_quarn_record(base):
        qrn_fault(_GUARD_TYPE, f"record update needs a record, found `{qrn_kind(base)}`", span)


def _record_update_names(triple, span):
    py, src = triple[0], triple[1]
    if not (isinstance(py, str) and isinstance(src, str)):
        qrn_fault(_GUARD_TYPE, "record update metadata is malformed", span)
    return py, src


def _record_updated(base, results, span):
    """The copy of `base` with the updates' values."""
    pairs = _record_pairs(base)
    if not pairs and results:
        added = {}
        for py, src, value in results:
            added[py] = (src, value)
        cls = _record_class_for_fields([(py, src) for py, (src, _) in added.items()])
        return cls(*[value for _, value in added.values()])
    values = {py: value for py, _, value in pairs}
    for py, src, value in results:
        if py not in values:
            qrn_fault(_GUARD_NO_FIELD, f"record update names unknown field `{src}`", span)
        values[py] = value
    return type(base)(**values)


# Payload-free variant values, one per (enum, variant, index, method
# identity): the values are immutable, so a shared one reads as a fresh one.
_BARE_VARIANTS = {}

# A variant with payloads is made by setting the five slots through their
# descriptors, which is what the frozen class's constructor does, without its
# per-field `object.__setattr__` calls.
_new_object = object.__new__
_enum_set_id = QrnEnum.enum_id.__set__
_enum_set_variant = QrnEnum.variant.__set__
_enum_set_index = QrnEnum.variant_index.__set__
_enum_set_payloads = QrnEnum.payloads.__set__
_enum_set_identity = QrnEnum.method_identity.__set__


def qrn_enum(enum_id, variant, variant_index, payloads, span, method_identity=None):
    if (type(payloads) is list and type(enum_id) is str and type(variant) is str
            and type(variant_index) is int and (method_identity is None or type(method_identity) is str)):
        if payloads:
            value = _new_object(QrnEnum)
            _enum_set_id(value, enum_id)
            _enum_set_variant(value, variant)
            _enum_set_index(value, variant_index)
            _enum_set_payloads(value, tuple(payloads))
            _enum_set_identity(value, method_identity)
            return value
        key = (enum_id, variant, variant_index, method_identity)
        found = _BARE_VARIANTS.get(key)
        if found is None:
            found = _BARE_VARIANTS[key] = QrnEnum(enum_id, variant, variant_index, (), method_identity)
        return found
    if not isinstance(enum_id, str) or not isinstance(variant, str) or type(variant_index) is not int:
        qrn_fault(_GUARD_TYPE, "enum metadata is malformed", span)
    if type(payloads) is not list:
        qrn_fault(_GUARD_TYPE, "enum payload metadata is malformed", span)
    if method_identity is not None and not isinstance(method_identity, str):
        qrn_fault(_GUARD_TYPE, "enum method metadata is malformed", span)
    return QrnEnum(enum_id, variant, variant_index, tuple(payloads), method_identity)


def _enum_of(value, enum_ids) -> bool:
    return type(value) is QrnEnum and type(enum_ids) is tuple and value.enum_id in enum_ids


def qrn_is_enum(value, enum_ids, variant, arity):
    if not isinstance(variant, str) or not (arity is None or type(arity) is int):
        return False
    return _enum_of(value, enum_ids) and value.variant == variant and (arity is None or len(value.payloads) == arity)


def qrn_enum_pattern(value, enum_ids, variant, arity, span):
    if type(arity) is not int:
        qrn_fault(_GUARD_TYPE, "enum pattern metadata is malformed", span)
    if type(value) is not QrnEnum or type(enum_ids) is not tuple or value.enum_id not in enum_ids or value.variant != variant:
        return False
    count = len(value.payloads)
    if count != arity:
        qrn_fault(_GUARD_ARITY, f"enum variant `{variant}` pattern takes {count} subpattern{'' if count == 1 else 's'}", span)
    return True


def qrn_enum_bare_variant_matches(value, enum_ids, variant):
    if type(value) is QrnEnum and type(enum_ids) is tuple and type(variant) is str:
        return value.variant == variant if value.enum_id in enum_ids else True
    if type(enum_ids) is not tuple or not isinstance(variant, str):
        return False
    if _enum_of(value, enum_ids):
        return value.variant == variant
    return True


def qrn_enum_bare_variant_binds(value, enum_ids):
    return not _enum_of(value, enum_ids)


_SCALAR_SPECS = {
    "int": lambda v: type(v) is int, "float": lambda v: type(v) is float, "string": lambda v: isinstance(v, str),
    "bool": lambda v: type(v) is bool, "unit": lambda v: v is QRN_UNIT, "JSONValue": lambda v: type(v) is QrnJson,
    "Bytes": lambda v: type(v) is QrnBytes, "ByteBuffer": lambda v: type(v) is QrnByteBuffer,
    "template": lambda v: type(v) is QrnTemplate, "File": lambda v: type(v) is QrnFile,
    "range": lambda v: type(v) is QrnRange,
}


def _literal_matches(value, text) -> bool:
    if not isinstance(text, str):
        return False
    if text == "null":
        return value is QRN_NULL
    if text in ("true", "false"):
        return type(value) is bool and value == (text == "true")
    if len(text) >= 2 and text[0] == text[-1] == '"':
        return isinstance(value, str) and value == text[1:-1]
    if type(value) not in (int, float):
        return False
    if _DECIMAL_INT.fullmatch(text):
        return value == int(text)
    if type(value) is float and _DECIMAL_FLOAT.fullmatch(text):
        return value == float(text)
    return False


def _callable_arity(value):
    """(minimum, maximum or None for unbounded), or None for a non-callable."""
    while type(value) is QrnComposed or type(value) is QrnCooperativeLambda:
        value = value.first if type(value) is QrnComposed else value.fn
    if type(value) is QrnExternFunction:
        return (0, None)
    if type(value) is QrnBoundBuiltin:
        return (value.method.least, value.method.most)
    if type(value) is QrnHostCallable:
        arity = _callable_arity(value.fn)
        if arity is None:
            return None
        low, high = max(arity[0] - 1, 0), None if arity[1] is None else max(arity[1] - 1, 0)
        return (low, None) if value.variadic_name is not None else (low, high)
    if not callable(value):
        return None
    try:
        params = inspect.signature(_compiled(value)).parameters.values()
    except (TypeError, ValueError):
        return (0, None)
    low = high = 0
    for p in params:
        if p.kind == p.VAR_POSITIONAL:
            high = None
        elif p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD):
            if high is not None:
                high += 1
            if p.default is p.empty:
                low += 1
    return (low, high)


def _function_matches(value, fixed, variadic) -> bool:
    arity = _callable_arity(value)
    if arity is None or type(fixed) is not int:
        return False
    low, high = arity
    if variadic:
        return high is None and low <= fixed
    return low <= fixed and (high is None or fixed <= high)


def _type_test(value, spec, registry):
    """One test, as a generator: it yields (value, spec, registry) sub-tests and
    is sent their answers; its return value is its own answer."""
    if isinstance(spec, str):
        test = _SCALAR_SPECS.get(spec)
        return test is not None and test(value)
    if type(spec) is not tuple or not spec:
        return False
    tag, n = spec[0], len(spec)
    if tag == "literal" and n == 2:
        return _literal_matches(value, spec[1])
    if tag == "type_ref" and n == 2:
        target = registry.get(spec[1]) if _hashable(spec[1]) else None
        return target is not None and (yield (value, target, registry))
    if tag == "union" and n == 2 and type(spec[1]) is tuple:
        for member in spec[1]:
            if (yield (value, member, registry)):
                return True
        return False
    if tag == "option" and n == 2:
        return value is None or (type(value) is Some and (yield (value.value, spec[1], registry)))
    if tag == "result" and n == 3:
        if type(value) is Ok:
            return (yield (value.value, spec[1], registry))
        return type(value) is Err and (yield (value.value, spec[2], registry))
    if tag == "array" and n == 2:
        if type(value) is not list:
            return False
        for item in list(value):
            if not (yield (item, spec[1], registry)):
                return False
        return True
    if tag == "set" and n == 2:
        if type(value) is not QrnSet:
            return False
        for snap in list(value.items):
            if not (yield (_key_to_value(snap), spec[1], registry)):
                return False
        return True
    if tag == "map" and n == 3:
        if type(value) is not QrnMap:
            return False
        for snap, item in list(value.entries):
            if not (yield (_key_to_value(snap), spec[1], registry)) or not (yield (item, spec[2], registry)):
                return False
        return True
    if tag == "function" and n == 3:
        return _function_matches(value, spec[1], spec[2])
    if tag == "record" and n == 2 and type(spec[1]) is tuple:
        if not _is_quarn_record(value) or _is_quarn_nominal_record(value):
            return False
        if len(value.__quarn_record_fields__) != len(spec[1]):
            return False
        return (yield from _fields_match(value, spec[1], registry))
    if tag == "nominal_record" and n in (2, 3):
        if not _is_quarn_nominal_record(value) or value.__quarn_record_id__ != spec[1]:
            return False
        return n == 2 or (type(spec[2]) is tuple and (yield from _fields_match(value, spec[2], registry)))
    if tag == "newtype" and n in (2, 4):
        if type(value) is not QrnNewtype or value.newtype_id != spec[1]:
            return False
        if n == 2:
            return True
        return (yield (value.value, spec[3], _registered(registry, spec[2], spec)))
    if tag == "enum" and n in (2, 3, 4):
        if type(value) is not QrnEnum or value.enum_id != spec[1]:
            return False
        if n == 2:
            return True
        variants = spec[2] if n == 3 else spec[3]
        if n == 4:
            registry = _registered(registry, spec[2], spec)
        if type(variants) is not tuple:
            return False
        for entry in variants:
            if type(entry) is not tuple or len(entry) != 2 or type(entry[1]) is not tuple:
                return False
            if entry[0] == value.variant:
                if len(entry[1]) != len(value.payloads):
                    return False
                for payload, payload_spec in zip(value.payloads, entry[1]):
                    if not (yield (payload, payload_spec, registry)):
                        return False
                return True
        return False
    return False


def _hashable(key) -> bool:
    try:
        hash(key)
    except TypeError:
        return False
    return True


def _registered(registry, key, spec):
    """The registry with `key` bound to `spec`; the same registry when it already
    is, so that a walk around a recursive type keeps meeting the same tests."""
    if not _hashable(key):
        return registry
    if registry.get(key) is spec:
        return registry
    return {**registry, key: spec}


def _fields_match(value, fields, registry):
    for field in fields:
        if type(field) is not tuple or len(field) != 3 or not isinstance(field[1], str):
            return False
        found = getattr(value, field[1], _MISSING)
        if found is _MISSING or not (yield (found, field[2], registry)):
            return False
    return True


def qrn_type_matches(value, spec):
    """Walks with its own stack of test generators, so nesting depth costs no
    Python recursion. A test met again while it is still open counts as
    satisfied, so a value that contains itself ends. Failures are kept (an
    assumption can only turn answers true, so a failure holds whatever was
    assumed); successes are not, since one may rest on an assumption."""
    failures = set()
    keep = []  # keeps the tested objects alive, so that their ids stay theirs

    def key_of(v, s, r):
        return (id(v), id(s), id(r))

    root = (value, spec, {})
    stack = [(key_of(*root), _type_test(*root))]
    open_tests = {stack[0][0]}
    keep.append(root)
    reply = None
    while True:
        key, test = stack[-1]
        try:
            query = test.send(reply)
        except StopIteration as done:
            answer = bool(done.value)
            stack.pop()
            open_tests.discard(key)
            if not answer:
                failures.add(key)
            if not stack:
                return answer
            reply = answer
            continue
        sub = key_of(*query)
        if sub in failures:
            reply = False
        elif sub in open_tests:
            reply = True
        else:
            keep.append(query)
            open_tests.add(sub)
            stack.append((sub, _type_test(*query)))
            reply = None


def qrn_newtype(newtype_id, value, span, method_identity=None):
    if not isinstance(newtype_id, str):
        qrn_fault(_GUARD_TYPE, "newtype metadata is malformed", span)
    if method_identity is not None and not isinstance(method_identity, str):
        qrn_fault(_GUARD_TYPE, "newtype method metadata is malformed", span)
    return QrnNewtype(newtype_id, value, method_identity)


def qrn_is_newtype(value, newtype_id):
    return isinstance(newtype_id, str) and type(value) is QrnNewtype and value.newtype_id == newtype_id


def qrn_newtype_unwrap(value, span):
    if type(value) is not QrnNewtype:
        qrn_fault(_GUARD_TYPE, f"`.value()` needs a newtype, found a {qrn_kind(value)}", span)
    return value.value


# ---------------------------------------------------------------------------
# Calls, callable values, user methods and protocols
# ---------------------------------------------------------------------------

_SPREAD_NEEDS_VARIADIC = "spread arguments require a variadic parameter (§5)"


@_value_class(eq=False)
class QrnComposed:
    first: object
    second: object
    span: tuple

    def __call__(self, *args, **kwargs):
        return self.call_with_span(args, kwargs, self.span)

    def call_with_span(self, args, kwargs, span):
        middle = qrn_call(self.first, args, kwargs, span)
        return qrn_call(self.second, (middle,), {}, span)

    def __call_cooperative__(self, *args, **kwargs):
        middle = yield from qrn_call_cooperative(self.first, args, kwargs, self.span)
        return (yield from qrn_call_cooperative(self.second, (middle,), {}, self.span))


def _variadic_tail_rewrite(args, kwargs, variadic_name):
    if QRN_ANONYMOUS_VARIADIC_TAIL_KW not in kwargs:
        return args, kwargs
    kwargs = dict(kwargs)
    tail = kwargs.pop(QRN_ANONYMOUS_VARIADIC_TAIL_KW)
    if variadic_name is not None:
        kwargs[variadic_name] = tail
        return args, kwargs
    return tuple(args) + tuple(tail), kwargs


@_value_class(eq=False)
class QrnHostCallable:
    fn: object
    host: object
    cooperative_fn: object = None
    variadic_name: str | None = None

    def __call__(self, *args, **kwargs):
        args, kwargs = _variadic_tail_rewrite(args, kwargs, self.variadic_name)
        return self.fn(self.host, *args, **kwargs)

    def __call_cooperative__(self, *args, **kwargs):
        args, kwargs = _variadic_tail_rewrite(args, kwargs, self.variadic_name)
        if self.cooperative_fn is None:
            return self.fn(self.host, *args, **kwargs)
        result = self.cooperative_fn(self.host, *args, **kwargs)
        if isinstance(result, types.GeneratorType):
            result = yield from result
        return result


@_value_class(eq=False)
class QrnCooperativeCallable:
    fn: object
    cooperative_fn: object

    def __call__(self, *args, **kwargs):
        return self.fn(*args, **kwargs)

    def __call_cooperative__(self, *args, **kwargs):
        result = self.cooperative_fn(*args, **kwargs)
        if isinstance(result, types.GeneratorType):
            result = yield from result
        return result


@_value_class(eq=False)
class QrnCooperativeLambda:
    """A lambda of cooperative code whose body hands control on: `fn` is a
    generator function. A cooperative call hands control on as the body
    does; a plain call runs it to its end at once."""
    fn: object

    def __call__(self, *args, **kwargs):
        result = self.fn(*args, **kwargs)
        if isinstance(result, types.GeneratorType):
            result = _run_to_end(result)
        return result

    def __call_cooperative__(self, *args, **kwargs):
        result = self.fn(*args, **kwargs)
        if isinstance(result, types.GeneratorType):
            result = yield from result
        return result


@_value_class(eq=False)
class QrnBoundUserMethod:
    method: object
    receiver: object
    prepend: bool

    def _args(self, args):
        return (self.receiver,) + tuple(args) if self.prepend else tuple(args)

    def __call__(self, *args, **kwargs):
        return qrn_call(self.method, self._args(args), kwargs, _NO_SPAN)

    def __call_cooperative__(self, *args, **kwargs):
        return (yield from qrn_call_cooperative(self.method, self._args(args), kwargs, _NO_SPAN))


@_value_class(eq=False)
class QrnBoundBuiltin:
    """A builtin receiver method read as a value (`xs.get`), bound to its
    receiver: an array, map, set or byte buffer is shared, not copied, so the
    value sees the receiver's later changes and its mutators change it. A
    call names its span (`qrn_call`); a runtime routine calling it as a
    callback names none, and the member read's span stands in."""
    receiver: object
    method: object  # the receiver method's `_BoundMethod`
    span: tuple

    def __call__(self, *args, **kwargs):
        return self.call_with_span(args, kwargs, self.span)

    def call_with_span(self, args, kwargs, span):
        method = self.method
        args = _bound_method_arguments(method, args, kwargs, span)
        return method.plain(self.receiver, *args, span)

    def __call_cooperative__(self, *args, **kwargs):
        return (yield from self.call_cooperative_with_span(args, kwargs, self.span))

    def call_cooperative_with_span(self, args, kwargs, span):
        method = self.method
        args = _bound_method_arguments(method, args, kwargs, span)
        if method.cooperative is None:
            return method.plain(self.receiver, *args, span)
        return (yield from method.cooperative(self.receiver, *args, span))


def _bound_method_arguments(method, args, kwargs, span):
    """The arguments of a call of a bound builtin, in parameter order: named
    ones placed by the method's parameter names (given as written or as their
    Python names), then counted, with the interpreter's faults for a builtin
    called as a value."""
    if kwargs:
        params = method.params
        slots = list(args)
        if len(slots) < len(params):
            slots += [_MISSING] * (len(params) - len(slots))
        for name, value in kwargs.items():
            if name == QRN_ANONYMOUS_VARIADIC_TAIL_KW:
                qrn_fault(_GUARD_ARITY, _SPREAD_NEEDS_VARIADIC, span)
            name = _unmangled(name)
            at = params.index(name) if name in params else -1
            if at < 0:
                qrn_fault(_GUARD_ARITY, f"no parameter named `{name}` (§5)", span)
            if slots[at] is not _MISSING:
                qrn_fault(_GUARD_ARITY, f"parameter `{name}` is given twice (§5)", span)
            slots[at] = value
        for at, value in enumerate(slots):
            if value is _MISSING:
                missing = params[at] if at < len(params) else "?"
                qrn_fault(_GUARD_ARITY, f"missing argument for parameter `{missing}` (§5)", span)
        args = slots
    n = len(args)
    if n < method.least or (method.most is not None and n > method.most):
        expected = str(method.least) if method.most == method.least else f"{method.least}..{method.most}"
        qrn_fault(_GUARD_ARITY, f"expected {expected} argument(s), found {n}", span)
    return args


def _unmangled(name):
    """The source name of a Python name the emitter mangled, else the name."""
    if name.startswith("_q_") and len(name) % 2 == 1:
        try:
            return bytes.fromhex(name[3:]).decode("utf-8")
        except ValueError:
            pass
    return name


_PY_FUNCTION = type(_deferred_module)


# ---- functions compiled at their first call
#
# A large program hands its module functions over as text, one group per
# function (with its generator twin and the thunks of its defaults), so that
# starting it costs reading that text, not compiling it: CPython compiles a
# script whole each time it starts. Each name of a group is bound at once to
# a function object whose code compiles the group when it is first called;
# the compiled code then becomes the code of those same function objects, so
# that a reference taken before the first call runs the compiled function as
# directly as one taken after (no wrapper, no frame more). The program text
# holds Python functions only, written by the emitter.


class _LazyGroup:
    __slots__ = ("namespace", "text", "stubs")

    def __init__(self, namespace, text):
        self.namespace = namespace
        self.text = text
        self.stubs = {}

    def define(self):
        text = self.text
        if text is None:
            return
        namespace = self.namespace
        exec(compile(text, "<quarn program>", "exec"), namespace)
        for name, stub in self.stubs.items():
            compiled = namespace[name]
            stub.__code__ = compiled.__code__
            stub.__defaults__ = compiled.__defaults__
            stub.__kwdefaults__ = compiled.__kwdefaults__
            namespace[name] = stub
        # Only once every function has its code: a failed compilation leaves
        # the group to be compiled (and to fail) again at the next call.
        self.text = None


def _lazy_function_body(*args, __qrn_lazy=None, **kwargs):
    """The code of a function of a group not compiled yet."""
    group, name = __qrn_lazy
    group.define()
    return group.namespace[name](*args, **kwargs)


def qrn_lazy_functions(namespace, table):
    """For each group of `table` (a flat tuple of, per group, a function's
    name, its twin's name or None, and the text defining both), binds the
    names in the program's `namespace` to functions that compile the text
    when one of them is first called."""
    code = _lazy_function_body.__code__
    # Every object made here lives as long as the program: the collector's
    # passes over them while they are made would only cost time.
    collecting = gc.isenabled()
    gc.disable()
    try:
        for at in range(0, len(table), 3):
            group = _LazyGroup(namespace, table[at + 2])
            for name in table[at : at + 2]:
                if name is None:
                    continue
                stub = _PY_FUNCTION(code, namespace, name)
                stub.__qualname__ = name
                stub.__kwdefaults__ = {"__qrn_lazy": (group, name)}
                group.stubs[name] = stub
                namespace[name] = stub
    finally:
        if collecting:
            gc.enable()


def _compiled(fn):
    """`fn`, compiled if it is a program function whose group is not yet:
    its parameters are those of its text."""
    defaults = getattr(fn, "__kwdefaults__", None)
    if defaults is not None:
        lazy = defaults.get("__qrn_lazy")
        if lazy is not None:
            lazy[0].define()
    return fn


def qrn_call(callee, args, kwargs, span):
    # A lambda or function given positional arguments only, the common
    # callback call: called at once, as the general path below would call
    # it, and without a frame more (the depth limit counts Python frames).
    if type(callee) is _PY_FUNCTION and not kwargs:
        return callee(*args)
    if type(callee) is QrnComposed or type(callee) is QrnBoundBuiltin:
        return callee.call_with_span(args, kwargs, span)
    if not callable(callee):
        qrn_fault(_GUARD_NOT_CALLABLE, f"`{qrn_kind(callee)}` is not callable", span)
    return callee(*args, **kwargs)


def qrn_call_cooperative(callee, args, kwargs, span):
    if type(callee) is QrnBoundBuiltin:
        return (yield from callee.call_cooperative_with_span(args, kwargs, span))
    if hasattr(type(callee), "__call_cooperative__"):
        return (yield from callee.__call_cooperative__(*args, **kwargs))
    if not callable(callee):
        qrn_fault(_GUARD_NOT_CALLABLE, f"`{qrn_kind(callee)}` is not callable", span)
    result = callee(*args, **kwargs)
    if isinstance(result, types.GeneratorType):
        result = yield from result
    return result


def qrn_compose(first, second, span):
    return QrnComposed(first, second, span)


def qrn_host_callable(fn, host, cooperative_fn=None, variadic_name=None):
    return QrnHostCallable(fn, host, cooperative_fn, variadic_name)


def qrn_cooperative_callable(fn, cooperative_fn):
    return QrnCooperativeCallable(fn, cooperative_fn)


def qrn_cooperative_lambda(fn):
    return QrnCooperativeLambda(fn)


def qrn_method_registry():
    return {}


def qrn_method_dispatch_id(value):
    identity = getattr(value, "__quarn_method_identity__", None)
    if isinstance(identity, str):
        return identity
    if isinstance(value, QrnNewtype):
        return value.method_identity if value.method_identity is not None else value.newtype_id
    if isinstance(value, QrnEnum):
        return value.method_identity if value.method_identity is not None else value.enum_id
    if _is_quarn_nominal_record(value):
        return value.__quarn_record_id__
    return None


def qrn_nominal_id(value):
    if isinstance(value, QrnNewtype):
        return value.newtype_id
    if isinstance(value, QrnEnum):
        return value.enum_id
    if _is_quarn_nominal_record(value):
        return value.__quarn_record_id__
    return None


def qrn_bound_user_method(registry, receiver, method_name, py_name, member_span):
    identity = qrn_method_dispatch_id(receiver)
    if identity is not None:
        method = registry.get((identity, method_name))
        if method is not None:
            return QrnBoundUserMethod(method, receiver, True)
    # No registered method: a callable stored in a field of that name.
    stored = qrn_record_field(receiver, py_name, method_name, member_span)
    return QrnBoundUserMethod(stored, receiver, False)


_parameters_cache: dict = {}


def _method_parameters(fn):
    """The parameters of a user method's Python function after host and receiver."""
    params = _parameters_cache.get(fn)
    if params is None:
        params = tuple(inspect.signature(fn).parameters.values())[2:]
        _parameters_cache[fn] = params
    return params


def _bind_method_pieces(bound, pieces, span):
    method = bound.method
    if not bound.prepend or type(method) is not QrnHostCallable:
        args, kwargs = [], {}
        for kind, name, value in pieces:
            if kind == "pos":
                args.append(value)
            elif kind == "named":
                kwargs[name] = value
            else:
                qrn_fault(_GUARD_ARITY, _SPREAD_NEEDS_VARIADIC, span)
        return tuple(args), kwargs
    params = _method_parameters(method.fn)
    variadic = method.variadic_name
    names = [p.name for p in params]
    fixed = params[: names.index(variadic)] if variadic in names else params
    empty = inspect.Parameter.empty
    slots = [_MISSING] * len(fixed)
    how = [None] * len(fixed)
    tail = []
    position = 0
    spread_seen = False
    for kind, name, value in pieces:
        if kind == "pos":
            while position < len(fixed) and slots[position] is not _MISSING:
                position += 1
            if not spread_seen and position < len(fixed):
                slots[position] = value
                how[position] = "pos"
                position += 1
            else:
                tail.append(value)
        elif kind == "spread":
            if variadic is None:
                qrn_fault(_GUARD_ARITY, _SPREAD_NEEDS_VARIADIC, span)
            for i in range(position, len(fixed)):
                if slots[i] is _MISSING and fixed[i].default is empty:
                    qrn_fault(_GUARD_ARITY, "a spread argument cannot skip an unsatisfied fixed parameter (§5)", span)
            tail.extend(value)
            spread_seen = True
        else:
            index = next((i for i, p in enumerate(fixed) if p.name == name), None)
            if index is None or slots[index] is not _MISSING:
                qrn_fault(_GUARD_ARITY, "invalid named argument", span)
            slots[index] = value
            how[index] = "named"
    args, kwargs = [], {}
    left_out = False
    for param, value, filled in zip(fixed, slots, how):
        if value is _MISSING:
            if param.default is empty:
                qrn_fault(_GUARD_ARITY, "missing required argument", span)
            left_out = True  # the function's prologue fills it in
        elif filled == "pos" and not left_out:
            args.append(value)
        else:
            # After a left-out parameter, later values go by name so that
            # none of them lands in the left-out position.
            kwargs[param.name] = value
    if variadic is not None:
        kwargs[variadic] = tail
    return tuple(args), kwargs


def qrn_user_method_call(bound, pieces, span):
    args, kwargs = _bind_method_pieces(bound, pieces, span)
    return qrn_call(bound, args, kwargs, span)


def qrn_user_method_call_cooperative(bound, pieces, span):
    args, kwargs = _bind_method_pieces(bound, pieces, span)
    return (yield from qrn_call_cooperative(bound, args, kwargs, span))


def _registered_protocol_method(registry, module, protocol, method, args):
    if not args:
        return None
    nominal = qrn_nominal_id(args[0])
    if nominal is None:
        return None
    return registry.get((f"{module}::{protocol}<{nominal}>", method))


def _derived_protocol_call(protocol, method, args, span):
    first = args[0] if len(args) > 0 else QRN_UNIT
    second = args[1] if len(args) > 1 else QRN_UNIT
    if protocol == "Show" and method == "show":
        return qrn_render(first)
    if protocol == "Eq" and method == "equals":
        return qrn_eq(first, second, span)
    if protocol == "Order" and method == "compare":
        return _qrn_order_compare(first, second, span)
    qrn_fault(_GUARD_TYPE, f"no derived protocol method `{protocol}.{method}`", span)


def qrn_protocol_call(registry, module, protocol, method, args, span):
    impl = _registered_protocol_method(registry, module, protocol, method, args)
    if impl is not None:
        return qrn_call(impl, tuple(args), {}, span)
    return _derived_protocol_call(protocol, method, args, span)


def qrn_protocol_call_cooperative(registry, module, protocol, method, args, span):
    impl = _registered_protocol_method(registry, module, protocol, method, args)
    if impl is not None:
        return (yield from qrn_call_cooperative(impl, tuple(args), {}, span))
    return _derived_protocol_call(protocol, method, args, span)


def qrn_spread_values(value, span):
    if not isinstance(value, list):
        qrn_fault(_GUARD_TYPE, "a spread argument must be an Array (§5)", span)
    return list(value)


def qrn_call_order_fault(args, message, span):
    qrn_fault(_GUARD_ARITY, message, span)


def qrn_nonvariadic_spread_call(positional, tail, named, arity, span):
    if len(positional) > arity:
        qrn_fault(_GUARD_ARITY, f"expected {arity} argument(s), found more", span)
    qrn_fault(_GUARD_ARITY, _SPREAD_NEEDS_VARIADIC, span)


def qrn_nonvariadic_static_spread_call(positional, tail, named, span):
    qrn_fault(_GUARD_ARITY, _SPREAD_NEEDS_VARIADIC, span)


# ---------------------------------------------------------------------------
# Cooperative scheduling
#
# Arms of a `concurrent` block are generators stepped round-robin in one
# thread. No clock is read: a timeout of 0 expires once any arm has stepped
# while another is still pending; a positive timeout never expires.
# ---------------------------------------------------------------------------


def _qrn_drive_generator(thunk):
    generator = thunk()
    if not isinstance(generator, types.GeneratorType):
        return generator
    return _run_to_end(generator)


def _run_to_end(generator):
    """A cooperative routine's value, run without handing control on: what
    it yields only offers other arms a turn."""
    while True:
        try:
            next(generator)
        except StopIteration as done:
            return done.value


def _join(arms, timeout_ms, host=None):
    """(True, results) when every arm finished; (False, None) when the timeout expired.

    With the host, each arm counts its own call depth: it starts at the
    join's depth, keeps what it reached across switches, and the join's
    depth is back when the join ends, however it ends."""
    results = [QRN_UNIT] * len(arms)
    base = host.call_depth if host is not None else 0
    pending = [[index, thunk(), base] for index, (_, thunk) in enumerate(arms)]
    expires = timeout_ms == 0
    try:
        while pending:
            cursor = 0
            while cursor < len(pending):
                arm = pending[cursor]
                if host is not None:
                    host.call_depth = arm[2]
                try:
                    next(arm[1])
                except StopIteration as done:
                    results[arm[0]] = done.value
                    del pending[cursor]
                except QrnFault:
                    if expires:
                        return False, None
                    raise
                else:
                    if host is not None:
                        arm[2] = host.call_depth
                    cursor += 1
                if expires and pending:
                    return False, None
        return True, results
    finally:
        if host is not None:
            host.call_depth = base


def qrn_concurrent_join(arms, host=None):
    return _join(arms, None, host)[1]


def qrn_concurrent_join_timeout(arms, timeout_ms, else_thunk, host=None):
    completed, results = _join(arms, timeout_ms, host)
    if completed:
        return True, results
    return False, _qrn_drive_generator(else_thunk)


# ---------------------------------------------------------------------------
# Regular expressions
#
# A pattern compiles to a flat program: groups of alternative sequences of
# quantified atoms. The search is the plain leftmost-first backtracking one
# (alternatives in order, a repeated atom tried from the most repetitions
# down, a group committing to its first match), with a budget of
# REGEX_STEP_LIMIT calls of the sequence matcher per search. Run literally
# that is exponential; since a group commits to its first match, the outcome
# of node i at position p and the calls made there depend only on (i, p), so
# both are memoised per text (calls saturate one above the budget) and every
# pair is worked out once, by one explicit work stack. The captures of a
# match are rebuilt afterwards along the winning path.
# ---------------------------------------------------------------------------

REGEX_MAX_NESTING = 128
REGEX_STEP_LIMIT = 100_000

_RX_SCALAR, _RX_START, _RX_END, _RX_GROUP = range(4)
_RX_ONE, _RX_OPT, _RX_STAR, _RX_PLUS = range(4)
_RX_FAIL = -1
_RX_SPACE = " \t\n\r"
_RX_ESCAPE_SCALARS = {"n": "\n", "r": "\r", "t": "\t"}
_RX_CLASS_ESCAPES = {"d": "digit", "w": "word", "s": "space"}


def _rx_item_takes(item, c) -> bool:
    kind, first, last = item
    if kind == "one":
        return c == first
    if kind == "range":
        return first <= c <= last
    if not c.isascii():
        return False
    if kind == "digit":
        return "0" <= c <= "9"
    if kind == "word":
        return c.isalnum() or c == "_"
    return c in _RX_SPACE


class _RegexClass:
    """A set of scalars: its answer for every ASCII scalar is worked out once."""

    __slots__ = ("items", "negated", "ascii")

    def __init__(self, items, negated):
        self.items = items
        self.negated = negated
        self.ascii = frozenset(chr(c) for c in range(128) if self.wide(chr(c)))

    def wide(self, c) -> bool:
        return any(_rx_item_takes(item, c) for item in self.items) != self.negated

    def takes(self, c) -> bool:
        return c in self.ascii if c < "\x80" else self.wide(c)


_RX_ANY_CLASS = _RegexClass([("one", "\n", "\n")], True)


class _RegexProgram:
    """A compiled pattern. Node i is (atom[i], quant[i], last[i], arg[i]); the arg
    of a scalar atom is its `_RegexClass`, of a group its group index. A
    sequence is (first node, node count); a group is (capture number or 0,
    first sequence, alternative count); group 0 is the whole pattern."""

    __slots__ = ("atom", "quant", "last", "arg", "seqs", "groups", "group_names", "group_count")

    def __init__(self):
        self.atom, self.quant, self.last, self.arg = [], [], [], []
        self.seqs, self.groups, self.group_names = [], [], []
        self.group_count = 0


class _RegexRefusal(Exception):
    pass


def _regex_compile(pattern: str) -> _RegexProgram:
    """The program of a pattern, or `_RegexRefusal` with the reason. Nested groups
    are open frames of an explicit stack, at most REGEX_MAX_NESTING of them."""
    prog = _RegexProgram()
    prog.groups.append([0, 0, 0])
    s, n, pos = pattern, len(pattern), 0
    names = set()
    # Per open group: its index, its finished sequences, the nodes of the current one.
    stack = [(0, [], [])]

    def end_sequence(alts, nodes):
        if nodes:
            nodes[-1][2] = True
        alts.append((len(prog.atom), len(nodes)))
        for atom, quant, last, arg in nodes:
            prog.atom.append(atom)
            prog.quant.append(quant)
            prog.last.append(last)
            prog.arg.append(arg)

    def end_group(g, alts):
        prog.groups[g][1] = len(prog.seqs)
        prog.groups[g][2] = len(alts)
        prog.seqs.extend(alts)

    def escape_of(e, in_class):
        if e in _RX_CLASS_ESCAPES:
            return ("class", _RX_CLASS_ESCAPES[e])
        if e in _RX_ESCAPE_SCALARS:
            return ("one", _RX_ESCAPE_SCALARS[e])
        if e.isascii() and e.isalpha():
            raise _RegexRefusal(f"unsupported escape `\\{e}`")
        return ("one", e)

    def class_item(pos):
        c = s[pos]
        pos += 1
        if c != "\\":
            return ("one", c, c), pos
        if pos >= n:
            raise _RegexRefusal("dangling escape in character class")
        kind, what = escape_of(s[pos], True)
        pos += 1
        return ((what, "", "") if kind == "class" else ("one", what, what)), pos

    def char_class(pos):
        negated = pos < n and s[pos] == "^"
        if negated:
            pos += 1
        items = []
        first = True
        while True:
            if pos >= n:
                raise _RegexRefusal("unclosed character class")
            if s[pos] == "]" and not first:
                return _RegexClass(items, negated), pos + 1
            first = False
            item, pos = class_item(pos)
            if item[0] == "one" and pos + 1 < n and s[pos] == "-" and s[pos + 1] != "]":
                end, pos = class_item(pos + 1)
                if end[0] != "one":
                    raise _RegexRefusal("character-class ranges need literal endpoints")
                if item[1] > end[1]:
                    raise _RegexRefusal("character-class range is inverted")
                item = ("range", item[1], end[1])
            items.append(item)

    def open_group(pos):
        """After `(`: the capture number of the group and where its body starts."""
        if len(stack) - 1 == REGEX_MAX_NESTING:
            raise _RegexRefusal(f"group nesting exceeds {REGEX_MAX_NESTING} levels at position {pos - 1}")
        if pos >= n or s[pos] != "?":
            prog.group_count += 1
            return prog.group_count, pos
        pos += 1
        if pos < n and s[pos] == ":":
            return 0, pos + 1
        if pos < n and s[pos] == "<":
            pos += 1
        elif pos + 1 < n and s[pos] == "P" and s[pos + 1] == "<":
            pos += 2
        else:
            raise _RegexRefusal("unsupported group syntax")
        close = s.find(">", pos)
        if close < 0:
            raise _RegexRefusal("unclosed named group")
        name = s[pos:close]
        if not name or "0" <= name[0] <= "9" or not all(c.isascii() and (c.isalnum() or c == "_") for c in name):
            raise _RegexRefusal("invalid named group")
        if name in names:
            raise _RegexRefusal("duplicate named group")
        names.add(name)
        prog.group_count += 1
        prog.group_names.append((name, prog.group_count))
        return prog.group_count, close + 1

    while True:
        g, alts, nodes = stack[-1]
        if pos >= n:
            if len(stack) > 1:
                raise _RegexRefusal("unclosed group")
            end_sequence(alts, nodes)
            end_group(0, alts)
            return prog
        c = s[pos]
        pos += 1
        if c == "|":
            end_sequence(alts, nodes)
            stack[-1] = (g, alts, [])
            continue
        if c == ")":
            if len(stack) == 1:
                raise _RegexRefusal("unmatched `)`")
            end_sequence(alts, nodes)
            end_group(g, alts)
            stack.pop()
            node = [_RX_GROUP, _RX_ONE, False, g]
        elif c == "(":
            capture, pos = open_group(pos)
            prog.groups.append([capture, 0, 0])
            stack.append((len(prog.groups) - 1, [], []))
            continue
        elif c in "*+?":
            raise _RegexRefusal(f"quantifier `{c}` has no target")
        elif c == "^":
            node = [_RX_START, _RX_ONE, False, None]
        elif c == "$":
            node = [_RX_END, _RX_ONE, False, None]
        elif c == ".":
            node = [_RX_SCALAR, _RX_ONE, False, _RX_ANY_CLASS]
        elif c == "[":
            cls, pos = char_class(pos)
            node = [_RX_SCALAR, _RX_ONE, False, cls]
        elif c == "\\":
            if pos >= n:
                raise _RegexRefusal("dangling escape")
            kind, what = escape_of(s[pos], False)
            pos += 1
            cls = _RegexClass([(what, "", "")] if kind == "class" else [("one", what, what)], False)
            node = [_RX_SCALAR, _RX_ONE, False, cls]
        else:
            node = [_RX_SCALAR, _RX_ONE, False, _RegexClass([("one", c, c)], False)]
        if pos < n and s[pos] in "*+?":
            if node[0] in (_RX_START, _RX_END):
                raise _RegexRefusal("anchors cannot be quantified")
            node[1] = {"*": _RX_STAR, "+": _RX_PLUS, "?": _RX_OPT}[s[pos]]
            pos += 1
        stack[-1][2].append(node)


_RX_FOUND, _RX_NOT_FOUND, _RX_STEP_LIMIT = range(3)


class _RegexMatcher:
    """Searches one text with one program, any number of times, from start
    positions that never decrease. The memo maps p * row + slot to an entry:
    slot i < nodes holds node i's (end, calls); a `*`/`+` node's star slot holds
    (end, calls, collect calls) for trying the rest of the sequence over the
    chain of repetitions from p, longest first; group g's slot holds its
    (end, calls). An end is a position or _RX_FAIL; a missing entry is unknown.
    """

    def __init__(self, prog: _RegexProgram, text: str, budget: int = REGEX_STEP_LIMIT):
        self.prog = prog
        self.text = text
        self.n = len(text)
        self.budget = budget
        self.cap = budget + 1
        count = len(prog.atom)
        self.star_slot = [0] * count
        stars = 0
        for i, q in enumerate(prog.quant):
            if q == _RX_STAR or q == _RX_PLUS:
                self.star_slot[i] = count + stars
                stars += 1
        self.group_base = count + stars
        self.row = self.group_base + len(prog.groups)
        self.memo = {}
        self.swept = 0
        self.stack = []
        _, first_alt, alt_count = prog.groups[0]
        self.anchored = all(prog.seqs[k][1] > 0 and prog.atom[prog.seqs[k][0]] == _RX_START
                            for k in range(first_alt, first_alt + alt_count))
        self.first_classes = []
        cost = self._gather_first(0)
        self.quick = cost is not None and cost <= budget
        self.quick_cost = cost if self.quick else 0
        self.start_ascii = frozenset(chr(c) for c in range(128) if self._first_takes(chr(c))) if self.quick else None

    def _gather_first(self, g):
        """The calls every alternative of group g makes at a position where its
        first atom takes nothing, when each must begin with one scalar atom
        (directly or through groups that do); else None. Then such positions
        fail at once with that cost. Descends once per nested group."""
        prog = self.prog
        _, first_alt, alt_count = prog.groups[g]
        cost = 0
        for k in range(first_alt, first_alt + alt_count):
            first, count = prog.seqs[k]
            if count == 0 or prog.quant[first] in (_RX_OPT, _RX_STAR):
                return None
            cost += 1
            atom = prog.atom[first]
            if atom == _RX_SCALAR:
                self.first_classes.append(prog.arg[first])
            elif atom == _RX_GROUP:
                inner = self._gather_first(prog.arg[first])
                if inner is None:
                    return None
                cost += inner
            else:
                return None
        return cost

    def _first_takes(self, c):
        return any(cls.takes(c) for cls in self.first_classes)

    def _may_start(self, c):
        return c in self.start_ascii if c < "\x80" else self._first_takes(c)

    def _add(self, a, b):
        s = a + b
        return s if s < self.cap else self.cap

    # ---- working out entries

    def _atom_end(self, i, p):
        """(end, calls) of one repetition of node i's atom from p, or None after
        pushing the group it needs."""
        prog = self.prog
        atom = prog.atom[i]
        if atom == _RX_SCALAR:
            return (p + 1, 0) if p < self.n and prog.arg[i].takes(self.text[p]) else (_RX_FAIL, 0)
        if atom == _RX_GROUP:
            g = prog.arg[i]
            r = self.memo.get(p * self.row + self.group_base + g)
            if r is None:
                self.stack.append((0, g, p))
            return r
        if atom == _RX_START:
            return (p if p == 0 else _RX_FAIL, 0)
        return (p if p == self.n else _RX_FAIL, 0)

    def _node_entry(self, j, p, push):
        if self.prog.quant[j] != _RX_STAR:
            r = self.memo.get(p * self.row + j)
            if r is None and push:
                self.stack.append((1, j, p))
            return r
        s = self.memo.get(p * self.row + self.star_slot[j])
        if s is None:
            if push:
                self.stack.append((2, j, p))
            return None
        return (s[0], self._add(self._add(1, s[2]), s[1]))

    def _next(self, i, q):
        """The rest of node i's sequence from q."""
        if self.prog.last[i]:
            return (q, 1)
        return self._node_entry(i + 1, q, True)

    def _step_group(self, g, p):
        key = p * self.row + self.group_base + g
        if key in self.memo:
            return True
        prog = self.prog
        _, first_alt, alt_count = prog.groups[g]
        acc = 0
        for k in range(first_alt, first_alt + alt_count):
            first, count = prog.seqs[k]
            r = (p, 1)
            if count:
                r = self._node_entry(first, p, True)
                if r is None:
                    return False
            acc = self._add(acc, r[1])
            if r[0] >= 0:
                self.memo[key] = (r[0], acc)
                return True
        self.memo[key] = (_RX_FAIL, acc)
        return True

    def _step_node(self, i, p):
        key = p * self.row + i
        if key in self.memo:
            return True
        a = self._atom_end(i, p)
        if a is None:
            return False
        fp = a[0]
        base = self._add(1, a[1])
        quant = self.prog.quant[i]
        if quant == _RX_ONE:
            if fp < 0:
                result = (_RX_FAIL, base)
            else:
                r = self._next(i, fp)
                if r is None:
                    return False
                result = (r[0], self._add(base, r[1]))
        elif quant == _RX_OPT:
            c = base
            result = None
            if fp >= 0:
                r = self._next(i, fp)
                if r is None:
                    return False
                c = self._add(c, r[1])
                if r[0] >= 0:
                    result = (r[0], c)
            if result is None:
                r = self._next(i, p)
                if r is None:
                    return False
                result = (r[0], self._add(c, r[1]))
        elif quant == _RX_STAR:
            s = self.memo.get(p * self.row + self.star_slot[i])
            if s is None:
                self.stack.append((2, i, p))
                return False
            result = (s[0], self._add(self._add(1, s[2]), s[1]))
        elif fp < 0:
            result = (_RX_FAIL, base)
        elif fp == p:
            r = self._next(i, p)
            if r is None:
                return False
            result = (r[0], self._add(base, r[1]))
        else:
            s = self.memo.get(fp * self.row + self.star_slot[i])
            if s is None:
                self.stack.append((2, i, fp))
                return False
            result = (s[0], self._add(self._add(base, s[2]), s[1]))
        self.memo[key] = result
        return True

    def _step_star(self, i, p):
        """The chain from p is p followed by the chain from the end of the first
        repetition (or p once more when that repetition is empty, which ends
        the chain); the tries run from the longest repetition down."""
        key = p * self.row + self.star_slot[i]
        if key in self.memo:
            return True
        a = self._atom_end(i, p)
        if a is None:
            return False
        fp, collect = a
        if fp < 0 or fp == p:
            r = self._next(i, p)
            if r is None:
                return False
            # The empty repetition and none are the same try, made twice.
            cost = self._add(r[1], r[1]) if fp == p and r[0] < 0 else r[1]
            result = (r[0], cost, collect)
        else:
            s = self.memo.get(fp * self.row + self.star_slot[i])
            if s is None:
                self.stack.append((2, i, fp))
                return False
            collect = self._add(collect, s[2])
            if s[0] >= 0:
                result = (s[0], s[1], collect)
            else:
                r = self._next(i, p)
                if r is None:
                    return False
                result = (r[0], self._add(s[1], r[1]), collect)
        self.memo[key] = result
        return True

    def _group_at(self, p):
        key = p * self.row + self.group_base
        r = self.memo.get(key)
        if r is not None:
            return r
        stack = self.stack
        steps = (self._step_group, self._step_node, self._step_star)
        stack.append((0, 0, p))
        while stack:
            task, ident, at = stack[-1]
            if steps[task](ident, at):
                stack.pop()
        return self.memo[key]

    def _forget_before(self, p):
        """Drops the entries of positions before p once the memo has doubled."""
        if len(self.memo) < 2 * self.swept + 4096:
            return
        floor = p * self.row
        self.memo = {k: v for k, v in self.memo.items() if k >= floor}
        self.swept = len(self.memo)

    # ---- rebuilding the captures along the winning path; every entry read
    # here was worked out by the search that found the match.

    def _known_atom_end(self, i, p):
        r = self._atom_end(i, p)
        return _RX_FAIL if r is None else r[0]

    def _rest_matches(self, i, q):
        if self.prog.last[i]:
            return True
        r = self._node_entry(i + 1, q, False)
        return r is not None and r[0] >= 0

    def _apply(self, i, p, caps):
        if self.prog.atom[i] == _RX_GROUP:
            self._rebuild_group(self.prog.arg[i], p, caps)

    def _walk(self, i, q, caps):
        """Where the repetitions of node i from q stop on the winning path."""
        while True:
            fq = self._known_atom_end(i, q)
            if fq < 0:
                return q
            if fq == q:
                if self._rest_matches(i, q):
                    self._apply(i, q, caps)
                return q
            s = self.memo.get(fq * self.row + self.star_slot[i])
            if s is None or s[0] < 0:
                return q
            self._apply(i, q, caps)
            q = fq

    def _rebuild_seq(self, i, p, caps):
        prog = self.prog
        while True:
            fp = self._known_atom_end(i, p)
            quant = prog.quant[i]
            if quant == _RX_ONE:
                self._apply(i, p, caps)
                p = fp
            elif quant == _RX_OPT:
                if fp >= 0 and self._rest_matches(i, fp):
                    self._apply(i, p, caps)
                    p = fp
            elif quant == _RX_STAR:
                p = self._walk(i, p, caps)
            else:
                self._apply(i, p, caps)
                if fp != p:
                    p = self._walk(i, fp, caps)
            if prog.last[i]:
                return
            i += 1

    def _rebuild_group(self, g, p, caps):
        prog = self.prog
        capture, first_alt, alt_count = prog.groups[g]
        for k in range(first_alt, first_alt + alt_count):
            first, count = prog.seqs[k]
            if count == 0:
                break
            r = self._node_entry(first, p, False)
            if r is not None and r[0] >= 0:
                self._rebuild_seq(first, p, caps)
                break
        if capture:
            caps[capture - 1] = (p, self.memo[p * self.row + self.group_base + g][0])

    def find_from(self, start):
        """(_RX_FOUND, (start, end, captures)), (_RX_NOT_FOUND, None) or
        (_RX_STEP_LIMIT, None) for one search from `start` with a fresh budget."""
        self._forget_before(start)
        total = 0
        n, text, budget = self.n, self.text, self.budget
        p = start
        while p <= n:
            if self.anchored and p > start:
                break
            if self.quick:
                may_start, quick_cost = self._may_start, self.quick_cost
                while p < n and not may_start(text[p]):
                    total += quick_cost
                    if total > budget:
                        return _RX_STEP_LIMIT, None
                    p += 1
                if p == n:
                    total += quick_cost
                    if total > budget:
                        return _RX_STEP_LIMIT, None
                    break
            self._forget_before(p)
            end, cost = self._group_at(p)
            total += cost
            if total > budget:
                return _RX_STEP_LIMIT, None
            if end >= 0:
                caps = [None] * self.prog.group_count
                self._rebuild_group(0, p, caps)
                return _RX_FOUND, (p, end, caps)
            p += 1
        return _RX_NOT_FOUND, None


def _regex_scan(program, text, span):
    """Every match left to right, each search from where the last ended (one
    further after an empty match): (start, end, captures) in scalar positions."""
    matcher = _RegexMatcher(program, text)
    pos = 0
    while pos <= len(text):
        outcome, found = matcher.find_from(pos)
        if outcome == _RX_STEP_LIMIT:
            qrn_fault(_GUARD_UNIMPLEMENTED, "Regex: match step limit exceeded", span)
        if outcome == _RX_NOT_FOUND:
            return
        yield found
        start, end, _ = found
        pos = end + 1 if end == start else end


def _regex_first(program, text, span):
    """The first match, or None."""
    return next(_regex_scan(program, text, span), None)


def _regex_receiver(regex, method, span):
    if type(regex) is not QrnRegex:
        qrn_no_member(regex, method, span)
    return regex.compiled


def _regex_text(value, method, param, span):
    if type(value) is not str:
        qrn_fault(_GUARD_TYPE, f"`Regex.{method}` parameter `{param}` expects string; found `{qrn_kind(value)}`", span)
    return value


def qrn_regex_compile(pattern, span):
    _regex_text(pattern, "compile", "pattern", span)
    try:
        return Ok(QrnRegex(pattern, _regex_compile(pattern)))
    except _RegexRefusal as refusal:
        return Err(f"Regex.compile: invalid pattern: {refusal}")


def qrn_regex_is_match(regex, text, span):
    program = _regex_receiver(regex, "isMatch", span)
    return _regex_first(program, _regex_text(text, "isMatch", "text", span), span) is not None


def qrn_regex_split(regex, text, span):
    program = _regex_receiver(regex, "split", span)
    _regex_text(text, "split", "text", span)
    pieces = []
    last = 0
    for start, end, _ in _regex_scan(program, text, span):
        pieces.append(text[last:start])
        last = end
    pieces.append(text[last:])
    return pieces


def qrn_regex_replace_all(regex, text, replacement, span):
    program = _regex_receiver(regex, "replaceAll", span)
    _regex_text(text, "replaceAll", "text", span)
    _regex_text(replacement, "replaceAll", "replacement", span)
    out = []
    size = 0
    last = 0
    extra = _utf8_length(replacement)
    for start, end, _ in _regex_scan(program, text, span):
        before = text[last:start]
        size += _utf8_length(before) + extra
        _text_bound(size, span)
        out.append(before)
        out.append(replacement)  # inserted literally: `$1` stays `$1`
        last = end
    rest = text[last:]
    _text_bound(size + _utf8_length(rest), span)
    out.append(rest)
    return "".join(out)


MAX_TEXT_BYTES = 1 << 30


def _utf8_length(text: str) -> int:
    return len(text) if text.isascii() else len(text.encode("utf-8"))


def _text_bound(size, span):
    if size > MAX_TEXT_BYTES:
        qrn_fault(_GUARD_UNIMPLEMENTED, f"text of {size} bytes is longer than the {MAX_TEXT_BYTES} bytes one string can hold", span)


# ---------------------------------------------------------------------------
# Command line and math
# ---------------------------------------------------------------------------

def _string_param(value, owner, method, param, span):
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, f"`{owner}.{method}` parameter `{param}` expects string; found `{qrn_kind(value)}`", span)


def _string_array(value, owner, method, span):
    if type(value) is not list:
        qrn_fault(_GUARD_TYPE, f"`{owner}.{method}` takes `Array<string>`; found `{qrn_kind(value)}`", span)
    for item in value:
        if not isinstance(item, str):
            qrn_fault(_GUARD_TYPE, f"`{owner}.{method}` takes `Array<string>`; found `{qrn_kind(item)}`", span)


def _takes_value(arg) -> bool:
    return not arg.startswith("-") or arg == "-"


def _option_values(args, name):
    values = []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            break
        if arg.startswith(name + "="):
            values.append(arg[len(name) + 1:])
        elif arg == name and i + 1 < len(args) and _takes_value(args[i + 1]):
            values.append(args[i + 1])
            i += 1
        i += 1
    return values


def qrn_cli_has_flag(args, name, span):
    _string_array(args, "Cli", "hasFlag", span)
    _string_param(name, "Cli", "hasFlag", "name", span)
    for arg in args:
        if arg == "--":
            return False
        if arg == name:
            return True
    return False


def qrn_cli_option(args, name, span):
    _string_array(args, "Cli", "option", span)
    _string_param(name, "Cli", "option", "name", span)
    values = _option_values(args, name)
    return Some(values[0]) if values else None


def qrn_cli_options(args, name, span):
    _string_array(args, "Cli", "options", span)
    _string_param(name, "Cli", "options", "name", span)
    return _option_values(args, name)


def qrn_cli_positionals(args, span):
    _string_array(args, "Cli", "positionals", span)
    out = []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            out.extend(args[i + 1:])
            break
        if arg.startswith("-") and arg != "-":
            if "=" not in arg and i + 1 < len(args) and _takes_value(args[i + 1]):
                i += 1
        else:
            out.append(arg)
        i += 1
    return out


def _math_float(x, method, span):
    if type(x) is not float:
        qrn_fault(_GUARD_TYPE, f"`Math.{method}` takes a `float`, found `{qrn_kind(x)}`", span)
    return x


def qrn_math_sqrt(x, span):
    _math_float(x, "sqrt", span)
    if x != x or x < 0:
        # The value's own text, without ".0" on an integral value.
        shown = qrn_format_f64(x)
        if shown.endswith(".0"):
            shown = shown[:-2]
        return Err(f"Math.sqrt: domain error (argument {shown} is negative)")
    return Ok(math.sqrt(x))


def qrn_math_abs(x, span):
    return math.fabs(_math_float(x, "abs", span))


def _unchanged_by_rounding(x) -> bool:
    return x == 0 or x != x or math.isinf(x)


def _rounded(whole, x):
    """A rounding's integral result as a float: a zero keeps the sign of the
    value rounded, as C's rounding functions keep it (the ceiling of -0.5 is
    -0.0)."""
    return float(whole) if whole else math.copysign(0.0, x)


def qrn_math_floor(x, span):
    _math_float(x, "floor", span)
    return x if _unchanged_by_rounding(x) else _rounded(math.floor(x), x)


def qrn_math_ceil(x, span):
    _math_float(x, "ceil", span)
    return x if _unchanged_by_rounding(x) else _rounded(math.ceil(x), x)


def qrn_math_round(x, span):
    """Half away from zero, decided on the exact fraction: adding 0.5 first
    would round 0.49999999999999994 and 2**52 + 1 up."""
    _math_float(x, "round", span)
    if _unchanged_by_rounding(x):
        return x
    if x > 0:
        whole = math.floor(x)
        return float(whole + 1 if x - whole >= 0.5 else whole)
    whole = math.ceil(x)
    return _rounded(whole - 1 if whole - x >= 0.5 else whole, x)


def _trigonometric(fn, x, method, span):
    _math_float(x, method, span)
    return math.nan if math.isinf(x) else fn(x)


def qrn_math_sin(x, span):
    return _trigonometric(math.sin, x, "sin", span)


def qrn_math_cos(x, span):
    return _trigonometric(math.cos, x, "cos", span)


def qrn_math_tan(x, span):
    return _trigonometric(math.tan, x, "tan", span)


def qrn_math_is_nan(x, span):
    return math.isnan(_math_float(x, "isNaN", span))


def qrn_math_is_finite(x, span):
    return math.isfinite(_math_float(x, "isFinite", span))


# A decimal float: an optional sign, digits with an optional fraction (or a
# fraction alone) and an optional exponent, in ASCII only.
_DECIMAL_FLOAT = _deferred_pattern("_DECIMAL_FLOAT", r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?", ascii=True)


def qrn_math_parse_float(s, span):
    if not isinstance(s, str):
        qrn_fault(_GUARD_TYPE, f"`Math.parseFloat` takes a `string`, found `{qrn_kind(s)}`", span)
    text = s.strip(_WHITE_SPACE)
    if _DECIMAL_FLOAT.fullmatch(text) is not None:
        value = float(text)
        if not math.isinf(value):
            return Ok(value)
    return Err(f"Math.parseFloat: could not parse `{s}` as a float")


def qrn_math_min(a, b, span):
    _math_float(a, "min", span)
    _math_float(b, "min", span)
    return a if a < b else b


def qrn_math_max(a, b, span):
    _math_float(a, "max", span)
    _math_float(b, "max", span)
    return a if a > b else b


# ---------------------------------------------------------------------------
# Bytes, byte buffers and hashes
# ---------------------------------------------------------------------------

_BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_BASE64_VALUE = {c: i for i, c in enumerate(_BASE64_ALPHABET)}
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


def _bytes_arg(value, name, span):
    if type(value) is not QrnBytes:
        qrn_fault(_GUARD_TYPE, f"`Bytes.{name}` takes a `Bytes`, found `{qrn_kind(value)}`", span)
    return value.data


def _bytes_text_arg(value, name, span):
    if not isinstance(value, str):
        qrn_fault(_GUARD_TYPE, f"`Bytes.{name}` takes a `string`, found `{qrn_kind(value)}`", span)
    return value


def qrn_bytes_empty():
    return QrnBytes(b"")


def qrn_bytes_encode_utf8(text, span):
    return QrnBytes(_bytes_text_arg(text, "encodeUtf8", span).encode("utf-8"))


def qrn_bytes_decode_utf8(data, span):
    raw = _bytes_arg(data, "decodeUtf8", span)
    try:
        return Ok(raw.decode("utf-8"))  # strict: encoded surrogates are refused too
    except UnicodeDecodeError:
        return Err("Bytes.decodeUtf8: invalid UTF-8")


def qrn_bytes_from_array(array, span):
    if type(array) is not list:
        qrn_fault(_GUARD_TYPE, f"`Bytes.fromArray` takes an `Array<int>`, found `{qrn_kind(array)}`", span)
    for i, item in enumerate(array):
        if type(item) is not int:
            return Err(f"Bytes.fromArray: value at index {i} is `{qrn_kind(item)}`, expected `int`")
        if not 0 <= item <= 255:
            return Err(f"Bytes.fromArray: value at index {i} is outside 0..255")
    return Ok(QrnBytes(bytes(array)))


def qrn_bytes_to_array(data, span):
    return list(_bytes_arg(data, "toArray", span))


def qrn_bytes_from_hex(text, span):
    _bytes_text_arg(text, "fromHex", span)
    if _utf8_length(text) % 2:  # the length of the text's UTF-8 bytes, as the value core counts it
        return Err("Bytes.fromHex: odd-length hex string")
    if not _HEX_DIGITS.issuperset(text):
        return Err("Bytes.fromHex: invalid hex digit")
    return Ok(QrnBytes(bytes.fromhex(text)))


def qrn_bytes_to_hex(data, span=_NO_SPAN):
    return _bytes_arg(data, "toHex", span).hex()


def qrn_bytes_to_base64(data, span):
    raw = _bytes_arg(data, "toBase64", span)
    out = []
    for i in range(0, len(raw), 3):
        chunk = raw[i:i + 3]
        n = int.from_bytes(chunk + b"\0" * (3 - len(chunk)), "big")
        chars = [_BASE64_ALPHABET[(n >> shift) & 63] for shift in (18, 12, 6, 0)]
        out.append("".join(chars[:len(chunk) + 1]) + "=" * (3 - len(chunk)))
    return "".join(out)


def qrn_bytes_from_base64(text, span):
    _bytes_text_arg(text, "fromBase64", span)
    if not text:
        return Ok(QrnBytes(b""))
    # The length is counted in bytes: a text holding other than ASCII is
    # refused for its length before any character is read.
    if (len(text) if text.isascii() else len(text.encode("utf-8"))) % 4:
        return Err("Bytes.fromBase64: length is not a multiple of 4")
    body = text.rstrip("=")
    padding = len(text) - len(body)
    if padding > 2 or "=" in body:
        return Err("Bytes.fromBase64: misplaced padding")
    out = bytearray()
    for i in range(0, len(text), 4):
        group = text[i:i + 4]
        n = 0
        for c in group:
            if c == "=":
                n <<= 6
                continue
            value = _BASE64_VALUE.get(c)
            if value is None:
                return Err("Bytes.fromBase64: invalid base64 character")
            n = (n << 6) | value
        kept = 3 - group.count("=")
        if n & ((1 << (8 * (3 - kept))) - 1):
            return Err("Bytes.fromBase64: non-canonical padding bits")
        out += n.to_bytes(3, "big")[:kept]
    return Ok(QrnBytes(bytes(out)))


def qrn_bytes_length(data, span):
    return len(_bytes_arg(data, "length", span))


def qrn_bytes_is_empty(data, span):
    return not _bytes_arg(data, "isEmpty", span)


def qrn_bytes_get(data, index, span):
    raw = _bytes_arg(data, "get", span)
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, "`Bytes.get` takes an `int` index", span)
    return Some(raw[index]) if 0 <= index < len(raw) else None


def qrn_bytes_slice(data, start, end, span):
    raw = _bytes_arg(data, "slice", span)
    for bound in (start, end):
        if type(bound) is not int:
            qrn_fault(_GUARD_TYPE, f"`Bytes.slice` takes `int` bounds, found `{qrn_kind(bound)}`", span)
    start, end = _clamped(start, end, len(raw))
    return QrnBytes(raw[start:end])


def qrn_bytes_concat(a, b, span):
    first = _bytes_arg(a, "concat", span)
    return QrnBytes(first + _bytes_arg(b, "concat", span))


def qrn_hash_sha256(data, span):
    return QrnBytes(hashlib.sha256(_bytes_arg(data, "sha256", span)).digest())


def qrn_hash_sha512(data, span):
    return QrnBytes(hashlib.sha512(_bytes_arg(data, "sha512", span)).digest())


def qrn_hash_hmac_sha256(key, message, span):
    k = _bytes_arg(key, "hmacSha256", span)
    return QrnBytes(hmac.new(k, _bytes_arg(message, "hmacSha256", span), hashlib.sha256).digest())


def _crc32_table():
    """The reflected CRC-32 (polynomial 0xEDB88320) of every byte, worked out bit by bit."""
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC32_TABLE = _crc32_table()


def qrn_hash_crc32(data, span):
    crc = 0xFFFFFFFF
    table = _CRC32_TABLE
    for byte in _bytes_arg(data, "crc32", span):
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc ^ 0xFFFFFFFF


def _buffer_arg(buffer, name, span):
    if type(buffer) is not QrnByteBuffer:
        qrn_fault(_GUARD_TYPE, f"`ByteBuffer.{name}` requires `ByteBuffer`, found `{qrn_kind(buffer)}`", span)
    return buffer.data


def _buffer_int(value, label, span):
    if type(value) is not int:
        qrn_fault(_GUARD_TYPE, f"`ByteBuffer` {label} must be `int`, found `{qrn_kind(value)}`", span)
    if value < 0:
        qrn_fault(_FAULT_INDEX, f"`ByteBuffer` {label} must be non-negative", span)
    return value


def _buffer_byte(value, span):
    if type(value) is not int:
        qrn_fault(_GUARD_TYPE, f"`ByteBuffer` byte value must be `int`, found `{qrn_kind(value)}`", span)
    if not 0 <= value <= 255:
        qrn_fault(_GUARD_TYPE, "`ByteBuffer` byte value must be in 0..255", span)
    return value


def qrn_byte_buffer_allocate(length, byte=0, span=_NO_SPAN):
    """Storage no memory can hold ends the run as running out of memory
    anywhere else ends it."""
    _buffer_int(length, "length", span)
    _buffer_byte(byte, span)
    try:
        return QrnByteBuffer(bytearray([byte]) * length)
    except OverflowError:
        raise MemoryError from None


def qrn_byte_buffer_from_bytes(data, span):
    return QrnByteBuffer(bytearray(_bytes_arg(data, "fromBytes", span)))


def qrn_byte_buffer_length(buffer, span):
    return len(_buffer_arg(buffer, "length", span))


def qrn_byte_buffer_get(buffer, index, span):
    data = _buffer_arg(buffer, "get", span)
    _buffer_int(index, "index", span)
    if index >= len(data):
        qrn_fault(_FAULT_INDEX, "`ByteBuffer.get` index is out of bounds", span)
    return data[index]


def qrn_byte_buffer_set(buffer, index, byte, span):
    data = _buffer_arg(buffer, "set", span)
    _buffer_int(index, "index", span)
    _buffer_byte(byte, span)
    if index >= len(data):
        qrn_fault(_FAULT_INDEX, "`ByteBuffer.set` index is out of bounds", span)
    data[index] = byte
    return QRN_UNIT


def qrn_byte_buffer_fill(buffer, start, length, byte, span):
    data = _buffer_arg(buffer, "fill", span)
    _buffer_int(start, "start", span)
    _buffer_int(length, "length", span)
    if start > len(data) or length > len(data) - start:
        qrn_fault(_FAULT_INDEX, "`ByteBuffer` range is out of bounds", span)
    _buffer_byte(byte, span)
    data[start:start + length] = bytes([byte]) * length
    return QRN_UNIT


def qrn_byte_buffer_copy(target, source, source_start, target_start, length, span):
    into = _buffer_arg(target, "copy", span)
    data = _buffer_arg(source, "copy", span)
    _buffer_int(length, "length", span)
    _buffer_int(source_start, "source start", span)
    _buffer_int(target_start, "target start", span)
    if source_start + length > len(data) or target_start + length > len(into):
        qrn_fault(_FAULT_INDEX, "`ByteBuffer.copy` range is out of bounds", span)
    into[target_start:target_start + length] = bytes(data[source_start:source_start + length])  # a snapshot
    return QRN_UNIT


def qrn_byte_buffer_to_bytes(buffer, span):
    return QrnBytes(bytes(_buffer_arg(buffer, "toBytes", span)))


# ---------------------------------------------------------------------------
# Members of several receiver kinds, emitted when the kind is not fixed
# ---------------------------------------------------------------------------

def qrn_is_empty(value, span):
    t = type(value)
    if t is QrnBytes:
        return qrn_bytes_is_empty(value, span)
    if t is QrnMap:
        return not value.entries
    if t is QrnSet:
        return len(value._items) == value.holes
    qrn_no_member(value, "isEmpty", span)


def qrn_contains(value, item, span):
    if isinstance(value, str):
        return qrn_string_contains(value, item, span)
    if type(value) is QrnSet:
        return qrn_set_contains(value, item, span)
    qrn_no_member(value, "contains", span)


def qrn_to_array(value, span):
    t = type(value)
    if t is QrnBytes:
        return qrn_bytes_to_array(value, span)
    if t is QrnSet:
        return qrn_set_to_array(value, span)
    qrn_no_member(value, "toArray", span)


def qrn_remove(value, item, span):
    t = type(value)
    if t is QrnSet:
        return qrn_set_remove(value, item, span)
    if t is QrnMap:
        return qrn_map_remove(value, item, span)
    qrn_no_member(value, "remove", span)


def qrn_clear(value, span):
    t = type(value)
    if t is list:
        value.clear()
    elif t is QrnMap:
        qrn_map_clear(value, span)
    elif t is QrnSet:
        value.items.clear()
        _forget_index(value)
    else:
        qrn_no_member(value, "clear", span)
    return QRN_UNIT


def qrn_get(value, key, span):
    t = type(value)
    if t is QrnJson:
        if value.kind == "object" and type(key) is str:  # what qrn_json_get gives an object
            found = value.value.get(key)
            return None if found is None else Some(found)
        return qrn_json_get(value, key, span, span)
    if t is QrnBytes:
        return qrn_bytes_get(value, key, span)
    if t is QrnMap:
        return qrn_map_get(value, key, span)
    if t is QrnByteBuffer:
        return qrn_byte_buffer_get(value, key, span)
    return qrn_array_get(value, key, span)


def qrn_length(value, span):
    if type(value) is QrnJson:
        return qrn_json_length(value, span)
    if type(value) is QrnBytes:
        return qrn_bytes_length(value, span)
    if type(value) is QrnByteBuffer:
        return qrn_byte_buffer_length(value, span)
    qrn_no_member(value, "length", span)


# ---------------------------------------------------------------------------
# JSON values, parsing, writing and typed decoding
#
# The reader is the value core's strict one: its own messages and positions,
# numbers kept as their exact text, objects at most 128 deep. It walks with
# an explicit stack and scans plain runs with compiled patterns. Positions
# are worked out from the offset only when an error is reported.
# ---------------------------------------------------------------------------

JSON_MAX_DEPTH = 128
_JSON_BLANKS = _deferred_pattern("_JSON_BLANKS", r"[ \t\n\r]*")
_JSON_NUMBER = _deferred_pattern("_JSON_NUMBER", r"-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?", ascii=True)
_JSON_PLAIN = _deferred_pattern("_JSON_PLAIN", r'[^"\\\x00-\x1f]*')
_JSON_HEX4 = _deferred_pattern("_JSON_HEX4", r"[0-9a-fA-F]{4}", ascii=True)
_JSON_ESCAPES = {'"': '"', "\\": "\\", "/": "/", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t"}
_JSON_LITERALS = {"n": ("null", None), "t": ("true", True), "f": ("false", False)}
_JSON_NULL = QrnJson("null", None)


class _JsonError(Exception):
    def __init__(self, message, pos):
        super().__init__(message)
        self.message = message
        self.pos = pos


def _json_exact_int(lexeme: str):
    """The integer a number text denotes exactly, when it is one within the int range."""
    if "." in lexeme and "e" not in lexeme and "E" not in lexeme:
        if lexeme.partition(".")[2].strip("0"):
            return None  # a nonzero digit after the point: the common fraction
    negative = lexeme.startswith("-")
    body = lexeme[1:] if negative else lexeme
    mantissa, _, exponent_text = body.replace("E", "e").partition("e")
    exponent = int(exponent_text) if exponent_text else 0
    if not I128_MIN <= exponent <= I128_MAX:
        return None
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    if not digits:
        return 0
    shift = exponent - len(fraction)
    if shift >= 0:
        if len(digits) + shift > 19:
            return None
        digits += "0" * shift
    else:
        if -shift >= len(digits) or digits[shift:].strip("0"):
            return None  # every significant digit would go, or a nonzero one would
        digits = digits[:shift]
    if len(digits) > 19:
        return None
    value = -int(digits) if negative else int(digits)
    return value if INT_MIN <= value <= INT_MAX else None


def _json_number(lexeme):
    return QrnJson("number", QrnJsonNumber(lexeme, _json_exact_int(lexeme)))


def _json_string(text, pos):
    """The string whose opening quote is at pos - 1: (text, position after the closing quote)."""
    n = len(text)
    parts = []
    while True:
        m = _JSON_PLAIN.match(text, pos)
        parts.append(m.group())
        pos = m.end()
        if pos >= n:
            raise _JsonError("unterminated string", pos)
        c = text[pos]
        pos += 1
        if c == '"':
            return "".join(parts), pos
        if c != "\\":
            raise _JsonError("unescaped control character in string", pos)
        if pos >= n:
            raise _JsonError("invalid string escape", pos)
        e = text[pos]
        pos += 1
        if e in _JSON_ESCAPES:
            parts.append(_JSON_ESCAPES[e])
            continue
        if e != "u":
            raise _JsonError("invalid string escape", pos)
        unit, pos = _json_hex4(text, pos)
        if 0xDC00 <= unit <= 0xDFFF:
            raise _JsonError("unexpected low surrogate", pos)
        if 0xD800 <= unit <= 0xDBFF:
            # The escape of the low half must follow: the error stands past
            # the scalar that breaks it, or at the end.
            for expected in "\\u":
                if pos >= n:
                    raise _JsonError("expected a low surrogate", pos)
                if text[pos] != expected:
                    raise _JsonError("expected a low surrogate", pos + 1)
                pos += 1
            low, pos = _json_hex4(text, pos)
            if not 0xDC00 <= low <= 0xDFFF:
                raise _JsonError("invalid low surrogate", pos)
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)
        parts.append(chr(unit))


def _json_hex4(text, pos):
    for i in range(4):
        if pos + i >= len(text):
            raise _JsonError("invalid \\u escape", pos + i)
        if text[pos + i] not in "0123456789abcdefABCDEF":
            raise _JsonError("invalid \\u escape", pos + i + 1)
    return int(text[pos:pos + 4], 16), pos + 4


def _json_value_start(text, pos, depth):
    """Reads a scalar at pos, or opens a container: (tree or marker, position after)."""
    if pos >= len(text):
        raise _JsonError("unexpected end of input", pos)
    if depth > JSON_MAX_DEPTH:
        raise _JsonError("JSON nesting exceeds the depth limit", pos)
    c = text[pos]
    if c == '"':
        s, after = _json_string(text, pos + 1)
        return QrnJson("string", s), after
    if c == "[" or c == "{":
        return c, pos + 1
    if c == "-" or "0" <= c <= "9":
        return _json_number_at(text, pos)
    literal = _JSON_LITERALS.get(c)
    if literal is not None:
        word, value = literal
        for i, expected in enumerate(word):
            if pos + i >= len(text) or text[pos + i] != expected:
                raise _JsonError(f"invalid literal, expected `{word}`", min(pos + i + 1, len(text)))
        return (_JSON_NULL if value is None else QrnJson("bool", value)), pos + len(word)
    raise _JsonError(f"unexpected character `{c}`", pos)


def _json_number_at(text, pos):
    m = _JSON_NUMBER.match(text, pos)
    end = m.end() if m else pos
    n = len(text)
    # Work out why a number stopped short, as the value core reports it.
    i = pos
    if i < n and text[i] == "-":
        i += 1
    if i >= n or not "0" <= text[i] <= "9":
        raise _JsonError("invalid number", i)
    if text[i] == "0" and i + 1 < n and "0" <= text[i + 1] <= "9":
        raise _JsonError("leading zeros are not allowed", i + 1)
    # A point after the exponent is not the number's: it is read as what follows.
    if end < n and text[end] == "." and (m is None or not any(ch in ".eE" for ch in m.group())):
        raise _JsonError("expected digits after the decimal point", end + 1 + (0 if end + 1 >= n else 0))
    if end < n and text[end] in "eE" and (m is None or not any(ch in "eE" for ch in m.group())):
        j = end + 1
        if j < n and text[j] in "+-":
            j += 1
        raise _JsonError("expected digits in the exponent", j)
    return _json_number(m.group()), end


def _json_read(text: str):
    """The tree of a JSON text, or `_JsonError`."""
    blanks = _JSON_BLANKS.match
    pos = blanks(text, 0).end()
    # Open containers: [kind, items, pending key, start of the current member's value].
    stack = []
    tree, pos = _json_value_start(text, pos, 0)
    while True:
        if type(tree) is str:
            stack.append([tree, [] if tree == "[" else {}, None])
            pos = blanks(text, pos).end()
            if tree == "[":
                if pos < len(text) and text[pos] == "]":
                    tree = QrnJson("array", stack.pop()[1])
                    pos += 1
                else:
                    tree, pos = _json_value_start(text, pos, len(stack))
                    continue
            else:
                if pos < len(text) and text[pos] == "}":
                    stack.pop()
                    tree = QrnJson("object", {})
                    pos += 1
                else:
                    key, pos = _json_key(text, pos)
                    stack[-1][2] = key
                    tree, pos = _json_value_start(text, blanks(text, pos).end(), len(stack))
                    continue
        # A finished value: give it to the innermost open container.
        if not stack:
            pos = blanks(text, pos).end()
            if pos < len(text):
                raise _JsonError("unexpected trailing characters after JSON value", pos)
            return tree
        frame = stack[-1]
        value_end = pos  # where a repeated key's error stands
        pos = blanks(text, pos).end()
        if frame[0] == "[":
            frame[1].append(tree)
            if pos < len(text) and text[pos] == ",":
                tree, pos = _json_value_start(text, blanks(text, pos + 1).end(), len(stack))
                continue
            if pos < len(text) and text[pos] == "]":
                stack.pop()
                tree = QrnJson("array", frame[1])
                pos += 1
                continue
            raise _JsonError("expected `,` or `]` in array", min(pos + 1, len(text)))
        members = frame[1]
        if frame[2] in members:
            raise _JsonError("duplicate object key", value_end)
        members[frame[2]] = tree
        if pos < len(text) and text[pos] == ",":
            key, pos = _json_key(text, blanks(text, pos + 1).end())
            frame[2] = key
            tree, pos = _json_value_start(text, blanks(text, pos).end(), len(stack))
            continue
        if pos < len(text) and text[pos] == "}":
            stack.pop()
            tree = QrnJson("object", dict(sorted(members.items())))
            pos += 1
            continue
        raise _JsonError("expected `,` or `}` in object", min(pos + 1, len(text)))


def _json_key(text, pos):
    """An object key at pos and the `:` after it: (key, position after the colon)."""
    if pos >= len(text) or text[pos] != '"':
        raise _JsonError("expected a string key in object", pos)
    key, pos = _json_string(text, pos + 1)
    pos = _JSON_BLANKS.match(text, pos).end()
    if pos >= len(text) or text[pos] != ":":
        raise _JsonError("expected `:` after the object key", min(pos + 1, len(text)))
    return key, pos + 1


_JSON_TRUE = QrnJson("bool", True)
_JSON_FALSE = QrnJson("bool", False)
_JSON_SURROGATE_ESCAPE = _deferred_pattern("_JSON_SURROGATE_ESCAPE", r"\\u[dD][89a-fA-F]")


class _JsonFallback(Exception):
    """The fast reader met something only the strict reader may judge."""


def _json_fast_int(lexeme):
    value = int(lexeme)
    return QrnJson("number", QrnJsonNumber(lexeme, value if INT_MIN <= value <= INT_MAX else None))


def _json_fast_constant(name):
    raise _JsonFallback()


def _json_fast_members(pairs):
    members = dict(pairs)
    if len(members) != len(pairs):
        raise _JsonFallback()  # a duplicate key: the strict reader reports where
    return members


class _JsonScalars(dict):
    """Scalar trees of one document by their text, built on first sight. The
    trees are immutable, so equal scalars share one: documents repeat small
    numbers and strings, and a hit costs no Python call."""
    __slots__ = ("build",)

    def __init__(self, build):
        super().__init__()
        self.build = build

    def __missing__(self, text):
        node = self[text] = self.build(text)
        return node


def _json_string_node(text):
    return QrnJson("string", text)


def _json_fast_tree(value, room, strings):
    """The tree of a value Python's reader built (numbers already trees), with
    at most `room` levels of containers; deeper nesting is the strict
    reader's to report. Scalars are converted in line: this walk visits every
    node of the document."""
    if not room:
        raise _JsonFallback()
    room -= 1
    null, true, false, make = _JSON_NULL, _JSON_TRUE, _JSON_FALSE, QrnJson
    if type(value) is dict:
        out = {}
        for key in sorted(value):
            item = value[key]
            t = type(item)
            if t is str:
                out[key] = strings[item]
            elif t is make:
                out[key] = item
            elif item is None:
                out[key] = null
            elif item is True:
                out[key] = true
            elif item is False:
                out[key] = false
            else:
                out[key] = _json_fast_tree(item, room, strings)
        return make("object", out)
    out = []
    push = out.append
    for item in value:
        t = type(item)
        if t is str:
            push(strings[item])
        elif t is make:
            push(item)
        elif item is None:
            push(null)
        elif item is True:
            push(true)
        elif item is False:
            push(false)
        else:
            push(_json_fast_tree(item, room, strings))
    return make("array", out)


def _json_read_fast(text):
    """The tree of a text that Python's C reader accepts and on which it agrees
    with the strict reader, or `_JsonFallback`. It is used only where no
    surrogate escape appears and the nesting is within the limit (the walk
    that builds the tree counts it), so the two readers build the same tree."""
    if _JSON_SURROGATE_ESCAPE.search(text):
        raise _JsonFallback()
    # The collector would walk the growing tree again and again while it is
    # built; it is paused for the build (as long as it was running).
    collecting = gc.isenabled()
    gc.disable()
    try:
        value = json.loads(text, parse_int=_JsonScalars(_json_fast_int).__getitem__,
                           parse_float=_JsonScalars(_json_number).__getitem__,
                           parse_constant=_json_fast_constant, object_pairs_hook=_json_fast_members)
        t = type(value)
        if t is dict or t is list:
            return _json_fast_tree(value, JSON_MAX_DEPTH, _JsonScalars(_json_string_node))
        if t is str:
            return QrnJson("string", value)
        if value is None:
            return _JSON_NULL
        if value is True:
            return _JSON_TRUE
        if value is False:
            return _JSON_FALSE
        return value
    except (ValueError, RecursionError):
        raise _JsonFallback() from None
    finally:
        if collecting:
            gc.enable()


def _json_parse_text(text):
    """The tree of a JSON text, or `_JsonError`."""
    try:
        return _json_read_fast(text)
    except _JsonFallback:
        return _json_read(text)


def _json_position(text, pos):
    """(line, column) of an offset: lines from 1, columns from 1 in scalars."""
    line = text.count("\n", 0, pos) + 1
    return line, pos - (text.rfind("\n", 0, pos) + 1) + 1


def qrn_json_parse(text, span):
    if not isinstance(text, str):
        qrn_fault(_GUARD_TYPE, f"`JSON.parse` takes a string; got `{qrn_kind(text)}` (§22)", span)
    try:
        return Ok(_json_parse_text(text))
    except _JsonError as error:
        line, column = _json_position(text, error.pos)
        return Err(QrnJsonParseErrorRecord(column, line, error.message))


def _json_escape(text: str) -> str:
    if _JSON_PLAIN.fullmatch(text):
        return '"' + text + '"'  # nothing to escape
    out = ['"']
    for c in text:
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif c < " ":
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


# Python's C writer gives the same text as the walk below for every tree
# whose numbers are written as Python writes their int or float: strings are
# escaped alike except \b and \f, which it writes in short form (mended after),
# and it sorts object keys by code point as `sorted` does. Other number texts
# (`1.50`, `-0`, `1e2`) and nesting past Python's recursion limit take the
# walk.
_JSON_C_NUMBERS = {}  # a number's text: its Python value, or None where the text differs
_JSON_C_SHORT_ESCAPE = _deferred_pattern("_JSON_C_SHORT_ESCAPE", r"(?<!\\)((?:\\\\)*)\\([bf])")


def _json_c_number(lexeme):
    try:
        value = int(lexeme)
        return value if str(value) == lexeme else None
    except ValueError:
        pass
    try:
        value = float(lexeme)
    except ValueError:
        return None
    return value if math.isfinite(value) and repr(value) == lexeme else None


def _json_c_plain(node):
    """What the C writer writes in place of a tree node: the node's own value,
    a number's Python value."""
    if type(node) is not QrnJson:
        raise _JsonFallback()
    if node.kind != "number":
        return node.value
    lexeme = node.value.lexeme
    try:
        value = _JSON_C_NUMBERS[lexeme]
    except KeyError:
        if len(_JSON_C_NUMBERS) >= 65536:
            _JSON_C_NUMBERS.clear()
        value = _JSON_C_NUMBERS[lexeme] = _json_c_number(lexeme)
    if value is None:
        raise _JsonFallback()
    return value


_JSON_C_WRITER = _MISSING_DEFAULT  # made at the first write (`_json_c_writer`)


def _json_c_writer():
    """Python's C writer of compact JSON, made for the tree's nodes at the
    first write; None where Python has none."""
    global _JSON_C_WRITER
    if _JSON_C_WRITER is _MISSING_DEFAULT:
        make = json.encoder.c_make_encoder
        _JSON_C_WRITER = (make(None, _json_c_plain, json.encoder.c_encode_basestring, None, ":", ",", True, False,
                               False) if make is not None else None)
    return _JSON_C_WRITER


def _json_c_short_escape(found):
    return found.group(1) + ("\\u0008" if found.group(2) == "b" else "\\u000c")


def _json_write_node(tree) -> str:
    """Compact JSON text of a tree: Python's C writer where it writes the
    same text, else the walk."""
    writer = _json_c_writer()
    if writer is not None:
        try:
            text = "".join(writer(tree, 0))
        except (_JsonFallback, RecursionError):
            return _json_write_walk(tree)
        if "\\b" in text or "\\f" in text:
            text = _JSON_C_SHORT_ESCAPE.sub(_json_c_short_escape, text)
        return text
    return _json_write_walk(tree)


def _json_write_walk(tree) -> str:
    """Compact JSON text of a tree, written without recursion: a stack of the
    parts still to write of each open container (texts and child nodes)."""
    out = []
    append = out.append
    keys_written = {}  # an object key's text, escaped once per call
    stack = [iter((tree,))]
    while stack:
        for item in stack[-1]:
            if type(item) is str:
                append(item)
                continue
            kind, value = item.kind, item.value
            if kind == "string":
                append(_json_escape(value))
            elif kind == "number":
                append(value.lexeme)
            elif kind == "bool":
                append("true" if value else "false")
            elif kind == "null":
                append("null")
            elif kind == "array":
                append("[")
                parts = []
                for i, child in enumerate(value):
                    if i:
                        parts.append(",")
                    parts.append(child)
                parts.append("]")
                stack.append(iter(parts))
                break
            else:
                append("{")
                parts = []
                for i, key in enumerate(sorted(value)):
                    text = keys_written.get(key)
                    if text is None:
                        text = keys_written[key] = _json_escape(key) + ":"
                    parts.append("," + text if i else text)
                    parts.append(value[key])
                parts.append("}")
                stack.append(iter(parts))
                break
        else:
            stack.pop()
    return "".join(out)


def _json_members(stack, pairs, path, depth):
    """Pushes an object's members, sorted by name, to be written in order:
    each name, then its value at `{path}.{name}`, one level deeper."""
    stack.append((_JsonText("}"), path, depth))
    for i in range(len(pairs) - 1, -1, -1):
        name, item = pairs[i]
        stack.append((item, f"{path}.{name}", depth + 1))
        stack.append((_JsonText(("," if i else "") + _json_escape(name) + ":"), path, depth))
    stack.append((_JsonText("{"), path, depth))


def qrn_json_stringify(value):
    """`JSON.stringify`: the canonical text of a value (object members sorted
    by name, no white space), or `Err` of the first place, in writing order,
    that has no JSON form. Options and newtypes write their content at their
    own place; records and maps are objects; an enum value is its tag with
    its payloads under "values"."""
    if type(value) is QrnJson:
        return Ok(_json_write_node(value))  # what the walk below writes for a bare tree
    out = []
    stack = [(value, "$", 0)]
    while stack:
        item, path, depth = stack.pop()
        if type(item) is _JsonText:
            out.append(item.text)
            continue
        if depth > JSON_MAX_DEPTH:
            return Err(f"JSON_LIMIT: {path}: structure exceeds the JSON.stringify depth limit")
        while type(item) is Some or isinstance(item, QrnNewtype):
            item = item.value
        t = type(item)
        if t is QrnJson:
            out.append(_json_write_node(item))
        elif t is bool:
            out.append("true" if item else "false")
        elif t is int:
            out.append(str(item))
        elif item is QRN_UNIT or item is QRN_NULL or item is None:
            out.append("null")
        elif isinstance(item, str):
            out.append(_json_escape(item))
        elif t is list:
            out.append("[")
            stack.append((_JsonText("]"), path, depth))
            for i in range(len(item) - 1, -1, -1):
                stack.append((item[i], f"{path}[{i}]", depth + 1))
                if i:
                    stack.append((_JsonText(","), path, depth))
        elif t is float:
            return Err(f"JSON_UNSUPPORTED: {path}: float is not supported by JSON.stringify v1")
        elif t is QrnMap:
            # Every key is checked before any value is written.
            for key, _ in item.entries:
                if type(key) is not str:
                    return Err(f"JSON_NON_STRING_KEY: {path}: a Map key has type `{qrn_kind(_key_to_value(key))}`; "
                               "only string keys encode to JSON")
            _json_members(stack, sorted(item.entries, key=lambda entry: entry[0]), path, depth)
        elif isinstance(item, QrnEnum):
            if item.enum_id == "RoundingMode":
                return Err(f"JSON_UNSUPPORTED: {path}: `RoundingMode` is not JSON-encodable")
            out.append('{"tag":' + _json_escape(item.variant))
            if item.payloads:
                out.append(',"values":[')
                stack.append((_JsonText("]}"), path, depth))
                payloads = item.payloads
                for i in range(len(payloads) - 1, -1, -1):
                    stack.append((payloads[i], f"{path}.values[{i}]", depth + 1))
                    if i:
                        stack.append((_JsonText(","), path, depth))
            else:
                out.append("}")
        elif _is_quarn_record(item):
            _json_members(stack, sorted(((src, v) for _, src, v in _record_pairs(item)), key=lambda p: p[0]),
                          path, depth)
        else:
            return Err(f"JSON_UNSUPPORTED: {path}: `{qrn_kind(item)}` is not JSON-encodable")
    return Ok("".join(out))


def _json_receiver(value, method, span):
    if type(value) is not QrnJson:
        qrn_no_member(value, method, span)
    return value


def qrn_json_kind(value, span):
    return _json_receiver(value, "kind", span).kind


def qrn_json_is_null(value, span):
    return _json_receiver(value, "isNull", span).kind == "null"


def qrn_json_as_string(value, span):
    tree = _json_receiver(value, "asString", span)
    return Some(tree.value) if tree.kind == "string" else None


def qrn_json_as_bool(value, span):
    tree = _json_receiver(value, "asBool", span)
    return Some(tree.value) if tree.kind == "bool" else None


def qrn_json_as_int(value, span):
    tree = _json_receiver(value, "asInt", span)
    if tree.kind == "number" and tree.value.int_value is not None:
        return Some(tree.value.int_value)
    return None


def qrn_json_number_text(value, span):
    tree = _json_receiver(value, "numberText", span)
    return Some(tree.value.lexeme) if tree.kind == "number" else None


def qrn_json_get(value, key, member_span, call_span):
    tree = _json_receiver(value, "get", member_span)
    if tree.kind != "object":
        return None
    if not isinstance(key, str):
        qrn_fault(_GUARD_TYPE, f"`JSONValue.get` takes a string key; got `{qrn_kind(key)}`", call_span)
    found = tree.value.get(key)
    return None if found is None else Some(found)


def qrn_json_at(value, index, member_span, call_span):
    tree = _json_receiver(value, "at", member_span)
    if tree.kind != "array":
        return None
    if type(index) is not int:
        qrn_fault(_GUARD_TYPE, "expected `int`", call_span)
    return Some(tree.value[index]) if 0 <= index < len(tree.value) else None


def qrn_json_length(value, span):
    tree = _json_receiver(value, "length", span)
    return Some(len(tree.value)) if tree.kind in ("array", "object") else None


def qrn_json_as_array(value, span):
    tree = _json_receiver(value, "asArray", span)
    return Some(list(tree.value)) if tree.kind == "array" else None


def qrn_json_keys(value, span):
    tree = _json_receiver(value, "keys", span)
    return Some(sorted(tree.value)) if tree.kind == "object" else None


def qrn_json_values(value, span):
    tree = _json_receiver(value, "values", span)
    return Some([tree.value[k] for k in sorted(tree.value)]) if tree.kind == "object" else None


class _DecodeError(Exception):
    pass


_SCHEMA_ERROR = "JSON_SCHEMA: malformed typed JSON schema"


def _json_decode_tree(tree, schema):
    """The decoded value, or `_DecodeError` with the message. Walks with an
    explicit stack of generators, one per open node."""
    stack = [_decode_node(tree, schema, "$", 0)]
    reply = None
    while True:
        try:
            query = stack[-1].send(reply)
        except StopIteration as done:
            stack.pop()
            if not stack:
                return done.value
            reply = done.value
            continue
        stack.append(_decode_node(*query))
        reply = None


def _expect(tree, kind, path, shown=None):
    if tree.kind != kind:
        raise _DecodeError(f"{path}: expected {shown or kind}, found {tree.kind}")


def _literal_text(value):
    """A literal as JSON writes it: `"a"`, `1`, `true`."""
    if type(value) is bool:
        return "true" if value else "false"
    return _json_escape(value) if type(value) is str else str(value)


def _decode_literal(tree, want, path):
    """The one value of a literal type. A node of the literal's own kind is
    shown as it reads, any other by its kind."""
    if type(want) is bool:
        same = tree.kind == "bool"
        if same and tree.value == want:
            return want
        found = _literal_text(tree.value) if same else tree.kind
    elif type(want) is str:
        same = tree.kind == "string"
        if same and tree.value == want:
            return want
        found = _json_escape(tree.value) if same else tree.kind
    elif type(want) is int:
        if tree.kind != "number":
            found = tree.kind
        elif tree.value.int_value is None:
            found = "a non-integer number"
        elif tree.value.int_value == want:
            return want
        else:
            found = str(tree.value.int_value)
    else:
        raise _DecodeError(_SCHEMA_ERROR)
    raise _DecodeError(f"{path}: expected {_literal_text(want)}, found {found}")


def _decode_node(tree, schema, path, depth):
    if depth > JSON_MAX_DEPTH:
        raise _DecodeError(f"JSON_LIMIT: {path}: structure exceeds the JSON.decode depth limit")
    if schema == "json":
        return tree
    if schema == "int":
        _expect(tree, "number", path, "int")
        if tree.value.int_value is None:
            raise _DecodeError(f"{path}: expected an integer, found a non-integer number")
        return tree.value.int_value
    if schema in ("string", "bool"):
        _expect(tree, schema, path)
        return tree.value
    if schema in ("unit", "null"):
        _expect(tree, "null", path)
        return QRN_UNIT if schema == "unit" else QRN_NULL
    if type(schema) is not tuple or not schema:
        raise _DecodeError(_SCHEMA_ERROR)
    tag, n = schema[0], len(schema)
    if tag == "literal" and n == 2:
        return _decode_literal(tree, schema[1], path)
    if tag == "option" and n == 2:
        if tree.kind == "null":
            return None
        return Some((yield (tree, schema[1], path, depth)))
    if tag == "array" and n == 2:
        _expect(tree, "array", path)
        out = []
        for i, item in enumerate(tree.value):
            out.append((yield (item, schema[1], f"{path}[{i}]", depth + 1)))
        return out
    if tag == "map" and n == 2:
        _expect(tree, "object", path)
        out = QrnMap()
        for key in sorted(tree.value):
            _map_append(out, key, (yield (tree.value[key], schema[1], f"{path}.{key}", depth + 1)))
        return out
    # A nominal schema may end in its type's method identity, which every
    # value decoded from it carries, as a constructed value does.
    if (tag == "struct" and n == 2) or (tag == "record" and n in (3, 4)):
        fields = schema[2] if tag == "record" else schema[1]
        if type(fields) is not tuple:
            raise _DecodeError(_SCHEMA_ERROR)
        _expect(tree, "object", path)
        names, values = [], []
        for field in fields:
            if type(field) is not tuple or len(field) not in (3, 4):
                raise _DecodeError(_SCHEMA_ERROR)
            source, py = field[0], field[1]
            names.append((py, source))
            if source in tree.value:
                values.append((yield (tree.value[source], field[2], f"{path}.{source}", depth + 1)))
            elif len(field) == 4:
                values.append(field[3])
            else:
                raise _DecodeError(f"{path}: missing required field `{source}`")
        if tag == "record":
            cls = _record_class_for_fields(names, schema[1], schema[3] if n == 4 else None)
        else:
            cls = _record_class_for_fields(names)
        return cls(*values)
    if tag == "newtype" and n in (3, 4):
        return QrnNewtype(schema[1], (yield (tree, schema[2], path, depth)), schema[3] if n == 4 else None)
    if tag == "enum" and n in (3, 4):
        if tree.kind != "object":
            raise _DecodeError(f"{path}: expected an enum object, found {tree.kind}")
        tag_tree = tree.value.get("tag")
        if tag_tree is None:
            raise _DecodeError(f"{path}: missing enum `tag` field")
        _expect(tag_tree, "string", f"{path}.tag")
        name = tag_tree.value
        variant = next((v for v in schema[2] if type(v) is tuple and len(v) == 3 and v[0] == name), None)
        if variant is None:
            raise _DecodeError(f"{path}: unknown variant tag `{name}`")
        values_tree = tree.value.get("values")
        items = []
        if values_tree is not None:
            _expect(values_tree, "array", f"{path}.values")
            items = values_tree.value
        if len(items) != len(variant[2]):
            raise _DecodeError(f"{path}: variant `{name}` expects {len(variant[2])} value(s), found {len(items)}")
        payloads = []
        for i, (item, payload_schema) in enumerate(zip(items, variant[2])):
            payloads.append((yield (item, payload_schema, f"{path}.values[{i}]", depth + 1)))
        return QrnEnum(schema[1], name, variant[1], tuple(payloads), schema[3] if n == 4 else None)
    raise _DecodeError(_SCHEMA_ERROR)


def qrn_json_decode(value, schema, span):
    if type(value) is not QrnJson:
        qrn_fault(_GUARD_TYPE, f"`JSON.decode` takes a JSONValue; got `{qrn_kind(value)}` (§22)", span)
    try:
        return Ok(_json_decode_tree(value, schema))
    except _DecodeError as error:
        return Err(str(error))


def qrn_json_parse_as(text, schema, span):
    if not isinstance(text, str):
        qrn_fault(_GUARD_TYPE, f"`JSON.parseAs` takes a string; got `{qrn_kind(text)}` (§22)", span)
    try:
        tree = _json_parse_text(text)
    except _JsonError as error:
        line, column = _json_position(text, error.pos)
        return Err(f"$: invalid JSON at line {line}, column {column}: {error.message}")
    try:
        return Ok(_json_decode_tree(tree, schema))
    except _DecodeError as error:
        return Err(str(error))


# ---------------------------------------------------------------------------
# CSV, TOML and URL: the value core's readers, step for step, so a text is
# accepted, refused and reported alike by every engine
# ---------------------------------------------------------------------------

_CSV_PLAIN = _deferred_pattern("_CSV_PLAIN", r'[^,"\r\n]*')


def _csv_parse_text(text):
    """The rows of a CSV text (lists of fields), or the message of its first
    fault as a string."""
    rows = []
    if not text:
        return rows
    row, field = [], ""
    in_quotes = after_quote = just_ended_row = False
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if in_quotes:
            just_ended_row = False
            close = text.find('"', i)
            if close < 0:
                field += text[i:]
                i = n
            elif close + 1 < n and text[close + 1] == '"':
                field += text[i:close + 1]
                i = close + 2
            else:
                field += text[i:close]
                in_quotes, after_quote = False, True
                i = close + 1
            continue
        if c == "\n" or c == "\r":
            row.append(field)
            rows.append(row)
            row, field = [], ""
            after_quote, just_ended_row = False, True
            i += 2 if c == "\r" and text.startswith("\n", i + 1) else 1
            continue
        just_ended_row = False
        i += 1
        if c == '"':
            if field or after_quote:
                return "CSV.parse: unexpected quote in unquoted field"
            in_quotes = True
        elif c == ",":
            row.append(field)
            field, after_quote = "", False
        elif after_quote:
            if c != " " and c != "\t":
                return "CSV.parse: quoted field must end before the delimiter"
            field += c
        else:
            end = _CSV_PLAIN.match(text, i).end()
            field += text[i - 1:end]
            i = end
    if in_quotes:
        return "CSV.parse: unterminated quoted field"
    if not (just_ended_row and not field and not row):
        row.append(field)
        rows.append(row)
    return rows


def qrn_csv_parse_with_header(text, span):
    _string_param(text, "CSV", "parseWithHeader", "text", span)
    rows = _csv_parse_text(text)
    if type(rows) is str:
        return Err(rows)
    if not rows:
        return Ok([])
    header, out = rows[0], []
    for row in rows[1:]:
        if len(row) > len(header):
            return Err("CSV.parseWithHeader: row has more fields than the header")
        m = QrnMap()
        for i, name in enumerate(header):
            qrn_map_insert(m, name, row[i] if i < len(row) else "", span)
        out.append(m)
    return Ok(out)


@_value_class()
class QrnTomlFloat:
    """A TOML float: the number's text as written, `_` removed; never
    re-printed from a double."""
    text: str


class _ReaderError(Exception):
    """The message of a TOML or URL reader's first fault."""


_TOML_DEPTH_MESSAGE = "nesting exceeds the depth limit"
_TOML_WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                     "\u200a\u2028\u2029\u202f\u205f\u3000")
_TOML_INTEGER = _deferred_pattern("_TOML_INTEGER", r"[+-]?[0-9]+")
_TOML_FLOAT = _deferred_pattern("_TOML_FLOAT", r"([+-]?)([0-9]*)(?:(\.)([0-9]*))?((?:[eE][+-]?[0-9]+)?)")


def _toml_outside(s, still_open=None):
    """(position, character) of each character of `s` outside double-quoted
    strings, where a backslash takes the next character with it; quotation
    marks are not given. When the walk ends, `still_open` (a list) receives
    whether a string is still open."""
    in_string = False
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        else:
            yield i, c
        i += 1
    if still_open is not None:
        still_open.append(in_string)


def _toml_split_eq(s):
    """The first `=` outside strings at bracket depth 0, or -1."""
    depth = 0
    for i, c in _toml_outside(s):
        if c == "[" or c == "{":
            depth += 1
        elif c == "]" or c == "}":
            depth -= 1
        elif c == "=" and depth == 0:
            return i
    return -1


def _toml_parse_string(s):
    """The decoded basic string that `s` starts with; only white space may follow it."""
    out, i, n = [], 1, len(s)
    while True:
        if i >= n:
            raise _ReaderError("unterminated or trailing string content")
        c = s[i]
        if c == '"':
            i += 1
            break
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= n:
            raise _ReaderError("dangling string escape")
        escaped = _TOML_UNESCAPES.get(s[i + 1])
        if escaped is None:
            raise _ReaderError(f"unsupported escape `\\{s[i + 1]}`")
        out.append(escaped)
        i += 2
    if s[i:].strip(_TOML_WHITE_SPACE):
        raise _ReaderError("unterminated or trailing string content")
    return "".join(out)


_TOML_UNESCAPES = {'"': '"', "\\": "\\", "n": "\n", "r": "\r", "t": "\t"}


def _toml_key_path(s):
    still_open = []
    for _ in _toml_outside(s, still_open):
        pass
    if still_open[0]:
        raise _ReaderError("unterminated quoted key")
    raw, start = [], 0
    for i, c in _toml_outside(s):
        if c == ".":
            raw.append(s[start:i])
            start = i + 1
    raw.append(s[start:])
    path = []
    for part in raw:
        segment = part.strip(_TOML_WHITE_SPACE)
        if not segment:
            raise _ReaderError("empty key segment")
        if segment[0] == '"':
            path.append(_toml_parse_string(segment))
        elif all(c in _TOML_BARE_KEY for c in segment):
            path.append(segment)
        else:
            raise _ReaderError(f"invalid key segment `{segment}`")
    return path


def _toml_split_array(s):
    """The trimmed elements of the inside of an array or inline table."""
    elements, depth, start, still_open = [], 0, 0, []
    for i, c in _toml_outside(s, still_open):
        if c == "[" or c == "{":
            depth += 1
        elif c == "]" or c == "}":
            depth -= 1
        elif c == "," and depth == 0:
            elements.append(s[start:i].strip(_TOML_WHITE_SPACE))
            start = i + 1
    if still_open[0] or depth != 0:
        raise _ReaderError("unterminated array value")
    last = s[start:].strip(_TOML_WHITE_SPACE)
    if last:
        elements.append(last)
    return elements


def _toml_walk(table, path):
    """The table at `path` below `table`, missing tables created."""
    for head in path:
        item = table.get(head)
        if item is None:
            item = table[head] = {}
        elif type(item) is not dict:
            raise _ReaderError(f"`{head}` is already a scalar value")
        table = item
    return table


def _toml_insert(table, path, key, value):
    table = _toml_walk(table, path)
    if key in table:
        raise _ReaderError(f"duplicate key `{key}`")
    table[key] = value


def _toml_float_value(number):
    """The double of a float text that `_TOML_FLOAT` matches, infinite when it
    overflows."""
    return float(number[1:] if number.startswith("+") else number)


def _toml_value(text, depth):
    """The value of a value text, to sit at `depth` (the root table at 0)."""
    if depth > JSON_MAX_DEPTH:
        raise _ReaderError(_TOML_DEPTH_MESSAGE)
    t = text.strip(_TOML_WHITE_SPACE)
    if t.startswith('"'):
        return _toml_parse_string(t)
    if t == "true" or t == "false":
        return t == "true"
    if len(t) >= 2 and t[0] == "[" and t[-1] == "]":
        return [_toml_value(element, depth + 1) for element in _toml_split_array(t[1:-1])]
    if len(t) >= 2 and t[0] == "{" and t[-1] == "}":
        table = {}
        for element in _toml_split_array(t[1:-1]):
            eq = _toml_split_eq(element)
            if eq < 0:
                raise _ReaderError("expected `key = value` in inline table")
            path = _toml_key_path(element[:eq])
            value = _toml_value(element[eq + 1:], depth + len(path))
            _toml_insert(table, path[:-1], path[-1], value)
        return table
    number = t.replace("_", "")
    if "." in number or "e" in number or "E" in number:
        parts = _TOML_FLOAT.fullmatch(number)
        if parts is None or not (parts.group(2) or parts.group(4)):
            raise _ReaderError(f"invalid float `{t}`")
        if not math.isfinite(_toml_float_value(number)):
            raise _ReaderError("non-finite floats are not supported")
        return QrnTomlFloat(number)
    if _TOML_INTEGER.fullmatch(number) is None or not INT_MIN <= int(number) <= INT_MAX:
        raise _ReaderError(f"unsupported value `{t}`")
    return int(number)


def _toml_array_table(root, path):
    """The `[[path]]` header: a new empty table at the end of the array."""
    parent, last = _toml_walk(root, path[:-1]), path[-1]
    items = parent.get(last)
    if items is None:
        parent[last] = [{}]
    elif type(items) is list:
        items.append({})
    else:
        raise _ReaderError(f"`{last}` is already a non-array value")


def _toml_in_array_table(root, section, prefix, key, value):
    items = _toml_walk(root, section[:-1]).get(section[-1])
    if type(items) is not list or not items or type(items[-1]) is not dict:
        raise _ReaderError(f"`{section[-1]}` is already a non-array value")
    _toml_insert(items[-1], prefix, key, value)


def _toml_read_line(raw, state):
    """One line's statement into `state` (the root, the current section and
    whether it is an array of tables)."""
    end = len(raw)
    for i, c in _toml_outside(raw):
        if c == "#":
            end = i
            break
    s = raw[:end].strip(_TOML_WHITE_SPACE)
    if not s:
        return
    if s.startswith("[[") or s.startswith("["):
        array = s.startswith("[[")
        width = 2 if array else 1
        if len(s) < 2 * width or not s.endswith("]" * width):
            raise _ReaderError("unsupported or malformed table header")
        path = _toml_key_path(s[width:-width])
        if len(path) + array > JSON_MAX_DEPTH:
            raise _ReaderError(_TOML_DEPTH_MESSAGE)
        if array:
            _toml_array_table(state[0], path)
        else:
            _toml_walk(state[0], path)
        state[1:] = [path, array]
        return
    eq = _toml_split_eq(s)
    if eq < 0:
        raise _ReaderError("expected `key = value`")
    root, section, array = state
    prefix = _toml_key_path(s[:eq])
    value = _toml_value(s[eq + 1:], len(section) + array + len(prefix))
    if array:
        _toml_in_array_table(root, section, prefix[:-1], prefix[-1], value)
    else:
        _toml_insert(root, section + prefix[:-1], prefix[-1], value)


def _toml_parse_text(text):
    """The root table of a TOML text, or the message of its first fault as a string."""
    state = [{}, [], False]
    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        if number < len(lines) and line.endswith("\r"):
            line = line[:-1]
        try:
            _toml_read_line(line, state)
        except _ReaderError as error:
            return f"TOML.parse: line {number}: {error}"
    return state[0]


def qrn_toml_parse(text, span):
    _string_param(text, "TOML", "parse", "text", span)
    root = _toml_parse_text(text)
    return Err(root) if type(root) is str else Ok(QrnToml(root))


def qrn_toml_to_json(value, span):
    if type(value) is not QrnToml:
        qrn_fault(_GUARD_TYPE, f"`TOML.toJson` takes `TOMLValue`, found `{qrn_kind(value)}`", span)
    return _toml_json(value.value)


_TOML_BARE_KEY = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")
_TOML_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _toml_string(text):
    return '"' + "".join(_TOML_ESCAPES.get(c, c) for c in text) + '"'


def _toml_inline(root):
    """The one-line TOML text of a value, tables' keys in byte order, built
    with an explicit stack; a float is written as its held text."""
    out = []
    stack = [(False, root)]
    while stack:
        is_text, v = stack.pop()
        if is_text:
            out.append(v)
            continue
        t = type(v)
        if t is bool:
            out.append("true" if v else "false")
        elif t is int:
            out.append(str(v))
        elif t is QrnTomlFloat:
            out.append(v.text)
        elif t is str:
            out.append(_toml_string(v))
        elif t is list:
            parts = [(True, "]")]
            for i in range(len(v) - 1, -1, -1):
                parts.append((False, v[i]))
                if i:
                    parts.append((True, ", "))
            parts.append((True, "["))
            stack.extend(parts)
        elif t is dict:
            keys = sorted(v, key=lambda k: k.encode("utf-8"))
            parts = [(True, "}")]
            for i in range(len(keys) - 1, -1, -1):
                k = keys[i]
                parts.append((False, v[k]))
                bare = k and all(c in _TOML_BARE_KEY for c in k)
                parts.append((True, (k if bare else _toml_string(k)) + " = "))
                if i:
                    parts.append((True, ", "))
            parts.append((True, "{"))
            stack.extend(parts)
        else:
            out.append(_toml_string(str(v)))
    return "".join(out)


def _json_number_form(text):
    """A float text as a JSON number: no `+`, no leading zeros, a digit on
    both sides of the point."""
    parts = _TOML_FLOAT.fullmatch(text)
    if parts is None or not (parts.group(2) or parts.group(4)):
        return text
    sign, whole, point, fraction, exponent = parts.groups()
    out = "-" if sign == "-" else ""
    out += whole.lstrip("0") or "0"
    if point:
        out += "." + (fraction or "0")
    return out + exponent


def _toml_json(root):
    """The JSON tree of a TOML value, built with an explicit stack."""
    def scalar(v):
        t = type(v)
        if t is bool:
            return QrnJson("bool", v)
        if t is int:
            return QrnJson("number", QrnJsonNumber(str(v), v if INT_MIN <= v <= INT_MAX else None))
        if t is QrnTomlFloat:
            lexeme = _json_number_form(v.text)
            return QrnJson("number", QrnJsonNumber(lexeme, _json_exact_int(lexeme)))
        return QrnJson("string", v if t is str else str(v))

    stack = [(root, None, None)]
    result = []
    while stack:
        v, parent, slot = stack.pop()
        if type(v) is list:
            node = QrnJson("array", [None] * len(v))
            stack.extend((item, node.value, i) for i, item in enumerate(v))
        elif type(v) is dict:
            keys = sorted(v, key=lambda k: k.encode("utf-8"))
            node = QrnJson("object", {k: None for k in keys})
            stack.extend((v[k], node.value, k) for k in keys)
        else:
            node = scalar(v)
        if parent is None:
            result.append(node)
        else:
            parent[slot] = node
    return result[0]


_URL_FORBIDDEN = _deferred_pattern(
    "_URL_FORBIDDEN", "[\x00-\x20\x7f-\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]")
_URL_SCHEME = _deferred_pattern("_URL_SCHEME", r"[A-Za-z][A-Za-z0-9+.-]*")
_URL_PORT = _deferred_pattern("_URL_PORT", r"[0-9]+")
_HEX_GROUP = _deferred_pattern("_HEX_GROUP", r"[0-9A-Fa-f]{1,4}")
_DEC_OCTET = _deferred_pattern("_DEC_OCTET", r"25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9]")


def _ipv6_pieces(text, ipv4_last):
    """The 16-bit pieces of one side of an IPv6 address, or None."""
    if not text:
        return 0
    *rest, last = text.split(":")
    if not all(_HEX_GROUP.fullmatch(g) for g in rest):
        return None
    if ipv4_last and "." in last:
        octets = last.split(".")
        return len(rest) + 2 if len(octets) == 4 and all(_DEC_OCTET.fullmatch(o) for o in octets) else None
    return len(rest) + 1 if _HEX_GROUP.fullmatch(last) else None


def _ipv6_address(text):
    """An IPv6 address as URLs write it between brackets: eight groups, or
    fewer around one "::", the last 32 bits optionally an IPv4 address."""
    left, gap, right = text.partition("::")
    if not gap:
        return _ipv6_pieces(text, True) == 8
    pieces = (_ipv6_pieces(left, False), _ipv6_pieces(right, True))
    return None not in pieces and sum(pieces) <= 7


def _lower_ascii(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def _url_percent_decode(text):
    """A query component decoded: `+` is a space, `%` and two hex digits a byte."""
    data, out, i = text.encode("utf-8"), bytearray(), 0
    while i < len(data):
        b = data[i]
        if b == 0x2B:
            out.append(0x20)
        elif b == 0x25:
            if len(data) - i < 3:
                raise _ReaderError("URL.parse: dangling percent escape")
            if not _HEX_DIGITS.issuperset(chr(d) for d in data[i + 1:i + 3]):
                raise _ReaderError("URL.parse: invalid percent escape")
            out.append(int(data[i + 1:i + 3], 16))
            i += 2
        else:
            out.append(b)
        i += 1
    try:
        return out.decode("utf-8")
    except UnicodeDecodeError:
        raise _ReaderError("URL.parse: invalid UTF-8 percent escape") from None


def _url_query_pairs(raw):
    if not raw:
        return ()
    pairs = []
    for part in raw.split("&"):
        key, _, value = part.partition("=")
        pairs.append((_url_percent_decode(key), _url_percent_decode(value)))
    return tuple(pairs)


def _url_parse_text(text):
    """The parsed URL of a text, or the message of its first fault as a string."""
    if not text or _URL_FORBIDDEN.search(text):
        return "URL.parse: URL is empty or contains whitespace/control characters"
    scheme, colon, rest = text.partition(":")
    if not colon:
        return "URL.parse: missing scheme"
    if not _URL_SCHEME.fullmatch(scheme):
        return "URL.parse: invalid scheme"
    scheme = _lower_ascii(scheme)
    rest, hash_mark, fragment = rest.partition("#")
    rest, question, query = rest.partition("?")
    authority = host = None
    if rest.startswith("//"):
        authority, slash, path = rest[2:].partition("/")
        path = slash + path if slash else "/"
        if not authority or "@" in authority:
            return "URL.parse: authority must contain a host and no userinfo"
        if authority.startswith("["):
            # A host in brackets is an IPv6 address; only a port may follow it.
            address, close, after = authority[1:].partition("]")
            if not close or not _ipv6_address(address):
                return "URL.parse: invalid IPv6 address"
            host = "[" + address + "]"
            if after and after[0] != ":":
                return "URL.parse: invalid port"
            port = after[1:] if after else None
        else:
            host, has_port, port = authority.partition(":")
            if not host:
                return "URL.parse: host is empty"
            port = port if has_port else None
        if port is not None and not _URL_PORT.fullmatch(port):
            return "URL.parse: invalid port"
        host = _lower_ascii(host)
        authority = host if port is None else host + ":" + port
    else:
        path = rest
    try:
        pairs = _url_query_pairs(query if question else None)
    except _ReaderError as error:
        return str(error)
    canonical = scheme + ":" + ("//" + authority if authority is not None else "") + path
    if question:
        canonical += "?" + query
    if hash_mark:
        canonical += "#" + fragment
    return QrnUrl(canonical, scheme, host, path, pairs, fragment if hash_mark else None)


def qrn_url_parse(text, span):
    _string_param(text, "URL", "parse", "text", span)
    url = _url_parse_text(text)
    return Err(url) if type(url) is str else Ok(url)


def qrn_url_path(url, span):
    if type(url) is not QrnUrl:
        qrn_no_member(url, "path", span)
    return url.path_value


def qrn_url_to_string(url, span):
    if type(url) is not QrnUrl:
        qrn_no_member(url, "toString", span)
    return url.canonical


# ---------------------------------------------------------------------------
# Extern replay and the canonical ABI envelope
#
# Replay rows and sandbox policies are read with this module's strict JSON
# reader, as the value core reads them: numbers keep their text, so a
# fraction in a `json` envelope is kept, never turned into a float. Each call
# decodes its stored result afresh, so a program that changes an answer (an
# array it pushes to, say) cannot change later answers.
# ---------------------------------------------------------------------------

ABI_MAX_DEPTH = 128
_ABI_DECIMAL = _deferred_pattern("_ABI_DECIMAL", r"[+-]?[0-9]+", ascii=True)
_EXTERN_ROW_KEYS = ["args", "function", "module", "result"]
_POLICY_KEYS = ["artifact_path", "fuel", "kind", "memory_bytes", "module"]


def _mangle(name: str) -> str:
    return "_q_" + name.encode("utf-8").hex()


def _abi_encode_value(value, path="$", depth=0) -> str:
    if depth > ABI_MAX_DEPTH:
        raise ValueError(f"ABI_LIMIT: {path}: structure exceeds the ABI value depth limit")
    t = type(value)
    if t is int:
        return '{"$":"int","value":"' + str(value) + '"}'
    if t is bool:
        return '{"$":"bool","value":' + ("true" if value else "false") + "}"
    if isinstance(value, str):
        return '{"$":"string","value":' + _json_escape(value) + "}"
    if value is QRN_UNIT:
        return '{"$":"unit"}'
    if value is QRN_NULL:
        return '{"$":"null"}'
    if value is None:
        return '{"$":"none"}'
    if t is Some or t is Ok or t is Err:
        tag = "some" if t is Some else "ok" if t is Ok else "err"
        return '{"$":"' + tag + '","value":' + _abi_encode_value(value.value, path + ".value", depth + 1) + "}"
    if t is list:
        items = [_abi_encode_value(item, f"{path}.items[{i}]", depth + 1) for i, item in enumerate(value)]
        return '{"$":"array","items":[' + ",".join(items) + "]}"
    if t is QrnBytes:
        return '{"$":"bytes","hex":"' + value.data.hex() + '"}'
    if t is QrnJson:
        return '{"$":"json","value":' + _json_write_node(value) + "}"
    if t is QrnNewtype:
        return ('{"$":"newtype","id":' + _json_escape(value.newtype_id) + ',"value":'
                + _abi_encode_value(value.value, path + ".value", depth + 1) + "}")
    if _is_quarn_nominal_record(value):
        fields = ['{"name":' + _json_escape(src) + ',"value":'
                  + _abi_encode_value(v, f"{path}.fields.{src}", depth + 1) + "}" for _, src, v in _record_pairs(value)]
        return '{"$":"nominal-record","id":' + _json_escape(value.__quarn_record_id__) + ',"fields":[' + ",".join(fields) + "]}"
    if _is_quarn_record(value):
        pairs = sorted(_record_pairs(value), key=lambda p: p[1])
        fields = [_json_escape(src) + ":" + _abi_encode_value(v, f"{path}.fields.{src}", depth + 1) for _, src, v in pairs]
        return '{"$":"record","fields":{' + ",".join(fields) + "}}"
    raise ValueError(f"ABI_UNSUPPORTED: {path}: `{qrn_kind(value)}` is not ABI-encodable in PW0")


def _abi_args_encode(args) -> str:
    return "[" + ",".join(_abi_encode_value(a, f"$[{i}]", 0) for i, a in enumerate(args)) + "]"


def _abi_fields(node, path, expected):
    actual = sorted(node.value)
    if actual != expected:
        raise ValueError(f"ABI_FIELDS: {path} expected fields {', '.join(expected)}, got {', '.join(actual)}")


def _abi_json_tree(node, path, depth):
    """A `json` envelope's tree, checked against the depth limit. Numbers keep
    their lexemes, fractions and exponents included, as the interpreter's
    replay store keeps them: refusing them here would make one replay file
    answer differently under the two engines."""
    stack = [(node, path, depth)]
    while stack:
        item, where, d = stack.pop()
        if d > ABI_MAX_DEPTH:
            raise ValueError(f"ABI_LIMIT: {where}: structure exceeds the ABI value depth limit")
        if item.kind == "array":
            stack.extend((child, f"{where}[{i}]", d + 1) for i, child in enumerate(item.value))
        elif item.kind == "object":
            stack.extend((child, f"{where}.{k}", d + 1) for k, child in item.value.items())
    return node


def _abi_decode_value(node, path="$", depth=0):
    if depth > ABI_MAX_DEPTH:
        raise ValueError(f"ABI_LIMIT: {path}: structure exceeds the ABI value depth limit")
    if node.kind != "object":
        raise ValueError(f"ABI_SHAPE: {path} must be an object")
    members = node.value
    tag_node = members.get("$")
    if tag_node is None or tag_node.kind != "string":
        raise ValueError(f"ABI_TAG: {path}.$ must be a string")
    tag = tag_node.value
    if tag == "int":
        _abi_fields(node, path, ["$", "value"])
        text = members["value"]
        if text.kind != "string":
            raise ValueError(f"ABI_INT: {path}.value must be a string")
        if _ABI_DECIMAL.fullmatch(text.value) is None:
            raise ValueError(f"ABI_INT: {path}.value is not an i64 decimal string")
        number = int(text.value)
        if not INT_MIN <= number <= INT_MAX:
            raise ValueError(f"ABI_INT: {path}.value is not an i64 decimal string")
        if str(number) != text.value:
            raise ValueError(f"ABI_INT: {path}.value is not canonical decimal")
        return number
    if tag == "bool":
        _abi_fields(node, path, ["$", "value"])
        if members["value"].kind != "bool":
            raise ValueError(f"ABI_BOOL: {path}.value must be boolean")
        return members["value"].value
    if tag == "string":
        _abi_fields(node, path, ["$", "value"])
        if members["value"].kind != "string":
            raise ValueError(f"ABI_STRING: {path}.value must be a string")
        return members["value"].value
    if tag in ("unit", "null", "none"):
        _abi_fields(node, path, ["$"])
        return QRN_UNIT if tag == "unit" else QRN_NULL if tag == "null" else None
    if tag in ("some", "ok", "err"):
        _abi_fields(node, path, ["$", "value"])
        inner = _abi_decode_value(members["value"], path + ".value", depth + 1)
        return Some(inner) if tag == "some" else Ok(inner) if tag == "ok" else Err(inner)
    if tag == "array":
        _abi_fields(node, path, ["$", "items"])
        if members["items"].kind != "array":
            raise ValueError(f"ABI_ARRAY: {path}.items must be an array")
        return [_abi_decode_value(item, f"{path}.items[{i}]", depth + 1) for i, item in enumerate(members["items"].value)]
    if tag == "record":
        _abi_fields(node, path, ["$", "fields"])
        if members["fields"].kind != "object":
            raise ValueError(f"ABI_RECORD: {path}.fields must be an object")
        fields = members["fields"].value
        names = sorted(fields)
        values = [_abi_decode_value(fields[n], f"{path}.fields.{n}", depth + 1) for n in names]
        return _record_class_for_fields([(_mangle(n), n) for n in names])(*values)
    if tag == "nominal-record":
        _abi_fields(node, path, ["$", "fields", "id"])
        if members["id"].kind != "string":
            raise ValueError(f"ABI_NOMINAL_RECORD: {path}.id must be a string")
        if members["fields"].kind != "array":
            raise ValueError(f"ABI_NOMINAL_RECORD: {path}.fields must be an array")
        names, values = [], []
        for i, field in enumerate(members["fields"].value):
            where = f"{path}.fields[{i}]"
            if field.kind != "object":
                raise ValueError(f"ABI_NOMINAL_RECORD: {where} must be an object")
            _abi_fields(field, where, ["name", "value"])
            name = field.value["name"]
            if name.kind != "string":
                raise ValueError(f"ABI_NOMINAL_RECORD: {where}.name must be a string")
            if name.value in names:
                raise ValueError(f"ABI_NOMINAL_RECORD: {where}.name duplicates `{name.value}`")
            names.append(name.value)
            values.append(_abi_decode_value(field.value["value"], f"{where}.value", depth + 1))
        cls = _record_class_for_fields([(_mangle(n), n) for n in names], members["id"].value)
        return cls(*values)
    if tag == "newtype":
        _abi_fields(node, path, ["$", "id", "value"])
        if members["id"].kind != "string":
            raise ValueError(f"ABI_NEWTYPE: {path}.id must be a string")
        return QrnNewtype(members["id"].value, _abi_decode_value(members["value"], path + ".value", depth + 1))
    if tag == "bytes":
        _abi_fields(node, path, ["$", "hex"])
        text = members["hex"]
        if text.kind != "string":
            raise ValueError(f"ABI_BYTES: {path}.hex must be a string")
        try:
            data = bytes.fromhex(text.value) if _HEX_DIGITS.issuperset(text.value) and len(text.value) % 2 == 0 else None
        except ValueError:
            data = None
        if data is None:
            raise ValueError(f"ABI_BYTES: {path}.hex is not lowercase hex")
        if data.hex() != text.value:
            raise ValueError(f"ABI_BYTES: {path}.hex is non-lowercase-hex")
        return QrnBytes(data)
    if tag == "json":
        _abi_fields(node, path, ["$", "value"])
        return _abi_json_tree(members["value"], path + ".value", depth + 1)
    raise ValueError(f"ABI_TAG: {path} has unsupported tag `{tag}`")


def _u64_add(total, more):
    total += more
    if total > U64_MAX:
        raise ValueError("extern replay resource envelope exceeds u64")
    return total


def _abi_node_count(value, depth=0):
    if depth > ABI_MAX_DEPTH:
        raise ValueError("ABI_LIMIT: extern replay resource envelope exceeds the ABI value depth limit")
    t = type(value)
    if t in (int, bool, QrnJson, QrnBytes) or isinstance(value, str) or value is QRN_UNIT or value is QRN_NULL or value is None:
        return 1
    if t is Some or t is Ok or t is Err:
        return _u64_add(1, _abi_node_count(value.value, depth + 1))
    if t is list:
        total = 1
        for item in value:
            total = _u64_add(total, _abi_node_count(item, depth + 1))
        return total
    if _is_quarn_record(value):
        total = 1
        for _, _, v in _record_pairs(value):
            total = _u64_add(total, _abi_node_count(v, depth + 1))
        return total
    raise ValueError(f"ABI_UNSUPPORTED: extern replay resource envelope contains `{qrn_kind(value)}`")


def _read_json_for(text, message):
    """The tree of a text read by the strict reader, or ValueError with the message
    (given line, column and the reader's message)."""
    try:
        return _json_parse_text(text)
    except _JsonError as error:
        line, column = _json_position(text, error.pos)
        raise ValueError(message(line, column, error.message)) from None


def _validate_policy(policy):
    if not policy.module:
        raise ValueError("extern sandbox policy module must not be empty")
    if policy.kind == "wasm" and policy.artifact_path is None:
        raise ValueError(f"extern sandbox policy for `{policy.module}` kind `wasm` requires an artifact")


def _u64_field(node, where):
    if node.kind == "null":
        return None
    if node.kind == "number" and _ABI_DECIMAL.fullmatch(node.value.lexeme):
        number = int(node.value.lexeme)
        if 0 <= number <= U64_MAX:
            return number
    raise ValueError(f"{where} must be a u64 integer or null")


def _read_policies(text):
    if not text:
        return None
    tree = _read_json_for(text, lambda l, c, m: f"extern sandbox policies JSON is invalid at line {l}, column {c}: {m}")
    if tree.kind != "array":
        raise ValueError("extern sandbox policies must be an array")
    policies = {}
    for i, item in enumerate(tree.value):
        where = f"extern sandbox policies[{i}]"
        if item.kind != "object":
            raise ValueError(f"{where} must be an object")
        if sorted(item.value) != _POLICY_KEYS:
            raise ValueError(f"{where} expected fields {', '.join(_POLICY_KEYS)}, got {', '.join(sorted(item.value))}")
        fields = item.value
        if fields["module"].kind != "string" or not fields["module"].value:
            raise ValueError(f"{where}.module must be a non-empty string")
        if fields["kind"].kind != "string" or fields["kind"].value not in ("replay", "wasm"):
            raise ValueError(f"{where}.kind must be `replay` or `wasm`")
        if fields["artifact_path"].kind not in ("string", "null"):
            raise ValueError(f"{where}.artifact_path must be a string or null")
        policy = ExternSandboxPolicy(fields["module"].value, fields["kind"].value, fields["artifact_path"].value,
                                     _u64_field(fields["fuel"], f"{where}.fuel"),
                                     _u64_field(fields["memory_bytes"], f"{where}.memory_bytes"))
        _validate_policy(policy)
        if policy.module in policies:
            raise ValueError("extern sandbox policy declares a duplicate module")
        policies[policy.module] = policy
    return policies


class ExternReplayStore:
    """Answers extern calls from replay rows, under the sandbox policies when given."""

    def __init__(self, entries, policies):
        self._entries = entries
        self._policies = policies

    @classmethod
    def parse_jsonl(cls, text, policies_text=None):
        entries = {}
        for n, raw in enumerate(text.split("\n"), 1):
            line = raw.strip(_WHITE_SPACE)
            if not line:
                continue
            prefix = f"extern replay line {n}"
            row = _read_json_for(line, lambda l, c, m: f"{prefix}: invalid JSON at line {l}, column {c}: {m}")
            if row.kind != "object":
                raise ValueError(f"{prefix}: row must be an object")
            if sorted(row.value) != _EXTERN_ROW_KEYS:
                raise ValueError(f"{prefix}: expected fields args, function, module, result")
            fields = row.value
            for name in ("module", "function"):
                if fields[name].kind != "string":
                    raise ValueError(f"{prefix}: `{name}` must be a string")
            if fields["args"].kind != "array":
                raise ValueError(f"{prefix}: `args` must be an array")
            args = [_abi_decode_value(a, f"line {n}.args[{i}]") for i, a in enumerate(fields["args"].value)]
            _abi_decode_value(fields["result"], f"line {n}.result")
            module, function = fields["module"].value, fields["function"].value
            key = (module, function, _abi_args_encode(args))
            if key in entries:
                raise ValueError(f"{prefix}: duplicate row for `{module}.{function}` with canonical ABI args `{key[2]}`")
            entries[key] = (fields["result"], f"line {n}.result")
        return cls(entries, _read_policies(policies_text))

    def call(self, module, function, args):
        canonical = _abi_args_encode(args)
        policy = None
        if self._policies is not None:
            policy = self._policies.get(module)
            if policy is None:
                raise ValueError(f"extern sandbox policy for `{module}` is not available")
            _validate_policy(policy)
        stored = self._entries.get((module, function, canonical))
        if stored is None:
            raise ValueError(f"extern replay has no row for `{module}.{function}` with canonical ABI args `{canonical}`")
        result = _abi_decode_value(*stored)  # a fresh value on every call
        if policy is not None:
            if policy.fuel is not None:
                used = 1
                for a in args:
                    used = _u64_add(used, _abi_node_count(a))
                used = _u64_add(used, _abi_node_count(result))
                if used > policy.fuel:
                    raise ValueError(f"extern replay fuel limit exceeded for `{module}.{function}`: "
                                     f"used {used}, budget {policy.fuel}")
            if policy.memory_bytes is not None:
                used = _u64_add(_utf8_length(canonical), _utf8_length(_abi_encode_value(result)))
                if used > policy.memory_bytes:
                    raise ValueError(f"extern replay memory_bytes limit exceeded for `{module}.{function}`: "
                                     f"used {used}, budget {policy.memory_bytes}")
        return result


def qrn_extern_function(module, function, span):
    return QrnExternFunction(module, function, span)


# ---------------------------------------------------------------------------
# Builtin methods read as values
#
# A receiver method read without a call (`xs.get`, `s.trim`, `xs.map`,
# `ys.push`) is a `QrnBoundBuiltin`: the member read asks this table only
# once the fields and properties of the receiver have missed. Each method
# calls the routine a direct call of it calls, so a bound call answers and
# faults as the direct one does. The parameters, argument counts and markers
# are the registry's rows (`_RECEIVER_METHOD_ROWS`, generated above).
# ---------------------------------------------------------------------------

class _BoundMethod:
    __slots__ = ("params", "least", "most", "plain", "cooperative")

    def __init__(self, row, plain, cooperative):
        self.params, self.least, self.most, _ = row
        self.plain = plain
        self.cooperative = cooperative


def _scalars(s, span):
    return list(s)


def _json_at(value, index, span):
    return qrn_json_at(value, index, span, span)


def _file_write(file, text, span):
    return qrn_file_write(file, text, span, span)


# (receiver kind, method) -> (plain routine, cooperative twin or None); every
# routine takes the receiver, the arguments and the call's span.
_BOUND_ROUTINES = {
    ("Array", "get"): (qrn_array_get, None),
    ("Array", "slice"): (qrn_array_slice, None),
    ("Array", "join"): (qrn_array_join, None),
    ("Array", "indexOf"): (qrn_array_index_of, None),
    ("Array", "sorted"): (qrn_array_sorted, None),
    ("Array", "push"): (qrn_array_push, None),
    ("Array", "pop"): (qrn_array_pop, None),
    ("Array", "clear"): (qrn_array_clear, None),
    ("Array", "reverse"): (qrn_array_reverse, None),
    ("Array", "insert"): (qrn_array_insert, None),
    ("Array", "removeAt"): (qrn_array_remove_at, None),
    ("Array", "sort"): (qrn_array_sort, None),
    ("Array", "map"): (qrn_array_map, qrn_array_map__co),
    ("Array", "filter"): (qrn_array_filter, qrn_array_filter__co),
    ("Array", "reduce"): (qrn_array_reduce, qrn_array_reduce__co),
    ("Array", "sortedBy"): (qrn_array_sorted_by, qrn_array_sorted_by__co),
    ("Array", "sortBy"): (qrn_array_sort_by, qrn_array_sort_by__co),
    ("Array", "retain"): (qrn_array_retain, qrn_array_retain__co),
    ("Map", "get"): (qrn_map_get, None),
    ("Map", "getOr"): (qrn_map_get_or, None),
    ("Map", "containsKey"): (qrn_map_contains_key, None),
    ("Map", "isEmpty"): (qrn_map_is_empty, None),
    ("Map", "insert"): (qrn_map_insert, None),
    ("Map", "remove"): (qrn_map_remove, None),
    ("Map", "clear"): (qrn_map_clear, None),
    ("Map", "update"): (qrn_map_update, qrn_map_update__co),
    ("Map", "mapValues"): (qrn_map_map_values, qrn_map_map_values__co),
    ("Map", "filter"): (qrn_map_filter, qrn_map_filter__co),
    ("Set", "contains"): (qrn_set_contains, None),
    ("Set", "isEmpty"): (qrn_set_is_empty, None),
    ("Set", "toArray"): (qrn_set_to_array, None),
    ("Set", "union"): (qrn_set_union, None),
    ("Set", "intersection"): (qrn_set_intersection, None),
    ("Set", "difference"): (qrn_set_difference, None),
    ("Set", "add"): (qrn_set_add, None),
    ("Set", "remove"): (qrn_set_remove, None),
    ("Set", "clear"): (qrn_clear, None),
    ("string", "scalars"): (_scalars, None),
    ("string", "startsWith"): (qrn_string_starts_with, None),
    ("string", "endsWith"): (qrn_string_ends_with, None),
    ("string", "contains"): (qrn_string_contains, None),
    ("string", "indexOf"): (qrn_string_index_of, None),
    ("string", "lastIndexOf"): (qrn_string_last_index_of, None),
    ("string", "codePointAt"): (qrn_string_code_point_at, None),
    ("string", "trim"): (qrn_string_trim, None),
    ("string", "trimStart"): (qrn_string_trim_start, None),
    ("string", "trimEnd"): (qrn_string_trim_end, None),
    ("string", "split"): (qrn_string_split, None),
    ("string", "byteLength"): (qrn_string_byte_length, None),
    ("string", "slice"): (qrn_string_slice, None),
    ("string", "replace"): (qrn_string_replace, None),
    ("Option", "okOr"): (qrn_option_ok_or, None),
    ("Option", "okOrElse"): (qrn_option_ok_or_else, qrn_option_ok_or_else__co),
    ("Option", "map"): (qrn_option_map, qrn_option_map__co),
    ("Option", "flatMap"): (qrn_option_flat_map, qrn_option_flat_map__co),
    ("Result", "map"): (qrn_result_map, qrn_result_map__co),
    ("Result", "flatMap"): (qrn_result_flat_map, qrn_result_flat_map__co),
    ("JSONValue", "kind"): (qrn_json_kind, None),
    ("JSONValue", "isNull"): (qrn_json_is_null, None),
    ("JSONValue", "asString"): (qrn_json_as_string, None),
    ("JSONValue", "asBool"): (qrn_json_as_bool, None),
    ("JSONValue", "asInt"): (qrn_json_as_int, None),
    ("JSONValue", "numberText"): (qrn_json_number_text, None),
    ("JSONValue", "get"): (qrn_get, None),
    ("JSONValue", "at"): (_json_at, None),
    ("JSONValue", "length"): (qrn_json_length, None),
    ("JSONValue", "asArray"): (qrn_json_as_array, None),
    ("JSONValue", "keys"): (qrn_json_keys, None),
    ("JSONValue", "values"): (qrn_json_values, None),
    ("newtype", "value"): (qrn_newtype_unwrap, None),
    ("Bytes", "decodeUtf8"): (qrn_bytes_decode_utf8, None),
    ("Bytes", "toHex"): (qrn_bytes_to_hex, None),
    ("Bytes", "toBase64"): (qrn_bytes_to_base64, None),
    ("Bytes", "length"): (qrn_bytes_length, None),
    ("Bytes", "isEmpty"): (qrn_bytes_is_empty, None),
    ("Bytes", "get"): (qrn_bytes_get, None),
    ("Bytes", "slice"): (qrn_bytes_slice, None),
    ("Bytes", "toArray"): (qrn_bytes_to_array, None),
    ("ByteBuffer", "length"): (qrn_byte_buffer_length, None),
    ("ByteBuffer", "get"): (qrn_byte_buffer_get, None),
    ("ByteBuffer", "set"): (qrn_byte_buffer_set, None),
    ("ByteBuffer", "fill"): (qrn_byte_buffer_fill, None),
    ("ByteBuffer", "copy"): (qrn_byte_buffer_copy, None),
    ("ByteBuffer", "toBytes"): (qrn_byte_buffer_to_bytes, None),
    ("Regex", "isMatch"): (qrn_regex_is_match, None),
    ("Regex", "split"): (qrn_regex_split, None),
    ("Regex", "replaceAll"): (qrn_regex_replace_all, None),
    ("URL", "path"): (qrn_url_path, None),
    ("URL", "toString"): (qrn_url_to_string, None),
    ("File", "read"): (qrn_file_read, None),
    ("File", "write"): (_file_write, None),
    ("File", "close"): (qrn_file_close, None),
}

_BOUND_METHODS = {key: _BoundMethod(_RECEIVER_METHOD_ROWS[key], *routines)
                  for key, routines in _BOUND_ROUTINES.items()}

# The names of the in-place mutators of every receiver kind: reached through
# a binding that is not `let mut`, they fault before any lookup.
_MUTATOR_NAMES = frozenset(name for (_, name), row in _RECEIVER_METHOD_ROWS.items() if "m" in row[3])


def _bound_builtin(value, name, span):
    """The builtin method `name` of the value bound to it, or None when its
    kind has no such method."""
    method = _BOUND_METHODS.get((qrn_kind(value), name))
    return None if method is None else QrnBoundBuiltin(value, method, span)
