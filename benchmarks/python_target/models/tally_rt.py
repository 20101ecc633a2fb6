"""Model runtime of benchmarks/interp/tally.qrn: the routines its emitted text calls,
each doing the checks the emitted program relies on, for only the values tally uses
(ints, int ranges, arrays of `Row` records and their `length`).
Anything else stops with a QRN5099 fault."""
import json
import sys

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1
_NO_SPAN = (0, 0, 0)
CALL_DEPTH_LIMIT = 1000


class QrnFault(Exception):
    def __init__(self, code, message, span):
        super().__init__(code, message, span)
        self.code = code
        self.message = message
        self.span = span


class QrnReturn(Exception):
    def __init__(self, value):
        super().__init__()
        self.value = value


class QrnLoopBreak(Exception):
    def __init__(self, label=None, value=None):
        super().__init__()
        self.label = label
        self.value = value


class QrnLoopContinue(Exception):
    def __init__(self, label=None):
        super().__init__()
        self.label = label


def qrn_fault(code, message, span):
    raise QrnFault(code, message, span)


_KINDS = {bool: "bool", int: "int", float: "float", str: "string", list: "Array"}


def _not_defined(operator, a, b, span):
    """The full runtime's guard of an operator given operands it has no row for."""
    kind_a, kind_b = _KINDS.get(type(a), "unknown"), _KINDS.get(type(b), "unknown")
    qrn_fault("QRN5001", f"`{operator}` is not defined for `{kind_a}` and `{kind_b}`", span)


def _unsupported(what, span):
    # Outside what this program uses: the model stops rather than guess.
    qrn_fault("QRN5099", f"model runtime: {what} is not supported", span)


class Host:
    def __init__(self, stdin_text="", files=None, extern_replay=None, extern_policies=None):
        self.call_depth = 0
        self.stdout = []
        self.defer_errors = []
        wanted = (CALL_DEPTH_LIMIT + 1) * 8 + 1000
        if wanted > sys.getrecursionlimit():
            sys.setrecursionlimit(wanted)

    def call_depth_fault(self, span):
        raise QrnFault("QRN5009", f"call depth exceeded the recursion limit of {CALL_DEPTH_LIMIT}", span)

    def print(self, value, span):
        if type(value) is not str:
            qrn_fault("QRN5001", "`print` is string-only; interpolate instead (§22.2)", span)
        self.stdout.append(value)

    def defer_error(self, rendered, fault=None):
        entry = {"rendered": rendered}
        if fault is not None:
            entry["fault"] = _fault_json(fault)
        self.defer_errors.append(entry)

    def _line(self, status, fault):
        return json.dumps({"v": 1, "status": status, "stdout": self.stdout, "files": [],
                           "defer_errors": self.defer_errors, "fault": fault},
                          separators=(",", ":"), ensure_ascii=False)

    def trace_ok(self):
        return self._line("ok", None)

    def trace_fault(self, fault):
        return self._line("fault", _fault_json(fault))

    def trace_exception(self, error):
        if isinstance(error, RecursionError):
            return self.trace_fault(QrnFault("QRN5009", f"call depth exceeded the recursion limit of {CALL_DEPTH_LIMIT}", _NO_SPAN))
        return self.trace_fault(QrnFault("QRN5099", f"{type(error).__name__}: {error}", _NO_SPAN))


def _fault_json(fault):
    file, lo, hi = fault.span
    return {"code": fault.code, "message": fault.message, "span": {"file": file, "lo": lo, "hi": hi}}


def qrn_method_registry():
    return {}


def qrn_run_defer(host, thunk):
    depth = host.call_depth
    try:
        thunk()
    except QrnFault as fault:
        host.call_depth = depth
        host.defer_error(f"{fault.code}: {fault.message}", fault)


# Ints: results outside i64 fault.

def qrn_add(a, b, span):
    if type(a) is not int or type(b) is not int:
        _unsupported("`+` of non-int operands", span)
    r = a + b
    if INT_MIN <= r <= INT_MAX:
        return r
    qrn_fault("QRN4004", "integer addition overflows", span)


def qrn_mul(a, b, span):
    if type(a) is not int or type(b) is not int:
        _unsupported("`*` of non-int operands", span)
    r = a * b
    if INT_MIN <= r <= INT_MAX:
        return r
    qrn_fault("QRN4004", "integer multiplication overflows", span)


