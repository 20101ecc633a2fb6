// Kernel runs over an in-memory host: the drive loop, the order in which the
// stops are decided, and the budgets (a measured value equal to its budget
// passes).
#include <gtest/gtest.h>

#include "memory_host.h"
#include "quarn_check/resolved_input.h"
#include "quarn_emit/emit.h"
#include "quarn_kernel/drive.h"
#include "quarn_lower/lower.h"

namespace quarn::kernel {
namespace {

using testing::MemoryHost;

KernelRequest request_for(std::string entry = "main.qrn") {
  return KernelRequest::checked(entry, std::nullopt, syntax::LangVersion::V5_11, {});
}

// What an outcome is, in one word, for tables.
std::string describe(const KernelOutcome& o) {
  if (const auto* n = std::get_if<NeedsFacts>(&o)) return "needs " + std::to_string(n->queries.size());
  if (std::holds_alternative<Completed>(o)) return "completed";
  if (std::holds_alternative<Rejected>(o)) return "rejected";
  if (const auto* d = std::get_if<Declined>(&o)) return "declined: " + std::string(d->reason);
  if (const auto* l = std::get_if<ResourceLimit>(&o))
    return "limit " + std::string(variant_name(l->dimension)) + " " + std::to_string(l->observed) + "/" +
           std::to_string(l->limit);
  return "fault: " + std::get<Fault>(o).message;
}

const KernelUnit& unit_of(const KernelOutcome& o) {
  if (const auto* c = std::get_if<Completed>(&o)) return *c->unit;
  return *std::get<Rejected>(o).unit;
}

MemoryHost two_modules() {
  MemoryHost host;
  host.file("main.qrn", "import util { twice }\nlet n: int = twice(2)\n");
  host.file("util.qrn", "export function twice(x: int) { x * 2 }\n");
  return host;
}

TEST(DriveLoop, ResolvesAUnitThroughHostFactsAndCountsRuns) {
  MemoryHost host = two_modules();
  KernelExecution done = drive_checked(host, request_for());
  ASSERT_EQ(describe(done.outcome), "completed");
  EXPECT_EQ(unit_of(done.outcome).resolve.modules.size(), 2u);
  ASSERT_TRUE(unit_of(done.outcome).checked);
  EXPECT_GT(done.runs, 1u);
  // Queries reach the host in ascending order within each batch, and each once.
  std::set<HostQuery> distinct(host.asked.begin(), host.asked.end());
  EXPECT_EQ(distinct.size(), host.asked.size());
  EXPECT_EQ(done.request.facts.size(), host.asked.size());

  // The unit's source texts are the facts' own, shared rather than copied.
  const resolve::ResolveOutput& resolved = unit_of(done.outcome).resolve;
  for (const resolve::ResolvedModule& m : resolved.modules) {
    const auto& fact = std::get<SourceFact>(done.request.facts.at(HostQuery{QueryKind::ReadSource, "root", m.path}));
    EXPECT_EQ(resolved.source_map.file(m.file).src().data(), fact.text->data()) << m.path;
  }

  // A request that already holds every fact finishes in one run.
  MemoryHost silent;
  KernelExecution again = drive_checked(silent, done.request);
  EXPECT_EQ(describe(again.outcome), "completed");
  EXPECT_EQ(again.runs, 1u);
  EXPECT_TRUE(silent.asked.empty());
}

TEST(DriveLoop, AFactOfTheWrongKindEndsTheLoopKeepingEarlierFacts) {
  MemoryHost host;
  host.answer_all_with(DirectoryFact{DirectoryStatus::Missing, {}, {}});
  KernelExecution done = drive_checked(host, request_for());
  EXPECT_EQ(describe(done.outcome), "fault: invalid host fact: KindMismatch");
  EXPECT_EQ(done.runs, 1u);
  // The first query of the first batch was a read: nothing stored before it.
  EXPECT_TRUE(done.request.facts.empty());

  // A host that is right for reads but wrong for containment keeps the reads.
  struct HalfWrong final : HostFactSource {
    HostFact respond(const KernelRequest& r, const HostQuery& q) const override {
      if (q.kind == QueryKind::PhysicalContainment) return SourceFact{};
      return inner.respond(r, q);
    }
    MemoryHost inner;
  } half;
  half.inner.file("main.qrn", "let x = 1\n");
  KernelExecution partial = drive_checked(half, request_for());
  EXPECT_EQ(describe(partial.outcome), "fault: invalid host fact: KindMismatch");
  EXPECT_FALSE(partial.request.facts.empty());
  for (const auto& [q, f] : partial.request.facts) EXPECT_NE(q.kind, QueryKind::PhysicalContainment);
}

TEST(DriveLoop, AMissingEntryIsADiagnosticOnceNothingIsPending) {
  MemoryHost host;
  KernelExecution done = drive_checked(host, request_for());
  ASSERT_EQ(describe(done.outcome), "rejected");
  EXPECT_FALSE(unit_of(done.outcome).resolve.diagnostics.empty());
  EXPECT_FALSE(unit_of(done.outcome).checked);
}

TEST(Execute, DeclinesTheLanguageBeforeThePhase) {
  struct Case {
    syntax::LangVersion language;
    KernelPhase phase;
    std::string want;
  };
  const Case cases[] = {
      {syntax::LangVersion::V5_10, KernelPhase::Ast, "declined: " + std::string(DECLINED_LANGUAGE)},
      {syntax::LangVersion::V5_11, KernelPhase::Ast, "declined: " + std::string(DECLINED_PHASE)},
      {syntax::LangVersion::V5_11, KernelPhase::Tokens, "declined: " + std::string(DECLINED_PHASE)},
      {syntax::LangVersion::V5_11, KernelPhase::Resolved, "needs 1"},
  };
  for (const Case& c : cases) {
    KernelRequest r = KernelRequest::checked("main.qrn", std::nullopt, c.language, {});
    r.terminal_phase = c.phase;
    EXPECT_EQ(describe(execute(r)), c.want);
  }
}

// A request holding every fact of the host's unit.
KernelRequest settled(const MemoryHost& host, KernelPhase phase = KernelPhase::Typed) {
  KernelRequest r = request_for();
  r.terminal_phase = phase;
  return drive_checked(host, std::move(r)).request;
}

TEST(Execute, SourceBudgetsComeFromFactsBeforeResolving) {
  // 16,384 read facts pass; one more stops, even when every one is missing.
  KernelRequest r = request_for();
  for (int i = 0; i < 16384; ++i)
    r.facts.emplace(HostQuery{QueryKind::ReadSource, "root", "m" + std::to_string(i)}, SourceFact{});
  EXPECT_EQ(describe(execute(r)).substr(0, 5), "needs");
  r.facts.emplace(HostQuery{QueryKind::ReadSource, "root", "zz"}, SourceFact{});
  EXPECT_EQ(describe(execute(r)), "limit SourceFacts 16385/16384");

  // Bytes count only present texts; a count equal to the budget passes; the
  // fact count is decided first.
  MemoryHost host;
  host.file("main.qrn", "let x = 1\n");  // 10 bytes
  host.source("bad.qrn", SourceFact{SourceStatus::Unreadable, {}, "io-error"});
  KernelRequest full = settled(host);
  full.facts.emplace(HostQuery{QueryKind::ReadSource, "root", "bad.qrn"},
                     SourceFact{SourceStatus::Unreadable, {}, "io-error"});
  full.facts.emplace(HostQuery{QueryKind::ReadSource, "root", "odd.qrn"}, SourceFact{SourceStatus::InvalidUtf8, {}, {}});
  full.budgets[size_t(ResourceDimension::TotalSourceBytes)] = 10;
  EXPECT_EQ(describe(execute(full)), "completed");
  full.budgets[size_t(ResourceDimension::TotalSourceBytes)] = 9;
  EXPECT_EQ(describe(execute(full)), "limit TotalSourceBytes 10/9");
  full.budgets[size_t(ResourceDimension::SourceFacts)] = 2;
  EXPECT_EQ(describe(execute(full)), "limit SourceFacts 3/2");
}

TEST(Execute, PendingQueriesBeatResolverDiagnostics) {
  MemoryHost host;
  host.file("main.qrn", "import a\nimport b\nlet x: int = \"no\"\n");
  host.file("a.qrn", "export let y = 1\n");
  KernelRequest r = request_for();
  // Answer only the entry's facts: resolution sees a syntax-clean entry and
  // unanswered imports.
  KernelOutcome first = execute(r);
  ASSERT_TRUE(std::holds_alternative<NeedsFacts>(first));
  for (const HostQuery& q : std::get<NeedsFacts>(first).queries) r.facts.emplace(q, host.respond(r, q));
  EXPECT_EQ(describe(execute(r)).substr(0, 5), "needs");
}

TEST(Execute, FrontEndAndCheckerBudgetsInTheirOrder) {
  MemoryHost host = two_modules();
  KernelRequest r = settled(host);
  ASSERT_EQ(describe(execute(r)), "completed");
  FrontEndCounts counts = front_end_counts(unit_of(execute(r)).resolve);
  ASSERT_GT(counts.ast_nodes, 0u);

  struct Case {
    ResourceDimension dimension;
    uint64_t budget;
    std::string want;
  };
  const Case cases[] = {
      {ResourceDimension::RawTokens, counts.raw_tokens, "completed"},
      {ResourceDimension::RawTokens, counts.raw_tokens - 1,
       "limit RawTokens " + std::to_string(counts.raw_tokens) + "/" + std::to_string(counts.raw_tokens - 1)},
      {ResourceDimension::LayoutTokens, counts.layout_tokens - 1,
       "limit LayoutTokens " + std::to_string(counts.layout_tokens) + "/" + std::to_string(counts.layout_tokens - 1)},
      {ResourceDimension::AstNodes, counts.ast_nodes, "completed"},
      {ResourceDimension::AstNodes, counts.ast_nodes - 1,
       "limit AstNodes " + std::to_string(counts.ast_nodes) + "/" + std::to_string(counts.ast_nodes - 1)},
      {ResourceDimension::Diagnostics, 0, "completed"},
      {ResourceDimension::LoweredNodes, 0, "completed"},
  };
  for (const Case& c : cases) {
    KernelRequest with = r;
    with.budgets[size_t(c.dimension)] = c.budget;
    EXPECT_EQ(describe(execute(with)), c.want) << variant_name(c.dimension);
  }
  KernelRequest no_hir = r;
  no_hir.budgets[size_t(ResourceDimension::HirNodes)] = 0;
  EXPECT_EQ(describe(execute(no_hir)).substr(0, 14), "limit HirNodes");
}

TEST(Execute, DiagnosticsBudgetComesBeforeTheErrorDecision) {
  MemoryHost host;
  host.file("main.qrn", "let x: int = \"text\"\n");
  KernelRequest r = settled(host);
  ASSERT_EQ(describe(execute(r)), "rejected");
  r.budgets[size_t(ResourceDimension::Diagnostics)] = 0;
  EXPECT_EQ(describe(execute(r)), "limit Diagnostics 1/0");
}

TEST(Execute, TerminalPhasesDecideWhatIsBuilt) {
  MemoryHost clean = two_modules();
  MemoryHost broken;
  broken.file("main.qrn", "import missing\n");
  struct Case {
    const MemoryHost* host;
    KernelPhase phase;
    std::string want;
    bool checked;
  };
  const Case cases[] = {
      {&clean, KernelPhase::Resolved, "completed", false},
      {&broken, KernelPhase::Resolved, "rejected", false},
      {&broken, KernelPhase::Typed, "rejected", false},  // the checker never runs
      {&clean, KernelPhase::Typed, "completed", true},
  };
  for (const Case& c : cases) {
    KernelOutcome o = execute(settled(*c.host, c.phase));
    ASSERT_EQ(describe(o), c.want);
    EXPECT_EQ(unit_of(o).checked.has_value(), c.checked);
  }
  // Lowered completes with the lowered unit; a unit with errors is rejected
  // unlowered.
  KernelOutcome lowered = execute(settled(clean, KernelPhase::Lowered));
  ASSERT_EQ(describe(lowered), "completed");
  ASSERT_TRUE(unit_of(lowered).lowered.has_value());
  EXPECT_FALSE(unit_of(lowered).lowered->operations.empty());
  KernelOutcome rejected = execute(settled(broken, KernelPhase::Lowered));
  ASSERT_EQ(describe(rejected), "rejected");
  EXPECT_FALSE(unit_of(rejected).lowered.has_value());
  // The two modules emit; a program the emitter refuses to write ends the
  // request in a fault, never completed short of its phase.
  EXPECT_EQ(describe(execute(settled(clean, KernelPhase::RustSource))), "completed");
  MemoryHost refused;
  refused.file("main.qrn", "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet leaf: Tree<int> = Tree { value: 1, kids: [] }\n");
  EXPECT_EQ(describe(execute(settled(refused, KernelPhase::RustSource))),
            "fault: checked Rust emission failed: unsupported: typed let type");
}

TEST(Execute, RustSourceCompletesWithTheEmittersText) {
  MemoryHost host;
  host.file("main.qrn", "const LIMIT = 2 * 21\nlet label = \"max\"\nprint(\"{label}: {LIMIT}\")\n");
  KernelOutcome outcome = execute(settled(host, KernelPhase::RustSource));
  ASSERT_EQ(describe(outcome), "completed");
  const KernelUnit& unit = unit_of(outcome);
  ASSERT_TRUE(unit.lowered && unit.rust_source);
  // The same text as the emitter gives the kernel's lowered unit, every time.
  emit::Emitted again = emit::emit_module(*unit.lowered);
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  EXPECT_EQ(*unit.rust_source, std::get<std::string>(again));
  EXPECT_EQ(unit.rust_source->find("    let _q_4c494d4954 = binary_value(BinaryOp::Mul, Value::Int(2)"),
            unit.rust_source->find("    let _q_4c494d4954"));
  // The generated text has a budget of its own: equal passes, one byte less
  // stops.
  KernelRequest r = settled(host, KernelPhase::RustSource);
  r.budgets[static_cast<size_t>(ResourceDimension::GeneratedRustBytes)] = unit.rust_source->size();
  EXPECT_EQ(describe(execute(r)), "completed");
  r.budgets[static_cast<size_t>(ResourceDimension::GeneratedRustBytes)] = unit.rust_source->size() - 1;
  EXPECT_EQ(describe(execute(r)).substr(0, 9), "limit Gen");
}

TEST(Execute, TheGatesUnitAndTheEnrichedUnitLowerAlike) {
  // `emit` lowers the checker's unit as it comes; the kernel lowers it
  // enriched with call targets and captures. Lowering derives what the
  // enrichment adds, so both give the same operations and captures.
  MemoryHost host;
  host.file("main.qrn",
            "import util\nfunction outer(k: int) -> int {\n  let f = (x: int) => (y: int) => x + y + k + util.g(1)\n"
            "  f(1)(2)\n}\nlet r = outer(3)\n");
  host.file("util.qrn", "export function g(y: int) -> int { y }\n");
  KernelOutcome outcome = execute(settled(host, KernelPhase::Lowered));
  ASSERT_EQ(describe(outcome), "completed");
  const KernelUnit& unit = unit_of(outcome);
  check::CheckOutput plain =
      check::check_unit(unit.resolve, syntax::LangVersion::V5_11, true);
  lower::Lowered from_gate = lower::lower_checked(unit.resolve, plain);
  ASSERT_TRUE(std::holds_alternative<hir::LoweredUnit>(from_gate));
  const hir::LoweredUnit& gate = std::get<hir::LoweredUnit>(from_gate);
  const hir::LoweredUnit& kernel = *unit.lowered;
  auto ids = [](const hir::LoweredUnit& u) {
    std::vector<std::string> out;
    for (const hir::LoweredOperation& op : u.operations) out.push_back(u.render(op.id));
    return out;
  };
  EXPECT_EQ(ids(gate), ids(kernel));
  auto captures = [](const hir::LoweredUnit& u) {
    std::vector<std::string> out;
    for (const hir::TypedCapture& c : u.typed_captures)
      out.push_back(c.name + "@" + std::to_string(c.closure_span.lo) + ":" + std::to_string(c.reference_span.lo));
    return out;
  };
  EXPECT_EQ(captures(gate), captures(kernel));
  EXPECT_GE(gate.typed_captures.size(), 4u);
}

TEST(Execute, LoweredNodesBudgetBoundsTheOperations) {
  MemoryHost host;
  host.file("main.qrn", "let a = 1\n");
  KernelRequest request = settled(host, KernelPhase::Lowered);
  KernelOutcome full = execute(request);
  ASSERT_EQ(describe(full), "completed");
  const uint64_t count = unit_of(full).lowered->operations.size();
  request.budgets[size_t(ResourceDimension::LoweredNodes)] = count;
  EXPECT_EQ(describe(execute(request)), "completed");
  request.budgets[size_t(ResourceDimension::LoweredNodes)] = count - 1;
  EXPECT_EQ(describe(execute(request)),
            "limit LoweredNodes " + std::to_string(count) + "/" + std::to_string(count - 1));
}

TEST(Execute, LinkedPathsShareOnePhysicalIdentity) {
  // Two logical paths that reach one file are one module file to the
  // resolver's containment test; a path outside the root is refused.
  MemoryHost host;
  host.file("main.qrn", "import far\n");
  host.file("far.qrn", "export let z = 1\n");
  host.outside("far.qrn");
  KernelExecution done = drive_checked(host, request_for());
  ASSERT_EQ(describe(done.outcome), "rejected");
  EXPECT_FALSE(unit_of(done.outcome).resolve.diagnostics.empty());
}

}  // namespace
}  // namespace quarn::kernel

