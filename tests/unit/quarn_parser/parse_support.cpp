// The sketch printer and the diagnostic lines of the parser's tests.
#include "parse_support.h"

#include <gtest/gtest.h>

#include "quarn_syntax/operators.h"

namespace quarn::parser::testing {

using namespace syntax;

// Turns a source text and its parse into plain strings that table tests can compare. The parser
// runs first, then a recursive printer walks the tree while each diagnostic is flattened to one
// line, and the table check compares both results with a row's expected strings. Names and most
// literals are cut out of the source by span, so a tree must be sketched with the very text it was
// parsed from. Another text would give wrong names or the bad-span marker, not an error.
ParseOutput parse_at(std::string_view src, LangVersion version) {
  return parse_with_options(diag::FileId{0}, src, version);
}

// Notes come before the label whatever their order in the source, so an expected line must list
// them that way. An empty label adds nothing. The file id is not printed, and only the primary
// span appears.
std::string diag_line(const diag::Diagnostic& d) {
  std::string out(d.code.as_str());
  out += ' ';
  out += std::to_string(d.primary.span.lo) + ".." + std::to_string(d.primary.span.hi);
  out += ' ';
  out += d.message;
  for (const auto& note : d.notes) out += " [note: " + note + "]";
  if (!d.primary.message.empty()) out += " [label: " + d.primary.message + "]";
  return out;
}

std::vector<std::string> diag_lines(const diag::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(diag_line(d));
  return out;
}

// Spans are half-open byte ranges: 4..7 yields three bytes and 4..4 yields an empty view. Testing
// lo against hi first keeps the subtraction from wrapping, and with hi within the text lo is too,
// so substr cannot throw. A span that fails shows up in the sketch as a marker and makes the
// comparison fail there. The view points into src and owns nothing.
std::string_view text_of(std::string_view src, diag::Span span) {
  if (span.lo > span.hi || span.hi > src.size()) return "<bad span>";
  return src.substr(span.lo, span.hi - span.lo);
}

namespace {

// One method per kind of node, calling each other recursively: patterns and statements reach
// expressions, and expressions reach blocks, which lead back to statements. The methods are const
// and build new strings, so nothing carries over from one node to the next. A change to any piece
// of notation changes the expected strings of the tests that use it.
class Sketcher {
 public:
  explicit Sketcher(std::string_view src) : src_(src) {}

  // Copies the view into a string so that callers can chain it with + and string literals.
  std::string t(const Ident& id) const { return std::string(text_of(src_, id.span)); }
  std::string t(diag::Span s) const { return std::string(text_of(src_, s)); }

  // The separator goes in front of every item but the first, so an empty list gives an empty
  // string. The flag, not a test for empty output, decides this: a first item that renders as
  // nothing still gets its separator, and the item count stays visible.
  template <class T, class F>
  std::string join(const List<T>& items, std::string_view sep, F f) const {
    std::string out;
    bool first = true;
    for (const T& item : items) {
      if (!first) out += sep;
      first = false;
      out += f(item);
    }
    return out;
  }

  std::string idents(const List<Ident>& ids, std::string_view sep = ", ") const {
    return join(ids, sep, [&](const Ident& i) { return t(i); });
  }

  // An empty list prints no angle brackets at all. Bounds are not shown here; function() writes
  // its own list because only it has bounds to print.
  std::string type_params(const List<Ident>& names) const {
    return names.empty() ? std::string() : "<" + idents(names) + ">";
  }

  std::string derives(const List<Ident>& names) const {
    return names.empty() ? std::string() : " derives " + idents(names);
  }

