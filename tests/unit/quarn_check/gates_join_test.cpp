// Capability gates (equality, order, JSON, keys, byte buffers) over types and
// declarations, and branch joins.
#include <gtest/gtest.h>

#include "check_support.h"
#include "quarn_check/gates.h"
#include "quarn_check/join.h"

namespace quarn::check {
namespace {

using namespace testing;
// Short names that let the table below read as columns. `Undecided` is the answer while a variable
// could still turn the verdict either way; a part that is refused for certain gives `Blocked` even
// beside a variable.
constexpr GateStatus Ok = GateStatus::Ok;
constexpr GateStatus Blocked = GateStatus::Blocked;
constexpr GateStatus Undecided = GateStatus::Undecided;

// Equality is a plain bool because `comparable_in` has no undecided answer: an open variable
// counts as comparable. The three other gates can each leave the question open.
struct GateRow {
  Type t;
  bool eq;
  GateStatus order, encode, decode;
};

TEST(Gates, Structural) {
  // An empty source leaves the declaration tables without entries, so the verdicts come from the
  // types' own structure. A record instance with no entry passes all four gates.
  Module m = with_version("");
  DeclTables d = m.former->decl_tables();
  // A function is refused by all four gates, which makes it the part to plant inside other types.
  Type fn_i = fn({}, std::nullopt, I());
  // With a variable as key, a map to `int` is `Undecided` for JSON, but a map to a function is
  // `Blocked`, as no later binding could rescue it. The union of `int` and `string` is refused for
  // order and JSON although each member passes alone.
  const GateRow rows[] = {
      {I(), true, Ok, Ok, Ok},
      {S(), true, Ok, Ok, Ok},
      {F(), true, Ok, Blocked, Blocked},
      {litf("1.5"), true, Ok, Blocked, Blocked},
      {B(), true, Blocked, Ok, Ok},
      {Unit(), true, Blocked, Ok, Ok},
      {lits("a"), true, Ok, Ok, Ok},
      {lit(1), true, Ok, Ok, Ok},
      {null(), true, Blocked, Ok, Ok},
      {uni({I(), S()}), true, Blocked, Blocked, Blocked},
      {uni({I(), fn_i}), false, Blocked, Blocked, Blocked},
      {rec({}), true, Blocked, Ok, Ok},
      {rec({{"a", F()}}), true, Blocked, Blocked, Blocked},
      {arr(var(0)), true, Blocked, Undecided, Undecided},
      {var(0), true, Undecided, Undecided, Undecided},
      {opt(I()), true, Blocked, Ok, Ok},
      {result(I(), S()), true, Blocked, Blocked, Blocked},
      {map(S(), I()), false, Blocked, Ok, Ok},
      // A decoded map's keys are whatever the object holds.
      {map(lits("k"), I()), false, Blocked, Ok, Blocked},
      {map(I(), I()), false, Blocked, Blocked, Blocked},
      {map(var(0), I()), false, Blocked, Undecided, Undecided},
      {map(var(0), fn_i), false, Blocked, Blocked, Blocked},
      {set(I()), false, Blocked, Blocked, Blocked},
      // Every engine stops a comparison of ranges.
      {range(I()), false, Blocked, Blocked, Blocked},
      {fn_i, false, Blocked, Blocked, Blocked},
      {named("T"), true, Blocked, Blocked, Blocked},
      {param("T", 1), true, Blocked, Blocked, Blocked},
      {leaf(Kind::JsonValue), false, Blocked, Ok, Ok},
      {leaf(Kind::Match), true, Blocked, Ok, Blocked},
      {leaf(Kind::Bytes), true, Ok, Blocked, Blocked},
      {leaf(Kind::Date), true, Ok, Blocked, Blocked},
      {leaf(Kind::BigInt), true, Ok, Blocked, Blocked},
      {leaf(Kind::Path), true, Ok, Blocked, Blocked},
      {leaf(Kind::Url), true, Ok, Blocked, Blocked},
      {leaf(Kind::Decimal), true, Ok, Blocked, Blocked},
      {leaf(Kind::ByteBuffer), false, Blocked, Blocked, Blocked},
      {leaf(Kind::RoundingMode), true, Blocked, Blocked, Blocked},
      // A value of no known type may encode: the call gives its `Err` then.
      {Q(), true, Blocked, Undecided, Blocked},
      {inst(Kind::RecordInst, "NoEntry"), true, Ok, Ok, Ok},
  };
  for (const GateRow& r : rows) {
    EXPECT_EQ(comparable_in(r.t, d), r.eq) << display(r.t);
    EXPECT_EQ(order_comparable_gate(r.t, d), r.order) << display(r.t);
    EXPECT_EQ(json_encodable_status(r.t, d), r.encode) << display(r.t);
    EXPECT_EQ(json_decodable_status(r.t, d), r.decode) << display(r.t);
  }
}

// A refusal has two parts, which fill the message seen when forming a `Map` or `Set`: the first
// goes before "is not a valid Map/Set key" and the second before "keys are not supported yet".
TEST(Gates, KeysAndByteBuffers) {
  Module m = with_version("");
  DeclTables d = m.former->decl_tables();
  auto key = [&](Type t) { return non_keyable_map_set_key_with_nominals(t, d); };
  // The offending part is reported, not the type around it: an optional function is refused as a
  // function value.
  EXPECT_EQ(key(opt(fn({}, std::nullopt, I()))), (KeyRefusal{"function value", "function"}));
  EXPECT_EQ(key(arr(leaf(Kind::ByteBuffer))), (KeyRefusal{"ByteBuffer", "mutable byte buffer"}));
  EXPECT_EQ(key(map(S(), I())), (KeyRefusal{"`Map` value", "Map"}));
  EXPECT_EQ(key(rec({{"a", I()}, {"f", fn({}, std::nullopt, I())}})), (KeyRefusal{"function value", "function"}));
  EXPECT_EQ(key(uni({I(), leaf(Kind::Regex), set(I())})), (KeyRefusal{"`Set` value", "Set"}));  // first in order
  EXPECT_EQ(key(leaf(Kind::Match)), (KeyRefusal{"`Match` value", "Match"}));
  // Unknown types and open variables do not refuse a key.
  EXPECT_EQ(key(rec({{"a", I()}, {"b", leaf(Kind::Date)}, {"c", Q()}, {"d", var(0)}})), std::nullopt);
  // A byte buffer in a function's result does not count as contained, since the function value
  // holds none. Arguments of a named type or of a record without an entry do count.
  EXPECT_FALSE(contains_byte_buffer_in(fn({}, std::nullopt, leaf(Kind::ByteBuffer)), d));
  EXPECT_TRUE(contains_byte_buffer_in(named("T", {leaf(Kind::ByteBuffer)}), d));
  EXPECT_TRUE(contains_byte_buffer_in(map(S(), opt(leaf(Kind::ByteBuffer))), d));
  EXPECT_TRUE(contains_byte_buffer_in(inst(Kind::RecordInst, "NoEntry", {leaf(Kind::ByteBuffer)}), d));
}

// Here the declarations decide: a name passes or fails by what its fields, payloads or underlying
// type hold.
TEST(Gates, Nominals) {
  Module m = with_version(
      "enum List { Nil, Cons(int, List) }\n"
      "enum Fl { A(float) }\n"
      "record Holder { f: (int) -> int }\n"
      "record Buf { b: ByteBuffer }\n"
      "newtype Id = string\n"
      "let l: List = 0\n"
      "let f: Fl = 0\n"
      "let h: Holder = 0\n"
      "let b: Buf = 0\n"
      "let i: Id = 0\n");
  DeclTables d = m.former->decl_tables();
  Type list = m.form_let("l");
  EXPECT_TRUE(comparable_in(list, d));
  // The recursive payload is no obstacle to order or encoding, so `int` settles both.
  EXPECT_EQ(order_comparable_gate(list, d), Ok);
  EXPECT_EQ(json_encodable_status(list, d), Ok);
  EXPECT_EQ(json_decodable_status(list, d), Blocked);  // recursive types never decode
  EXPECT_EQ(non_keyable_map_set_key_with_nominals(list, d), std::nullopt);
  // The float payload can be ordered but not encoded, so the two gates part ways on the same enum.
  EXPECT_EQ(order_comparable_gate(m.form_let("f"), d), Ok);
  EXPECT_EQ(json_encodable_status(m.form_let("f"), d), Blocked);
  EXPECT_FALSE(comparable_in(m.form_let("h"), d));
  EXPECT_EQ(non_keyable_map_set_key_with_nominals(m.form_let("h"), d), (KeyRefusal{"function value", "function"}));
  EXPECT_TRUE(contains_byte_buffer_in(m.form_let("b"), d));
  EXPECT_EQ(json_decodable_status(m.form_let("i"), d), Ok);
}

// Each record holds the previous one twice, so a walk along every path would reach `A0` 2^64
// times. Only a walk that remembers each declaration's verdict finishes.
TEST(Gates, DoublingRecordsAreDecidedOncePerDeclaration) {
  // The float separates the gates: comparison and order pass, both JSON directions fail.
  std::string src = "record A0 { v: float }\n";
  for (int i = 1; i <= 64; ++i)
    src += "record A" + std::to_string(i) + " { a: A" + std::to_string(i - 1) + ", b: A" + std::to_string(i - 1) + " }\n";
  src += "let top: A64 = 0\n";
  Module m = with_version(src);
  DeclTables d = m.former->decl_tables();
  Type top = m.form_let("top");
  EXPECT_TRUE(comparable_in(top, d));
  EXPECT_EQ(order_comparable_gate(top, d), Ok);
  EXPECT_EQ(json_encodable_status(top, d), Blocked);
  EXPECT_EQ(json_decodable_status(top, d), Blocked);
  // This and the byte buffer check find nothing to refuse, so neither can stop early; they have to
  // get through the whole chain.
  EXPECT_EQ(non_keyable_map_set_key_with_nominals(top, d), std::nullopt);
  EXPECT_FALSE(contains_byte_buffer_in(top, d));
}

// The third argument is the expected type, if there is one, and the fourth says whether an
// undetermined join is reported. One `Former` serves all the joins, so its diagnostics add up from
// call to call.
TEST(Join, Branches) {
  Module m = with_version("");
  Former& f = *m.former;
  diag::Span at{};
  EXPECT_EQ(join_branches(f, {}, std::nullopt, true, at), Q());
  // A single branch of unknown type makes the whole join unknown.
  EXPECT_EQ(join_branches(f, {I(), Q()}, std::nullopt, true, at), Q());
  EXPECT_EQ(join_branches(f, {I(), S()}, std::nullopt, true, at), uni({I(), S()}));
  // With nothing expected, the literals 1 and 2 widen to `int`. When `int` is expected, as on the
  // next line, they stay as the union `1 | 2`.
  EXPECT_EQ(join_branches(f, {lit(1), lit(2)}, std::nullopt, true, at), I());
  EXPECT_EQ(join_branches(f, {lit(1), lit(2)}, I(), true, at), uni({lit(1), lit(2)}));
  // Equal literals widen as well, so agreement between branches is not enough to keep one.
  EXPECT_EQ(join_branches(f, {lit(1), lit(1)}, std::nullopt, true, at), I());
  // The open element type is solved from the other branch, and expecting `Array<int>` gives the
  // same result.
  EXPECT_EQ(join_branches(f, {arr(var(7)), arr(I())}, std::nullopt, true, at), arr(I()));
  EXPECT_EQ(join_branches(f, {arr(var(7)), arr(I())}, arr(I()), true, at), arr(I()));
  // The literal widens here although the expected type is that very literal.
  EXPECT_EQ(join_branches(f, {var(3), lit(5)}, lit(5), true, at), I());
  // a binding that mentions another variable resolves to a fixed point
  EXPECT_EQ(join_branches(f, {map(var(0), var(1)), map(var(1), I())}, std::nullopt, true, at), map(I(), I()));
  // Checked before the undetermined joins below, so that a later diagnostic can only come from
  // them.
  EXPECT_TRUE(f.diagnostics.empty());
  // Neither branch says what the elements are, so the result is unknown with or without reporting.
  // The flag decides only whether a diagnostic is added, which is why the silent call has to run
  // first.
  EXPECT_EQ(join_branches(f, {arr(var(1)), arr(var(2))}, std::nullopt, false, at), Q());
  EXPECT_TRUE(f.diagnostics.empty());
  EXPECT_EQ(join_branches(f, {arr(var(1)), arr(var(2))}, std::nullopt, true, at), Q());
  // The span is empty, so the diagnostic quotes no source text and shows a bare pair of
  // backquotes.
  EXPECT_EQ(diag_lines(f.diagnostics, " "),
            (Lines{"QRN5020 `` this expression needs a contextual type (§22.1): annotate the binding or surrounding "
                   "expectation"}));
}

}  // namespace
}  // namespace quarn::check
