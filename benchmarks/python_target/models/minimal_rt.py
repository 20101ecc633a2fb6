"""The least runtime the model programs need, each routine written once for
all of them: int arithmetic with its overflow faults, `bool` conditions,
ranges and arrays walked by `for`, interpolation of scalars, array reads,
writes, `push`, `join`, `length`, `map`, `filter`, `reduce`, `sorted` and
`sortedBy`, strings' `split` and `byteLength`, maps with string and int keys,
sets of strings and ints, records, enums, `Option` and `Result` values, JSON
trees, module functions taken as values, and a trace host that prints
strings and keeps the depth of calls (Python's own recursion limit raised to
hold them).

Every check the full runtime makes on these values is made here too, each
routine trying the common case first as the full runtime does; a value of a
kind no model program uses stops with a fault saying it is not modelled.
`run.py --check` compares each routine with the full runtime, on the int
table and on the rows of `check_rows` below."""
import json
import re
import sys

CHECK_TABLE = True  # run.py --check compares every routine with the full runtime
_INT_MIN, _INT_MAX = -(2**63), 2**63 - 1
_NO_SPAN = (0, 0, 0)
_CALL_DEPTH_LIMIT = 1000
_KINDS = {bool: "bool", int: "int", float: "float", str: "string", list: "Array"}


# Faults and the signals of the emitted control flow.

class QrnFault(Exception):
    def __init__(self, code, message, span):
        super().__init__(code, message, span)
        self.code, self.message, self.span = code, message, span

    def to_json(self):
        file, lo, hi = self.span
        return {"code": self.code, "message": self.message, "span": {"file": file, "lo": lo, "hi": hi}}


def qrn_fault(code, message, span):
    raise QrnFault(code, message, span)


def _not_defined(operator, a, b, span):
    """The full runtime's guard of an operator given operands it has no row for."""
    kind_a, kind_b = _KINDS.get(type(a), "unknown"), _KINDS.get(type(b), "unknown")
    raise QrnFault("QRN5001", f"`{operator}` is not defined for `{kind_a}` and `{kind_b}`", span)


def _kind(value):
    return {bool: "bool", int: "int", str: "string", list: "Array"}.get(type(value), type(value).__name__)


class _Unit:
    __slots__ = ()


QRN_UNIT = _Unit()


class QrnLoopBreak(Exception):
    def __init__(self, label=None, value=QRN_UNIT):
        super().__init__()
        self.label = label
        self.value = value


class QrnLoopContinue(Exception):
    def __init__(self, label=None):
        super().__init__()
        self.label = label


class QrnReturn(Exception):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


# The trace host.

class Host:
    def __init__(self, stdin_text="", files=None, extern_replay=None, extern_policies=None):
        self.call_depth = 0
        self.stdout = []
        self.defer_errors = []
        wanted = (_CALL_DEPTH_LIMIT + 1) * 8 + 1000
        if wanted > sys.getrecursionlimit():
            sys.setrecursionlimit(wanted)

    def call_depth_fault(self, span):
        raise QrnFault("QRN5009", f"call depth exceeded the recursion limit of {_CALL_DEPTH_LIMIT}", span)

    # A lambda's call counts towards the depth as a function's does:
    # `host.leave_lambda(host.enter_lambda(span) or BODY)`.
    def enter_lambda(self, span):
        depth = self.call_depth
        if depth >= _CALL_DEPTH_LIMIT:
            self.call_depth_fault(span)
        self.call_depth = depth + 1

    def leave_lambda(self, value):
        self.call_depth -= 1
        return value

    def print(self, value, span):
        if type(value) is not str:
            raise QrnFault("QRN5001", "`print` is string-only; interpolate instead (§22.2)", span)
        self.stdout.append(value)
        return QRN_UNIT

    def defer_error(self, rendered, fault=None):
        entry = {"rendered": rendered}
        if fault is not None:
            entry["fault"] = fault.to_json()
        self.defer_errors.append(entry)

    def _line(self, status, fault):
        return json.dumps({"v": 1, "status": status, "stdout": self.stdout, "files": [],
                           "defer_errors": self.defer_errors, "fault": fault},
                          separators=(",", ":"), ensure_ascii=False)

    def trace_ok(self):
        return self._line("ok", None)

    def trace_fault(self, fault):
        return self._line("fault", fault.to_json())

    def trace_exception(self, error):
        if isinstance(error, RecursionError):
            return self.trace_fault(QrnFault("QRN5009", f"call depth exceeded the recursion limit of "
                                                        f"{_CALL_DEPTH_LIMIT}", _NO_SPAN))
        return self.trace_fault(QrnFault("QRN5099", f"{type(error).__name__}: {error}", _NO_SPAN))