  // ---- types
  std::string type(const Type& ty) const {
    const TypeKind& k = ty.kind;
    switch (k.tag()) {
      case TypeKind::Tag::Named: {
        const auto& n = k.get<TypeKind::Named>();
        return t(n.name) + type_args(n.args);
      }
      case TypeKind::Tag::Qualified: {
        const auto& q = k.get<TypeKind::Qualified>();
        return t(q.ns) + "." + t(q.name) + type_args(q.args);
      }
      // The literal comes from the type's own span, so it appears exactly as written in the
      // source.
      case TypeKind::Tag::Literal:
        return "Lit(" + t(ty.span) + ")";
      case TypeKind::Tag::Record:
        return "{" + join(k.get<TypeKind::Record>().value, ", ",
                          [&](const FieldType& f) { return t(f.name) + ": " + type(f.ty); }) +
               "}";
      case TypeKind::Tag::Function: {
        // The return type is dereferenced without a check, so a function type must have one. The
        // variadic mark belongs to the parameter and goes before its type.
        const auto& f = k.get<TypeKind::Function>();
        return "Fn(" +
               join(f.params, ", ",
                    [&](const FunctionTypeParam& p) { return std::string(p.variadic ? "..." : "") + type(p.ty); }) +
               ") -> " + type(*f.ret);
      }
      case TypeKind::Tag::Unit:
        return "()";
      // The wrapper keeps nesting visible: a union inside a union prints as Union(Union(a | b) |
      // c), while a flat one prints as Union(a | b | c).
      case TypeKind::Tag::Union:
        return "Union(" + join(k.get<TypeKind::Union>().value, " | ", [&](const Type& m) { return type(m); }) + ")";
    }
    // Reached only for a tag without a case above. With no default in the switch, a compiler that
    // warns about unhandled enumerators can point out a newly added kind; the other switches here
    // follow the same scheme.
    return "?";
  }

  // Serves named types, qualified types and calls. An empty list prints nothing, so a node with no
  // arguments and one with an empty argument list look the same.
  std::string type_args(const List<Type>& args) const {
    if (args.empty()) return {};
    return "<" + join(args, ", ", [&](const Type& a) { return type(a); }) + ">";
  }

  // ---- patterns
  std::string fields(const List<RecordPatternField>& fs) const {
    // A field without a pattern is the shorthand and prints as its name alone. With a pattern, the
    // nested sketch follows: a field y matched against the literal 0 prints as y: Lit(0).
    return "{" + join(fs, ", ", [&](const RecordPatternField& f) {
             return f.pattern ? t(f.name) + ": " + pattern(*f.pattern) : t(f.name);
           }) + "}";
  }

  std::string pattern(const Pattern& p) const {
    const PatternKind& k = p.kind;
    switch (k.tag()) {
      case PatternKind::Tag::Or:
        return "Or(" + join(k.get<PatternKind::Or>().value, " | ", [&](const Pattern& a) { return pattern(a); }) + ")";
      case PatternKind::Tag::Wildcard:
        return "_";
      case PatternKind::Tag::Literal:
        return "Lit(" + expr(*k.get<PatternKind::Literal>().value) + ")";
      // Both bounds are expressions and both must be present. Here the operator itself tells an
      // inclusive range from an exclusive one, whereas the range expression uses a trailing word.
      case PatternKind::Tag::Range: {
        const auto& r = k.get<PatternKind::Range>();
        return "Range(" + expr(*r.lo) + (r.inclusive ? ".." : "..<") + expr(*r.hi) + ")";
      }
      case PatternKind::Tag::Binding:
        return t(k.get<PatternKind::Binding>().value);
      case PatternKind::Tag::Typed: {
        const auto& ty = k.get<PatternKind::Typed>();
        return "Typed(" + t(ty.name) + ", " + type(ty.ty) + ")";
      }
      case PatternKind::Tag::Constructor: {
        const auto& c = k.get<PatternKind::Constructor>();
        return t(c.name) + "(" + join(c.args, ", ", [&](const Pattern& a) { return pattern(a); }) + ")";
      }
      // A rest element may or may not carry a pattern. A bare one prints as two dots; one that
      // binds r prints as ..r. Fetching Rest directly is valid because the Pattern alternative has
      // just been ruled out.
      case PatternKind::Tag::List:
        return "[" + join(k.get<PatternKind::List>().value, ", ", [&](const ListPatternElem& e) {
                 if (const auto* p = e.get_if<ListPatternElem::Pattern>()) return pattern(p->value);
                 const auto& rest = e.get<ListPatternElem::Rest>().value;
                 return ".." + (rest ? pattern(*rest) : std::string());
               }) + "]";
      case PatternKind::Tag::Record:
        return fields(k.get<PatternKind::Record>().value);
      case PatternKind::Tag::NominalRecord: {
        const auto& n = k.get<PatternKind::NominalRecord>();
        return t(n.name) + fields(n.fields);
      }
    }
    return "?";
  }

