// The runtime type test behind typed patterns (`x: T`): whether a value
// belongs to a written type, with aliases, generic nominal declarations and
// qualified names resolved against what the run has registered.
//
// A generic declaration is tested by walking the value (`x: Node<int>` over
// a long list visits every node), so the test never recurses: it keeps its
// pending goals on a work stack of its own. An array, map or set met again
// under the same type node and type bindings while it is still being tested
// counts as belonging (the value holds itself); type bindings are kept in a
// canonical, shared form so that a walk down a generic declaration meets the
// same bindings at every level. For values without cycles nothing changes.
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <variant>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/value_payloads.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;
using value::ValueTag;

// The pieces of one type test, named only here.
namespace type_test {

// What the type parameters of one generic instantiation or alias application
// stand for: each name is bound to a type written elsewhere, to be tested in
// its own module and under its own bindings.
struct TypeEnv;
// `ty` is only a node: its names are spans into the text of `code`, and parameters in it are
// looked up in `env`. The three must therefore travel together.
struct TypeBinding {
  std::string_view name;
  const Type* ty;
  ModuleCode* code;
  const TypeEnv* env;
  // Comparing `env` by address is enough, because `intern` gives equal lists of bindings one
  // address.
  auto key() const { return std::tuple(name, ty, static_cast<const void*>(code), static_cast<const void*>(env)); }
};
struct TypeEnv {
  std::vector<TypeBinding> entries;
  const TypeBinding* find(std::string_view name) const {
    for (const TypeBinding& b : entries)
      if (b.name == name) return &b;
    return nullptr;
  }
};

// One question still to be answered: does `v` belong to `ty`, read in the text of `code` and under
// the bindings of `env`? A null `env` means that no parameters are bound.
struct Goal {
  const Type* ty;
  ModuleCode* code;
  Value v;
  const TypeEnv* env;
};

// The walk also says what a node's `list` points to: a list of types for Members and Payloads, a
// list of field types for RecordFields, a record declaration for DeclFields, one type for Single.
// Elements and Entries use `elem` instead.
enum class Walk : uint8_t { Members, RecordFields, Elements, Entries, Payloads, DeclFields, Single };

// One composite test in progress: its parts are tested one by one, and the
// first part that decides (false for "all", true for "any") decides it.
struct Node {
  explicit Node(Walk w) : walk(w) {}
  Walk walk;
  bool any = false;
  // Index of the next part to hand out. It is raised before that part is tested, so `next ==
  // count` means the last part is out, not that it has been decided.
  uint32_t next = 0;
  uint32_t count = 0;
  const void* list = nullptr;
  // Elements uses the first only. Entries alternates between the two, the first for even parts and
  // the second for odd ones.
  const Type* elem[2] = {nullptr, nullptr};
  ModuleCode* code = nullptr;
  const TypeEnv* env = nullptr;
  Value v{};
  // What few nodes need, boxed to keep the deep stacks of a walk small.
  struct Extra {
    std::vector<Value> parts;  // a set's elements, or a map's keys and values in turn
    std::optional<std::pair<const ModuleCode*, std::string_view>> alias;  // popped when done
    std::optional<std::tuple<const void*, const Type*, const TypeEnv*>> cycle;  // left when done
  };
  // Null also tells `advance` that the node has nothing to undo and may leave the stack early.
  std::unique_ptr<Extra> extra{};
  Extra& more() {
    if (!extra) extra = std::make_unique<Extra>();
    return *extra;
  }
};

// The return value says whether the name is built in, and `out` receives the answer of the test.
// For `int` against a string it returns true and sets `out` to false; for an unknown name `out` is
// left alone.
bool builtin_kind_test(std::string_view name, const Value& v, bool* out) {
  static const std::pair<std::string_view, ValueTag> scalars[] = {
      {"int", ValueTag::Int},       {"float", ValueTag::Float},         {"string", ValueTag::Str},
      {"bool", ValueTag::Bool},     {"Path", ValueTag::Path},           {"Date", ValueTag::Date},
      {"URL", ValueTag::Url},       {"Bytes", ValueTag::Bytes},         {"ByteBuffer", ValueTag::ByteBuffer},
      {"Regex", ValueTag::Regex},   {"Match", ValueTag::RegexMatch},    {"BigInt", ValueTag::BigInt},
      {"Decimal", ValueTag::Decimal}, {"JSONValue", ValueTag::Json},    {"TOMLValue", ValueTag::Toml},
      {"template", ValueTag::Template}, {"File", ValueTag::Resource},     {"range", ValueTag::Range},
  };
  for (const auto& [n, tag] : scalars)
    if (n == name) {
      *out = v.is(tag);
      return true;
    }
  if (name == "RoundingMode") {
    *out = v.is(ValueTag::Enum) && v.as_enum().enum_id.view() == "RoundingMode";
    return true;
  }
  return false;
}

// The unit value only fills the parameter; the answer about it is dropped.
bool is_builtin_name(std::string_view name) {
  bool unused = false;
  return builtin_kind_test(name, Value::unit(), &unused);
}

// The literal type written as `text` admits `v`.
bool literal_admits(std::string_view text, const Value& v) {
  // The value's tag decides how the text is read, so the literal `1` admits both the int 1 and the
  // float 1.0, while the text `"1"` fails for an int at its quote.
  switch (v.tag()) {
    case ValueTag::Int: {
      std::string_view t = text;
      bool negative = false;
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
      }
      if (t.empty()) return false;
      // Accumulated as a negative number so that the most negative int parses.
      int64_t n = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return false;
        // Tests for overflow before the step. With n at -922337203685477580, the digit 8 gives
        // exactly INT64_MIN and passes; for the digit 9 the bound is -922337203685477579, so the
        // text is refused.
        if (n < (INT64_MIN + (c - '0')) / 10) return false;
        n = n * 10 - (c - '0');
      }
      if (!negative) {
        // 9223372036854775808 without a minus sign has no int64 counterpart, and negating
        // INT64_MIN would overflow.
        if (n == INT64_MIN) return false;
        n = -n;
      }
      return n == v.as_int();
    }
    case ValueTag::Float: {
      std::string_view t = text;
      // `from_chars` accepts a leading minus but no plus.
      if (!t.empty() && t[0] == '+') t.remove_prefix(1);
      double d = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // The whole text must be used up: without the check on `end`, `1.5x` would read as 1.5.
      return ec == std::errc() && end == t.data() + t.size() && d == v.as_float();
    }
    // Compares what lies between the first and last characters, the quotes. The size test comes
    // first so that `size() - 2` cannot wrap.
    case ValueTag::Str: return text.size() >= 2 && text.substr(1, text.size() - 2) == v.as_str();
    case ValueTag::Bool: return text == (v.as_bool() ? "true" : "false");
    case ValueTag::Null: return text == "null";
    default: return false;
  }
}

}  // namespace type_test

