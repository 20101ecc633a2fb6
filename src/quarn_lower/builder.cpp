// Operations of modules, statements, declarations, blocks, parameters,
// expressions and patterns.
//
// Each builder takes its operation's slot before building its children (so
// the id the children name as parent is fixed) and pushes it after them, so
// push order is post-order. Like every walk of the tree this recurses along
// the source nesting on the toolchain's large-stack thread; a frame holds
// only the slot's index and an id.
#include "quarn_lower/builder.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "quarn_diag/huge_pages.h"
#include "quarn_lower/lower.h"
#include "quarn_lower/near_sort.h"

namespace quarn::lower {

using hir::LoweredControlKind;
using hir::LoweredExpressionKind;
using hir::LoweredOperationKind;
using hir::LoweredPatternKind;
using hir::LoweredRole;
using hir::LoweredStorage;
using hir::OperationId;

// A kind word of the ids, checked and numbered at compile time.
consteval hir::IdWord W(std::string_view word) { return hir::IdWord::of(word); }

Builder::Builder(const resolve::ResolveOutput& resolve, hir::LoweredUnit& unit, const NameFacts& names,
                 const TypedFacts* typed, std::span<const hir::TypedCapture> captures)
    : resolve_(resolve), unit_(unit), names_(names), typed_(typed),
      resolved_modules_(static_cast<uint32_t>(resolve.modules.size())), captures_(captures) {
  // About one operation per syntax node, and one per capture: reserved
  // once, so the records are not moved as the list grows.
  size_t nodes = captures.size();
  for (const resolve::ResolvedModule& m : resolve.modules) {
    module_index(m.name);
    nodes += m.program->node_count;
  }
  // A capture is built last but sorts among its closure's operations: built
  // in a slot at the end, it would have every record between its place and
  // the end moved along by one, and records taken in order from far apart.
  // So the walk of its module opens its slot where it passes the reference.
  // Captures filed under a module no walk files operations under keep a
  // slot at the end.
  capture_slots_.assign(captures.size(), kNotPushed);
  capture_modules_.resize(captures.size());
  expected_.reserve(captures.size());
  for (size_t i = 0; i < captures.size(); ++i) {
    const hir::TypedCapture& c = captures[i];
    const uint32_t module = capture_modules_[i] = module_index(c.module);
    if (module >= resolved_modules_) continue;
    expected_.push_back(ExpectedCapture{module, uint64_t{c.reference_span.file.value} << 32 | c.reference_span.lo,
                                        static_cast<uint32_t>(i)});
  }
  // Sorted already when the captures are: by module name, then closure.
  if (!std::is_sorted(expected_.begin(), expected_.end())) std::sort(expected_.begin(), expected_.end());
  ops_.reserve(nodes + nodes / 4 + 16);
  unit_.operand_ids.reserve(nodes + nodes / 4 + 16);
  fact_identities_.resize(names.references().size());
  keys_.reserve(nodes + nodes / 4 + 16);
  diag::advise_huge_pages(ops_.data(), ops_.capacity() * sizeof(hir::LoweredOperation));
}

uint32_t Builder::module_index(std::string_view name) {
  // Asked once per module and once per capture: a unit of thousands of
  // modules would make a scan of the names quadratic.
  if (auto at = module_at_.find(name); at != module_at_.end()) return at->second;
  const auto index = static_cast<uint32_t>(unit_.module_names.size());
  module_at_.emplace(std::string(name), index);
  unit_.module_names.emplace_back(name);
  module_operations_.emplace_back();
  return index;
}

namespace {

// A record as it opens, copied from here whole: built in place, the
// compiler clears it with a string instruction whose start-up outweighs the
// few stores of a copy.
constexpr hir::LoweredOperation kFreshOperation{};

}  // namespace

inline Builder::OpIndex Builder::take_slot(uint32_t module, diag::Span span, LoweredRole role, hir::IdWord word,
                                    OpIndex parent) {
  hir::LoweredOperation& op = ops_.emplace_back(kFreshOperation);
  op.id = OperationId{module, span, role, word};
  op.parent_at = parent;
  const auto at = static_cast<OpIndex>(ops_.size() - 1);
  // A module found nowhere sorts after all others.
  const uint32_t position = module < resolved_modules_ ? module : resolved_modules_;
  keys_.push_back(SortKey{position, span.file.value, span.lo, span.hi, at, kNotPushed});
  return at;
}

Builder::OpIndex Builder::open(diag::Span span, LoweredRole role, hir::IdWord word,
                               OpIndex parent) {
  // Captures whose reference starts here or before take their slots first.
  while ((uint64_t{span.file.value} << 32 | span.lo) >= next_expected_at_) reserve_capture();
  operand_marks_.push_back(static_cast<uint32_t>(operand_stack_.size()));
  return take_slot(module_, span, role, word, parent);
}

void Builder::reserve_capture() {
  const ExpectedCapture& e = expected_[next_expected_];
  // A module filed twice under one name is walked twice: the first walk
  // gave the slots.
  if (capture_slots_[e.index] == kNotPushed)
    capture_slots_[e.index] =
        take_slot(e.module, captures_[e.index].reference_span, LoweredRole::Binding, W("capture"),
                  hir::LoweredOperation::kNone);
  ++next_expected_;
  next_expected_at_ = next_expected_ < expected_end_ ? expected_[next_expected_].where : UINT64_MAX;
}

void Builder::push(OpIndex at) {
  // Operations open and push in nested pairs: the innermost open one is `at`.
  const uint32_t mark = operand_marks_.back();
  operand_marks_.pop_back();
  hir::LoweredOperation& op = ops_[at];
  op.operands_at = static_cast<uint32_t>(unit_.operand_ids.size());
  op.operand_count = static_cast<uint32_t>(operand_stack_.size() - mark);
  // Most operations are leaves: nothing to copy.
  if (op.operand_count != 0) {
    unit_.operand_ids.insert(unit_.operand_ids.end(), operand_stack_.begin() + mark, operand_stack_.end());
    operand_stack_.resize(mark);
  }
  keys_[at].rank = pushed_++;
  // Filed now, while the record is at hand: a later pass in push order
  // would read every record again.
  module_operations_[op.id.module].push_back(op.id);
}

std::string_view Builder::kept_leaf(std::string_view identity) {
  auto at = kept_leaves_.find(identity);
  if (at != kept_leaves_.end()) return *at;
  return *kept_leaves_.insert(unit_.keep_text(identity)).first;
}

void Builder::set_leaf(hir::LoweredOperation& op, std::string_view leaf) {
  op.runtime_leaf = leaf;
  constexpr unsigned kBits = 6;
  static_assert(std::size(decltype(recent_leaves_){}) == size_t{1} << kBits);
  const uint64_t where = reinterpret_cast<uintptr_t>(leaf.data()) * 0x9E3779B97F4A7C15ull;
  std::string_view& recent = recent_leaves_[where >> (64 - kBits)];
  if (recent.data() == leaf.data() && recent.size() == leaf.size()) return;
  recent = leaf;
  note_leaf(leaf);
}

void Builder::note_leaf(std::string_view leaf) {
  if (leaf_set_.insert(leaf).second) leaves_.push_back(leaf);
}

std::string_view Builder::text(diag::Span span) {
  if (!hir::emission::is_slice(source_, span)) [[unlikely]] {
    no_slice(span);
    return std::string_view();
  }
  // A slice, so in range: no second check.
  return std::string_view(source_.data() + span.lo, span.hi - span.lo);
}

void Builder::no_slice(diag::Span span) {
  if (!fault_)
    fault_ = "a syntax span " + std::to_string(span.lo) + ".." + std::to_string(span.hi) +
             " is no slice of its module's text";
}

std::string_view Builder::identity_of(const resolve::ResolvedReferenceFact& fact) {
  // Each fact's identity is built and kept once, however often it is met.
  std::string_view& kept = fact_identities_[static_cast<size_t>(&fact - names_.references().data())];
  if (kept.empty()) {
    write_reference_identity(fact, identity_text_);
    kept = unit_.keep_text(identity_text_);
  }
  return kept;
}

std::optional<std::string_view> Builder::target_of(diag::Span span, syntax::NodeId node) {
  const resolve::ResolvedReferenceFact* fact = names_.reference_at(span, node);
  if (!fact) return std::nullopt;
  return identity_of(*fact);
}

uint32_t Builder::add_binding(const hir::LoweredBinding& b) {
  unit_.bindings.push_back(b);
  return static_cast<uint32_t>(unit_.bindings.size() - 1);
}

uint32_t Builder::binding(const syntax::Ident& name, bool mutable_, LoweredStorage storage) {
  hir::LoweredBinding b;
  b.name = text(name.span);
  if (const resolve::ResolvedReferenceFact* fact = names_.reference_at(name.span, syntax::kNoNode))
    b.declaration_identity = identity_of(*fact);
  b.mutable_ = mutable_;
  b.storage = storage;
  return add_binding(b);
}

void Builder::control(OpIndex at, LoweredControlKind kind, bool cleanup, bool targets_self) {
  hir::LoweredControl c;
  c.kind = kind;
  if (cleanup) c.cleanup = id_of(at);
  if (targets_self) c.target = id_of(at);
  ops_[at].control_at = static_cast<uint32_t>(unit_.controls.size());
  unit_.controls.push_back(c);
}

void Builder::lower_module(size_t index) {
  const resolve::ResolvedModule& m = resolve_.modules[index];
  module_ = module_index(m.name);
  // About one operation per syntax node.
  module_operations_[module_].reserve(module_operations_[module_].size() + m.program->node_count + 1);
  if (m.file.value >= resolve_.source_map.size()) {
    if (!fault_) fault_ = "module `" + m.name + "` names a file the source map does not hold";
    return;
  }
  source_ = resolve_.source_map.file(m.file).src();
  const auto expected = std::equal_range(expected_.begin(), expected_.end(), ExpectedCapture{module_, 0, 0},
                                         [](const ExpectedCapture& a, const ExpectedCapture& b) { return a.module < b.module; });
  next_expected_ = static_cast<size_t>(expected.first - expected_.begin());
  expected_end_ = static_cast<size_t>(expected.second - expected_.begin());
  next_expected_at_ = next_expected_ < expected_end_ ? expected_[next_expected_].where : UINT64_MAX;
  const OpIndex at = open(m.program->span, LoweredRole::ModuleInitialization, W("module"), hir::LoweredOperation::kNone);
  ops_[at].kind.kind = LoweredOperationKind::Module;
  for (const syntax::Stmt& stmt : m.program->items) add_operand(at, statement(stmt, at));
  // References past the last operation's start.
  while (next_expected_ < expected_end_) reserve_capture();
  next_expected_at_ = UINT64_MAX;
  push(at);
}

Builder::OpIndex Builder::statement(const syntax::Stmt& stmt, OpIndex parent) {
  using K = syntax::StmtKind;
  const K& kind = stmt.kind;
  // The id word and kind of each statement; `defer` alone has its own role.
  struct Shape {
    hir::IdWord word;
    LoweredOperationKind kind;
  };
  auto shape = [&]() -> Shape {
    switch (kind.tag()) {
      case K::Tag::Import: return {W("import"), LoweredOperationKind::Import};
      case K::Tag::Export: return {W("export"), LoweredOperationKind::Export};
      case K::Tag::Function: return {W("function"), LoweredOperationKind::Function};
      case K::Tag::TypeAlias: return {W("type-alias"), LoweredOperationKind::TypeAlias};
      case K::Tag::Enum: return {W("enum"), LoweredOperationKind::Enum};
      case K::Tag::Record: return {W("record"), LoweredOperationKind::Record};
      case K::Tag::Newtype: return {W("newtype"), LoweredOperationKind::Newtype};
      case K::Tag::Impl: return {W("implementation"), LoweredOperationKind::Implementation};
      case K::Tag::Protocol: return {W("protocol"), LoweredOperationKind::Protocol};
      case K::Tag::Let: return {W("let"), LoweredOperationKind::Let};
      case K::Tag::Const: return {W("constant"), LoweredOperationKind::Constant};
      case K::Tag::Assign: return {W("assignment"), LoweredOperationKind::Assignment};
      case K::Tag::Return: return {W("return"), LoweredOperationKind::Return};
      case K::Tag::Defer: return {W("defer"), LoweredOperationKind::Defer};
      case K::Tag::Using: return {W("using"), LoweredOperationKind::Using};
      case K::Tag::While: return {W("while"), LoweredOperationKind::While};
      case K::Tag::Break: return {W("break"), LoweredOperationKind::Break};
      case K::Tag::Continue: return {W("continue"), LoweredOperationKind::Continue};
      case K::Tag::Expr: return {W("expression-statement"), LoweredOperationKind::Expression};
    }
    return {W("expression-statement"), LoweredOperationKind::Expression};
  }();
  if (const auto* function = kind.get_if<K::Function>())
    return this->function(function->value, stmt.span, LoweredRole::Statement, parent, false);

  const LoweredRole role = kind.is<K::Defer>() ? LoweredRole::Cleanup : LoweredRole::Statement;
  const OpIndex at = open(stmt.span, role, shape.word, parent);
  ops_[at].kind.kind = shape.kind;
  // An expression statement is an operation of expression kind "block".
  if (shape.kind == LoweredOperationKind::Expression) ops_[at].kind.expression = LoweredExpressionKind::Block;
  auto control = [&](LoweredControlKind k, bool cleanup, bool targets_self) { this->control(at, k, cleanup, targets_self); };
  switch (kind.tag()) {
    case K::Tag::Export:
      add_operand(at, statement(*kind.get<K::Export>().value, at));
      break;
    case K::Tag::Record:
      for (const syntax::RecordFieldDecl& field : kind.get<K::Record>().value.fields)
        if (field.default_) add_operand(at, expression(*field.default_, at));
      break;
    case K::Tag::Impl:
      for (const syntax::ImplMethod& method : kind.get<K::Impl>().value.methods)
        add_operand(at, function(method.decl, method.decl.name.span, LoweredRole::Declaration, at, true));
      break;
    case K::Tag::Let: {
      const auto& let = kind.get<K::Let>();
      add_operand(at, expression(let.value, at));
      add_operand(at, pattern(let.pattern, at, let.mutable_));
      break;
    }
    case K::Tag::Const: {
      const auto& c = kind.get<K::Const>();
      add_operand(at, expression(c.value, at));
      ops_[at].binding_at = binding(c.name, false, LoweredStorage::Module);
      break;
    }
    case K::Tag::Assign: {
      const auto& assign = kind.get<K::Assign>();
      add_operand(at, expression(assign.target, at));
      add_operand(at, expression(assign.value, at));
      break;
    }
    case K::Tag::Return:
      if (const auto& value = kind.get<K::Return>().value) add_operand(at, expression(*value, at));
      control(LoweredControlKind::Return, false, false);
      break;
    case K::Tag::Defer:
      add_operand(at, expression(kind.get<K::Defer>().value, at));
      control(LoweredControlKind::Cleanup, true, false);
      break;
    case K::Tag::Using: {
      const auto& using_ = kind.get<K::Using>();
      add_operand(at, expression(using_.value, at));
      add_operand(at, block(*using_.body, at));
      ops_[at].binding_at = binding(using_.name, false, LoweredStorage::Local);
      break;
    }
    case K::Tag::While: {
      const auto& w = kind.get<K::While>();
      add_operand(at, expression(w.cond, at));
      add_operand(at, block(*w.body, at));
      control(LoweredControlKind::Loop, false, true);
      break;
    }
    case K::Tag::Break:
      if (const auto& value = kind.get<K::Break>().value) add_operand(at, expression(*value, at));
      control(LoweredControlKind::Break, false, false);
      break;
    case K::Tag::Continue:
      control(LoweredControlKind::Continue, false, false);
      break;
    case K::Tag::Expr:
      add_operand(at, expression(kind.get<K::Expr>().value, at));
      break;
    case K::Tag::Import:
    case K::Tag::Function:
    case K::Tag::TypeAlias:
    case K::Tag::Enum:
    case K::Tag::Newtype:
    case K::Tag::Protocol:
      break;
  }
  push(at);
  return at;
}

Builder::OpIndex Builder::function(const syntax::FunctionDecl& decl, diag::Span span, LoweredRole role,
                              OpIndex parent, bool method) {
  const OpIndex at = open(span, role, W("function"), parent);
  ops_[at].kind.kind = LoweredOperationKind::Function;
  const diag::Span body_span = decl.body->span;
  diag::Span closure = decl.name.span;
  closure.lo = std::min(closure.lo, body_span.lo);
  closure.hi = std::max(closure.hi, body_span.hi);
  closure_parents_.emplace_back(closure, at);
  if (method) {
    ops_[at].binding_at = binding(decl.name, false, LoweredStorage::Module);
    if (typed_) ops_[at].semantic_type = typed_->node_type(decl.name.span, syntax::kNoNode, hir::TypedNodeKind::Declaration);
  }
  for (const syntax::Param& p : decl.params) add_operand(at, parameter(p.name, p.span, syntax::kNoNode, at));
  for (const syntax::Param& p : decl.params)
    if (p.default_) add_operand(at, expression(*p.default_, at));
  add_operand(at, block(*decl.body, at));
  push(at);
  return at;
}

Builder::OpIndex Builder::block(const syntax::Block& b, OpIndex parent) {
  const OpIndex at = open(b.span, LoweredRole::Expression, W("block"), parent);
  ops_[at].kind.kind = LoweredOperationKind::Expression;
  ops_[at].kind.expression = LoweredExpressionKind::Block;
  for (const syntax::Stmt& stmt : b.stmts) add_operand(at, statement(stmt, at));
  if (b.tail) add_operand(at, expression(**b.tail, at));
  push(at);
  return at;
}

Builder::OpIndex Builder::parameter(const syntax::Ident& name, diag::Span span, syntax::NodeId node,
                               OpIndex parent) {
  const OpIndex at = open(span, LoweredRole::Binding, W("parameter"), parent);
  hir::LoweredOperation& op = ops_[at];
  op.kind.kind = LoweredOperationKind::Pattern;
  op.kind.pattern = LoweredPatternKind::Binding;
  op.binding_at = binding(name, false, LoweredStorage::Parameter);
  op.kind.text = text(name.span);
  if (typed_) {
    op.semantic_type = typed_->node_type(span, node, hir::TypedNodeKind::Pattern);
    op.representation = typed_->representation(span, node);
  }
  push(at);
  return at;
}

namespace {

struct ExprShape {
  hir::IdWord word;
  LoweredExpressionKind kind;
  std::string_view leaf;  // empty: none
};

ExprShape shape_of(const syntax::ExprKind& kind) {
  using K = syntax::ExprKind;
  using E = LoweredExpressionKind;
  switch (kind.tag()) {
    case K::Tag::Int: return {W("integer"), E::Integer, ""};
    case K::Tag::Float: return {W("float"), E::Float, ""};
    case K::Tag::Duration: return {W("duration"), E::Duration, ""};
    case K::Tag::Bool: return {W("boolean"), E::Boolean, ""};
    case K::Tag::Null: return {W("null"), E::Null, ""};
    case K::Tag::Unit: return {W("unit"), E::Unit, ""};
    case K::Tag::String:
      return {W("string"), E::String, kind.get<K::String>().value.tag ? "template" : "string"};
    case K::Tag::Ident: return {W("identifier"), E::Identifier, ""};
    case K::Tag::Placeholder: return {W("placeholder"), E::Placeholder, ""};
    case K::Tag::Paren: return {W("parenthesized"), E::Parenthesized, ""};
    case K::Tag::Block: return {W("block-expression"), E::Block, ""};
    case K::Tag::If: return {W("if"), E::If, ""};
    case K::Tag::Match: return {W("match"), E::Match, ""};
    case K::Tag::For: return {W("for"), E::For, ""};
    case K::Tag::Loop: return {W("loop"), E::Loop, ""};
    case K::Tag::Concurrent: return {W("concurrent"), E::Concurrent, "concurrent"};
    case K::Tag::Call: return {W("call"), E::Call, "call"};
    case K::Tag::Member: return {W("member"), E::Member, "member"};
    case K::Tag::Index: return {W("index"), E::Index, "collection"};
    case K::Tag::OptionalAccess: return {W("optional-member"), E::OptionalMember, "member"};
    case K::Tag::Try: return {W("result-propagation"), E::ResultPropagation, "result"};
    case K::Tag::Unary: return {W("unary"), E::Unary, "unary"};
    case K::Tag::Binary: return {W("binary"), E::Binary, "binary"};
    case K::Tag::Range: return {W("range"), E::Range, "range"};
    case K::Tag::Compose: return {W("compose"), E::Compose, "callable"};
    case K::Tag::Pipe: return {W("pipeline"), E::Pipeline, "callable"};
    case K::Tag::Lambda: return {W("lambda"), E::Lambda, "callable"};
    case K::Tag::RecordLiteral: return {W("record-literal"), E::RecordLiteral, "record"};
    case K::Tag::RecordUpdate: return {W("record-update"), E::RecordUpdate, "record"};
    case K::Tag::Array: return {W("array"), E::Array, "array"};
    case K::Tag::SetLiteral: return {W("set"), E::Set, "set"};
    case K::Tag::MapLiteral: return {W("map"), E::Map, "map"};
    case K::Tag::Comprehension: {
      switch (kind.get<K::Comprehension>().kind) {
        case syntax::CompKind::Array: return {W("comprehension"), E::Comprehension, "array"};
        case syntax::CompKind::Set: return {W("comprehension"), E::Comprehension, "set"};
        case syntax::CompKind::Map: return {W("comprehension"), E::Comprehension, "map"};
      }
      break;
    }
  }
  return {W("unit"), E::Unit, ""};
}

bool is_leaf_identity(std::string_view identity) {
  return identity.starts_with("builtin::") || identity.starts_with("std.");
}

}  // namespace

Builder::OpIndex Builder::expression(const syntax::Expr& expr, OpIndex parent) {
  const ExprShape shape = shape_of(expr.kind);
  const OpIndex at = open(expr.span, LoweredRole::Expression, shape.word, parent);
  ops_[at].kind.kind = LoweredOperationKind::Expression;
  ops_[at].kind.expression = shape.kind;
  expression_children(expr, at);
  hir::LoweredOperation& op = ops_[at];
  std::string_view leaf = shape.leaf;
  if (typed_) {
    if (std::optional<uint32_t> call = typed_->call_at(expr.span, expr.id)) {
      op.call = *call;
      std::optional<std::string_view> identity = unit_.typed->target_identity_of(unit_.typed_calls[*call]);
      if (identity && is_leaf_identity(*identity)) leaf = kept_leaf(*identity);
    }
    op.semantic_type = typed_->node_type(expr.span, expr.id, hir::TypedNodeKind::Expression);
  }
  if (!leaf.empty()) set_leaf(op, leaf);
  push(at);
  return at;
}

void Builder::expression_children(const syntax::Expr& expr, OpIndex at) {
  using K = syntax::ExprKind;
  const K& kind = expr.kind;
  auto sub = [&](const syntax::Expr& e) { add_operand(at, expression(e, at)); };
  auto control = [&](LoweredControlKind k, bool targets_self) { this->control(at, k, false, targets_self); };
  auto field_text = [&](const syntax::Ident& field) {
    ops_[at].kind.text = text(field.span);
    ops_[at].kind.extra = target_of(field.span, syntax::kNoNode);
  };
  switch (kind.tag()) {
    case K::Tag::Int:
    case K::Tag::Float:
    case K::Tag::Duration:
      ops_[at].kind.text = text(expr.span);
      break;
    case K::Tag::Bool:
      ops_[at].kind.flag = kind.get<K::Bool>().value;
      break;
    case K::Tag::Null:
    case K::Tag::Unit:
    case K::Tag::Placeholder:
      break;
    case K::Tag::String: {
      const syntax::StringLit& lit = kind.get<K::String>().value;
      ops_[at].kind.flag = lit.multiline;
      if (lit.tag) ops_[at].kind.extra = text(*lit.tag);
      for (const syntax::StringPart& part : lit.parts) {
        if (const auto* run = part.get_if<syntax::StringPart::Text>()) {
          const OpIndex t = open(run->value, LoweredRole::Expression, W("string-text"), at);
          ops_[t].kind.kind = LoweredOperationKind::Expression;
          ops_[t].kind.expression = LoweredExpressionKind::StringText;
          ops_[t].kind.text = text(run->value);
          set_leaf(ops_[t], "string");
          push(t);
          add_operand(at, t);
        } else {
          sub(part.get<syntax::StringPart::Interpolation>().value);
        }
      }
      break;
    }
    case K::Tag::Ident:
      ops_[at].kind.text = text(expr.span);
      ops_[at].kind.extra = target_of(expr.span, expr.id);
      break;
    case K::Tag::Paren:
      sub(*kind.get<K::Paren>().value);
      break;
    case K::Tag::Block:
      add_operand(at, block(*kind.get<K::Block>().value, at));
      break;
    case K::Tag::If: {
      const auto& i = kind.get<K::If>();
      sub(*i.cond);
      add_operand(at, block(*i.then_block, at));
      if (i.else_branch) sub(**i.else_branch);
      control(LoweredControlKind::Branch, true);
      break;
    }
    case K::Tag::Match: {
      const auto& m = kind.get<K::Match>();
      sub(*m.scrutinee);
      for (const syntax::CaseClause& c : m.cases) {
        add_operand(at, pattern(c.pattern, at, false));
        if (c.guard) sub(*c.guard);
        if (const auto* arm = c.body.get_if<syntax::CaseArmBody::Expr>()) sub(arm->value);
        else if (const auto& value = c.body.get<syntax::CaseArmBody::Return>().value) sub(*value);
      }
      control(LoweredControlKind::Match, true);
      break;
    }
    case K::Tag::For: {
      const auto& f = kind.get<K::For>();
      sub(*f.iter);
      add_operand(at, pattern(f.pattern, at, false));
      add_operand(at, block(*f.body, at));
      control(LoweredControlKind::Loop, true);
      break;
    }
    case K::Tag::Loop:
      add_operand(at, block(*kind.get<K::Loop>().body, at));
      control(LoweredControlKind::Loop, true);
      break;
    case K::Tag::Concurrent: {
      const auto& c = kind.get<K::Concurrent>();
      if (c.timeout) sub(**c.timeout);
      for (const syntax::ConcurrentArm& arm : c.arms) sub(arm.value);
      if (c.else_block) add_operand(at, block(**c.else_block, at));
      control(LoweredControlKind::Concurrent, true);
      break;
    }
    case K::Tag::Call: {
      const auto& call = kind.get<K::Call>();
      sub(*call.callee);
      for (const syntax::CallArg& arg : call.args) {
        if (const auto* p = arg.get_if<syntax::CallArg::Positional>()) sub(p->value);
        else if (const auto* s = arg.get_if<syntax::CallArg::Spread>()) sub(s->value);
        else sub(arg.get<syntax::CallArg::Named>().value);
      }
      break;
    }
    case K::Tag::Member: {
      const auto& m = kind.get<K::Member>();
      field_text(m.field);
      sub(*m.object);
      break;
    }
    case K::Tag::Index: {
      const auto& i = kind.get<K::Index>();
      sub(*i.object);
      sub(*i.index);
      break;
    }
    case K::Tag::OptionalAccess: {
      const auto& m = kind.get<K::OptionalAccess>();
      field_text(m.field);
      sub(*m.object);
      break;
    }
    case K::Tag::Try:
      sub(*kind.get<K::Try>().value);
      control(LoweredControlKind::Propagate, false);
      break;
    case K::Tag::Unary: {
      const auto& u = kind.get<K::Unary>();
      ops_[at].kind.text = syntax::variant_name(u.op);
      sub(*u.operand);
      break;
    }
    case K::Tag::Binary: {
      const auto& b = kind.get<K::Binary>();
      ops_[at].kind.text = syntax::variant_name(b.op);
      sub(*b.lhs);
      sub(*b.rhs);
      break;
    }
    case K::Tag::Range: {
      const auto& r = kind.get<K::Range>();
      ops_[at].kind.flag = r.inclusive;
      sub(*r.lo);
      sub(*r.hi);
      if (r.step) sub(**r.step);
      break;
    }
    case K::Tag::Compose: {
      const auto& c = kind.get<K::Compose>();
      sub(*c.lhs);
      sub(*c.rhs);
      break;
    }
    case K::Tag::Pipe: {
      const auto& p = kind.get<K::Pipe>();
      sub(*p.lhs);
      if (const auto* stage = p.rhs.get_if<syntax::PipeRhs::Expr>()) sub(*stage->value);
      break;
    }
    case K::Tag::Lambda: {
      const auto& l = kind.get<K::Lambda>();
      closure_parents_.emplace_back(expr.span, at);
      for (const syntax::LambdaParam& p : l.params) add_operand(at, parameter(p.name, p.span, syntax::kNoNode, at));
      sub(*l.body);
      break;
    }
    case K::Tag::RecordLiteral:
      for (const syntax::FieldInit& f : kind.get<K::RecordLiteral>().fields) sub(f.value);
      break;
    case K::Tag::RecordUpdate: {
      const auto& u = kind.get<K::RecordUpdate>();
      sub(*u.base);
      if (u.spread) sub(**u.spread);
      for (const syntax::FieldInit& f : u.fields) sub(f.value);
      break;
    }
    case K::Tag::Array:
      for (const syntax::ArrayElement& e : kind.get<K::Array>().value) {
        if (const auto* plain = e.get_if<syntax::ArrayElement::Expr>()) sub(plain->value);
        else sub(e.get<syntax::ArrayElement::Spread>().value);
      }
      break;
    case K::Tag::SetLiteral:
      for (const syntax::Expr& e : kind.get<K::SetLiteral>().value) sub(e);
      break;
    case K::Tag::MapLiteral:
      for (const syntax::MapEntry& entry : kind.get<K::MapLiteral>().value) {
        sub(entry.key);
        sub(entry.value);
      }
      break;
    case K::Tag::Comprehension: {
      const auto& c = kind.get<K::Comprehension>();
      ops_[at].kind.text = shape_of(kind).leaf;  // the collection's word
      for (const syntax::CompClause& clause : c.clauses) {
        if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
          sub(*cond->value);
        } else {
          const auto& f = clause.get<syntax::CompClause::For>();
          sub(*f.iter);
          add_operand(at, pattern(f.pattern, at, false));
        }
      }
      if (const auto* elem = c.body.get_if<syntax::CompBody::Elem>()) {
        sub(*elem->value);
      } else {
        const auto& entry = c.body.get<syntax::CompBody::Entry>();
        sub(*entry.key);
        sub(*entry.value);
      }
      break;
    }
  }
}

