// Test assertions.
#include "quarn_value/assertions.h"

#include "quarn_value/compare.h"
#include "quarn_value/iteration.h"
#include "quarn_value/message.h"
#include "quarn_value/render.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

namespace {

// Builds the fault for a check that ran and did not hold, or for a golden file that could not be
// opened or read. Wrong argument counts and wrong operand types go through `arity_fault`,
// `expect_bool`, `expect_string` and `type_guard` instead, so keep those cases out of here.
RtError assert_fault(std::string message, Span span) { return fault(codes::FAULT_ASSERT, std::move(message), span); }

using Result = Expected<Value, RtError>;

}  // namespace

// Every case compares `n` with its count before it indexes `args`, because the indexing itself is
// unchecked. `args` is owned by this call, so its elements can be moved into the assertion;
// nothing may read them afterwards.
Result builtin_test_dispatch(Host& host, Builtin kind, std::vector<Value> args, Span span) {
  const size_t n = args.size();
  auto count = [&](size_t want) { return n == want; };
  switch (kind) {
    case Builtin::TestAssert: {
      if (n < 1 || n > 2) return unexpected(arity_fault("1 or 2", n, span));
      // `args[1]` is touched only when `n` is 2; with one argument the default text takes its
      // place.
      Value message = n == 2 ? std::move(args[1]) : Value::str("assertion failed");
      return builtin_test_assert(std::move(args[0]), std::move(message), span);
    }
    case Builtin::TestAssertEq:
      if (!count(2)) return unexpected(arity_fault("2", n, span));
      return builtin_test_assert_eq(std::move(args[0]), std::move(args[1]), span);
    case Builtin::TestAssertNe:
      if (!count(2)) return unexpected(arity_fault("2", n, span));
      return builtin_test_assert_ne(std::move(args[0]), std::move(args[1]), span);
    case Builtin::TestAssertContains:
      if (!count(2)) return unexpected(arity_fault("2", n, span));
      return builtin_test_assert_contains(std::move(args[0]), std::move(args[1]), span);
    case Builtin::TestAssertOk:
      if (!count(1)) return unexpected(arity_fault("1", n, span));
      return builtin_test_assert_ok(std::move(args[0]), span);
    case Builtin::TestAssertErr:
      if (!count(1)) return unexpected(arity_fault("1", n, span));
      return builtin_test_assert_err(std::move(args[0]), span);
    case Builtin::TestAssertSome:
      if (!count(1)) return unexpected(arity_fault("1", n, span));
      return builtin_test_assert_some(std::move(args[0]), span);
    case Builtin::TestAssertNone:
      if (!count(1)) return unexpected(arity_fault("1", n, span));
      return builtin_test_assert_none(std::move(args[0]), span);
    case Builtin::TestAssertGolden:
      if (!count(2)) return unexpected(arity_fault("2", n, span));
      return builtin_test_assert_golden(host, std::move(args[0]), std::move(args[1]), span);
    // Because of this default, a new assertion kind without its own case still compiles and ends
    // in the internal error below at run time.
    default: break;
  }
  return unexpected(detail::internal_error("builtin_test_dispatch takes only the Test assertions", span));
}

// The message is type-checked before the condition is looked at, so a message that is not a string
// fails the call even when the condition is true.
Result builtin_test_assert(Value condition, Value message, Span span) {
  auto holds = expect_bool(condition, "Test.assert", span);
  if (!holds) return unexpected(std::move(holds).error());
  auto text = expect_string(message, "Test.assert message", span);
  if (!text) return unexpected(std::move(text).error());
  if (*holds) return Value::unit();
  return unexpected(assert_fault(std::string(text->view()), span));
}

// There are three outcomes: equal gives unit, unequal gives an assertion fault, and a comparison
// that itself fails is passed on through `cmp_guard`. Both operands are rendered only on a
// mismatch, so a passing check costs no formatting.
Result builtin_test_assert_eq(Value actual, Value expected, Span span) {
  auto eq = values_equal(actual, expected);
  if (!eq) return unexpected(cmp_guard(eq.error(), span));
  if (*eq) return Value::unit();
  return unexpected(
      assert_fault(cat("assertEq failed: actual `", render(actual), "` != expected `", render(expected), "`"), span));
}

