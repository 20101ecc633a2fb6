// The read-only walks of the Python emitter. Like every walk of the tree they
// recurse along its nesting, on the toolchain's large stack (ast.h).
#include "quarn_emit_py/analyses.h"

#include <algorithm>
#include <type_traits>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// ---- bare returns

struct BareReturn {
  // Set once and never cleared, so one scan object answers for one tree. Once it is true, the
  // expression and statement overloads return at once and the rest of the tree costs almost
  // nothing.
  bool found = false;

  void operator()(const syntax::Expr& e) {
    if (found) return;
    // A `?` settles the answer by itself, so its operand is not looked at.
    if (e.kind.is<ExprKind::Try>()) {
      found = true;
      return;
    }
    // A `return` or `?` in a lambda's body leaves the lambda, not the function the scan asks
    // about.
    if (e.kind.is<ExprKind::Lambda>()) return;
    if (const auto* p = e.kind.get_if<ExprKind::Pipe>(); p && p->rhs.is<syntax::PipeRhs::Field>()) {
      (*this)(*p->lhs);
      return;
    }
    // Arms are walked by hand because a returning arm is a kind of arm body, not a statement, so
    // the generic child walk would not report it.
    if (const auto* m = e.kind.get_if<ExprKind::Match>()) {
      (*this)(*m->scrutinee);
      for (const syntax::CaseClause& c : m->cases) {
        if (c.guard) (*this)(*c.guard);
        if (c.body.is<syntax::CaseArmBody::Return>()) found = true;
        else (*this)(c.body.get<syntax::CaseArmBody::Expr>().value);
        if (found) return;
      }
      return;
    }
    children(e);
  }
  void operator()(const syntax::Stmt& s) {
    if (found) return;
    switch (s.kind.tag()) {
      case StmtKind::Tag::Return: found = true; return;
      // These kinds end the scan without descending. The returns of a nested function or a method
      // leave that function only, and `continue` ends a loop turn, not the function.
      case StmtKind::Tag::Defer:
      case StmtKind::Tag::Import:
      case StmtKind::Tag::Function:
      case StmtKind::Tag::TypeAlias:
      case StmtKind::Tag::Enum:
      case StmtKind::Tag::Record:
      case StmtKind::Tag::Newtype:
      case StmtKind::Tag::Impl:
      case StmtKind::Tag::Protocol:
      case StmtKind::Tag::Continue: return;
      case StmtKind::Tag::Let:
        (*this)(s.kind.get<StmtKind::Let>().value);
        return;
      default: children(s);
    }
  }
  void operator()(const syntax::Block& b) {
    for (const syntax::Stmt& s : b.stmts) (*this)(s);
    if (b.tail) (*this)(**b.tail);
  }
  // Patterns and types hold no code that runs.
  void operator()(const syntax::Pattern&) {}
  void operator()(const syntax::Type&) {}

  // Hands each nearest node of the listed types back to the overloads above. Whether to go deeper
  // is then the overload's choice, which is how lambdas and nested functions stay closed.
  template <class N>
  void children(const N& n) {
    syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Block, syntax::Pattern, syntax::Type>(n, *this);
  }
};

// ---- `concurrent` anywhere

struct AnyConcurrent {
  bool found = false;

  // One body serves every node type. Unlike the bare-return scan it stops at no lambda or function
  // boundary, so a `concurrent` deep in a method body counts.
  template <class N>
  void operator()(const N& n) {
    if (found) return;
    // Only an expression has an `ExprKind` to test, so the check must be compiled out for the
    // other node types.
    if constexpr (std::is_same_v<N, syntax::Expr>)
      if (n.kind.template is<ExprKind::Concurrent>()) {
        found = true;
        return;
      }
    syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Block, syntax::Pattern, syntax::Type>(n, *this);
  }
};

// ---- the statement-lowering predicate

struct Lowered {
  // Points into the tree being scanned. A node is tested before its children, so for a `for`
  // nested in another `for` the outer one is kept.
  const syntax::Expr* found = nullptr;

