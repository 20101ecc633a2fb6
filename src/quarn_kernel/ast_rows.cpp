// The syntax-tree projector: one pre-order walk per source that numbers the
// nodes and, when asked, writes one row per node and the index from exact
// spans to the first node with that span. The walk recurses along the
// tree's nesting like every walk of the tree, on the toolchain's large-stack
// thread.
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "quarn_kernel/rows.h"

namespace quarn::kernel {

namespace {

namespace sx = syntax;

template <class T, class U>
inline constexpr bool is = std::is_same_v<T, U>;

constexpr std::string_view SPELLED_KINDS[] = {
    "identifier",          "template-tag",       "type/unit",          "type/literal",
    "expression/null",     "expression/unit",    "expression/float",   "expression/integer",
    "expression/boolean",  "expression/duration", "expression/string", "expression/template",
    "expression/identifier", "pattern/wildcard", "string-part/text",
};

bool spelled(std::string_view kind) {
  for (std::string_view k : SPELLED_KINDS)
    if (k == kind) return true;
  return false;
}

// Signed 64-bit decimal after removing every `_`; null when it is not one.
JsonValue value_decimal(std::string_view spelling) {
  std::string digits;
  for (char c : spelling)
    if (c != '_') digits.push_back(c);
  std::string_view rest = digits;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return json_null();
  for (char c : rest)
    if (c < '0' || c > '9') return json_null();
  std::string text;
  if (negative) text.push_back('-');
  text.append(rest);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return json_null();
  return json_string(std::to_string(value));
}

// The IEEE 754 bits of the correctly rounded double, 16 hex digits; null
// when the text is not a finite decimal number.
JsonValue float_bits(std::string_view spelling) {
  double value = 0;
  auto [end, ec] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
  if (spelling.empty() || ec != std::errc() || end != spelling.data() + spelling.size() || !std::isfinite(value))
    return json_null();
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4) out[static_cast<size_t>(i)] = HEX[bits & 15];
  return json_string(out);
}

std::string_view unary_name(sx::UnaryOp op) {
  switch (op) {
    case sx::UnaryOp::Plus: return "plus";
    case sx::UnaryOp::Minus: return "minus";
    case sx::UnaryOp::Not: return "not";
  }
  return "";
}

constexpr std::string_view BINARY_NAMES[] = {
    "power", "multiply", "divide",  "remainder", "add", "subtract", "less-than", "less-or-equal",
    "greater-than", "greater-or-equal", "equal", "not-equal", "in", "and", "or", "coalesce",
};

constexpr std::string_view ASSIGN_NAMES[] = {"assign", "add", "subtract", "multiply", "divide", "remainder",
                                             "coalesce"};

constexpr std::string_view COLLECTION_NAMES[] = {"array", "set", "map"};

}  // namespace

std::string AstProjector::node_id(Id n) const {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string digits;
  for (uint64_t v = n; v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 15]);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return source_id_ + "#n" + digits;
}

void AstProjector::push_row(Id id, std::string_view kind, diag::Span s, const Id* parent, std::string_view field,
                            uint64_t index, std::vector<Extra> extras) {
  std::string text_id = node_id(id);
  index_.try_emplace({s.lo, s.hi}, text_id);
  std::vector<data::JsonEntry> members{
      {"field", json_string(field)},
      {"index", json_unsigned(index)},
      {"kind", json_string(kind)},
      {"nodeId", json_string(text_id)},
      {"parentNodeId", parent ? json_string(node_id(*parent)) : json_null()},
      {"schema", json_string(AST_SCHEMA)},
      {"sourceId", json_string(source_id_)},
      {"span", span(source_id_, s)},
      {"spelling", json_string(spelled(kind) ? spelling_of(text_, s.lo, s.hi) : std::string_view())},
  };
  for (Extra& e : extras) members.emplace_back(e.key, std::move(e.value));
  rows_.push_back(json_object(std::move(members)));
}

void AstProjector::ident(diag::Span s, Id parent, std::string_view field, uint64_t index) {
  push("identifier", s, &parent, field, index);
}