Builder::OpIndex Builder::pattern(const syntax::Pattern& p, OpIndex parent, bool mutable_) {
  using K = syntax::PatternKind;
  using P = LoweredPatternKind;
  const K& kind = p.kind;
  P which = P::Wildcard;
  hir::IdWord word = W("wildcard");
  switch (kind.tag()) {
    case K::Tag::Or: which = P::Alternatives, word = W("alternatives"); break;
    case K::Tag::Wildcard: which = P::Wildcard, word = W("wildcard"); break;
    case K::Tag::Literal: which = P::Literal, word = W("literal"); break;
    case K::Tag::Range: which = P::Range, word = W("range"); break;
    case K::Tag::Binding: which = P::Binding, word = W("binding"); break;
    case K::Tag::Typed: which = P::TypedBinding, word = W("typed-binding"); break;
    case K::Tag::Constructor: which = P::Constructor, word = W("constructor"); break;
    case K::Tag::List: which = P::List, word = W("list"); break;
    case K::Tag::Record: which = P::Record, word = W("record"); break;
    case K::Tag::NominalRecord: which = P::NominalRecord, word = W("nominal-record"); break;
  }
  const OpIndex at = open(p.span, LoweredRole::Pattern, word, parent);
  ops_[at].kind.kind = LoweredOperationKind::Pattern;
  ops_[at].kind.pattern = which;
  set_leaf(ops_[at], "pattern");
  auto sub = [&](const syntax::Pattern& inner) { add_operand(at, pattern(inner, at, false)); };
  auto fields = [&](const syntax::List<syntax::RecordPatternField>& list) {
    for (const syntax::RecordPatternField& f : list)
      if (f.pattern) sub(*f.pattern);
  };
  switch (kind.tag()) {
    case K::Tag::Or:
      for (const syntax::Pattern& alt : kind.get<K::Or>().value) sub(alt);
      break;
    case K::Tag::Wildcard:
      break;
    case K::Tag::Literal:
      add_operand(at, expression(*kind.get<K::Literal>().value, at));
      break;
    case K::Tag::Range: {
      const auto& r = kind.get<K::Range>();
      ops_[at].kind.flag = r.inclusive;
      add_operand(at, expression(*r.lo, at));
      add_operand(at, expression(*r.hi, at));
      break;
    }
    case K::Tag::Binding:
      ops_[at].binding_at = binding(kind.get<K::Binding>().value, mutable_, LoweredStorage::Local);
      ops_[at].kind.text = text(kind.get<K::Binding>().value.span);
      break;
    case K::Tag::Typed:
      ops_[at].binding_at = binding(kind.get<K::Typed>().name, mutable_, LoweredStorage::Local);
      ops_[at].kind.text = text(kind.get<K::Typed>().name.span);
      break;
    case K::Tag::Constructor: {
      const auto& c = kind.get<K::Constructor>();
      ops_[at].kind.text = text(c.name.span);
      for (const syntax::Pattern& arg : c.args) sub(arg);
      break;
    }
    case K::Tag::List:
      for (const syntax::ListPatternElem& e : kind.get<K::List>().value) {
        if (const auto* plain = e.get_if<syntax::ListPatternElem::Pattern>()) sub(plain->value);
        else if (const auto& rest = e.get<syntax::ListPatternElem::Rest>().value) sub(*rest);
      }
      break;
    case K::Tag::Record:
      fields(kind.get<K::Record>().value);
      break;
    case K::Tag::NominalRecord: {
      const auto& n = kind.get<K::NominalRecord>();
      ops_[at].kind.text = text(n.name.span);
      fields(n.fields);
      break;
    }
  }
  if (typed_) {
    ops_[at].semantic_type = typed_->node_type(p.span, p.id, hir::TypedNodeKind::Pattern);
    ops_[at].representation = typed_->representation(p.span, p.id);
  }
  push(at);
  return at;
}

