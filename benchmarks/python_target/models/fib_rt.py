"""The least runtime the fib program text needs: int arithmetic with its
overflow faults, `bool` conditions, a call-depth counter on the host with
its limit of 1000 calls (Python's own recursion limit raised to hold them),
a trace host that prints strings. Every check the full runtime makes on these
values is made here too; nothing else is offered."""
import json
import sys

CHECK_TABLE = True  # run.py --check compares every routine with the full runtime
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


class QrnReturn(Exception):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


class Host:
    def __init__(self, stdin_text="", *_):
        self.call_depth = 0
        sys.setrecursionlimit(max(sys.getrecursionlimit(), 1001 * 8 + 1000))
        self.stdout = []

    def call_depth_fault(self, span):
        raise QrnFault("QRN5009", "call depth exceeded the recursion limit of 1000", span)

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


def qrn_lt(a, b, span):
    if type(a) is int and type(b) is int:
        return a < b
    _not_defined("Lt", a, b, span)


def qrn_add(a, b, span):
    if type(a) is int and type(b) is int:
        r = a + b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer addition overflows", span)
    _not_defined("Add", a, b, span)


def qrn_sub(a, b, span):
    if type(a) is int and type(b) is int:
        r = a - b
        if _INT_MIN <= r <= _INT_MAX:
            return r
        raise QrnFault("QRN4004", "integer subtraction overflows", span)
    _not_defined("Sub", a, b, span)
