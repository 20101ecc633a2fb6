// The initialisation-order rule: a binding-order table per imported module,
// then a scan of what each item evaluates while the module initialises.
#include "quarn_resolve/init_rule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "quarn_resolve/codes.h"
#include "quarn_resolve/module_table.h"

namespace quarn::resolve::init_rule {

namespace {

using syntax::ExprKind;
using syntax::PatternKind;
using syntax::StmtKind;

void pattern_names_into(const syntax::Pattern& pattern, std::string_view source, std::vector<std::string_view>& out);

void field_names_into(const syntax::List<syntax::RecordPatternField>& fields, std::string_view source,
                      std::vector<std::string_view>& out) {
  for (const syntax::RecordPatternField& field : fields) {
    if (field.pattern)
      pattern_names_into(*field.pattern, source, out);
    else
      out.push_back(text(source, field.name.span));
  }
}

void pattern_names_into(const syntax::Pattern& pattern, std::string_view source, std::vector<std::string_view>& out) {
  const PatternKind& kind = pattern.kind;
  switch (kind.tag()) {
    case PatternKind::Tag::Binding:
      out.push_back(text(source, kind.get<PatternKind::Binding>().value.span));
      return;
    case PatternKind::Tag::Typed:
      out.push_back(text(source, kind.get<PatternKind::Typed>().name.span));
      return;
    case PatternKind::Tag::Or:
      for (const syntax::Pattern& alternative : kind.get<PatternKind::Or>().value)
        pattern_names_into(alternative, source, out);
      return;
    case PatternKind::Tag::Constructor:
      for (const syntax::Pattern& arg : kind.get<PatternKind::Constructor>().args) pattern_names_into(arg, source, out);
      return;
    case PatternKind::Tag::List:
      for (const syntax::ListPatternElem& elem : kind.get<PatternKind::List>().value) {
        if (const auto* p = elem.get_if<syntax::ListPatternElem::Pattern>())
          pattern_names_into(p->value, source, out);
        else if (const auto& rest = elem.get<syntax::ListPatternElem::Rest>().value)
          pattern_names_into(*rest, source, out);
      }
      return;
    case PatternKind::Tag::Record:
      field_names_into(kind.get<PatternKind::Record>().value, source, out);
      return;
    case PatternKind::Tag::NominalRecord:
      // Its fields are module-level bindings like those of a structural
      // record pattern; leaving them out would let a read of them slip by.
      field_names_into(kind.get<PatternKind::NominalRecord>().fields, source, out);
      return;
    case PatternKind::Tag::Wildcard:
    case PatternKind::Tag::Literal:
    case PatternKind::Tag::Range:
      return;
  }
}

enum class OrderKind : uint8_t { Const, Function, Let };

struct Order {
  uint32_t ordinal;
  OrderKind kind;
};

// One imported module under the rule.
class ModuleScan {
 public:
  ModuleScan(const ResolvedModule& module, std::string_view source, diag::Diagnostics& diagnostics)
      : module_(module), source_(source), diagnostics_(diagnostics) {}

  void run() {
    const syntax::List<syntax::Stmt>& items = module_.program.items;
    for (uint32_t i = 0; i < items.size(); ++i) enter(declaration_of(items[i]), i);
    for (uint32_t i = 0; i < items.size(); ++i) check_item(declaration_of(items[i]), i);
  }

 private:
  void enter(const syntax::Stmt& decl, uint32_t ordinal) {
    const StmtKind& kind = decl.kind;
    if (const auto* c = kind.get_if<StmtKind::Const>()) {
      order_[text(source_, c->name.span)] = Order{ordinal, OrderKind::Const};
    } else if (const auto* f = kind.get_if<StmtKind::Function>()) {
      order_[text(source_, f->value.name.span)] = Order{ordinal, OrderKind::Function};
    } else if (const auto* let = kind.get_if<StmtKind::Let>()) {
      for (std::string_view name : pattern_names(let->pattern, source_)) order_[name] = Order{ordinal, OrderKind::Let};
    }
  }

