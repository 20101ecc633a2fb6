// Builtin call gates: choosing the gate of a builtin call, the key, sort and
// compare checks over solved types, the JSON encode gate (which looks at its
// argument once more) and the JSON decode gate (which needs one explicit,
// fully known, decodable type argument). Every gate reports at most once,
// at the whole call, after the application's own diagnostics.
#include "quarn_check/call_gates.h"

#include <utility>
#include <vector>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/gates.h"
#include "quarn_check/queries.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

// Every report in these gates goes through here, with the message already built by the caller and
// moved on to `Former::error`.
[[gnu::noinline]] void report_gate(Former& former, diag::Code code, std::string message, diag::Span span) {
  former.error(code, std::move(message), span);
}

}  // namespace

// Only the names are compared; `call_member` asks after it has found that no local hides the
// namespace. A pair not listed keeps the kind `None`, for which no gate runs. `subject` starts
// empty: the key gate reads the call's result type instead, and `take_gate_template` fills it for
// `JsonEncode` and `Compare`.
CallGate builtin_member_gate(std::string_view ns, std::string_view member) {
  using K = CallGate::Kind;
  K kind = K::None;
  if (ns == "Set" && member == "of") kind = K::Key;
  if (ns == "Map" && (member == "ofEntries" || member == "new")) kind = K::Key;
  if (ns == "JSON" && member == "stringify") kind = K::JsonEncode;
  if (ns == "JSON" && (member == "decode" || member == "parseAs")) kind = K::JsonDecode;
  if (ns == "Test" && (member == "assertEq" || member == "assertNe")) kind = K::Compare;
  return CallGate{kind, member, std::nullopt};
}

CallGate receiver_method_gate(Type receiver, std::string_view method) {
  // Past this test the first argument exists: the element type of an `Array` or `Set`, the key
  // type of a `Map`.
  if (!receiver.is(Kind::Ctor) || receiver.args().empty()) return {};
  using K = CallGate::Kind;
  const Type first = receiver.args()[0];
  switch (receiver.ctor_kind()) {
    case CtorKind::Array:
      if (method == "sort" || method == "sorted") return CallGate{K::Sort, method, first};
      // What must be ordered here is the key function's result, not the element, so the subject
      // waits for `take_gate_template`.
      if (method == "sortBy" || method == "sortedBy") return CallGate{K::SortBy, method, std::nullopt};
      if (method == "indexOf") return CallGate{K::Equality, method, first};
      return {};
    case CtorKind::Set:
      if (method == "add" || method == "remove" || method == "contains") return CallGate{K::KeyUse, method, first};
      return {};
    case CtorKind::Map:
      if (method == "insert" || method == "get" || method == "getOr" || method == "remove" ||
          method == "containsKey" || method == "update")
        return CallGate{K::KeyUse, method, first};
      return {};
    default: return {};
  }
}

// The subject is copied as the scheme states it, with its quantified variables still in place. The
// gate later replaces them from the solved bindings: if the first parameter is a variable that the
// call binds to `int`, the gate judges `int`.
void take_gate_template(CallGate& gate, const Scheme& scheme) {
  switch (gate.kind) {
    case CallGate::Kind::SortBy:
      // If the first parameter is no function, the subject stays empty and the sort gate reports
      // nothing.
      if (!scheme.params.empty() && scheme.params[0].is(Kind::Fn)) gate.subject = scheme.params[0].result();
      break;
    case CallGate::Kind::JsonEncode:
    case CallGate::Kind::Compare:
      if (!scheme.params.empty()) gate.subject = scheme.params[0];
      break;
    default: break;
  }
}

