// Builds the builtin signatures from the rows of `builtin_signatures.def` once, on
// first use, and answers the lookups from them. A signature's text is read by
// a small reader of the checker's display form; receiver rows keep their
// receiver's type arguments as placeholders that a lookup replaces.
#include "quarn_check/signatures.h"

#include <algorithm>
#include <array>

#include "quarn_check/unify.h"
#include "quarn_check/walk.h"

namespace quarn::check {

namespace {

// A row's position is its key: the built schemes and properties use the same index, and each
// receiver is found through a range of positions.
constexpr SignatureRow kRows[] = {
#define QUARN_SIG_FREE(name, sig) {SignatureRow::Form::Free, "", name, sig},
#define QUARN_SIG_CONSTANT(name, sig) {SignatureRow::Form::Constant, "", name, sig},
#define QUARN_SIG_STATIC(ns, name, sig) {SignatureRow::Form::Static, ns, name, sig},
#define QUARN_SIG_METHOD(receiver, name, sig) {SignatureRow::Form::Method, receiver, name, sig},
#define QUARN_SIG_MUTATOR(receiver, name, sig) {SignatureRow::Form::Mutator, receiver, name, sig},
#define QUARN_SIG_PROPERTY(receiver, name, type) {SignatureRow::Form::Property, receiver, name, type},
#include "quarn_syntax/builtin_signatures.def"
};
constexpr size_t kRowCount = std::size(kRows);

// Receiver rows name the receiver's type arguments T and K (the first) and
// V and E (the second); they stand as these variables until a lookup.
constexpr uint32_t kFirstArg = 0xFFFFFF00u;
constexpr uint32_t kSecondArg = 0xFFFFFF01u;

// The receiver kinds, in table order.
constexpr std::string_view kReceivers[] = {"string", "int",  "Array", "Map",  "Set",   "Option",     "Result",
                                           "template", "File", "JSONValue", "Bytes", "ByteBuffer", "Path",
                                           "Regex", "Match", "URL",  "Date",   "BigInt", "Decimal"};
constexpr size_t kReceiverCount = std::size(kReceivers);

// This list is kept by hand apart from the rows, so a new free function is not suggested until it
// is added here too.
constexpr std::string_view kSuggested[] = {"print", "toInt", "toIntRadix", "fromCodePoint", "toFloat",
                                           "input", "Some",  "Ok",         "Err",           "map",
                                           "filter", "reduce", "open",     "assert"};

// Reads one signature or type text. The rows are fixed, so a text that does
// not read is a fault of the table, which its tests catch; the reader then
// gives `?` rather than stopping.
class SigReader {
 public:
  // The reader only views the text, which must outlive it.
  explicit SigReader(std::string_view s) : s_(s) {}

  // Reads `(name: type, name?: type, ...type) -> type`. For `(a: int, b?: string) -> bool` it
  // yields two parameters, `required` 1 and defaults {false, true}.
  Scheme scheme() {
    Scheme out;
    out.names_known = true;
    expect('(');
    bool any_default = false;
    std::vector<bool> defaults;
    while (!eat(')')) {
      // A comma is due before each entry except the first, and a rest type already read counts as
      // an entry.
      if (!out.params.empty() || out.rest) expect(',');
      if (eat_text("...")) {
        out.rest = type();
        continue;
      }
      std::string_view name = ident();
      // This mark belongs to the name and means a default. In `b?: ?0` it is taken here, while the
      // one after the colon is left for the type reader.
      bool defaulted = eat('?');
      expect(':');
      out.params.push_back(type());
      out.names.emplace_back(name);
      defaults.push_back(defaulted);
      any_default |= defaulted;
      if (!defaulted) ++out.required;
      // A failed read may consume nothing, so without this exit the loop could stay on the same
      // character forever. The lists in `primary` leave early for the same reason.
      if (failed_) break;
    }
    // An empty `defaults` therefore stands for a signature in which no parameter has one.
    if (any_default) out.defaults = std::move(defaults);
    if (!eat_text("->")) failed_ = true;
    out.ret = type();
    std::vector<uint32_t> seen;
    for (Type p : out.params) collect_vars_into(p, seen);
    if (out.rest) collect_vars_into(*out.rest, seen);
    collect_vars_into(out.ret, seen);
    // `vars` is the highest written index plus one, not the number of distinct variables: `?0` and
    // `?2` give 3. Indices from `FRESH_VAR_BASE` up are not counted.
    for (uint32_t v : seen)
      if (v < FRESH_VAR_BASE) out.vars = std::max(out.vars, v + 1);
    return out;
  }

