// Behaviour of the operation leaves that a row of the vector table cannot
// show: sharing through cells, snapshots, host effects, partial output, huge
// and cyclic inputs, and the exact big-number arithmetic against 128-bit
// integers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "quarn_value/arith.h"
#include "quarn_value/assertions.h"
#include "quarn_value/big_arith.h"
#include "quarn_value/callbacks.h"
#include "quarn_value/compare.h"
#include "quarn_value/constructors.h"
#include "quarn_value/iteration.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/protocols.h"
#include "quarn_value/render.h"
#include "quarn_value/update.h"
#include "scripted_host.h"

namespace quarn::value {
namespace {

using testing::ScriptedHost;

// Both spans start at 10 and differ only in their end, so a fault that carries the wrong one is
// caught by comparing spans.
const Span kCall{diag::FileId{1}, 10, 30};
const Span kMember{diag::FileId{1}, 10, 20};

Value ints(std::initializer_list<int64_t> xs) {
  std::vector<Value> out;
  for (int64_t x : xs) out.push_back(Value::from_int(x));
  return Value::array(std::move(out));
}

// Gives a braced list a type, so that arguments can be written inline in a call.
std::vector<Value> args(std::initializer_list<Value> xs) { return xs; }

// `for_items` has to return elements of its own. If it exposed the live array, the pushes in the
// loop would lengthen the very sequence being walked.
TEST(Iteration, AForLoopWalksTheElementsPresentWhenItStarted) {
  Value xs = ints({1, 2});
  auto items = for_items(xs, kCall);
  ASSERT_TRUE(items);
  for (const Value& x : *items) xs.as_array().push_back(x);
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(render(xs), "[1, 2, 1, 2]");
}

TEST(Iteration, RangesTooLongToHoldAreWalkedLazily) {
  Value whole = Value::range(INT64_MIN, INT64_MAX, true, 1);
  // The range from the lowest to the highest int, both included, has 2^64 elements, one more than
  // a `uint64_t` can hold, so the length stops at the maximum instead of wrapping to 0.
  EXPECT_EQ(range_length(whole.as_range()), UINT64_MAX);
  RangeWalk walk(whole.as_range());
  EXPECT_EQ(walk.next(), INT64_MIN);
  EXPECT_EQ(walk.next(), INT64_MIN + 1);
  // Near the top the walk ends without a fault where the next step overflows.
  Value top = Value::range(INT64_MAX - 2, INT64_MAX, true, 2);
  RangeWalk end(top.as_range());
  // The walk gives MAX-2 and then MAX; adding the step 2 once more would overflow, so the walk has
  // to end there without computing it.
  EXPECT_EQ(end.next(), INT64_MAX - 2);
  EXPECT_EQ(end.next(), INT64_MAX);
  EXPECT_EQ(end.next(), std::nullopt);
  // Asking a second time checks that a finished walk stays finished.
  EXPECT_EQ(end.next(), std::nullopt);
  EXPECT_EQ(range_length(top.as_range()), 2u);
  // A step of zero has length 0, so computing the length must not divide by it.
  EXPECT_EQ(range_length(Value::range(0, 10, false, 0).as_range()), 0u);
  // One element more than a walk materialises is refused before anything
  // is allocated.
  EXPECT_EQ(range_length(Value::range(1, int64_t(MAX_WALK_ELEMENTS), true, 1).as_range()), MAX_WALK_ELEMENTS);
  // Starting at 0 instead of 1 adds the one element that crosses the limit, since the upper end is
  // included in both ranges.
  auto over = range_items(Value::range(0, int64_t(MAX_WALK_ELEMENTS), true, 1), kCall);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, codes::GUARD_UNIMPLEMENTED);
}

TEST(Iteration, RangeLengthAgreesWithTheWalk) {
  // The fixed seed gives the same cases on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    int64_t lo = static_cast<int64_t>(rng() % 41) - 20;
    int64_t hi = static_cast<int64_t>(rng() % 41) - 20;
    // Bounds run from -20 to 20 and steps from -6 to 6, which also yields empty ranges, such as 5
    // to 1 by 2, and ends that the step does not hit.
    int64_t step = static_cast<int64_t>(rng() % 13) - 6;
    if (step == 0) continue;
    Value r = Value::range(lo, hi, rng() & 1, step);
    auto items = range_items(r, kCall);
    ASSERT_TRUE(items);
    // For -3 to 4 by 3 with the end left out, the walk gives -3, 0 and 3, and the computed length
    // must be 3.
    EXPECT_EQ(items->size(), range_length(r.as_range())) << render(r);
    for (const Value& v : *items) {
      // Membership is checked in one direction: what the walk yields must be in the range. Values
      // the walk skips are not tried.
      auto in = binary_value(BinaryOp::In, v, r, kCall);
      ASSERT_TRUE(in);
      EXPECT_TRUE(in->as_bool()) << render(v) << " in " << render(r);
    }
  }
}

