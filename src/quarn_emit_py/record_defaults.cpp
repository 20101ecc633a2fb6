// Record field defaults: their classification, seeds and helpers.
#include "quarn_emit_py/record_defaults.h"

#include <set>
#include <vector>

#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/statements.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// Peels one `export` wrapper, so the passes below can test for a `let`, `const` or `record` the
// same way whether or not it is exported. The result refers into the syntax tree; nothing is
// copied.
const syntax::Stmt& unexported(const syntax::Stmt& item) {
  const auto* ex = item.kind.get_if<StmtKind::Export>();
  return ex ? *ex->value : item;
}

// The names one item binds at the top level.
void bound_names(const syntax::Stmt& item, const Ctx& ctx, std::vector<std::string>& out) {
  const syntax::Stmt& s = unexported(item);
  using T = StmtKind::Tag;
  const auto name = [&](diag::Span span) { out.emplace_back(ctx.text(span)); };
  switch (s.kind.tag()) {
    // A `let` contributes a name only when its pattern is a plain or a typed binding; with another
    // kind of pattern the item adds nothing to the list.
    case T::Let: {
      const syntax::Pattern& p = s.kind.get<StmtKind::Let>().pattern;
      if (p.kind.is<syntax::PatternKind::Binding>() || p.kind.is<syntax::PatternKind::Typed>())
        out.push_back(ctx.binding_name(p));
      break;
    }
    case T::Const: name(s.kind.get<StmtKind::Const>().name.span); break;
    case T::Function: name(s.kind.get<StmtKind::Function>().value.name.span); break;
    case T::Record: name(s.kind.get<StmtKind::Record>().value.name.span); break;
    case T::Enum: name(s.kind.get<StmtKind::Enum>().value.name.span); break;
    case T::Newtype: name(s.kind.get<StmtKind::Newtype>().value.name.span); break;
    case T::TypeAlias: name(s.kind.get<StmtKind::TypeAlias>().value.name.span); break;
    case T::Import: {
      const syntax::ImportItem& imp = s.kind.get<StmtKind::Import>().value;
      // A namespace import binds its alias or, without one, the last segment of its path: segments
      // a, b, c bind `c`. A selective import binds one name per spec, again with the alias first.
      if (const auto* ns = imp.kind.get_if<syntax::ImportKind::Namespace>())
        name(ns->alias ? ns->alias->span : imp.path.segments.back().span);
      else
        for (const syntax::ImportSpec& spec : imp.kind.get<syntax::ImportKind::Selected>().specs)
          name(spec.alias ? spec.alias->span : spec.name.span);
      break;
    }
    default: break;
  }
}

// Every identifier the expression reads (shadowing inside it not looked at:
// a name it binds itself only makes the test stricter).
void read_names(const syntax::Expr& e, const Ctx& ctx, TextSet& out) {
  if (e.kind.is<ExprKind::Ident>()) out.emplace(ctx.text(e.span));
  // Each call records at most its own identifier and leaves the deeper ones to the recursive calls
  // on the nearest nested expressions.
  syntax::for_each_nearest<syntax::Expr>(e, [&](const syntax::Expr& c) { read_names(c, ctx, out); });
}

// Module, record and field are all part of the name, so equal field names in different records get
// different helpers. With an empty module name the result is `_qrn_record_default___entry____`,
// then the mangled record, `__` and the mangled field.
std::string helper_name(std::string_view module_name, std::string_view record, std::string_view field) {
  std::string out = "_qrn_record_default_";
  if (module_name.empty())
    out += "__entry__";
  else
    append_mangled(out, module_name);
  out += "__";
  append_mangled(out, record);
  out += "__";
  append_mangled(out, field);
  return out;
}

void write_helper(std::string_view name, const syntax::Expr& value, bool cooperative, Ctx& ctx, PyOut& out) {
  out.plain("def ");
  out.plain(name);
  out.code("(host):\n    __qrn_defers = []\n");
  // In Python a `yield` anywhere in the body makes the function a generator, even where it cannot
  // be reached. The cooperative helper is therefore a generator also when its default's own code
  // yields nothing.
  if (cooperative) out.plain("    if False:\n        yield None\n");
  out.plain("    try:\n");
  const bool saved = ctx.cooperative_yields;
  // The flag and the depth counter hold just while this default is emitted. Both are put back
  // below, so the plain helper, the cooperative one and the code written after them do not
  // influence each other.
  ctx.cooperative_yields = cooperative;
  ++ctx.record_default_depth;
  // A true result means the assignment to `__qrn_result` has already been written as statements;
  // otherwise the default fits in one expression and is assigned here. The 8 is the column inside
  // the `try` of the function body.
  if (!emit_expr_to_target_if_needed(value, "__qrn_result", ctx, 8, out)) {
    out.indent(8);
    out.plain("__qrn_result = ");
    emit_expr(value, ctx, out);
    out.plain("\n");
  }
  --ctx.record_default_depth;
  ctx.cooperative_yields = saved;
  // The handler passes a QrnFault on unchanged. The defers text comes before the `return`, which
  // is why the value is kept in `__qrn_result` first.
  out.plain("    except QrnFault:\n        raise\n");
  emit_run_defers(out, 4);
  out.plain("    return __qrn_result\n");
}

}  // namespace

