//! Source positions and the diagnostic codes that the runtime shares with the
//! checker.
pub mod code;
pub mod span;

pub use code::{extern_codes, guard_codes};
pub use span::{FileId, Span};