TEST(Members, AnIndexAssignmentReachesEveryHolder) {
  Value xs = ints({1, 2, 3});
  Value holder = Value::record({{"xs", xs}});
  auto slot = index_slot(xs, Value::from_int(2), kCall);
  ASSERT_TRUE(slot);
  // Storing through the slot writes to the cell that `xs` and `holder` share, so the record shows
  // the change without being touched itself.
  slot->cell->items[slot->position] = Value::str("x");
  EXPECT_EQ(render(holder), "{ xs: [1, 2, x] }");
}

// Both ways of updating, by path and by merge, have to build new records along the changed part
// and leave the original readable as before.
TEST(Updates, TheOldRecordIsNeverChanged) {
  Value inner = Value::record({{"b", Value::from_int(1)}, {"c", ints({7})}});
  Value r = Value::record({{"a", inner}, {"d", Value::from_int(4)}});
  std::string_view path[] = {"a", "b"};
  auto rebuilt = update_fields_value(r, path, Value::from_int(9), kCall);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(render(r), "{ a: { b: 1, c: [7] }, d: 4 }");
  EXPECT_EQ(render(*rebuilt), "{ a: { b: 9, c: [7] }, d: 4 }");
  // Off the path everything is shared, the cell included.
  const Value* c_new = rebuilt->as_record().find("a")->as_record().find("c");
  EXPECT_EQ(c_new->payload(), inner.as_record().find("c")->payload());

  auto base = record_update_base(r, kCall);
  ASSERT_TRUE(base);
  auto updated = record_update_merge(*base, {{Text("d"), Value::from_int(5)}}, kCall);
  ASSERT_TRUE(updated);
  // The original is rendered again because the merge started from a base taken from `r`, and
  // writing into that base would have changed `r`.
  EXPECT_EQ(render(r), "{ a: { b: 1, c: [7] }, d: 4 }");
  EXPECT_EQ(render(*updated), "{ a: { b: 1, c: [7] }, d: 5 }");
}

TEST(Updates, AFailedSpreadAppendsNothingAndKeepsEarlierElements) {
  std::vector<Value> acc;
  ASSERT_TRUE(array_spread_extend(acc, ints({1, 2}), kCall));
  // An int cannot be spread. The two elements added before have to survive, so the failing call
  // must reject its argument before it alters the accumulator.
  auto bad = array_spread_extend(acc, Value::from_int(3), kCall);
  ASSERT_FALSE(bad);
  EXPECT_EQ(acc.size(), 2u);
  Value xs = ints({5});
  ASSERT_TRUE(call_spread_extend(acc, xs, kCall));
  // Growing the source after the spread must leave the accumulator at three elements: 1, 2 and 5.
  xs.as_array().push_back(Value::from_int(6));
  EXPECT_EQ(acc.size(), 3u) << "the spread took the elements as they were";
}

TEST(Console, PrintWritesOneLineAndNothingOnAFault) {
  ScriptedHost host;
  ASSERT_TRUE(builtin_print(host, Value::str("a line"), kCall));
  // Only strings are printed; an int is refused, not rendered. The list checked below still holds
  // the one earlier line, so the refusal came before any output.
  auto refused = builtin_print(host, Value::from_int(5), kCall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().span, kCall);
  EXPECT_EQ(host.printed, std::vector<std::string>{"a line"});
}