// Walks the tree with an explicit stack, so deep nesting does not deepen the call stack. Visiting
// order does not matter, since one unsuitable node decides the answer: for `1 + x` both operands
// are pushed, `x` is popped first, reaches the default case and gives false.
bool record_default_is_self_contained(const syntax::Expr& root) {
  std::vector<const syntax::Expr*> todo{&root};
  using T = ExprKind::Tag;
  while (!todo.empty()) {
    // `e` refers to the tree node and not to the stack's slot, so it stays valid after the pop and
    // while the pushes below reallocate the vector.
    const syntax::Expr& e = *todo.back();
    todo.pop_back();
    switch (e.kind.tag()) {
      case T::Int:
      case T::Float:
      case T::Bool:
      case T::Null:
      case T::Unit: break;
      case T::String:
        if (!syntax::plain_string(e.kind.get<ExprKind::String>().value)) return false;
        break;
      case T::Paren: todo.push_back(&*e.kind.get<ExprKind::Paren>().value); break;
      case T::Unary: todo.push_back(&*e.kind.get<ExprKind::Unary>().operand); break;
      case T::Binary: {
        const auto& b = e.kind.get<ExprKind::Binary>();
        todo.push_back(&*b.lhs);
        todo.push_back(&*b.rhs);
        break;
      }
      case T::Range: {
        const auto& r = e.kind.get<ExprKind::Range>();
        todo.push_back(&*r.lo);
        todo.push_back(&*r.hi);
        if (r.step) todo.push_back(&**r.step);
        break;
      }
      case T::Array:
        for (const syntax::ArrayElement& el : e.kind.get<ExprKind::Array>().value) {
          const auto* v = el.get_if<syntax::ArrayElement::Expr>();
          // An element that is not a plain expression, such as a spread, disqualifies the whole
          // array.
          if (!v) return false;
          todo.push_back(&v->value);
        }
        break;
      case T::SetLiteral:
        for (const syntax::Expr& v : e.kind.get<ExprKind::SetLiteral>().value) todo.push_back(&v);
        break;
      case T::MapLiteral:
        for (const syntax::MapEntry& m : e.kind.get<ExprKind::MapLiteral>().value) {
          todo.push_back(&m.key);
          todo.push_back(&m.value);
        }
        break;
      // Identifiers, calls, lambdas and the other kinds not listed end here, so a new expression
      // kind counts as not self-contained until it gets a case.
      default: return false;
    }
  }
  return true;
}

