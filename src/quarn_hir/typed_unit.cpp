// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <utility>

namespace quarn::hir {

std::string_view word(TypedNodeKind k) {
  static constexpr std::string_view words[] = {"expression", "pattern", "binding", "declaration"};
  return words[static_cast<size_t>(k)];
}

uint32_t TypedUnit::module_index(std::string_view name) {
  for (uint32_t i = 0; i < module_names.size(); ++i)
    if (module_names[i] == name) return i;
  module_names.emplace_back(name);
  return static_cast<uint32_t>(module_names.size() - 1);
}

uint32_t TypedUnit::text_index(std::string_view text) {
  if (auto it = text_at_.find(text); it != text_at_.end()) return it->second;
  const auto index = static_cast<uint32_t>(call_texts.size());
  call_texts.emplace_back(text);
  text_at_.emplace(std::string(text), index);
  return index;
}

TypedCall& TypedUnit::push_call(uint32_t module, const CallPlan& plan) {
  TypedCall& c = calls.emplace_back();
  c.module = module;
  c.callee_kind = plan.callee.kind;
  c.callee_class = plan.callee.callee_class;
  c.optional = plan.callee.optional;
  c.shadow_first = plan.callee.shadow_first;
  if (plan.callee.kind == CalleeKind::Member) c.method = text_index(plan.callee.method);
  if (plan.callee.stage_method) c.stage_method = text_index(*plan.callee.stage_method);
  c.first_step = static_cast<uint32_t>(call_steps.size());
  c.step_count = static_cast<uint32_t>(plan.evaluation.size());
  call_steps.insert(call_steps.end(), plan.evaluation.begin(), plan.evaluation.end());
  c.first_argument = static_cast<uint32_t>(call_arguments.size());
  c.argument_count = static_cast<uint32_t>(plan.arguments.size());
  call_arguments.insert(call_arguments.end(), plan.arguments.begin(), plan.arguments.end());
  c.call_span = plan.span;
  c.callee_span = plan.callee_span;
  return c;
}

CallPlan TypedUnit::plan_of(const TypedCall& c) const {
  CallPlan plan;
  plan.callee.kind = c.callee_kind;
  plan.callee.callee_class = c.callee_class;
  plan.callee.optional = c.optional;
  plan.callee.shadow_first = c.shadow_first;
  if (c.method != TypedCall::NO_TEXT) plan.callee.method = call_texts[c.method];
  if (c.stage_method != TypedCall::NO_TEXT) plan.callee.stage_method = call_texts[c.stage_method];
  plan.evaluation.assign(call_steps.begin() + c.first_step, call_steps.begin() + c.first_step + c.step_count);
  plan.arguments.assign(call_arguments.begin() + c.first_argument,
                        call_arguments.begin() + c.first_argument + c.argument_count);
  plan.span = c.call_span;
  plan.callee_span = c.callee_span;
  return plan;
}

std::optional<std::string_view> TypedUnit::target_identity_of(const TypedCall& c) const {
  if (c.target_identity == TypedCall::NO_TEXT) return std::nullopt;
  return call_texts[c.target_identity];
}

void TypedUnit::set_target_identity(TypedCall& c, std::optional<std::string_view> identity) {
  c.target_identity = identity ? text_index(*identity) : TypedCall::NO_TEXT;
}

namespace {

// Digits of twelve bits: a span offset of a source under 16 MiB is two
// passes, a module or file index one, and the counts stay in the first-level
// cache.
constexpr int DIGIT_BITS = 12;
constexpr uint32_t DIGIT_MASK = (1u << DIGIT_BITS) - 1;

// One stable counting pass over one digit of the nodes' key; a digit that
// every node shares needs no pass.
template <class Digit>
void radix_pass(std::vector<TypedNode>& nodes, std::vector<TypedNode>& scratch, Digit digit) {
  std::vector<size_t> count(size_t{1} << DIGIT_BITS, 0);
  for (const TypedNode& n : nodes) ++count[digit(n)];
  for (size_t c : count)
    if (c == nodes.size()) return;
  size_t at = 0;
  for (size_t& c : count) at += std::exchange(c, at);
  scratch.resize(nodes.size());
  for (const TypedNode& n : nodes) scratch[count[digit(n)]++] = n;
  nodes.swap(scratch);
}

// Every pass one field of the key needs, least significant digit first; the
// digits above the field's highest set bit are zero for every node.
template <class Field>
void radix_field(std::vector<TypedNode>& nodes, std::vector<TypedNode>& scratch, Field field) {
  uint32_t bits = 0;
  for (const TypedNode& n : nodes) bits |= field(n);
  for (int shift = 0; shift < 32 && (bits >> shift) != 0; shift += DIGIT_BITS)
    radix_pass(nodes, scratch, [&](const TypedNode& n) { return (field(n) >> shift) & DIGIT_MASK; });
}

bool same_key(const TypedNode& a, const TypedNode& b) {
  return a.module == b.module && a.span == b.span && a.kind == b.kind;
}

}  // namespace

// The module names are put in bytewise order first, so a node's module index
// is its rank; the nodes are then sorted least significant byte of their key
// first, each pass stable, so equal keys keep the order they were pushed in.
// Spans of one source need a few digits only: a sort is a handful of linear
// passes over the nodes themselves.
void sort_nodes(TypedUnit& unit) {
  std::vector<uint32_t> order(unit.module_names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unit.module_names[a] < unit.module_names[b]; });
  std::vector<uint32_t> rank(order.size());
  std::vector<std::string> names(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    names[r] = std::move(unit.module_names[order[r]]);
  }
  unit.module_names = std::move(names);
  for (TypedNode& n : unit.nodes) n.module = rank[n.module];
  for (TypedCall& c : unit.calls) c.module = rank[c.module];

  std::vector<TypedNode>& nodes = unit.nodes;
  std::vector<TypedNode> scratch;
  radix_field(nodes, scratch, [](const TypedNode& n) { return static_cast<uint32_t>(n.kind); });
  radix_field(nodes, scratch, [](const TypedNode& n) { return n.span.hi; });
  radix_field(nodes, scratch, [](const TypedNode& n) { return n.span.lo; });
  radix_field(nodes, scratch, [](const TypedNode& n) { return n.span.file.value; });
  radix_field(nodes, scratch, [](const TypedNode& n) { return n.module; });
  nodes.erase(std::unique(nodes.begin(), nodes.end(), same_key), nodes.end());
}

}  // namespace quarn::hir
