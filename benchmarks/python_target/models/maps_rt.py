"""The least runtime the maps program text needs: the strings model's
routines and a map with string and int keys kept in insertion order (a
Python dict, whose order is insertion order) with `insert`, `getOr`,
`containsKey` and `length`. Every check the full runtime makes on these
values is made here too; other key kinds are not modelled."""
from strings_rt import (Host, QrnFault, QrnLoopBreak, QrnLoopContinue, QRN_UNIT, _kind, qrn_add,  # noqa: F401
                        qrn_condition, qrn_for_items, qrn_method_registry, qrn_mul, qrn_range, qrn_rem,
                        qrn_render, qrn_run_defer)
import strings_rt


class QrnMap(dict):
    __slots__ = ()


def qrn_map_new():
    return QrnMap()


def _guard(m, key, method, span):
    """The fault of a call the fast paths below did not take."""
    if type(m) is not QrnMap:
        raise QrnFault("QRN5001", f"`Map.{method}` takes a `Map`, found `{_kind(m)}`", span)
    raise QrnFault("QRN5001", f"`{_kind(key)}` map keys are not modelled", span)


def qrn_map_insert(m, key, value, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        m[key] = value
        return QRN_UNIT
    _guard(m, key, "insert", span)


def qrn_map_get_or(m, key, default, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        return m.get(key, default)
    _guard(m, key, "get", span)


def qrn_map_contains_key(m, key, span):
    t = type(key)
    if (t is str or t is int) and type(m) is QrnMap:
        return key in m
    _guard(m, key, "containsKey", span)


def qrn_member(value, py_name, source_name, span):
    if source_name == "length" and type(value) is QrnMap:
        return len(value)
    return strings_rt.qrn_member(value, py_name, source_name, span)


def check_rows(rt):
    span = (0, 3, 9)

    def filled():
        m = rt.qrn_map_new()
        for i, key in enumerate(["k1", "k2", 3, "k1"]):
            rt.qrn_map_insert(m, key, i, span)
        return m
    keys = ["k1", "k9", 3, 4]
    return {
        "qrn_map_new": [],  # a new map is compared through the rows of the routines below
        "qrn_map_insert": [(filled(), k, 5, span) for k in keys] + [([], "k", 1, span), ("m", "k", 1, span)],
        "qrn_map_get_or": [(filled(), k, -1, span) for k in keys] + [([], "k", 0, span), (7, 1, 0, span)],
        "qrn_map_contains_key": [(filled(), k, span) for k in keys] + [([], "k", span)],
        "qrn_member": [(filled(), "_q_6c656e677468", "length", span), (rt.qrn_map_new(), "_q_6c656e677468", "length",
                                                                         span), (["a"], "_q_6c656e677468", "length",
                                                                                 span)],
    }