  // Property rows hold a bare type instead of a parameter list, so they are read through this
  // entry.
  Type whole_type() {
    Type t = type();
    skip_ws();
    if (pos_ != s_.size()) failed_ = true;
    return t;
  }

  bool failed() const { return failed_; }

 private:
  // Reads alternatives joined by `|`. A lone one is returned as it is, without going through a
  // union.
  Type type() {
    std::vector<Type> members{primary()};
    while (eat('|')) members.push_back(primary());
    return members.size() == 1 ? members[0] : Type::union_of(members);
  }

  // Decides by the first character for `?`, parentheses and braces, and otherwise by the word
  // read. A word that matches no table or name below gives `?` and marks the read as failed.
  Type primary() {
    skip_ws();
    if (eat('?')) {
      // The digits must follow the mark directly: `?12` is variable 12, built as 1 and then 1 * 10
      // + 2, while a mark with no digit after it is the unknown type.
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        uint32_t n = 0;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') n = n * 10 + static_cast<uint32_t>(s_[pos_++] - '0');
        return Type::var(n);
      }
      return Type::unknown();
    }
    // What the parentheses mean is known only after they close: an arrow makes them a function's
    // parameters, an empty pair is unit, and a single item is plain grouping. Several items
    // without an arrow have no meaning here.
    if (eat('(')) {
      std::vector<Type> items;
      while (!eat(')')) {
        if (!items.empty()) expect(',');
        items.push_back(type());
        if (failed_) return Type::unknown();
      }
      // The result takes everything up to the end of a union, so `(int) -> int | string` is a
      // function returning the union. A union with a function member needs parentheses around the
      // function.
      if (eat_text("->")) return Type::fn(items, std::nullopt, type());
      if (items.empty()) return Type::prim(PrimKind::Unit);
      if (items.size() == 1) return items[0];
      failed_ = true;
      return Type::unknown();
    }
    if (eat('{')) {
      std::vector<std::string_view> names;
      std::vector<Type> types;
      while (!eat('}')) {
        if (!names.empty()) expect(',');
        names.push_back(ident());
        expect(':');
        types.push_back(type());
        if (failed_) return Type::unknown();
      }
      // Fields in byte order of their names, as every record type keeps them.
      for (size_t i = 1; i < names.size(); ++i)
        for (size_t j = i; j > 0 && names[j] < names[j - 1]; --j) {
          // Names and types are swapped together so that each type stays with its field: `{b: int,
          // a: string}` becomes `a: string, b: int`.
          std::swap(names[j], names[j - 1]);
          std::swap(types[j], types[j - 1]);
        }
      return Type::record(names, types);
    }
    std::string_view name = ident();
    struct Leaf {
      std::string_view name;
      Kind kind;
    };
    // `TOMLValue` and `RoundingMode` can be named in a signature although they are not in
    // `kReceivers` and so have no members of their own.
    static constexpr Leaf kLeaves[] = {
        {"File", Kind::File},   {"JSONValue", Kind::JsonValue}, {"Bytes", Kind::Bytes},
        {"ByteBuffer", Kind::ByteBuffer}, {"Path", Kind::Path},  {"Regex", Kind::Regex},
        {"Match", Kind::Match}, {"TOMLValue", Kind::TomlValue}, {"URL", Kind::Url},
        {"Date", Kind::Date},   {"BigInt", Kind::BigInt},       {"Decimal", Kind::Decimal},
        {"RoundingMode", Kind::RoundingMode}};
    for (const Leaf& l : kLeaves)
      if (l.name == name) return Type::leaf(l.kind);
    if (name == "int") return Type::prim(PrimKind::Int);
    if (name == "float") return Type::prim(PrimKind::Float);
    if (name == "string") return Type::prim(PrimKind::String);
    if (name == "bool") return Type::prim(PrimKind::Bool);
    // Only `receiver_member` replaces these placeholders. A generic free, constant or static row
    // has no receiver to fill them from and must write numbered variables such as `?0`.
    if (name == "T" || name == "K") return Type::var(kFirstArg);
    if (name == "V" || name == "E") return Type::var(kSecondArg);
    struct Ctor {
      std::string_view name;
      CtorKind kind;
      size_t arity;
    };
    // The arity fixes how many arguments are read between the angle brackets; `Map<K, V>` must
    // give both.
    static constexpr Ctor kCtors[] = {{"Array", CtorKind::Array, 1},   {"Set", CtorKind::Set, 1},
                                      {"Option", CtorKind::Option, 1}, {"Map", CtorKind::Map, 2},
                                      {"Result", CtorKind::Result, 2}};
    for (const Ctor& c : kCtors) {
      if (c.name != name) continue;
      std::vector<Type> args;
      expect('<');
      for (size_t i = 0; i < c.arity; ++i) {
        if (i) expect(',');
        args.push_back(type());
      }
      expect('>');
      return Type::ctor(c.kind, args);
    }
    failed_ = true;
    return Type::unknown();
  }

