// The run-time type test: a Rust boolean expression over a `&Value` that
// holds when the value belongs to a written type. Typed `let`, typed
// patterns, typed loop variables and function boundary guards all place the
// text this file builds.
//
// A generic enum, record or newtype applied to type arguments is tested by
// walking the declaration with its parameters standing for the arguments.
// Each such instance is keyed by its declaration and its written arguments;
// meeting the instance again while it is being expanded makes its test a
// local Rust function that calls itself, so `Node<int>` over a chain of any
// length is one finite text. Through an `Array`, `Set` or `Map` a value can
// hold its own ancestor, and there the type has no test at all: the caller
// refuses it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

namespace {

using Text = hir::emission::LoweredText;
using syntax::Type;
using syntax::TypeKind;

// Bounds that keep a test finite and compilable. The first bounds the
// nesting of one test, in levels of written type: each level nests about
// three Rust constructs (a generic instance about six, so it counts for
// three levels), and rustc 1.96 overflows its own stack on 700 nested
// `Option`s while compiling 500. The second bounds the parts of one test,
// since a parameter used twice in a declaration doubles the text at every
// level of a nested argument.
constexpr uint32_t kMaxTypeDepth = 400;
// What a generic instance adds on top of the one level `test` has already counted for it: 2 + 1
// gives the three levels named above.
constexpr uint32_t kInstanceDepth = 2;
// Counted over the whole life of one `Tester` and not handed back when a part is done, so it
// limits total text where the depth limit cannot. A parameter used twice at each of 17 nested
// levels already means 2^17 = 131072 innermost tests.
constexpr size_t kMaxParts = 100000;

// Where a written type is read: the text its spans index, the view its
// names resolve in and that module's name in the type context.
struct Place {
  // Both pointers are borrowed. A span means something only together with the text it indexes, so
  // a type must travel with the place it was written in; reading it through another module's place
  // would spell the wrong names.
  const Text* text;
  const Aliases* view;
  std::string module;
};

// A generic declaration's parameters and the arguments written for them.
// `self` names the enum, record or newtype being expanded (empty for an
// alias's body): only its own name applied to its own parameters is the
// instance met again.
struct Bundle {
  // `decl` reads the declaration's own types and `use` reads the arguments. They can be different
  // modules with different texts, which is why the two are kept apart instead of merged into one
  // type.
  const Place* decl;
  const Place* use;
  std::vector<std::string> params;
  const syntax::List<Type>* args;
  std::string_view self;
};

enum class NominalKind : uint8_t { Enum, Record, Newtype };

// A generic instance whose test is being built.
struct Instance {
  std::string key;         // module, declaration, the arguments' key
  std::string module;      // the declaring module
  std::string name;        // the declaration's name as written there
  std::string function;    // the local function that tests it
  uint32_t collections;    // collections crossed when it began
  bool called = false;     // met again inside its own expansion
};

std::string str(uint32_t n) { return std::to_string(n); }

// Builds one test by recursive descent. An empty result at any depth means the written type has no
// test, and it is passed straight up, so the caller gets a whole test or nothing. Rust locals are
// numbered from the caller's counter, which keeps nested names apart.
class Tester {
 public:
  Tester(uint32_t& counter, const Scope* scope, const Place& site) : counter_(counter), scope_(scope), site_(site) {}

  std::optional<std::string> test(const Type& ty, const Place& at, const std::string& v);

 private:
  // A span without text here is a broken invariant and is reported as an internal error.
  // `shape_key` meets the same gap first on the memo path and merely declines to make a key.
  std::string_view atom(const Place& at, diag::Span span) const {
    std::optional<std::string_view> t = at.text->get(span);
    if (!t) internal_error(std::string(LEXICAL_ATOM_MISSING));
    return *t;
  }
  std::vector<std::string> names(const Place& at, const syntax::List<syntax::Ident>& ids) const {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const syntax::Ident& id : ids) out.emplace_back(atom(at, id.span));
    return out;
  }

  // The place of module `path`; nothing when the unit has no such module.
  const Place* module_place(const std::string& path);
  // The place a declaration found through `origins` is read in.
  const Place* origin_place(const Place& at, const NameMap<std::string>& origins, std::string_view name);

  // The templates shared by written and declared types: `part` tests one
  // part over a value text. Nothing for any other form.
  template <class Part>
  std::optional<std::string> composite(const Type& ty, const Place& at, const std::string& v, Part&& part);
  std::optional<std::string> literal(std::string_view source, const std::string& v);

  std::optional<std::string> named(const Type& ty, const TypeKind::Named& n, const Place& at, const std::string& v);
  std::optional<std::string> qualified(const TypeKind::Qualified& q, const Place& at, const std::string& v);
  std::optional<std::string> alias(const std::string& key, const Type& ty, const Place& at, const std::string& v);

  // `method_identity`: the declaration's, when it has one (a value that
  // carries another declaration's fails).
  std::optional<std::string> nominal(NominalKind kind, const void* decl, std::string_view identity,
                                     const std::optional<std::string>& method_identity, const syntax::List<Type>& args,
                                     const Place& decl_at, const Place& use, const std::string& v);
  std::optional<std::string> nominal_body(NominalKind kind, const void* decl, std::string_view identity,
                                          const std::optional<std::string>& method_identity, const Bundle& b,
                                          uint32_t n, const std::string& v);
  // The test of a type written in a generic declaration.
  std::optional<std::string> declared(const Type& ty, const Bundle& b, const std::string& v);
  std::optional<std::string> call_again(Instance& inst, const std::string& v);
  // The most recently begun instance of a declaration, or null when none is being expanded.
  Instance* innermost(std::string_view module, std::string_view name);

  void type_key(const Type& ty, const Place& at, std::string& out) const;
  bool reaches_qualified(const Type& ty, const Place& m, std::set<std::string, std::less<>>& seen);

  uint32_t& counter_;
  // May be null, in which case a type written through a namespace gets no test.
  const Scope* scope_;
  // Held by reference and compared by address in `qualified`, so the same object has to be passed
  // as `at` by the first call to `test`, and it must outlive the tester.
  const Place& site_;
  // A stack of the aliases being expanded, as `alias_key` strings. It holds just the current path:
  // an alias used by two sibling fields is expanded twice, while one that reaches itself is
  // refused.
  std::vector<std::string> visited_;
  // A stack too. It may reallocate while a body is expanded, so `nominal_body` reads `back()`
  // after the nested tests are built instead of keeping a reference across them.
  std::vector<Instance> instances_;
  uint32_t collections_ = 0;
  uint32_t depth_ = 0;
  size_t parts_ = 0;
  // Deques, because growing one at the end leaves its elements where they are: a `Place` points at
  // its view, and a `Bundle` points at places, while further modules are still being added.
  std::deque<Aliases> views_;
  std::deque<Place> places_;
};

