// Test assertions: each either holds (answering `()` or the unwrapped
// value) or stops with the assertion fault.
use super::*;
use crate::{RtError, Span, codes, fault};

#[cold]
fn assert_fault(message: String, span: Span) -> RtError {
    fault(codes::FAULT_ASSERT, message, span)
}

/// The QRN5001 stop of an argument of the wrong kind.
#[cold]
pub(crate) fn type_guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

/// The `Test` assertions, each after its own argument count.
pub fn builtin_test_dispatch(host: &dyn Host, kind: Builtin, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let n = args.len();
    let want = |count: usize| if n == count { Ok(()) } else { Err(arity_fault(&count.to_string(), n, span)) };
    let mut args = args.into_iter();
    let mut next = || args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::TestAssert => {
            if !(1..=2).contains(&n) {
                return Err(arity_fault("1 or 2", n, span));
            }
            let condition = next();
            let message = if n == 2 { next() } else { Value::str("assertion failed") };
            builtin_test_assert(condition, message, span)
        }
        Builtin::TestAssertEq | Builtin::TestAssertNe | Builtin::TestAssertContains | Builtin::TestAssertGolden => {
            want(2)?;
            let (first, second) = (next(), next());
            match kind {
                Builtin::TestAssertEq => builtin_test_assert_eq(first, second, span),
                Builtin::TestAssertNe => builtin_test_assert_ne(first, second, span),
                Builtin::TestAssertContains => builtin_test_assert_contains(first, second, span),
                _ => builtin_test_assert_golden(host, first, second, span),
            }
        }
        Builtin::TestAssertOk | Builtin::TestAssertErr | Builtin::TestAssertSome | Builtin::TestAssertNone => {
            want(1)?;
            let value = next();
            match kind {
                Builtin::TestAssertOk => builtin_test_assert_ok(value, span),
                Builtin::TestAssertErr => builtin_test_assert_err(value, span),
                Builtin::TestAssertSome => builtin_test_assert_some(value, span),
                _ => builtin_test_assert_none(value, span),
            }
        }
        _ => Err(internal_error("builtin_test_dispatch takes only the Test assertions", span)),
    }
}

pub fn builtin_test_assert(condition: Value, message: Value, span: Span) -> Result<Value, RtError> {
    let holds = expect_bool(&condition, "Test.assert", span)?;
    let text = expect_string(&message, "Test.assert message", span)?;
    if holds { Ok(Value::Unit) } else { Err(assert_fault(String::clone(&text), span)) }
}

pub fn builtin_test_assert_eq(actual: Value, expected: Value, span: Span) -> Result<Value, RtError> {
    if values_equal(&actual, &expected).map_err(|e| cmp_guard(e, span))? {
        return Ok(Value::Unit);
    }
    Err(assert_fault(
        format!("assertEq failed: actual `{}` != expected `{}`", render(&actual), render(&expected)),
        span,
    ))
}

pub fn builtin_test_assert_ne(actual: Value, expected: Value, span: Span) -> Result<Value, RtError> {
    if !values_equal(&actual, &expected).map_err(|e| cmp_guard(e, span))? {
        return Ok(Value::Unit);
    }
    Err(assert_fault(format!("assertNe failed: both values are `{}`", render(&actual)), span))
}

pub fn builtin_test_assert_contains(text: Value, needle: Value, span: Span) -> Result<Value, RtError> {
    let t = expect_string(&text, "Test.assertContains text", span)?;
    let n = expect_string(&needle, "Test.assertContains needle", span)?;
    if t.contains(n.as_str()) {
        return Ok(Value::Unit);
    }
    Err(assert_fault(format!("assertContains failed: `{t}` does not contain `{n}`"), span))
}

pub fn builtin_test_assert_ok(value: Value, span: Span) -> Result<Value, RtError> {
    match &value {
        Value::Ok(inner) => Ok((**inner).clone()),
        Value::Err(inner) => Err(assert_fault(format!("assertOk failed: got Err({})", render(&inner)), span)),
        other => Err(type_guard(format!("`Test.assertOk` takes a `Result`, found `{}`", other.kind()), span)),
    }
}

pub fn builtin_test_assert_err(value: Value, span: Span) -> Result<Value, RtError> {
    match &value {
        Value::Err(inner) => Ok((**inner).clone()),
        Value::Ok(inner) => Err(assert_fault(format!("assertErr failed: got Ok({})", render(&inner)), span)),
        other => Err(type_guard(format!("`Test.assertErr` takes a `Result`, found `{}`", other.kind()), span)),
    }
}

pub fn builtin_test_assert_some(value: Value, span: Span) -> Result<Value, RtError> {
    match &value {
        Value::Some(inner) => Ok((**inner).clone()),
        Value::None => Err(assert_fault("assertSome failed: got None".to_owned(), span)),
        other => Err(type_guard(format!("`Test.assertSome` takes an `Option`, found `{}`", other.kind()), span)),
    }
}

pub fn builtin_test_assert_none(value: Value, span: Span) -> Result<Value, RtError> {
    match &value {
        Value::None => Ok(Value::Unit),
        Value::Some(inner) => Err(assert_fault(format!("assertNone failed: got Some({})", render(&inner)), span)),
        other => Err(type_guard(format!("`Test.assertNone` takes an `Option`, found `{}`", other.kind()), span)),
    }
}

/// Compares the golden file's bytes with the actual text, without any
/// line-ending normalisation; the handle is closed whatever the read gave.
pub fn builtin_test_assert_golden(host: &dyn Host, path: Value, actual: Value, span: Span) -> Result<Value, RtError> {
    let p = expect_string(&path, "Test.assertGolden path", span)?;
    let a = expect_string(&actual, "Test.assertGolden actual", span)?;
    let handle = host
        .open(&p)
        .map_err(|e| assert_fault(format!("assertGolden failed: could not open `{p}`: {e}"), span))?;
    let text = host.read(handle);
    host.close(handle);
    let text = text.map_err(|e| assert_fault(format!("assertGolden failed: could not read `{p}`: {e}"), span))?;
    if text == *a {
        return Ok(Value::Unit);
    }
    Err(assert_fault(format!("assertGolden failed: `{p}` did not match actual output"), span))
}