  // On anything but a letter, digit or underscore this returns an empty view, consumes nothing and
  // marks the read as failed.
  std::string_view ident() {
    skip_ws();
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    if (start == pos_) failed_ = true;
    return s_.substr(start, pos_ - start);
  }
  void skip_ws() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool eat(char c) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    if (pos_ >= s_.size()) failed_ = true;  // an unclosed list ends the loops
    return false;
  }
  // A mismatch is not a failure, so callers can use this to probe for `...` or `->`. Only the
  // leading spaces are consumed then.
  bool eat_text(std::string_view t) {
    skip_ws();
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }
  // Reading goes on after a mismatch; the loops look at `failed_` to stop.
  void expect(char c) {
    if (!eat(c)) failed_ = true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// `schemes` and `properties` run parallel to `kRows`, and each row fills just one of them. The
// slot in the other keeps its default value, so a row's form has to be checked before either is
// read.
struct Tables {
  // One entry per row: the scheme of a called row, the type of a property.
  std::vector<Scheme> schemes;
  std::vector<Type> properties;
  // Per receiver kind: its rows [first, last) and its member names.
  std::array<std::pair<size_t, size_t>, kReceiverCount> receiver_rows{};
  // The names include properties as well as methods and mutators, in row order.
  std::array<std::vector<std::string_view>, kReceiverCount> names;
};

// The static is initialised once, even if first calls run concurrently, and is constant
// afterwards. The lookups can therefore hand out pointers and spans into it that last for the
// program's run.
const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    t.schemes.resize(kRowCount);
    t.properties.resize(kRowCount);
    // An empty range at the end stands for a receiver with no rows, and its first half also tells
    // the loop below that none has been seen yet.
    for (auto& r : t.receiver_rows) r = {kRowCount, kRowCount};
    for (size_t i = 0; i < kRowCount; ++i) {
      const SignatureRow& row = kRows[i];
      SigReader reader(row.text);
      if (row.form == SignatureRow::Form::Property)
        t.properties[i] = reader.whole_type();
      else
        t.schemes[i] = reader.scheme();
      // Free, constant and static rows have a scheme but belong to no receiver, so they stay out
      // of the receiver index.
      if (row.form != SignatureRow::Form::Method && row.form != SignatureRow::Form::Mutator &&
          row.form != SignatureRow::Form::Property)
        continue;
      size_t k = static_cast<size_t>(std::find(std::begin(kReceivers), std::end(kReceivers), row.owner) -
                                     std::begin(kReceivers));
      if (k == kReceiverCount) continue;
      // Rows 10 to 12 of one receiver give the range [10, 13). All rows of a receiver must stand
      // together in the table: `receiver_row` compares names but not owners, so a foreign row
      // inside the range would answer for this receiver.
      if (t.receiver_rows[k].first == kRowCount) t.receiver_rows[k].first = i;
      t.receiver_rows[k].second = i + 1;
      t.names[k].push_back(row.name);
    }
    return t;
  }();
  return built;
}

