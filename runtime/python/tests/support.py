"""Shared helpers of the runtime's unit tests: the module under test and fault checks."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
# The repository's root, where the toolchain's tables live.
ROOT = Path(__file__).resolve().parents[3]

import quarn_py_rt as rt  # noqa: E402

SPAN = (7, 10, 20)


def fault_of(fn, *args):
    """The (code, message) of the fault `fn(*args)` raises, or None when it returns."""
    try:
        fn(*args)
    except rt.QrnFault as fault:
        return fault.code, fault.message
    return None


def bits(x):
    return rt.qrn_f64_bits(x)


def record(pairs, record_id=None):
    """A runtime-made record from (source name, value) pairs in the given order."""
    cls = rt._record_class_for_fields([("_q_" + n.encode().hex(), n) for n, _ in pairs], record_id)
    return cls(*[v for _, v in pairs])


def drive(generator):
    """Runs a cooperative routine to its end: (the number of times it yielded, its result)."""
    steps = 0
    try:
        while True:
            next(generator)
            steps += 1
    except StopIteration as done:
        return steps, done.value
