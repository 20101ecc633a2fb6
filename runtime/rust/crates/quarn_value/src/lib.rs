//! The value core of Quarn programs: runtime stops, their codes and the
//! outcome of a run here; the value model and every leaf in `value`; the
//! transcript comparator in `transcript`. Generated programs and the
//! interpreter answer every operation identically, faults and messages
//! included.
pub mod transcript;
pub mod value;

pub use quarn_diag::{FileId, Span};
/// Generated code names operators by these enumerations' variants.
pub use quarn_syntax::{BinaryOp, UnaryOp};
pub use value::*;

/// One runtime stop: a fault (`QRN4xxx`), a guard (`QRN5xxx`), or the end
/// of a run whose growth the allocator refused (`codes::OUT_OF_MEMORY`).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct RtError {
    pub code: &'static str,
    pub message: String,
    pub span: Span,
}

impl RtError {
    /// Faults are the closed list of runtime faults of a well-typed program.
    pub fn is_fault(&self) -> bool {
        self.code.starts_with("QRN4")
    }

    /// The run asked for more memory than there is: no fault of the
    /// program's own, so nothing reports it as one; the program's entry
    /// ends with "quarn: out of memory", as `quarn run` does, and a service
    /// answers the request with a handler fault.
    pub fn is_out_of_memory(&self) -> bool {
        self.code == codes::OUT_OF_MEMORY
    }
}

/// The one constructor of every stop.
pub fn fault(code: &'static str, message: impl Into<String>, span: Span) -> RtError {
    RtError { code, message: message.into(), span }
}

/// The code table of runtime stops.
pub mod codes {
    use quarn_diag::guard_codes;

    /// Not a diagnostic code: no `QRN` prefix, so no table explains it and
    /// neither `is_fault` nor a guard test takes it for one of theirs.
    pub const OUT_OF_MEMORY: &str = "out-of-memory";

    pub const FAULT_INDEX: &str = "QRN4001";
    pub const FAULT_DIV_ZERO: &str = "QRN4002";
    pub const FAULT_RANGE_STEP: &str = "QRN4003";
    pub const FAULT_OVERFLOW: &str = "QRN4004";
    pub const FAULT_NEG_EXPONENT: &str = "QRN4005";
    pub const FAULT_MATCH_MISS: &str = "QRN4006";
    pub const FAULT_ASSERT: &str = "QRN4007";
    pub const FAULT_EARLY_READ: &str = "QRN4008";
    pub const FAULT_MAP_DUP_KEY: &str = "QRN4601";
    pub const GUARD_TYPE: &str = guard_codes::TYPE;
    pub const GUARD_UNBOUND: &str = guard_codes::UNBOUND;
    pub const GUARD_IMMUTABLE: &str = guard_codes::IMMUTABLE;
    pub const GUARD_ARITY: &str = guard_codes::ARITY;
    pub const GUARD_NOT_CALLABLE: &str = guard_codes::NOT_CALLABLE;
    pub const GUARD_NO_FIELD: &str = guard_codes::NO_FIELD;
    pub const GUARD_COMPARE: &str = guard_codes::COMPARE;
    pub const GUARD_REDECLARE: &str = guard_codes::REDECLARE;
    pub const GUARD_RECURSION: &str = guard_codes::RECURSION;
    pub const GUARD_UNIMPLEMENTED: &str = "QRN5099";
}

/// The stop a refused growth (`OutOfMemory`, through `?`) ends in; like the
/// interpreter's, it names no place in the source.
#[cold]
pub fn out_of_memory() -> RtError {
    fault(codes::OUT_OF_MEMORY, "out of memory", Span::default())
}

/// The most user-function calls that may be active at once in one run.
pub const CALL_DEPTH_LIMIT: usize = 1000;

/// The call-depth stop; both engines build it only here.
pub fn recursion_fault(span: Span) -> RtError {
    fault(
        codes::GUARD_RECURSION,
        format!("call depth exceeded the recursion limit of {CALL_DEPTH_LIMIT}"),
        span,
    )
}

/// How a whole run ended.
#[derive(Debug)]
pub enum RunOutcome {
    Completed(Value),
    Faulted(RtError),
}
