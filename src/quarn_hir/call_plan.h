// Call plans: what a call targets and in which order its parts are
// evaluated (callee or receiver, the absence test of an optional receiver,
// each argument), fixed once from the syntax tree for every back end. Only
// a call and a pipe whose stage is an expression have a plan.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_syntax/ast.h"

namespace quarn::hir {

enum class CalleeClass : uint8_t { HigherOrder, LazyCallback, Mutator, Resource, Other };
// "higher-order", "lazy-callback", "mutator", "resource", "other".
std::string_view word(CalleeClass c);

enum class CalleeKind : uint8_t { Value, Member, Pipe };
// "value", "member", "pipe".
std::string_view word(CalleeKind k);

// The one-byte fields come first, together, so that a plan (one per call
// of the unit) carries no padding between them.
struct CalleePlan {
  CalleeKind kind = CalleeKind::Value;
  // Member: whether called through `?.`, and the method's class.
  bool optional = false;
  bool shadow_first = false;
  CalleeClass callee_class = CalleeClass::Other;
  // Member: the method.
  std::string method;
  // Pipe: the stage call's member name, when the stage is a member call.
  std::optional<std::string> stage_method;
  friend bool operator==(const CalleePlan&, const CalleePlan&) = default;
};

enum class EvalKind : uint8_t { Callee, Receiver, OptionalGuard, Argument };
// "callee", "receiver", "optional-guard", "argument".
std::string_view word(EvalKind k);

struct EvalStep {
  EvalKind kind = EvalKind::Callee;
  // Argument: a position in the plan's argument list.
  uint32_t argument_index = 0;
  friend bool operator==(const EvalStep&, const EvalStep&) = default;
};

enum class ArgBindingKind : uint8_t { Positional, Named, Spread, InsertedLead };
// "positional", "named", "spread", "inserted-lead".
std::string_view word(ArgBindingKind k);

struct ArgPlan {
  // Absent for a pipe lead that was inserted.
  std::optional<uint32_t> source_index;
  ArgBindingKind binding = ArgBindingKind::Positional;
  std::string name;  // Named only
  diag::Span span;
  friend bool operator==(const ArgPlan&, const ArgPlan&) = default;
};

struct CallPlan {
  CalleePlan callee;
  std::vector<EvalStep> evaluation;
  std::vector<ArgPlan> arguments;
  // Absent in every plan built from the tree.
  std::optional<std::string_view> unsupported_reason;
  diag::Span span;
  diag::Span callee_span;
  // The call expression's id within its file.
  syntax::NodeId node = syntax::kNoNode;
  friend bool operator==(const CallPlan&, const CallPlan&) = default;
};

// The Member plan of a method: its class and whether it shadows first follow
// from the exact name.
CalleePlan member_callee(std::string_view method, bool optional);

// The plan of one expression (names sliced from `source` by their spans), or
// none for an expression that is neither a call nor a pipe with an
// expression stage.
std::optional<CallPlan> lower_call_expr(const syntax::Expr& expr, std::string_view source);

// Every plan of a module, pre-order: an outer call before the calls in its
// callee and arguments. Declarations without run-time code (record field
// defaults, protocols) contribute nothing.
std::vector<CallPlan> collect_call_plans(const syntax::Program& program, std::string_view source);
// The same plans in the same order, each handed over as it is made, so that a
// caller keeps them where it wants them without a list in between. The plan
// handed over lives only for the call of the sink.
using PlanSink = std::function<void(const CallPlan&)>;
void for_each_call_plan(const syntax::Program& program, std::string_view source, const PlanSink& sink);

}  // namespace quarn::hir
