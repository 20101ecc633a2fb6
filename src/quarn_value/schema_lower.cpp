// Schema lowering and default folding. Type arguments are substituted
// lazily: a parameter maps to the argument's syntax together with the
// environment it was written in, and is lowered only where the body uses it,
// in that environment, so a parameter never captures a name of the caller and
// an unused argument is never lowered. Instance keys of the declarations
// being expanded catch recursion; a resolution guard cuts parameter cycles.
// Recursion follows the nesting of the written types and at most
// STRUCT_DEPTH open expansions.
#include "quarn_value/schema_lower.h"

#include <charconv>
#include <memory>

#include "quarn_value/arith.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"
#include "quarn_value/message.h"

namespace quarn::value {

namespace {

using detail::cat;
using Lowered = Expected<SchemaRef, std::string>;
using KeyText = Expected<std::string, std::string>;

// Turns written type syntax into a schema tree and folds constant default expressions into values.
// `schema_of` starts `lower`, which builds the plain shapes itself and sends names to
// `lower_named`. That method tries parameters, then built-in types, then declarations, and opens a
// declaration through `expand`, which calls `lower` again on its body. Before that, `named_key`
// spells out the type with its arguments filled in, and the key stays on the shared `seen` list
// while the body is open. The first failure ends the lowering and comes back as a reason text,
// while a failed fold only yields no value.
struct SchemaEnv;

Text method_text(const std::string& id) { return id.empty() ? Text() : Text(id); }
Text id_text(const Text& given, std::string_view head) { return given.present() ? given : Text(head); }
using EnvRef = std::shared_ptr<const SchemaEnv>;

// A type parameter's argument: its syntax and the environment it was
// written in.
struct SchemaSubstitution {
  // Borrowed from the syntax tree, which must outlive the lowering. The environment is kept alive
  // by its shared pointer.
  const syntax::Type* ty;
  EnvRef env;
};

// There is no link to an outer environment: a body sees its own parameters alone, and other names
// go on to the built-in types and the declarations. The first match wins, and the pointer returned
// stays valid while the environment lives.
struct SchemaEnv {
  std::vector<std::pair<std::string, SchemaSubstitution>> params;
  const SchemaSubstitution* find(std::string_view name) const {
    for (const auto& [n, s] : params)
      if (n == name) return &s;
    return nullptr;
  }
};

// A parameter being resolved: its name, the replacement's span and the
// identity of the replacement's environment.
struct SchemaResolution {
  std::string name;
  uint32_t lo, hi;
  const SchemaEnv* env;
  bool operator==(const SchemaResolution&) const = default;
};

Unexpected<std::string> fail(std::string message) { return unexpected(std::move(message)); }

class Lowering {
 public:
  // Both references must outlive this object. `seen` belongs to the caller and is back at its old
  // length when a lowering returns.
  Lowering(const SchemaDecls& decls, std::vector<std::string>& seen) : d_(decls), seen_(seen) {}

  Lowered lower(const syntax::Type& ty, const EnvRef& env) {
    using K = syntax::TypeKind;
    const auto& kind = ty.kind;
    if (kind.is<K::Unit>()) return Schema::scalar(SchemaKind::Unit);
    if (kind.is<K::Literal>()) return lower_literal(ty);
    if (const auto* rec = kind.get_if<K::Record>()) {
      std::vector<SchemaField> fields;
      for (const syntax::FieldType& f : rec->value) {
        auto name = text(f.name.span);
        if (!name) return fail("unresolved record field name");
        auto s = lower(f.ty, env);
        if (!s) return s;
        fields.push_back({Text(*name), std::move(*s), std::nullopt});
      }
      return Schema::struct_record(std::move(fields));
    }
    if (kind.is<K::Function>()) return fail("a function is not JSON-decodable");
    if (kind.is<K::Union>()) return fail("a union has no single JSON shape");
    if (kind.is<K::Qualified>()) return fail("a qualified type is not JSON-decodable in this slice");
    return lower_named(kind.get<K::Named>(), env);
  }