using namespace type_test;

// The state of one outermost type test.
struct TypeTester {
  TypeTester(Machine& machine, Span at) : m(machine), span(at) {}
  Machine& m;
  Span span;
  // A deque, because `interned`, goals, nodes and other bindings hold pointers to its elements,
  // and adding at the end must not move them.
  std::deque<TypeEnv> envs;
  std::map<std::vector<std::tuple<std::string_view, const Type*, const void*, const void*>>, const TypeEnv*> interned;
  // How many undecided nodes expand each alias, keyed by the module and name of its declaration.
  // `expand_alias` raises the count and `finish` lowers it, dropping the entry at zero.
  std::map<std::pair<const ModuleCode*, std::string_view>, uint32_t> alias_stack;
  // The arrays, maps and sets being tested right now, each with its type node and bindings. An
  // entry lives exactly as long as the node that `container` pushed for it.
  std::set<std::tuple<const void*, const Type*, const TypeEnv*>> in_progress;
  std::deque<Node> nodes;  // a deque: a deep walk never moves the nodes it holds

  // Either a decision, a fault, or a goal to test next.
  using Outcome = std::variant<bool, RtError, Goal>;

  // Valid only for a span that comes from the text of this same module; each type node is paired
  // with its module for that reason.
  static std::string_view text(const ModuleCode* code, Span s) { return code->src.substr(s.lo, s.hi - s.lo); }

  // Equal lists of bindings give the same pointer, which is what lets `in_progress` compare
  // environments by address. An empty list gives null, the same as having no bindings.
  const TypeEnv* intern(std::vector<TypeBinding> entries) {
    if (entries.empty()) return nullptr;
    std::vector<std::tuple<std::string_view, const Type*, const void*, const void*>> key;
    // The key is built before `entries` is moved into the new environment below.
    for (const TypeBinding& b : entries) key.push_back(b.key());
    auto [it, fresh] = interned.try_emplace(std::move(key), nullptr);
    if (fresh) {
      envs.push_back(TypeEnv{std::move(entries)});
      it->second = &envs.back();
    }
    return it->second;
  }