TextMap<std::string> classify_record_defaults(const syntax::List<syntax::Stmt>& items, std::string_view module_name,
                                              Ctx& ctx) {
  // How often each name is bound at the top level, and the constants.
  // The last item binding each name answers "is it bound after item i" at
  // once, so the records of a long module cost no pass over the later items.
  TextMap<int> counts;
  TextMap<size_t> last_item;
  std::vector<std::vector<std::string>> per_item(items.size());
  TextMap<const syntax::Expr*> consts;
  for (size_t i = 0; i < items.size(); ++i) {
    bound_names(items[i], ctx, per_item[i]);
    for (const std::string& n : per_item[i]) {
      ++counts[n];
      // Overwriting keeps the highest index: a name bound by items 0 and 5 ends up with 5.
      last_item.insert_or_assign(n, i);
    }
    // This table is complete before the first record is looked at, so a constant declared below a
    // record can still supply its default. A constant whose value is not self-contained is left
    // out, and a default naming it goes on to the later cases.
    if (const auto* c = unexported(items[i]).kind.get_if<StmtKind::Const>())
      if (record_default_is_self_contained(c->value))
        consts.insert_or_assign(std::string(ctx.text(c->name.span)), &c->value);
  }
  TextMap<std::string> seeds;
  TextSet lets_before;
  for (size_t i = 0; i < items.size(); ++i) {
    const syntax::Stmt& s = unexported(items[i]);
    if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
      // Items are walked in source order, so when a record is reached this set holds just the
      // immutable lets above it.
      if (!let->mutable_) lets_before.insert(per_item[i].begin(), per_item[i].end());
      continue;
    }
    const auto* r = s.kind.get_if<StmtKind::Record>();
    if (!r) continue;
    auto def = ctx.nominal_records.find(ctx.text(r->value.name.span));
    if (def == ctx.nominal_records.end()) continue;
    // The fields are taken by reference: the chosen form is written straight into the definition
    // held by `ctx`.
    for (NominalRecordField& f : def->second.fields) {
      if (!f.default_expr) continue;
      if (record_default_is_self_contained(*f.default_expr)) {
        PyOut text;
        emit_expr(*f.default_expr, ctx, text);
        f.default_text = text.take();
        continue;
      }
      // Parentheses are dropped for the single-name cases, so `(LIMIT)` is treated like `LIMIT`.
      const syntax::Expr& d = strip_parens(*f.default_expr);
      if (d.kind.is<ExprKind::Ident>()) {
        const std::string_view n = ctx.text(d.span);
        // `None` is a constant wherever the record is built.
        if (n == "None" && !counts.count(std::string(n))) {
          f.default_text = "None";
          continue;
        }
        if (auto c = consts.find(n); c != consts.end()) {
          PyOut text;
          emit_expr(*c->second, ctx, text);
          f.default_text = text.take();
          continue;
        }
        // The count must be 1 so that the name can only mean the `let` already passed. A name
        // bound by two items skips the seed and is judged by the test for later bindings below.
        if (lets_before.count(n) && counts[std::string(n)] == 1) {
          std::string seed = "__quarn_self_default_";
          append_mangled(seed, module_name);
          seed += "_";
          append_mangled(seed, n);
          PyOut text;
          text.code("__qrn_self_default(" + seed + ", ");
          text.string_literal(n);
          text.plain(", ");
          text.span(d.span);
          text.code(")");
          f.default_text = text.take();
          // The seed's name depends on the module and the `let` alone, so several fields reading
          // the same `let` share one entry. The string is moved only now, after the text above has
          // used it.
          seeds.insert_or_assign(std::string(n), std::move(seed));
          continue;
        }
      }
      // Every other default runs as code where its module is in scope (a
      // call, a mutable or a namespace's value, `Color.Red`, `"v{BASE}"`,
      // `LIMIT + 1`), unless it reads a name the module binds later.
      TextSet reads;
      read_names(*f.default_expr, ctx, reads);
      bool reads_later = false;
      for (const std::string& n : reads) {
        const auto last = last_item.find(n);
        // The comparison is strict. For a record at item 2, a name last bound at item 3 blocks the
        // helper and one last bound at item 1 does not. Names the module does not bind have no
        // entry and never block.
        reads_later = reads_later || (last != last_item.end() && last->second > i);
      }
      if (reads_later) continue;
      // Only the name is settled here; `write_record_default_helpers` writes the bodies later and
      // finds its fields by this name being set.
      f.default_helper = helper_name(module_name, def->second.name, f.name);
    }
  }
  return seeds;
}

void write_record_default_seed_resets(const TextMap<std::string>& seeds, int indent, PyOut& out) {
  // The ordered set makes the output independent of the map's own order.
  std::set<std::string> names;
  for (const auto& [let, seed] : seeds) names.insert(seed);
  for (const std::string& seed : names) {
    out.indent(indent);
    // Assigning through `globals()` reaches the Python module's variable even inside a function,
    // where a plain assignment would create a local.
    out.code("globals()[");
    out.string_literal(seed);
    out.code("] = __qrn_missing\n");
  }
}

void write_record_default_helpers(const syntax::List<syntax::Stmt>& items, Ctx& ctx, PyOut& out) {
  TextSet declared;
  for (const syntax::Stmt& item : items)
    if (const auto* r = unexported(item).kind.get_if<StmtKind::Record>())
      declared.emplace(ctx.text(r->value.name.span));
  for (const auto& [name, def] : ctx.nominal_records) {
    // `ctx.nominal_records` may hold records these items do not declare; those are passed over.
    if (!declared.count(name)) continue;
    for (const NominalRecordField& f : def.fields) {
      // Fields with a ready text or without any form are skipped. `classify_record_defaults` must
      // have run before, and it names a helper only for a field that has a default, so
      // dereferencing `default_expr` below is sound.
      if (!f.default_helper) continue;
      write_helper(*f.default_helper, *f.default_expr, false, ctx, out);
      write_helper(*f.default_helper + "__co", *f.default_expr, true, ctx, out);
      out.plain("\n");
    }
  }
}

}  // namespace quarn::emit_py