// Reading does not consume the input, and the final newline is kept as part of the text.
TEST(Console, InputIsTheSameTextOnEveryCall) {
  ScriptedHost host;
  host.input_text = "42\n";
  EXPECT_EQ(builtin_input(host, kCall)->as_str(), "42\n");
  EXPECT_EQ(builtin_input(host, kCall)->as_str(), "42\n");
}

// An input the host could not read is a stop with the host's reason, never
// an empty text the program would take for real input.
TEST(Console, UnreadableInputStops) {
  ScriptedHost host;
  host.input_error = "standard input is not valid UTF-8 (invalid byte at offset 1)";
  auto r = builtin_input(host, kCall);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code.text, "QRN5099");
  // The host's reason has to arrive word for word, with nothing put before or after it.
  EXPECT_EQ(r.error().message, "standard input is not valid UTF-8 (invalid byte at offset 1)");
  EXPECT_EQ(r.error().span, kCall);
}

TEST(Escapes, TextBeforeABadEscapeStaysAppended) {
  std::string out = ">";
  // The doubled backslashes put real escapes into the input: `\t` decodes to a tab, `b` is copied,
  // and `\q` stops the decoder before `c`. The `>` already in `out` shows that decoding appends
  // and does not start over.
  auto r = decode_escapes("a\\tb\\qc", out, kCall);
  ASSERT_FALSE(r);
  EXPECT_EQ(out, ">a\tb");
  EXPECT_EQ(r.error().message, "unsupported escape `\\q`");
}

TEST(Assertions, GoldenReadsThroughOpenReadCloseInThatOrder) {
  ScriptedHost host;
  host.files["g.txt"] = "same";
  ASSERT_TRUE(builtin_test_dispatch(host, Builtin::TestAssertGolden, args({Value::str("g.txt"), Value::str("same")}),
                                    kCall));
  EXPECT_EQ(host.log, (std::vector<std::string>{"open g.txt", "read 1", "close 1"}));
  host.log.clear();
  // The file is still listed, so opening it works and only the read fails.
  host.read_errors["g.txt"] = "unreadable";
  auto failed = builtin_test_assert_golden(host, Value::str("g.txt"), Value::str("same"), kCall);
  ASSERT_FALSE(failed);
  // The close has to follow even a failed read, otherwise the handle would stay open. The handle
  // is 2 because clearing the log does not restart the host's numbering.
  EXPECT_EQ(host.log, (std::vector<std::string>{"open g.txt", "read 2", "close 2"}));
  EXPECT_TRUE(host.open_handles.empty());
  // A kind fault comes before the host is touched.
  host.log.clear();
  ASSERT_FALSE(builtin_test_assert_golden(host, Value::str("g.txt"), Value::from_int(1), kCall));
  EXPECT_TRUE(host.log.empty());
}