def qrn_method_registry():
    return {}


def qrn_run_defer(host, thunk):
    # A faulting action leaves the calls it was in without lowering the
    # depth: the depth it started with is put back.
    depth = host.call_depth
    try:
        thunk()
    except QrnFault as fault:
        host.call_depth = depth
        host.defer_error(f"{fault.code}: {fault.message}", fault)


# Ints: results outside i64 fault.

def qrn_add(a, b, span):
    ta = type(a)
    if ta is int and type(b) is int:
        r = a + b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer addition overflows", span)
    if ta is str and type(b) is str:
        return a + b
    _not_defined("Add", a, b, span)


def qrn_sub(a, b, span):
    if type(a) is int and type(b) is int:
        r = a - b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer subtraction overflows", span)
    _not_defined("Sub", a, b, span)


def qrn_mul(a, b, span):
    if type(a) is int and type(b) is int:
        r = a * b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer multiplication overflows", span)
    _not_defined("Mul", a, b, span)


def qrn_div(a, b, span):
    if type(a) is int and type(b) is int:
        if b == 0:
            raise QrnFault("QRN4002", "integer division by zero", span)
        if a == _INT_MIN and b == -1:
            raise QrnFault("QRN4004", "integer division overflows", span)
        q = abs(a) // abs(b)
        return q if (a < 0) == (b < 0) else -q
    _not_defined("Div", a, b, span)