  void operator()(const syntax::Expr& e) {
    if (found) return;
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::For:
      case T::Loop:
      case T::Concurrent: found = &e; return;
      // A block with statements is reported itself. One with only a tail goes on to the child
      // walk, so if that tail is a `loop`, the `loop` is reported and not the block.
      case T::Block:
        if (!e.kind.get<ExprKind::Block>().value->stmts.empty()) {
          found = &e;
          return;
        }
        break;
      // Only the then-block needs a test here. The else branch is an expression of its own, so an
      // else block with statements is reported as that block, not as the `if`.
      case T::If:
        if (!e.kind.get<ExprKind::If>().then_block->stmts.empty()) {
          found = &e;
          return;
        }
        break;
      case T::MapLiteral:
        // Only a lambda that is the entry's value itself counts, in parentheses or not. One deeper
        // inside, such as an argument of a call, does not make the map literal the result.
        for (const syntax::MapEntry& entry : e.kind.get<ExprKind::MapLiteral>().value)
          if (strip_parens(entry.value).kind.is<ExprKind::Lambda>()) {
            found = &e;
            return;
          }
        break;
      // The body is searched here, unlike in the bare-return scan: a lambda whose body needs
      // statements makes the expression around it need them too.
      case T::Lambda: return (*this)(*e.kind.get<ExprKind::Lambda>().body);
      default: break;
    }
    syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Pattern, syntax::Type>(e, *this);
  }
  void operator()(const syntax::Block& b) {
    // Reached only as the then-block of an `if` or a block without
    // statements: its tail.
    if (b.tail) (*this)(**b.tail);
  }
  void operator()(const syntax::Pattern&) {}
  void operator()(const syntax::Type&) {}
};

// ---- record shapes

struct ShapeCollector {
  // Both members are references, so the collector must not outlive the source map or the caller's
  // list.
  const diag::SourceMap& map;
  std::vector<RecordShape>& shapes;

  // Looks the file up through the span itself and reads the half-open range from `lo` to `hi`: 4
  // and 7 give the three bytes 4, 5 and 6.
  std::string text(diag::Span s) const {
    std::string_view src = map.file(s.file).src();
    return std::string(src.substr(s.lo, s.hi - s.lo));
  }