bool run_type_gate(Former& former, const CallGate& gate, const Slots& bindings, Type result, bool has_expected,
                   diag::Span span) {
  DeclTables decls = former.decl_tables();
  switch (gate.kind) {
    case CallGate::Kind::Key: {
      if (has_expected) return false;
      // A result that is no `Map` or `Set`, such as `?`, is passed over without a report. The
      // first argument read below is the key of a `Map` or the element of a `Set`.
      if (!(result.is_ctor(CtorKind::Map) || result.is_ctor(CtorKind::Set)) || result.args().empty()) return false;
      std::optional<KeyRefusal> r = non_keyable_map_set_key_with_nominals(result.args()[0], decls);
      if (!r) return false;
      report_gate(former, codes::COMPARE,
                  r->subject + " is not a valid Map/Set key (" + r->key_kind + " keys are not supported yet)", span);
      return true;
    }
    case CallGate::Kind::Sort:
    case CallGate::Kind::SortBy: {
      if (!gate.subject) return false;
      bool by = gate.kind == CallGate::Kind::SortBy;
      // Only the `sortBy` subject comes from the scheme and needs the bindings; for a plain sort
      // it is the receiver's element type, used as it stands.
      Type t = by ? substitute_slots(*gate.subject, bindings) : *gate.subject;
      // Only a definite `Blocked` is reported; any other status passes silently.
      if (order_comparable_gate(t, decls) != GateStatus::Blocked) return false;
      std::string subject = by ? diag::str_cat({"the `", gate.name, "` key type `", display(t), "`"})
                               : diag::str_cat({"`", display(t), "`"});
      // Values of a type parameter sort by a key the caller gives.
      const std::string by_key =
          !by && t.is(Kind::Param)
              ? diag::str_cat({": sort by a key the caller passes, with `.", gate.name,
                               "By(key)` and a parameter such as `key: (", display(t), ") -> int`"})
              : std::string();
      // `by_key` is empty except for a plain sort of a bare type parameter. There `By` is added to
      // the method's own name, so `sort` suggests `.sortBy(key)` and `sorted` suggests
      // `.sortedBy(key)`.
      report_gate(former, codes::COMPARE,
                  diag::str_cat({subject, " is not ordered comparable, so `.", gate.name, "()` cannot sort it", by_key}),
                  span);
      return true;
    }
    case CallGate::Kind::Compare: {
      if (!gate.subject) return false;
      Type t = substitute_slots(*gate.subject, bindings);
      // A type still holding `?` is not judged, so an argument that could not be typed does not
      // bring a second complaint here.
      if (t.has_unknown() || comparable_in(t, decls)) return false;
      report_gate(former, codes::COMPARE,
                  diag::str_cat({"`", display(t), "` is not comparable, so `Test.", gate.name, "` cannot compare it"}),
                  span);
      return true;
    }
    case CallGate::Kind::Equality: {
      if (!gate.subject || gate.subject->has_unknown() || comparable_in(*gate.subject, decls)) return false;
      report_gate(former, codes::COMPARE,
                  diag::str_cat({"`", display(*gate.subject), "` values are not comparable, so `.", gate.name,
                                 "()` cannot find one; search by a comparable part of the elements instead"}),
                  span);
      return true;
    }
    // The JSON gates need the written call and are run by `run_call_gate`; `None` and `KeyUse`
    // have nothing to report.
    default: return false;
  }
}

// ---------------------------------------------------------------- checker

void ExprChecker::run_call_gate(const CallGate& gate, const Slots& bindings, Type result, const CallSite& site) {
  if (gate.kind == CallGate::Kind::None) return;
  // A result left unjudged is judged by the shape its application gave.
  if (std::optional<Type> shape = std::exchange(gate_shape_, std::nullopt); shape && result.is(Kind::Unknown))
    result = *shape;
  // What the gate asks of a type holding rigid type parameters is asked of
  // what they will stand for (demands.cpp); the gate itself lets them pass.
  switch (gate.kind) {
    case CallGate::Kind::Key:
      // `key_refusal_noting` is called for what it notes and its answer is dropped. This happens
      // even when the call has an expected type, which silences only the report in
      // `run_type_gate`.
      if ((result.is_ctor(CtorKind::Map) || result.is_ctor(CtorKind::Set)) && !result.args().empty() &&
          contains_rigid(result.args()[0]))
        key_refusal_noting(result.args()[0]);
      break;
    case CallGate::Kind::KeyUse:
      if (gate.subject && contains_rigid(*gate.subject)) key_refusal_noting(*gate.subject);
      // Returns instead of going on to the second switch, since a key use has no report to make.
      return;
    case CallGate::Kind::Compare:
    case CallGate::Kind::Equality:
      if (gate.subject) {
        // The bindings go in first: the subject of a `Compare` is the scheme's parameter, and a
        // rigid type parameter shows up only once the argument's type has replaced the variable.
        Type t = substitute_slots(*gate.subject, bindings);
        if (contains_rigid(t)) comparable_noting(t);
      }
      break;
    default: break;
  }
  switch (gate.kind) {
    case CallGate::Kind::None: return;
    case CallGate::Kind::JsonEncode: json_encode_gate(gate, bindings, site); return;
    case CallGate::Kind::JsonDecode: json_decode_gate(gate, site); return;
    default: run_type_gate(former, gate, bindings, result, site.expected.has_value(), site.span); return;
  }
}

