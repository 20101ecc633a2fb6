// The kernel's run: budgets, resolution over host facts, front-end counts,
// checking and enrichment, lowering, in the order that decides which stop
// wins.
#include "quarn_kernel/execute.h"

#include "quarn_check/resolved_input.h"
#include "quarn_emit/emit.h"
#include "quarn_kernel/enrich.h"
#include "quarn_kernel/fact_provider.h"
#include "quarn_kernel/rows.h"
#include "quarn_kernel/source_identity.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/resolve.h"

namespace quarn::kernel {

// Runs one request through resolution, front-end counting, checking, lowering and emission, and
// returns at the first stage that settles the outcome. A stage's budget is tested once its count
// is known and before the next stage begins, so an earlier limit hides later ones. When the
// resolver asked for facts the request lacks, the run ends with those queries, so that a later run
// can resume with the answers stored. Results gather in one heap-allocated unit that Completed and
// Rejected hand over, while the other outcomes drop it. RunReuse carries the resolution session
// and the source totals between such runs.
std::string_view as_str(CheckStatus status) {
  switch (status) {
    case CheckStatus::NotRun: return "not-run";
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::NotApplicable: return "not-applicable";
  }
  return "";
}

BootstrapProvenance BootstrapProvenance::current_stage0() {
  BootstrapProvenance p;
  p.language_mode = "quarn-" + std::string(syntax::as_str(syntax::LangVersion::V5_11));
  p.product_version = "5.11.0";
  p.engine = "rust-stage0";
  p.default_engine = "rust-stage0";
  return p;
}

FrontEndCounts front_end_counts(const resolve::ResolveOutput& unit) { return front_end_counts(unit, true); }

FrontEndCounts front_end_counts(const resolve::ResolveOutput& unit, bool count_ast_nodes) {
  FrontEndCounts counts;
  for (const resolve::ResolvedModule& m : unit.modules) {
    counts.raw_tokens += m.token_count;
    counts.layout_tokens += m.layout_token_count;
    if (!count_ast_nodes) continue;
    // Counting builds no rows, so the source id and text are never read.
    AstProjector projector(std::string(), std::string_view(), false);
    projector.program(*m.program);
    counts.ast_nodes += projector.node_count();
  }
  return counts;
}

namespace {

std::optional<ResourceLimit> over(const KernelRequest& request, ResourceDimension d, uint64_t observed) {
  // Reaching the limit is allowed: with a limit of 10, 10 observed passes and 11 gives a
  // ResourceLimit holding both numbers.
  uint64_t limit = request.budget(d);
  if (observed > limit) return ResourceLimit{limit, observed, d};
  return std::nullopt;
}

}  // namespace

void RunReuse::stored(const HostFact& fact) {
  // Facts of all kinds are counted, not just sources, because `execute` compares `counted` with
  // the size of the whole fact map.
  ++counted;
  if (const SourceFact* source = std::get_if<SourceFact>(&fact)) {
    ++source_facts;
    if (source->status == SourceStatus::Present) source_bytes += source->size();
  }
}

KernelOutcome execute(const KernelRequest& request) { return execute(request, nullptr); }

KernelOutcome execute(const KernelRequest& request, RunReuse* reuse) {
  if (request.language != syntax::LangVersion::V5_11) return Declined{DECLINED_LANGUAGE};
  // The comparisons of phases here and below rely on the enumerators being declared in pipeline
  // order.
  if (request.terminal_phase < KernelPhase::Resolved) return Declined{DECLINED_PHASE};

  // The source budgets come from the stored facts alone, before anything is
  // parsed.
  RunReuse fresh;
  RunReuse& totals = reuse ? *reuse : fresh;
  // Totals kept for 5 facts against a request holding 7 are recounted from zero; equal counts are
  // taken as already up to date.
  if (totals.counted != request.facts.size()) {
    totals.source_facts = totals.source_bytes = totals.counted = 0;
    for (const auto& [query, fact] : request.facts) totals.stored(fact);
  }
  if (auto limit = over(request, ResourceDimension::SourceFacts, totals.source_facts)) return *limit;
  if (auto limit = over(request, ResourceDimension::TotalSourceBytes, totals.source_bytes)) return *limit;

  // A resolution that saw an unanswered question is never used, whatever it
  // reported.
  auto unit = std::make_unique<KernelUnit>();
  {
    FactProvider provider(request);
    const std::string_view entry = request.entry;
    const std::string_view root = request.mounts.front().logical_root;
    if (reuse) {
      std::optional<resolve::ResolveOutput> resolved =
          reuse->resolution.resolve(provider, entry, root, syntax::LangVersion::V5_11);
      if (resolved) unit->resolve = std::move(*resolved);
    } else {
      unit->resolve = resolve::resolve_with_version(provider, entry, root, syntax::LangVersion::V5_11);
    }
    // This must come before anything reads the resolution: the provider answers a missing fact as
    // if the file were absent, so errors found meanwhile may be false.
    if (provider.has_pending()) return NeedsFacts{provider.take_pending()};
  }
  unit->provenance = BootstrapProvenance::current_stage0();
  const resolve::ResolveOutput& resolved = unit->resolve;

  // Counting the syntax-tree nodes walks every tree: a budget no count can
  // pass needs none.
  const bool count_ast = request.budget(ResourceDimension::AstNodes) != UINT64_MAX;
  FrontEndCounts counts = front_end_counts(resolved, count_ast);
  if (auto limit = over(request, ResourceDimension::RawTokens, counts.raw_tokens)) return *limit;
  if (auto limit = over(request, ResourceDimension::LayoutTokens, counts.layout_tokens)) return *limit;
  if (auto limit = over(request, ResourceDimension::AstNodes, counts.ast_nodes)) return *limit;

  const bool resolve_errors = diag::has_errors(resolved.diagnostics);
  if (request.terminal_phase != KernelPhase::Resolved && !resolve_errors) {
    // Checking runs only on a resolution without errors, and the enrichment completes its result
    // in place before the lowering reads it.
    unit->checked = check::check_unit(resolved, syntax::LangVersion::V5_11, true);
    enrich_typed_resolution_facts(resolved, *unit->checked);
  }

  // All diagnostics count here, whatever their severity, and the budget is tested before errors
  // are, so a unit with too many ends as a ResourceLimit and not as Rejected.
  uint64_t diagnostics = resolved.diagnostics.size() + (unit->checked ? unit->checked->diagnostics.size() : 0);
  if (auto limit = over(request, ResourceDimension::Diagnostics, diagnostics)) return *limit;

  const bool errors = resolve_errors || (unit->checked && diag::has_errors(unit->checked->diagnostics));
  if (unit->checked && unit->checked->typed)
    if (auto limit = over(request, ResourceDimension::HirNodes, unit->checked->typed->nodes.size())) return *limit;

  if (errors) return Rejected{std::move(unit)};
  if (request.terminal_phase <= KernelPhase::Typed) return Completed{std::move(unit)};

  // `checked` is set here: the phase is past Typed, so not Resolved, and resolution errors have
  // already returned.
  lower::Lowered lowered = lower::lower_checked(resolved, *unit->checked);
  if (const lower::LowerError* error = std::get_if<lower::LowerError>(&lowered))
    return Fault{"checked Lowered IR construction failed: " + lower::display(*error)};
  unit->lowered = std::move(std::get<hir::LoweredUnit>(lowered));
  if (auto limit = over(request, ResourceDimension::LoweredNodes, unit->lowered->operations.size())) return *limit;
  if (request.terminal_phase == KernelPhase::Lowered) return Completed{std::move(unit)};
  emit::Emitted emitted = emit::emit_module(*unit->lowered);
  if (const emit::Failure* failure = std::get_if<emit::Failure>(&emitted))
    return Fault{"checked Rust emission failed: " + emit::describe(*failure)};
  unit->rust_source = std::move(std::get<std::string>(emitted));
  // The size is known only once the whole text is generated, so this budget limits what is
  // returned, not the work of generating it.
  if (auto limit = over(request, ResourceDimension::GeneratedRustBytes, unit->rust_source->size())) return *limit;
  return Completed{std::move(unit)};
}

}  // namespace quarn::kernel