  void operator()(const syntax::Expr& e) {
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::RecordLiteral: {
        RecordShape shape;
        // A repeated name keeps its first position, so fields written `a`, `b`, `a` give the shape
        // `a`, `b`.
        for (const syntax::FieldInit& f : e.kind.get<ExprKind::RecordLiteral>().fields) {
          std::string name = text(f.name.span);
          if (std::find(shape.begin(), shape.end(), name) == shape.end()) shape.push_back(std::move(name));
        }
        // Added before the children are walked, so an outer literal's shape precedes those of the
        // literals nested in its values.
        ensure_record_shape(shapes, std::move(shape));
        break;
      }
      case T::Concurrent: {
        const auto& c = e.kind.get<ExprKind::Concurrent>();
        // Arms `a` and `b` give the shape `a`, `b` when there is no timeout or it is a duration
        // literal. With any other timeout expression no shape is added, but the children are still
        // walked.
        if (!c.timeout || (*c.timeout)->kind.is<ExprKind::Duration>()) {
          RecordShape shape;
          for (const syntax::ConcurrentArm& arm : c.arms) shape.push_back(text(arm.name.span));
          ensure_record_shape(shapes, std::move(shape));
        }
        break;
      }
      // The walk knows no types, so any member named `entries` adds the key and value shape,
      // whatever its receiver is.
      case T::Member:
        if (text(e.kind.get<ExprKind::Member>().field.span) == "entries")
          ensure_record_shape(shapes, map_entry_record_shape());
        break;
      case T::OptionalAccess:
        if (text(e.kind.get<ExprKind::OptionalAccess>().field.span) == "entries")
          ensure_record_shape(shapes, map_entry_record_shape());
        break;
      case T::Pipe:
        if (const auto* f = e.kind.get<ExprKind::Pipe>().rhs.get_if<syntax::PipeRhs::Field>();
            f && text(f->value.span) == "entries")
          ensure_record_shape(shapes, map_entry_record_shape());
        break;
      default: break;
    }
    // `Block` is not in the list, so the walk passes through blocks and hands over their
    // statements and tail directly.
    syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Pattern, syntax::Type>(e, *this);
  }
  void operator()(const syntax::Stmt& s) {
    switch (s.kind.tag()) {
      case StmtKind::Tag::Import:
      case StmtKind::Tag::TypeAlias:
      case StmtKind::Tag::Enum:
      case StmtKind::Tag::Newtype:
      case StmtKind::Tag::Protocol:
      case StmtKind::Tag::Continue: return;
      case StmtKind::Tag::Let: return (*this)(s.kind.get<StmtKind::Let>().value);
      case StmtKind::Tag::Const: return (*this)(s.kind.get<StmtKind::Const>().value);
      case StmtKind::Tag::Function: return function(s.kind.get<StmtKind::Function>().value);
      case StmtKind::Tag::Impl:
        for (const syntax::ImplMethod& m : s.kind.get<StmtKind::Impl>().value.methods) function(m.decl);
        return;
      // Field defaults are expressions too, and a record literal in one needs its shape collected
      // like any other.
      case StmtKind::Tag::Record:
        for (const syntax::RecordFieldDecl& f : s.kind.get<StmtKind::Record>().value.fields)
          if (f.default_) (*this)(*f.default_);
        return;
      default:
        syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Pattern, syntax::Type>(s, *this);
    }
  }
  void function(const syntax::FunctionDecl& f) {
    for (const syntax::Stmt& s : f.body->stmts) (*this)(s);
    if (f.body->tail) (*this)(**f.body->tail);
  }
  void operator()(const syntax::Pattern&) {}
  void operator()(const syntax::Type&) {}
};

// Judges a call by how its callee is written, after removing parentheses, so `(f)(x)` is looked up
// as `f`.
bool is_traced_call(const syntax::Expr& e, const ExprKind::Call& c, const Ctx& ctx) {
  (void)e;
  const syntax::Expr& callee = strip_parens(*c.callee);
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(callee.span);
    // Known functions are tried first, so a program's own `Ok` or `map` is judged by its return
    // shape and not by the rules for the built-in names below.
    if (auto it = ctx.functions.find(name); it != ctx.functions.end()) {
      if (it->second.return_shape == ReceiverShape::Template) return false;
      return true;
    }
    if ((name == "Ok" || name == "Err") && c.args.size() == 1) return true;
    // A local binding named `map` hides the built-in, and then the call is not traced.
    if (name == "map" && c.args.size() == 2 && !ctx.binding_is_bound("map")) return true;
    return false;
  }
  // Only the method's name decides, not the receiver's type: `x.push(1)` is refused on any
  // receiver, while a name outside the list is accepted.
  if (const auto* m = callee.kind.get_if<ExprKind::Member>()) {
    const std::string_view method = ctx.text(m->field.span);
    for (std::string_view mutating : {"add", "push", "clear", "close", "insert", "remove"})
      if (method == mutating) return false;
    return true;
  }
  return false;
}

}  // namespace

bool expr_has_bare_return(const syntax::Expr& e) {
  BareReturn scan;
  scan(e);
  return scan.found;
}

// A function declaration answers false even when its body returns, since only the enclosing
// function matters.
bool stmt_has_bare_return(const syntax::Stmt& s) {
  BareReturn scan;
  scan(s);
  return scan.found;
}

bool block_has_bare_return(const syntax::Block& b) {
  BareReturn scan;
  scan(b);
  return scan.found;
}

bool items_contain_concurrent(const syntax::List<syntax::Stmt>& items) {
  AnyConcurrent scan;
  for (const syntax::Stmt& s : items) scan(s);
  return scan.found;
}