// A collection's parts are tested with one more collection crossed.
class Crossing {
 public:
  // Tied to a scope so that the early returns for a part without a test also restore the count.
  explicit Crossing(uint32_t& c) : c_(c) { ++c_; }
  ~Crossing() { --c_; }
  Crossing(const Crossing&) = delete;
  Crossing& operator=(const Crossing&) = delete;

 private:
  uint32_t& c_;
};

// Places are made once per module and found again by path. The tester's own site is not in the
// list, so a module reached by path gets a different address from `site_` even if it is the same
// module, and `qualified` relies on that difference.
const Place* Tester::module_place(const std::string& path) {
  for (const Place& p : places_)
    if (p.module == path) return &p;
  const TypeCtx* ctx = site_.view->type_ctx;
  if (!ctx) return nullptr;
  auto m = ctx->modules.find(path);
  if (m == ctx->modules.end() || !m->second.text) return nullptr;
  // The view starts from the site's and is switched to the declaring module's tables. Its name is
  // then set to the same path the new `Place` carries, so lookups by view and by place agree.
  Aliases& view = views_.emplace_back(site_.view->with_def_module(m->second));
  view.module_name = path;
  return &places_.emplace_back(Place{m->second.text, &view, path});
}

// A name absent from `origins` was declared where it is read, so `at` itself is the answer. Null
// means the origin is a module this unit has no text for, and callers give up the test.
const Place* Tester::origin_place(const Place& at, const NameMap<std::string>& origins, std::string_view name) {
  auto o = origins.find(name);
  return o == origins.end() ? &at : module_place(o->second);
}

// Compares the literal's source spelling with the value at run time, by the kind the value has.
// For `42` an `Int` is compared with the parsed 42, and a `Float(42.0)` matches as well, since
// "42" also parses as f64. For `"on"`, four bytes, the slice `[1..3]` drops the quotes. The length
// check must come before the slice: for the one-byte `7` it would be `[1..0]`, which panics in
// Rust.
std::optional<std::string> Tester::literal(std::string_view source, const std::string& v) {
  const std::string l = "__literal" + str(counter_++);
  return "({ let " + l + ": &str = " + quote(source) + "; match " + v + " { Value::Null => " + l +
         " == \"null\", Value::Bool(__b) => " + l + " == if *__b { \"true\" } else { \"false\" }, Value::Int(__v) => " +
         l + ".parse::<i64>() == Ok(*__v), Value::Float(__v) => " + l + ".parse::<f64>() == Ok(*__v), Value::Str(__s) => " +
         l + ".len() >= 2 && &" + l + "[1.." + l + ".len() - 1] == __s.as_ref(), _ => false } })";
}

