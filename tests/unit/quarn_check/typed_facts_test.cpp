// What finishing adds to the typed form besides nodes: a typed call per call
// plan of every ordinary module, and the byte-layout facts of records of
// `Bytes` and `ByteBuffer` fields.
#include <gtest/gtest.h>

#include <memory>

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
    EXPECT_EQ(c.module, "main");
    EXPECT_EQ(text(c.callee_span), "f");
    EXPECT_FALSE(c.target_identity);
    EXPECT_EQ(c.ambient, typed.types.has_hole(c.callee_type) || typed.types.has_hole(c.result_type));
    EXPECT_EQ(c.plan.span, c.call_span);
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
    order.push_back(c.module + ":" + src.substr(c.call_span.lo, c.call_span.hi - c.call_span.lo));
  }
  // The curried call and its callee call start together: the shorter first.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha:k(3)", "zeta:h(1)", "zeta:h(1)(2)"}));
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
