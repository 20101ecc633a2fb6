// `derives` clauses: which member types refuse which protocol, how the
// refused member is named, clashes with impls and repeated names, what a
// module exports, the JSON schema questions, and declarations built to make
// the capability walk slow or deep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// Each row forms one source and checks two outcomes of it: the diagnostics, and what is left in
// `derived_conformances`. A refused protocol appears in the first and is missing from the second,
// so a row also shows that one refusal leaves the other protocols of the same clause standing.
struct Row {
  std::string src;
  Lines diagnostics;
  std::set<Conformance> derived;
};

// The verdict depends on the protocol as much as on the type. `Array<string>` loses only `Order`,
// `float` loses `Order` and `JSON`, and a map loses `Eq` and `Order`. Recursion alone stops only
// `JSON`: `List` still gets `Order`, while `Node` loses it because its recursion goes through an
// `Option`.
TEST(Derives, MemberCapabilities) {
  // Enum payload positions count from zero, so `B(int, float)` reports its float as payload #1.
  const Row rows[] = {
      {"record R derives Eq, Order, JSON { a: int, b: string, tags: Array<string> }\n",
       {"QRN5530 `Order` cannot derive `Order` for `R`: field `tags` is not totally orderable"},
       {{"Eq", "R"}, {"JSON", "R"}}},
      {"record R derives Eq, Order, JSON, Show { f: float }\n",
       {"QRN5530 `Order` cannot derive `Order` for `R`: field `f` is not totally orderable",
        "QRN5530 `JSON` cannot derive `JSON` for `R`: field `f` cannot round-trip through JSON"},
       {{"Eq", "R"}, {"Show", "R"}}},
      {"record R derives Eq, Order, JSON { m: Map<string, int> }\n",
       {"QRN5530 `Eq` cannot derive `Eq` for `R`: field `m` has a non-comparable type",
        "QRN5530 `Order` cannot derive `Order` for `R`: field `m` is not totally orderable"},
       {{"JSON", "R"}}},
      {"record R derives JSON { ok: Map<\"k\", bool>, m: Map<int, int> }\n",
       {"QRN5530 `JSON` cannot derive `JSON` for `R`: field `m` cannot round-trip through JSON"},
       {}},
      {"enum E derives Order { A(int), B(int, float) }\n",
       {"QRN5530 `Order` cannot derive `Order` for `E`: variant `B` payload #1 is not totally orderable"},
       {}},
      {"record Node derives Eq, Order, JSON { v: int, next: Option<Node> }\n",
       {"QRN5530 `Order` cannot derive `Order` for `Node`: field `next` is not totally orderable",
        "QRN5530 `JSON` cannot derive `JSON` for `Node`: field `next` cannot round-trip through JSON"},
       {{"Eq", "Node"}}},
      {"enum List derives Eq, Order, JSON { Nil, Cons(int, List) }\n",
       {"QRN5530 `JSON` cannot derive `JSON` for `List`: variant `Cons` payload #1 cannot round-trip through JSON"},
       {{"Eq", "List"}, {"Order", "List"}}},
      {"record R derives Eq, Order, JSON { u: int | string }\n",
       {"QRN5530 `Order` cannot derive `Order` for `R`: field `u` is not totally orderable",
        "QRN5530 `JSON` cannot derive `JSON` for `R`: field `u` cannot round-trip through JSON"},
       {{"Eq", "R"}}},
      {"record R derives Eq { u: int | Set<int> }\n",
       {"QRN5530 `Eq` cannot derive `Eq` for `R`: field `u` has a non-comparable type"},
       {}},
      // Nominal members are judged by their own members, arguments put in.
      {"record Box<T> { v: T }\nnewtype Id = Box<string>\n"
       "record R derives Eq, Order, JSON { a: Box<int>, b: Id, c: Box<Bytes> }\n",
       {"QRN5530 `JSON` cannot derive `JSON` for `R`: field `c` cannot round-trip through JSON"},
       {{"Eq", "R"}, {"Order", "R"}}},
      {"record R derives Eq { f: (int) -> int }\nrecord S derives JSON { j: JSONValue, o: Option<string> }\n",
       {"QRN5530 `Eq` cannot derive `Eq` for `R`: field `f` has a non-comparable type"},
       {{"JSON", "S"}}},
  };
  for (const Row& r : rows) {
    Module m = with_version(r.src);
    EXPECT_EQ(m.diagnostics(), r.diagnostics) << r.src;
    EXPECT_EQ(m.former->derived_conformances, r.derived) << r.src;
  }
}