// The caller decides through `part` how a nested type is read: `test` stays in one place, while
// `declared` also watches for type parameters. A named type other than the five built-in
// containers yields nothing here, which the callers take as a sign to look elsewhere or to refuse.
template <class Part>
std::optional<std::string> Tester::composite(const Type& ty, const Place& at, const std::string& v, Part&& part) {
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Unit: return "matches!(" + v + ", Value::Unit)";
    case TypeKind::Tag::Literal: return literal(atom(at, ty.span), v);
    case TypeKind::Tag::Function: {
      const auto& params = ty.kind.get<TypeKind::Function>().params;
      // A variadic last parameter is left out of the fixed count: two parameters with the second
      // variadic render as `1, true`. Parameter and return types are not part of the run-time
      // test, which sees only the callable's shape.
      const bool variadic = !params.empty() && params.back().variadic;
      return "callable_shape_matches(" + v + ", " + std::to_string(params.size() - (variadic ? 1 : 0)) + ", " +
             (variadic ? "true" : "false") + ")";
    }
    case TypeKind::Tag::Record: {
      const auto& fields = ty.kind.get<TypeKind::Record>().value;
      // A structural record must match exactly. The length comparison rejects extra fields and
      // each `get` rejects a missing one, so `{a: int, b: string}` asks for `len() == 2` and then
      // tests both values.
      const std::string n = str(counter_++);
      std::string pieces;
      for (const syntax::FieldType& f : fields) {
        const std::string m = str(counter_++);
        std::optional<std::string> t = part(f.ty, "__v" + m);
        if (!t) return std::nullopt;
        pieces += " && (match __m" + n + ".get(" + quote(atom(at, f.name.span)) + ") { Some(__v" + m + ") => " + *t +
                  ", None => false })";
      }
      return "(match " + v + " { Value::Record(__m" + n + ") => __m" + n + ".len() == " + std::to_string(fields.size()) +
             pieces + ", _ => false })";
    }
    case TypeKind::Tag::Union: {
      // The value is bound once under its own name, because every member's test spells it again. A
      // single member without a test refuses the whole union: dropping that member would reject
      // values the type allows.
      const std::string u = "__u" + str(counter_++);
      std::string members;
      for (const Type& member : ty.kind.get<TypeKind::Union>().value) {
        std::optional<std::string> t = part(member, u);
        if (!t) return std::nullopt;
        members += (members.empty() ? "" : " || ") + *t;
      }
      return "({ let " + u + ": &Value = " + v + "; " + members + " })";
    }
    case TypeKind::Tag::Named: {
      const auto& named = ty.kind.get<TypeKind::Named>();
      const std::string_view name = atom(at, named.name.span);
      const size_t arity = named.args.size();
      // The name and the number of arguments have to agree, so `Map` with one argument or `Option`
      // with two gets nothing here.
      const bool one = arity == 1 && (name == "Array" || name == "Set" || name == "Option");
      if (!one && !(arity == 2 && (name == "Map" || name == "Result"))) return std::nullopt;
      const std::string n = str(counter_++);
      // The number is taken before the parts are rendered, so theirs differ from it. With the
      // counter at 0, `Option<int>` binds `__tt0`, rebinds it as `__v0: &Value` and tests
      // `matches!(__v0, Value::Int(_))`; `None` passes without a further test.
      const std::string tt = "__tt" + n, el = "__v" + n;
      if (name == "Option" || name == "Result") {
        std::optional<std::string> first = part(named.args[0], el);
        if (!first) return std::nullopt;
        if (name == "Option")
          return "(match " + v + " { Value::None => true, Value::Some(" + tt + ") => { let " + el + ": &Value = " + tt +
                 "; " + *first + " }, _ => false })";
        std::optional<std::string> second = part(named.args[1], el);
        if (!second) return std::nullopt;
        // Both arms can use the same names, since the bindings of one match arm are not visible in
        // the other.
        return "(match " + v + " { Value::Ok(" + tt + ") => { let " + el + ": &Value = " + tt + "; " + *first +
               " }, Value::Err(" + tt + ") => { let " + el + ": &Value = " + tt + "; " + *second +
               " }, _ => false })";
      }
      // A collection can hold its own ancestor: what its parts meet again
      // is not called back.
      Crossing crossing(collections_);
      if (name == "Map") {
        const std::string mk = "__mk" + n, mv = "__mv" + n;
        std::optional<std::string> key = part(named.args[0], mk);
        if (!key) return std::nullopt;
        std::optional<std::string> val = part(named.args[1], mv);
        if (!val) return std::nullopt;
        // The pairs arrive in the closure by value, so both halves are rebound as references; the
        // nested tests expect a `&Value` wherever they are placed. An empty map passes, as `all`
        // over nothing is true, and the same holds for arrays and sets.
        return "(match " + v + " { Value::Map(" + tt + ") => " + tt + ".borrow().pairs().into_iter().all(|(" + mk +
               ", " + mv + ")| { let " + mk + ": &Value = &" + mk + "; let " + mv + ": &Value = &" + mv + "; " + *key +
               " && " + *val + " }), _ => false })";
      }
      std::optional<std::string> e = part(named.args[0], el);
      if (!e) return std::nullopt;
      if (name == "Array")
        return "(match " + v + " { Value::Array(" + tt + ") => " + tt + ".borrow().iter().all(|" + el + "| " + *e +
               "), _ => false })";
      return "(match " + v + " { Value::Set(" + tt + ") => " + tt + ".borrow().items().iter().all(|" + el + "| " + *e +
             "), _ => false })";
    }
    // `test` sends qualified types to `qualified` before it gets here, so this is reached from
    // `declared` alone: a namespace type that mentions the parameters of another module's
    // declaration has no test.
    case TypeKind::Tag::Qualified: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> Tester::test(const Type& ty, const Place& at, const std::string& v) {
  // The depth is checked first, so a type refused for its nesting does not use up a part. Since
  // the parts are not given back, once that bound is passed every later call on this tester fails
  // as well.
  if (depth_ >= kMaxTypeDepth || ++parts_ > kMaxParts) return std::nullopt;
  ++depth_;
  std::optional<std::string> out;
  // Named types go to `named` even when they are containers; it calls `composite` itself and then
  // tries the module's declarations.
  if (const auto* n = ty.kind.get_if<TypeKind::Named>()) out = named(ty, *n, at, v);
  else if (const auto* q = ty.kind.get_if<TypeKind::Qualified>()) out = qualified(*q, at, v);
  else out = composite(ty, at, v, [&](const Type& part, const std::string& pv) { return test(part, at, pv); });
  --depth_;
  return out;
}

// The caller has already checked that `key` is not on the stack. It is pushed before the body is
// tested, so an alias such as `A = Array<A>` is refused at its second meeting instead of looping.
std::optional<std::string> Tester::alias(const std::string& key, const Type& ty, const Place& at, const std::string& v) {
  visited_.push_back(key);
  std::optional<std::string> out = test(ty, at, v);
  visited_.pop_back();
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
  for (const std::string& k : list)
    if (k == key) return true;
  return false;
}

// What tells a declaration's values from those of another declaration of
// the same name (of another module): a value carrying another method
// identity is not one; one carrying none (decoded where nobody said) is
// taken by its name. Nothing to add for a declaration without one.
std::string identity_guard(std::string_view value, std::string_view id,
                           const std::optional<std::string>& method_identity) {
  // The text begins with ` && ` because it is appended to a condition, either a finished test or a
  // match arm's guard. With identity `geo::User` and id `User` it accepts `Some("geo::User" |
  // "User")`. It spells `value` a second time, so the value text must be fit to be evaluated more
  // than once.
  if (!method_identity) return {};
  return " && matches!((" + std::string(value) + ").method_dispatch_id(), Some(" + quote(*method_identity) + " | " +
         quote(id) + "))";
}

// The tests for a name without arguments look at the declaration's id and identity and not at
// payloads or fields. The parentheses are added with the guard, so that the result stays a single
// operand inside a larger expression.
std::string bare_enum_test(const std::string& v, std::string_view id, const std::optional<std::string>& mi) {
  std::string out = "matches!(" + v + ", Value::Enum { enum_id, .. } if enum_id.as_ref() == " + quote(id) + ")";
  return mi ? "(" + out + identity_guard(v, id, mi) + ")" : out;
}

std::string bare_record_test(const std::string& v, std::string_view id, const std::optional<std::string>& mi) {
  std::string out = "(" + v + ").is_nominal_record(" + quote(id) + ")";
  return mi ? "(" + out + identity_guard(v, id, mi) + ")" : out;
}

std::string bare_newtype_test(const std::string& v, std::string_view id, const std::optional<std::string>& mi) {
  std::string out = "(" + v + ").is_newtype(" + quote(id) + ")";
  return mi ? "(" + out + identity_guard(v, id, mi) + ")" : out;
}

// The NUL keeps the two parts apart: module `a` with alias `bc` and module `ab` with alias `c`
// would otherwise share a key.
std::string alias_key(std::string_view module, std::string_view name) {
  return std::string(module) + '\0' + std::string(name);
}

// The order of lookups decides what a name means. With arguments: built-in containers, then
// records, enums, newtypes, and last generic aliases. Without: built-in scalars, then enums,
// records, newtypes, aliases, and last the type parameters in force. A declaration that shares a
// built-in's name is therefore not reached.
std::optional<std::string> Tester::named(const Type& ty, const TypeKind::Named& n, const Place& at,
                                         const std::string& v) {
  const std::string_view name = atom(at, n.name.span);
  const Aliases& view = *at.view;
  const AliasTables& tables = *view.alias_tables;
  if (!n.args.empty()) {
    if (std::optional<std::string> c = composite(ty, at, v, [&](const Type& part, const std::string& pv) {
          return test(part, at, pv);
        }))
      return c;
    // `composite` gives the same empty answer for a wrong argument count and for a part without a
    // test. Stopping here keeps such a type from being looked up as a declaration that happens to
    // have the container's name.
    if (const std::string_view b = name; b == "Array" || b == "Set" || b == "Option" || b == "Map" || b == "Result")
      return std::nullopt;
    if (auto d = view.schema->records.find(name); d != view.schema->records.end()) {
      const RecordDef* def = view.find_record(name);
      if (!def) return std::nullopt;
      const Place* decl_at = origin_place(at, view.origins->records, name);
      if (!decl_at) return std::nullopt;
      return nominal(NominalKind::Record, d->second, def->name, def->method_identity, n.args, *decl_at, at, v);
    }
    if (auto d = view.schema->enums.find(name); d != view.schema->enums.end()) {
      const EnumDef* def = view.find_enum(name);
      // An enum or newtype with a syntax declaration but no entry in the view is still tested, by
      // its written name and without an identity guard. A record in that position is refused
      // above.
      const std::string_view identity = def ? std::string_view(def->name) : name;
      const Place* decl_at = origin_place(at, view.origins->enums, name);
      if (!decl_at) return std::nullopt;
      return nominal(NominalKind::Enum, d->second, identity, def ? def->method_identity : std::nullopt, n.args,
                     *decl_at, at, v);
    }
    if (auto d = view.schema->newtypes.find(name); d != view.schema->newtypes.end()) {
      const NewtypeDef* def = view.find_newtype(name);
      const std::string_view identity = def ? std::string_view(def->name) : name;
      const Place* decl_at = origin_place(at, view.origins->newtypes, name);
      if (!decl_at) return std::nullopt;
      return nominal(NominalKind::Newtype, d->second, identity, def ? def->method_identity : std::nullopt, n.args,
                     *decl_at, at, v);
    }
    const std::string key = alias_key(at.module, name);
    // Poisoned names must not be expanded through either alias table, and a key already on the
    // stack means the alias reaches itself.
    if (tables.poisoned.contains(name) || contains(visited_, key)) return std::nullopt;
    auto g = tables.generic_aliases.find(name);
    if (g == tables.generic_aliases.end()) return std::nullopt;
    // The alias body and its arguments are both read in `at`, so one rewritten type can serve with
    // that single text: for `Pair<A> = Map<A, A>`, `Pair<int>` becomes `Map<int, int>`. An empty
    // result means the argument count was wrong or a parameter was itself applied to arguments.
    std::optional<Type> body = substitute_alias_type_args(g->second->ty, names(at, g->second->type_params), n.args,
                                                          *at.text);
    if (!body) return std::nullopt;
    return alias(key, *body, at, v);
  }
  // Pairs the written name with the `Value` variant that holds it, so `string` becomes
  // `matches!(v, Value::Str(_))`. A new entry takes precedence over any unapplied declaration of
  // that name in a module.
  static constexpr std::pair<std::string_view, std::string_view> kScalars[] = {
      {"int", "Int"},         {"float", "Float"},      {"string", "Str"},       {"bool", "Bool"},
      {"JSONValue", "Json"},  {"TOMLValue", "Toml"},   {"Bytes", "Bytes"},      {"ByteBuffer", "ByteBuffer"},
      {"Path", "Path"},       {"Regex", "Regex"},      {"Match", "RegexMatch"}, {"URL", "Url"},
      {"Date", "Date"},       {"BigInt", "BigInt"},    {"Decimal", "Decimal"},  {"template", "Template"},
      {"File", "Resource"},   {"range", "Range"}};
  for (const auto& [written, variant] : kScalars)
    if (name == written) return "matches!(" + v + ", Value::" + std::string(variant) + "(_))";
  if (name == "RoundingMode")
    return "matches!(" + v + ", Value::Enum { enum_id, .. } if enum_id.as_ref() == \"RoundingMode\")";
  if (const EnumDef* e = view.find_enum(name))
    return bare_enum_test(v, e->name, e->method_identity);
  if (const RecordDef* r = view.find_record(name)) return bare_record_test(v, r->name, r->method_identity);
  if (const NewtypeDef* t = view.find_newtype(name)) return bare_newtype_test(v, t->name, t->method_identity);
  const std::string key = alias_key(at.module, name);
  if (tables.poisoned.contains(name) || contains(visited_, key)) return std::nullopt;
  if (auto a = tables.aliases.find(name); a != tables.aliases.end()) return alias(key, *a->second, at, v);
  // Nothing is known at run time about what a type parameter stands for, so any value passes. This
  // comes last so that a declared type of the same name is still tested properly.
  for (const std::string& p : view.type_params)
    if (p == name) return "true";
  return std::nullopt;
}

std::optional<std::string> Tester::qualified(const TypeKind::Qualified& q, const Place& at, const std::string& v) {
  // A namespace is looked up in the binding list of the place the test is
  // made for; inside another module's declarations there is none to ask.
  if (at.view->body_flag || !scope_ || &at != &site_) return std::nullopt;
  const std::string_view ns = atom(at, q.ns.span);
  const std::string_view name = atom(at, q.name.span);
  // A local binding of the same name hides the import, so the type cannot be resolved through it.
  // A name the scope does not know is still looked up among the module's imports below.
  if (const Binding* b = scope_->lookup(ns); b && b->kind != Bind::NamespaceImport) return std::nullopt;
  const ModuleTypeCtx* own = at.view->module_ctx();
  if (!own) return std::nullopt;
  auto path = own->namespace_imports().find(ns);
  if (path == own->namespace_imports().end()) return std::nullopt;
  const Place* m = module_place(path->second);
  if (!m) return std::nullopt;
  const ModuleTypeCtx& ctx = m->view->type_ctx->modules.at(path->second);
  const SchemaDecls& schema = *ctx.schema;
  const bool bare = q.args.empty();
  // The lookups go through the export tables, so a type its module keeps to itself is not found.
  // Without arguments the id and identity are enough; with them the syntax declaration is needed
  // too, since its fields or payloads have to be walked.
  if (auto e = ctx.exported_enums.find(name); e != ctx.exported_enums.end()) {
    if (bare) return bare_enum_test(v, e->second.name, e->second.method_identity);
    auto d = schema.enums.find(name);
    if (d == schema.enums.end()) return std::nullopt;
    return nominal(NominalKind::Enum, d->second, e->second.name, e->second.method_identity, q.args, *m, at, v);
  }
  if (auto r = ctx.exported_records.find(name); r != ctx.exported_records.end()) {
    if (bare) return bare_record_test(v, r->second.name, r->second.method_identity);
    auto d = schema.records.find(name);
    if (d == schema.records.end()) return std::nullopt;
    return nominal(NominalKind::Record, d->second, r->second.name, r->second.method_identity, q.args, *m, at, v);
  }
  if (auto t = ctx.exported_newtypes.find(name); t != ctx.exported_newtypes.end()) {
    if (bare) return bare_newtype_test(v, t->second.name, t->second.method_identity);
    auto d = schema.newtypes.find(name);
    if (d == schema.newtypes.end()) return std::nullopt;
    return nominal(NominalKind::Newtype, d->second, t->second.name, t->second.method_identity, q.args, *m, at, v);
  }
  // Enums, records and newtypes are dealt with above, so an exported name that gets this far can
  // be tested only as an alias.
  if (!ctx.exported_types.contains(name)) return std::nullopt;
  const AliasTables& tables = *ctx.alias_tables;
  if (tables.poisoned.contains(name)) return std::nullopt;
  const Type* body = nullptr;
  const syntax::TypeAlias* generic = nullptr;
  if (bare) {
    auto a = tables.aliases.find(name);
    if (a == tables.aliases.end()) return std::nullopt;
    body = a->second;
  } else {
    auto a = tables.generic_aliases.find(name);
    if (a == tables.generic_aliases.end()) return std::nullopt;
    generic = a->second;
    body = &generic->ty;
  }
  const std::string key = alias_key(path->second, name);
  std::set<std::string, std::less<>> seen;
  // Inside another module's place a qualified type has no test, so an alias that leads to one is
  // refused before anything is rendered. `reaches_qualified` also looks into function parameter
  // and return types, so those refuse the alias too, although `composite` would not have tested
  // them.
  if (contains(visited_, key) || reaches_qualified(*body, *m, seen)) return std::nullopt;
  visited_.push_back(key);
  std::optional<std::string> out;
  if (generic) {
    // Body and arguments may index different texts here, so unlike in `named` they are passed side
    // by side in a `Bundle`. `self` stays empty because an alias has no instance to call back.
    const Bundle b{m, &at, names(*m, generic->type_params), &q.args, {}};
    // `declared` indexes the arguments by parameter position, so the counts must match before it
    // is called.
    if (b.params.size() == q.args.size()) out = declared(*body, b, v);
  } else {
    out = test(*body, *m, v);
  }
  visited_.pop_back();
  return out;
}

// Follows aliases within module `m`, but not into the fields of the records, enums or newtypes
// they name. `seen` holds the aliases already entered, so a cyclic alias ends the walk.
bool Tester::reaches_qualified(const Type& ty, const Place& m, std::set<std::string, std::less<>>& seen) {
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Qualified: return true;
    case TypeKind::Tag::Unit:
    case TypeKind::Tag::Literal: return false;
    case TypeKind::Tag::Record:
      for (const syntax::FieldType& f : ty.kind.get<TypeKind::Record>().value)
        if (reaches_qualified(f.ty, m, seen)) return true;
      return false;
    case TypeKind::Tag::Union:
      for (const Type& t : ty.kind.get<TypeKind::Union>().value)
        if (reaches_qualified(t, m, seen)) return true;
      return false;
    case TypeKind::Tag::Function: {
      const auto& f = ty.kind.get<TypeKind::Function>();
      for (const syntax::FunctionTypeParam& p : f.params)
        if (reaches_qualified(p.ty, m, seen)) return true;
      return reaches_qualified(*f.ret, m, seen);
    }
    case TypeKind::Tag::Named: {
      const auto& n = ty.kind.get<TypeKind::Named>();
      // The arguments are searched before `seen` is consulted: a generic alias met a second time
      // may carry a namespace type it did not have the first time.
      for (const Type& a : n.args)
        if (reaches_qualified(a, m, seen)) return true;
      const std::string_view name = atom(m, n.name.span);
      if (seen.contains(name)) return false;
      const AliasTables& tables = *m.view->alias_tables;
      if (auto a = tables.aliases.find(name); a != tables.aliases.end()) {
        seen.emplace(name);
        return reaches_qualified(*a->second, m, seen);
      }
      if (auto g = tables.generic_aliases.find(name); g != tables.generic_aliases.end()) {
        seen.emplace(name);
        std::optional<Type> body =
            substitute_alias_type_args(g->second->ty, names(m, g->second->type_params), n.args, *m.text);
        // An alias that cannot be substituted counts as reaching nothing; `named` refuses it on
        // its own when the test is built.
        return body && reaches_qualified(*body, m, seen);
      }
      return false;
    }
  }
  return false;
}

