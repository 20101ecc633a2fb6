//! The runtime library generated Rust programs link: the whole value core,
//! plus what emitted code calls: the cooperative executor and its pacing
//! under a deadline, calls of function and builtin values, the leaves native scalar code reads boxed arrays
//! through, rebinding cells, `concurrent` joins, defer stacks and top-level
//! cells. No path a program can reach panics: every misuse is an `RtError`.
mod cell;
mod closure;
mod concurrent;
mod defer;
mod executor;
mod top_cell;

pub use quarn_value::*;

pub use executor::{DeadlineExceeded, Paced, PacedStop, Tick, block_on, block_on_until, paced, tick};

pub use closure::{
    __native_enter_call, EmittedClosure, EmittedDefault, NamedClosure, call_value, call_value_named, call_value_spread,
    call_value_spread_named, call_value_uncounted, callable_shape_matches, native_array_len, native_index_bool,
    native_index_float, native_index_int, native_index_string, native_unbox_bool, native_unbox_float,
    native_unbox_int, native_unbox_string,
};

pub use cell::{cell_get, cell_new, cell_set};

pub use concurrent::{Checkpoint, checkpoint, concurrent_join, concurrent_join_timeout, depth_scoped};

pub use defer::{DeferStack, defer_push, defer_stack, run_defers};

pub use top_cell::{RunEnd, TopCell, end_of_run, top_cell, top_cell_get, top_cell_of, top_cell_set, top_cell_value};