  void check_item(const syntax::Stmt& decl, uint32_t index) {
    current_ = index;
    first_.reset();
    locals_.clear();
    local_stack_.clear();
    marks_.clear();
    std::vector<std::string_view> defined;
    const StmtKind& kind = decl.kind;
    switch (kind.tag()) {
      case StmtKind::Tag::Let: {
        const auto& let = kind.get<StmtKind::Let>();
        defined = pattern_names(let.pattern, source_);
        scan_expr(let.value);
        break;
      }
      case StmtKind::Tag::Assign:
        assign(kind.get<StmtKind::Assign>());
        break;
      case StmtKind::Tag::Return:
        if (const auto& value = kind.get<StmtKind::Return>().value) scan_expr(*value);
        break;
      case StmtKind::Tag::While:
        scan_expr(kind.get<StmtKind::While>().cond);
        break;
      case StmtKind::Tag::Expr:
        scan_expr(kind.get<StmtKind::Expr>().value);
        break;
      default:
        return;  // constants are constant; a function body runs only when called
    }
    if (!first_) return;
    const auto& [read, span] = *first_;
    std::string names;
    for (std::string_view name : defined) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    if (defined.empty()) names = std::string(read);
    diagnostics_.push_back(diag::Diagnostic::error(
        codes::INIT_ORDER,
        "the initializer of `" + names + "` reaches `" + std::string(read) +
            "`, whose initializer has not completed (v5.2 defines no partially initialized module binding)",
        diag::Label{span, ""}));
  }

  void check(std::string_view name, diag::Span span) {
    if (first_) return;
    auto it = order_.find(name);
    if (it == order_.end() || it->second.kind == OrderKind::Const || it->second.ordinal < current_) return;
    first_.emplace(name, span);
  }

  void identifier(diag::Span span) {
    const std::string_view name = text(source_, span);
    if (!locals_.contains(name)) check(name, span);
  }

  // ---------------------------------------------------------------- local name sets

  void push_set() { marks_.push_back(local_stack_.size()); }
  void pop_set() {
    while (local_stack_.size() > marks_.back()) {
      auto it = locals_.find(local_stack_.back());
      if (--it->second == 0) locals_.erase(it);
      local_stack_.pop_back();
    }
    marks_.pop_back();
  }
  void add_local(std::string_view name) {
    ++locals_[name];
    local_stack_.push_back(name);
  }

  // ---------------------------------------------------------------- scanning

  void assign(const StmtKind::Assign& a) {
    if (a.target.kind.is<ExprKind::Ident>())
      identifier(a.target.span);
    else
      scan_expr(a.target);
    scan_expr(a.value);
  }

  void scan_stmt(const syntax::Stmt& s) {
    const StmtKind& kind = s.kind;
    switch (kind.tag()) {
      case StmtKind::Tag::Function:
        add_local(text(source_, kind.get<StmtKind::Function>().value.name.span));
        return;
      case StmtKind::Tag::Let: {
        const auto& let = kind.get<StmtKind::Let>();
        scan_expr(let.value);
        for (std::string_view name : pattern_names(let.pattern, source_)) add_local(name);
        return;
      }
      case StmtKind::Tag::Const: {
        const auto& c = kind.get<StmtKind::Const>();
        scan_expr(c.value);
        add_local(text(source_, c.name.span));
        return;
      }
      case StmtKind::Tag::While:
        scan_expr(kind.get<StmtKind::While>().cond);
        return;
      case StmtKind::Tag::Expr:
        scan_expr(kind.get<StmtKind::Expr>().value);
        return;
      case StmtKind::Tag::Assign:
        assign(kind.get<StmtKind::Assign>());
        return;
      case StmtKind::Tag::Return:
        if (const auto& value = kind.get<StmtKind::Return>().value) scan_expr(*value);
        return;
      default:
        return;
    }
  }

