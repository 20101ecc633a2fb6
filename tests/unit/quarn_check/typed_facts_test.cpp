// What finishing adds to the typed form besides nodes: a typed call per call
// plan of every ordinary module, and the byte-layout facts of records of
// `Bytes` and `ByteBuffer` fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

// Modules parsed on the current line and kept alive for the check.
struct Parsed {
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<syntax::Program>> programs;
  std::vector<UnitModule> modules;

  void add(std::string name, std::string text, bool is_extern = false) {
    texts.push_back(std::make_unique<std::string>(std::move(text)));
    auto parsed = parser::parse_with_options(diag::FileId{static_cast<uint32_t>(texts.size() - 1)}, *texts.back(),
                                             syntax::LangVersion::V5_11);
    EXPECT_TRUE(parsed.diagnostics.empty()) << *texts.back();
    programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
    modules.push_back(UnitModule{std::move(name), std::nullopt, *texts.back(), programs.back().get(),
                                 modules.empty(), is_extern});
  }
  hir::TypedUnit typed() {
    link_imports_by_name(modules);
    CheckOutput out = check_unit_with_version(modules, syntax::LangVersion::V5_11, true);
    EXPECT_TRUE(out.diagnostics.empty()) << out.diagnostics.front().message;
    EXPECT_TRUE(out.typed);
    return out.typed ? std::move(*out.typed) : hir::TypedUnit{};
  }
};

TEST(TypedCalls, OnePerPlanOfEveryOrdinaryModuleSorted) {
  Parsed unit;
  unit.add("main", "let xs = [1, 2]\nlet n = xs.length\nfunction f(a: int) { a }\nlet m = f(f(1))\n");
  unit.add("ext", "export function g() { 1 }\nlet q = g()\n", true);
  hir::TypedUnit typed = unit.typed();
  ASSERT_EQ(typed.calls.size(), 2u);
  const std::string& src = *unit.texts[0];
  auto text = [&](diag::Span s) { return src.substr(s.lo, s.hi - s.lo); };
  // Sorted by call span: the outer call first.
  EXPECT_EQ(text(typed.calls[0].call_span), "f(f(1))");
  EXPECT_EQ(text(typed.calls[1].call_span), "f(1)");
  for (const hir::TypedCall& c : typed.calls) {
    EXPECT_EQ(typed.module_of(c), "main");
    EXPECT_EQ(text(c.callee_span), "f");
    EXPECT_FALSE(typed.target_identity_of(c));
    EXPECT_EQ(c.ambient, typed.types.has_hole(c.callee_type) || typed.types.has_hole(c.result_type));
    EXPECT_EQ(typed.plan_of(c).span, c.call_span);
  }
}

TEST(TypedCalls, SortedByModuleNameThenStartThenEnd) {
  Parsed unit;
  unit.add("zeta", "function h(a: int) -> (int) -> int { (b: int) => a + b }\nlet r = h(1)(2)\n");
  unit.add("alpha", "function k(a: int) -> int { a }\nlet s = k(3)\n");
  hir::TypedUnit typed = unit.typed();
  std::vector<std::string> order;
  for (const hir::TypedCall& c : typed.calls) {
    const std::string& src = *unit.texts[c.call_span.file.value];
    order.push_back(std::string(typed.module_of(c)) + ":" + src.substr(c.call_span.lo, c.call_span.hi - c.call_span.lo));
  }
  // The curried call and its callee call start together: the shorter first.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha:k(3)", "zeta:h(1)", "zeta:h(1)(2)"}));
}

// The unit keeps every call's plan in shared lists: each plan read back is
// the one the module's syntax gives, whatever its shape, and every call
// reads its own run.
TEST(TypedCalls, PlansReadBackWholeFromTheUnitsSharedLists) {
  const std::string src =
      "function add(a: int, b: int = 2, ...rest: int) -> int { a + b }\n"
      "function twice(n: int) -> int { n * 2 }\n"
      "let xs = [3, 1, 2]\n"
      "let a = add(1, b: 5) + add(2, 3, 4, 5)\n"
      "let b = 1 |> add(_, 7) |> twice\n"
      "let c = xs.map((x: int) => twice(x)).filter((x: int) => x > 2)\n"
      "let d = \"a,b\".split(\",\") |> map((w) => w.trim())\n"
      "let e: Option<int> = Some(add(1, 2, ...xs))\n";
  Parsed unit;
  unit.add("main", src);
  hir::TypedUnit typed = unit.typed();
  std::vector<hir::CallPlan> want = hir::collect_call_plans(*unit.programs[0], src);
  auto by_span = [](const hir::CallPlan& a, const hir::CallPlan& b) {
    return std::tie(a.span.lo, a.span.hi) < std::tie(b.span.lo, b.span.hi);
  };
  std::stable_sort(want.begin(), want.end(), by_span);
  ASSERT_EQ(typed.calls.size(), want.size());
  ASSERT_GE(want.size(), 12u);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(typed.plan_of(typed.calls[i]), want[i]) << src.substr(want[i].span.lo, want[i].span.hi - want[i].span.lo);
    EXPECT_EQ(typed.calls[i].callee_span, want[i].callee_span);
  }
  // Method names are kept once however many calls name them.
  EXPECT_EQ(std::count(typed.call_texts.begin(), typed.call_texts.end(), "map"), 1);
}