// The result may be `e` itself or a node inside it, and is valid only as long as that tree.
const syntax::Expr* first_statement_lowered_expr(const syntax::Expr& e) {
  Lowered scan;
  scan(e);
  return scan.found;
}

// Equality includes order, so `a`, `b` and `b`, `a` are two shapes. Appending keeps the order in
// which shapes were first met.
void ensure_record_shape(std::vector<RecordShape>& shapes, RecordShape shape) {
  if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) shapes.push_back(std::move(shape));
}

RecordShape map_entry_record_shape() { return {"key", "value"}; }

// Each field adds its own separator, so the fields `a`, `b` give `_qr_61_62` while the single
// field `ab` gives `_qr_6162`. An empty shape gives `_qr`.
std::string record_class_name(const RecordShape& fields) {
  std::string out = "_qr";
  for (const std::string& f : fields) {
    out.push_back('_');
    // Drops the first three characters of the mangled name. `substr` throws on a shorter one, so a
    // change to the mangled prefix must be matched here.
    out.append(std::string_view(mangle(f)).substr(3));
  }
  return out;
}

// Appends to what the list already holds, so calls over several statements with one list share its
// duplicate check.
void collect_record_shapes_stmt(const syntax::Stmt& s, const diag::SourceMap& map, std::vector<RecordShape>& shapes) {
  ShapeCollector{map, shapes}(s);
}

void collect_record_shapes_expr(const syntax::Expr& e, const diag::SourceMap& map, std::vector<RecordShape>& shapes) {
  ShapeCollector{map, shapes}(e);
}

namespace {
// A line break inside a field name would end the Python comment and turn the rest of the name into
// code, so each one becomes a space.
void write_comment_text(std::string_view text, std::string& out) {
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}
}  // namespace

void write_record_field_lines(const std::vector<std::string>& fields, std::string& out) {
  out.append("    __quarn_record_fields__ = (");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.append(", ");
    out.push_back('(');
    append_py_string(out, mangle(fields[i]));
    out.append(", ");
    append_py_string(out, fields[i]);
    out.push_back(')');
  }
  // Python reads parentheses around a single item as grouping, so a one-field tuple needs the
  // trailing comma. No fields give `()`.
  if (fields.size() == 1) out.push_back(',');
  out.append(")\n");
  // The annotation is what makes each name a dataclass field, and the order of the lines is the
  // order of the constructor's parameters. The tuple above has no annotation, so it stays a plain
  // class attribute.
  for (const std::string& f : fields) {
    out.append("    ");
    append_mangled(out, f);
    out.append(": object  # ");
    write_comment_text(f, out);
    out.push_back('\n');
  }
}

// With `frozen=True` and the default equality, Python generates comparison and hashing by field
// values.
void write_record_shape_class(const RecordShape& shape, std::string& out) {
  out.append("@dataclass(frozen=True, slots=True)\nclass ");
  out.append(record_class_name(shape));
  out.append(":\n");
  write_record_field_lines(shape, out);
  out.push_back('\n');
}

// Recognises a tagged string literal or a name whose innermost binding is a template. An unbound
// name and every other form, calls included, answer false.
bool template_value(const syntax::Expr& e, const Ctx& ctx) {
  const syntax::Expr& inner = strip_parens(e);
  if (const auto* s = inner.kind.get_if<ExprKind::String>()) return s->value.tag.has_value();
  if (inner.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(inner.span));
    return b && b->is_template;
  }
  return false;
}

