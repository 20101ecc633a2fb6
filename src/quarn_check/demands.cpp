// Demands of generic bodies on their type arguments (see demands.h): the
// equality and key gates note the rigid type parameters they meet; each
// call of a generic function is kept with its type arguments; once the
// module is checked, every function's demands are settled (a call from one
// generic body to another passes the callee's demands on to the caller's
// own type parameters) and the calls that give a type argument the demands
// refuse are reported.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/gates.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

bool ExprChecker::comparable_noting(Type t) {
  std::vector<uint32_t> params;
  bool ok = comparable_in(t, former.decl_tables(), &params);
  note_param_demands(params, kDemandEquality);
  return ok;
}

std::optional<KeyRefusal> ExprChecker::key_refusal_noting(Type t) {
  std::vector<uint32_t> params;
  std::optional<KeyRefusal> r = non_keyable_map_set_key_with_nominals(t, former.decl_tables(), &params);
  note_param_demands(params, kDemandKey);
  return r;
}

void ExprChecker::note_param_demands(std::span<const uint32_t> params, uint8_t demand) {
  for (uint32_t id : params) {
    if (id >= param_demands_.size()) param_demands_.resize(id + 1, 0);
    param_demands_[id] |= demand;
  }
}

uint32_t ExprChecker::new_demand_slot(size_t params) {
  const auto slot = static_cast<uint32_t>(demand_bits_.size());
  demand_bits_.resize(demand_bits_.size() + params, 0);
  return slot;
}

void ExprChecker::own_rigid(uint32_t rigid_id, uint32_t slot, uint32_t position) {
  if (rigid_id >= rigid_slots_.size()) rigid_slots_.resize(rigid_id + 1, {kNoDemandSlot, 0});
  rigid_slots_[rigid_id] = {slot, position};
}

void ExprChecker::queue_instantiation(const CallSignature& sig, const Slots& bindings, const CallSite& site) {
  queue_instantiation(sig.demand_slot, sig.demands, bindings, site.span, site.callee.span);
}

// A generic function used as a value whose type arguments the expected type
// fixed is judged as a call is.
void ExprChecker::queue_instantiation(uint32_t slot, const std::vector<uint8_t>* demands, const Slots& bindings,
                                      diag::Span span, diag::Span callee) {
  if (slot == kNoDemandSlot && !demands) return;
  const auto first = static_cast<uint32_t>(instantiation_args_.size());
  for (size_t k = 0; k < bindings.size(); ++k) {
    const std::optional<Type>& b = bindings[k];
    if (!b || b->is(Kind::Prim) || b->is(Kind::Literal) || b->has_unknown()) continue;
    instantiation_args_.emplace_back(static_cast<uint32_t>(k), *b);
  }
  const auto count = static_cast<uint32_t>(instantiation_args_.size()) - first;
  if (count == 0) return;
  Instantiation i;
  i.slot = slot;
  if (slot == kNoDemandSlot) i.demands = demands;
  i.first = first;
  i.count = count;
  i.span = span;
  i.callee = callee;
  instantiations_.push_back(std::move(i));
}

namespace {

struct Refused {
  size_t call = 0;
  uint8_t demand = 0;
  Type argument;
};

}  // namespace

void ExprChecker::settle_instantiations() {
  // The demands each function's own body made.
  for (uint32_t id = 0; id < rigid_slots_.size() && id < param_demands_.size(); ++id)
    if (rigid_slots_[id].first != kNoDemandSlot)
      demand_bits_[rigid_slots_[id].first + rigid_slots_[id].second] |= param_demands_[id];
  if (instantiations_.empty()) return;
  // The calls of each slot, so that a slot that gains a demand has only its
  // own calls looked at again.
  std::vector<std::vector<size_t>> calls_of(demand_bits_.size());
  std::vector<size_t> work;
  for (size_t c = 0; c < instantiations_.size(); ++c) {
    if (instantiations_[c].slot != kNoDemandSlot) calls_of[instantiations_[c].slot].push_back(c);
    work.push_back(c);
  }
  // A call is judged again only when its callee gained a demand, so the
  // walk ends; each refusal is kept once.
  std::vector<Refused> refused;
  std::set<std::tuple<size_t, size_t, uint8_t>> seen;
  const DeclTables decls = former.decl_tables();
  std::vector<uint32_t> params;
  while (!work.empty()) {
    const size_t c = work.back();
    work.pop_back();
    const Instantiation& call = instantiations_[c];
    for (uint32_t a = call.first; a < call.first + call.count; ++a) {
      const auto [k, argument] = instantiation_args_[a];
      // A slot's calls give it as many type arguments as it has parameters.
      if (call.slot == kNoDemandSlot && k >= call.demands->size()) continue;
      const uint8_t asked = call.slot == kNoDemandSlot ? (*call.demands)[k] : demand_bits_[call.slot + k];
      for (uint8_t demand : {kDemandEquality, kDemandKey}) {
        if (!(asked & demand)) continue;
        params.clear();
        bool ok = demand == kDemandEquality ? comparable_in(argument, decls, &params)
                                            : !non_keyable_map_set_key_with_nominals(argument, decls, &params);
        if (!ok) {
          if (seen.emplace(c, k, demand).second) refused.push_back({c, demand, argument});
          continue;
        }
        // The argument is a type parameter of an enclosing generic body, or
        // holds one: that body asks the same of its own callers.
        for (uint32_t id : params) {
          if (id >= rigid_slots_.size() || rigid_slots_[id].first == kNoDemandSlot) continue;
          auto [slot, position] = rigid_slots_[id];
          uint8_t& held = demand_bits_[slot + position];
          if (held & demand) continue;
          held |= demand;
          for (size_t again : calls_of[slot]) work.push_back(again);
        }
      }
    }
  }
  // Reported in the order of the calls; a call checked twice (an argument
  // looked at again by a gate) is reported once.
  std::stable_sort(refused.begin(), refused.end(), [&](const Refused& a, const Refused& b) {
    const diag::Span& x = instantiations_[a.call].span;
    const diag::Span& y = instantiations_[b.call].span;
    return std::tie(x.file.value, x.lo, x.hi, a.call, a.demand) < std::tie(y.file.value, y.lo, y.hi, b.call, b.demand);
  });
  std::set<std::tuple<uint32_t, uint32_t, uint8_t, std::string>> reported;
  for (const Refused& r : refused) {
    const Instantiation& call = instantiations_[r.call];
    const std::string argument = display(r.argument);
    if (!reported.emplace(call.span.lo, call.span.hi, r.demand, argument).second) continue;
    const std::string_view callee = former.text(call.callee);
    if (r.demand == kDemandEquality)
      former.error(codes::COMPARE,
                   diag::str_cat({"`", argument, "` values are not comparable, and `", callee,
                                  "` compares the values it is given here; pass values that can be compared"}),
                   call.span);
    else
      former.error(codes::COMPARE,
                   diag::str_cat({"`", argument, "` is not a valid Map/Set key, and `", callee,
                                  "` uses the values it is given here as keys; pass values that can be keys"}),
                   call.span);
  }
}

}  // namespace quarn::check
