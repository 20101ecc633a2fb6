//! The syntax vocabulary that the runtime names: the operators, the token
//! kinds and reserved words, and the language lines.
pub mod ast;
pub mod token;
pub mod version;

pub use ast::{BinaryOp, UnaryOp};
pub use token::{DurationUnit, Keyword, Token, TokenKind};
pub use version::LangVersion;