  // ---- expressions
  std::string field_inits(const List<FieldInit>& fs) const {
    return join(fs, ", ", [&](const FieldInit& f) { return t(f.name) + ": " + expr(f.value); });
  }

  // The tail is held apart from the statements, and its prefix shows whether a last expression
  // became the block's value or stayed a statement. The separator before it depends on there being
  // statements: no statements and tail e give Block[tail=e], one statement s gives Block[s;
  // tail=e], and an empty block gives Block[]. The tail is an optional holding a pointer, hence
  // the two dereferences.
  std::string block(const Block& b) const {
    std::string out = "Block[" + join(b.stmts, "; ", [&](const Stmt& s) { return stmt(s); });
    if (b.tail) out += std::string(b.stmts.empty() ? "" : "; ") + "tail=" + expr(**b.tail);
    return out + "]";
  }

  // Positional arguments have no mark, so a name or leading dots in the output means the parser
  // chose another alternative.
  std::string call_arg(const CallArg& a) const {
    switch (a.tag()) {
      case CallArg::Tag::Positional: return expr(a.get<CallArg::Positional>().value);
      case CallArg::Tag::Spread: return "..." + expr(a.get<CallArg::Spread>().value);
      case CallArg::Tag::Named: {
        const auto& n = a.get<CallArg::Named>();
        return t(n.name) + ": " + expr(n.value);
      }
    }
    return "?";
  }

  std::string clause(const CompClause& c) const {
    if (const auto* f = c.get_if<CompClause::For>()) return "for " + pattern(f->pattern) + " in " + expr(*f->iter);
    return "if " + expr(*c.get<CompClause::If>().value);
  }

  // An arm's body is either an expression or a return, and the return may have no value, which
  // prints the bare word. It is written in lower case as part of the arm, unlike the Return(e) of
  // a return statement.
  std::string case_clause(const CaseClause& c) const {
    std::string out = "case " + pattern(c.pattern);
    if (c.guard) out += " if " + expr(*c.guard);
    out += " => ";
    if (const auto* e = c.body.get_if<CaseArmBody::Expr>()) return out + expr(e->value);
    const auto& r = c.body.get<CaseArmBody::Return>();
    return out + "return" + (r.value ? " " + expr(*r.value) : std::string());
  }