 private:
  std::optional<std::string_view> text(diag::Span s) const {
    // With lo <= hi <= size the subtraction cannot wrap and substr cannot throw. A span outside
    // the source gives nullopt, which the callers turn into an error.
    if (s.lo > s.hi || s.hi > d_.src.size()) return std::nullopt;
    return d_.src.substr(s.lo, s.hi - s.lo);
  }

  // A literal type decodes only its own value.
  Lowered lower_literal(const syntax::Type& ty) {
    auto t = text(ty.span);
    if (!t || t->empty()) return fail("this literal type is not JSON-decodable");
    // `literal_type_value` has no result for null, so null is taken out first.
    if (*t == "null") return Schema::scalar(SchemaKind::Null);
    // Only number-like text is tested for these characters, since a string literal such as "one"
    // may well hold an e. 1.5 and 1e3 get the float message here.
    if (((*t)[0] >= '0' && (*t)[0] <= '9') || (*t)[0] == '-')
      if (t->find_first_of(".eE") != std::string_view::npos) return fail("float is not JSON-decodable");
    if (auto v = literal_type_value(*t)) return Schema::only(std::move(*v));
    return fail("this literal type is not JSON-decodable");
  }

  // Lowers a parameter's replacement under the resolution guard.
  template <class F>
  auto resolve(std::string_view head, const SchemaSubstitution& sub, F&& then) -> decltype(then(sub)) {
    // The entry is popped once `then` has finished, so only a nested resolution can meet it: two
    // fields of type T resolve T one after the other without trouble.
    SchemaResolution entry{std::string(head), sub.ty->span.lo, sub.ty->span.hi, sub.env.get()};
    for (const SchemaResolution& r : resolving_)
      if (r == entry) return fail(cat("JSON_LIMIT: type parameter `", head, "` does not resolve to a finite schema"));
    resolving_.push_back(std::move(entry));
    auto result = then(sub);
    resolving_.pop_back();
    return result;
  }

