// The syntax-tree projector: one pre-order walk per source that numbers the
// nodes and, when asked, writes one row per node and the index from exact
// spans to the first node with that span. The walk recurses along the
// tree's nesting like every walk of the tree, on the toolchain's large-stack
// thread.
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "quarn_data/json_writer.h"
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

// Signed 64-bit decimal after removing every `_`; none when it is not one.
std::optional<std::string> value_decimal(std::string_view spelling) {
  std::string digits;
  for (char c : spelling)
    if (c != '_') digits.push_back(c);
  std::string_view rest = digits;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  std::string text;
  if (negative) text.push_back('-');
  text.append(rest);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::to_string(value);
}

// The IEEE 754 bits of the correctly rounded double, 16 hex digits; none
// when the text is not a finite decimal number.
std::optional<std::string> float_bits(std::string_view spelling) {
  double value = 0;
  auto [end, ec] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
  if (spelling.empty() || ec != std::errc() || end != spelling.data() + spelling.size() || !std::isfinite(value))
    return std::nullopt;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4) out[static_cast<size_t>(i)] = HEX[bits & 15];
  return out;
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

AstProjector::AstProjector(std::string source_id, std::string_view text, bool build_rows)
    : source_id_(std::move(source_id)), text_(text), build_rows_(build_rows) {
  data::push_json_escaped(quoted_id_, source_id_);
}

// "{source id}#n" and at least eight lower-case hex digits.
void AstProjector::append_node_id(std::string& out, Id n) const {
  static constexpr char HEX[] = "0123456789abcdef";
  char digits[16];
  size_t used = 0;
  for (uint64_t v = n; v != 0; v >>= 4) digits[sizeof digits - ++used] = HEX[v & 15];
  out += "#n";
  if (used < 8) out.append(8 - used, '0');
  out.append(digits + sizeof digits - used, used);
}

std::string AstProjector::node_id(Id n) const {
  std::string id = source_id_;
  append_node_id(id, n);
  return id;
}

void AstProjector::push_row(Id id, std::string_view kind, diag::Span s, const Id* parent, std::string_view field,
                            uint64_t index, Extras extras) {
  auto [first, fresh] = index_.try_emplace({s.lo, s.hi});
  if (fresh) first->second = node_id(id);
  if (!out_) return push_value_row(id, kind, s, parent, field, index, extras);

  std::string& out = *out_;
  // A node id as a JSON string: the source id's escaped text, then the
  // suffix, which never needs escaping.
  auto quoted_node = [&](Id n) {
    out.append(quoted_id_, 0, quoted_id_.size() - 1);
    append_node_id(out, n);
    out.push_back('"');
  };
  // Extras go between the base members by key; there are never more than two.
  const Extra* sorted[2] = {nullptr, nullptr};
  size_t count = 0;
  for (const Extra& e : extras) sorted[count++] = &e;
  if (count == 2 && sorted[1]->key < sorted[0]->key) std::swap(sorted[0], sorted[1]);
  size_t next_extra = 0;
  char separator = '{';
  auto key = [&](std::string_view name) {
    out.push_back(separator);
    separator = ',';
    out.push_back('"');
    out += name;
    out += "\":";
  };
  auto extras_before = [&](std::string_view base) {
    for (; next_extra < count && (base.empty() || sorted[next_extra]->key < base); ++next_extra) {
      const Extra& e = *sorted[next_extra];
      key(e.key);
      switch (e.is) {
        case Extra::Is::Null: out += "null"; break;
        case Extra::Is::False: out += "false"; break;
        case Extra::Is::True: out += "true"; break;
        case Extra::Is::Text: data::push_json_escaped(out, e.text); break;
      }
    }
  };
  extras_before("field");
  key("field");
  data::push_json_escaped(out, field);
  extras_before("index");
  key("index");
  append_unsigned(out, index);
  extras_before("kind");
  key("kind");
  data::push_json_escaped(out, kind);
  extras_before("nodeId");
  key("nodeId");
  quoted_node(id);
  extras_before("parentNodeId");
  key("parentNodeId");
  if (parent)
    quoted_node(*parent);
  else
    out += "null";
  extras_before("schema");
  key("schema");
  data::push_json_escaped(out, AST_SCHEMA);
  extras_before("sourceId");
  key("sourceId");
  out += quoted_id_;
  extras_before("span");
  key("span");
  append_span_start(out, s);
  out += quoted_id_;
  out.push_back('}');
  extras_before("spelling");
  key("spelling");
  data::push_json_escaped(out, spelled(kind) ? spelling_of(text_, s.lo, s.hi) : std::string_view());
  extras_before({});
  out += "}\n";
}