  std::string expr(const Expr& e) const {
    const ExprKind& k = e.kind;
    switch (k.tag()) {
      case ExprKind::Tag::Bool:
        return k.get<ExprKind::Bool>().value ? "true" : "false";
      // These leaves print their raw source text, so the sketch does not tell their tags apart. An
      // interpolated string also prints whole: its parts are not visited, and a test that cares
      // about them must inspect the tree itself.
      case ExprKind::Tag::Int:
      case ExprKind::Tag::Float:
      case ExprKind::Tag::Null:
      case ExprKind::Tag::Ident:
      case ExprKind::Tag::String:
        return t(e.span);
      case ExprKind::Tag::Duration:
        return "Duration(" + t(e.span) + ")";
      case ExprKind::Tag::Unit:
        return "()";
      case ExprKind::Tag::Placeholder:
        return "_";
      // Parentheses have a node of their own, so written grouping can be told from grouping that
      // comes from precedence.
      case ExprKind::Tag::Paren:
        return "Paren(" + expr(*k.get<ExprKind::Paren>().value) + ")";
      case ExprKind::Tag::Block:
        return block(*k.get<ExprKind::Block>().value);
      // The then part is a block, while the else part is any expression. Going through expr() lets
      // a chained condition appear as a nested If and a plain else as a Block.
      case ExprKind::Tag::If: {
        const auto& i = k.get<ExprKind::If>();
        return "If(" + expr(*i.cond) + ", " + block(*i.then_block) +
               (i.else_branch ? ", " + expr(**i.else_branch) : std::string()) + ")";
      }
      // Each case brings its own leading separator, so a match without cases prints just its
      // scrutinee.
      case ExprKind::Tag::Match: {
        const auto& m = k.get<ExprKind::Match>();
        std::string out = "Match(" + expr(*m.scrutinee);
        for (const CaseClause& c : m.cases) out += "; " + case_clause(c);
        return out + ")";
      }
      case ExprKind::Tag::For: {
        const auto& f = k.get<ExprKind::For>();
        return "For(" + pattern(f.pattern) + ", " + expr(*f.iter) + ", " + block(*f.body) + ")";
      }
      case ExprKind::Tag::Loop: {
        const auto& l = k.get<ExprKind::Loop>();
        return "Loop(" + (l.label ? "'" + t(*l.label) + ", " : std::string()) + block(*l.body) + ")";
      }
      case ExprKind::Tag::Concurrent: {
        const auto& c = k.get<ExprKind::Concurrent>();
        std::string out = "Concurrent(";
        // Starts empty and becomes "; " once a part has been written, so whichever part comes
        // first has no separator. Without a timeout, arm a and an else give Concurrent(a: e;
        // else=Block[..]).
        std::string sep;
        if (c.timeout) {
          // The timeout prints as raw source text, not through expr(), so a duration here lacks
          // the Duration(..) wrapper it has elsewhere.
          out += "timeout=" + t((*c.timeout)->span);
          sep = "; ";
        }
        for (const ConcurrentArm& a : c.arms) {
          out += sep + t(a.name) + ": " + expr(a.value);
          sep = "; ";
        }
        if (c.else_block) out += sep + "else=" + block(**c.else_block);
        return out + ")";
      }
      // Type arguments follow the callee directly. The argument brackets are printed even when
      // empty, so a call of f without arguments gives Call(f, []).
      case ExprKind::Tag::Call: {
        const auto& c = k.get<ExprKind::Call>();
        return "Call(" + expr(*c.callee) + type_args(c.type_args) + ", [" +
               join(c.args, ", ", [&](const CallArg& a) { return call_arg(a); }) + "])";
      }
      case ExprKind::Tag::Member: {
        const auto& m = k.get<ExprKind::Member>();
        return "Member(" + expr(*m.object) + ", " + t(m.field) + ")";
      }
      case ExprKind::Tag::Index: {
        const auto& i = k.get<ExprKind::Index>();
        return "Index(" + expr(*i.object) + ", " + expr(*i.index) + ")";
      }
      // Has the same shape as Member; the leading word alone tells the two accesses apart.
      case ExprKind::Tag::OptionalAccess: {
        const auto& m = k.get<ExprKind::OptionalAccess>();
        return "OptionalAccess(" + expr(*m.object) + ", " + t(m.field) + ")";
      }
      case ExprKind::Tag::Try:
        return "Try(" + expr(*k.get<ExprKind::Try>().value) + ")";
      case ExprKind::Tag::Unary: {
        const auto& u = k.get<ExprKind::Unary>();
        return "Unary(" + std::string(variant_name(u.op)) + ", " + expr(*u.operand) + ")";
      }
      // Operators appear by variant name, and nesting shows how the parser grouped them: a chain
      // grouped to the left has the inner Binary as its first operand, one grouped to the right as
      // its second.
      case ExprKind::Tag::Binary: {
        const auto& b = k.get<ExprKind::Binary>();
        return "Binary(" + std::string(variant_name(b.op)) + ", " + expr(*b.lhs) + ", " + expr(*b.rhs) + ")";
      }
      // An inclusive range has no mark; an exclusive one adds ", excl", and a step comes last. An
      // exclusive range from a to b with step s gives Range(a, b, excl, by s).
      case ExprKind::Tag::Range: {
        const auto& r = k.get<ExprKind::Range>();
        return "Range(" + expr(*r.lo) + ", " + expr(*r.hi) + (r.inclusive ? "" : ", excl") +
               (r.step ? ", by " + expr(**r.step) : std::string()) + ")";
      }
      case ExprKind::Tag::Compose: {
        const auto& c = k.get<ExprKind::Compose>();
        return "Compose(" + expr(*c.lhs) + ", " + expr(*c.rhs) + ")";
      }
      // The right side is either a field or an expression. The leading dot keeps a piped field
      // from looking like a piped identifier of the same name.
      case ExprKind::Tag::Pipe: {
        const auto& p = k.get<ExprKind::Pipe>();
        std::string rhs = p.rhs.is<PipeRhs::Field>() ? "." + t(p.rhs.get<PipeRhs::Field>().value)
                                                     : expr(*p.rhs.get<PipeRhs::Expr>().value);
        return "Pipe(" + expr(*p.lhs) + ", " + rhs + ")";
      }
      case ExprKind::Tag::Lambda: {
        const auto& l = k.get<ExprKind::Lambda>();
        return "Lambda([" + join(l.params, ", ", [&](const LambdaParam& p) {
                 return t(p.name) + (p.ty ? ": " + type(*p.ty) : std::string());
               }) + "], " + expr(*l.body) + ")";
      }
      case ExprKind::Tag::RecordLiteral:
        return "Record{" + field_inits(k.get<ExprKind::RecordLiteral>().fields) + "}";
      // The field braces are printed even when there are no fields, and the optional spread goes
      // between the base and them.
      case ExprKind::Tag::RecordUpdate: {
        const auto& u = k.get<ExprKind::RecordUpdate>();
        return "Update(" + expr(*u.base) + (u.spread ? ", ..." + expr(**u.spread) : std::string()) + ", {" +
               field_inits(u.fields) + "})";
      }
      case ExprKind::Tag::Array:
        return "[" + join(k.get<ExprKind::Array>().value, ", ", [&](const ArrayElement& a) {
                 if (const auto* s = a.get_if<ArrayElement::Spread>()) return "..." + expr(s->value);
                 return expr(a.get<ArrayElement::Expr>().value);
               }) + "]";
      case ExprKind::Tag::SetLiteral:
        return "Set{" + join(k.get<ExprKind::SetLiteral>().value, ", ", [&](const Expr& x) { return expr(x); }) + "}";
      case ExprKind::Tag::MapLiteral:
        return "Map{" + join(k.get<ExprKind::MapLiteral>().value, ", ", [&](const MapEntry& m) {
                 return expr(m.key) + ": " + expr(m.value);
               }) + "}";
      // The body is either one element or a key and value pair. Once Elem is ruled out, both
      // halves of Entry are read without further checks.
      case ExprKind::Tag::Comprehension: {
        const auto& c = k.get<ExprKind::Comprehension>();
        std::string body;
        if (const auto* el = c.body.get_if<CompBody::Elem>())
          body = expr(*el->value);
        else
          body = expr(*c.body.get<CompBody::Entry>().key) + ": " + expr(*c.body.get<CompBody::Entry>().value);
        return "Comp(" + std::string(variant_name(c.kind)) + ", [" +
               join(c.clauses, ", ", [&](const CompClause& cl) { return clause(cl); }) + "], " + body + ")";
      }
    }
    return "?";
  }

