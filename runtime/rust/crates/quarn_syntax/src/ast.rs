//! Operators of the syntax tree. Runtime messages print a variant by its name
//! (`Lt`, `Add`, `Minus`), which is what `Debug` writes.

/// Unary operators: `+`, `-`, `!`.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum UnaryOp {
    Plus,
    Minus,
    Not,
}

/// Binary operators, in precedence-table order.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum BinaryOp {
    Pow,
    Mul,
    Div,
    Rem,
    Add,
    Sub,
    Lt,
    Le,
    Gt,
    Ge,
    Eq,
    Ne,
    In,
    And,
    Or,
    Coalesce,
}

impl UnaryOp {
    pub const ALL: [UnaryOp; 3] = [UnaryOp::Plus, UnaryOp::Minus, UnaryOp::Not];

    /// The operator's variant name.
    pub fn name(self) -> &'static str {
        match self {
            UnaryOp::Plus => "Plus",
            UnaryOp::Minus => "Minus",
            UnaryOp::Not => "Not",
        }
    }
}

impl BinaryOp {
    pub const ALL: [BinaryOp; 16] = [
        BinaryOp::Pow,
        BinaryOp::Mul,
        BinaryOp::Div,
        BinaryOp::Rem,
        BinaryOp::Add,
        BinaryOp::Sub,
        BinaryOp::Lt,
        BinaryOp::Le,
        BinaryOp::Gt,
        BinaryOp::Ge,
        BinaryOp::Eq,
        BinaryOp::Ne,
        BinaryOp::In,
        BinaryOp::And,
        BinaryOp::Or,
        BinaryOp::Coalesce,
    ];

    /// The operator's variant name.
    pub fn name(self) -> &'static str {
        match self {
            BinaryOp::Pow => "Pow",
            BinaryOp::Mul => "Mul",
            BinaryOp::Div => "Div",
            BinaryOp::Rem => "Rem",
            BinaryOp::Add => "Add",
            BinaryOp::Sub => "Sub",
            BinaryOp::Lt => "Lt",
            BinaryOp::Le => "Le",
            BinaryOp::Gt => "Gt",
            BinaryOp::Ge => "Ge",
            BinaryOp::Eq => "Eq",
            BinaryOp::Ne => "Ne",
            BinaryOp::In => "In",
            BinaryOp::And => "And",
            BinaryOp::Or => "Or",
            BinaryOp::Coalesce => "Coalesce",
        }
    }
}
