// The builtin registry's answers: argument counts, parameter names and
// defaults of every builtin kind, and the values of the builtin enum
// `RoundingMode`. The rows themselves are the table module.
use super::*;

impl Builtin {
    pub fn row(self) -> &'static BuiltinRow {
        &BUILTIN_ROWS[self as usize]
    }

    /// The kind's name (`ArrPush`, `MathSqrt`, ...).
    pub fn name(self) -> &'static str {
        self.row().name
    }

    /// The kind of that name.
    pub fn from_name(name: &str) -> Option<Builtin> {
        BUILTIN_ROWS.iter().find(|r| r.name == name).map(|r| r.kind)
    }

    /// (minimum, maximum) argument counts; no maximum for a variadic kind.
    pub fn arity_range(self) -> (usize, Option<usize>) {
        let r = self.row();
        (r.min, r.max)
    }

    fn has_marker(self, m: char) -> bool {
        self.row().markers.contains(m)
    }

    /// Acts through the run's host.
    pub fn acts_through_host(self) -> bool {
        self.has_marker('h')
    }
    /// Calls a user function, so the engines drive it.
    pub fn calls_user_function(self) -> bool {
        self.has_marker('c')
    }
    /// Changes the receiver's cell in place.
    pub fn mutates_receiver(self) -> bool {
        self.has_marker('m')
    }
}

/// The kind's parameter names in order.
pub fn builtin_param_names(kind: Builtin) -> &'static [&'static str] {
    kind.row().params
}

/// The names a call binds by when the kind is bound to a receiver: the
/// free `map`, `filter` and `reduce` leave out `xs`.
pub fn builtin_bound_param_names(kind: Builtin) -> &'static [&'static str] {
    let names = kind.row().params;
    if kind.has_marker('x') && !names.is_empty() { &names[1..] } else { names }
}

/// The default of parameter `index`, a fresh value each time.
pub fn builtin_default_arg(kind: Builtin, index: usize) -> Option<Value> {
    let (_, _, form) = BUILTIN_DEFAULTS.iter().find(|(k, i, _)| *k == kind && *i == index)?;
    Some(match form {
        DefaultForm::Str(s) => Value::str(*s),
        DefaultForm::Int(n) => Value::Int(*n),
        DefaultForm::RoundingMode(name) => rounding_mode_value(rounding_mode_variant(name)?),
    })
}

/// Whether a function type with `n` fixed parameters (and a trailing variadic
/// one when `variadic`) accepts the kind as a value.
pub fn builtin_accepts_shape(kind: Builtin, n: usize, variadic: bool) -> bool {
    let (min, max) = kind.arity_range();
    if variadic {
        return max.is_none() && min <= n;
    }
    min <= n && max.is_none_or(|m| n <= m)
}

impl RoundingMode {
    pub fn name(self) -> &'static str {
        ROUNDING_MODES[self as usize].1
    }
}

/// The `RoundingMode` enum value of a mode.
pub fn rounding_mode_value(mode: RoundingMode) -> Value {
    Value::enum_value(
        Id::from("RoundingMode"),
        None,
        Id::from(mode.name()),
        mode as u32,
        Vec::new(),
    )
}

/// The mode of exactly that name.
pub fn rounding_mode_variant(name: &str) -> Option<RoundingMode> {
    ROUNDING_MODES.iter().find(|(_, n)| *n == name).map(|(m, _)| *m)
}