TEST(BigArithmetic, AgreesWith128BitIntegers) {
  std::mt19937_64 rng(5);
  // Mixes four kinds of operand: any 64-bit pattern, values within a billion of zero, the three
  // values -1, 0 and 1, and patterns shifted right by 0 to 63 bits. Uniform 64-bit numbers alone
  // would hardly ever be small or zero.
  auto random_i64 = [&] {
    switch (rng() % 4) {
      case 0: return static_cast<int64_t>(rng());
      case 1: return static_cast<int64_t>(rng() % 2'000'000'001) - 1'000'000'000;
      case 2: return static_cast<int64_t>(rng() % 3) - 1;
      default: return static_cast<int64_t>(rng() >> (rng() % 64));
    }
  };
  // Writes a 128-bit integer in decimal, as `std::to_string` has no overload for it. For -120 the
  // digits 0, 2 and 1 are each put in front of the last, giving `120`, and the sign is added at
  // the end. Zero needs its own case because the loop would produce no digits.
  auto text = [](__int128 v) {
    if (v == 0) return std::string("0");
    bool neg = v < 0;
    // The magnitude is negated as an unsigned number, which is well defined even for the lowest
    // 128-bit value.
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string s;
    while (m) {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    }
    return neg ? "-" + s : s;
  };
  // Sums, differences, products and negations of 64-bit operands all fit in 128 bits, the largest
  // product being 2^126, so the expected values are exact.
  for (int i = 0; i < 5000; ++i) {
    int64_t a = random_i64(), b = random_i64();
    Value x = Value::big_int(bigint_from_i64(a)), y = Value::big_int(bigint_from_i64(b));
    auto sum = binary_value(BinaryOp::Add, x, y, kCall);
    auto diff = binary_value(BinaryOp::Sub, x, y, kCall);
    auto prod = binary_value(BinaryOp::Mul, x, y, kCall);
    auto neg = unary_value(UnaryOp::Minus, x, kCall);
    ASSERT_TRUE(sum && diff && prod && neg);
    // The cast applies to `a` before the addition, so the addition itself runs in 128 bits;
    // casting the finished sum would come after a 64-bit overflow.
    EXPECT_EQ(render(*sum), "BigInt(" + text(__int128(a) + b) + ")");
    EXPECT_EQ(render(*diff), "BigInt(" + text(__int128(a) - b) + ")");
    EXPECT_EQ(render(*prod), "BigInt(" + text(__int128(a) * b) + ")") << a << " * " << b;
    EXPECT_EQ(render(*neg), "BigInt(" + text(-__int128(a)) + ")");
    // Results stay in normal form: equal values are equal fields.
    auto back = binary_value(BinaryOp::Sub, *sum, y, kCall);
    ASSERT_TRUE(back);
    // Comparing the fields catches what rendering could hide, such as a leftover zero limb at the
    // top of a result that shrank.
    EXPECT_TRUE(back->as_big_int() == x.as_big_int());
  }
}

TEST(BigArithmetic, DecimalScalesAlignAndNormalise) {
  std::mt19937_64 rng(6);
  for (int i = 0; i < 3000; ++i) {
    // a / 10^sa and b / 10^sb with small coefficients: exact in 128 bits.
    int64_t a = static_cast<int64_t>(rng() % 2'000'001) - 1'000'000;
    int64_t b = static_cast<int64_t>(rng() % 2'000'001) - 1'000'000;
    uint32_t sa = static_cast<uint32_t>(rng() % 12), sb = static_cast<uint32_t>(rng() % 12);
    DecimalData x = decimal_normalize(bigint_from_i64(a), sa), y = decimal_normalize(bigint_from_i64(b), sb);
    __int128 p10[25] = {1};
    for (int k = 1; k < 25; ++k) p10[k] = p10[k - 1] * 10;
    // Sums are formed at the larger scale. For 1.5 (15, scale 1) and 0.25 (25, scale 2), 15 is
    // multiplied by 10 and the sum is 175 at scale 2, which is 1.75.
    const uint32_t s = std::max(sa, sb);
    __int128 sum = __int128(a) * p10[s - sa] + __int128(b) * p10[s - sb];
    // Scales differ by at most 11, so the sum stays near 10^17 and the cast to 64 bits loses
    // nothing.
    DecimalData want_sum = decimal_normalize(bigint_from_i64(static_cast<int64_t>(sum)), s);
    EXPECT_TRUE(decimal_add(x, y) == want_sum);
    // Adding and then subtracting `y` must restore `x` in its normal form, including the smaller
    // scale it may have started with.
    EXPECT_TRUE(decimal_sub(decimal_add(x, y), y) == x);
    auto prod = decimal_mul(x, y);
    ASSERT_TRUE(prod);
    // In a product the coefficients multiply and the scales add: 1.5 times 0.25 is 375 at scale 3,
    // or 0.375. The coefficient stays within 10^12, so `a * b` cannot overflow.
    EXPECT_TRUE(*prod == decimal_normalize(bigint_from_i64(a * b), sa + sb));
  }
  // Aligning across limb boundaries: 1e-20 + 1e20.
  DecimalData tiny = decimal_normalize(bigint_from_i64(1), 20);
  // 10^20 does not fit in 64 bits, so it is built as a big integer. The sum then needs a
  // coefficient of 41 digits, more than even 128 bits can hold.
  DecimalData huge = decimal_normalize(bigint_mul_pow10(bigint_from_i64(1), 20), 0);
  EXPECT_EQ(render(Value::decimal(decimal_add(tiny, huge))), "Decimal(100000000000000000000.00000000000000000001)");
  // -5 * 10^30 at scale 30 has thirty removable zeros, and normalising must bring it back to plain
  // -5.
  EXPECT_EQ(render(Value::decimal(decimal_normalize(bigint_mul_pow10(bigint_from_i64(-5), 30), 30))), "Decimal(-5)");
}

TEST(BigArithmetic, ADecimalProductWhoseScaleLeaves32BitsFaults) {
  DecimalData a = decimal_normalize(bigint_from_i64(1), 3'000'000'000u);
  // The scales add up to 6,000,000,000, beyond the 4,294,967,295 that 32 bits can hold. The sum
  // has to fault instead of wrapping to a valid-looking smaller scale.
  auto r = binary_value(BinaryOp::Mul, Value::decimal(a), Value::decimal(a), kCall);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fault(codes::FAULT_OVERFLOW, "Decimal multiplication scale overflows", kCall));
  // The other side of the limit: 3,000,000,000 + 1,294,967,295 is exactly the 32-bit maximum. The
  // coefficients 1 and 3 have no trailing zeros, so normalising cannot lower the scale.
  auto fits = binary_value(BinaryOp::Mul, Value::decimal(a), Value::decimal(decimal_normalize(bigint_from_i64(3), 1'294'967'295u)), kCall);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->as_decimal().scale, UINT32_MAX);
}

// Joins of strings alone, of one kind or mixed with others, read as the
// pieces with the separator between each two.
TEST(Strings, JoinsPutTheSeparatorBetweenEachTwoPieces) {
  struct Case {
    std::vector<Value> items;
    const char* separator;
    const char* joined;
  };
  // The cases cover no items, a single item without any separator, and an empty item in the
  // middle, which still has a separator on each side and so gives four dashes. The last one mixes
  // in an int, which is rendered before it is joined.
  const Case cases[] = {
      {{}, ",", ""},
      {{Value::str("only")}, ", ", "only"},
      {{Value::str("a"), Value::str(""), Value::str("c")}, "--", "a----c"},
      {{Value::str(""), Value::str("")}, "", ""},
      {{Value::str("x"), Value::str("y"), Value::str("z")}, "", "xyz"},
      {{Value::str("line one"), Value::str("line two")}, "\n", "line one\nline two"},
      {{Value::str("n"), Value::from_int(-4), Value::str("s")}, "|", "n|-4|s"},
  };
  for (const Case& c : cases) {
    auto joined = call_method(Value::array(c.items), "join", args({Value::str(c.separator)}), kMember, kCall);
    ASSERT_TRUE(joined) << c.joined;
    EXPECT_EQ(joined->as_str(), c.joined);
  }
}

TEST(BadInput, CyclicValuesEndInTheBudgetNeverInACrash) {
  Value cyc = Value::array({Value::from_int(1)});
  // The pushed copy shares the cell it is pushed into, so the array becomes its own second
  // element.
  cyc.as_array().push_back(cyc);
  // Two separate cycles of the same shape leave a comparison no way to finish early: at each level
  // 1 equals 1, and the second elements are again two such arrays.
  Value other = Value::array({Value::from_int(1)});
  other.as_array().push_back(other);
  // Rendering and comparing treat the exhausted budget differently. A rendering is cut short and
  // succeeds with `...` at its end, while a comparison faults because a partial one has no answer.
  auto joined = call_method(cyc, "join", args({Value::str(",")}), kMember, kCall);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->as_str().ends_with("...")) << "the rendering is cut by the budget";
  auto found = call_method(cyc, "indexOf", args({other}), kMember, kCall);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels");
  auto in = binary_value(BinaryOp::In, cyc, Value::array({other}), kCall);
  ASSERT_FALSE(in);
  // Making a set of a cyclic value must fault as well, instead of descending without end.
  auto set = builtin_set_of({cyc}, kCall);
  ASSERT_FALSE(set);
  auto shown = builtin_protocol_dispatch("Show", "show", {cyc}, kCall);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->as_str().ends_with("..."));
  // Break the cycles so the test frees what it built.
  cyc.as_array().clear();
  other.as_array().clear();
}

TEST(BadInput, StringMethodsStayInBoundsOnMalformedText) {
  // Text that is not valid UTF-8 can only come from outside the language's
  // own constructors; the methods must still stay within the bytes.
  const std::string samples[] = {"\xff", "a\xe2\x82", "\x80\x80", "\xf0\x9f\x98", "é\xc3"};
  // The samples break UTF-8 in different ways: a byte that cannot occur in it, sequences of three
  // and four bytes cut short, continuation bytes with no lead, and a lead byte after a complete
  // scalar.
  for (const std::string& s : samples) {
    Value v = Value::str(s);
    // The samples are at most three bytes long, so -1 to 5 reaches before the start and past the
    // end. The inner loop also gives slices whose end lies before their start, and none of these
    // may fault.
    for (int64_t i = -1; i < 6; ++i) {
      ASSERT_TRUE(call_method(v, "codePointAt", args({Value::from_int(i)}), kMember, kCall));
      for (int64_t j = -1; j < 6; ++j)
        ASSERT_TRUE(call_method(v, "slice", args({Value::from_int(i), Value::from_int(j)}), kMember, kCall));
    }
    for (const char* m : {"scalars", "trim", "trimStart", "trimEnd", "byteLength"})
      ASSERT_TRUE(call_method(v, m, {}, kMember, kCall));
    ASSERT_TRUE(call_method(v, "replace", args({Value::str(""), Value::str("-")}), kMember, kCall));
    ASSERT_TRUE(call_method(v, "lastIndexOf", args({Value::str("")}), kMember, kCall));
    // Only the absence of a fault is asserted here; text that is not a number must not stop the
    // program.
    ASSERT_TRUE(builtin_to_int(v, kCall));
    ASSERT_TRUE(builtin_to_int_radix(v, Value::from_int(36), kCall));
    // The added backslash starts an escape with nothing after it. The result is ignored on
    // purpose: the decoder may refuse the text, but it must not read beyond it.
    std::string out;
    (void)decode_escapes(s + "\\", out, kCall);
  }
}

TEST(BadInput, LargeResultsAreBuiltOnce) {
  // A megabyte string: `+` allocates the result at its final length, and
  // replacing the empty needle inserts before every scalar.
  Value big = Value::str(std::string(1 << 20, 'x'));
  auto doubled = binary_value(BinaryOp::Add, big, big, kCall);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->as_str().size(), size_t{2} << 20);
  auto spaced = call_method(big, "replace", args({Value::str(""), Value::str("-")}), kMember, kCall);
  ASSERT_TRUE(spaced);
  // A dash goes before each of the 2^20 scalars and one more at the end, so the length is 2^20 +
  // 2^20 + 1.
  EXPECT_EQ(spaced->as_str().size(), (size_t{2} << 20) + 1);
  auto parts = call_method(big, "split", args({Value::str("x")}), kMember, kCall);
  ASSERT_TRUE(parts);
  // The text consists of separators only, so 2^20 of them delimit 2^20 + 1 empty pieces.
  EXPECT_EQ(parts->as_array().size(), (size_t{1} << 20) + 1);
}

TEST(BadInput, TextsThatWouldPassTheLimitStopBeforeBeingBuilt) {
  // 16 Ki scalars with 64 KiB before each and at the end: just over 1 GiB.
  Value scalars = Value::str(std::string(16 * 1024, 'a'));
  Value piece = Value::str(std::string(64 * 1024, '-'));
  // There are 16,385 insertions of 65,536 bytes, plus the 16,384 original bytes, which makes the
  // 1,073,823,744 named in the message. The exact figure shows that the size is worked out in
  // advance.
  auto replaced = call_method(scalars, "replace", args({Value::str(""), piece}), kMember, kCall);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), fault(codes::GUARD_UNIMPLEMENTED,
                                    "text of 1073823744 bytes is longer than the 1073741824 bytes one string can hold",
                                    kCall));
  // 16 Ki references to one 64 KiB string, joined by one byte.
  std::vector<Value> refs(16 * 1024, piece);
  auto joined = call_method(Value::array(std::move(refs)), "join", args({Value::str(",")}), kMember, kCall);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "text of 1073758207 bytes is longer than the 1073741824 bytes one string can hold");
  // Doubling a string past the limit.
  Value half = Value::str(std::string(MAX_TEXT_BYTES / 2 + 1, 'h'));
  auto doubled = binary_value(BinaryOp::Add, half, half, kCall);
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().code, codes::GUARD_UNIMPLEMENTED);
}

