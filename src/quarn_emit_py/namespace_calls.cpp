// The namespace builtins: the table's rows through the static binder, and
// the two variadic constructors.
#include "quarn_emit_py/namespace_calls.h"

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;

// One refused pair; `what` is the text given to `unsupported`.
struct Refused {
  std::string_view ns, member, what;
};

// The .def is included twice here, each time with only one of its two row macros defined by this
// code, so rows of the other kind must expand to nothing in that pass.
constexpr Refused kRefused[] = {
#define QUARN_PY_NAMESPACE_REFUSED(ns, member, what) {ns, member, what},
#include "quarn_emit_py/namespace_builtins.def"
};

// Built on the first call and not changed afterwards, so the row pointers and spans handed out
// stay valid. Rows keep the order of the .def, which decides between several that fit.
const std::vector<NamespaceRow>& rows() {
  static const std::vector<NamespaceRow> table = [] {
    std::vector<NamespaceRow> out;
// `r.params` has to be filled before `r.form`, because parsing the form takes the parameter names.
#define QUARN_PY_NAMESPACE_BUILTIN(ns_, member_, count_, params_, form_) \
  {                                                                       \
    NamespaceRow r;                                                       \
    r.ns = ns_;                                                           \
    r.member = member_;                                                   \
    r.count = count_;                                                     \
    r.params = split_words(params_);                                      \
    r.form = parse_call_form(form_, r.params, false);                     \
    out.push_back(std::move(r));                                          \
  }
#include "quarn_emit_py/namespace_builtins.def"
    return out;
  }();
  return table;
}

// These two pairs are written without a table row, so each lookup by pair has to ask here as well.
bool is_variadic(std::string_view ns, std::string_view member) {
  return member == "of" && (ns == "Set" || ns == "Array");
}

}  // namespace

std::span<const NamespaceRow> namespace_builtin_rows() { return rows(); }

void refuse_namespace_builtin_without_python_form(std::string_view ns, std::string_view member, diag::Span span) {
  if (const std::optional<std::string_view> what = namespace_builtin_refusal(ns, member)) unsupported(*what, span);
}

// A negative count is tested before the cast, which would turn -1 into a huge number. With rows
// for 1 and 2 arguments, a call with 2 passes over the first; a -1 row placed ahead of them would
// win every time.
const NamespaceRow* find_namespace_builtin_row(std::string_view ns, std::string_view member, size_t arg_count) {
  for (const NamespaceRow& r : rows())
    if (r.ns == ns && r.member == member && (r.count < 0 || static_cast<size_t>(r.count) == arg_count)) return &r;
  return nullptr;
}

// `Array.of(a, b)` becomes `[A, B]`, and `Set.of(a, ...b)` becomes `qrn_set_of([A,
// *qrn_spread_values(B, SPAN)], SPAN)`. Without arguments the brackets stay empty.
bool emit_namespace_builtin_call(std::string_view ns, std::string_view member, const syntax::List<CallArg>& args,
                                 diag::Span span, Ctx& ctx, PyOut& out) {
  refuse_namespace_builtin_without_python_form(ns, member, span);
  if (is_variadic(ns, member)) {
    const bool set = ns == "Set";
    out.code(set ? "qrn_set_of([" : "[");
    emit_variadic_namespace_args(args, ctx, out);
    out.code("]");
    if (set) {
      out.plain(", ");
      out.span(span);
      out.code(")");
    }
    return true;
  }
  // A spread counts as one argument here. The result is also null for a listed pair when no row
  // takes this many arguments.
  const NamespaceRow* row = find_namespace_builtin_row(ns, member, args.size());
  if (!row) return false;
  StaticParams params;
  params.names = row->params;
  params.spread_policy = true;
  emit_bound_static_call(args, params, span, ctx, out, [&](PyOut& o, const SlotWriter& slot) {
    write_call_form(o, row->form, [] {}, slot, span, span, false);
  });
  return true;
}

void emit_variadic_namespace_args(const syntax::List<CallArg>& args, Ctx& ctx, PyOut& out) {
  bool first = true;
  for (const CallArg& a : args) {
    // Named arguments stop here, which leaves only spread and positional for the code below, so
    // the final `get` holds.
    if (const auto* n = a.get_if<CallArg::Named>()) unsupported("call argument shape", n->name.span);
    if (!first) out.plain(", ");
    first = false;
    if (const auto* s = a.get_if<CallArg::Spread>()) {
      out.code("*qrn_spread_values(");
      emit_expr(s->value, ctx, out);
      out.plain(", ");
      out.span(s->value.span);
      out.code(")");
      continue;
    }
    emit_expr(a.get<CallArg::Positional>().value, ctx, out);
  }
}

std::optional<std::string_view> namespace_builtin_refusal(std::string_view ns, std::string_view member) {
  for (const Refused& r : kRefused)
    if (r.ns == ns && r.member == member) return r.what;
  return std::nullopt;
}

// The argument count plays no part, so a pair can be listed although `emit_namespace_builtin_call`
// answers false for a particular call.
bool namespace_builtin_listed(std::string_view ns, std::string_view member) {
  if (is_variadic(ns, member)) return true;
  for (const Refused& r : kRefused)
    if (r.ns == ns && r.member == member) return true;
  for (const NamespaceRow& r : rows())
    if (r.ns == ns && r.member == member) return true;
  return false;
}

}  // namespace quarn::emit_py
