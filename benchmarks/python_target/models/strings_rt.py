"""The least runtime the strings program text needs: int arithmetic with its
overflow faults, string concatenation, int ranges walked by `for`, `bool`
conditions, equality of ints, strings and bools, interpolation of those
scalars, array `push`, `join`, reads and `length`, `byteLength`; a trace host
that prints strings. Every check the full runtime makes on these values is
made here too, each routine trying the common case first as the full runtime
does; other kinds are not modelled. The maps, text, sort and json_values
models build on these routines."""
import json

_INT_MIN, _INT_MAX = -(2**63), 2**63 - 1
_KINDS = {bool: "bool", int: "int", float: "float", str: "string", list: "Array"}


def _not_defined(operator, a, b, span):
    """The full runtime's guard of an operator given operands it has no row for."""
    kind_a, kind_b = _KINDS.get(type(a), "unknown"), _KINDS.get(type(b), "unknown")
    raise QrnFault("QRN5001", f"`{operator}` is not defined for `{kind_a}` and `{kind_b}`", span)


class QrnFault(Exception):
    def __init__(self, code, message, span):
        super().__init__(code, message, span)
        self.code, self.message, self.span = code, message, span


class QrnLoopBreak(Exception):
    label = None


class QrnLoopContinue(Exception):
    label = None


class QrnReturn(Exception):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


class _Unit:
    __slots__ = ()


QRN_UNIT = _Unit()


class Host:
    def __init__(self, stdin_text="", *_):
        self.call_depth = 0
        self.stdout = []

    def call_depth_fault(self, span):
        raise QrnFault("QRN5009", "call depth exceeded the recursion limit of 1000", span)

    def enter_lambda(self, span):
        depth = self.call_depth
        if depth >= 1000:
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

    def _trace(self, status, fault):
        return json.dumps({"v": 1, "status": status, "stdout": self.stdout, "files": [], "defer_errors": [],
                           "fault": fault}, separators=(",", ":"), ensure_ascii=False)

    def trace_ok(self):
        return self._trace("ok", None)

    def trace_fault(self, fault):
        lo_hi = {"file": fault.span[0], "lo": fault.span[1], "hi": fault.span[2]}
        return self._trace("fault", {"code": fault.code, "message": fault.message, "span": lo_hi})

    def trace_exception(self, error):
        raise error


def qrn_method_registry():
    return {}


def qrn_run_defer(host, thunk):
    thunk()


def _kind(value):
    return {bool: "bool", int: "int", str: "string", list: "Array"}.get(type(value), type(value).__name__)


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
    raise QrnFault("QRN5001", f"rendering `{_kind(value)}` is not modelled", (0, 0, 0))


def qrn_condition(value, span):
    if type(value) is bool:
        return value
    raise QrnFault("QRN5001", f"`if` condition must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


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


def qrn_eq(a, b, span=(0, 0, 0)):
    t = type(a)
    if t is type(b) and (t is int or t is str or t is bool):
        return a == b
    if (t is int or t is str or t is bool) and (type(b) is int or type(b) is str or type(b) is bool):
        return False  # scalars of different kinds are never equal
    raise QrnFault("QRN5001", "equality of these kinds is not modelled", span)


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


def qrn_index(value, index, span):
    if type(value) is list and type(index) is int and 0 <= index < len(value):
        return value[index]
    if type(value) is str:
        raise QrnFault("QRN5001", "strings are not indexable; use `s.scalars()` (§1)", span)
    if type(value) is not list or type(index) is not int:
        raise QrnFault("QRN5001", f"cannot index `{_kind(value)}` with `{_kind(index)}`", span)
    raise QrnFault("QRN4001", f"index {index} is out of bounds for an array of length {len(value)}", span)


def qrn_member(value, py_name, source_name, span):
    if type(source_name) is not str:
        raise QrnFault("QRN5001", "record field metadata is malformed", span)
    if source_name == "length" and type(value) is list:
        return len(value)
    raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `{source_name}` (or it lands in a later slice)", span)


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


def qrn_string_byte_length(s, span):
    if type(s) is not str:
        raise QrnFault("QRN5001", "`byteLength` takes a string", span)
    return len(s) if s.isascii() else len(s.encode("utf-8"))


def check_rows(rt):
    """Rows of the routines that take more than ints, built with `rt`."""
    span = (0, 3, 9)
    strings = ["", "a", "é", "k17", "name7"]
    scalars = [0, 7, -3, True, False] + strings
    words = ["row1", "2", "name7"]
    return {
        "qrn_add": [(a, b, span) for a in scalars for b in scalars] + [(2**62, 2**62, span)],
        "qrn_sub": [(a, b, span) for a in scalars[:5] + ["x"] for b in scalars[:5]],
        "qrn_eq": [(a, b, span) for a in scalars for b in scalars],
        "qrn_render": [(v,) for v in scalars],
        "qrn_condition": [(v, span) for v in scalars],
        "qrn_index": [(words, i, span) for i in (0, 2, 3, -1, True)] + [("abc", 0, span), (7, 0, span)],
        "qrn_member": [(words, "_q_6c656e677468", "length", span), ([], "_q_6c656e677468", "length", span),
                       (words, "_q_6b", "size", span), ("ab", "_q_6c656e677468", "length", span)],
        "qrn_array_push": [(list(words), "x", span), ("ab", "x", span), (7, 1, span)],
        "qrn_array_join": [(words, "\n", span), ([], ",", span), ([1, "a", True], ",", span),
                           (words, 7, span), ("ab", ",", span)],
        "qrn_string_byte_length": [(s, span) for s in strings] + [(7, span), (["a"], span)],
        "qrn_for_items": [(list(words), span), ("ab", span), (7, span), (True, span)],
    }
