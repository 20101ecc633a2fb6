"""The least runtime the sort program text needs: the strings model's
routines and `sorted` and `sortedBy` of arrays whose elements (for
`sortedBy`, whose keys) are all ints or all strings. Every check the full
runtime makes on these values is made here too; other keys are not
modelled."""
from strings_rt import (Host, QrnFault, QrnLoopBreak, QrnLoopContinue, QrnReturn, _kind, qrn_add,  # noqa: F401
                        qrn_array_push, qrn_for_items, qrn_index, qrn_member, qrn_method_registry, qrn_mul, qrn_range,
                        qrn_rem_trunc_i64, qrn_render, qrn_run_defer, qrn_sub)


def _order_keys(keys, method, span):
    """Keys all ints or all strings order as they are; ints order before
    strings."""
    if keys:
        t = type(keys[0])
        if (t is int or t is str) and len(set(map(type, keys))) == 1:
            return keys
    for k in keys:
        if type(k) is not int and type(k) is not str:
            raise QrnFault("QRN5001", f"`{method}` key is not order-comparable: `{_kind(k)}`", span)
    return [(0, k) if type(k) is int else (2, k) for k in keys]


def _sorted_by_keys(elements, keys):
    order = sorted(range(len(elements)), key=keys.__getitem__)  # stable: equal keys keep their places
    return [elements[i] for i in order]


def qrn_array_sorted(array, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`sorted` takes an array receiver", span)
    if array and set(map(type, array)) == {int}:
        return sorted(array)  # equal ints cannot be told apart: no positions needed
    return _sorted_by_keys(list(array), _order_keys(array, "sorted", span))


def qrn_array_sorted_by(array, callback, span):
    if type(array) is not list:
        raise QrnFault("QRN5001", "`sortedBy` takes an array receiver", span)
    if not callable(callback):
        raise QrnFault("QRN5001", "`sortedBy` callback is not callable", span)
    elements = list(array)
    return _sorted_by_keys(elements, _order_keys([callback(element) for element in elements], "sortedBy", span))


def check_rows(rt):
    span = (0, 3, 9)
    arrays = [[3, 1, 2, 1], ["b", "a", "c"], [], [True, False], [1, "a"]]
    return {
        "qrn_array_sorted": [(a, span) for a in arrays] + [("ab", span)],
        "qrn_array_sorted_by": [(a, (lambda x: x), span) for a in arrays]
        + [([5, 15, 25, 4], (lambda x: x % 10), span), ([1, 2], (lambda x: True), span), ("ab", len, span)],
    }