void AstProjector::push_value_row(Id id, std::string_view kind, diag::Span s, const Id* parent,
                                  std::string_view field, uint64_t index, Extras extras) {
  std::vector<data::JsonEntry> members{
      {"field", json_string(field)},
      {"index", json_unsigned(index)},
      {"kind", json_string(kind)},
      {"nodeId", json_string(node_id(id))},
      {"parentNodeId", parent ? json_string(node_id(*parent)) : json_null()},
      {"schema", json_string(AST_SCHEMA)},
      {"sourceId", json_string(source_id_)},
      {"span", span(source_id_, s)},
      {"spelling", json_string(spelled(kind) ? spelling_of(text_, s.lo, s.hi) : std::string_view())},
  };
  for (const Extra& e : extras) {
    JsonValue value = e.is == Extra::Is::Text ? json_string(e.text)
                      : e.is == Extra::Is::Null ? json_null()
                                                : json_bool(e.is == Extra::Is::True);
    members.emplace_back(e.key, std::move(value));
  }
  rows_.push_back(json_object(std::move(members)));
}

template <bool kRows>
void AstProjector::ident(diag::Span s, Id parent, std::string_view field, uint64_t index) {
  push<kRows>("identifier", s, &parent, field, index);
}

void AstProjector::program(const sx::Program& program) {
  if (build_rows_)
    walk<true>(program);
  else
    walk<false>(program);
}

template <bool kRows>
void AstProjector::walk(const sx::Program& program) {
  Id root = push<kRows>("program", program.span, nullptr, "root", 0);
  uint64_t i = 0;
  for (const sx::Stmt& s : program.items) stmt<kRows>(s, root, "items", i++);
}

template <bool kRows>
void AstProjector::block(const sx::Block& b, Id parent, std::string_view field) {
  Id id = push<kRows>("block", b.span, &parent, field, 0);
  uint64_t i = 0;
  for (const sx::Stmt& s : b.stmts) stmt<kRows>(s, id, "statements", i++);
  if (b.tail) expr<kRows>(**b.tail, id, "tail", 0);
}

template <bool kRows>
void AstProjector::function(const sx::FunctionDecl& f, Id parent, std::string_view field, uint64_t index) {
  Id id = push<kRows>("function-declaration", f.name.span.merge(f.body->span), &parent, field, index);
  ident<kRows>(f.name.span, id, "name");
  uint64_t i = 0;
  for (const sx::Ident& t : f.type_params) ident<kRows>(t.span, id, "typeParameters", i++);
  uint64_t t = 0;
  for (const sx::List<sx::Ident>& bounds : f.type_param_bounds) {
    uint64_t b = 0;
    for (const sx::Ident& bound : bounds) ident<kRows>(bound.span, id, "typeParameterBounds", (t << 32) + b++);
    ++t;
  }
  i = 0;
  for (const sx::Param& p : f.params) {
    Id pid = push<kRows>("parameter", p.span, &id, "parameters", i++,
                  {Extra::flag("variadic", p.variadic)});
    ident<kRows>(p.name.span, pid, "name");
    ty<kRows>(p.ty, pid, "type", 0);
    if (p.default_) expr<kRows>(*p.default_, pid, "default", 0);
  }
  if (f.return_type) ty<kRows>(*f.return_type, id, "returnType", 0);
  block<kRows>(*f.body, id, "body");
}

