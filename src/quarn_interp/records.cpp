// Construction of nominal records: `Name { f: v, … }` fills omitted fields
// from their declared defaults, `Name { ...base, f: v }` takes them from a
// record of the same type. Every initialiser is checked before anything runs;
// then the spread, the initialisers in source order and the defaults in
// declaration order are evaluated, each default in its declaring module's
// source and root scope. The plan of a construction site is worked out once.
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/update.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

// One field value a construction computes, in evaluation order.
struct NominalPlanStep {
  const Expr* expr;
  uint32_t field;    // index among the declared fields
  bool is_default;
};

struct NominalPlan {
  const RecordInfo* info;
  const RecordDecl* decl;
  bool spread;
  bool in_order;  // without a spread, the steps give the fields in declaration order
  std::vector<NominalPlanStep> steps;
};

Step Machine::start_nominal_record(const Expr& e, const RecordInfo& info) {
  const auto& x = e.kind.get<ExprKind::RecordUpdate>();
  auto& cache = nominal_plans_[&e];
  if (!cache || cache->info != &info || cache->decl != info.decl) {
    auto plan = std::make_shared<NominalPlan>();
    plan->info = &info;
    plan->decl = info.decl;
    plan->spread = static_cast<bool>(x.spread);
    const std::string_view record = info.id.view();
    std::vector<bool> given(info.fields.size(), false);
    for (const FieldInit& init : x.fields) {
      std::string_view name = text(init.name.span);
      uint32_t index = 0;
      while (index < info.fields.size() && info.fields[index].name.view() != name) ++index;
      if (index == info.fields.size())
        return unexpected(fault(value::codes::GUARD_NO_FIELD,
                                str_cat({"record `", record, "` has no field `", name, "`"}), init.span));
      if (given[index])
        return unexpected(fault(value::codes::GUARD_ARITY, str_cat({"field `", name, "` is given twice in `", record, "`"}),
                                init.span));
      given[index] = true;
      plan->steps.push_back(NominalPlanStep{&init.value, index, false});
    }
    if (!x.spread) {
      for (uint32_t i = 0; i < info.fields.size(); ++i) {
        if (given[i]) continue;
        const RecordFieldInfo& f = info.fields[i];
        if (!f.def)
          return unexpected(fault(value::codes::GUARD_ARITY,
                                  str_cat({"record `", record, "` is missing field `", f.name.view(), "`"}), e.span));
        plan->steps.push_back(NominalPlanStep{f.def->expr, i, true});
      }
    }
    plan->in_order = !plan->spread && plan->steps.size() == info.fields.size();
    for (uint32_t i = 0; plan->in_order && i < plan->steps.size(); ++i) plan->in_order = plan->steps[i].field == i;
    if (cache) retired_plans_.push_back(std::move(cache));
    cache = std::move(plan);
  }
  const NominalPlan* plan = cache.get();
  if (plan->spread) {
    push(FrameKind::KNominalSpread, plan, e.span);
    return eval_next(**x.spread);
  }
  push(FrameKind::KNominalRecord, plan, e.span);
  return {};
}

Step Machine::step_nominal_spread(Frame& f) {
  auto base = pop(f.kind);
  if (!base) return unexpected(std::move(base).error());
  const auto* plan = static_cast<const NominalPlan*>(f.node);
  auto fields = value::nominal_spread_base(*base, plan->info->id.view(), f.span);
  if (!fields) return unexpected(std::move(fields).error());
  // The base's fields by name, in this declaration's order: two modules may
  // declare records of the same name with different fields.
  const RecordInfo& info = *plan->info;
  std::vector<Value> aligned(info.fields.size());
  for (size_t i = 0; i < info.fields.size(); ++i) {
    bool found = false;
    for (value::Field& field : *fields)
      if (field.name.view() == info.fields[i].name.view()) {
        aligned[i] = std::move(field.value);
        found = true;
        break;
      }
    bool given = false;
    for (const NominalPlanStep& step : plan->steps) given = given || step.field == i;
    if (!found && !given)
      return unexpected(fault(value::codes::GUARD_ARITY,
                              str_cat({"record `", info.id.view(), "` is missing field `", info.fields[i].name.view(), "`"}),
                              f.span));
  }
  Frame& next = push(FrameKind::KNominalRecord, plan, f.span);
  next.items = std::move(aligned);
  next.items.reserve(next.items.size() + plan->steps.size());
  next.flag = true;  // the base's fields come first
  return {};
}

Step Machine::step_nominal_record(Frame& f) {
  const auto* plan = static_cast<const NominalPlan*>(f.node);
  const RecordInfo& info = *plan->info;
  if (f.index > 0) {
    auto v = pop(f.kind);
    if (!v) return unexpected(std::move(v).error());
    f.items.push_back(std::move(*v));
  }
  if (f.index < plan->steps.size()) {
    const NominalPlanStep& s = plan->steps[f.index];
    ++f.index;
    frames_.push_back(std::move(f));
    if (!s.is_default) return eval_next(*s.expr);
    const RecordDefault& def = *info.fields[s.field].def;
    if (def.code != code_) {
      push(FrameKind::KRestoreSource, code_);
      code_ = def.code;
    }
    push(FrameKind::KRestoreEnv).scope = env_;
    env_ = def.scope;
    ++default_depth_;
    push(FrameKind::KDefaultExit);
    return eval_next(*s.expr);
  }
  const size_t base = f.flag ? info.fields.size() : 0;
  if (f.items.size() != base + plan->steps.size()) return internal_fail("a record construction lost a field value");
  const std::span<Value> values(f.items.data(), info.fields.size());
  if (f.flag) {
    // The given fields replace the base's.
    for (size_t i = 0; i < plan->steps.size(); ++i) values[plan->steps[i].field] = std::move(f.items[base + i]);
  } else if (!plan->in_order) {
    std::vector<Value> ordered(info.fields.size());
    for (size_t i = 0; i < plan->steps.size(); ++i) ordered[plan->steps[i].field] = std::move(f.items[i]);
    values_.push_back(Value::nominal_record(info.layout, ordered));
    return {};
  }
  values_.push_back(Value::nominal_record(info.layout, values));
  return {};
}

}  // namespace quarn::interp