  // Binds `params` (written in `decl_code`) to the use-site `args`. An
  // argument that is itself a bound parameter is bound to what that stands
  // for, which keeps the bindings of a walk down a declaration the same.
  const TypeEnv* instantiate(const List<Ident>& params, ModuleCode* decl_code, const List<Type>& args,
                             ModuleCode* use_code, const TypeEnv* use_env) {
    // Take `Node<T>` with a field `next: Node<T>`, tested as `Node<int>`. The first level binds T
    // to `int`. At `next` the argument T is replaced by that same binding, so `intern` returns the
    // same environment. Binding T to "T in the level above" would make a new environment at every
    // level, and a value that holds itself would never be recognised.
    std::vector<TypeBinding> entries;
    // Indexes `args` by the parameters, so the caller must have compared the two counts first, as
    // `arity` and `expand_alias` do.
    for (size_t i = 0; i < params.size(); ++i) {
      TypeBinding b{text(decl_code, params[i].span), &args[i], use_code, use_env};
      if (const auto* named = args[i].kind.get_if<TypeKind::Named>(); named && named->args.empty() && use_env) {
        std::string_view n = text(use_code, named->name.span);
        // Built-in and declared names win over a bound parameter of the same name, in the order
        // `named` uses. The two must agree, or an argument would mean one type here and another
        // when tested.
        if (!is_builtin_name(n) && nominal(n, use_code).empty())
          if (const TypeBinding* bound = use_env->find(n)) {
            b.ty = bound->ty;
            b.code = bound->code;
            b.env = bound->env;
          }
      }
      entries.push_back(b);
    }
    return intern(std::move(entries));
  }

  static Node node(Walk walk, const void* list, size_t count, ModuleCode* code, const TypeEnv* env, const Value& v,
                   bool any = false) {
    Node n(walk);
    n.any = any;
    n.list = list;
    n.count = static_cast<uint32_t>(count);
    n.code = code;
    n.env = env;
    n.v = v;
    return n;
  }

  // A node without parts is decided at once: the record type with no fields is true for a record
  // with no fields. Anything kept in `extra` must be set before this call, since `advance` may
  // already drop a node that has none.
  Outcome push(Node n) {
    nodes.push_back(std::move(n));
    return advance();
  }

  // The next part of the top node, or its decision when none is left.
  Outcome advance() {
    // Needs a node on the stack. Each call hands out one part, and `run` comes back for the next
    // once that part is decided without settling the node.
    Node& n = nodes.back();
    while (n.next < n.count) {
      std::optional<Goal> g = part(n, n.next++);
      if (!g) {
        if (!n.any) return finish(false);  // a missing field
        continue;
      }
      // The last part decides the node: without anything to undo, the node
      // leaves now, so a walk down a chain keeps a flat stack.
      if (n.next == n.count && !n.extra) nodes.pop_back();
      // The node may be gone by now, so only the goal is touched; it carries its own value, module
      // and bindings.
      return std::move(*g);
    }
    // No part was decisive: "all" then holds and "any" fails.
    return finish(!n.any);
  }

  // Every node with an `extra` must leave through here, as this takes back its alias count and its
  // cycle entry. The reference `n` is dead after the pop, so both come first.
  Outcome finish(bool decided) {
    Node& n = nodes.back();
    if (n.extra && n.extra->alias)
      if (auto it = alias_stack.find(*n.extra->alias); it != alias_stack.end() && --it->second == 0)
        alias_stack.erase(it);
    // Erased as soon as the container is decided, so one that is merely shared, and met again
    // beside itself and not inside itself, is tested again in full.
    if (n.extra && n.extra->cycle) in_progress.erase(*n.extra->cycle);
    nodes.pop_back();
    return decided;
  }