// ---- Generic declarations.

void Tester::type_key(const Type& ty, const Place& at, std::string& out) const {
  // An empty list writes nothing, so a plain name is just its spelling. Aliases are not expanded:
  // `Node<Id>` and `Node<int>` get different keys even when `Id` means `int`, which costs a second
  // instance but cannot confuse two types. A function of an int and a variadic string is written
  // `fn(int,...string,)->` and then its return type.
  auto list = [&](const syntax::List<Type>& types, char open, char close) {
    if (types.empty()) return;
    out += open;
    for (size_t i = 0; i < types.size(); ++i) {
      if (i) out += ',';
      type_key(types[i], at, out);
    }
    out += close;
  };
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Named: {
      const auto& n = ty.kind.get<TypeKind::Named>();
      out += atom(at, n.name.span);
      list(n.args, '<', '>');
      return;
    }
    case TypeKind::Tag::Qualified: {
      const auto& q = ty.kind.get<TypeKind::Qualified>();
      out += atom(at, q.ns.span);
      out += '.';
      out += atom(at, q.name.span);
      list(q.args, '<', '>');
      return;
    }
    case TypeKind::Tag::Literal: out += atom(at, ty.span); return;
    case TypeKind::Tag::Unit: out += "()"; return;
    case TypeKind::Tag::Record:
      out += '{';
      for (const syntax::FieldType& f : ty.kind.get<TypeKind::Record>().value) {
        out += atom(at, f.name.span);
        out += ':';
        type_key(f.ty, at, out);
        out += ';';
      }
      out += '}';
      return;
    case TypeKind::Tag::Function: {
      const auto& f = ty.kind.get<TypeKind::Function>();
      out += "fn(";
      for (const syntax::FunctionTypeParam& p : f.params) {
        if (p.variadic) out += "...";
        type_key(p.ty, at, out);
        out += ',';
      }
      out += ")->";
      type_key(*f.ret, at, out);
      return;
    }
    case TypeKind::Tag::Union: list(ty.kind.get<TypeKind::Union>().value, '(', ')'); return;
  }
}