template <bool kRows>
void AstProjector::import_item(const sx::ImportItem& item, Id parent) {
  Id id = push<kRows>("import-item", item.span, &parent, "import", 0);
  Id path = push<kRows>("module-path", item.path.span, &id, "path", 0);
  uint64_t i = 0;
  for (const sx::Ident& seg : item.path.segments) ident<kRows>(seg.span, path, "segments", i++);
  if (const auto* selected = item.kind.get_if<sx::ImportKind::Selected>()) {
    i = 0;
    for (const sx::ImportSpec& spec : selected->specs) {
      Id sid = push<kRows>("import-spec", spec.span, &id, "specs", i++);
      ident<kRows>(spec.name.span, sid, "name");
      if (spec.alias) ident<kRows>(spec.alias->span, sid, "alias");
    }
  } else if (const auto* ns = item.kind.get_if<sx::ImportKind::Namespace>()) {
    if (ns->alias) ident<kRows>(ns->alias->span, id, "alias");
  }
}

template <bool kRows>
void AstProjector::stmt(const sx::Stmt& s, Id parent, std::string_view field, uint64_t index) {
  auto type_params = [&](Id id, const sx::List<sx::Ident>& params) {
    uint64_t i = 0;
    for (const sx::Ident& t : params) ident<kRows>(t.span, id, "typeParameters", i++);
  };
  auto derives = [&](Id id, const sx::List<sx::Ident>& list) {
    uint64_t i = 0;
    for (const sx::Ident& d : list) ident<kRows>(d.span, id, "derives", i++);
  };
  s.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using SK = sx::StmtKind;
    if constexpr (is<K, SK::Import>) {
      Id id = push<kRows>("statement/import", s.span, &parent, field, index);
      import_item<kRows>(k.value, id);
    } else if constexpr (is<K, SK::Export>) {
      Id id = push<kRows>("statement/export", s.span, &parent, field, index);
      stmt<kRows>(*k.value, id, "item", 0);
    } else if constexpr (is<K, SK::Function>) {
      Id id = push<kRows>("statement/function", s.span, &parent, field, index);
      function<kRows>(k.value, id, "declaration", 0);
    } else if constexpr (is<K, SK::TypeAlias>) {
      Id id = push<kRows>("statement/type-alias", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      ty<kRows>(k.value.ty, id, "type", 0);
    } else if constexpr (is<K, SK::Enum>) {
      Id id = push<kRows>("statement/enum", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::EnumVariant& v : k.value.variants) {
        Id vid = push<kRows>("enum-variant", v.span, &id, "variants", i++);
        ident<kRows>(v.name.span, vid, "name");
        if (v.payload) {
          uint64_t j = 0;
          for (const sx::Type& t : *v.payload) ty<kRows>(t, vid, "payload", j++);
        }
      }
      derives(id, k.value.derives);
    } else if constexpr (is<K, SK::Record>) {
      Id id = push<kRows>("statement/record", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::RecordFieldDecl& f : k.value.fields) {
        Id fid = push<kRows>("record-field-declaration", f.span, &id, "fields", i++);
        ident<kRows>(f.name.span, fid, "name");
        ty<kRows>(f.ty, fid, "type", 0);
        if (f.default_) expr<kRows>(*f.default_, fid, "default", 0);
      }
      derives(id, k.value.derives);
    } else if constexpr (is<K, SK::Newtype>) {
      Id id = push<kRows>("statement/newtype", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      ty<kRows>(k.value.base, id, "base", 0);
    } else if constexpr (is<K, SK::Impl>) {
      Id id = push<kRows>("statement/impl", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      if (k.value.target) ident<kRows>(k.value.target->span, id, "target");
      uint64_t i = 0;
      for (const sx::ImplMethod& m : k.value.methods) {
        Id mid = push<kRows>("impl-method", m.span, &id, "methods", i++,
                      {Extra::flag("exported", m.exported)});
        function<kRows>(m.decl, mid, "declaration", 0);
      }
    } else if constexpr (is<K, SK::Protocol>) {
      Id id = push<kRows>("statement/protocol", s.span, &parent, field, index);
      ident<kRows>(k.value.name.span, id, "name");
      type_params(id, k.value.type_params);
      uint64_t i = 0;
      for (const sx::FunctionDecl& m : k.value.methods) function<kRows>(m, id, "methods", i++);
    } else if constexpr (is<K, SK::Let>) {
      Id id = push<kRows>("statement/let", s.span, &parent, field, index,
                   {Extra::flag("mutable", k.mutable_)});
      pattern<kRows>(k.pattern, id, "pattern", 0);
      if (k.ty) ty<kRows>(*k.ty, id, "type", 0);
      expr<kRows>(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Const>) {
      Id id = push<kRows>("statement/const", s.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      if (k.ty) ty<kRows>(*k.ty, id, "type", 0);
      expr<kRows>(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Assign>) {
      Id id = push<kRows>("statement/assign", s.span, &parent, field, index,
                   {Extra::name("operator", ASSIGN_NAMES[static_cast<size_t>(k.op)])});
      expr<kRows>(k.target, id, "target", 0);
      expr<kRows>(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Return>) {
      Id id = push<kRows>("statement/return", s.span, &parent, field, index);
      if (k.value) expr<kRows>(*k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Defer>) {
      Id id = push<kRows>("statement/defer", s.span, &parent, field, index);
      expr<kRows>(k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Using>) {
      Id id = push<kRows>("statement/using", s.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      expr<kRows>(k.value, id, "value", 0);
      block<kRows>(*k.body, id, "body");
    } else if constexpr (is<K, SK::While>) {
      Id id = push<kRows>("statement/while", s.span, &parent, field, index);
      expr<kRows>(k.cond, id, "condition", 0);
      block<kRows>(*k.body, id, "body");
    } else if constexpr (is<K, SK::Break>) {
      Id id = push<kRows>("statement/break", s.span, &parent, field, index);
      if (k.label) ident<kRows>(k.label->span, id, "label");
      if (k.value) expr<kRows>(*k.value, id, "value", 0);
    } else if constexpr (is<K, SK::Continue>) {
      Id id = push<kRows>("statement/continue", s.span, &parent, field, index);
      if (k.label) ident<kRows>(k.label->span, id, "label");
    } else {
      static_assert(is<K, SK::Expr>);
      Id id = push<kRows>("statement/expression", s.span, &parent, field, index);
      expr<kRows>(k.value, id, "value", 0);
    }
  });
}

template <bool kRows>
void AstProjector::string_lit(const sx::StringLit& lit, Id parent) {
  if (lit.tag) push<kRows>("template-tag", *lit.tag, &parent, "tag", 0);
  uint64_t i = 0;
  for (const sx::StringPart& part : lit.parts) {
    if (const auto* text = part.get_if<sx::StringPart::Text>()) {
      push<kRows>("string-part/text", text->value, &parent, "parts", i++);
    } else {
      const sx::Expr& e = part.get<sx::StringPart::Interpolation>().value;
      Id pid = push<kRows>("string-part/interpolation", e.span, &parent, "parts", i++);
      expr<kRows>(e, pid, "value", 0);
    }
  }
}

template <bool kRows>
void AstProjector::field_inits(const sx::List<sx::FieldInit>& fields, Id parent) {
  uint64_t i = 0;
  for (const sx::FieldInit& f : fields) {
    Id fid = push<kRows>("field-initializer", f.span, &parent, "fields", i++);
    ident<kRows>(f.name.span, fid, "name");
    expr<kRows>(f.value, fid, "value", 0);
  }
}

template <bool kRows>
void AstProjector::expr(const sx::Expr& e, Id parent, std::string_view field, uint64_t index) {
  auto spelling = [&] { return spelling_of(text_, e.span.lo, e.span.hi); };
  e.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using EK = sx::ExprKind;
    if constexpr (is<K, EK::Int>) {
      std::optional<std::string> value;
      if constexpr (kRows) value = value_decimal(spelling());
      push<kRows>("expression/integer", e.span, &parent, field, index, {Extra::maybe("valueDecimal", value)});
    } else if constexpr (is<K, EK::Float>) {
      std::optional<std::string> bits;
      if constexpr (kRows) bits = float_bits(spelling());
      push<kRows>("expression/float", e.span, &parent, field, index, {Extra::maybe("floatBits", bits)});
    } else if constexpr (is<K, EK::Duration>) {
      std::string_view unit = sx::as_str(k.value);
      std::optional<std::string> value;
      if constexpr (kRows) {
        std::string_view text = spelling();
        if (text.ends_with(unit)) value = value_decimal(text.substr(0, text.size() - unit.size()));
      }
      push<kRows>("expression/duration", e.span, &parent, field, index,
                  {Extra::name("unit", unit), Extra::maybe("valueDecimal", value)});
    } else if constexpr (is<K, EK::Bool>) {
      push<kRows>("expression/boolean", e.span, &parent, field, index, {Extra::flag("value", k.value)});
    } else if constexpr (is<K, EK::Null>) {
      push<kRows>("expression/null", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Unit>) {
      push<kRows>("expression/unit", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Ident>) {
      push<kRows>("expression/identifier", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::Placeholder>) {
      push<kRows>("expression/placeholder", e.span, &parent, field, index);
    } else if constexpr (is<K, EK::String>) {
      Id id = push<kRows>(k.value.tag ? "expression/template" : "expression/string", e.span, &parent, field, index);
      string_lit<kRows>(k.value, id);
    } else if constexpr (is<K, EK::Paren>) {
      Id id = push<kRows>("expression/parenthesized", e.span, &parent, field, index);
      expr<kRows>(*k.value, id, "operand", 0);
    } else if constexpr (is<K, EK::Block>) {
      Id id = push<kRows>("expression/block", e.span, &parent, field, index);
      block<kRows>(*k.value, id, "block");
    } else if constexpr (is<K, EK::If>) {
      Id id = push<kRows>("expression/if", e.span, &parent, field, index);
      expr<kRows>(*k.cond, id, "condition", 0);
      block<kRows>(*k.then_block, id, "then");
      if (k.else_branch) expr<kRows>(**k.else_branch, id, "else", 0);
    } else if constexpr (is<K, EK::Match>) {
      Id id = push<kRows>("expression/match", e.span, &parent, field, index);
      expr<kRows>(*k.scrutinee, id, "scrutinee", 0);
      uint64_t i = 0;
      for (const sx::CaseClause& c : k.cases) {
        Id cid = push<kRows>("match-case", c.span, &id, "cases", i++);
        pattern<kRows>(c.pattern, cid, "pattern", 0);
        if (c.guard) expr<kRows>(*c.guard, cid, "guard", 0);
        if (const auto* ret = c.body.template get_if<sx::CaseArmBody::Return>()) {
          Id rid = push<kRows>("match-case-return", ret->span, &cid, "body", 0);
          if (ret->value) expr<kRows>(*ret->value, rid, "value", 0);
        } else {
          expr<kRows>(c.body.template get<sx::CaseArmBody::Expr>().value, cid, "body", 0);
        }
      }
    } else if constexpr (is<K, EK::For>) {
      Id id = push<kRows>("expression/for", e.span, &parent, field, index);
      pattern<kRows>(k.pattern, id, "pattern", 0);
      expr<kRows>(*k.iter, id, "iterator", 0);
      block<kRows>(*k.body, id, "body");
    } else if constexpr (is<K, EK::Loop>) {
      Id id = push<kRows>("expression/loop", e.span, &parent, field, index);
      if (k.label) ident<kRows>(k.label->span, id, "label");
      block<kRows>(*k.body, id, "body");
    } else if constexpr (is<K, EK::Concurrent>) {
      Id id = push<kRows>("expression/concurrent", e.span, &parent, field, index);
      if (k.timeout) expr<kRows>(**k.timeout, id, "timeout", 0);
      uint64_t i = 0;
      for (const sx::ConcurrentArm& arm : k.arms) {
        Id aid = push<kRows>("concurrent-arm", arm.span, &id, "arms", i++);
        ident<kRows>(arm.name.span, aid, "name");
        expr<kRows>(arm.value, aid, "value", 0);
      }
      if (k.else_block) block<kRows>(**k.else_block, id, "else");
    } else if constexpr (is<K, EK::Call>) {
      Id id = push<kRows>("expression/call", e.span, &parent, field, index);
      expr<kRows>(*k.callee, id, "callee", 0);
      uint64_t i = 0;
      for (const sx::CallArg& arg : k.args) {
        arg.visit([&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (is<A, sx::CallArg::Positional>) {
            expr<kRows>(a.value, id, "arguments", i);
          } else if constexpr (is<A, sx::CallArg::Spread>) {
            Id sid = push<kRows>("call-argument/spread", a.value.span, &id, "arguments", i);
            expr<kRows>(a.value, sid, "value", 0);
          } else {
            Id nid = push<kRows>("call-argument/named", a.name.span.merge(a.value.span), &id, "arguments", i);
            ident<kRows>(a.name.span, nid, "name");
            expr<kRows>(a.value, nid, "value", 0);
          }
        });
        ++i;
      }
      i = 0;
      for (const sx::Type& t : k.type_args) ty<kRows>(t, id, "typeArguments", i++);
    } else if constexpr (is<K, EK::Member>) {
      Id id = push<kRows>("expression/member", e.span, &parent, field, index);
      expr<kRows>(*k.object, id, "object", 0);
      ident<kRows>(k.field.span, id, "field");
    } else if constexpr (is<K, EK::Index>) {
      Id id = push<kRows>("expression/index", e.span, &parent, field, index);
      expr<kRows>(*k.object, id, "object", 0);
      expr<kRows>(*k.index, id, "index", 0);
    } else if constexpr (is<K, EK::OptionalAccess>) {
      Id id = push<kRows>("expression/optional-access", e.span, &parent, field, index);
      expr<kRows>(*k.object, id, "object", 0);
      ident<kRows>(k.field.span, id, "field");
    } else if constexpr (is<K, EK::Try>) {
      Id id = push<kRows>("expression/try", e.span, &parent, field, index);
      expr<kRows>(*k.value, id, "operand", 0);
    } else if constexpr (is<K, EK::Unary>) {
      Id id = push<kRows>("expression/unary", e.span, &parent, field, index,
                   {Extra::name("operator", unary_name(k.op))});
      expr<kRows>(*k.operand, id, "operand", 0);
    } else if constexpr (is<K, EK::Binary>) {
      Id id = push<kRows>("expression/binary", e.span, &parent, field, index,
                   {Extra::name("operator", BINARY_NAMES[static_cast<size_t>(k.op)])});
      expr<kRows>(*k.lhs, id, "left", 0);
      expr<kRows>(*k.rhs, id, "right", 0);
    } else if constexpr (is<K, EK::Range>) {
      Id id = push<kRows>("expression/range", e.span, &parent, field, index,
                   {Extra::flag("inclusive", k.inclusive)});
      expr<kRows>(*k.lo, id, "low", 0);
      expr<kRows>(*k.hi, id, "high", 0);
      if (k.step) expr<kRows>(**k.step, id, "step", 0);
    } else if constexpr (is<K, EK::Compose>) {
      Id id = push<kRows>("expression/compose", e.span, &parent, field, index);
      expr<kRows>(*k.lhs, id, "left", 0);
      expr<kRows>(*k.rhs, id, "right", 0);
    } else if constexpr (is<K, EK::Pipe>) {
      Id id = push<kRows>("expression/pipe", e.span, &parent, field, index);
      expr<kRows>(*k.lhs, id, "left", 0);
      if (const auto* f = k.rhs.template get_if<sx::PipeRhs::Field>())
        ident<kRows>(f->value.span, id, "field");
      else
        expr<kRows>(*k.rhs.template get<sx::PipeRhs::Expr>().value, id, "right", 0);
    } else if constexpr (is<K, EK::Lambda>) {
      Id id = push<kRows>("expression/lambda", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::LambdaParam& p : k.params) {
        Id pid = push<kRows>("lambda-parameter", p.span, &id, "parameters", i++);
        ident<kRows>(p.name.span, pid, "name");
        if (p.ty) ty<kRows>(*p.ty, pid, "type", 0);
      }
      expr<kRows>(*k.body, id, "body", 0);
    } else if constexpr (is<K, EK::RecordLiteral>) {
      Id id = push<kRows>("expression/record-literal", e.span, &parent, field, index);
      field_inits<kRows>(k.fields, id);
    } else if constexpr (is<K, EK::RecordUpdate>) {
      Id id = push<kRows>("expression/record-update", e.span, &parent, field, index);
      expr<kRows>(*k.base, id, "base", 0);
      if (k.spread) expr<kRows>(**k.spread, id, "spread", 0);
      field_inits<kRows>(k.fields, id);
    } else if constexpr (is<K, EK::Array>) {
      Id id = push<kRows>("expression/array", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::ArrayElement& el : k.value) {
        if (const auto* spread = el.template get_if<sx::ArrayElement::Spread>()) {
          Id sid = push<kRows>("array-element/spread", spread->value.span, &id, "elements", i++);
          expr<kRows>(spread->value, sid, "value", 0);
        } else {
          expr<kRows>(el.template get<sx::ArrayElement::Expr>().value, id, "elements", i++);
        }
      }
    } else if constexpr (is<K, EK::SetLiteral>) {
      Id id = push<kRows>("expression/set", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Expr& el : k.value) expr<kRows>(el, id, "elements", i++);
    } else if constexpr (is<K, EK::MapLiteral>) {
      Id id = push<kRows>("expression/map", e.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::MapEntry& entry : k.value) {
        Id mid = push<kRows>("map-entry", entry.key.span.merge(entry.value.span), &id, "entries", i++);
        expr<kRows>(entry.key, mid, "key", 0);
        expr<kRows>(entry.value, mid, "value", 0);
      }
    } else {
      static_assert(is<K, EK::Comprehension>);
      Id id = push<kRows>("expression/comprehension", e.span, &parent, field, index, {Extra::name("collection", COLLECTION_NAMES[static_cast<size_t>(k.kind)])});
      uint64_t i = 0;
      for (const sx::CompClause& c : k.clauses) {
        if (const auto* cond = c.template get_if<sx::CompClause::If>()) {
          Id cid = push<kRows>("comprehension-clause/if", cond->value->span, &id, "clauses", i++);
          expr<kRows>(*cond->value, cid, "condition", 0);
        } else {
          const auto& f = c.template get<sx::CompClause::For>();
          Id cid = push<kRows>("comprehension-clause/for", f.pattern.span.merge(f.iter->span), &id, "clauses", i++);
          pattern<kRows>(f.pattern, cid, "pattern", 0);
          expr<kRows>(*f.iter, cid, "iterator", 0);
        }
      }
      if (const auto* entry = k.body.template get_if<sx::CompBody::Entry>()) {
        expr<kRows>(*entry->key, id, "bodyKey", 0);
        expr<kRows>(*entry->value, id, "bodyValue", 0);
      } else {
        expr<kRows>(*k.body.template get<sx::CompBody::Elem>().value, id, "body", 0);
      }
    }
  });
}

template <bool kRows>
void AstProjector::record_pattern_fields(const sx::List<sx::RecordPatternField>& fields, Id parent) {
  uint64_t i = 0;
  for (const sx::RecordPatternField& f : fields) {
    Id fid = push<kRows>("record-pattern-field", f.span, &parent, "fields", i++);
    ident<kRows>(f.name.span, fid, "name");
    if (f.pattern) pattern<kRows>(*f.pattern, fid, "pattern", 0);
  }
}

template <bool kRows>
void AstProjector::pattern(const sx::Pattern& p, Id parent, std::string_view field, uint64_t index) {
  p.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using PK = sx::PatternKind;
    if constexpr (is<K, PK::Or>) {
      Id id = push<kRows>("pattern/or", p.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Pattern& alt : k.value) pattern<kRows>(alt, id, "alternatives", i++);
    } else if constexpr (is<K, PK::Wildcard>) {
      push<kRows>("pattern/wildcard", p.span, &parent, field, index);
    } else if constexpr (is<K, PK::Literal>) {
      Id id = push<kRows>("pattern/literal", p.span, &parent, field, index);
      expr<kRows>(*k.value, id, "value", 0);
    } else if constexpr (is<K, PK::Range>) {
      Id id = push<kRows>("pattern/range", p.span, &parent, field, index,
                   {Extra::flag("inclusive", k.inclusive)});
      expr<kRows>(*k.lo, id, "low", 0);
      expr<kRows>(*k.hi, id, "high", 0);
    } else if constexpr (is<K, PK::Binding>) {
      Id id = push<kRows>("pattern/binding", p.span, &parent, field, index);
      ident<kRows>(k.value.span, id, "name");
    } else if constexpr (is<K, PK::Typed>) {
      Id id = push<kRows>("pattern/typed", p.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      ty<kRows>(k.ty, id, "type", 0);
    } else if constexpr (is<K, PK::Constructor>) {
      Id id = push<kRows>("pattern/constructor", p.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Pattern& a : k.args) pattern<kRows>(a, id, "arguments", i++);
    } else if constexpr (is<K, PK::List>) {
      Id id = push<kRows>("pattern/list", p.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::ListPatternElem& el : k.value) {
        if (const auto* rest = el.template get_if<sx::ListPatternElem::Rest>()) {
          Id rid = push<kRows>("list-pattern/rest", rest->value ? rest->value->span : p.span, &id, "elements", i++);
          if (rest->value) pattern<kRows>(*rest->value, rid, "binding", 0);
        } else {
          pattern<kRows>(el.template get<sx::ListPatternElem::Pattern>().value, id, "elements", i++);
        }
      }
    } else if constexpr (is<K, PK::Record>) {
      Id id = push<kRows>("pattern/record", p.span, &parent, field, index);
      record_pattern_fields<kRows>(k.value, id);
    } else {
      static_assert(is<K, PK::NominalRecord>);
      Id id = push<kRows>("pattern/nominal-record", p.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      record_pattern_fields<kRows>(k.fields, id);
    }
  });
}

template <bool kRows>
void AstProjector::ty(const sx::Type& t, Id parent, std::string_view field, uint64_t index) {
  t.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    using TK = sx::TypeKind;
    if constexpr (is<K, TK::Named>) {
      Id id = push<kRows>("type/named", t.span, &parent, field, index);
      ident<kRows>(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Type& a : k.args) ty<kRows>(a, id, "arguments", i++);
    } else if constexpr (is<K, TK::Qualified>) {
      Id id = push<kRows>("type/qualified", t.span, &parent, field, index);
      ident<kRows>(k.ns.span, id, "namespace");
      ident<kRows>(k.name.span, id, "name");
      uint64_t i = 0;
      for (const sx::Type& a : k.args) ty<kRows>(a, id, "arguments", i++);
    } else if constexpr (is<K, TK::Literal>) {
      push<kRows>("type/literal", t.span, &parent, field, index);
    } else if constexpr (is<K, TK::Unit>) {
      push<kRows>("type/unit", t.span, &parent, field, index);
    } else if constexpr (is<K, TK::Record>) {
      Id id = push<kRows>("type/record", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::FieldType& f : k.value) {
        Id fid = push<kRows>("record-type-field", f.span, &id, "fields", i++);
        ident<kRows>(f.name.span, fid, "name");
        ty<kRows>(f.ty, fid, "type", 0);
      }
    } else if constexpr (is<K, TK::Function>) {
      Id id = push<kRows>("type/function", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::FunctionTypeParam& p : k.params) {
        Id pid = push<kRows>("function-type-parameter", p.ty.span, &id, "parameters", i++,
                      {Extra::flag("variadic", p.variadic)});
        ty<kRows>(p.ty, pid, "type", 0);
      }
      ty<kRows>(*k.ret, id, "returnType", 0);
    } else {
      static_assert(is<K, TK::Union>);
      Id id = push<kRows>("type/union", t.span, &parent, field, index);
      uint64_t i = 0;
      for (const sx::Type& m : k.value) ty<kRows>(m, id, "members", i++);
    }
  });
}

}  // namespace quarn::kernel
