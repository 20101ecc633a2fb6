// What the cycle collector sees of a scope: the values of its bindings, the
// resources its pending `using` closes hold, and the scope around it. A
// scope is never a starting point of a collection (it is reached through the
// function values that close over it), so making one costs nothing extra.
#include "quarn_interp/machine.h"
#include "quarn_value/cycles.h"

namespace quarn::interp {

void Scope::visit_refs(value::RefSink& sink) const {
  for (const Binding& b : vars) sink.add(b.value);
  for (const DeferredAction& d : defers) sink.add(d.resource);
  sink.add(parent.get());
}

void Scope::drop_refs() {
  std::vector<Binding> gone = std::move(vars);
  clear_bindings();
  std::vector<DeferredAction> dropped = std::move(defers);
  defers.clear();
  ScopeRef up = std::move(parent);
}

}  // namespace quarn::interp