TEST(TypedCalls, TargetIdentitiesAreSetReplacedAndCleared) {
  hir::TypedUnit typed;
  hir::CallPlan plan;
  plan.span = diag::Span{diag::FileId{0}, 0, 4};
  typed.push_call(0, plan);
  typed.push_call(0, plan);
  EXPECT_FALSE(typed.target_identity_of(typed.calls[0]));
  typed.set_target_identity(typed.calls[0], "builtin::print");
  typed.set_target_identity(typed.calls[1], "builtin::print");
  EXPECT_EQ(typed.target_identity_of(typed.calls[1]), "builtin::print");
  EXPECT_EQ(typed.calls[0].target_identity, typed.calls[1].target_identity);
  typed.set_target_identity(typed.calls[1], "source:0:1:5");
  EXPECT_EQ(typed.target_identity_of(typed.calls[0]), "builtin::print");
  EXPECT_EQ(typed.target_identity_of(typed.calls[1]), "source:0:1:5");
  typed.set_target_identity(typed.calls[0], std::nullopt);
  EXPECT_FALSE(typed.target_identity_of(typed.calls[0]));
}

struct ByteCase {
  std::string src;
  size_t params, projections;
  hir::MonoTy kind;
};

TEST(ByteFacts, RecordParametersAndTopLevelProjections) {
  auto use_as = [](std::string annotation) {
    return "function send(p: Packet, n: int) -> int {\n  let body: " + annotation +
           " = p.data\n  let count = p.size\n  n }\n";
  };
  const std::string use = use_as("Bytes");
  // The binding must be typed with the field's representation.
  const ByteCase cases[] = {
      {"record Packet { size: int, data: Bytes }\n" + use, 1, 1, hir::MonoTy::BytesHandle},
      {"record Packet { size: int, data: ByteBuffer }\n" + use_as("ByteBuffer"), 1, 1, hir::MonoTy::ByteBufferHandle},
      // A binding held otherwise than its field is no projection.
      {"record Packet { size: int, data: ByteBuffer }\n" + use_as("ByteBuffer | Bytes"), 1, 0,
       hir::MonoTy::ByteBufferHandle},
      // A record declared after its user, exported, still counts.
      {use + "export record Packet { size: int, data: Bytes }\n", 1, 1, hir::MonoTy::BytesHandle},
      // An option of Bytes is not a byte field.
      {"record Packet { size: int, data: Option<Bytes> }\n" + use_as("Option<Bytes>"), 0, 0, hir::MonoTy::BytesHandle},
      // A generic function gives nothing.
      {"record Packet { size: int, data: Bytes }\nfunction send<T>(p: Packet, n: T) -> T {\n  let body = p.data\n  n }\n",
       0, 0, hir::MonoTy::BytesHandle},
      // A projection inside a nested block is not searched.
      {"record Packet { size: int, data: Bytes }\nfunction send(p: Packet) -> int {\n  if true { let body = p.data }\n  1 }\n",
       1, 0, hir::MonoTy::BytesHandle},
  };
  for (const ByteCase& c : cases) {
    Parsed unit;
    unit.add("main", c.src);
    hir::TypedUnit typed = unit.typed();
    ASSERT_EQ(typed.byte_record_params.size(), c.params) << c.src;
    ASSERT_EQ(typed.byte_projections.size(), c.projections) << c.src;
    if (c.params) {
      const hir::TypedByteRecordParam& p = typed.byte_record_params[0];
      EXPECT_EQ(p.parameter, "p");
      EXPECT_EQ(p.record, "Packet");
      ASSERT_EQ(p.fields.size(), 1u);
      EXPECT_EQ(p.fields[0].name, "data");
      EXPECT_EQ(p.fields[0].kind, c.kind);
    }
    if (c.projections) {
      const hir::TypedByteProjection& b = typed.byte_projections[0];
      EXPECT_EQ(b.binding, "body");
      EXPECT_EQ(b.field, "data");
      EXPECT_EQ(b.kind, c.kind);
      EXPECT_EQ(c.src.substr(b.value_span.lo, b.value_span.hi - b.value_span.lo), "p.data");
      EXPECT_EQ(c.src.substr(b.binding_span.lo, b.binding_span.hi - b.binding_span.lo), "body");
    }
  }
}

}  // namespace
}  // namespace quarn::check