// The receiver's kind in the table, if it has members at all.
std::optional<size_t> receiver_kind(Type r) {
  // The lookup goes by name, so `kReceivers` may be reordered freely. Every name passed here must
  // be in that list, since a missing one would yield an index past the end of the per-receiver
  // arrays.
  auto index = [](std::string_view name) {
    return static_cast<size_t>(std::find(std::begin(kReceivers), std::end(kReceivers), name) - std::begin(kReceivers));
  };
  switch (r.kind()) {
    case Kind::Prim:
      if (r.prim_kind() == PrimKind::Int) return index("int");
      if (r.prim_kind() == PrimKind::String) return index("string");
      return std::nullopt;
    // A literal type has the members of its base type, so the type of `"abc"` is looked up as
    // `string`. Float and bool have no members, whether plain or literal.
    case Kind::Literal:
      if (r.lit_kind() == LitKind::Int) return index("int");
      if (r.lit_kind() == LitKind::String) return index("string");
      return std::nullopt;
    case Kind::Ctor:
      switch (r.ctor_kind()) {
        case CtorKind::Array: return index("Array");
        case CtorKind::Map: return index("Map");
        case CtorKind::Set: return index("Set");
        case CtorKind::Option: return index("Option");
        case CtorKind::Result: return index("Result");
        case CtorKind::Range: return std::nullopt;
      }
      return std::nullopt;
    case Kind::Template: return index("template");
    case Kind::File: return index("File");
    case Kind::JsonValue: return index("JSONValue");
    case Kind::Bytes: return index("Bytes");
    case Kind::ByteBuffer: return index("ByteBuffer");
    case Kind::Path: return index("Path");
    case Kind::Regex: return index("Regex");
    case Kind::Match: return index("Match");
    case Kind::Url: return index("URL");
    case Kind::Date: return index("Date");
    case Kind::BigInt: return index("BigInt");
    case Kind::Decimal: return index("Decimal");
    default: return std::nullopt;
  }
}

// The row of `name` among the receiver's rows.
std::optional<size_t> receiver_row(Type receiver, std::string_view name) {
  std::optional<size_t> k = receiver_kind(receiver);
  if (!k) return std::nullopt;
  // Only the receiver's own range is scanned, so the same member name on another receiver is not
  // found by mistake.
  auto [first, last] = tables().receiver_rows[*k];
  for (size_t i = first; i < last; ++i)
    if (kRows[i].name == name) return i;
  return std::nullopt;
}

}  // namespace

// The rows are searched before the tables are touched, so a miss does not cause them to be built.
// The scheme returned is the shared one, with its variables not yet instantiated.
const Scheme* free_function(std::string_view name) {
  for (size_t i = 0; i < kRowCount; ++i)
    if (kRows[i].form == SignatureRow::Form::Free && kRows[i].name == name) return &tables().schemes[i];
  return nullptr;
}

// A constant's row is read as a full signature too, so it must be written with a parameter list
// and an arrow, and the result is a scheme and not a bare type.
const Scheme* constant(std::string_view name) {
  for (size_t i = 0; i < kRowCount; ++i)
    if (kRows[i].form == SignatureRow::Form::Constant && kRows[i].name == name) return &tables().schemes[i];
  return nullptr;
}