  // ---- declarations and statements
  std::string function(const FunctionDecl& f) const {
    std::string out = t(f.name);
    if (!f.type_params.empty()) {
      out += "<";
      for (size_t i = 0; i < f.type_params.size(); ++i) {
        if (i) out += ", ";
        out += t(f.type_params[i]);
        // Bounds are matched to type parameters by index. The list may be shorter than the names,
        // so the index is checked before use, and a parameter without bounds prints alone. T bound
        // by Show and Eq followed by an unbound U gives <T: Show + Eq, U>.
        if (i < f.type_param_bounds.size() && !f.type_param_bounds[i].empty())
          out += ": " + idents(f.type_param_bounds[i], " + ");
      }
      out += ">";
    }
    out += "(" + join(f.params, ", ", [&](const Param& p) {
             return std::string(p.variadic ? "..." : "") + t(p.name) + ": " + type(p.ty) +
                    (p.default_ ? " = " + expr(*p.default_) : std::string());
           }) + ")";
    // A missing return type prints nothing, which differs from a written unit type, printed as ->
    // ().
    if (f.return_type) out += " -> " + type(*f.return_type);
    // The body is dereferenced without a check, so every declaration passed here must have one,
    // the methods of a protocol included.
    return out + ", " + block(*f.body);
  }