  Lowered lower_named(const syntax::TypeKind::Named& named, const EnvRef& env) {
    auto head_text = text(named.name.span);
    if (!head_text) return fail("unresolved type name");
    const std::string_view head = *head_text;
    const auto& args = named.args;
    // Parameters are looked up first, so a parameter named like a built-in type or a declaration
    // hides it within that body.
    if (const SchemaSubstitution* sub = env->find(head)) {
      if (!args.empty()) return fail(cat("type parameter `", head, "` cannot take type arguments"));
      return resolve(head, *sub, [&](const SchemaSubstitution& s) { return lower(*s.ty, s.env); });
    }
    if ((head == "Option" || head == "Array") && args.size() == 1) {
      auto inner = lower(args[0], env);
      if (!inner) return inner;
      return head == "Option" ? Schema::option(std::move(*inner)) : Schema::array(std::move(*inner));
    }
    if (head == "Map" && args.size() == 2) {
      // The key is lowered, not compared by name, so an alias of string or a parameter bound to
      // string is accepted. A newtype over string is not, as its schema has the kind Newtype.
      auto key = lower(args[0], env);
      if (!key) return key;
      // A key of a literal type would have to be that one string, which
      // the map's schema cannot say.
      const Schema& k = **key;
      if (k.kind == SchemaKind::Literal && k.literal->is(ValueTag::Str))
        return fail("a Map whose key is a literal type is not JSON-decodable");
      if (k.kind != SchemaKind::Str) return fail("a Map with a non-string key is not JSON-decodable");
      auto value = lower(args[1], env);
      if (!value) return value;
      return Schema::map(std::move(*value));
    }
    if (head == "Result" || head == "Set") return fail(cat("`", head, "` has no JSON form (not decodable)"));
    if (head == "float") return fail("float is not JSON-decodable");
    if (head == "int") return Schema::scalar(SchemaKind::Int);
    if (head == "string") return Schema::scalar(SchemaKind::Str);
    if (head == "bool") return Schema::scalar(SchemaKind::Bool);
    if (head == "JSONValue") return Schema::scalar(SchemaKind::Json);

    // The first lookup that answers wins, in the order alias, record, enum, newtype, and a lookup
    // that is not set counts as finding nothing. So at most one of the four pointers is set, which
    // `expand` relies on.
    const SchemaAliasDecl* alias = d_.aliases ? d_.aliases(head) : nullptr;
    const SchemaRecordDecl* record = alias || !d_.records ? nullptr : d_.records(head);
    const SchemaEnumDecl* enumeration = alias || record || !d_.enums ? nullptr : d_.enums(head);
    const SchemaNewtypeDecl* newtype = alias || record || enumeration || !d_.newtypes ? nullptr : d_.newtypes(head);
    const std::vector<std::string>* params = alias         ? &alias->type_params
                                             : record      ? &record->type_params
                                             : enumeration ? &enumeration->type_params
                                             : newtype     ? &newtype->type_params
                                                           : nullptr;
    // The instance key is checked before the lookups, as a name that no
    // declaration answers is never expanded anyway.
    auto key = named_key(named, head, env);
    if (!key) return fail(std::move(key).error());
    // For a record Node with a field of type Option<Node>, the key Node is still open when the
    // field is lowered, so the inner Node fails here instead of recursing without end.
    for (const std::string& k : seen_)
      if (k == *key) return fail(cat("JSON_LIMIT: a recursive type `", head, "` has no finite JSON decode schema"));
    // Equal keys do not catch a type that grows: if Box<T> holds a Box<Array<T>>, then Box<int>
    // leads to Box<Array<int>> and on to a new key each time. This limit ends such a chain.
    if (seen_.size() >= STRUCT_DEPTH) return fail("JSON_LIMIT: the type does not resolve to a finite JSON decode schema");
    if (!params) return fail(cat("`", head, "` is not JSON-decodable"));

    if (params->size() != args.size()) {
      std::string_view what = alias ? "type alias" : record ? "record" : enumeration ? "enum" : "newtype";
      return fail(cat(what, " `", head, "` expects ", params->size(), " type argument", params->size() == 1 ? "" : "s",
                      ", found ", args.size()));
    }
    auto inner_env = std::make_shared<SchemaEnv>();
    // Each argument is paired with the caller's environment, not the new one, because that is
    // where the names in it have their meaning.
    for (size_t i = 0; i < params->size(); ++i) inner_env->params.push_back({(*params)[i], {&args[i], env}});
    const EnvRef body_env = std::move(inner_env);
    // The key stays open only while the body is expanded, so the same type in two sibling fields
    // is not taken for recursion.
    seen_.push_back(std::move(*key));
    Lowered result = expand(head, alias, record, enumeration, newtype, body_env);
    seen_.pop_back();
    return result;
  }

  Lowered expand(std::string_view head, const SchemaAliasDecl* alias, const SchemaRecordDecl* record,
                 const SchemaEnumDecl* enumeration, const SchemaNewtypeDecl* newtype, const EnvRef& env) {
    // An alias leaves no node of its own; the result is the schema of its body.
    if (alias) return lower(*alias->body, env);
    if (record) {
      std::vector<SchemaField> fields;
      for (const SchemaRecordFieldDecl& f : record->fields) {
        auto s = lower(*f.ty, env);
        if (!s) return s;
        std::optional<Value> def;
        // A default that does not fold leaves the field's default empty and raises no error.
        if (f.default_expr) def = const_fold_default(*f.default_expr, d_.src);
        fields.push_back({Text(f.name), std::move(*s), std::move(def)});
      }
      return Schema::record(id_text(record->id, head), std::move(fields), method_text(record->method_id));
    }
    if (enumeration) {
      std::vector<SchemaVariant> variants;
      for (const SchemaVariantDecl& v : enumeration->variants) {
        SchemaVariant out{Text(v.name), v.index, {}};
        for (const syntax::Type* p : v.payloads) {
          auto s = lower(*p, env);
          if (!s) return s;
          out.payloads.push_back(std::move(*s));
        }
        variants.push_back(std::move(out));
      }
      return Schema::enumeration(id_text(enumeration->id, head), std::move(variants), method_text(enumeration->method_id));
    }
    auto base = lower(*newtype->base, env);
    if (!base) return base;
    return Schema::newtype(id_text(newtype->id, head), std::move(*base), method_text(newtype->method_id));
  }