// Owner and name must both match, since one member name may occur in several namespaces.
const Scheme* static_member(std::string_view ns, std::string_view member) {
  for (size_t i = 0; i < kRowCount; ++i)
    if (kRows[i].form == SignatureRow::Form::Static && kRows[i].owner == ns && kRows[i].name == member)
      return &tables().schemes[i];
  return nullptr;
}

// A namespace exists only through its static rows; a receiver name such as `Array` counts only if
// it also owns one.
bool is_builtin_namespace(std::string_view ns) {
  for (const SignatureRow& row : kRows)
    if (row.form == SignatureRow::Form::Static && row.owner == ns) return true;
  return false;
}

// Puts the receiver's own arguments in place of the placeholders. For a `Map<string, int>`, a
// parameter written `K` becomes `string` and a result written `V` becomes `int`. No value means
// that the receiver has no such member.
std::optional<Member> receiver_member(Type receiver, std::string_view name) {
  std::optional<size_t> i = receiver_row(receiver, name);
  if (!i) return std::nullopt;
  // Arguments are taken from constructor types only; for any other receiver the list is empty and
  // a placeholder turns into `?`.
  std::span<const Type> args = receiver.kind() == Kind::Ctor ? receiver.args() : std::span<const Type>{};
  auto fill = [&](Type t) {
    return rebuild(
        t, WalkRules{}, [](Type n) { return !n.has_var(); },
        [&](Type n) -> std::optional<Type> {
          if (!n.is(Kind::Var)) return std::nullopt;
          // The list's length serves as the index for a variable that is no placeholder, so it
          // fails the range test below and is returned unchanged. These are the signature's own
          // variables, such as `?0`, which remain open in the result.
          size_t at = n.var_index() == kFirstArg ? 0 : n.var_index() == kSecondArg ? 1 : args.size();
          // A receiver without its arguments is malformed; its members then
          // read their element types as unknown.
          if (at < args.size()) return args[at];
          if (n.var_index() == kFirstArg || n.var_index() == kSecondArg) return Type::unknown();
          return n;
        });
  };
  Member m;
  if (kRows[*i].form == SignatureRow::Form::Property) {
    m.form = Member::Form::Property;
    m.type = fill(tables().properties[*i]);
    return m;
  }
  // This is a copy, so filling it leaves the placeholders in the shared table for the next
  // receiver.
  m.scheme = tables().schemes[*i];
  for (Type& p : m.scheme.params) p = fill(p);
  m.scheme.ret = fill(m.scheme.ret);
  return m;
}

// The span views the shared tables and is empty for a type without members.
std::span<const std::string_view> receiver_member_names(Type receiver) {
  std::optional<size_t> k = receiver_kind(receiver);
  if (!k) return {};
  return tables().names[*k];
}

// Filters the receiver's rows by form, leaving out properties, and builds a new list on each call.
std::vector<std::string_view> callable_member_names(Type receiver) {
  std::vector<std::string_view> out;
  std::optional<size_t> k = receiver_kind(receiver);
  if (!k) return out;
  auto [first, last] = tables().receiver_rows[*k];
  for (size_t i = first; i < last; ++i)
    if (kRows[i].form != SignatureRow::Form::Property) out.push_back(kRows[i].name);
  return out;
}

bool is_mutator(Type receiver, std::string_view name) {
  // Only plain receivers mutate: a literal has no mutating member.
  if (receiver.kind() != Kind::Ctor && receiver.kind() != Kind::ByteBuffer) return false;
  std::optional<size_t> i = receiver_row(receiver, name);
  // A method or property with the same name is not enough: the row found must itself be marked as
  // a mutator.
  return i && kRows[*i].form == SignatureRow::Form::Mutator;
}

std::span<const SignatureRow> signature_rows() { return kRows; }

std::span<const std::string_view> suggested_free_functions() { return kSuggested; }

}  // namespace quarn::check