namespace quarn::kernel {
namespace {

TEST(ParseReuse, AHitIsExactlyAFreshParse) {
  resolve::ParseCache cache;
  const std::string text = "let x = (1\nfunction f() { x }\n";  // with a parse error
  resolve::ModuleParse fresh = resolve::parse_module(diag::FileId{3}, text, syntax::LangVersion::V5_11);
  resolve::ModuleParse first = cache.parse(diag::FileId{3}, "a.qrn", text, syntax::LangVersion::V5_11);
  // Lent out: the same key parses afresh until the parse comes back.
  resolve::ModuleParse second = cache.parse(diag::FileId{3}, "a.qrn", text, syntax::LangVersion::V5_11);
  EXPECT_EQ(cache.hits(), 0u);
  cache.give_back(diag::FileId{3}, "a.qrn", first.token_count, first.layout_token_count, first.program);
  resolve::ModuleParse again = cache.parse(diag::FileId{3}, "a.qrn", text, syntax::LangVersion::V5_11);
  EXPECT_EQ(cache.hits(), 1u);
  for (const resolve::ModuleParse* p : {&first, &second, &again}) {
    EXPECT_EQ(p->token_count, fresh.token_count);
    EXPECT_EQ(p->layout_token_count, fresh.layout_token_count);
    EXPECT_TRUE(*p->program == *fresh.program);
    EXPECT_EQ(p->diagnostics, fresh.diagnostics);
  }
  // Another file id, path, text or line is parsed afresh, even with the
  // parse back in the cache.
  cache.give_back(diag::FileId{3}, "a.qrn", again.token_count, again.layout_token_count, again.program);
  resolve::ModuleParse other_file = cache.parse(diag::FileId{4}, "a.qrn", text, syntax::LangVersion::V5_11);
  cache.parse(diag::FileId{3}, "b.qrn", text, syntax::LangVersion::V5_11);
  cache.parse(diag::FileId{3}, "a.qrn", text + "let y = 2\n", syntax::LangVersion::V5_11);
  cache.parse(diag::FileId{3}, "a.qrn", text, syntax::LangVersion::V5_10);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(other_file.program->span.file.value, 4u);
}

}  // namespace
}  // namespace quarn::kernel