void AstProjector::program(const sx::Program& program) {
  Id root = push("program", program.span, nullptr, "root", 0);
  uint64_t i = 0;
  for (const sx::Stmt& s : program.items) stmt(s, root, "items", i++);
}

void AstProjector::block(const sx::Block& b, Id parent, std::string_view field) {
  Id id = push("block", b.span, &parent, field, 0);
  uint64_t i = 0;
  for (const sx::Stmt& s : b.stmts) stmt(s, id, "statements", i++);
  if (b.tail) expr(**b.tail, id, "tail", 0);
}

void AstProjector::function(const sx::FunctionDecl& f, Id parent, std::string_view field, uint64_t index) {
  Id id = push("function-declaration", f.name.span.merge(f.body->span), &parent, field, index);
  ident(f.name.span, id, "name");
  uint64_t i = 0;
  for (const sx::Ident& t : f.type_params) ident(t.span, id, "typeParameters", i++);
  uint64_t t = 0;
  for (const sx::List<sx::Ident>& bounds : f.type_param_bounds) {
    uint64_t b = 0;
    for (const sx::Ident& bound : bounds) ident(bound.span, id, "typeParameterBounds", (t << 32) + b++);
    ++t;
  }
  i = 0;
  for (const sx::Param& p : f.params) {
    Id pid = push("parameter", p.span, &id, "parameters", i++,
                  build_rows_ ? std::vector<Extra>{{"variadic", json_bool(p.variadic)}} : std::vector<Extra>{});
    ident(p.name.span, pid, "name");
    ty(p.ty, pid, "type", 0);
    if (p.default_) expr(*p.default_, pid, "default", 0);
  }
  if (f.return_type) ty(*f.return_type, id, "returnType", 0);
  block(*f.body, id, "body");
}

void AstProjector::import_item(const sx::ImportItem& item, Id parent) {
  Id id = push("import-item", item.span, &parent, "import", 0);
  Id path = push("module-path", item.path.span, &id, "path", 0);
  uint64_t i = 0;
  for (const sx::Ident& seg : item.path.segments) ident(seg.span, path, "segments", i++);
  if (const auto* selected = item.kind.get_if<sx::ImportKind::Selected>()) {
    i = 0;
    for (const sx::ImportSpec& spec : selected->specs) {
      Id sid = push("import-spec", spec.span, &id, "specs", i++);
      ident(spec.name.span, sid, "name");
      if (spec.alias) ident(spec.alias->span, sid, "alias");
    }
  } else if (const auto* ns = item.kind.get_if<sx::ImportKind::Namespace>()) {
    if (ns->alias) ident(ns->alias->span, id, "alias");
  }
}