// These refusals do not come from member types. A manual impl takes the derived entry away
// altogether, whereas a name repeated in the clause is reported once and still derived once.
TEST(Derives, NamesClashesAndGenerics) {
  const Row rows[] = {
      {"record R derives Hash { a: int }\n",
       {"QRN5530 `Hash` unknown protocol `Hash` in `derives` for `R`; derivable protocols are `Eq`, `Order`, `Show`, "
        "`JSON`"},
       {}},
      {"record R derives Show { a: int }\nimpl Show<R> { function show(r: R) -> string { \"r\" } }\n",
       {"QRN5521 `Show` `R` conformance to `Show` is already implemented manually; a conformance must be unique"},
       {}},
      {"record R derives Show, Eq, Show { a: int }\n",
       {"QRN5521 `Show` `R` conformance to `Show` is derived more than once; a conformance must be unique"},
       {{"Eq", "R"}, {"Show", "R"}}},
      {"record Pair<A, B> derives Eq, Show { a: A, b: B }\n",
       {"QRN5022 `Eq` cannot derive `Eq` for generic nominal `Pair` yet; conditional generic conformance is not "
        "defined",
        "QRN5022 `Show` cannot derive `Show` for generic nominal `Pair` yet; conditional generic conformance is not "
        "defined"},
       {}},
      // `Order` does not need `Eq`.
      {"export enum E derives Order { A, B(string) }\n", {}, {{"Order", "E"}}},
  };
  for (const Row& r : rows) {
    Module m = with_version(r.src);
    EXPECT_EQ(m.diagnostics(), r.diagnostics) << r.src;
    EXPECT_EQ(m.former->derived_conformances, r.derived) << r.src;
  }
}

// `Eq<Point>` comes from an impl, so it holds inside the module but stays off the export list.
TEST(Derives, OnlyDerivedConformancesAreExported) {
  Module m = with_version(
      "record Point derives Show { x: int }\n"
      "record Zone derives Eq { x: int }\n"
      "impl Eq<Point> { function equals(a: Point, b: Point) -> bool { true } }\n");
  // The list is compared as a vector, so its order counts: `Eq` of `Zone` comes before `Show` of
  // `Point`, although `Point` is declared first.
  EXPECT_EQ(m.former->exportable_conformances(), (std::vector<Conformance>{{"Eq", "Zone"}, {"Show", "Point"}}));
  EXPECT_TRUE(m.former->conforms("Eq", "Point"));
}

TEST(Derives, JsonSchemaQuestions) {
  // The context is moved into the module below, so the imports have to be entered before that
  // call.
  ModuleContext ctx;
  ctx.imported_records.put("Far", ExportedRecord{"Far", {}, 0});
  ctx.imported_aliases.put("Code", ExportedAlias{Type::prim(PrimKind::Int), 0});
  ctx.ns_records["geo"].put("Point", ExportedRecord{"Point", {}, 0});
  Module m = with_context(
      "record Near { x: int }\n"
      "let a: Far = 0\nlet b: Array<Code> = 0\nlet c: { p: geo.Point } = 0\nlet d: Near | (int) -> Near = 0\n"
      "let e: Local = 0\n",
      std::move(ctx));
  const Former& f = *m.former;
  // The imported type is found directly, as an array's element through an alias, and inside a
  // record field through a namespace. `d` names only the local `Near`, so it stays within the
  // module.
  EXPECT_TRUE(f.json_schema_crosses_module(m.annotation("a")));
  EXPECT_TRUE(f.json_schema_crosses_module(m.annotation("b")));
  EXPECT_TRUE(f.json_schema_crosses_module(m.annotation("c")));
  EXPECT_FALSE(f.json_schema_crosses_module(m.annotation("d")));
  EXPECT_FALSE(f.json_schema_uses_block_alias(m.annotation("e")));
  // The annotation `e` is the same before and after; only the alias frame changes. The answer
  // therefore follows the frames as they stand when the question is asked, and an empty definition
  // under the right name is enough.
  m.former->push_alias_frame();
  m.former->alias_frames.back().put("Local", AliasDef{});
  EXPECT_TRUE(f.json_schema_uses_block_alias(m.annotation("e")));
  EXPECT_FALSE(f.json_schema_uses_block_alias(m.annotation("d")));
}

