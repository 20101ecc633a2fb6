"""The least runtime the text program text needs: the strings model's
routines and `split` of a string by a non-empty string separator. Every check
the full runtime makes on these values is made here too."""
from strings_rt import (Host, QrnFault, QrnLoopBreak, QrnLoopContinue, qrn_add, qrn_array_join,  # noqa: F401
                        qrn_array_push, qrn_condition, qrn_eq, qrn_for_items, qrn_index, qrn_method_registry, qrn_mul,
                        qrn_range, qrn_rem, qrn_render, qrn_run_defer, qrn_string_byte_length)


def qrn_string_split(s, separator, span):
    if type(s) is not str or type(separator) is not str:
        raise QrnFault("QRN5001", "`split` takes strings", span)
    if not separator:
        raise QrnFault("QRN5001", "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split", span)
    return s.split(separator)


qrn_split = qrn_string_split  # a regex receiver is not modelled: its faults are those of a string's split


def check_rows(rt):
    span = (0, 3, 9)
    rows = [(s, sep, span) for s in ("", "a,b", "row1,2,name7", "a\nb\n") for sep in (",", "\n", "")]
    rows += [(7, ",", span), ("a,b", 7, span)]
    return {"qrn_string_split": rows, "qrn_split": rows}
