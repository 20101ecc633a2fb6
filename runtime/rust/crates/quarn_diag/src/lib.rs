//! Source positions, the line index, diagnostics and their rendering, the
//! did-you-mean rule, the explanation registry and the diagnostic codes that
//! the runtime shares with the checker.
pub mod code;
pub mod diagnostic;
pub mod explain;
pub mod render;
pub mod source_map;
pub mod span;
pub mod suggest;

pub use code::{extern_codes, guard_codes};
pub use diagnostic::{Code, Diagnostic, Label, Severity, has_errors};
pub use source_map::{LineCol, MAX_SOURCE_LEN, SourceFile, SourceMap, SourceMapError};
pub use span::{FileId, Span};