// Searched from the newest, because instances of one declaration can nest. While `Node<Node<int>>`
// is expanded, a `Node<T>` met inside the inner instance means `Node<int>`, and calling the outer
// function there would test the wrong type.
Instance* Tester::innermost(std::string_view module, std::string_view name) {
  for (auto it = instances_.rbegin(); it != instances_.rend(); ++it)
    if (it->module == module && it->name == name) return &*it;
  return nullptr;
}

std::optional<std::string> Tester::call_again(Instance& inst, const std::string& v) {
  // If a collection was crossed since the instance began, the value could contain itself and the
  // generated function would not return. A record with a field `Array<Tree<T>>` begins at 0 and
  // meets itself at 1, so it is refused. An instance that itself began inside an array compares 1
  // with 1 and may be called.
  if (collections_ > inst.collections) return std::nullopt;
  // Set after the refusal above, so the mark stands only when a call is really rendered;
  // `nominal_body` reads it to decide whether a local function is needed.
  inst.called = true;
  return inst.function + "(" + v + ")";
}

// `decl` is untyped and is cast according to `kind`, so the two must be passed as a matching pair.
// `identity` is the id that values carry, while the key and `self` use the name as spelled in the
// declaration.
std::optional<std::string> Tester::nominal(NominalKind kind, const void* decl, std::string_view identity,
                                           const std::optional<std::string>& method_identity,
                                           const syntax::List<Type>& args, const Place& decl_at, const Place& use,
                                           const std::string& v) {
  const syntax::Ident* name = nullptr;
  const syntax::List<syntax::Ident>* params = nullptr;
  switch (kind) {
    case NominalKind::Enum:
      name = &static_cast<const syntax::EnumDecl*>(decl)->name;
      params = &static_cast<const syntax::EnumDecl*>(decl)->type_params;
      break;
    case NominalKind::Record:
      name = &static_cast<const syntax::RecordDecl*>(decl)->name;
      params = &static_cast<const syntax::RecordDecl*>(decl)->type_params;
      break;
    case NominalKind::Newtype:
      name = &static_cast<const syntax::NewtypeDecl*>(decl)->name;
      params = &static_cast<const syntax::NewtypeDecl*>(decl)->type_params;
      break;
  }
  if (params->size() != args.size()) return std::nullopt;
  const std::string decl_name(atom(decl_at, name->span));
  // The using module is part of the key because the same argument spelling can name different
  // types in two modules. In the entry module, `Node<int>` gives an empty module, `Node`, another
  // empty module and `int`, each closed by a NUL.
  std::string key = decl_at.module + '\0' + decl_name + '\0' + use.module + '\0';
  for (const Type& a : args) {
    type_key(a, use, key);
    key += '\0';
  }
  // The whole stack is searched, not just its top, so declarations that lead to each other in turn
  // are caught as well as direct recursion.
  for (Instance& inst : instances_)
    if (inst.key == key) return call_again(inst, v);
  const uint32_t n = counter_++;
  // Indexed by the value of `NominalKind`, so the order here must follow the enum's.
  static constexpr std::string_view kFunction[] = {"__qrn_enum_type_", "__qrn_record_type_", "__qrn_newtype_type_"};
  instances_.push_back(
      Instance{key, decl_at.module, decl_name, std::string(kFunction[static_cast<int>(kind)]) + str(n), collections_});
  const Bundle b{&decl_at, &use, names(decl_at, *params), &args, decl_name};
  depth_ += kInstanceDepth;
  std::optional<std::string> out = nominal_body(kind, decl, identity, method_identity, b, n, v);
  depth_ -= kInstanceDepth;
  // The instance must stay on the stack until the body is rendered, since `nominal_body` takes the
  // function's name and its `called` mark from the top entry.
  instances_.pop_back();
  return out;
}

