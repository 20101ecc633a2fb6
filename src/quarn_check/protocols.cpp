// The protocols every module knows: `Show`, `Eq`, `Order` and `JSON`, whose
// signatures stand for the conforming type with variable 0.
#include "quarn_check/former.h"

namespace quarn::check {

namespace {

ProtocolMethodSig signature(std::vector<std::string> names, Type result) {
  ProtocolMethodSig sig;
  for (std::string& n : names) {
    sig.params.push_back(Type::var(0));
    sig.param_names.push_back(std::move(n));
    sig.param_defaults.push_back(false);
  }
  sig.result = result;
  sig.required = static_cast<uint32_t>(sig.params.size());
  return sig;
}

}  // namespace

void Former::collect_protocols(std::span<const syntax::Stmt>) {
  protocols.put("Show", {{"show", signature({"value"}, Type::prim(PrimKind::String))}});
  protocols.put("Eq", {{"equals", signature({"a", "b"}, Type::prim(PrimKind::Bool))}});
  protocols.put("Order", {{"compare", signature({"a", "b"}, Type::prim(PrimKind::Int))}});
  protocols.put("JSON", {});
}

}  // namespace quarn::check
