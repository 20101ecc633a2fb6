// Protocol calls `P.m(x, more...)`: the protocol's signature for `m`, the
// conforming type read from the first argument, the signature checked
// against (a manual impl's own method, or the protocol's with `Self`
// replaced by that type), and the call's type.
#include <map>
#include <string>
#include <vector>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/plural.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

using syntax::CallArg;

// The parameters and result a conforming call is checked against.
struct ChosenSig {
  std::vector<Type> params;
  Type result;
};

ChosenSig instantiated(const ProtocolMethodSig& sig, Type self) {
  ChosenSig out;
  Type args[] = {self};
  for (Type p : sig.params) out.params.push_back(substitute(p, args));
  out.result = substitute(sig.result, args);
  return out;
}

[[gnu::noinline]] void report_arity(Former& former, std::string_view protocol, std::string_view method, size_t k,
                                    size_t n, diag::Span span) {
  former.error(codes::ARITY,
               diag::str_cat({"`", protocol, ".", method, "` takes ", std::to_string(k), " argument", plural_s(k),
                              ", found ", std::to_string(n)}),
               span);
}

}  // namespace

Type ExprChecker::protocol_call(std::string_view protocol, diag::Span method, std::span<const CallArg> args,
                                diag::Span span) {
  std::string m(former.text(method));
  const ProtocolMethodSig* sig = nullptr;
  if (const auto* table = former.protocol(protocol)) {
    auto it = table->find(m);
    if (it != table->end()) sig = &it->second;
  }
  if (!sig) {
    infer_call_args(args);
    former.error(codes::MISSING_PROTOCOL_CONFORMANCE, diag::str_cat({"protocol `", protocol, "` has no method `", m, "`"}),
                 method);
    return Type::unknown();
  }
  // `Self` as a result says nothing until the conforming type is known.
  Type fallback = sig->result == Type::var(0) ? Type::unknown() : sig->result;
  for (const CallArg& a : args) {
    if (a.is<CallArg::Positional>()) continue;
    infer_call_args(args);
    former.error(codes::ARITY,
                 diag::str_cat({"a protocol call `", protocol, ".", m, "(…)` takes positional arguments only"}), span);
    return fallback;
  }
  if (args.empty()) {
    report_arity(former, protocol, m, sig->params.size(), 0, span);
    return fallback;
  }

  const syntax::Expr& first = args[0].get<CallArg::Positional>().value;
  Type self = infer(first);
  std::optional<ChosenSig> chosen;
  if (self.is_instance()) {
    std::string id = nominal_instance_id(self.name(), self.args());
    if (former.conforms(protocol, id)) {
      auto impl = former.protocol_impls.find(ProtocolImplKey(std::string(protocol), id, m));
      if (impl != former.protocol_impls.end())
        chosen = ChosenSig{impl->second.params, impl->second.result};
      else
        chosen = instantiated(*sig, self);  // a derived conformance
    } else {
      former.error(codes::MISSING_PROTOCOL_CONFORMANCE,
                   diag::str_cat({"`", display(self), "` does not conform to `", protocol, "`"}), first.span);
    }
  } else if (type_satisfies_protocol_bound(self, protocol) == BoundAnswer::Satisfies) {
    chosen = instantiated(*sig, self);
  } else if (!self.has_unknown()) {
    bool opaque = self.is(Kind::Named) || self.is(Kind::Param);
    former.error(codes::MISSING_PROTOCOL_CONFORMANCE,
                 diag::str_cat({"`", display(self), "` does not conform to `", protocol, "`",
                                opaque ? "" : ": a protocol receiver must be a record/enum/newtype"}),
                 first.span);
  }

  if (chosen) {
    const size_t k = chosen->params.size();
    if (args.size() != k) report_arity(former, protocol, m, k, args.size(), span);
    // The first argument is checked through the type it was inferred with,
    // so whatever it reported is reported once.
    if (k > 0) {
      record_typed_node(TypedNodeKind::Expression, first.id, first.span, self);
      expect(self, chosen->params[0], first.span);
    }
    for (size_t i = 1; i < args.size(); ++i) {
      const syntax::Expr& e = args[i].get<CallArg::Positional>().value;
      if (i < k)
        check_expr(e, chosen->params[i]);
      else
        infer(e);
    }
    return chosen->result;
  }
  // Not conforming: the rest is checked against the protocol's own
  // signature, and no arity is reported.
  for (size_t i = 1; i < args.size(); ++i)
    check_expr(args[i].get<CallArg::Positional>().value, i < sig->params.size() ? sig->params[i] : Type::unknown());
  if (self.is_instance()) return instantiated(*sig, self).result;
  return fallback;
}

}  // namespace quarn::check