Result builtin_test_assert_ne(Value actual, Value expected, Span span) {
  auto eq = values_equal(actual, expected);
  // A failed comparison must leave here first: it does not count as "not equal" and so cannot make
  // the assertion pass.
  if (!eq) return unexpected(cmp_guard(eq.error(), span));
  if (!*eq) return Value::unit();
  // One value is enough in the message, since the two have just compared equal.
  return unexpected(assert_fault(cat("assertNe failed: both values are `", render(actual), "`"), span));
}

// The text is checked before the needle, so when both have the wrong type the fault names the
// text.
Result builtin_test_assert_contains(Value text, Value needle, Span span) {
  auto t = expect_string(text, "Test.assertContains text", span);
  if (!t) return unexpected(std::move(t).error());
  auto n = expect_string(needle, "Test.assertContains needle", span);
  if (!n) return unexpected(std::move(n).error());
  // `find` gives a position, and 0 is a match too, hence the test against `npos`: "bc" in "abc"
  // gives 1, "ab" gives 0. An empty needle is found at 0 in any text and passes.
  if (t->view().find(n->view()) != std::string_view::npos) return Value::unit();
  return unexpected(
      assert_fault(cat("assertContains failed: `", t->view(), "` does not contain `", n->view(), "`"), span));
}

// The tag is settled before `inner()` is called. The opposite variant is a failed assertion, while
// a value that is no `Result` at all is a type error.
Result builtin_test_assert_ok(Value value, Span span) {
  if (value.is(ValueTag::Ok)) return value.inner();
  if (value.is(ValueTag::Err)) return unexpected(assert_fault(cat("assertOk failed: got Err(", render(value.inner()), ")"), span));
  return unexpected(type_guard(span, "`Test.assertOk` takes a `Result`, found `", value.kind(), "`"));
}

Result builtin_test_assert_err(Value value, Span span) {
  // The payload of the `Err` becomes the normal result of the call; it is not raised as a fault.
  if (value.is(ValueTag::Err)) return value.inner();
  if (value.is(ValueTag::Ok)) return unexpected(assert_fault(cat("assertErr failed: got Ok(", render(value.inner()), ")"), span));
  return unexpected(type_guard(span, "`Test.assertErr` takes a `Result`, found `", value.kind(), "`"));
}

Result builtin_test_assert_some(Value value, Span span) {
  if (value.is(ValueTag::Some)) return value.inner();
  // `None` has no payload to show, so this message is fixed text.
  if (value.is(ValueTag::None)) return unexpected(assert_fault("assertSome failed: got None", span));
  return unexpected(type_guard(span, "`Test.assertSome` takes an `Option`, found `", value.kind(), "`"));
}

Result builtin_test_assert_none(Value value, Span span) {
  if (value.is(ValueTag::None)) return Value::unit();
  if (value.is(ValueTag::Some))
    return unexpected(assert_fault(cat("assertNone failed: got Some(", render(value.inner()), ")"), span));
  return unexpected(type_guard(span, "`Test.assertNone` takes an `Option`, found `", value.kind(), "`"));
}

// Both arguments are checked before the host is asked for anything, so a type error never leaves a
// file open.
Result builtin_test_assert_golden(Host& host, Value path, Value actual, Span span) {
  auto p = expect_string(path, "Test.assertGolden path", span);
  if (!p) return unexpected(std::move(p).error());
  auto a = expect_string(actual, "Test.assertGolden actual", span);
  if (!a) return unexpected(std::move(a).error());
  auto handle = host.open(p->view());
  // No handle exists on this path, so there is nothing to close.
  if (!handle) return unexpected(assert_fault(cat("assertGolden failed: could not open `", p->view(), "`: ", handle.error()), span));
  auto text = host.read(*handle);
  // The close has to stay ahead of the test of `text`; after it, a failed read would return with
  // the handle still open.
  host.close(*handle);  // whatever the read gave
  if (!text) return unexpected(assert_fault(cat("assertGolden failed: could not read `", p->view(), "`: ", text.error()), span));
  // The whole contents must match: a file holding "a" and a newline differs from an actual "a".
  if (*text == a->view()) return Value::unit();
  return unexpected(assert_fault(cat("assertGolden failed: `", p->view(), "` did not match actual output"), span));
}

}  // namespace quarn::value
