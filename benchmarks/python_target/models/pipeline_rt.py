"""The least runtime the pipeline program text needs: int arithmetic with its
overflow faults, int ranges walked by `for`, array `push`, reads and
`length`, `map`, `filter`, `reduce` and `sortedBy` with int keys; a trace
host that prints strings. Every check the full runtime makes on these values
is made here too; nothing else is offered."""
import json
import sys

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


def qrn_render(value):
    if type(value) is str:
        return value
    if type(value) is bool:
        return "true" if value else "false"
    return str(value)


def qrn_condition(value, span):
    if type(value) is bool:
        return value
    raise QrnFault("QRN5001", f"`if` condition must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)




def qrn_add(a, b, span):
    if type(a) is int and type(b) is int:
        r = a + b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer addition overflows", span)
    _not_defined("Add", a, b, span)


def qrn_mul(a, b, span):
    if type(a) is int and type(b) is int:
        r = a * b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer multiplication overflows", span)
    _not_defined("Mul", a, b, span)


def qrn_rem(a, b, span):
    if type(a) is not int or type(b) is not int:
        _not_defined("Rem", a, b, span)
    if b == 0:
        raise QrnFault("QRN4002", "integer remainder by zero", span)
    if a == _INT_MIN and b == -1:
        raise QrnFault("QRN4004", "integer remainder overflows", span)
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def _kind(value):
    return {bool: "bool", int: "int", str: "string"}.get(type(value), type(value).__name__)


class _Range:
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




def qrn_neg(value, span):
    if type(value) is int:
        if value == _INT_MIN:
            raise QrnFault("QRN4004", "integer negation overflows", span)
        return -value
    raise QrnFault("QRN5001", "numeric operand must be `int` or `float`", span)


def qrn_eq(a, b, span=(0, 0, 0)):
    # Ints and bools only: a bool never equals an int.
    return type(a) is type(b) and a == b


def qrn_index(value, index, span):
    if type(value) is not list or type(index) is not int:
        if type(value) is str:
            raise QrnFault("QRN5001", "strings are not indexable; use `s.scalars()` (§1)", span)
        raise QrnFault("QRN5001", f"cannot index `{_kind(value)}` with `{_kind(index)}`", span)
    if not 0 <= index < len(value):
        raise QrnFault("QRN4001", f"index {index} is out of bounds for an array of length {len(value)}", span)
    return value[index]


def qrn_array_push(array, item, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`arr.push` takes an array receiver", span)
    array.append(item)


def _receiver(array, method, callback, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", f"`{method}` takes an array receiver", span)
    if not callable(callback):
        raise QrnFault("QRN5001", f"`{method}` callback must be callable", span)


def qrn_array_map(array, callback, span):
    _receiver(array, "map", callback, span)
    return [callback(element) for element in list(array)]


def qrn_array_filter(array, callback, span):
    _receiver(array, "filter", callback, span)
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
    _receiver(array, "reduce", callback, span)
    acc = initial
    for element in list(array):
        acc = callback(acc, element)
    return acc


def qrn_array_sorted_by(array, callback, span):
    _receiver(array, "sortedBy", callback, span)
    elements = list(array)
    keys = [callback(element) for element in elements]
    if not all(type(k) is int for k in keys):
        raise QrnFault("QRN5001", "`sortedBy` keys of this model are ints", span)
    # Stable: equal keys keep their order.
    return [elements[i] for i in sorted(range(len(elements)), key=keys.__getitem__)]


def qrn_member(value, py_name, source_name, span):
    if type(source_name) is not str:
        raise QrnFault("QRN5001", "record field metadata is malformed", span)
    if source_name == "length" and type(value) is list:
        return len(value)
    raise QrnFault("QRN5006", f"`{_kind(value)}` has no member `{source_name}` (or it lands in a later slice)", span)


def qrn_for_items(value, span):
    if type(value) is not _Range:
        raise QrnFault("QRN5001", f"`{_kind(value)}` is not `for`-iterable (§10)", span)
    # Never past the int range: a range ending at its edge stops there.
    step = value.step
    end = value.hi + (1 if value.inclusive else 0) if step > 0 else value.hi - (1 if value.inclusive else 0)
    end = min(end, _INT_MAX + 1) if step > 0 else max(end, _INT_MIN - 1)
    return iter(range(value.lo, end, step))