  void scan_expr(const syntax::Expr& e) {
    const ExprKind& kind = e.kind;
    switch (kind.tag()) {
      case ExprKind::Tag::Ident:
        identifier(e.span);
        return;
      case ExprKind::Tag::String:
        for (const syntax::StringPart& part : kind.get<ExprKind::String>().value.parts)
          if (const auto* interpolation = part.get_if<syntax::StringPart::Interpolation>())
            scan_expr(interpolation->value);
        return;
      case ExprKind::Tag::Paren:
        scan_expr(*kind.get<ExprKind::Paren>().value);
        return;
      case ExprKind::Tag::Try:
        scan_expr(*kind.get<ExprKind::Try>().value);
        return;
      case ExprKind::Tag::Unary:
        scan_expr(*kind.get<ExprKind::Unary>().operand);
        return;
      case ExprKind::Tag::OptionalAccess:
        scan_expr(*kind.get<ExprKind::OptionalAccess>().object);
        return;
      case ExprKind::Tag::Member:
        scan_expr(*kind.get<ExprKind::Member>().object);
        return;
      case ExprKind::Tag::If:
        scan_expr(*kind.get<ExprKind::If>().cond);
        return;
      case ExprKind::Tag::Match:
        scan_expr(*kind.get<ExprKind::Match>().scrutinee);
        return;
      case ExprKind::Tag::For:
        scan_expr(*kind.get<ExprKind::For>().iter);
        return;
      case ExprKind::Tag::Concurrent:
        if (const auto& timeout = kind.get<ExprKind::Concurrent>().timeout) scan_expr(**timeout);
        return;
      case ExprKind::Tag::Comprehension: {
        const auto& clauses = kind.get<ExprKind::Comprehension>().clauses;
        if (!clauses.empty())
          if (const auto* first = clauses[0].get_if<syntax::CompClause::For>()) scan_expr(*first->iter);
        return;
      }
      case ExprKind::Tag::Call: {
        const auto& c = kind.get<ExprKind::Call>();
        if (c.callee->kind.is<ExprKind::Ident>())
          identifier(c.callee->span);
        else if (!c.callee->kind.is<ExprKind::Lambda>())
          scan_expr(*c.callee);
        for (const syntax::CallArg& arg : c.args) arg.visit([&](const auto& a) { scan_expr(a.value); });
        return;
      }
      case ExprKind::Tag::Index: {
        const auto& i = kind.get<ExprKind::Index>();
        scan_expr(*i.object);
        scan_expr(*i.index);
        return;
      }
      case ExprKind::Tag::Binary: {
        const auto& b = kind.get<ExprKind::Binary>();
        scan_expr(*b.lhs);
        scan_expr(*b.rhs);
        return;
      }
      case ExprKind::Tag::Compose: {
        const auto& c = kind.get<ExprKind::Compose>();
        scan_expr(*c.lhs);
        scan_expr(*c.rhs);
        return;
      }
      case ExprKind::Tag::Range: {
        const auto& r = kind.get<ExprKind::Range>();
        scan_expr(*r.lo);
        scan_expr(*r.hi);
        if (r.step) scan_expr(**r.step);
        return;
      }
      case ExprKind::Tag::Pipe: {
        const auto& p = kind.get<ExprKind::Pipe>();
        scan_expr(*p.lhs);
        if (const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>()) scan_expr(*rhs->value);
        return;
      }
      case ExprKind::Tag::RecordLiteral:
        for (const syntax::FieldInit& field : kind.get<ExprKind::RecordLiteral>().fields) scan_expr(field.value);
        return;
      case ExprKind::Tag::RecordUpdate: {
        const auto& u = kind.get<ExprKind::RecordUpdate>();
        scan_expr(*u.base);
        if (u.spread) scan_expr(**u.spread);
        for (const syntax::FieldInit& field : u.fields) scan_expr(field.value);
        return;
      }
      case ExprKind::Tag::Array:
        for (const syntax::ArrayElement& element : kind.get<ExprKind::Array>().value)
          element.visit([&](const auto& el) { scan_expr(el.value); });
        return;
      case ExprKind::Tag::SetLiteral:
        for (const syntax::Expr& element : kind.get<ExprKind::SetLiteral>().value) scan_expr(element);
        return;
      case ExprKind::Tag::MapLiteral:
        for (const syntax::MapEntry& entry : kind.get<ExprKind::MapLiteral>().value) {
          scan_expr(entry.key);
          scan_expr(entry.value);
        }
        return;
      case ExprKind::Tag::Block: {
        const syntax::Block& block = *kind.get<ExprKind::Block>().value;
        push_set();
        for (const syntax::Stmt& s : block.stmts) scan_stmt(s);
        if (block.tail) scan_expr(**block.tail);
        pop_set();
        return;
      }
      case ExprKind::Tag::Lambda:
      case ExprKind::Tag::Loop:
      case ExprKind::Tag::Placeholder:
      case ExprKind::Tag::Int:
      case ExprKind::Tag::Float:
      case ExprKind::Tag::Duration:
      case ExprKind::Tag::Bool:
      case ExprKind::Tag::Null:
      case ExprKind::Tag::Unit:
        return;  // delayed, or nothing to read
    }
  }

  const ResolvedModule& module_;
  const std::string_view source_;
  diag::Diagnostics& diagnostics_;
  std::unordered_map<std::string_view, Order> order_;
  uint32_t current_ = 0;
  std::optional<std::pair<std::string_view, diag::Span>> first_;
  // Names the scanned blocks have declared so far, counted so that a name
  // declared by two nested blocks stays visible until both close.
  std::unordered_map<std::string_view, uint32_t> locals_;
  std::vector<std::string_view> local_stack_;
  std::vector<size_t> marks_;
};

}  // namespace

std::vector<std::string_view> pattern_names(const syntax::Pattern& pattern, std::string_view source) {
  std::vector<std::string_view> out;
  pattern_names_into(pattern, source, out);
  return out;
}

void check(ResolveOutput& output) {
  diag::Diagnostics found;
  for (const ResolvedModule& m : output.modules)
    if (!m.is_entry) ModuleScan(m, output.source_map.file(m.file).src(), found).run();
  for (diag::Diagnostic& d : found) output.diagnostics.push_back(std::move(d));
}

}  // namespace quarn::resolve::init_rule
