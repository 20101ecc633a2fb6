// Schema lowering and default folding on small declaration files read by the
// parser: each case declares what it needs plus `type Target = ...`, whose
// body is lowered.
#include <gtest/gtest.h>

#include <map>

#include "quarn_parser/parser.h"
#include "quarn_value/render.h"
#include "quarn_value/schema_lower.h"

namespace quarn::value {
namespace {

// The declarations of one parsed file as schema lookups.
struct DeclFile {
  // Must stay declared ahead of `parsed`: members are initialised in declaration order, and the
  // parser is given this member, since the parameter `text` has been moved from by then.
  std::string src;
  parser::ParseOutput parsed;
  // The transparent `std::less<>` lets `lookup` search by `std::string_view` without building a
  // `std::string`. A name declared twice keeps its last declaration, because `add` assigns through
  // the subscript.
  std::map<std::string, SchemaAliasDecl, std::less<>> aliases;
  std::map<std::string, SchemaRecordDecl, std::less<>> records;
  std::map<std::string, SchemaEnumDecl, std::less<>> enums;
  std::map<std::string, SchemaNewtypeDecl, std::less<>> newtypes;

  // Parse diagnostics are only kept in `parsed`, so a test that needs a clean parse has to check
  // them itself.
  explicit DeclFile(std::string text) : src(std::move(text)), parsed(parser::parse_with_options(diag::FileId{1}, src, syntax::CURRENT)) {
    for (const syntax::Stmt& stmt : parsed.program.items) add(stmt);
  }

  // Spans are half-open offsets into `src`: in `type Target = int` the name covers 5 to 11, so
  // this takes `substr(5, 6)`.
  std::string name(const syntax::Ident& id) const { return src.substr(id.span.lo, id.span.hi - id.span.lo); }
  std::vector<std::string> names(const syntax::List<syntax::Ident>& ids) const {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(name(id));
    return out;
  }

  // Files one statement under its own kind and ignores kinds not listed here. The stored type and
  // expression pointers point into the tree owned by `parsed`, so the declarations are usable only
  // as long as this object lives.
  void add(const syntax::Stmt& stmt) {
    using S = syntax::StmtKind;
    // An export wraps the real declaration, so the wrapped statement is added as if it stood
    // alone.
    if (const auto* e = stmt.kind.get_if<S::Export>()) return add(*e->value);
    if (const auto* a = stmt.kind.get_if<S::TypeAlias>()) {
      aliases[name(a->value.name)] = {names(a->value.type_params), &a->value.ty};
    } else if (const auto* r = stmt.kind.get_if<S::Record>()) {
      SchemaRecordDecl d{names(r->value.type_params), {}, {}};
      // A null third member marks a field written without a default, which the folding tests check
      // before they dereference it.
      for (const auto& f : r->value.fields) d.fields.push_back({name(f.name), &f.ty, f.default_ ? &*f.default_ : nullptr});
      records[name(r->value.name)] = std::move(d);
    } else if (const auto* en = stmt.kind.get_if<S::Enum>()) {
      SchemaEnumDecl d{names(en->value.type_params), {}, {}};
      // Variants are numbered from 0 in source order, with or without a payload: `Dot,
      // Circle(int), Rect(...)` become 0, 1 and 2.
      uint32_t index = 0;
      for (const auto& v : en->value.variants) {
        SchemaVariantDecl variant{name(v.name), index++, {}};
        if (v.payload)
          for (const auto& p : *v.payload) variant.payloads.push_back(&p);
        d.variants.push_back(std::move(variant));
      }
      enums[name(en->value.name)] = std::move(d);
    } else if (const auto* n = stmt.kind.get_if<S::Newtype>()) {
      newtypes[name(n->value.name)] = {names(n->value.type_params), &n->value.base, {}};
    }
  }

  template <class M>
  static auto lookup(const M& m) {
    // The closure holds the map by reference and hands out pointers to its elements, with null for
    // an unknown name. Taking the pointer type from `mapped_type` lets one template serve all four
    // maps.
    return [&m](std::string_view n) -> const typename M::mapped_type* {
      auto it = m.find(n);
      return it == m.end() ? nullptr : &it->second;
    };
  }

