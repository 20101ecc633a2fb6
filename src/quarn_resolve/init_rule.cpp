// The initialisation-order rule: a binding-order table per imported module,
// then a scan of what each item evaluates while the module initialises.
#include "quarn_resolve/init_rule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "quarn_resolve/codes.h"
#include "quarn_resolve/module_table.h"
#include "quarn_resolve/name_index.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::resolve::init_rule {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// Reports reads, made while an imported module initialises, of names (constants aside) whose own
// item comes at or after the reading item. For each such module `check` runs a `ModuleScan`, which
// first records the item position of the function, constant and `let` names, then walks what each
// item evaluates directly. Identifiers that are not block locals are looked up in that table, and
// the first offending read of an item becomes its single diagnostic. The table must be full before
// the walk starts, because a forward read is recognised by a name entered from a later item.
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
    const syntax::List<syntax::Stmt>& items = module_.program->items;
    for (uint32_t i = 0; i < items.size(); ++i) enter(declaration_of(items[i]), i);
    for (uint32_t i = 0; i < items.size(); ++i) check_item(declaration_of(items[i]), i);
  }

 private:
  void enter(const syntax::Stmt& decl, uint32_t ordinal) {
    const StmtKind& kind = decl.kind;
    if (const auto* c = kind.get_if<StmtKind::Const>()) {
      set_order(text(source_, c->name.span), Order{ordinal, OrderKind::Const});
    } else if (const auto* f = kind.get_if<StmtKind::Function>()) {
      set_order(text(source_, f->value.name.span), Order{ordinal, OrderKind::Function});
    } else if (const auto* let = kind.get_if<StmtKind::Let>()) {
      for (std::string_view name : pattern_names(let->pattern, source_)) set_order(name, Order{ordinal, OrderKind::Let});
    }
  }

  // Scans one item and reports at most one diagnostic for it. `first_` and the local names belong
  // to the item and are cleared here, while `order_` stays for the whole module.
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
    // An item that binds no name has nothing to list, so the read name stands in: an expression
    // statement reading a later `total` is reported as the initializer of `total` reaching
    // `total`.
    if (defined.empty()) names = std::string(read);
    diagnostics_.push_back(diag::Diagnostic::error(
        codes::INIT_ORDER,
        "the initializer of `" + names + "` reaches `" + std::string(read) +
            "`, whose initializer has not completed (v5.2 defines no partially initialized module binding)",
        diag::Label{span, ""}));
  }

  // Records the read if its binding is not complete yet. The first hit is kept, and names absent
  // from the table, such as imported ones, are ignored.
  void check(std::string_view name, diag::Span span) {
    if (first_) return;
    const uint32_t* packed = order_.find(name);
    if (!packed) return;
    const Order order = unpack(*packed);
    // The item's own ordinal counts as not completed: in item 3, `let x = x` finds ordinal 3, and
    // 3 < 3 is false, so the read is recorded. A read of item 2 passes. Functions get no
    // exemption, so one declared by a later item is recorded too.
    if (order.kind == OrderKind::Const || order.ordinal < current_) return;
    first_.emplace(name, span);
  }

  // A block local hides the module's binding of the same name, so the table is asked only when no
  // open block has declared the name.
  void identifier(diag::Span span) {
    const std::string_view name = text(source_, span);
    if (!locals_.find(name)) check(name, span);
  }

  // ---------------------------------------------------------------- local name sets

  void push_set() { marks_.push_back(local_stack_.size()); }
  // Undoes the declarations made since the matching `push_set`. With `x` declared in an outer and
  // an inner block its count is 2; closing the inner block leaves 1, so `x` still hides the
  // module's name, and closing the outer one reaches 0 and erases it.
  void pop_set() {
    while (local_stack_.size() > marks_.back()) {
      uint32_t* count = locals_.find(local_stack_.back());
      if (--*count == 0) locals_.erase(local_stack_.back());
      local_stack_.pop_back();
    }
    marks_.pop_back();
  }
  void add_local(std::string_view name) {
    ++*locals_.try_emplace(name, 0).first;
    local_stack_.push_back(name);
  }

  // ---------------------------------------------------------------- scanning

  void assign(const StmtKind::Assign& a) {
    // A plain target is checked like a read, so assigning to a binding of a later item is recorded
    // as well. The target goes before the value, which decides the span reported when both offend.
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
        // The value is scanned before the names are added, so in `let x = x` the right-hand `x`
        // still means an outer local or the module's binding.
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
      // Of control flow, only what runs before any branch is taken.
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
        // The first iterable is evaluated even when it yields nothing; later clauses and the
        // result expression depend on its elements.
        if (!clauses.empty())
          if (const auto* first = clauses[0].get_if<syntax::CompClause::For>()) scan_expr(*first->iter);
        return;
      }
      case ExprKind::Tag::Call: {
        const auto& c = kind.get<ExprKind::Call>();
        // A called name is itself a read, but the call is not followed: `f()` checks where `f` is
        // declared, not what its body reads.
        if (c.callee->kind.is<ExprKind::Ident>())
          identifier(c.callee->span);
        else if (!c.callee->kind.is<ExprKind::Lambda>())
          scan_expr(*c.callee);
        for (const syntax::CallArg& arg : c.args) children(arg);
        return;
      }
      case ExprKind::Tag::Lambda:
      case ExprKind::Tag::Loop:
        return;  // delayed
      default:  // blocks, and everything that evaluates all of its operands
        children(e);
        return;
    }
  }

  // The expressions `node` holds, and its blocks with their own local names.
  template <class N>
  void children(const N& node) {
    // Types and patterns get an empty handler, so names inside them are not taken for reads.
    syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Type, syntax::Pattern>(
        node, syntax::Overloaded{[this](const syntax::Expr& inner) { scan_expr(inner); },
                                 [this](const syntax::Block& block) { scan_block(block); }, [](const auto&) {}});
  }

  void scan_block(const syntax::Block& block) {
    push_set();
    for (const syntax::Stmt& s : block.stmts) scan_stmt(s);
    if (block.tail) scan_expr(**block.tail);
    pop_set();
  }

  const ResolvedModule& module_;
  const std::string_view source_;
  diag::Diagnostics& diagnostics_;
  // A name's last top-level binding, packed (see `pack`).
  NameIndex order_;
  // The low two bits hold the kind (0 to 2) and the rest the ordinal: item 5 as a `Let` packs to 5
  // * 4 + 2 = 22, which unpacks to 22 >> 2 = 5 and 22 & 3 = 2. Ordinals must stay below 2^30 to
  // survive the shift.
  static uint32_t pack(Order o) { return o.ordinal << 2 | static_cast<uint32_t>(o.kind); }
  static Order unpack(uint32_t packed) { return Order{packed >> 2, static_cast<OrderKind>(packed & 3)}; }
  void set_order(std::string_view name, Order o) { *order_.try_emplace(name, 0).first = pack(o); }
  uint32_t current_ = 0;
  std::optional<std::pair<std::string_view, diag::Span>> first_;
  // Names the scanned blocks have declared so far, counted so that a name
  // declared by two nested blocks stays visible until both close.
  NameIndex locals_;
  std::vector<std::string_view> local_stack_;
  std::vector<size_t> marks_;
};

}  // namespace

std::vector<std::string_view> pattern_names(const syntax::Pattern& pattern, std::string_view source) {
  std::vector<std::string_view> out;
  syntax::pattern_bindings(pattern, [&](const syntax::Ident& name) { out.push_back(text(source, name.span)); });
  return out;
}

void check(ResolveOutput& output) {
  diag::Diagnostics found;
  for (const ResolvedModule& m : output.modules)
    if (!m.is_entry) ModuleScan(m, output.source_map.file(m.file).src(), found).run();
  for (diag::Diagnostic& d : found) output.diagnostics.push_back(std::move(d));
}

}  // namespace quarn::resolve::init_rule
