//! The syntax-tree types that the runtime names: the operators.
pub mod ast;

pub use ast::{BinaryOp, UnaryOp};