// Follows the branches that can supply the final value and requires each to qualify. Forms without
// branches are left to `is_final_trace_value_expr`.
bool should_trace_final_expr(const syntax::Expr& e, const Ctx& ctx) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Paren: return should_trace_final_expr(*e.kind.get<ExprKind::Paren>().value, ctx);
    case T::Block: {
      const syntax::Block& b = *e.kind.get<ExprKind::Block>().value;
      // One possible early exit in the statements or the tail rules out the whole block.
      for (const syntax::Stmt& s : b.stmts)
        if (stmt_has_bare_return(s)) return false;
      if (!b.tail || expr_has_bare_return(**b.tail)) return false;
      return should_trace_final_expr(**b.tail, ctx);
    }
    case T::If: {
      const auto& i = e.kind.get<ExprKind::If>();
      // Without an else branch or a then tail, one path has no value expression to trace. The
      // early-exit check covers the condition and both branches at once.
      if (!i.else_branch || expr_has_bare_return(e) || !i.then_block->tail) return false;
      if (!should_trace_final_expr(**i.then_block->tail, ctx)) return false;
      return should_trace_final_expr(**i.else_branch, ctx);
    }
    case T::Match: {
      if (expr_has_bare_return(e)) return false;
      for (const syntax::CaseClause& c : e.kind.get<ExprKind::Match>().cases) {
        const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
        if (!body || !should_trace_final_expr(body->value, ctx)) return false;
      }
      return true;
    }
    // Accepted only when the value comes straight from one of these. As an operand, say of a
    // binary expression, the same node is refused by `is_final_trace_value_expr`.
    case T::Loop:
    case T::Concurrent: return true;
    default: return is_final_trace_value_expr(e, ctx);
  }
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when an expression kind is added.
bool is_final_trace_value_expr(const syntax::Expr& e, const Ctx& ctx) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Int:
    case T::Float:
    case T::Bool:
    case T::Null:
    case T::Unit: return true;
    case T::Duration:
    case T::Placeholder:
    case T::Block:
    case T::If:
    case T::Match:
    case T::For:
    case T::Loop:
    case T::Concurrent:
    case T::Range:
    case T::Compose:
    case T::Pipe:
    case T::Lambda:
    case T::RecordUpdate: return false;
    case T::String: return !e.kind.get<ExprKind::String>().value.tag;
    case T::Ident: return !template_value(e, ctx);
    case T::Paren: return is_final_trace_value_expr(*e.kind.get<ExprKind::Paren>().value, ctx);
    // Judged by its operand alone. The same `?` as a block's tail is refused earlier, by the
    // early-exit check in `should_trace_final_expr`.
    case T::Try: return is_final_trace_value_expr(*e.kind.get<ExprKind::Try>().value, ctx);
    case T::Unary: return is_final_trace_value_expr(*e.kind.get<ExprKind::Unary>().operand, ctx);
    case T::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      return is_final_trace_value_expr(*b.lhs, ctx) && is_final_trace_value_expr(*b.rhs, ctx);
    }
    // Accepted without looking inside, unlike arrays and comprehensions, whose parts are checked.
    case T::Member:
    case T::Index:
    case T::OptionalAccess:
    case T::RecordLiteral:
    case T::SetLiteral:
    case T::MapLiteral: return true;
    case T::Array:
      // Each element must be a plain expression that qualifies, so a name bound to a template
      // refuses the whole array. An empty array passes.
      for (const syntax::ArrayElement& el : e.kind.get<ExprKind::Array>().value) {
        const auto* plain = el.get_if<syntax::ArrayElement::Expr>();
        if (!plain || !is_final_trace_value_expr(plain->value, ctx)) return false;
      }
      return true;
    case T::Comprehension: {
      const auto& c = e.kind.get<ExprKind::Comprehension>();
      // Each clause's source or condition must qualify as well as the body, and an entry body
      // needs both its key and its value to pass.
      for (const syntax::CompClause& clause : c.clauses) {
        const syntax::Expr& part = clause.is<syntax::CompClause::For>() ? *clause.get<syntax::CompClause::For>().iter
                                                                       : *clause.get<syntax::CompClause::If>().value;
        if (!is_final_trace_value_expr(part, ctx)) return false;
      }
      if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>())
        return is_final_trace_value_expr(*entry->key, ctx) && is_final_trace_value_expr(*entry->value, ctx);
      return is_final_trace_value_expr(*c.body.get<syntax::CompBody::Elem>().value, ctx);
    }
    case T::Call: return is_traced_call(e, e.kind.get<ExprKind::Call>(), ctx);
  }
  return false;
}

}  // namespace quarn::emit_py