  // ---- Instance keys.

  KeyText join_keys(const syntax::List<syntax::Type>& types, const EnvRef& env, std::string_view sep,
                    std::string out) {
    for (size_t i = 0; i < types.size(); ++i) {
      if (i) out += sep;
      auto k = type_key(types[i], env);
      if (!k) return k;
      out += *k;
    }
    return out;
  }

  // Parameters are replaced by the keys of their arguments, so the key names the actual instance:
  // Pair<T, int> with T bound to string gives Pair<string,int>, without the space. A name without
  // arguments is its own key, with no brackets.
  KeyText named_key(const syntax::TypeKind::Named& named, std::string_view head, const EnvRef& env) {
    if (const SchemaSubstitution* sub = env->find(head)) {
      if (!named.args.empty()) return fail(cat("type parameter `", head, "` cannot take type arguments"));
      return resolve(head, *sub, [&](const SchemaSubstitution& s) { return type_key(*s.ty, s.env); });
    }
    if (named.args.empty()) return std::string(head);
    auto k = join_keys(named.args, env, ",", cat(head, "<"));
    if (!k) return k;
    *k += '>';
    return k;
  }

  // Makes keys for kinds of type that `lower` refuses as well. An argument such as a function type
  // therefore causes no error as long as the body does not use it.
  KeyText type_key(const syntax::Type& ty, const EnvRef& env) {
    using K = syntax::TypeKind;
    const auto& kind = ty.kind;
    if (const auto* named = kind.get_if<K::Named>()) {
      auto head = text(named->name.span);
      if (!head) return fail("unresolved type name");
      return named_key(*named, *head, env);
    }
    if (const auto* rec = kind.get_if<K::Record>()) {
      std::string out = "{";
      for (size_t i = 0; i < rec->value.size(); ++i) {
        const syntax::FieldType& f = rec->value[i];
        auto name = text(f.name.span);
        if (!name) return fail("unresolved record field name");
        if (i) out += ',';
        out += *name;
        out += ':';
        auto k = type_key(f.ty, env);
        if (!k) return k;
        out += *k;
      }
      out += '}';
      return out;
    }
    if (const auto* u = kind.get_if<K::Union>()) return join_keys(u->value, env, "|", "");
    if (const auto* q = kind.get_if<K::Qualified>()) {
      auto ns = text(q->ns.span);
      if (!ns) return fail("unresolved namespace name");
      auto name = text(q->name.span);
      if (!name) return fail("unresolved type name");
      auto k = join_keys(q->args, env, ",", cat(*ns, ".", *name, "<"));
      if (!k) return k;
      *k += '>';
      return k;
    }
    // What is left, such as a literal or a function type, is keyed by its source text exactly as
    // written.
    auto t = text(ty.span);
    if (!t) return fail("unresolved type syntax");
    return std::string(*t);
  }