void AstProjector::stmt(const sx::Stmt& s, Id parent, std::string_view field, uint64_t index) {
  auto type_params = [&](Id id, const sx::List<sx::Ident>& params) {
    uint64_t i = 0;
    for (const sx::Ident& t : params) ident(t.span, id, "typeParameters", i++);
  };
  auto derives = [&](Id id, const sx::List<sx::Ident>& list) {
    uint64_t i = 0;
    for (const sx::Ident& d : list) ident(d.span, id, "derives", i++);
  };
  s.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using SK = sx::StmtKind;
    if constexpr (is<K, SK::Import>) {
      Id id = push("statement/import", s.span, &parent, field, index);
      import_item(k.value, id);
    } else if constexpr (is<K, SK::Export>) {
      Id id = push("statement/export", s.span, &parent, field, index);
      stmt(*k.value, id, "item", 0);
    } else if constexpr (is<K, SK::Function>) {
      Id id = push("statement/function", s.span, &parent, field, index);
      function(k.value, id, "declaration", 0);
    } else if constexpr (is<K, SK::TypeAlias>) {
      Id id = push("statement/type-alias", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      ty(k.value.ty, id, "type", 0);
    } else if constexpr (is<K, SK::Enum>) {
      Id id = push("statement/enum", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::EnumVariant& v : k.value.variants) {
        Id vid = push("enum-variant", v.span, &id, "variants", i++);
        ident(v.name.span, vid, "name");
        if (v.payload) {
          uint64_t j = 0;
          for (const sx::Type& t : *v.payload) ty(t, vid, "payload", j++);
        }
      }
      derives(id, k.value.derives);
    } else if constexpr (is<K, SK::Record>) {
      Id id = push("statement/record", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::RecordFieldDecl& f : k.value.fields) {
        Id fid = push("record-field-declaration", f.span, &id, "fields", i++);
        ident(f.name.span, fid, "name");
        ty(f.ty, fid, "type", 0);
        if (f.default_) expr(*f.default_, fid, "default", 0);
      }
      derives(id, k.value.derives);
    } else if constexpr (is<K, SK::Newtype>) {
      Id id = push("statement/newtype", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      ty(k.value.base, id, "base", 0);
    } else if constexpr (is<K, SK::Impl>) {
      Id id = push("statement/impl", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      if (k.value.target) ident(k.value.target->span, id, "target");
      uint64_t i = 0;
      for (const sx::ImplMethod& m : k.value.methods) {
        Id mid = push("impl-method", m.span, &id, "methods", i++,
                      build_rows_ ? std::vector<Extra>{{"exported", json_bool(m.exported)}} : std::vector<Extra>{});
        function(m.decl, mid, "declaration", 0);
      }
    } else if constexpr (is<K, SK::Protocol>) {
      Id id = push("statement/protocol", s.span, &parent, field, index);
      ident(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::FunctionDecl& m : k.value.methods) function(m, id, "methods", i++);
    } else if constexpr (is<K, SK::Let>) {
      Id id = push("statement/let", s.span, &parent, field, index,
                   build_rows_ ? std::vector<Extra>{{"mutable", json_bool(k.mutable_)}} : std::vector<Extra>{});
      pattern(k.pattern, id, "pattern", 0);
      if (k.ty) ty(*k.ty, id, "type", 0);
      expr(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Const>) {
      Id id = push("statement/const", s.span, &parent, field, index);
      ident(k.name.span, id, "name");
      if (k.ty) ty(*k.ty, id, "type", 0);
      expr(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Assign>) {
      Id id = push("statement/assign", s.span, &parent, field, index,
                   build_rows_ ? std::vector<Extra>{{"operator", json_string(ASSIGN_NAMES[static_cast<size_t>(k.op)])}}
                               : std::vector<Extra>{});
      expr(k.target, id, "target", 0);
      expr(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Return>) {
      Id id = push("statement/return", s.span, &parent, field, index);
      if (k.value) expr(*k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Defer>) {
      Id id = push("statement/defer", s.span, &parent, field, index);
      expr(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Using>) {
      Id id = push("statement/using", s.span, &parent, field, index);
      ident(k.name.span, id, "name");
      expr(k.value, id, "value", 0);
      block(*k.body, id, "body");
    } else if constexpr (is<K, SK::While>) {
      Id id = push("statement/while", s.span, &parent, field, index);
      expr(k.cond, id, "condition", 0);
      block(*k.body, id, "body");
    } else if constexpr (is<K, SK::Break>) {
      Id id = push("statement/break", s.span, &parent, field, index);
      if (k.label) ident(k.label->span, id, "label");
      if (k.value) expr(*k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Continue>) {
      Id id = push("statement/continue", s.span, &parent, field, index);
      if (k.label) ident(k.label->span, id, "label");
    } else {
      static_assert(is<K, SK::Expr>);
      Id id = push("statement/expression", s.span, &parent, field, index);
      expr(k.value, id, "value", 0);
    }
  });
}

void AstProjector::string_lit(const sx::StringLit& lit, Id parent) {
  if (lit.tag) push("template-tag", *lit.tag, &parent, "tag", 0);
  uint64_t i = 0;
  for (const sx::StringPart& part : lit.parts) {
    if (const auto* text = part.get_if<sx::StringPart::Text>()) {
      push("string-part/text", text->value, &parent, "parts", i++);
    } else {
      const sx::Expr& e = part.get<sx::StringPart::Interpolation>().value;
      Id pid = push("string-part/interpolation", e.span, &parent, "parts", i++);
      expr(e, pid, "value", 0);
    }
  }
}

void AstProjector::field_inits(const sx::List<sx::FieldInit>& fields, Id parent) {
  uint64_t i = 0;
  for (const sx::FieldInit& f : fields) {
    Id fid = push("field-initializer", f.span, &parent, "fields", i++);
    ident(f.name.span, fid, "name");
    expr(f.value, fid, "value", 0);
  }
}

void AstProjector::expr(const sx::Expr& e, Id parent, std::string_view field, uint64_t index) {
  auto spelling = [&] { return spelling_of(text_, e.span.lo, e.span.hi); };
  auto with = [&](std::string_view key, auto make) {
    return build_rows_ ? std::vector<Extra>{{key, make()}} : std::vector<Extra>{};
  };
  e.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using EK = sx::ExprKind;
    if constexpr (is<K, EK::Int>) {
      push("expression/integer", e.span, &parent, field, index, with("valueDecimal", [&] {
             return value_decimal(spelling());
           }));
    } else if constexpr (is<K, EK::Float>) {
      push("expression/float", e.span, &parent, field, index, with("floatBits", [&] { return float_bits(spelling()); }));
    } else if constexpr (is<K, EK::Duration>) {
      std::vector<Extra> extras;
      if (build_rows_) {
        std::string_view unit = sx::as_str(k.value);
        std::string_view text = spelling();
        extras.push_back({"unit", json_string(unit)});
        extras.push_back({"valueDecimal", text.ends_with(unit) ? value_decimal(text.substr(0, text.size() - unit.size()))
                                                               : json_null()});
      }
      push("expression/duration", e.span, &parent, field, index, std::move(extras));
    } else if constexpr (is<K, EK::Bool>) {
      push("expression/boolean", e.span, &parent, field, index, with("value", [&] { return json_bool(k.value); }));
    } else if constexpr (is<K, EK::Null>) {
      push("expression/null", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Unit>) {
      push("expression/unit", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Ident>) {
      push("expression/identifier", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Placeholder>) {
      push("expression/placeholder", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::String>) {
      Id id = push(k.value.tag ? "expression/template" : "expression/string", e.span, &parent, field, index);
      string_lit(k.value, id);
    } else if constexpr (is<K, EK::Paren>) {
      Id id = push("expression/parenthesized", e.span, &parent, field, index);
      expr(*k.value, id, "operand", 0);
    } else if constexpr (is<K, EK::Block>) {
      Id id = push("expression/block", e.span, &parent, field, index);
      block(*k.value, id, "block");
    } else if constexpr (is<K, EK::If>) {
      Id id = push("expression/if", e.span, &parent, field, index);
      expr(*k.cond, id, "condition", 0);
      block(*k.then_block, id, "then");
      if (k.else_branch) expr(**k.else_branch, id, "else", 0);
    } else if constexpr (is<K, EK::Match>) {
      Id id = push("expression/match", e.span, &parent, field, index);
      expr(*k.scrutinee, id, "scrutinee", 0);
      uint64_t i = 0;
      for (const sx::CaseClause& c : k.cases) {
        Id cid = push("match-case", c.span, &id, "cases", i++);
        pattern(c.pattern, cid, "pattern", 0);
        if (c.guard) expr(*c.guard, cid, "guard", 0);
        if (const auto* ret = c.body.template get_if<sx::CaseArmBody::Return>()) {
          Id rid = push("match-case-return", ret->span, &cid, "body", 0);
          if (ret->value) expr(*ret->value, rid, "value", 0);
        } else {
          expr(c.body.template get<sx::CaseArmBody::Expr>().value, cid, "body", 0);
        }
      }
    } else if constexpr (is<K, EK::For>) {
      Id id = push("expression/for", e.span, &parent, field, index);
      pattern(k.pattern, id, "pattern", 0);
      expr(*k.iter, id, "iterator", 0);
      block(*k.body, id, "body");
    } else if constexpr (is<K, EK::Loop>) {
      Id id = push("expression/loop", e.span, &parent, field, index);
      if (k.label) ident(k.label->span, id, "label");
      block(*k.body, id, "body");
    } else if constexpr (is<K, EK::Concurrent>) {
      Id id = push("expression/concurrent", e.span, &parent, field, index);
      if (k.timeout) expr(**k.timeout, id, "timeout", 0);
      uint64_t i = 0;
      for (const sx::ConcurrentArm& arm : k.arms) {
        Id aid = push("concurrent-arm", arm.span, &id, "arms", i++);
        ident(arm.name.span, aid, "name");
        expr(arm.value, aid, "value", 0);
      }
      if (k.else_block) block(**k.else_block, id, "else");
    } else if constexpr (is<K, EK::Call>) {
      Id id = push("expression/call", e.span, &parent, field, index);
      expr(*k.callee, id, "callee", 0);
      uint64_t i = 0;
      for (const sx::CallArg& arg : k.args) {
        arg.visit([&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (is<A, sx::CallArg::Positional>) {
            expr(a.value, id, "arguments", i);
          } else if constexpr (is<A, sx::CallArg::Spread>) {
            Id sid = push("call-argument/spread", a.value.span, &id, "arguments", i);
            expr(a.value, sid, "value", 0);
          } else {
            Id nid = push("call-argument/named", a.name.span.merge(a.value.span), &id, "arguments", i);
            ident(a.name.span, nid, "name");
            expr(a.value, nid, "value", 0);
          }
        });
        ++i;
      }
      i = 0;
      for (const sx::Type& t : k.type_args) ty(t, id, "typeArguments", i++);
    } else if constexpr (is<K, EK::Member>) {
      Id id = push("expression/member", e.span, &parent, field, index);
      expr(*k.object, id, "object", 0);
      ident(k.field.span, id, "field");
    } else if constexpr (is<K, EK::Index>) {
      Id id = push("expression/index", e.span, &parent, field, index);
      expr(*k.object, id, "object", 0);
      expr(*k.index, id, "index", 0);
    } else if constexpr (is<K, EK::OptionalAccess>) {
      Id id = push("expression/optional-access", e.span, &parent, field, index);
      expr(*k.object, id, "object", 0);
      ident(k.field.span, id, "field");
    } else if constexpr (is<K, EK::Try>) {
      Id id = push("expression/try", e.span, &parent, field, index);
      expr(*k.value, id, "operand", 0);
    } else if constexpr (is<K, EK::Unary>) {
      Id id = push("expression/unary", e.span, &parent, field, index,
                   with("operator", [&] { return json_string(unary_name(k.op)); }));
      expr(*k.operand, id, "operand", 0);
    } else if constexpr (is<K, EK::Binary>) {
      Id id = push("expression/binary", e.span, &parent, field, index,
                   with("operator", [&] { return json_string(BINARY_NAMES[static_cast<size_t>(k.op)]); }));
      expr(*k.lhs, id, "left", 0);
      expr(*k.rhs, id, "right", 0);
    } else if constexpr (is<K, EK::Range>) {
      Id id = push("expression/range", e.span, &parent, field, index,
                   with("inclusive", [&] { return json_bool(k.inclusive); }));
      expr(*k.lo, id, "low", 0);
      expr(*k.hi, id, "high", 0);
      if (k.step) expr(**k.step, id, "step", 0);
    } else if constexpr (is<K, EK::Compose>) {
      Id id = push("expression/compose", e.span, &parent, field, index);
      expr(*k.lhs, id, "left", 0);
      expr(*k.rhs, id, "right", 0);
    } else if constexpr (is<K, EK::Pipe>) {
      Id id = push("expression/pipe", e.span, &parent, field, index);
      expr(*k.lhs, id, "left", 0);
      if (const auto* f = k.rhs.template get_if<sx::PipeRhs::Field>())
        ident(f->value.span, id, "field");
      else
        expr(*k.rhs.template get<sx::PipeRhs::Expr>().value, id, "right", 0);
    } else if constexpr (is<K, EK::Lambda>) {
      Id id = push("expression/lambda", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::LambdaParam& p : k.params) {
        Id pid = push("lambda-parameter", p.span, &id, "parameters", i++);
        ident(p.name.span, pid, "name");
        if (p.ty) ty(*p.ty, pid, "type", 0);
      }
      expr(*k.body, id, "body", 0);
    } else if constexpr (is<K, EK::RecordLiteral>) {
      Id id = push("expression/record-literal", e.span, &parent, field, index);
      field_inits(k.fields, id);
    } else if constexpr (is<K, EK::RecordUpdate>) {
      Id id = push("expression/record-update", e.span, &parent, field, index);
      expr(*k.base, id, "base", 0);
      if (k.spread) expr(**k.spread, id, "spread", 0);
      field_inits(k.fields, id);
    } else if constexpr (is<K, EK::Array>) {
      Id id = push("expression/array", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::ArrayElement& el : k.value) {
        if (const auto* spread = el.template get_if<sx::ArrayElement::Spread>()) {
          Id sid = push("array-element/spread", spread->value.span, &id, "elements", i++);
          expr(spread->value, sid, "value", 0);
        } else {
          expr(el.template get<sx::ArrayElement::Expr>().value, id, "elements", i++);
        }
      }
    } else if constexpr (is<K, EK::SetLiteral>) {
      Id id = push("expression/set", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Expr& el : k.value) expr(el, id, "elements", i++);
    } else if constexpr (is<K, EK::MapLiteral>) {
      Id id = push("expression/map", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::MapEntry& entry : k.value) {
        Id mid = push("map-entry", entry.key.span.merge(entry.value.span), &id, "entries", i++);
        expr(entry.key, mid, "key", 0);
        expr(entry.value, mid, "value", 0);
      }
    } else {
      static_assert(is<K, EK::Comprehension>);
      Id id = push("expression/comprehension", e.span, &parent, field, index, with("collection", [&] {
                     return json_string(COLLECTION_NAMES[static_cast<size_t>(k.kind)]);
                   }));
      uint64_t i = 0;
      for (const sx::CompClause& c : k.clauses) {
        if (const auto* cond = c.template get_if<sx::CompClause::If>()) {
          Id cid = push("comprehension-clause/if", cond->value->span, &id, "clauses", i++);
          expr(*cond->value, cid, "condition", 0);
        } else {
          const auto& f = c.template get<sx::CompClause::For>();
          Id cid = push("comprehension-clause/for", f.pattern.span.merge(f.iter->span), &id, "clauses", i++);
          pattern(f.pattern, cid, "pattern", 0);
          expr(*f.iter, cid, "iterator", 0);
        }
      }
      if (const auto* entry = k.body.template get_if<sx::CompBody::Entry>()) {
        expr(*entry->key, id, "bodyKey", 0);
        expr(*entry->value, id, "bodyValue", 0);
      } else {
        expr(*k.body.template get<sx::CompBody::Elem>().value, id, "body", 0);
      }
    }
  });
}

void AstProjector::record_pattern_fields(const sx::List<sx::RecordPatternField>& fields, Id parent) {
  uint64_t i = 0;
  for (const sx::RecordPatternField& f : fields) {
    Id fid = push("record-pattern-field", f.span, &parent, "fields", i++);
    ident(f.name.span, fid, "name");
    if (f.pattern) pattern(*f.pattern, fid, "pattern", 0);
  }
}

void AstProjector::pattern(const sx::Pattern& p, Id parent, std::string_view field, uint64_t index) {
  p.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using PK = sx::PatternKind;
    if constexpr (is<K, PK::Or>) {
      Id id = push("pattern/or", p.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Pattern& alt : k.value) pattern(alt, id, "alternatives", i++);
    } else if constexpr (is<K, PK::Wildcard>) {
      push("pattern/wildcard", p.span, &parent, field, index);
    } else if constexpr (is<K, PK::Literal>) {
      Id id = push("pattern/literal", p.span, &parent, field, index);
      expr(*k.value, id, "value", 0);
    } else if constexpr (is<K, PK::Range>) {
      Id id = push("pattern/range", p.span, &parent, field, index,
                   build_rows_ ? std::vector<Extra>{{"inclusive", json_bool(k.inclusive)}} : std::vector<Extra>{});
      expr(*k.lo, id, "low", 0);
      expr(*k.hi, id, "high", 0);
    } else if constexpr (is<K, PK::Binding>) {
      Id id = push("pattern/binding", p.span, &parent, field, index);
      ident(k.value.span, id, "name");
    } else if constexpr (is<K, PK::Typed>) {
      Id id = push("pattern/typed", p.span, &parent, field, index);
      ident(k.name.span, id, "name");
      ty(k.ty, id, "type", 0);
    } else if constexpr (is<K, PK::Constructor>) {
      Id id = push("pattern/constructor", p.span, &parent, field, index);
      ident(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Pattern& a : k.args) pattern(a, id, "arguments", i++);
    } else if constexpr (is<K, PK::List>) {
      Id id = push("pattern/list", p.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::ListPatternElem& el : k.value) {
        if (const auto* rest = el.template get_if<sx::ListPatternElem::Rest>()) {
          Id rid = push("list-pattern/rest", rest->value ? rest->value->span : p.span, &id, "elements", i++);
          if (rest->value) pattern(*rest->value, rid, "binding", 0);
        } else {
          pattern(el.template get<sx::ListPatternElem::Pattern>().value, id, "elements", i++);
        }
      }
    } else if constexpr (is<K, PK::Record>) {
      Id id = push("pattern/record", p.span, &parent, field, index);
      record_pattern_fields(k.value, id);
    } else {
      static_assert(is<K, PK::NominalRecord>);
      Id id = push("pattern/nominal-record", p.span, &parent, field, index);
      ident(k.name.span, id, "name");
      record_pattern_fields(k.fields, id);
    }
  });
}

void AstProjector::ty(const sx::Type& t, Id parent, std::string_view field, uint64_t index) {
  t.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using TK = sx::TypeKind;
    if constexpr (is<K, TK::Named>) {
      Id id = push("type/named", t.span, &parent, field, index);
      ident(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Type& a : k.args) ty(a, id, "arguments", i++);
    } else if constexpr (is<K, TK::Qualified>) {
      Id id = push("type/qualified", t.span, &parent, field, index);
      ident(k.ns.span, id, "namespace");
      ident(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Type& a : k.args) ty(a, id, "arguments", i++);
    } else if constexpr (is<K, TK::Literal>) {
      push("type/literal", t.span, &parent, field, index);
    } else if constexpr (is<K, TK::Unit>) {
      push("type/unit", t.span, &parent, field, index);
    } else if constexpr (is<K, TK::Record>) {
      Id id = push("type/record", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::FieldType& f : k.value) {
        Id fid = push("record-type-field", f.span, &id, "fields", i++);
        ident(f.name.span, fid, "name");
        ty(f.ty, fid, "type", 0);
      }
    } else if constexpr (is<K, TK::Function>) {
      Id id = push("type/function", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::FunctionTypeParam& p : k.params) {
        Id pid = push("function-type-parameter", p.ty.span, &id, "parameters", i++,
                      build_rows_ ? std::vector<Extra>{{"variadic", json_bool(p.variadic)}} : std::vector<Extra>{});
        ty(p.ty, pid, "type", 0);
      }
      ty(*k.ret, id, "returnType", 0);
    } else {
      static_assert(is<K, TK::Union>);
      Id id = push("type/union", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Type& m : k.value) ty(m, id, "members", i++);
    }
  });
}

}  // namespace quarn::kernel