// The capability walk as written out plainly: recursive, nothing
// remembered. Small generated declaration graphs must get the same verdicts
// from the remembering walk, whatever order the derives ask in.
bool plain_has(const Former& f, Type t, DeriveCapability cap, std::vector<Type>& visiting) {
  // `Order` has no flag of its own: it is the case where both of these are false.
  bool eq = cap == DeriveCapability::Eq, json = cap == DeriveCapability::Json;
  auto all = [&](std::span<const Type> ts) {
    for (Type c : ts)
      if (!plain_has(f, c, cap, visiting)) return false;
    return true;
  };
  switch (t.kind()) {
    // `float` has equality only. The other primitives pass everything, which covers the `int` and
    // `string` that the generator writes.
    case Kind::Prim: return t.prim_kind() != PrimKind::Float || eq;
    case Kind::Ctor:
      // Only the value type is examined, because the generated maps all have `string` keys. A
      // generator with other key types would need a key check here.
      if (t.is_ctor(CtorKind::Map)) return json && all(t.args().subspan(1));
      if (t.is_ctor(CtorKind::Set)) return false;
      // `Option` and `Array` end up here. `Order` refuses them whatever they hold; the other two
      // capabilities depend on the argument.
      return cap != DeriveCapability::Order && all(t.args());
    case Kind::RecordInst: {
      // Meeting a record that is already on the path means recursion, which equality and order
      // accept and JSON refuses. For `record R0 { f0: R0 }` the field pushes `R0`, finds `R0`
      // again inside it, and so answers true for `Eq` and false for `JSON`.
      if (std::find(visiting.begin(), visiting.end(), t) != visiting.end()) return !json;
      // This holds the current path, not everything seen so far. In `{ f0: R1, f1: R1 }` the first
      // `R1` is popped before the second is walked, so JSON does not mistake the repeat for a
      // cycle.
      visiting.push_back(t);
      bool ok = true;
      // After a failed field the remaining ones are skipped by `ok &&` rather than by a return, so
      // the pop below still runs and the caller's path stays intact. Field types are used as
      // declared, since the generated records have no type parameters.
      for (const RecordFieldInfo& field : f.records.find(t.name())->fields) ok = ok && plain_has(f, field.ty, cap, visiting);
      visiting.pop_back();
      return ok;
    }
    default: return false;
  }
}

TEST(Derives, RememberedVerdictsEqualThePlainWalk) {
  uint32_t seed = 12345;
  // The seed is fixed, so a failing round comes back on the next run. The low 16 bits are dropped
  // because the low bits of such a generator repeat after very short periods.
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const prims[] = {"int", "float", "string", "Set<int>"};
  const char* const wraps[] = {"R", "Option<R>", "Array<R>", "Map<string, R>"};
  const std::pair<const char*, DeriveCapability> caps[] = {
      {"Eq", DeriveCapability::Eq}, {"Order", DeriveCapability::Order}, {"JSON", DeriveCapability::Json}};
  for (int round = 0; round < 200; ++round) {
    size_t n = 2 + next(6);
    std::string src;
    for (size_t r = 0; r < n; ++r) {
      src += "record R" + std::to_string(r) + " derives";
      // The clause order rotates with the record and the round. In round 0, `R0` asks for Eq,
      // Order, JSON and `R1` for Order, JSON, Eq, so remembered verdicts get filled in from
      // different starting points.
      for (size_t c = 0; c < 3; ++c) src += std::string(c ? ", " : " ") + caps[(c + r + round) % 3].first;
      src += " {";
      size_t fields = 1 + next(3);
      for (size_t i = 0; i < fields; ++i) {
        // Two fields in three refer to a record, which makes shared members and cycles common.
        std::string ty = next(3) ? std::string(wraps[next(4)]) : prims[next(4)];
        // Only the wrapped forms contain a capital `R`, so primitives pass unchanged. `Array<R>`
        // may become `Array<R3>`; the index may also be the record's own or a later one, which is
        // how cycles arise.
        if (size_t at = ty.find('R'); at != std::string::npos) ty.replace(at, 1, "R" + std::to_string(next(n)));
        src += " f" + std::to_string(i) + ": " + ty + ",";
      }
      src += " }\n";
    }
    Module m = with_version(src);
    for (size_t r = 0; r < n; ++r) {
      std::string name = "R" + std::to_string(r);
      for (const auto& [protocol, cap] : caps) {
        bool want = true;
        for (const RecordFieldInfo& field : m.former->records.find(name)->fields) {
          // Each field starts with an empty path that lacks the record itself. A self-reference is
          // then noticed one level further down, with the same verdict.
          std::vector<Type> visiting;
          want = want && plain_has(*m.former, field.ty, cap, visiting);
        }
        EXPECT_EQ(m.former->conforms(protocol, name), want) << src << name << " " << protocol;
      }
    }
  }
}

