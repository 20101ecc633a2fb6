// A module's `const` items, written before its other items as the
// interpreter's constants pass binds them: each initialiser in item order,
// reading literals and the constants bound before it and nothing else. An
// initialiser that reads anything else (a `let`, a function, an imported
// name, a later constant) or holds any other kind of expression stops the
// module at that sub-expression, once the operands evaluated before it have
// run; a fault of an operator inside an initialiser is reported as a
// constant-expression error.
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// Where the constants pass stops in an initialiser: the first
// sub-expression, in evaluation order, that it cannot evaluate, and the
// operands evaluated in full before it, outermost first.
struct NotConstant {
  const syntax::Expr* at = nullptr;
  std::vector<const syntax::Expr*> evaluated;
};

bool find_not_constant(const syntax::Expr& e, const TextSet& constants, const Ctx& ctx, NotConstant& out) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Paren: return find_not_constant(*e.kind.get<ExprKind::Paren>().value, constants, ctx, out);
    case T::Int:
    case T::Float:
    case T::Bool:
    case T::Null:
    case T::Unit: return false;
    case T::String: {
      const syntax::StringLit& s = e.kind.get<ExprKind::String>().value;
      bool plain = !s.tag;
      for (const syntax::StringPart& part : s.parts) plain = plain && part.is<syntax::StringPart::Text>();
      if (plain) return false;
      break;
    }
    case T::Ident:
      // `None` is a constant, though no scope binds it.
      if (constants.contains(ctx.text(e.span)) || ctx.text(e.span) == "None") return false;
      break;
    case T::Unary: return find_not_constant(*e.kind.get<ExprKind::Unary>().operand, constants, ctx, out);
    case T::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      using B = syntax::BinaryOp;
      if (b.op == B::And || b.op == B::Or || b.op == B::Coalesce) break;
      if (find_not_constant(*b.lhs, constants, ctx, out)) return true;
      out.evaluated.push_back(b.lhs.get());
      if (find_not_constant(*b.rhs, constants, ctx, out)) return true;
      out.evaluated.pop_back();
      return false;
    }
    default: break;
  }
  out.at = &e;
  return true;
}

// Whether evaluating a constant expression applies an operator, the only
// thing in it that can fault.
bool applies_operator(const syntax::Expr& e) {
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) return applies_operator(*p->value);
  return e.kind.is<ExprKind::Unary>() || e.kind.is<ExprKind::Binary>();
}

struct ModuleConst {
  std::string name;
  bool exported;
  const syntax::Expr* value;
};

}  // namespace

std::vector<std::pair<std::string, bool>> write_module_consts(const syntax::List<syntax::Stmt>& items,
                                                              const ModuleLevel& level, Ctx& ctx, PyOut& body) {
  std::vector<ModuleConst> consts;
  bool operators = false;
  for (const syntax::Stmt& item : items) {
    const auto* ex = item.kind.get_if<syntax::StmtKind::Export>();
    const auto* c = (ex ? *ex->value : item).kind.get_if<syntax::StmtKind::Const>();
    if (!c) continue;
    consts.push_back(ModuleConst{std::string(ctx.text(c->name.span)), ex != nullptr, &c->value});
    operators = operators || applies_operator(c->value);
  }
  // An operator's fault (a QRN4 code) becomes the constant-expression error
  // at the operator; the stops of the pass itself and guards pass as raised.
  const int indent = operators ? 12 : 8;
  std::string fault;
  if (operators) {
    fault = ctx.fresh_temp("const_fault");
    body.indent(8);
    body.plain("try:\n");
  }
  // The imports are bound before the constants: an imported constant is
  // read as one.
  TextSet constants = ctx.imported_constants;
  std::vector<std::pair<std::string, bool>> bound;
  for (const ModuleConst& c : consts) {
    const std::string py = level.global(c.name);
    NotConstant stop;
    if (find_not_constant(*c.value, constants, ctx, stop)) {
      for (const syntax::Expr* operand : stop.evaluated) {
        if (!applies_operator(*operand)) continue;
        body.indent(indent);
        emit_expr(*operand, ctx, body);
        body.plain("\n");
      }
      body.indent(indent);
      body.code("raise QrnFault(\"QRN5001\", ");
      body.string_literal("`const` initializers must be constant expressions (\u00a74)");
      body.plain(", ");
      body.span(stop.at->span);
      body.code(")\n");
    } else {
      body.indent(indent);
      body.code("globals()[");
      body.string_literal(py);
      body.code("] = ");
      emit_expr(*c.value, ctx, body);
      write_source_comment(body, c.name);
      body.plain("\n");
      constants.insert(c.name);
    }
    ctx.register_value_binding(c.name, false, *c.value, nullptr, std::nullopt);
    ctx.set_binding_py_name(c.name, py);
    bound.emplace_back(c.name, c.exported);
  }
  if (operators) {
    const auto line = [&](int at, std::string_view text) {
      body.indent(at);
      body.code(text);
      body.plain("\n");
    };
    line(8, "except QrnFault as " + fault + ":");
    line(12, "if not " + fault + ".code.startswith(\"QRN4\"):");
    line(16, "raise");
    line(12, "raise QrnFault(\"QRN5001\", \"constant expression error: \" + " + fault + ".message, " + fault +
                 ".span) from None");
  }
  return bound;
}

}  // namespace quarn::emit_py
