//! The native host of generated programs: printed lines and deferred-action
//! errors on the process's standard streams, a monotonic clock, standard
//! input read once, and files, optionally confined to the roots a package
//! grants. It answers every operation as the toolchain's own host does for
//! `quarn run`, messages and operating-system texts included, so both
//! engines perform effects alike.
//!
//! Without `openat` in safe Rust, operations on an opened file or directory
//! go through its descriptor's `/proc/self/fd` entry, which names exactly
//! the file the descriptor holds.
use quarn_value::value::HostDirEntry;