  // Turns part `i` into a goal under the node's module and bindings. Nothing comes back when the
  // value lacks the named field, which `advance` takes as false.
  std::optional<Goal> part(const Node& n, uint32_t i) {
    switch (n.walk) {
      case Walk::Members: return Goal{&(*static_cast<const List<Type>*>(n.list))[i], n.code, n.v, n.env};
      case Walk::RecordFields: {
        const FieldType& ft = (*static_cast<const List<FieldType>*>(n.list))[i];
        const Value* got = n.v.as_record().find(text(n.code, ft.name.span));
        if (!got) return std::nullopt;
        return Goal{&ft.ty, n.code, *got, n.env};
      }
      case Walk::Elements: return Goal{n.elem[0], n.code, n.v.array_items()[i], n.env};
      // For a map, part 0 is the first key and part 1 its value, tested against `elem[0]` and
      // `elem[1]`.
      case Walk::Entries: return Goal{n.elem[i % 2], n.code, n.extra->parts[i], n.env};
      case Walk::Payloads:
        return Goal{&(*static_cast<const List<Type>*>(n.list))[i], n.code, n.v.as_enum().payloads[i], n.env};
      case Walk::DeclFields: {
        const RecordFieldDecl& fd = static_cast<const RecordDecl*>(n.list)->fields[i];
        const Value* got = n.v.nominal_field(text(n.code, fd.name.span));
        if (!got) return std::nullopt;
        return Goal{&fd.ty, n.code, *got, n.env};
      }
      case Walk::Single: return Goal{static_cast<const Type*>(n.list), n.code, n.v, n.env};
    }
    return std::nullopt;
  }

  Outcome container(Goal& g, const Node& shape, std::vector<Value> parts, uint32_t count) {
    // The address of the collection itself identifies it, not that of the `Value` at hand, which
    // is a different object each time the walk comes round.
    const void* cell = g.v.is(ValueTag::Array) ? static_cast<const void*>(&g.v.array_items())
                       : g.v.is(ValueTag::Map) ? static_cast<const void*>(&g.v.as_map())
                                               : static_cast<const void*>(&g.v.set_items());
    auto key = std::tuple(cell, g.ty, g.env);
    // Say a `Node<int>` has a field `kids: Array<Node<T>>` whose array holds that same node. On
    // the second visit the array, type node and bindings all match, and true leaves the decision
    // to the other parts still being tested.
    if (in_progress.contains(key)) return true;
    in_progress.insert(key);
    Node n(shape.walk);
    n.elem[0] = shape.elem[0];
    n.elem[1] = shape.elem[1];
    n.code = g.code;
    n.env = g.env;
    n.v = g.v;
    n.more().parts = std::move(parts);
    n.count = count;
    // Set before the push: the entry has to keep the node on the stack until its last part is
    // decided, or nothing would erase the key.
    n.more().cycle = key;
    return push(std::move(n));
  }

  // Takes one step only: it decides, faults, or names the next goal, pushing a node where there
  // are several parts. Depth therefore grows in `nodes` and not on the call stack.
  Outcome expand(Goal& g) {
    const TypeKind& k = g.ty->kind;
    switch (k.tag()) {
      case TypeKind::Tag::Unit: return g.v.is(ValueTag::Unit);
      case TypeKind::Tag::Union: {
        const auto& members = k.get<TypeKind::Union>().value;
        return push(node(Walk::Members, &members, members.size(), g.code, g.env, g.v, true));
      }
      case TypeKind::Tag::Record: {
        const auto& fields = k.get<TypeKind::Record>().value;
        // With the counts equal, finding every written field also rules out extra ones: a record
        // with x and y does not belong to a type with x alone.
        if (!g.v.is(ValueTag::Record) || g.v.as_record().fields.size() != fields.size()) return false;
        return push(node(Walk::RecordFields, &fields, fields.size(), g.code, g.env, g.v));
      }
      case TypeKind::Tag::Function: {
        const auto& params = k.get<TypeKind::Function>().params;
        // Only argument counts are compared, not parameter or result types. A type with two
        // parameters admits a function that takes 1 to 3. If the second is variadic, the function
        // must have no upper limit and need at most 1.
        std::optional<value::ArityRange> shape = callable_shape(g.v);
        if (!shape) return false;
        const size_t count = params.size();
        if (count > 0 && params.back().variadic) return !shape->max && shape->min <= count - 1;
        return shape->min <= count && (!shape->max || count <= *shape->max);
      }
      case TypeKind::Tag::Literal: return literal_admits(text(g.code, g.ty->span), g.v);
      case TypeKind::Tag::Named: return named(g);
      case TypeKind::Tag::Qualified: return qualified(g);
    }
    return false;
  }