// Renders the test of the instance on top of the stack. The parts come first: only once they are
// done is it known whether any of them calls the instance again.
std::optional<std::string> Tester::nominal_body(NominalKind kind, const void* decl, std::string_view id,
                                                const std::optional<std::string>& method_identity, const Bundle& b,
                                                uint32_t n, const std::string& v) {
  const std::string ns = str(n), identity = quote(id);
  switch (kind) {
    case NominalKind::Enum: {
      const auto& e = *static_cast<const syntax::EnumDecl*>(decl);
      std::string arms;
      for (const syntax::EnumVariant& variant : e.variants) {
        const size_t k = variant.payload ? variant.payload->size() : 0;
        // The payload count is checked before any payload is indexed, and `&&` stops there on a
        // mismatch, so `payloads[j]` stays in range for a value with too few.
        std::string arm = quote(atom(*b.decl, variant.name.span)) + " if payloads.len() == " + std::to_string(k);
        for (size_t j = 0; j < k; ++j) {
          const std::string p = "__np" + ns + "_" + std::to_string(j);
          std::optional<std::string> t = declared((*variant.payload)[j], b, p);
          if (!t) return std::nullopt;
          arm += " && { let " + p + ": &Value = &payloads[" + std::to_string(j) + "]; " + *t + " }";
        }
        arms += arm + " => true, ";
      }
      // An enum is rendered as a local function whether or not it was called again. A Rust `fn`
      // cannot capture locals, so the value goes in as its parameter, and the body refers to
      // nothing but that parameter and to functions of the enclosing instances, which are visible
      // from nested blocks.
      const std::string f = instances_.back().function, param = "__ne" + ns;
      return "({ fn " + f + "(" + param + ": &Value) -> bool { match " + param +
             " { Value::Enum { enum_id, variant, payloads, .. } if enum_id.as_ref() == " + identity +
             identity_guard(param, id, method_identity) + " => match variant.as_ref() { " + arms +
             "_ => false }, _ => false } } " + f + "(" + v + ") })";
    }
    case NominalKind::Record: {
      const auto& r = *static_cast<const syntax::RecordDecl*>(decl);
      const std::string nr = "__nr" + ns;
      std::string pieces;
      for (const syntax::RecordFieldDecl& field : r.fields) {
        // The fixed name `__nf` can repeat at every level: a nested instance takes it as its
        // argument or binds it to a numbered name before its own closures shadow it. Fields are
        // found by name and a missing one fails, but extra ones are not counted, unlike in a
        // structural record.
        std::optional<std::string> t = declared(field.ty, b, "__nf");
        if (!t) return std::nullopt;
        pieces += std::string(pieces.empty() ? "" : " && ") + nr + "_fields.iter().find(|(n, _)| n.as_ref() == " +
                  quote(atom(*b.decl, field.name.span)) + ").map(|(_, __nf)| " + *t + ").unwrap_or(false)";
      }
      const std::string match = "match " + nr + " { Value::NominalRecord { record_id, fields: " + nr +
                                "_fields, .. } if record_id.as_ref() == " + identity +
                                identity_guard(nr, id, method_identity) + " => { " +
                                (pieces.empty() ? "true" : pieces) + " }, _ => false }";
      // Without a call back the match is placed inline over a bound reference. This choice has to
      // wait until all the fields are rendered, because any of them may have set `called`.
      if (!instances_.back().called) return "({ let " + nr + ": &Value = " + v + "; " + match + " })";
      const std::string& f = instances_.back().function;
      return "({ fn " + f + "(" + nr + ": &Value) -> bool { " + match + " } " + f + "(" + v + ") })";
    }
    case NominalKind::Newtype: {
      const auto& t = *static_cast<const syntax::NewtypeDecl*>(decl);
      const std::string nn = "__nn" + ns, ni = "__ni" + ns;
      std::optional<std::string> base = declared(t.base, b, ni);
      if (!base) return std::nullopt;
      const std::string match = "match " + nn + " { Value::Newtype { newtype_id, inner, .. } if newtype_id.as_ref() == " +
                                identity + identity_guard(nn, id, method_identity) + " => { let " + ni +
                                ": &Value = inner; " + *base + " }, _ => false }";
      // The same choice as for records, made after the base type is rendered.
      if (!instances_.back().called) return "({ let " + nn + ": &Value = " + v + "; " + match + " })";
      const std::string& f = instances_.back().function;
      return "({ fn " + f + "(" + nn + ": &Value) -> bool { " + match + " } " + f + "(" + v + ") })";
    }
  }
  return std::nullopt;
}