  // The four lookups refer to this object's maps, so the result must not outlive the `DeclFile`.
  // Their order is that of the members of `SchemaDecls`.
  SchemaDecls decls() const { return {src, lookup(aliases), lookup(records), lookup(enums), lookup(newtypes)}; }
};

// A compact text of a schema: `Array<Option<Int>>`, `Record Box{value: Int}`.
std::string show(const Schema& s) {
  // Recurses through inner schemas, fields and payloads without a depth check. That ends because
  // lowering answers a recursive type with an error instead of a schema that contains itself.
  switch (s.kind) {
    case SchemaKind::Int: return "Int";
    case SchemaKind::Str: return "Str";
    case SchemaKind::Bool: return "Bool";
    case SchemaKind::Unit: return "Unit";
    case SchemaKind::Null: return "Null";
    case SchemaKind::Json: return "Json";
    case SchemaKind::Literal:
      // Quotes keep the string literal `"1"` apart from the integer literal `1`. The content is
      // not escaped again, so a `\t` in the source shows up as a real tab.
      return "Literal " + (s.literal->is(ValueTag::Str) ? "\"" + render(*s.literal) + "\"" : render(*s.literal));
    case SchemaKind::Array: return "Array<" + show(*s.inner) + ">";
    case SchemaKind::Option: return "Option<" + show(*s.inner) + ">";
    // Only the value type is shown: the key has no entry of its own, as only maps with string keys
    // are lowered.
    case SchemaKind::Map: return "Map<" + show(*s.inner) + ">";
    case SchemaKind::Newtype: return "Newtype " + std::string(s.id.view()) + "(" + show(*s.inner) + ")";
    case SchemaKind::StructRecord:
    case SchemaKind::Record: {
      // Both kinds share the field loop and differ only in the prefix, so an anonymous struct
      // prints as `{name: Str}` and a declared one as `Record Box{value: Int}`.
      std::string out = s.kind == SchemaKind::Record ? "Record " + std::string(s.id.view()) + "{" : "{";
      for (size_t i = 0; i < s.fields.size(); ++i) {
        if (i) out += ", ";
        out += std::string(s.fields[i].name.view()) + ": " + show(*s.fields[i].schema);
        // A default that could not be folded leaves no value here, so such a field prints just
        // like one written without a default.
        if (s.fields[i].default_value) out += " = " + render(*s.fields[i].default_value);
      }
      return out + "}";
    }
    case SchemaKind::Enum: {
      std::string out = "Enum " + std::string(s.id.view()) + "{";
      for (size_t i = 0; i < s.variants.size(); ++i) {
        const SchemaVariant& v = s.variants[i];
        if (i) out += ", ";
        out += std::string(v.name.view()) + "#" + std::to_string(v.index);
        if (!v.payloads.empty()) {
          out += "(";
          for (size_t j = 0; j < v.payloads.size(); ++j) out += (j ? ", " : "") + show(*v.payloads[j]);
          out += ")";
        }
      }
      return out + "}";
    }
  }
  // Reached only by a kind the switch does not list; the odd text then makes the comparison in the
  // test fail.
  return "?";
}

// The schema text of `Target`, or "error: " and the message.
std::string lower_target(const std::string& src) {
  // Has to live until the return, because the alias body and the lookups used below point into it.
  DeclFile file(src);
  // `EXPECT_TRUE` rather than `ASSERT_TRUE`, since the fatal form returns without a value and does
  // not compile in a function that returns a string.
  EXPECT_TRUE(file.parsed.diagnostics.empty()) << src;
  auto it = file.aliases.find("Target");
  if (it == file.aliases.end()) return "no Target";
  std::vector<std::string> seen;
  auto s = schema_of(*it->second.body, file.decls(), seen);
  // Checked before looking at `s`, so `seen` has to be empty again after a failed lowering as well
  // as after a successful one.
  EXPECT_TRUE(seen.empty());
  return s ? show(**s) : "error: " + s.error();
}

struct LowerCase {
  const char* src;
  const char* want;
};

// Several rows fix an order or a boundary. `Map<Bytes, float>` has two bad parts and must report
// the key. `Map<float, bool>` gives the error of `float` itself, not the one about non-string
// keys. An alias of `string` is accepted as a key, while a newtype over it is not.
TEST(SchemaOf, LowersTypesAndReportsTheFirstError) {
  // Nesting is not recursion: `Box<Box<int>>` and `T<T<T<int>>>` lower, while `Node` refers to
  // itself and fails by name. `Nest<int>` asks for `Nest<Array<int>>`, then
  // `Nest<Array<Array<int>>>`, so its arguments never repeat and it gets the general limit
  // message. `Phantom<float>` lowers because an argument that no field uses is not held against
  // the type.
  const LowerCase cases[] = {
      {"type Target = Array<Option<int>>", "Array<Option<Int>>"},
      {"type Target = Map<string, bool>", "Map<Bool>"},
      {"type Target = Map<int, bool>", "error: a Map with a non-string key is not JSON-decodable"},
      {"type Target = Map<float, bool>", "error: float is not JSON-decodable"},
      {"type Target = Map<Bytes, float>", "error: `Bytes` is not JSON-decodable"},
      {"type Name = string\ntype Target = Map<Name, int>", "Map<Int>"},
      {"newtype Name = string\ntype Target = Map<Name, int>", "error: a Map with a non-string key is not JSON-decodable"},
      {"type Target = Map<\"k\", int>", "error: a Map whose key is a literal type is not JSON-decodable"},
      {"type K = \"k\"\ntype Target = Map<K, int>", "error: a Map whose key is a literal type is not JSON-decodable"},
      {"type Target = Map<1, int>", "error: a Map with a non-string key is not JSON-decodable"},
      {"type Target = Result<int, string>", "error: `Result` has no JSON form (not decodable)"},
      {"type Target = Set<int>", "error: `Set` has no JSON form (not decodable)"},
      {"type Target = Bytes", "error: `Bytes` is not JSON-decodable"},
      {"type Target = Option<int, int>", "error: `Option` is not JSON-decodable"},
      {"type Target = float", "error: float is not JSON-decodable"},
      {"type Target = JSONValue", "Json"},
      {"type Target = ()", "Unit"},
      {"type Target = 1", "Literal 1"},
      {"type Target = 1.5", "error: float is not JSON-decodable"},
      {"type Target = \"x\"", "Literal \"x\""},
      {"type Target = \"a\\tb\"", "Literal \"a\tb\""},
      {"type Target = null", "Null"},
      {"type Target = true", "Literal true"},
      {"type Target = { kind: \"a\", n: Array<2> }", "{kind: Literal \"a\", n: Array<Literal 2>}"},
      {"type Target = { name: string, age: int }", "{name: Str, age: Int}"},
      {"type Target = (int) -> int", "error: a function is not JSON-decodable"},
      {"type Target = int | string", "error: a union has no single JSON shape"},
      {"record Box<T> { value: T }\ntype Target = Box<Box<int>>", "Record Box{value: Record Box{value: Int}}"},
      {"record Node { next: Option<Node> }\ntype Target = Node", "error: JSON_LIMIT: a recursive type `Node` has no finite JSON decode schema"},
      {"record Box<T> { value: T }\ntype Target = Box<int, int>", "error: record `Box` expects 1 type argument, found 2"},
      {"record P<A, B> { a: A }\ntype Target = P<int>", "error: record `P` expects 2 type arguments, found 1"},
      {"record Z { a: int }\ntype Target = Z<int>", "error: record `Z` expects 0 type arguments, found 1"},
      {"type A<T> = Array<T>\ntype Target = A", "error: type alias `A` expects 1 type argument, found 0"},
      {"enum E<T> { V(T) }\ntype Target = E", "error: enum `E` expects 1 type argument, found 0"},
      {"newtype N<T> = T\ntype Target = N", "error: newtype `N` expects 1 type argument, found 0"},
      {"record Box<T> { value: T }\nrecord Wrap<T> { inner: Box<T> }\ntype Target = Wrap<string>",
       "Record Wrap{inner: Record Box{value: Str}}"},
      {"record Phantom<T> { n: int }\ntype Target = Phantom<float>", "Record Phantom{n: Int}"},
      {"record Phantom<T> { n: int }\ntype Target = Phantom<Phantom<Bytes>>", "Record Phantom{n: Int}"},
      {"record R<T> { x: T<int> }\ntype Target = R<int>", "error: type parameter `T` cannot take type arguments"},
      {"record Nest<T> { next: Option<Nest<Array<T>>> }\ntype Target = Nest<int>",
       "error: JSON_LIMIT: the type does not resolve to a finite JSON decode schema"},
      {"enum Shape { Dot, Circle(int), Rect(int, Option<string>) }\ntype Target = Shape",
       "Enum Shape{Dot#0, Circle#1(Int), Rect#2(Int, Option<Str>)}"},
      {"newtype UserId = int\ntype Target = Array<UserId>", "Array<Newtype UserId(Int)>"},
      {"type Pair<A, B> = { first: A, second: B }\ntype Target = Pair<string, Array<int>>",
       "{first: Str, second: Array<Int>}"},
      {"type T<X> = X\ntype Target = T<T<T<int>>>", "Int"},
      {"record R { f: float }\ntype Target = Option<R>", "error: float is not JSON-decodable"},
      {"type Target = Missing", "error: `Missing` is not JSON-decodable"},
  };
  for (const LowerCase& c : cases) EXPECT_EQ(lower_target(c.src), c.want) << c.src;
}

// Cutting the text to 10 characters leaves `type Targe`, while the body's name `Array` starts at
// 14. Lowering must answer with an error instead of reading past the end. `Target` is still found,
// because its key was copied from the full text.
TEST(SchemaOf, SpansOutsideTheSourceAreUnresolved) {
  DeclFile file("type Target = Array<int>");
  auto it = file.aliases.find("Target");
  ASSERT_NE(it, file.aliases.end());
  SchemaDecls decls = file.decls();
  decls.src = decls.src.substr(0, 10);  // the names now lie outside the text
  std::vector<std::string> seen;
  auto s = schema_of(*it->second.body, decls, seen);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "unresolved type name");
}

TEST(ConstFoldDefault, FoldsConstantsAndGivesNoneForTheRest) {
  struct Case {
    const char* expr;
    const char* want;  // rendering, or "none"
  };
  const Case cases[] = {
      {"2 * 21", "42"},
      {"1 / 0", "none"},
      {"f()", "none"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "none"},
      {"-(3)", "-3"},
      {"1.5", "1.5"},
      {"true", "true"},
      {"!false", "true"},
      {"null", "null"},
      {"()", "()"},
      {"\"a\\tb\"", "a\tb"},
      {"\"x{y}\"", "none"},
      {"\"a\" + \"b\"", "ab"},
      {"true && false", "none"},
      {"null ?? 1", "none"},
      {"[1]", "none"},
      {"x", "none"},
      {"9223372036854775807 + 1", "none"},
      {"(1 < 2)", "true"},
  };
  for (const Case& c : cases) {
    // The field is `int` in each row, even where the default is a string or a bool, because
    // neither the parse nor the fold compares the value with the field's type.
    std::string src = std::string("record R { f: int = ") + c.expr + " }";
    DeclFile file(src);
    ASSERT_TRUE(file.parsed.diagnostics.empty()) << src;
    const SchemaRecordDecl& r = file.records.at("R");
    ASSERT_NE(r.fields[0].default_expr, nullptr) << src;
    auto v = const_fold_default(*r.fields[0].default_expr, file.src);
    EXPECT_EQ(v ? render(*v) : "none", c.want) << src;
  }
}

// Literal forms the lexer of this version does not read (digit separators,
// other radixes) are folded from the text under the literal's span.
TEST(ConstFoldDefault, ReadsTheLiteralTextUnderItsSpan) {
  // `written` is what gets parsed and fixes the literal's kind and span; `text` is what the fold
  // then finds under that span.
  struct Case {
    const char* written;
    const char* text;
    const char* want;
  };
  // Each `written` and `text` is exactly five characters long, so every span stays valid after the
  // swap; a new row must keep to that. `1e999` is beyond the range of a double and gives no value.
  const Case cases[] = {
      {"12345", "1_000", "1000"},
      {"12345", "0x100", "none"},
      {"10.25", "1_0.5", "10.5"},
      {"10.25", "1e999", "none"},
  };
  for (const Case& c : cases) {
    std::string src = std::string("record R { f: int = ") + c.written + " }";
    DeclFile file(src);
    const SchemaRecordDecl& r = file.records.at("R");
    ASSERT_NE(r.fields[0].default_expr, nullptr) << src;
    std::string other = src;
    // The first match is the literal itself, as the text before it has no digits.
    other.replace(other.find(c.written), 5, c.text);
    // The tree comes from `src` but the characters from `other`, so 1000 can only come from
    // reading the text, not from a number stored by the parser.
    auto v = const_fold_default(*r.fields[0].default_expr, other);
    EXPECT_EQ(v ? render(*v) : "none", c.want) << c.text;
  }
}

// Covers a field without a default, one that folds and one that does not; the failed fold of `1 /
// 0` must not turn the whole record into an error.
TEST(SchemaOf, RecordFieldsCarryTheirFoldedDefaults) {
  EXPECT_EQ(lower_target("record C { host: string, retries: int = 3, n: int = 1 / 0 }\ntype Target = C"),
            "Record C{host: Str, retries: Int = 3, n: Int}");
}

}  // namespace
}  // namespace quarn::value