TEST(Sorting, UniformKeysSortStablyAsTheGeneralSortDoes) {
  // Ints and strings take a faster path; the order must be the one stable
  // sort: ascending keys, equal keys in input order.
  std::mt19937 rng(3);
  for (size_t n : {2u, 7u, 20u, 21u, 500u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Value> items, int_keys, str_keys;
      for (size_t i = 0; i < n; ++i) {
        // The items are their own input positions, so the sorted result tells where each one came
        // from.
        items.push_back(Value::from_int(static_cast<int64_t>(i)));
        // There are only nine possible keys, from -4 to 4, so the larger sizes are certain to
        // contain equal ones.
        int64_t k = static_cast<int64_t>(rng() % 9) - 4;
        int_keys.push_back(Value::from_int(k));
        // The letters `a` to `i` follow the int keys in order, so both key kinds ask for the same
        // arrangement.
        str_keys.push_back(Value::str(std::string(1, static_cast<char>('a' + (k + 4)))));
      }
      for (const auto* keys : {&int_keys, &str_keys}) {
        auto sorted = sorted_by_keys(items, *keys, kCall);
        ASSERT_TRUE(sorted);
        for (size_t i = 1; i < n; ++i) {
          const size_t a = static_cast<size_t>((*sorted)[i - 1].as_int()), b = static_cast<size_t>((*sorted)[i].as_int());
          auto order = values_compare((*keys)[a], (*keys)[b]);
          ASSERT_TRUE(order);
          // Checking neighbours is enough, because the order carries over from pair to pair. Equal
          // keys pass only if the earlier input position comes first, which is what stability
          // means.
          ASSERT_TRUE(*order == Ordering::Less || (*order == Ordering::Equal && a < b)) << n;
        }
      }
      // Equal strings in distinct payloads keep their input order.
      std::vector<Value> strs = str_keys;
      ASSERT_TRUE(sort_values_stable(strs, kCall));
      for (size_t i = 1; i < n; ++i) {
        ASSERT_LE(strs[i - 1].as_str(), strs[i].as_str());
        if (strs[i - 1].as_str() == strs[i].as_str()) {
          // Finds an element's input position by the address of its payload, since equal strings
          // cannot be told apart by content.
          auto pos = [&](const Value& v) {
            for (size_t j = 0; j < n; ++j)
              if (str_keys[j].payload() == v.payload()) return j;
            return n;
          };
          // This relies on each key having a payload of its own. If equal keys shared one, both
          // searches would stop at the first match and the strict comparison would fail.
          ASSERT_LT(pos(strs[i - 1]), pos(strs[i]));
        }
      }
    }
  }
}