// Tests one type from a declaration by the first way that fits: a call back for the declaration
// applied to its own parameters, the argument itself for a bare parameter, a substituted copy
// where one text can read the result, and otherwise a walk through the built-in forms.
std::optional<std::string> Tester::declared(const Type& ty, const Bundle& b, const std::string& v) {
  // The same bounds as in `test`. A type passed on to `test` is counted by both, in depth and in
  // parts.
  if (depth_ >= kMaxTypeDepth || ++parts_ > kMaxParts) return std::nullopt;
  const Place& decl = *b.decl;
  if (const auto* n = ty.kind.get_if<TypeKind::Named>()) {
    const std::string_view name = atom(decl, n->name.span);
    // The declaration's own parameters, one by one: the instance being
    // expanded, met again.
    bool own = name == b.self && !n->args.empty() && n->args.size() == b.params.size();
    // The parameters must stand in their declared order. In `Pair<A, B>` a field of type `Pair<B,
    // A>` is not the same instance: when both are read in one module, `Pair<int, string>` opens
    // `Pair<string, int>`, whose own swapped field is then recognised by its key as the first.
    for (size_t i = 0; own && i < n->args.size(); ++i) {
      const auto* a = n->args[i].kind.get_if<TypeKind::Named>();
      own = a && a->args.empty() && atom(decl, a->name.span) == b.params[i];
    }
    if (own)
      if (Instance* inst = innermost(decl.module, name)) return call_again(*inst, v);
    // The argument is read in the place it was written, not in the declaring module. A parameter
    // with arguments of its own does not match here.
    if (n->args.empty())
      for (size_t i = 0; i < b.params.size(); ++i)
        if (name == b.params[i]) {
          ++depth_;
          std::optional<std::string> out = test((*b.args)[i], *b.use, v);
          --depth_;
          return out;
        }
  }
  // Substitution mixes nodes of the declaration and of the arguments in one type, which is
  // readable only if both index the same text or no argument is put in. Otherwise the parts must
  // be walked one at a time, as below.
  if (decl.module == b.use->module || !type_mentions_params(ty, b.params, *decl.text)) {
    std::optional<Type> bound = substitute_alias_type_args(ty, b.params, *b.args, *decl.text);
    if (!bound) return std::nullopt;
    ++depth_;
    std::optional<std::string> out = test(*bound, decl, v);
    --depth_;
    return out;
  }
  // In an importer's test, `Option<T>` is taken apart here and `T` is then tested as the argument.
  // Another generic record, enum, newtype or alias applied to `T` is not a form `composite` knows,
  // so the type has no test.
  ++depth_;
  std::optional<std::string> out =
      composite(ty, decl, v, [&](const Type& part, const std::string& pv) { return declared(part, b, pv); });
  --depth_;
  return out;
}

}  // namespace

// Gives the deepest bracket nesting of a piece of Rust text, skipping what stands inside double
// quotes: `f(a[0], "((")` gives 2. A closing bracket with nothing open is ignored, so the count
// cannot wrap below zero.
uint32_t rust_nesting(std::string_view text) {
  uint32_t depth = 0, deepest = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// A shape key written into a string kept across lookups: grown by doubling
// and cut to its length at the end, so most keys are written with plain
// copies and no call into the string per atom.
class KeyWriter {
 public:
  // Writing starts at the beginning of the string and overwrites the previous key in place,
  // reusing its storage.
  explicit KeyWriter(std::string& out) : out_(out) {}
  // Until this runs, the string may still have slack or old bytes at its end, so the key must not
  // be read while the writer is alive.
  ~KeyWriter() { out_.resize(size_); }
  KeyWriter(const KeyWriter&) = delete;
  KeyWriter& operator=(const KeyWriter&) = delete;

  void put(const void* bytes, size_t n) {
    // The first byte written to an empty string grows it to 0 + 1 + 64 = 65; later growth at least
    // doubles it.
    if (size_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, size_ + n + 64));
    std::memcpy(out_.data() + size_, bytes, n);
    size_ += n;
  }
  void put(char c) { put(&c, 1); }
  void put_count(size_t n) {
    // The raw bytes of the number go into the key in the machine's own order, which is enough for
    // a key compared only within the running program.
    const uint32_t v = static_cast<uint32_t>(n);
    put(&v, sizeof v);
  }

 private:
  std::string& out_;
  size_t size_ = 0;
};

// Appends the written shape of `ty` to `out`: each node's form, then its
// atoms (each with its length) and its parts (their count first), so two
// shapes that differ anywhere differ in their keys. False when an atom is
// missing or the type nests past what a test is made for: such a type is
// tested afresh, as if no memo were kept.
bool shape_key(const Type& ty, const Text& text, KeyWriter& out, uint32_t depth) {
  // Also ends the recursion for a very deep type. The key is then left half written, and the
  // caller must not use it after a false result.
  if (depth > kMaxTypeDepth) return false;
  out.put(static_cast<char>(ty.kind.tag()));
  auto atom = [&](diag::Span span) {
    const std::optional<std::string_view> t = text.get(span);
    if (!t) return false;
    // The length goes first so that neighbouring atoms cannot run together: `ab` then `c` differs
    // from `a` then `bc`.
    out.put_count(t->size());
    out.put(t->data(), t->size());
    return true;
  };
  auto list = [&](const syntax::List<Type>& types) {
    out.put_count(types.size());
    for (const Type& t : types)
      if (!shape_key(t, text, out, depth + 1)) return false;
    return true;
  };
  switch (ty.kind.tag()) {
    case TypeKind::Tag::Named: {
      const auto& n = ty.kind.get<TypeKind::Named>();
      return atom(n.name.span) && list(n.args);
    }
    case TypeKind::Tag::Qualified: {
      const auto& q = ty.kind.get<TypeKind::Qualified>();
      return atom(q.ns.span) && atom(q.name.span) && list(q.args);
    }
    case TypeKind::Tag::Literal: return atom(ty.span);
    case TypeKind::Tag::Unit: return true;
    case TypeKind::Tag::Record: {
      const auto& fields = ty.kind.get<TypeKind::Record>().value;
      out.put_count(fields.size());
      for (const syntax::FieldType& f : fields)
        if (!atom(f.name.span) || !shape_key(f.ty, text, out, depth + 1)) return false;
      return true;
    }
    case TypeKind::Tag::Function: {
      const auto& f = ty.kind.get<TypeKind::Function>();
      out.put_count(f.params.size());
      for (const syntax::FunctionTypeParam& p : f.params) {
        out.put(p.variadic ? 'v' : 'p');
        if (!shape_key(p.ty, text, out, depth + 1)) return false;
      }
      return shape_key(*f.ret, text, out, depth + 1);
    }
    case TypeKind::Tag::Union: return list(ty.kind.get<TypeKind::Union>().value);
  }
  return false;
}