void Builder::push_capture(size_t index, OpIndex parent, const hir::LoweredBinding& b) {
  if (captures_from_ == SIZE_MAX) captures_from_ = ops_.size();
  module_ = capture_modules_[index];
  const hir::TypedCapture& capture = captures_[index];
  OpIndex at = capture_slots_[index];
  if (at == kNotPushed) {
    at = open(capture.reference_span, LoweredRole::Binding, W("capture"), parent);
  } else {
    ops_[at].parent_at = parent;
    operand_marks_.push_back(static_cast<uint32_t>(operand_stack_.size()));
  }
  hir::LoweredOperation& op = ops_[at];
  op.kind.kind = LoweredOperationKind::Pattern;
  op.kind.pattern = LoweredPatternKind::Binding;
  op.kind.text = capture.name;
  op.binding_at = add_binding(b);
  op.semantic_type = capture.semantic_type;
  if (typed_) op.representation = typed_->representation(capture.declaration_span, syntax::kNoNode);
  push(at);
}

std::optional<Builder::OpIndex> Builder::closure_parent(uint32_t module, diag::Span closure) {
  const hir::emission::SpanLess less;
  auto by_span = [&](const std::pair<diag::Span, OpIndex>& a, const std::pair<diag::Span, OpIndex>& b) {
    return less(a.first, b.first);
  };
  if (!closure_parents_sorted_) {
    // A walk meets closures in source order but for a few nested at one start.
    if (!std::is_sorted(closure_parents_.begin(), closure_parents_.end(), by_span))
      std::stable_sort(closure_parents_.begin(), closure_parents_.end(), by_span);
    closure_parents_sorted_ = true;
  }
  const auto after = std::upper_bound(closure_parents_.begin(), closure_parents_.end(),
                                      std::pair<diag::Span, OpIndex>(closure, 0), by_span);
  if (after != closure_parents_.begin() && !less(std::prev(after)->first, closure)) return std::prev(after)->second;
  // The resolver's closure scope may span more than the name and body (a
  // whole statement): the function starting there, or the lambda itself.
  // The first one pushed answers: of those that match, the least rank.
  std::optional<OpIndex> first;
  for (OpIndex i = 0; i < ops_.size(); ++i) {
    const hir::LoweredOperation& op = ops_[i];
    if (keys_[i].rank == kNotPushed || (first && keys_[i].rank > keys_[*first].rank)) continue;
    if (op.id.module != module || op.id.span.file != closure.file) continue;
    const bool lambda = op.kind.kind == LoweredOperationKind::Expression &&
                        op.kind.expression == LoweredExpressionKind::Lambda && op.id.span.lo == closure.lo &&
                        op.id.span.hi == closure.hi;
    const bool function = op.kind.kind == LoweredOperationKind::Function && op.id.span.lo == closure.lo;
    if (lambda || function) first = i;
  }
  return first;
}