  // The declaration `name` denotes in the text of `code`, whose type it is
  // (an imported alias's body, a function of another module, ...).
  NominalRef nominal(std::string_view name, const ModuleCode* code) {
    // An empty result means that the name is not a declared type here, and `named` goes on to its
    // other meanings.
    if (!code || code->nominals.empty()) return {};
    auto it = code->nominals.find(m.intern(name));
    return it == code->nominals.end() ? NominalRef{} : it->second;
  }

  // The order settles which meaning of a name wins: built-in, declared type, bound parameter,
  // alias, then a type parameter from the machine. With arguments it is container, generic
  // declaration, alias.
  Outcome named(Goal& g) {
    const auto& t = g.ty->kind.get<TypeKind::Named>();
    std::string_view name = text(g.code, t.name.span);
    const List<Type>& args = t.args;
    if (args.empty()) {
      if (bool yes = false; builtin_kind_test(name, g.v, &yes)) return yes;
      const NominalRef found = nominal(name, g.code);
      // Without arguments the identity alone decides, and the fields or payloads are not walked.
      if (found.e) return is_enum_of(g.v, found.e->id_text);
      if (found.r) return is_record_of(g.v, found.r->id);
      if (found.n) return is_newtype_of(g.v, found.n->id);
      // The test moves to the module and bindings where the argument was written, since its spans
      // mean nothing in the text of this one.
      if (g.env)
        if (const TypeBinding* b = g.env->find(name)) return Goal{b->ty, b->code, std::move(g.v), b->env};
    } else {
      if (auto c = container(g, name, args)) return std::move(*c);
      const NominalRef found = nominal(name, g.code);
      if (const auto* e = found.e; e && e->decl) return enum_decl(g, e->decl, e->code, e->id_text, args);
      if (const auto* r = found.r; r && r->decl) return record_decl(g, r->decl, r->code, r->id, args);
      if (const auto* n = found.n; n && n->decl) return newtype_decl(g, n->decl, n->code, n->id, args);
    }
    if (std::optional<Machine::AliasInfo> alias = m.lookup_alias(g.code, name))
      return expand_alias(g, name, *alias, args);
    // A parameter found only by name, with no type bound to it, admits every value.
    if (args.empty() && !m.type_params_.empty() && m.type_params_.back().first) {
      const ModuleCode* code = m.type_params_.back().second;
      for (const Ident& p : *m.type_params_.back().first)
        if (text(code, p.span) == name) return true;
    }
    // An unresolved name faults instead of answering false, so it ends the whole test and no other
    // member of a union is tried.
    return fault(value::codes::GUARD_UNIMPLEMENTED, str_cat({"type pattern over `", name, "` lands in a later slice of this phase"}),
                 span);
  }

  // Nothing comes back when the name and argument count fit no built-in container; `Option` with
  // two arguments, say, goes on to declarations and aliases.
  std::optional<Outcome> container(Goal& g, std::string_view name, const List<Type>& args) {
    const Value& v = g.v;
    if (name == "Option" && args.size() == 1) {
      if (v.is(ValueTag::None)) return Outcome(true);
      if (!v.is(ValueTag::Some)) return Outcome(false);
      return Outcome(Goal{&args[0], g.code, v.inner(), g.env});
    }
    if (name == "Result" && args.size() == 2) {
      if (v.is(ValueTag::Ok)) return Outcome(Goal{&args[0], g.code, v.inner(), g.env});
      if (v.is(ValueTag::Err)) return Outcome(Goal{&args[1], g.code, v.inner(), g.env});
      return Outcome(false);
    }
    if (name == "Array" && args.size() == 1) {
      if (!v.is(ValueTag::Array)) return Outcome(false);
      Node shape{Walk::Elements};
      shape.elem[0] = &args[0];
      return container(g, shape, {}, static_cast<uint32_t>(v.array_items().size()));
    }
    if (name == "Set" && args.size() == 1) {
      if (!v.is(ValueTag::Set)) return Outcome(false);
      std::vector<Value> items = v.set_items().values();
      Node shape{Walk::Entries};
      shape.elem[0] = shape.elem[1] = &args[0];
      // Counted before the call, because the order in which arguments are evaluated is not fixed
      // and the move could empty the vector first.
      const auto count = static_cast<uint32_t>(items.size());
      return container(g, shape, std::move(items), count);
    }
    if (name == "Map" && args.size() == 2) {
      if (!v.is(ValueTag::Map)) return Outcome(false);
      std::vector<Value> parts;
      // Lays the map out flat: a to 1 and b to 2 become a, 1, b, 2, which makes a count of 4,
      // twice the number of entries.
      for (auto& [key, value] : v.as_map().pairs()) {
        parts.push_back(std::move(key));
        parts.push_back(std::move(value));
      }
      Node shape{Walk::Entries};
      shape.elem[0] = &args[0];
      shape.elem[1] = &args[1];
      const auto count = static_cast<uint32_t>(parts.size());
      return container(g, shape, std::move(parts), count);
    }
    return std::nullopt;
  }

