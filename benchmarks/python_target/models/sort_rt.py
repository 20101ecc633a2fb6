"""The least runtime the sort program text needs: the strings model's
routines and `sorted` and `sortedBy` of arrays whose elements (for
`sortedBy`, whose keys) are all ints or all strings, and the refusal of
up to 20 keys of other kinds. Every check the full runtime makes on these
values is made here too; longer lists of other keys are not modelled."""
from strings_rt import (Host, QrnFault, QrnLoopBreak, QrnLoopContinue, QrnReturn, _kind, qrn_add,  # noqa: F401
                        qrn_array_push, qrn_for_items, qrn_index, qrn_member, qrn_method_registry, qrn_mul, qrn_range,
                        qrn_rem, qrn_render, qrn_run_defer, qrn_sub)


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


def check_rows(rt):
    span = (0, 3, 9)
    arrays = [[3, 1, 2, 1], ["b", "a", "c"], [], [True, False], [1, "a"], ["a", 1], [2, 1, "a", 0], [True]]
    return {
        "qrn_array_sorted": [(a, span) for a in arrays] + [("ab", span)],
        "qrn_array_sorted_by": [(a, (lambda x: x), span) for a in arrays]
        + [([5, 15, 25, 4], (lambda x: x % 10), span), ([1, 2], (lambda x: True), span), ("ab", len, span)],
    }
