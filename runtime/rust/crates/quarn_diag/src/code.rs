//! Diagnostic codes that the checker reports statically and the engines raise
//! at run time, so the two forms of one check always carry the same code.

/// The shared guard codes.
pub mod guard_codes {
    /// A value of a kind that the operation does not accept.
    pub const TYPE: &str = "QRN5001";
    /// An unbound name.
    pub const UNBOUND: &str = "QRN5002";
    /// A mutation through an immutable binding.
    pub const IMMUTABLE: &str = "QRN5003";
    /// A call with the wrong number of arguments.
    pub const ARITY: &str = "QRN5004";
    /// A value that is not callable.
    pub const NOT_CALLABLE: &str = "QRN5005";
    /// A field or member that the value does not have.
    pub const NO_FIELD: &str = "QRN5006";
    /// Values that cannot be compared, ordered or used as keys.
    pub const COMPARE: &str = "QRN5007";
    /// A redeclaration in one scope.
    pub const REDECLARE: &str = "QRN5008";
    /// The call-depth limit exceeded.
    pub const RECURSION: &str = "QRN5009";
}

/// The codes of extern functions.
pub mod extern_codes {
    /// A malformed extern declaration.
    pub const DECL: &str = "QRN5030";
    /// An extern parameter or result type outside the ABI.
    pub const ABI_TYPE: &str = "QRN5031";
    /// An extern call that the replay store refuses.
    pub const REPLAY: &str = "QRN5032";
}