namespace {

// Whether "{a_role}:{a_word}" sorts bytewise before "{b_role}:{b_word}",
// without building either text.
bool role_word_less(std::string_view a_role, std::string_view a_word, std::string_view b_role,
                    std::string_view b_word) {
  const size_t a_size = a_role.size() + 1 + a_word.size();
  const size_t b_size = b_role.size() + 1 + b_word.size();
  auto at = [](std::string_view role, std::string_view word, size_t i) -> unsigned char {
    if (i < role.size()) return static_cast<unsigned char>(role[i]);
    if (i == role.size()) return ':';
    return static_cast<unsigned char>(word[i - role.size() - 1]);
  };
  for (size_t i = 0; i < a_size && i < b_size; ++i) {
    const unsigned char x = at(a_role, a_word, i), y = at(b_role, b_word, i);
    if (x != y) return x < y;
  }
  return a_size < b_size;
}

}  // namespace

// Below this many operations a comparison sort is quicker than the digit
// passes over their counting tables.
constexpr size_t kRadixFrom = size_t{1} << 14;

void Builder::sort_by_numbers(std::vector<SortKey>& keys) {
  // A pass per byte, least significant first, each stable, so the four
  // numbers end in order with equal ones as they came. Bytes that are the
  // same in every key (the module and file of a one-file unit, the high
  // bytes of small offsets) take no pass. A byte has 256 buckets: the
  // scattered writes stay within a few pages at a time.
  constexpr uint32_t SortKey::*fields[] = {&SortKey::hi, &SortKey::lo, &SortKey::file, &SortKey::position};
  uint32_t differs[std::size(fields)] = {};
  const SortKey first = keys.front();
  for (const SortKey& k : keys)
    for (size_t f = 0; f < std::size(fields); ++f) differs[f] |= k.*fields[f] ^ first.*fields[f];
  std::vector<SortKey>& spare = spare_keys_;
  spare.resize(keys.size());
  for (size_t f = 0; f < std::size(fields); ++f) {
    const uint32_t SortKey::*field = fields[f];
    for (unsigned shift = 0; shift < 32; shift += 8) {
      if (((differs[f] >> shift) & 0xFFu) == 0) continue;
      uint32_t start[256] = {};
      for (const SortKey& k : keys) ++start[(k.*field >> shift) & 0xFFu];
      uint32_t sum = 0;
      for (uint32_t& c : start) sum += std::exchange(c, sum);
      for (const SortKey& k : keys) spare[start[(k.*field >> shift) & 0xFFu]++] = k;
      keys.swap(spare);
    }
  }
}