// The argument is inferred once more on its own, and whatever that reports
// is dropped: the application has reported it already. Inside such a
// second look every diagnostic is dropped anyway, so a nested encode gate
// skips its own: nested `JSON.stringify` calls then cost a second look per
// level, not one that doubles with every level.
void ExprChecker::json_encode_gate(const CallGate& gate, const Slots& bindings, const CallSite& site) {
  // With no written argument there is no expression to look at again.
  if (site.args.empty() || gate_replays_ > 0) return;
  const syntax::CallArg& a = site.args[0];
  const syntax::Expr* arg = nullptr;
  if (const auto* p = a.get_if<syntax::CallArg::Positional>()) arg = &p->value;
  else if (const auto* s = a.get_if<syntax::CallArg::Spread>()) arg = &s->value;
  else arg = &a.get<syntax::CallArg::Named>().value;
  // The count is taken before the second inference and restored after it, so earlier diagnostics
  // stay: with 2 before and 3 added, the list is cut back to 2. `gate_replays_` must go up and
  // down around the same call, as a count left above zero would turn this gate off for good.
  size_t reported = former.diagnostics.size();
  ++gate_replays_;
  Type inferred = infer(*arg);
  --gate_replays_;
  former.diagnostics.resize(reported);
  Type t = inferred;
  // The solved parameter type is preferred, but only when it is fully known; otherwise the type
  // from the second look stands.
  if (gate.subject) {
    Type solved = substitute_slots(*gate.subject, bindings);
    if (!solved.has_unknown()) t = solved;
  }
  if (json_encodable_status(t, former.decl_tables()) != GateStatus::Blocked) return;
  // Conformance to the `JSON` protocol lets through a type whose shape alone is blocked.
  // `Violates` and `Undecided` both go on to the report.
  if (type_satisfies_protocol_bound(t, "JSON") == BoundAnswer::Satisfies) return;
  report_gate(former, codes::NOT_JSON_ENCODABLE,
              diag::str_cat({"`", display(t), "` is not JSON-encodable, so `JSON.stringify` cannot encode it"}),
              site.span);
}

void ExprChecker::json_decode_gate(const CallGate& gate, const CallSite& site) {
  std::string_view m = gate.name;
  if (site.type_args.empty()) {
    report_gate(former, codes::NOT_JSON_DECODABLE,
                diag::str_cat({"`JSON.", m, "` requires an explicit type argument, e.g. `JSON.", m, "<User>(...)`"}),
                site.span);
    return;
  }
  // From here on exactly one type argument is judged; with two or more this gate stays silent.
  if (site.type_args.size() != 1) return;
  const syntax::Type& written = site.type_args[0];
  // Formed once already by the application, which reported its problems.
  Type schema = former.form_again(written, type_envs_.back());
  // The first cause that holds fills the message, so at most one is reported. The first two tests
  // look at the type as written, the later ones at the type formed from it. A message still empty
  // at the end means no cause was found.
  std::string message;
  if (former.json_schema_crosses_module(written))
    message = diag::str_cat({"`JSON.", m,
                             "` cannot decode into a type declared in another module; declare the schema type in "
                             "this module, or read the fields from `JSON.parse`"});
  else if (former.json_schema_uses_block_alias(written))
    message = diag::str_cat({"`JSON.", m, "` cannot materialize a block-local type alias schema"});
  else if (type_has_schema_variable(schema))
    message = diag::str_cat(
        {"`JSON.", m, "` needs a fully-known type argument, but `", display(schema), "` has unresolved type variables"});
  else if (json_decodable_status(schema, former.decl_tables()) == GateStatus::Blocked) {
    message = diag::str_cat({"`", display(schema), "` is not JSON-decodable, so `JSON.", m, "` cannot decode into it"});
    // A map keyed by a literal type gets an extra hint built from its value type: with `int`
    // values the text suggests decoding `Map<string, int>`.
    if (std::optional<Type> map = literal_keyed_map_in(schema, former.decl_tables()))
      message += diag::str_cat({": a decoded map holds whatever keys the object has, so its key cannot be the literal type `",
                                display(map->args()[0]), "`; decode `Map<string, ", display(map->args()[1]),
                                ">` and look the key up"});
  }
  if (!message.empty()) report_gate(former, codes::NOT_JSON_DECODABLE, std::move(message), site.span);
}

}  // namespace quarn::check
