"""The least runtime the pipes program text needs: what the pipeline
program's needs (pipeline_rt), the return signal that ends a function body,
and a module function taken as a value (the left side of a stage whose
callback it becomes). Nothing else is offered."""
from pipeline_rt import (Host, QrnFault, QrnLoopBreak, QrnLoopContinue, qrn_add, qrn_array_filter,  # noqa: F401
                         qrn_array_map, qrn_array_push, qrn_array_reduce, qrn_array_sorted_by, qrn_eq,
                         qrn_for_items, qrn_index, qrn_member, qrn_method_registry, qrn_mul, qrn_neg, qrn_range,
                         qrn_rem, qrn_render, qrn_run_defer)


class QrnReturn(Exception):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


class _HostCallable:
    __slots__ = ("fn", "host")

    def __init__(self, fn, host):
        self.fn, self.host = fn, host

    def __call__(self, *args):
        return self.fn(self.host, *args)


def qrn_host_callable(fn, host, cooperative_fn=None, variadic_name=None):
    return _HostCallable(fn, host)