  std::string stmt(const Stmt& s) const {
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case StmtKind::Tag::Import: {
        const ImportItem& item = k.get<StmtKind::Import>().value;
        std::string out = "Import(" + idents(item.path.segments, ".");
        // A namespace import may have an alias; a selective one prints its braces even if the list
        // is empty. The path a.b thus gives Import(a.b), Import(a.b as c) or Import(a.b {x, y as
        // z}).
        if (const auto* ns = item.kind.get_if<ImportKind::Namespace>()) {
          if (ns->alias) out += " as " + t(*ns->alias);
        } else {
          out += " {" + join(item.kind.get<ImportKind::Selected>().specs, ", ", [&](const ImportSpec& sp) {
                   return t(sp.name) + (sp.alias ? " as " + t(*sp.alias) : std::string());
                 }) + "}";
        }
        return out + ")";
      }
      case StmtKind::Tag::Export:
        return "Export(" + stmt(*k.get<StmtKind::Export>().value) + ")";
      case StmtKind::Tag::Function:
        return "Function(" + function(k.get<StmtKind::Function>().value) + ")";
      case StmtKind::Tag::TypeAlias: {
        const auto& a = k.get<StmtKind::TypeAlias>().value;
        return "TypeAlias(" + t(a.name) + type_params(a.type_params) + " = " + type(a.ty) + ")";
      }
      case StmtKind::Tag::Enum: {
        const auto& e = k.get<StmtKind::Enum>().value;
        // A missing payload and an empty one differ: the first prints A, the second A().
        return "Enum(" + t(e.name) + type_params(e.type_params) + derives(e.derives) + " {" +
               join(e.variants, ", ", [&](const EnumVariant& v) {
                 if (!v.payload) return t(v.name);
                 return t(v.name) + "(" + join(*v.payload, ", ", [&](const Type& ty) { return type(ty); }) + ")";
               }) + "})";
      }
      case StmtKind::Tag::Record: {
        const auto& r = k.get<StmtKind::Record>().value;
        return "Record(" + t(r.name) + type_params(r.type_params) + derives(r.derives) + " {" +
               join(r.fields, ", ", [&](const RecordFieldDecl& f) {
                 return t(f.name) + ": " + type(f.ty) + (f.default_ ? " = " + expr(*f.default_) : std::string());
               }) + "})";
      }
      case StmtKind::Tag::Newtype: {
        const auto& n = k.get<StmtKind::Newtype>().value;
        return "Newtype(" + t(n.name) + type_params(n.type_params) + " = " + type(n.base) + ")";
      }
      // An exported method is marked by a prefix from its flag, while an exported top-level item
      // is wrapped in Export(..).
      case StmtKind::Tag::Impl: {
        const auto& i = k.get<StmtKind::Impl>().value;
        return "Impl(" + t(i.name) + (i.target ? "<" + t(*i.target) + ">" : std::string()) + " {" +
               join(i.methods, ", ", [&](const ImplMethod& m) {
                 return std::string(m.exported ? "export " : "") + "Function(" + function(m.decl) + ")";
               }) + "})";
      }
      case StmtKind::Tag::Protocol: {
        const auto& p = k.get<StmtKind::Protocol>().value;
        return "Protocol(" + t(p.name) + type_params(p.type_params) + " {" +
               join(p.methods, ", ", [&](const FunctionDecl& f) { return "Function(" + function(f) + ")"; }) + "})";
      }
      // The annotation has a space on both sides of its colon, so Let(x : int = v) cannot be
      // mistaken for a type test inside the pattern, which prints as Typed(x, int).
      case StmtKind::Tag::Let: {
        const auto& l = k.get<StmtKind::Let>();
        return "Let(" + std::string(l.mutable_ ? "mut " : "") + pattern(l.pattern) +
               (l.ty ? " : " + type(*l.ty) : std::string()) + " = " + expr(l.value) + ")";
      }
      case StmtKind::Tag::Const: {
        const auto& c = k.get<StmtKind::Const>();
        return "Const(" + t(c.name) + (c.ty ? " : " + type(*c.ty) : std::string()) + " = " + expr(c.value) + ")";
      }
      // The target goes through expr(), so member and index targets show their structure. The
      // operator prints as its symbol, not as the variant name used for binary expressions.
      case StmtKind::Tag::Assign: {
        const auto& a = k.get<StmtKind::Assign>();
        return "Assign(" + expr(a.target) + " " + std::string(symbol(a.op)) + " " + expr(a.value) + ")";
      }
      case StmtKind::Tag::Return: {
        const auto& r = k.get<StmtKind::Return>().value;
        return r ? "Return(" + expr(*r) + ")" : "Return";
      }
      case StmtKind::Tag::Defer:
        return "Defer(" + expr(k.get<StmtKind::Defer>().value) + ")";
      case StmtKind::Tag::Using: {
        const auto& u = k.get<StmtKind::Using>();
        return "Using(" + t(u.name) + " = " + expr(u.value) + ", " + block(*u.body) + ")";
      }
      case StmtKind::Tag::While: {
        const auto& w = k.get<StmtKind::While>();
        return "While(" + expr(w.cond) + ", " + block(*w.body) + ")";
      }
      // Label and value are independent, which gives four forms: Break, Break('l), Break(v) and
      // Break('l, v). The comma depends on the value, so a lone label has none after it.
      case StmtKind::Tag::Break: {
        const auto& b = k.get<StmtKind::Break>();
        if (!b.label && !b.value) return "Break";
        std::string out = "Break(";
        if (b.label) out += "'" + t(*b.label) + (b.value ? ", " : "");
        if (b.value) out += expr(*b.value);
        return out + ")";
      }
      case StmtKind::Tag::Continue: {
        const auto& c = k.get<StmtKind::Continue>();
        return c.label ? "Continue('" + t(*c.label) + ")" : "Continue";
      }
      // Has no wrapper, so an expression statement looks just like its expression; inside a block,
      // only the tail prefix tells the two apart.
      case StmtKind::Tag::Expr:
        return expr(k.get<StmtKind::Expr>().value);
    }
    return "?";
  }