std::vector<hir::LoweredOperation> Builder::take_sorted() {
  const std::vector<std::string>& names = unit_.module_names;
  // The numeric keys were written as each operation opened, side by side,
  // so the sort reads a small array, not the operations. Every opened
  // operation has been pushed unless a walk stopped early.
  std::vector<SortKey> keys = std::move(keys_);
  if (pushed_ != ops_.size())
    std::erase_if(keys, [](const SortKey& k) { return k.rank == kNotPushed; });
  // The whole order: the numbers, then the ids' remaining text, then the
  // push order, so no two keys are equal and any sort gives this order.
  // Keys of equal numbers are rare: their order, from the ids' text, is
  // kept out of the comparison the sorts inline.
  auto text_less = [&](const SortKey& x, const SortKey& y) {
    // The ids' remaining text, bytewise: "{module}:...:{Role}:{word}" with
    // the numbers between equal here.
    const OperationId& a = ops_[x.at].id;
    const OperationId& b = ops_[y.at].id;
    if (a.module != b.module) {
      if (names[a.module] != names[b.module]) return names[a.module] < names[b.module];
    } else if (a.role != b.role || a.id_word().number != b.id_word().number) {
      return role_word_less(hir::name(a.role), a.word(), hir::name(b.role), b.word());
    }
    return x.rank < y.rank;
  };
  const std::function<bool(const SortKey&, const SortKey&)> equal_numbers_less = text_less;
  auto less = [&](const SortKey& x, const SortKey& y) {
    if (x.position != y.position) return x.position < y.position;
    if (x.file != y.file) return x.file < y.file;
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.hi != y.hi) return x.hi < y.hi;
    return equal_numbers_less(x, y);
  };
  auto same_numbers = [](const SortKey& x, const SortKey& y) {
    return x.position == y.position && x.file == y.file && x.lo == y.lo && x.hi == y.hi;
  };
  // A walk opens a parent before its children and the children mostly in
  // source order, so keys in slot order are nearly sorted: an operation
  // belongs before the open ancestors that start where it does, and a
  // `let`'s pattern before its value. Insertion puts those in place at
  // about one comparison per key. A long nesting at one start would make it
  // quadratic, so past a few moves per key the general sort takes over. The
  // capture bindings no walk gave a slot, opened last, are sorted apart and
  // merged in.
  bool sorted = false;
  if (keys.size() == ops_.size()) {
    const size_t walked = std::min(captures_from_, keys.size());
    sorted = insertion_sort_within(keys.data(), keys.data() + walked, near_sort_budget(walked), less);
    if (sorted && walked < keys.size()) {
      const auto mid = keys.begin() + static_cast<std::ptrdiff_t>(walked);
      std::sort(mid, keys.end(), less);
      std::inplace_merge(keys.begin(), mid, keys.end(), less);
    }
  }
  if (!sorted && keys.size() < kRadixFrom) {
    std::sort(keys.begin(), keys.end(), less);
  } else if (!sorted) {
    sort_by_numbers(keys);
    // The few runs of equal numbers are then put in the whole order.
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && same_numbers(keys[i], keys[j])) ++j;
      if (j - i > 1)
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j), less);
      i = j;
    }
  }
  // Each key names its operation's slot in `ops_`; parents are named by
  // slot until here, and by place in the sorted list from here on.
  std::vector<OpIndex> place(ops_.size(), hir::LoweredOperation::kNone);
  for (size_t i = 0; i < keys.size(); ++i) place[keys[i].at] = static_cast<OpIndex>(i);
  // Each record's parent is renamed as the record reaches its place, so the
  // records are passed over once, not once for the parents and again for
  // the order.
  auto renamed = [&](hir::LoweredOperation& op) {
    if (op.parent_at != hir::LoweredOperation::kNone) op.parent_at = place[op.parent_at];
  };
  if (keys.size() != ops_.size()) {
    std::vector<hir::LoweredOperation> sorted;
    sorted.reserve(keys.size());
    for (const SortKey& k : keys) renamed(sorted.emplace_back(std::move(ops_[k.at])));
    ops_.clear();
    return sorted;
  }
  // Every slot taken was pushed, so the order is a permutation of `ops_`:
  // applied in place, cycle by cycle, the list is never held twice. A place
  // filled has its key's slot overwritten with kFilled: the keys are read no
  // more once `place` is known.
  constexpr OpIndex kFilled = hir::LoweredOperation::kNone;
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].at == kFilled) continue;
    if (keys[start].at == start) {  // in place already: not moved out and back
      renamed(ops_[start]);
      continue;
    }
    hir::LoweredOperation held = std::move(ops_[start]);
    size_t at = start;
    for (;;) {
      const size_t from = std::exchange(keys[at].at, kFilled);
      if (from == start) {
        ops_[at] = std::move(held);
        renamed(ops_[at]);
        break;
      }
      ops_[at] = std::move(ops_[from]);
      renamed(ops_[at]);
      at = from;
    }
  }
  return std::move(ops_);
}

std::vector<OperationId> Builder::take_module_operations(uint32_t module) {
  if (module >= module_operations_.size()) return {};
  return std::move(module_operations_[module]);
}

}  // namespace quarn::lower
