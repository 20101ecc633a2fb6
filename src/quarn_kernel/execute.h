// One run of the compilation kernel over a request: decline what the kernel
// does not complete, enforce the budgets, resolve over the stored host facts
// (or ask for the missing ones), count the front end, type-check and enrich
// the typed form, lower it, and, for Rust source, generate its module. A pure
// function of the request: no file is read and nothing is kept between runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_hir/lowered.h"
#include "quarn_kernel/request.h"
#include "quarn_resolve/module_parse.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/resolve.h"

namespace quarn::kernel {

enum class CheckStatus : uint8_t { NotRun, Pass, Fail, NotApplicable };
// "not-run", "pass", "fail", "not-applicable".
std::string_view as_str(CheckStatus status);

struct BootstrapProvenance {
  std::string language_mode;
  std::string_view schema = PROVENANCE_SCHEMA;
  std::string_view product_version;
  std::string_view engine;
  std::string_view default_engine;
  CheckStatus semantic_fixed_point = CheckStatus::NotRun;
  CheckStatus generated_source_fixed_point = CheckStatus::NotRun;
  CheckStatus native_binary_reproducibility = CheckStatus::NotRun;
  uint8_t producer_stage = 0;
  uint8_t result_stage = 0;

  static BootstrapProvenance current_stage0();
};

struct KernelUnit {
  resolve::ResolveOutput resolve;
  // Absent when the terminal phase is Resolved or resolution reported an
  // error.
  std::optional<check::CheckOutput> checked;
  // Present only when the terminal phase is Lowered or later on a clean unit.
  std::optional<hir::LoweredUnit> lowered;
  // The generated Rust module text: present only when the terminal phase is
  // RustSource on a clean unit.
  std::optional<std::string> rust_source;
  BootstrapProvenance provenance;
};

struct NeedsFacts {
  std::vector<HostQuery> queries;
};
struct Completed {
  std::unique_ptr<KernelUnit> unit;
};
struct Rejected {
  std::unique_ptr<KernelUnit> unit;
};
struct Declined {
  std::string_view reason;
};
struct ResourceLimit {
  uint64_t limit = 0;
  uint64_t observed = 0;
  ResourceDimension dimension = ResourceDimension::SourceFacts;
};
struct Fault {
  std::string message;
};
using KernelOutcome = std::variant<NeedsFacts, Completed, Rejected, Declined, ResourceLimit, Fault>;

inline constexpr std::string_view DECLINED_LANGUAGE =
    "current compiler kernel accepts only the current checked language mode";
inline constexpr std::string_view DECLINED_PHASE =
    "the current compiler kernel completes from resolved through generated Rust";

struct FrontEndCounts {
  uint64_t raw_tokens = 0;
  uint64_t layout_tokens = 0;
  uint64_t ast_nodes = 0;
};
// Token counts over all modules and the nodes the syntax-tree projector
// numbers (without building rows).
FrontEndCounts front_end_counts(const resolve::ResolveOutput& unit);
// The same, leaving `ast_nodes` at 0 unless asked for it.
FrontEndCounts front_end_counts(const resolve::ResolveOutput& unit, bool count_ast_nodes);

// What the runs of one drive loop carry from one to the next, so that a run
// does not redo the work of those before it: the resolution to resume (its
// provider's answers only grow, since facts are added and never replaced)
// and the source totals of the stored facts, kept up as facts are stored.
struct RunReuse {
  resolve::ResolveSession resolution;
  // Read-source facts and the bytes of the present ones, over `counted`
  // facts; a request holding another number of facts is counted afresh.
  uint64_t source_facts = 0;
  uint64_t source_bytes = 0;
  size_t counted = 0;
  // Adds a fact just stored in the request.
  void stored(const HostFact& fact);
};

KernelOutcome execute(const KernelRequest& request);
// The same run, resuming from earlier runs of one drive loop over the same
// request, whose facts only grow; the outcome is the one `execute` gives.
KernelOutcome execute(const KernelRequest& request, RunReuse* reuse);

}  // namespace quarn::kernel