  std::optional<RtError> arity(const List<Ident>& params, const List<Type>& args) {
    if (params.size() == args.size()) return std::nullopt;
    return fault(value::codes::GUARD_UNIMPLEMENTED,
                 str_cat({"generic nominal type takes ", std::to_string(params.size()), " type argument(s), found ",
                          std::to_string(args.size())}),
                 span);
  }

  // Whether `v` is a value of the declaration whose identity text is `id`.
  bool is_enum_of(const Value& v, const value::Text& id) const {
    return v.is(ValueTag::Enum) && m.same_identity(v.as_enum().enum_id, id);
  }
  bool is_record_of(const Value& v, const value::Text& id) const {
    return v.is(ValueTag::NominalRecord) && m.same_identity(v.as_nominal().record_id, id);
  }
  bool is_newtype_of(const Value& v, const value::Text& id) const {
    return v.is(ValueTag::Newtype) && m.same_identity(v.as_newtype().newtype_id, id);
  }

  Outcome enum_decl(Goal& g, const EnumDecl* decl, ModuleCode* code, const value::Text& id, const List<Type>& args) {
    if (!is_enum_of(g.v, id)) return false;
    // Checked after the identity, so a value of another declaration is simply false, even where
    // the written argument count is wrong.
    if (auto e = arity(decl->type_params, args)) return std::move(*e);
    // Parameter names are read from the declaring module and the arguments from the module of the
    // pattern.
    const TypeEnv* env = instantiate(decl->type_params, code, args, g.code, g.env);
    const auto& data = g.v.as_enum();
    for (const syntax::EnumVariant& variant : decl->variants) {
      if (text(code, variant.name.span) != data.variant.view()) continue;
      // A variant declared without a payload admits only a value that carries none.
      if (!variant.payload) return data.payloads.empty();
      if (variant.payload->size() != data.payloads.size()) return false;
      return push(node(Walk::Payloads, &*variant.payload, data.payloads.size(), code, env, g.v));
    }
    return false;
  }

  Outcome record_decl(Goal& g, const RecordDecl* decl, ModuleCode* code, const value::Text& id,
                      const List<Type>& args) {
    if (!is_record_of(g.v, id)) return false;
    if (auto e = arity(decl->type_params, args)) return std::move(*e);
    const TypeEnv* env = instantiate(decl->type_params, code, args, g.code, g.env);
    // The field types are read in the declaring module and under the new bindings, not those of
    // the pattern.
    return push(node(Walk::DeclFields, decl, decl->fields.size(), code, env, g.v));
  }

  Outcome newtype_decl(Goal& g, const NewtypeDecl* decl, ModuleCode* code, const value::Text& id,
                       const List<Type>& args) {
    if (!is_newtype_of(g.v, id)) return false;
    if (auto e = arity(decl->type_params, args)) return std::move(*e);
    const TypeEnv* env = instantiate(decl->type_params, code, args, g.code, g.env);
    // A single part needs no node, so newtypes over newtypes leave the stack as it is.
    return Goal{&decl->base, code, g.v.as_newtype().inner, env};
  }

  Outcome expand_alias(Goal& g, std::string_view name, const Machine::AliasInfo& alias, const List<Type>& args) {
    // Keyed by the declared name and module, not by the name used in the pattern, so two ways of
    // reaching one alias share an entry. `name` serves the messages only.
    auto key = std::pair<const ModuleCode*, std::string_view>(alias.code, text(alias.code, alias.decl->name.span));
    if (alias_stack.contains(key))
      return fault(value::codes::GUARD_TYPE, str_cat({"type alias `", name, "` is recursive (§3)"}), span);
    const List<Ident>& params = alias.decl->type_params;
    if (params.size() != args.size())
      return fault(value::codes::GUARD_TYPE,
                   str_cat({"`", name, "` takes ", std::to_string(params.size()), " type argument(s), found ",
                            std::to_string(args.size())}),
                   span);
    ++alias_stack[key];
    Node n = node(Walk::Single, &alias.decl->ty, 1, alias.code, instantiate(params, alias.code, args, g.code, g.env),
                  g.v);
    // This keeps the one-part node on the stack until its body is decided, so that `finish` can
    // lower the count raised above.
    n.more().alias = key;
    return push(std::move(n));
  }