def qrn_rem(a, b, span):
    if type(a) is int and type(b) is int and a >= 0 and b > 0:
        return a % b
    if type(a) is not int or type(b) is not int:
        _not_defined("Rem", a, b, span)
    if b == 0:
        raise QrnFault("QRN4002", "integer remainder by zero", span)
    if a == _INT_MIN and b == -1:
        raise QrnFault("QRN4004", "integer remainder overflows", span)
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def qrn_neg(value, span):
    if type(value) is int:
        if value == _INT_MIN:
            raise QrnFault("QRN4004", "integer negation overflows", span)
        return -value
    raise QrnFault("QRN5001", f"unary `Minus` is not defined for `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_lt(a, b, span):
    if type(a) is int and type(b) is int:
        return a < b
    _not_defined("Lt", a, b, span)


def qrn_le(a, b, span):
    if type(a) is int and type(b) is int:
        return a <= b
    _not_defined("Le", a, b, span)


def qrn_gt(a, b, span):
    if type(a) is int and type(b) is int:
        return a > b
    _not_defined("Gt", a, b, span)


def qrn_ge(a, b, span):
    if type(a) is int and type(b) is int:
        return a >= b
    _not_defined("Ge", a, b, span)


def qrn_eq(a, b, span=_NO_SPAN):
    t = type(a)
    if t is type(b) and (t is int or t is str or t is bool):
        return a == b
    tb = type(b)
    if (t is int or t is str or t is bool) and (tb is int or tb is str or tb is bool):
        return False  # scalars of different kinds are never equal
    if t is Some and tb is Some:
        return qrn_eq(a.value, b.value, span)
    if (a is None or t is Some) and (b is None or tb is Some):
        return a is b
    raise QrnFault("QRN5001", "equality of these kinds is not modelled", span)


# Conditions.

def qrn_condition(value, span):
    if type(value) is bool:
        return value
    raise QrnFault("QRN5001", f"`if` condition must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_while_condition(value, span):
    if type(value) is bool:
        return value
    raise QrnFault("QRN5001", f"`while` condition must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_case_guard(value, span):
    if type(value) is bool:
        return value
    raise QrnFault("QRN5001", f"`case` guard must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_not(value, span):
    if type(value) is bool:
        return not value
    raise QrnFault("QRN5001", f"unary `Not` is not defined for `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_impossible_match(value, span):
    raise QrnFault("QRN4006", "no `case` matched and no catch-all exists (§5)", span)


# Ranges and `for`.

class _Range:
    __slots__ = ("lo", "hi", "inclusive", "step")

    def __init__(self, lo, hi, inclusive, step):
        self.lo, self.hi, self.inclusive, self.step = lo, hi, inclusive, step


def qrn_range(lo, hi, inclusive, step, span):
    if type(lo) is not int or type(hi) is not int:
        raise QrnFault("QRN5001", "range endpoints must be `int` in this build (§10)", span)
    if step is None:
        step = 1
    elif type(step) is not int:
        raise QrnFault("QRN5001", f"range step must be `int`, found `{_kind(step)}`", span)
    elif step == 0:
        raise QrnFault("QRN4003", "range step must not be zero (§10)", span)
    return _Range(lo, hi, bool(inclusive), step)


def qrn_for_items(value, span):
    t = type(value)
    if t is list:
        return list(value)  # a copy: the loop walks what the array held when it began
    if t is not _Range:
        if t is str:
            raise QrnFault("QRN5001", "strings are not `for`-iterable; use `s.scalars()` (§10)", span)
        raise QrnFault("QRN5001", f"`{_kind(value)}` is not `for`-iterable (§10)", span)
    # Never past the int range: a range ending at its edge stops there.
    step = value.step
    end = value.hi + (1 if value.inclusive else 0) if step > 0 else value.hi - (1 if value.inclusive else 0)
    end = min(end, _INT_MAX + 1) if step > 0 else max(end, _INT_MIN - 1)
    return iter(range(value.lo, end, step))


# Interpolation.

def qrn_render(value):
    t = type(value)
    if t is str:
        return value
    if t is int:
        return str(value)
    if t is bool:
        return "true" if value else "false"
    if value is QRN_UNIT:
        return "()"
    raise QrnFault("QRN5001", f"rendering `{_kind(value)}` is not modelled", _NO_SPAN)


# Members: a record's field, the length of an array, a map or a set.

_RECORD_TYPES = set()  # record classes seen before, whose field reads take the fast path


def qrn_member(value, py_name, source_name, span):
    t = type(value)
    if t in _RECORD_TYPES and type(source_name) is str:
        try:
            return getattr(value, py_name)
        except (AttributeError, TypeError):
            pass
    elif source_name == "length" and (t is list or t is QrnMap or t is QrnSet):
        return len(value)
    return _member(value, py_name, source_name, span)


def _member(value, py_name, source_name, span):
    """A member read the fast paths did not take: a record class not seen
    before, or the fault."""
    if type(source_name) is not str:
        raise QrnFault("QRN5001", "record field metadata is malformed", span)
    t = type(value)
    if getattr(t, "__quarn_record_fields__", None) is not None:
        _RECORD_TYPES.add(t)
        try:
            return getattr(value, py_name)
        except (AttributeError, TypeError):
            raise QrnFault("QRN5006", f"record `{value.__quarn_record_id__}` has no field `{source_name}`",
                           span) from None
    raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `{source_name}` (or it lands in a later slice)", span)


# Arrays.

def qrn_index(value, index, span):
    if type(value) is list and type(index) is int and 0 <= index < len(value):
        return value[index]
    if type(value) is str:
        raise QrnFault("QRN5001", "strings are not indexable; use `s.scalars()` (§1)", span)
    if type(value) is not list or type(index) is not int:
        raise QrnFault("QRN5001", f"cannot index `{_kind(value)}` with `{_kind(index)}`", span)
    raise QrnFault("QRN4001", f"index {index} is out of bounds for an array of length {len(value)}", span)


def qrn_index_slot(value, index, span):
    if type(value) is not list:
        raise QrnFault("QRN5001", f"cannot index-assign `{_kind(value)}`; only Array cells are index-assignable (§9)",
                       span)
    if type(index) is not int:
        raise QrnFault("QRN5001", f"array indices are `int`, found `{_kind(index)}`", span)
    if not 0 <= index < len(value):
        raise QrnFault("QRN4001", f"index {index} out of bounds for length {len(value)} (§13a)", span)
    return (value, index)


def qrn_index_slot_set(slot, value):
    array, index = slot
    array[index] = value


def qrn_array_push(array, item, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`arr.push` takes an array receiver", span)
    array.append(item)
    return QRN_UNIT


def qrn_array_join(array, separator, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`arr.join` takes an array receiver", span)
    if type(separator) is not str:
        raise QrnFault("QRN5001", f"`arr.join` takes a `string`, found `{_kind(separator)}`", span)
    try:
        return separator.join(array)
    except TypeError:
        return separator.join(qrn_render(x) for x in array)


def _array_receiver(array, method, callback, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", f"`{method}` takes an array receiver", span)
    if not callable(callback):
        raise QrnFault("QRN5001", f"`{method}` callback must be callable", span)


def qrn_array_map(array, callback, span):
    _array_receiver(array, "map", callback, span)
    return [callback(element) for element in list(array)]


def qrn_array_filter(array, callback, span):
    _array_receiver(array, "filter", callback, span)
    out = []
    for element in list(array):
        keep = callback(element)
        if keep is True:
            out.append(element)
        elif keep is not False:
            raise QrnFault("QRN5001", f"`filter` predicate must return `bool`, found `{_KINDS.get(type(keep), 'unknown')}`",
                           span)
    return out


def qrn_array_reduce(array, initial, callback, span):
    _array_receiver(array, "reduce", callback, span)
    acc = initial
    for element in list(array):
        acc = callback(acc, element)
    return acc


def _positions(keys, span):
    """The sorted positions of keys all ints or all strings; for other keys,
    the fault of the first comparison the engines' sort refuses (it counts
    a refused comparison as equal, finishes, then reports the first), found
    by that sort's insertion pass, which is the whole sort up to 20 keys."""
    n = len(keys)
    if n > 1:
        t = type(keys[0])
        if (t is int or t is str) and all(type(k) is t for k in keys):
            return sorted(range(n), key=keys.__getitem__)
        if n > 20:
            raise QrnFault("QRN5099", "model runtime: keys of mixed kinds past 20 are not supported", span)
        perm = list(range(n))
        for i in range(1, n):
            x, j = perm[i], i
            while j > 0:
                a, b = keys[x], keys[perm[j - 1]]
                if type(a) is not type(b) or (type(a) is not int and type(a) is not str):
                    raise QrnFault("QRN5007", f"`{_kind(a)}` values are not comparable", span)
                if not a < b:
                    break
                perm[j] = perm[j - 1]
                j -= 1
            perm[j] = x
    return list(range(n))


def qrn_array_sorted(array, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`sorted` takes an array receiver", span)
    if array and set(map(type, array)) == {int}:
        return sorted(array)  # equal ints cannot be told apart: no positions needed
    return [array[i] for i in _positions(array, span)]


def qrn_array_sorted_by(array, callback, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`sortedBy` takes an array receiver", span)
    if not callable(callback):
        raise QrnFault("QRN5001", "`sortedBy` callback is not callable", span)
    elements = list(array)
    return [elements[i] for i in _positions([callback(element) for element in elements], span)]


# Strings.

def qrn_string_byte_length(s, span):
    if type(s) is not str:
        raise QrnFault("QRN5001", "`byteLength` takes a string", span)
    return len(s) if s.isascii() else len(s.encode("utf-8"))


def qrn_string_split(s, separator, span):
    if type(s) is not str or type(separator) is not str:
        raise QrnFault("QRN5001", "`split` takes strings", span)
    if not separator:
        raise QrnFault("QRN5001", "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split", span)
    return s.split(separator)


qrn_split = qrn_string_split  # a regex receiver is not modelled: its faults are those of a string's split


# Maps: string and int keys kept in insertion order (a Python dict, whose
# order is insertion order).

class QrnMap(dict):
    __slots__ = ()


def qrn_map_new():
    return QrnMap()


def _map_guard(m, key, method, span):
    """The fault of a call the fast paths below did not take."""
    if type(m) is not QrnMap:
        raise QrnFault("QRN5001", f"`Map.{method}` takes a `Map`, found `{_kind(m)}`", span)
    raise QrnFault("QRN5001", f"`{_kind(key)}` map keys are not modelled", span)


def qrn_map_insert(m, key, value, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        m[key] = value
        return QRN_UNIT
    _map_guard(m, key, "insert", span)


def qrn_map_get_or(m, key, default, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        return m.get(key, default)
    _map_guard(m, key, "get", span)


def qrn_map_contains_key(m, key, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        return key in m
    _map_guard(m, key, "containsKey", span)


# Sets.

class QrnSet:
    """Elements in insertion order: a dict from each element's key to the
    element. Keys tell strings, ints and bools apart; other kinds are not
    modelled."""

    __slots__ = ("items",)

    def __init__(self):
        self.items = {}

    def __len__(self):
        return len(self.items)


def _set_key(value, span):
    t = type(value)
    if t is int or t is str:
        return value
    if t is bool:
        return (value,)  # never equal to an int key
    raise QrnFault("QRN5001", f"`{_kind(value)}` set elements are not modelled", span)


def qrn_set_of(values, span):
    s = QrnSet()
    items = s.items
    for value in values:
        items.setdefault(_set_key(value, span), value)
    return s


def qrn_set_contains(s, value, span):
    key = _set_key(value, span)
    if type(s) is not QrnSet:
        raise QrnFault("QRN5001", f"`Set.contains` takes a `Set`, found `{_kind(s)}`", span)
    return key in s.items


def qrn_contains(value, item, span):
    if isinstance(value, str):
        if not isinstance(item, str):
            raise QrnFault("QRN5001", f"`str.contains` takes a `string`, found `{_kind(item)}`", span)
        return item in value
    if type(value) is not QrnSet:
        raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `contains` (or it lands in a later slice)", span)
    return qrn_set_contains(value, item, span)


def qrn_set_add(s, value, span):
    if type(s) is not QrnSet:
        raise QrnFault("QRN5001", f"`Set.add` takes a `Set`, found `{_kind(s)}`", span)
    s.items.setdefault(_set_key(value, span), value)


def qrn_remove(value, item, span):
    if type(value) is not QrnSet:
        raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `remove` (or it lands in a later slice)", span)
    key = _set_key(item, span)
    if key in value.items:
        del value.items[key]
        return True
    return False


# Records: the emitted classes carry their field table.

def qrn_nominal_record(cls, record_id, declared, spread, written, span):
    known = set()
    for py, src, _ in declared:
        if type(py) is not str or type(src) is not str:
            qrn_fault("QRN5001", "nominal record metadata is malformed", span)
        known.add(py)
    values = {}
    for py, src, _ in written:
        if type(py) is not str or type(src) is not str:
            qrn_fault("QRN5001", "nominal record field metadata is malformed", span)
        if py not in known:
            qrn_fault("QRN5006", f"record `{record_id}` has no field `{src}`", span)
        if py in values:
            qrn_fault("QRN5004", f"field `{src}` is given twice in `{record_id}`", span)
        values[py] = None
    if spread is not None:
        qrn_fault("QRN5099", "model runtime: a record spread is not supported", span)
    for py, _, thunk in written:
        values[py] = thunk()
    if len(values) != len(declared):
        for py, src, default in declared:
            if py not in values:
                if default is None:
                    qrn_fault("QRN5004", f"record `{record_id}` is missing field `{src}`", span)
                values[py] = default()
    return cls(**values)


# Enums: a variant's payloads are counted against the pattern's; a count
# other than the pattern's faults.

class QrnEnum:
    __slots__ = ("enum_id", "variant", "variant_index", "payloads", "method_identity")

    def __init__(self, enum_id, variant, variant_index, payloads, method_identity):
        setter = object.__setattr__
        setter(self, "enum_id", enum_id)
        setter(self, "variant", variant)
        setter(self, "variant_index", variant_index)
        setter(self, "payloads", payloads)
        setter(self, "method_identity", method_identity)

    def __setattr__(self, name, value):
        raise AttributeError("enum values are immutable")


def qrn_enum(enum_id, variant, variant_index, payloads, span, method_identity=None):
    if type(enum_id) is not str or type(variant) is not str or type(variant_index) is not int:
        qrn_fault("QRN5001", "enum metadata is malformed", span)
    if type(payloads) is not list:
        qrn_fault("QRN5001", "enum payload metadata is malformed", span)
    if method_identity is not None and type(method_identity) is not str:
        qrn_fault("QRN5001", "enum method metadata is malformed", span)
    return QrnEnum(enum_id, variant, variant_index, tuple(payloads), method_identity)


def qrn_enum_pattern(value, enum_ids, variant, arity, span):
    if type(arity) is not int:
        qrn_fault("QRN5001", "enum pattern metadata is malformed", span)
    if type(value) is not QrnEnum or value.enum_id not in enum_ids or value.variant != variant:
        return False
    count = len(value.payloads)
    if count != arity:
        qrn_fault("QRN5001", f"enum variant `{variant}` pattern takes {count} subpattern{'' if count == 1 else 's'}", span)
    return True


def qrn_enum_bare_variant_matches(value, enum_ids, variant):
    if type(value) is QrnEnum and type(enum_ids) is tuple and type(variant) is str:
        return value.variant == variant if value.enum_id in enum_ids else True
    return type(enum_ids) is tuple and type(variant) is str  # malformed metadata matches nothing


def qrn_enum_bare_variant_binds(value, enum_ids):
    return not (type(value) is QrnEnum and value.enum_id in enum_ids)


# `Option` and `Result` values.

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


# JSON trees, read by Python's C reader and written by its C writer. Numbers
# keep their text, as the full runtime keeps it; objects are at most 128
# deep. A text the C reader refuses or reads differently from the strict
# reader (constants, duplicate keys, surrogate escapes, deeper nesting) and
# a tree whose written text would need mending are not modelled.

_MAX_DEPTH = 128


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
        raise QrnFault("QRN5001", f"`JSON.stringify` of `{_kind(value)}` is not modelled", _NO_SPAN)
    try:
        text = "".join(_WRITE(value, 0))
    except (_NotModelled, RecursionError):
        raise QrnFault("QRN5001", "this JSON tree is not modelled", _NO_SPAN) from None
    if "\\b" in text or "\\f" in text:
        raise QrnFault("QRN5001", "this JSON tree is not modelled", _NO_SPAN)
    return Ok(text)


def _json_receiver(value, method, span):
    if type(value) is not QrnJson:
        raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `{method}` (or it lands in a later slice)", span)
    return value


def qrn_json_as_array(value, span):
    tree = _json_receiver(value, "asArray", span)
    return Some(list(tree.value)) if tree.kind == "array" else None


def qrn_json_as_int(value, span):
    tree = _json_receiver(value, "asInt", span)
    if tree.kind == "number" and tree.value.int_value is not None:
        return Some(tree.value.int_value)
    return None


def qrn_json_as_bool(value, span):
    tree = _json_receiver(value, "asBool", span)
    return Some(tree.value) if tree.kind == "bool" else None


def qrn_get(value, key, span):
    tree = _json_receiver(value, "get", span)
    if tree.kind != "object":
        return None
    if type(key) is not str:
        raise QrnFault("QRN5001", f"`JSONValue.get` takes a string key; got `{_kind(key)}`", span)
    found = tree.value.get(key)
    return None if found is None else Some(found)


def qrn_length(value, span):
    tree = _json_receiver(value, "length", span)
    return Some(len(tree.value)) if tree.kind in ("array", "object") else None


# A module function taken as a value: the callable a stage's callback becomes.

class _HostCallable:
    __slots__ = ("fn", "host")

    def __init__(self, fn, host):
        self.fn, self.host = fn, host

    def __call__(self, *args):
        return self.fn(self.host, *args)


def qrn_host_callable(fn, host, cooperative_fn=None, variadic_name=None):
    return _HostCallable(fn, host)


def check_rows(rt):
    """Rows of the routines that take more than ints, built with `rt`."""
    span = (0, 3, 9)
    strings = ["", "a", "é", "k17", "name7"]
    scalars = [0, 7, -3, True, False] + strings
    words = ["row1", "2", "name7"]
    length = "_q_6c656e677468"

    def filled():
        m = rt.qrn_map_new()
        for i, key in enumerate(["k1", "k2", 3, "k1"]):
            rt.qrn_map_insert(m, key, i, span)
        return m
    keys = ["k1", "k9", 3, 4]
    arrays = [[3, 1, 2, 1], ["b", "a", "c"], [], [True, False], [1, "a"], ["a", 1], [2, 1, "a", 0], [True]]
    splits = [(s, sep, span) for s in ("", "a,b", "row1,2,name7", "a\nb\n") for sep in (",", "\n", "")]
    splits += [(7, ",", span), ("a,b", 7, span)]
    return {
        "qrn_add": [(a, b, span) for a in scalars for b in scalars] + [(2**62, 2**62, span)],
        "qrn_sub": [(a, b, span) for a in scalars[:5] + ["x"] for b in scalars[:5]],
        "qrn_eq": [(a, b, span) for a in scalars for b in scalars],
        "qrn_render": [(v,) for v in scalars],
        "qrn_condition": [(v, span) for v in scalars],
        "qrn_index": [(words, i, span) for i in (0, 2, 3, -1, True)] + [("abc", 0, span), (7, 0, span)],
        "qrn_member": [(words, length, "length", span), ([], length, "length", span),
                       (words, "_q_6b", "size", span), ("ab", length, "length", span),
                       (filled(), length, "length", span), (rt.qrn_map_new(), length, "length", span)],
        "qrn_array_push": [(list(words), "x", span), ("ab", "x", span), (7, 1, span)],
        "qrn_array_join": [(words, "\n", span), ([], ",", span), ([1, "a", True], ",", span),
                           (words, 7, span), ("ab", ",", span)],
        "qrn_string_byte_length": [(s, span) for s in strings] + [(7, span), (["a"], span)],
        "qrn_for_items": [(list(words), span), ("ab", span), (7, span), (True, span)],
        "qrn_map_new": [],  # a new map is compared through the rows of the routines below
        "qrn_map_insert": [(filled(), k, 5, span) for k in keys] + [([], "k", 1, span), ("m", "k", 1, span)],
        "qrn_map_get_or": [(filled(), k, -1, span) for k in keys] + [([], "k", 0, span), (7, 1, 0, span)],
        "qrn_map_contains_key": [(filled(), k, span) for k in keys] + [([], "k", span)],
        "qrn_array_sorted": [(a, span) for a in arrays] + [("ab", span)],
        "qrn_array_sorted_by": [(a, (lambda x: x), span) for a in arrays]
        + [([5, 15, 25, 4], (lambda x: x % 10), span), ([1, 2], (lambda x: True), span), ("ab", len, span)],
        "qrn_string_split": splits,
        "qrn_split": splits,
        # Compared only through the programs that use them: their operands
        # are values of each runtime's own classes, or a JSON tree whose
        # receiver the full runtime reads as any value's `get`.
        "qrn_enum": [], "qrn_enum_pattern": [], "qrn_nominal_record": [], "qrn_host_callable": [],
        "qrn_get": [], "qrn_json_stringify": [],
    }