// The value text a test is rendered over to be kept: a control character,
// which no other part of a test holds (the source text a test spells is
// quoted, and quoting escapes every control character), so each one in the
// rendered text is a place the value text goes.
constexpr char kValueMark = '\x01';

}  // namespace

// Returns the test of `ty` with the value text cut out, or null when the type has none. Refusals
// are remembered like results, so a type without a test is not worked out again. The result points
// into the memo and lasts until the memo is cleared or, for a type without a key, replaced.
const GuardTests::Rendered* guard_test_rendering(const syntax::Type& ty, const Emitter& e, GuardTests& memo) {
  const Aliases& view = e.view();
  // A shape's meaning depends on these tables, so a memo made under other tables cannot be used.
  // They are compared by address, which is sound because the memo holds them and no new table can
  // take a held one's address.
  const void* const tables[] = {view.alias_tables.get(), view.enums.get(),  view.records.get(),
                                view.newtypes.get(),     view.schema.get(), view.origins.get()};
  bool same = memo.tables.size() == std::size(tables) && memo.type_ctx == view.type_ctx &&
              memo.text == &e.text_table() && memo.body_flag == view.body_flag &&
              memo.module_name == view.module_name && memo.type_params == view.type_params;
  for (size_t i = 0; same && i < std::size(tables); ++i) same = memo.tables[i].get() == tables[i];
  if (!same) {
    ++memo.generation;
    // `named` points at entries of `tests`, so the two have to be cleared together.
    memo.tests.clear();
    memo.named.clear();
    memo.tables = {view.alias_tables, view.enums, view.records, view.newtypes, view.schema, view.origins};
    memo.type_ctx = view.type_ctx;
    memo.text = &e.text_table();
    memo.body_flag = view.body_flag;
    memo.module_name = view.module_name;
    memo.type_params = view.type_params;
  }
  // A plain name is most parameters' type: such a shape is found by the
  // name alone among the few a module writes.
  std::optional<std::string_view> plain;
  if (const auto* n = ty.kind.get_if<TypeKind::Named>(); n && n->args.empty()) {
    plain = e.text_table().get(n->name.span);
    if (plain)
      for (const auto& [name, rendered] : memo.named)
        if (name.size() == plain->size() && name == *plain) return rendered->tested ? rendered : nullptr;
  }
  bool keyed;
  {
    // The block ends the writer before the key is looked up, since the string gets its true length
    // only when the writer is destroyed.
    KeyWriter key(memo.key);
    keyed = shape_key(ty, e.text_table(), key, 0);
  }
  // Once the list of plain names is full, further ones are still found through their shape key,
  // just less directly.
  auto remember = [&](const GuardTests::Rendered& r) {
    if (plain && memo.named.size() < GuardTests::kNamed) memo.named.emplace_back(*plain, &r);
    return r.tested ? &r : nullptr;
  };
  if (keyed)
    if (auto it = memo.tests.find(std::string_view(memo.key)); it != memo.tests.end()) return remember(it->second);
  GuardTests::Rendered fresh;
  // Numbering starts from zero so that the kept text depends on the type alone and not on how many
  // tests were rendered before it.
  uint32_t counter = 0;
  std::optional<std::string> test = type_test(ty, std::string_view(&kValueMark, 1), counter, e);
  if (test) {
    fresh.tested = true;
    fresh.text.reserve(test->size());
    const std::string_view t = *test;
    // Removes the marks and notes where they stood, as offsets into the text without them. Two
    // calls `f(v) && g(v)` are kept as `f() && g()` with cuts 2 and 9. After the last mark `find`
    // returns `npos`, and `substr` then takes all that is left.
    for (size_t from = 0;;) {
      const size_t mark = t.find(kValueMark, from);
      fresh.text.append(t.substr(from, mark - from));
      if (mark == std::string_view::npos) break;
      fresh.cuts.push_back(static_cast<uint32_t>(fresh.text.size()));
      from = mark + 1;
    }
  }
  if (keyed) return remember(memo.tests.emplace(memo.key, std::move(fresh)).first->second);
  // There is one slot for types without a key, so the next such type overwrites it and the
  // returned pointer must be used before then.
  memo.unkeyed = std::move(fresh);
  return memo.unkeyed.tested ? &memo.unkeyed : nullptr;
}

bool guard_type_test(const syntax::Type& ty, std::string_view value, const Emitter& e, GuardTests& memo,
                     std::string& out) {
  // On failure `out` is left as it was, so the caller can refuse the type without undoing
  // anything.
  const GuardTests::Rendered* r = guard_test_rendering(ty, e, memo);
  if (!r) return false;
  size_t from = 0;
  // Copies the text up to each cut and puts the value there. Cuts are in rising order, and a test
  // without any cut is copied whole by the last append.
  for (uint32_t cut : r->cuts) {
    out.append(r->text, from, cut - from);
    out += value;
    from = cut;
  }
  out.append(r->text, from);
  return true;
}

// `counter` is advanced for the locals used, even when the result is empty, so names in tests
// rendered later with the same counter do not clash. `value` may appear several times in the text
// and should be a cheap expression without side effects.
std::optional<std::string> type_test(const syntax::Type& ty, std::string_view value, uint32_t& counter,
                                     const Emitter& e, const Scope* scope) {
  // Kept as a local that outlives the tester, and passed to it both as its site and as the
  // starting place, which is how `qualified` recognises types written at the site itself.
  const Place site{&e.text_table(), &e.view(), e.view().module_name};
  Tester t(counter, scope, site);
  return t.test(ty, site, std::string(value));
}

}  // namespace quarn::emit