  Outcome qualified(Goal& g) {
    const auto& t = g.ty->kind.get<TypeKind::Qualified>();
    std::string_view ns = text(g.code, t.ns.span);
    std::string_view name = text(g.code, t.name.span);
    const Binding* b = m.lookup(m.intern(ns));
    if (!b || !b->value.is(ValueTag::Namespace))
      return fault(value::codes::GUARD_TYPE, str_cat({"`", ns, "` is not a namespace binding (§17)"}), span);
    // A namespace value holds the name of its module as its string.
    std::string_view module = b->value.as_str();
    auto code = m.module_codes_.find(module);
    if (code == m.module_codes_.end())
      return fault(value::codes::GUARD_UNIMPLEMENTED, str_cat({"module `", module, "` is not part of this run"}), span);
    if (auto own = code->second->declared.find(m.intern(name)); own != code->second->declared.end()) {
      const NominalRef& defs = own->second;
      if (t.args.empty()) {
        if (defs.e) return is_enum_of(g.v, defs.e->id_text);
        if (defs.r) return is_record_of(g.v, defs.r->id);
        if (defs.n) return is_newtype_of(g.v, defs.n->id);
      }
      auto exports = m.module_exports.find(module);
      if (exports != m.module_exports.end() && exports->second.contains(name)) {
        if (defs.e) return enum_decl(g, defs.e->decl, defs.e->code, defs.e->id_text, t.args);
        if (defs.r) return record_decl(g, defs.r->decl, defs.r->code, defs.r->id, t.args);
        if (defs.n) return newtype_decl(g, defs.n->decl, defs.n->code, defs.n->id, t.args);
      }
    }
    // A private alias is passed over like an unknown name and ends in the same fault.
    if (auto table = m.source_aliases_.find(code->second); table != m.source_aliases_.end())
      if (auto a = table->second.find(name); a != table->second.end() && a->second.exported)
        return expand_alias(g, name, a->second, t.args);
    return fault(value::codes::GUARD_TYPE, str_cat({"`", name, "` is not an exported type of `", ns, "` (§17)"}), span);
  }

  static std::optional<value::ArityRange> callable_shape(const Value& v);

  Expected<bool, RtError> run(Goal first) {
    Outcome o = std::move(first);
    for (;;) {
      if (auto* g = std::get_if<Goal>(&o)) {
        o = expand(*g);
        continue;
      }
      if (auto* e = std::get_if<RtError>(&o)) return unexpected(std::move(*e));
      bool decided = std::get<bool>(o);
      // Hand the decision to the nodes waiting for it.
      for (;;) {
        if (nodes.empty()) return decided;
        // False decides an "all" node and true an "any" node, which is just when the answer equals
        // `any`. The node leaves and its decision goes on to the one below, until a node needs
        // another part or the stack is empty.
        if (decided == nodes.back().any) {
          o = finish(decided);
          decided = std::get<bool>(o);
          continue;
        }
        // The answer settled nothing, so the node gives its next part, or its own decision if none
        // is left; the outer loop handles either.
        o = advance();
        break;
      }
    }
  }
};

std::optional<value::ArityRange> TypeTester::callable_shape(const Value& v) {
  // A composed value takes the arguments of its first part, which may be composed as well, so the
  // walk goes down to a builtin or closure.
  const Value* f = &v;
  while (f->is(ValueTag::Composed)) f = &f->as_composed().first;
  if (f->is(ValueTag::Builtin)) return value::arity_range(f->builtin_kind());
  if (f->is(ValueTag::Closure)) return closure_arity(*f);
  return std::nullopt;
}

// Each outer test has its own tester, so bindings, alias counts and cycle entries do not carry
// over to the next, even after a fault leaves nodes on the stack.
Expected<bool, RtError> Machine::type_matches(const Type& ty, ModuleCode* code, const Value& v, Span span) {
  TypeTester t(*this, span);
  return t.run(Goal{&ty, code, v, nullptr});
}

}  // namespace quarn::interp