// Declarations built to make the walk slow, deep or endless: each must end
// promptly with the right verdicts.
TEST(Derives, HostileDeclarations) {
  {
    // A 64-deep chain, each record holding two of the next: walked once.
    std::string src;
    // A walk that followed every path would reach `C64` 2^64 times from `C0`.
    for (int i = 0; i < 64; ++i)
      src += "record C" + std::to_string(i) + " derives Eq, Order { a: C" + std::to_string(i + 1) + ", b: C" +
             std::to_string(i + 1) + " }\n";
    src += "record C64 { f: float }\n";
    Module m = with_version(src);
    // One `Order` refusal for each of `C0` to `C63`. `Eq` adds none, because floats are
    // comparable, and `C64` derives nothing. The assertion also guards the `front()` below.
    ASSERT_EQ(m.former->diagnostics.size(), 64u);
    EXPECT_EQ(m.diagnostics().front(),
              "QRN5530 `Order` cannot derive `Order` for `C0`: field `a` is not totally orderable");
    EXPECT_TRUE(m.former->conforms("Eq", "C0"));
  }
  {
    // A 1,000-long cycle of records deriving everything.
    std::string src;
    // The modulo closes the ring: the `next` of `R999` is `R0`.
    for (int i = 0; i < 1000; ++i)
      src += "record R" + std::to_string(i) + " derives Eq, Order, Show, JSON { n: int, next: R" +
             std::to_string((i + 1) % 1000) + " }\n";
    Module m = with_version(src);
    EXPECT_EQ(m.former->diagnostics.size(), 1000u);  // JSON cannot encode the cycle
    EXPECT_TRUE(m.former->conforms("Order", "R999"));
    EXPECT_FALSE(m.former->conforms("JSON", "R0"));
  }
  {
    // A chain far deeper than any call stack would take.
    std::string src;
    // None of the chain's records derives anything, so the question from `Top` has to cross all of
    // them in one go to reach the `Set` at the bottom.
    for (int i = 0; i < 20000; ++i) src += "record D" + std::to_string(i) + " { next: D" + std::to_string(i + 1) + " }\n";
    src += "record D20000 { s: Set<int> }\nrecord Top derives Eq, JSON { d: D0 }\n";
    Module m = with_version(src);
    // The refusal names the field `d` of `Top` itself, not the distant record that holds the
    // `Set`.
    EXPECT_EQ(m.diagnostics(), (Lines{"QRN5530 `Eq` cannot derive `Eq` for `Top`: field `d` has a non-comparable type",
                                      "QRN5530 `JSON` cannot derive `JSON` for `Top`: field `d` cannot round-trip "
                                      "through JSON"}));
  }
  {
    // Each step asks for a bigger instance of the same declaration.
    Module m = with_version("record G<T> { v: T, next: Option<G<Array<T>>> }\nrecord U derives Eq { g: G<int> }\n");
    // `G<int>` leads to `G<Array<int>>`, then `G<Array<Array<int>>>`, and so on. No instance ever
    // repeats, so looking for the same type on the path would not end the walk. It ends in a
    // refusal, although each member met on the way is comparable.
    EXPECT_EQ(m.diagnostics(), (Lines{"QRN5530 `Eq` cannot derive `Eq` for `U`: field `g` has a non-comparable type"}));
  }
  {
    // Wide declarations: 10,000 fields, 10,000 protocol methods and
    // hundreds of impls of one protocol.
    std::string src = "record Wide derives Eq, Order, JSON {";
    // The float comes last, so `Order` and `JSON` are refused only after 10,000 fields that pass.
    for (int i = 0; i < 10000; ++i) src += " f" + std::to_string(i) + ": int,";
    src += " last: float }\nprotocol Many {\n";
    for (int i = 0; i < 10000; ++i) src += "  function m" + std::to_string(i) + "(v: Self) -> int\n";
    src += "}\nprotocol One { function one(v: Self) -> int }\n";
    for (int i = 0; i < 300; ++i) {
      // Each impl gets a record of its own, so none of them clash.
      std::string t = "T" + std::to_string(i);
      src += "record " + t + " { x: int }\nimpl One<" + t + "> { function one(v: " + t + ") -> int { 1 } }\n";
    }
    Module m = with_version(src);
    EXPECT_EQ(m.diagnostics(),
              (Lines{"QRN5530 `Order` cannot derive `Order` for `Wide`: field `last` is not totally orderable",
                     "QRN5530 `JSON` cannot derive `JSON` for `Wide`: field `last` cannot round-trip through JSON"}));
    EXPECT_EQ(m.former->protocol("Many")->size(), 10000u);
    EXPECT_EQ(m.former->protocol_impls.size(), 300u);
  }
}

}  // namespace
}  // namespace quarn::check