  const SchemaDecls& d_;
  std::vector<std::string>& seen_;
  std::vector<SchemaResolution> resolving_;
};

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

}  // namespace

// The starting environment is empty, so no name in `ty` is a parameter. Expansions already open in
// `seen` count for both the recursion check and the depth limit.
Expected<SchemaRef, std::string> schema_of(const syntax::Type& ty, const SchemaDecls& decls,
                                           std::vector<std::string>& seen) {
  Lowering lowering(decls, seen);
  return lowering.lower(ty, std::make_shared<SchemaEnv>());
}

std::optional<Value> literal_type_value(std::string_view text) {
  if (text == "true" || text == "false") return Value::from_bool(text == "true");
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' && !text.starts_with("\"\"\"")) {
    std::string out;
    if (!decode_escapes(text.substr(1, text.size() - 2), out, Span{})) return std::nullopt;
    return Value::str(out);
  }
  if (text.empty() || text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::string digits = without_underscores(text);
  int64_t n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole text must be used up and fit an int64_t: 1_000 gives 1000 and -5 is accepted, but
  // 12ab or a number out of range is not.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return Value::from_int(n);
}

// Folds by recursion over the expression and gives up with nullopt as soon as a part is not
// constant, does not parse or ends in an error. `src` must be the text that the spans point into.
std::optional<Value> const_fold_default(const syntax::Expr& expr, std::string_view src) {
  using K = syntax::ExprKind;
  const auto& kind = expr.kind;
  const diag::Span span = expr.span;
  auto text = [&](diag::Span s) -> std::optional<std::string_view> {
    if (s.lo > s.hi || s.hi > src.size()) return std::nullopt;
    return src.substr(s.lo, s.hi - s.lo);
  };
  if (kind.is<K::Int>()) {
    auto t = text(span);
    if (!t) return std::nullopt;
    std::string digits = without_underscores(*t);
    int64_t n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A sign is not accepted within an Int node: -5 is a unary operation on 5 and goes through the
    // unary case below.
    if (digits.empty() || digits[0] == '-' || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
      return std::nullopt;
    return Value::from_int(n);
  }
  if (kind.is<K::Float>()) {
    auto t = text(span);
    if (!t) return std::nullopt;
    std::string digits = without_underscores(*t);
    double f = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), f);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return Value::from_float(f);
  }
  if (const auto* b = kind.get_if<K::Bool>()) return Value::from_bool(b->value);
  if (kind.is<K::Null>()) return Value::null();
  if (kind.is<K::Unit>()) return Value::unit();
  if (const auto* s = kind.get_if<K::String>()) {
    const syntax::StringLit& lit = s->value;
    if (lit.tag) return std::nullopt;
    // The runs are collected before any decoding because the layout of a multiline literal is
    // worked out from the last one.
    std::vector<std::string_view> runs;
    for (const syntax::StringPart& part : lit.parts) {
      const auto* piece = part.get_if<syntax::StringPart::Text>();
      if (!piece) return std::nullopt;
      auto raw = text(piece->value);
      if (!raw) return std::nullopt;
      runs.push_back(*raw);
    }
    syntax::LiteralLayout layout;
    if (lit.multiline) layout = syntax::multiline_layout(runs.empty() ? std::nullopt : std::optional(runs.back()));
    std::string out;
    for (size_t i = 0; i < runs.size(); ++i)
      if (!decode_literal_run(layout, runs[i], i == 0, out, span)) return std::nullopt;
    return Value::str(out);
  }
  if (const auto* p = kind.get_if<K::Paren>()) return const_fold_default(*p->value, src);
  if (const auto* u = kind.get_if<K::Unary>()) {
    auto operand = const_fold_default(*u->operand, src);
    if (!operand) return std::nullopt;
    // An error from the operator means no constant value here; its reason is dropped.
    auto r = unary_value(u->op, std::move(*operand), span);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  if (const auto* b = kind.get_if<K::Binary>()) {
    using Op = syntax::BinaryOp;
    // Both sides are folded before the operator is applied, which does not fit operators that may
    // skip their right side, so these three never fold. The others fold from the inside out: for 2
    // * 3 + 1 the left side gives 6, then the sum gives 7.
    if (b->op == Op::And || b->op == Op::Or || b->op == Op::Coalesce) return std::nullopt;
    auto lhs = const_fold_default(*b->lhs, src);
    if (!lhs) return std::nullopt;
    auto rhs = const_fold_default(*b->rhs, src);
    if (!rhs) return std::nullopt;
    auto r = binary_value(b->op, std::move(*lhs), std::move(*rhs), span);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  return std::nullopt;
}

}  // namespace quarn::value
