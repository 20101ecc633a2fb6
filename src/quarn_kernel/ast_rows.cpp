// The syntax-tree projector: one pre-order walk per source that numbers the
// nodes and, when asked, writes one row per node and the index from exact
// spans to the first node with that span. The walk is generated from the
// tree's table with its row columns; it recurses along the tree's nesting
// like every walk of the tree, on the toolchain's large-stack thread.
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
                            uint64_t index, const Extras& extras) {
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
                                  std::string_view field, uint64_t index, const Extras& extras) {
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

// The walk, generated from the syntax-tree table (ast_nodes.def) in its field
// order: a record or variant with a row kind writes a row and hangs its
// fields' rows from it; one without hangs them from the enclosing row. A
// row's span is the record's own span field, else its node's span, else the
// span from its first to its last child, else (a childless rest pattern) the
// enclosing row's. The rules that differ are written by hand below: literal
// values, the template kind of a tagged string and the template tag's row.
template <bool kRows>
class AstWalk {
 public:
  using Id = AstProjector::Id;
  using Extra = AstProjector::Extra;
  using Extras = AstProjector::Extras;

  explicit AstWalk(AstProjector& projector) : p_(projector) {}

  void program(const sx::Program& program) {
    Id root = p_.template push<kRows>("program", program.span, nullptr, "root", 0);
    field(program.items, "items", At{root, {}, 0, program.span});
  }

 private:
  // Where a row hangs: its parent, the parent's field holding it, its index
  // in that field, and the parent's span.
  struct At {
    Id parent;
    std::string_view field;
    uint64_t index;
    diag::Span parent_span;
  };

  template <class T>
  static constexpr bool kLeaf = std::is_same_v<T, bool> || std::is_enum_v<T> || std::is_same_v<T, diag::Span> ||
                                std::is_same_v<T, std::optional<diag::Span>>;

  // A field's value: a labelled field starts a new field at index 0; an
  // unlabelled one stays where its holder is.
  template <class T>
  void field(const T& value, std::string_view label, const At& at) {
    if (label.empty()) return child(value, at);
    child(value, At{at.parent, label, 0, at.parent_span});
  }
  // The table's one labelled span: a template's tag, a row of its own.
  void field(const std::optional<diag::Span>& tag, std::string_view label, const At& at) {
    if (tag) p_.template push<kRows>("template-tag", *tag, &at.parent, label, 0);
  }

  template <class T>
    requires kLeaf<T>
  void child(const T&, const At&) {}
  template <class T>
  void child(const sx::Rc<T>& link, const At& at) {
    child(*link, at);
  }
  template <class T>
  void child(const sx::OptRc<T>& link, const At& at) {
    if (link) child(**link, at);
  }
  template <class T>
  void child(const sx::Box<T>& box, const At& at) {
    child(*box, at);
  }
  template <class T>
  void child(const std::optional<T>& value, const At& at) {
    if (value) child(*value, at);
  }
  template <class T>
  void child(const sx::List<T>& list, const At& at) {
    At item = at;
    for (const T& value : list) {
      child(value, item);
      ++item.index;
    }
  }
  // A list of lists numbers its items (outer << 32) + inner.
  template <class T>
  void child(const sx::List<sx::List<T>>& lists, const At& at) {
    At item = at;
    uint64_t outer = 0;
    for (const sx::List<T>& list : lists) {
      item.index = outer++ << 32;
      for (const T& value : list) {
        child(value, item);
        ++item.index;
      }
    }
  }

#define QUARN_FIELD(type, member, label) f(n.member, std::string_view(label));
#define QUARN_AST_RECORD(Name, ROW, FIELDS)                                     \
  void child(const sx::Name& n, const At& at) {                                \
    row(n, ROW, at, nullptr, [&n]([[maybe_unused]] auto&& f) { FIELDS });     \
  }
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_NODE(Name, FIELDS) \
  void child(const sx::Name& n, const At& at) { child(n.kind, at, &n.span); }
#define QUARN_AST_ROOT(Name, FIELDS)
#define QUARN_AST_BARE_ROWS_(Name, ROW) \
  case U::Tag::Name:                    \
    return row(u.template get<U::Name>(), ROW, at, node_span, [](auto&&) {});
#define QUARN_AST_TUPLE_ROWS_(Name, Type, ROW, LABEL)                                       \
  case U::Tag::Name: {                                                                      \
    const auto& n = u.template get<U::Name>();                                              \
    return row(n, ROW, at, node_span, [&n](auto&& f) { f(n.value, std::string_view(LABEL)); }); \
  }
#define QUARN_AST_RECORD_ROWS_(Name, ROW, FIELDS)                                       \
  case U::Tag::Name: {                                                                  \
    const auto& n = u.template get<U::Name>();                                          \
    return row(n, ROW, at, node_span, [&n]([[maybe_unused]] auto&& f) { FIELDS });     \
  }
// A union is its active variant; a node's variant takes the node's span.
#define QUARN_AST_UNION(Name, INLINE, LIST)                                                        \
  void child(const sx::Name& u, const At& at, [[maybe_unused]] const diag::Span* node_span = nullptr) { \
    using U = sx::Name;                                                                            \
    switch (u.tag()) { LIST(QUARN_AST_BARE_ROWS_, QUARN_AST_TUPLE_ROWS_, QUARN_AST_RECORD_ROWS_) } \
  }
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_RECORD_ROWS_
#undef QUARN_AST_TUPLE_ROWS_
#undef QUARN_AST_BARE_ROWS_
#undef QUARN_AST_ROOT
#undef QUARN_AST_NODE
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

  // The row of one record or variant `n`, whose fields `fields` hands to
  // its argument one by one with their labels.
  template <class N, class Fields>
  void row([[maybe_unused]] const N& n, std::string_view kind, const At& at, const diag::Span* node_span, Fields&& fields) {
    if (kind.empty()) {
      fields([&](const auto& value, std::string_view label) { field(value, label, at); });
      return;
    }
    diag::Span span{};
    [[maybe_unused]] Extras extras;
    [[maybe_unused]] std::optional<std::string> literal;  // a literal's value, held for the row
    if constexpr (kRows) {
      std::optional<diag::Span> own, first, last;
      fields([&](const auto& value, std::string_view label) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, diag::Span>) {
          own = value;
        } else if constexpr (kLeaf<T> && !std::is_same_v<T, std::optional<diag::Span>>) {
          if (!label.empty()) extras.add(leaf(label, value));
        } else if constexpr (!kLeaf<T>) {
          if (std::optional<diag::Span> s = edge_span(value, false)) {
            if (!first) first = s;
            last = edge_span(value, true);
          }
        }
      });
      span = own ? *own : node_span ? *node_span : first ? first->merge(*last) : at.parent_span;
      kind = literal_row(n, kind, span, extras, literal);
    }
    Id id = p_.template push<kRows>(kind, span, &at.parent, at.field, at.index, extras);
    const At inside{id, {}, 0, span};
    fields([&](const auto& value, std::string_view label) { field(value, label, inside); });
  }

  // The span of the first (or last) node a field holds, none when it holds
  // none.
  template <class T>
  static std::optional<diag::Span> edge_span(const T& value, bool last) {
    if constexpr (requires { value.has_value(); }) {
      return value ? edge_span(*value, last) : std::nullopt;
    } else if constexpr (requires { value.empty(); value.front(); }) {
      if (value.empty()) return std::nullopt;
      return edge_span(last ? value.back() : value.front(), last);
    } else if constexpr (requires { *value; }) {
      return edge_span(*value, last);
    } else if constexpr (requires { value.span; }) {
      return value.span;
    } else {
      return std::nullopt;
    }
  }

  static Extra leaf(std::string_view key, bool b) { return Extra::flag(key, b); }
  static Extra leaf(std::string_view key, sx::UnaryOp op) { return Extra::name(key, sx::row_name(op)); }
  static Extra leaf(std::string_view key, sx::BinaryOp op) { return Extra::name(key, sx::row_name(op)); }
  static Extra leaf(std::string_view key, sx::AssignOp op) { return Extra::name(key, sx::row_name(op)); }
  static Extra leaf(std::string_view key, sx::CompKind k) { return Extra::name(key, sx::row_name(k)); }
  static Extra leaf(std::string_view key, sx::DurationUnit unit) { return Extra::name(key, sx::as_str(unit)); }

  // The rules of literals: a number's row carries its value read from the
  // source, and a tagged string is a template.
  template <class N>
  std::string_view literal_row([[maybe_unused]] const N& n, std::string_view kind, diag::Span s, Extras& extras,
                               std::optional<std::string>& literal) {
    using EK = sx::ExprKind;
    std::string_view text = spelling_of(p_.text_, s.lo, s.hi);
    if constexpr (std::is_same_v<N, EK::Int>) {
      literal = value_decimal(text);
      extras.add(Extra::maybe("valueDecimal", literal));
    } else if constexpr (std::is_same_v<N, EK::Float>) {
      literal = float_bits(text);
      extras.add(Extra::maybe("floatBits", literal));
    } else if constexpr (std::is_same_v<N, EK::Duration>) {
      std::string_view unit = sx::as_str(n.value);
      if (text.ends_with(unit)) literal = value_decimal(text.substr(0, text.size() - unit.size()));
      extras.add(Extra::maybe("valueDecimal", literal));
    } else if constexpr (std::is_same_v<N, EK::String>) {
      if (n.value.tag) return "expression/template";
    }
    return kind;
  }

  AstProjector& p_;
};

void AstProjector::program(const sx::Program& program) {
  if (build_rows_)
    AstWalk<true>(*this).program(program);
  else
    AstWalk<false>(*this).program(program);
}

}  // namespace quarn::kernel
