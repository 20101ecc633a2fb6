// The bootstrap rules that read the checker's typed facts: ambient and
// unexplained types, and types of value families outside the kernel's
// inventory, on typed nodes, calls and captures.
#include <algorithm>

#include "quarn_profile/profile_rules.h"
#include "quarn_hir/typed_unit.h"

namespace quarn::profile {

namespace {

using hir::SemanticKind;
using hir::SemanticType;
using hir::SemanticTypeId;

// How many components a type's denial looks at, in their order.
uint32_t component_count(const SemanticType& t) {
  switch (t.kind) {
    case SemanticKind::Union:
    case SemanticKind::Constructor:
    case SemanticKind::Foreign:
    case SemanticKind::Enum:
    case SemanticKind::NominalRecord:
    case SemanticKind::Newtype: return static_cast<uint32_t>(t.items.size());
    case SemanticKind::Record: return static_cast<uint32_t>(t.fields.size());
    case SemanticKind::Function: return static_cast<uint32_t>(t.items.size() + (t.variadic ? 1 : 0) + 1);
    default: return 0;
  }
}

// The `i`th component: a function's parameters, then its rest element,
// then its result.
SemanticTypeId component(const SemanticType& t, uint32_t i) {
  if (t.kind == SemanticKind::Record) return t.fields[i].ty;
  if (i < t.items.size()) return t.items[i];
  if (t.kind == SemanticKind::Function && t.variadic && i == t.items.size()) return *t.variadic;
  return t.result;
}

}  // namespace

uint8_t TypeDenials::judge(uint32_t root_index) {
  stack_.push_back({root_index, 0});
  while (!stack_.empty()) {
    const uint32_t id = stack_.back().id;
    const SemanticType& t = types_[SemanticTypeId{id}];
    uint8_t leaf = kAdmitted;
    switch (t.kind) {
      case SemanticKind::Primitive:
        if (t.primitive == hir::SemanticPrimitive::Float) leaf = kFloat;
        break;
      case SemanticKind::Literal:
        if (t.literal == hir::SemanticLiteralKind::Float) leaf = kFloat;
        break;
      case SemanticKind::File:
      case SemanticKind::Path: leaf = kResource; break;
      case SemanticKind::Regex:
      case SemanticKind::Match:
      case SemanticKind::TomlValue:
      case SemanticKind::Url:
      case SemanticKind::Date:
      case SemanticKind::BigInt:
      case SemanticKind::Decimal:
      case SemanticKind::RoundingMode: leaf = kFamily; break;
      default: break;
    }
    const uint32_t count = component_count(t);
    if (count == 0) {
      memo_[id] = leaf;
      stack_.pop_back();
      continue;
    }
    // A composite: the first denied component decides; an unjudged one is
    // judged first (ids only point at types stored before them, so this
    // ends).
    bool descended = false;
    while (stack_.back().next < count) {
      const uint32_t child = static_cast<uint32_t>(component(t, stack_.back().next));
      const uint8_t m = memo_[child];
      if (m == kUnknown) {
        stack_.push_back({child, 0});
        descended = true;
        break;
      }
      if (m != kAdmitted) break;
      ++stack_.back().next;
    }
    if (descended) continue;
    const Frame done = stack_.back();
    memo_[id] = done.next < count ? memo_[static_cast<uint32_t>(component(t, done.next))] : kAdmitted;
    stack_.pop_back();
  }
  return memo_[root_index];
}

std::optional<Finding> bootstrap_type_denial(const hir::SemanticTypes& types, SemanticTypeId id) {
  return TypeDenials(types).of(id);
}

std::vector<ProfileDiagnostic> collect_typed(CheckProfile profile, const hir::TypedUnit* typed) {
  if (profile != CheckProfile::Bootstrap || !typed) return {};
  // The rules in their order of precedence at one span: ambient nodes,
  // calls with a hole in their types, denied node types, denied call types,
  // denied captures. A node or call gives at most its first finding, since
  // a later one at the same span would be dropped anyway.
  struct Hit {
    diag::Span span;
    uint8_t rank;
    Finding finding;
  };
  std::vector<Hit> hits;
  TypeDenials denials(typed->types);
  for (const hir::TypedNode& n : typed->nodes) {
    if (n.ambient)
      hits.push_back({n.span, 0, Finding::AmbientType});
    else if (std::optional<Finding> f = denials.of(n.semantic_type))
      hits.push_back({n.span, 2, *f});
  }
  for (const hir::TypedCall& c : typed->calls) {
    if (typed->types.has_hole(c.callee_type) || typed->types.has_hole(c.result_type)) {
      hits.push_back({c.call_span, 1, Finding::AmbientCallable});
      continue;
    }
    std::optional<Finding> f = denials.of(c.callee_type);
    if (!f) f = denials.of(c.result_type);
    if (f) hits.push_back({c.call_span, 3, *f});
  }
  for (const hir::TypedCapture& c : typed->captures)
    if (std::optional<Finding> f = denials.of(c.semantic_type)) hits.push_back({c.reference_span, 4, *f});

  // By span, then by rule; the list order kept among equals. The first of a
  // span wins.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.span.file.value != b.span.file.value) return a.span.file.value < b.span.file.value;
    if (a.span.lo != b.span.lo) return a.span.lo < b.span.lo;
    if (a.span.hi != b.span.hi) return a.span.hi < b.span.hi;
    return a.rank < b.rank;
  });
  size_t kept = 0;
  for (size_t i = 0; i < hits.size(); ++i)
    if (i == 0 || !(hits[i].span == hits[i - 1].span)) hits[kept++] = hits[i];
  hits.resize(kept);
  std::vector<ProfileDiagnostic> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) out.push_back(finding(h.finding, h.span));
  return out;
}

}  // namespace quarn::profile