def qrn_div(a, b, span):
    if type(a) is not int or type(b) is not int:
        _unsupported("`/` of non-int operands", span)
    if b == 0:
        qrn_fault("QRN4002", "integer division by zero", span)
    if a == INT_MIN and b == -1:
        qrn_fault("QRN4004", "integer division overflows", span)
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def qrn_rem(a, b, span):
    if type(a) is not int or type(b) is not int:
        _not_defined("Rem", a, b, span)
    if b == 0:
        qrn_fault("QRN4002", "integer remainder by zero", span)
    if a >= 0 and b > 0:
        return a % b
    if a == INT_MIN and b == -1:
        qrn_fault("QRN4004", "integer remainder overflows", span)
    q = abs(a) // abs(b)
    return a - (q if (a < 0) == (b < 0) else -q) * b


def qrn_neg(value, span):
    if type(value) is not int:
        _unsupported("`-` of a non-int operand", span)
    if value == INT_MIN:
        qrn_fault("QRN4004", "integer negation overflows", span)
    return -value


def qrn_eq(a, b, span=_NO_SPAN):
    if type(a) is int and type(b) is int:
        return a == b
    _unsupported("`==` of non-int operands", span)


def qrn_lt(a, b, span):
    if type(a) is int and type(b) is int:
        return a < b
    _unsupported("`<` of non-int operands", span)


def qrn_gt(a, b, span):
    if type(a) is int and type(b) is int:
        return a > b
    _unsupported("`>` of non-int operands", span)


def qrn_ge(a, b, span):
    if type(a) is int and type(b) is int:
        return a >= b
    _unsupported("`>=` of non-int operands", span)


def qrn_condition(value, span):
    if type(value) is bool:
        return value
    qrn_fault("QRN5001", f"`if` condition must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_case_guard(value, span):
    if type(value) is bool:
        return value
    qrn_fault("QRN5001", f"`case` guard must be `bool`, found `{_KINDS.get(type(value), 'unknown')}`", span)


def qrn_impossible_match(value, span):
    qrn_fault("QRN4006", "no `case` matched and no catch-all exists (§5)", span)


def qrn_render(value):
    t = type(value)
    if t is str:
        return value
    if t is int:
        return str(value)
    _unsupported("rendering this value", _NO_SPAN)


# Ranges and arrays: `for` walks a range lazily and an array as a copy; reads
# out of bounds fault.

def qrn_range(lo, hi, inclusive, step, span):
    if type(lo) is not int or type(hi) is not int:
        qrn_fault("QRN5001", "range endpoints must be `int` in this build (§10)", span)
    if step is not None:
        _unsupported("a range step", span)
    return range(lo, hi + 1 if inclusive else hi)


def qrn_for_items(value, span):
    t = type(value)
    if t is range:
        return iter(value)
    if t is list:
        return list(value)
    _unsupported("`for` over this value", span)


def qrn_index(value, index, span):
    if type(value) is not list or type(index) is not int:
        _unsupported("indexing other than an array by an int", span)
    if not 0 <= index < len(value):
        qrn_fault("QRN4001", f"index {index} is out of bounds for an array of length {len(value)}", span)
    return value[index]


def qrn_array_push(array, item, span):
    if type(array) is not list:
        _unsupported("`push` on a non-array", span)
    array.append(item)


# Records: the emitted classes carry their field table; a read of a field the
# value lacks faults. An array's only member here is `length`.

def qrn_member(value, py_name, source_name, span):
    if type(source_name) is not str:
        qrn_fault("QRN5001", "record field metadata is malformed", span)
    t = type(value)
    if t is list:
        if source_name == "length":
            return len(value)
        _unsupported(f"array member `{source_name}`", span)
    if getattr(t, "__quarn_record_fields__", None) is None:
        _unsupported("a member of a non-record", span)
    try:
        return getattr(value, py_name)
    except (AttributeError, TypeError):
        qrn_fault("QRN5006", f"record `{value.__quarn_record_id__}` has no field `{source_name}`", span)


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
        _unsupported("a record spread", span)
    for py, _, thunk in written:
        values[py] = thunk()
    if len(values) != len(declared):
        for py, src, default in declared:
            if py not in values:
                if default is None:
                    qrn_fault("QRN5004", f"record `{record_id}` is missing field `{src}`", span)
                values[py] = default()
    return cls(**values)
