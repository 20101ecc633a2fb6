// The runtime library's tests, one test program: calls of function and
// builtin values, cells and defer stacks, the executor and the joins, and
// the contract of generated text.
mod calls;
mod cells;
mod common;
mod concurrency;
mod contract;