// Ints of every width and sign, and shapes a byte-wise sort can get wrong
// (a byte shared by all, extremes, runs, reversals), sort as a comparison
// sort orders them, on both sides of the size where the sort changes; as
// keys, equal ones keep their items in input order.
TEST(Sorting, IntsOfEveryShapeSortAsComparisonsOrderThem) {
  std::mt19937_64 rng(11);
  using Gen = std::function<int64_t(size_t, size_t)>;
  // The generators receive the index and the size. Those that use random numbers share one engine
  // by reference, so the values depend on the order in which shapes and sizes run.
  const std::pair<const char*, Gen> shapes[] = {
      {"full width", [&](size_t, size_t) { return static_cast<int64_t>(rng()); }},
      {"small non-negative", [&](size_t, size_t) { return static_cast<int64_t>(rng() % 1000000); }},
      {"small of both signs", [&](size_t, size_t) { return static_cast<int64_t>(rng() % 2001) - 1000; }},
      {"extremes", [&](size_t i, size_t) { return i % 3 == 0 ? INT64_MIN : i % 3 == 1 ? INT64_MAX : int64_t{0}; }},
      {"one high byte apart", [&](size_t, size_t) { return static_cast<int64_t>((rng() % 4) << 56); }},
      {"ascending", [&](size_t i, size_t) { return static_cast<int64_t>(i); }},
      {"descending", [&](size_t i, size_t n) { return static_cast<int64_t>(n - i) * -7; }},
      {"all equal", [&](size_t, size_t) { return int64_t{42}; }},
  };
  for (const auto& [name, gen] : shapes) {
    // Sizes 0 and 1 check that having nothing to sort is not a fault.
    for (size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 3000u}) {
      SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
      std::vector<int64_t> raw;
      for (size_t i = 0; i < n; ++i) raw.push_back(gen(i, n));
      std::vector<Value> values, items;
      for (size_t i = 0; i < n; ++i) {
        values.push_back(Value::from_int(raw[i]));
        items.push_back(Value::from_int(static_cast<int64_t>(i)));
      }
      ASSERT_TRUE(sort_values_stable(values, kCall));
      std::vector<int64_t> want = raw;
      // An unstable sort is good enough as the reference here, because equal ints cannot be told
      // apart; stability is tested with keys below.
      std::sort(want.begin(), want.end());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(values[i].as_int(), want[i]) << i;

      std::vector<Value> keys;
      for (int64_t k : raw) keys.push_back(Value::from_int(k));
      auto by_key = sorted_by_keys(items, keys, kCall);
      ASSERT_TRUE(by_key);
      std::vector<size_t> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = i;
      // Sorts positions by their raw values to get the expected order of the items: for 5, 3, 5 it
      // gives 1, 0, 2, with the two equal fives in input order.
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return raw[a] < raw[b]; });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ((*by_key)[i].as_int(), static_cast<int64_t>(order[i])) << i;
    }
  }
}