 private:
  // A view, not a copy: the text must stay alive while the printer is in use. The strings it
  // returns own their bytes and may outlive both.
  std::string_view src_;
};

}  // namespace

// Items are joined without a wrapper, so an empty program gives an empty string.
std::string sketch(const Program& program, std::string_view src) {
  Sketcher s(src);
  return s.join(program.items, "; ", [&](const Stmt& st) { return s.stmt(st); });
}
std::string sketch(const Stmt& stmt, std::string_view src) { return Sketcher(src).stmt(stmt); }
std::string sketch(const Expr& expr, std::string_view src) { return Sketcher(src).expr(expr); }
std::string sketch(const Pattern& pattern, std::string_view src) { return Sketcher(src).pattern(pattern); }
std::string sketch(const Type& type, std::string_view src) { return Sketcher(src).type(type); }

// The tree is sketched even when there are diagnostics, so a test can also pin down what the
// parser recovers from bad input. The result owns its strings and does not depend on src
// afterwards.
Sketched sketch_of(std::string_view src, LangVersion version) {
  ParseOutput out = parse_at(src, version);
  return Sketched{sketch(out.program, src), diag_lines(out.diagnostics)};
}

// Uses EXPECT, not ASSERT, so one failing row hides neither its second comparison nor the rows
// after it; the trace names the source at fault. Diagnostics are compared as a whole list, so
// order and number count, and a row that leaves them out demands a parse without any.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source: " << c.src << "  (line " << syntax::as_str(c.version) << ")");
    Sketched s = sketch_of(c.src, c.version);
    EXPECT_EQ(s.tree, c.tree);
    EXPECT_EQ(s.diags, c.diags);
  }
}

}  // namespace quarn::parser::testing