TEST(Callbacks, UpdateStoresInTheSlotEvenIfTheCallbackChangedTheMap) {
  Value m = Value::new_map();
  ASSERT_TRUE(m.as_map().insert_value(Value::str("a"), Value::from_int(1)));
  ASSERT_TRUE(m.as_map().insert_value(Value::str("b"), Value::from_int(2)));
  // The slot is obtained before the callback would run, and the result is stored through it
  // afterwards, so it has to remain usable while the map changes in between.
  auto slot = map_update_begin(m, Value::str("a"), kCall);
  ASSERT_TRUE(slot);
  ASSERT_TRUE(slot->existing);
  // The engine's callback runs here and adds an entry.
  ASSERT_TRUE(m.as_map().insert_value(Value::str("c"), Value::from_int(3)));
  map_update_finish(m, std::move(*slot), Value::from_int(10));
  // `a` keeps its first place with the new value, and the entry added in between is not lost.
  EXPECT_EQ(render(m), "Map{a: 10, b: 2, c: 3}");
}

TEST(Callbacks, SortByWritesBackOnlyOnSuccess) {
  Value xs = Value::array({Value::str("b"), Value::str("a")});
  // An int key and a string key cannot be ordered against each other, so the sort faults and the
  // array must keep its original order.
  auto bad = array_sort_by_write_back(xs, array_snapshot(xs), {Value::from_int(1), Value::str("k")}, kCall);
  ASSERT_FALSE(bad);
  EXPECT_EQ(render(xs), "[b, a]");
  // The keys belong to the elements by position: `b` has 2 and `a` has 1, so `a` moves to the
  // front.
  ASSERT_TRUE(array_sort_by_write_back(xs, array_snapshot(xs), {Value::from_int(2), Value::from_int(1)}, kCall));
  EXPECT_EQ(render(xs), "[a, b]");
}

}  // namespace
}  // namespace quarn::value
