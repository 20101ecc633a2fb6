// Decode schemas of typed JSON calls: the value core's own lowering of a
// written type (what the interpreter decodes with), over the declarations
// the module's view holds, then the schema written out as the Rust that
// builds it, so both engines decode against equal schemas.
#include <deque>

#include "quarn_emit/namespace_calls.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_value/schema_lower.h"

namespace quarn::emit {

namespace {

using value::Schema;
using value::SchemaKind;

std::string_view slice(std::string_view src, diag::Span s) {
  if (s.lo > s.hi || s.hi > src.size()) return {};
  return src.substr(s.lo, s.hi - s.lo);
}

std::vector<std::string> param_names(const syntax::List<syntax::Ident>& params, std::string_view src) {
  std::vector<std::string> out;
  for (const syntax::Ident& p : params) out.emplace_back(slice(src, p.span));
  return out;
}

template <class Defs>
std::string method_id(const Defs& defs, std::string_view name) {
  auto it = defs.find(name);
  return it != defs.end() && it->second.method_identity ? *it->second.method_identity : std::string();
}

// A declaration brought in by a selected import: its spans belong to another
// module's text, so it gets no schema here.
bool imported(const NameMap<std::string>* origins, std::string_view name) {
  return origins && origins->find(name) != origins->end();
}

std::string identity(const value::Text& id) {
  return id.size() ? "Some(Rc::from(" + quote(id.view()) + "))" : std::string("None");
}

struct Renderer {
  uint32_t depth = 0, max_depth = 0;

  // One level of the schema: two Rust calls deep (`Rc::new(Schema::X(`).
  std::string nested(const value::SchemaRef& s) {
    depth += 2;
    if (depth > max_depth) max_depth = depth;
    std::string out = "Rc::new(" + render(*s) + ")";
    depth -= 2;
    return out;
  }

  std::string fields(const std::vector<value::SchemaField>& fs) {
    std::string out = "vec![";
    for (size_t i = 0; i < fs.size(); ++i) {
      const value::SchemaField& f = fs[i];
      out += i ? ", " : "";
      out += "SchemaField { name: Rc::from(" + quote(f.name.view()) + "), schema: " + nested(f.schema) +
             ", default: " + (f.default_value ? "Some(" + render_value_rust(*f.default_value) + ")" : "None") + " }";
    }
    return out + "]";
  }

  std::string render(const Schema& s) {
    switch (s.kind) {
      case SchemaKind::Int: return "Schema::Int";
      case SchemaKind::Str: return "Schema::Str";
      case SchemaKind::Bool: return "Schema::Bool";
      case SchemaKind::Unit: return "Schema::Unit";
      case SchemaKind::Null: return "Schema::Null";
      case SchemaKind::Json: return "Schema::Json";
      case SchemaKind::Array: return "Schema::Array(" + nested(s.inner) + ")";
      case SchemaKind::Option: return "Schema::Option(" + nested(s.inner) + ")";
      case SchemaKind::Map: return "Schema::Map(" + nested(s.inner) + ")";
      case SchemaKind::StructRecord: return "Schema::StructRecord { fields: " + fields(s.fields) + " }";
      case SchemaKind::Record:
        return "Schema::Record { record_id: Rc::from(" + quote(s.id.view()) + "), method_identity: " +
               identity(s.method_id) + ", fields: " + fields(s.fields) + " }";
      case SchemaKind::Enum: {
        std::string variants = "vec![";
        for (size_t i = 0; i < s.variants.size(); ++i) {
          const value::SchemaVariant& v = s.variants[i];
          variants += i ? ", " : "";
          variants += "SchemaVariant { name: Rc::from(" + quote(v.name.view()) + "), index: " +
                      std::to_string(v.index) + "u32, payloads: vec![";
          for (size_t j = 0; j < v.payloads.size(); ++j) variants += (j ? ", " : "") + nested(v.payloads[j]);
          variants += "] }";
        }
        return "Schema::Enum { enum_id: Rc::from(" + quote(s.id.view()) + "), method_identity: " +
               identity(s.method_id) + ", variants: " + variants + "] }";
      }
      case SchemaKind::Newtype:
        return "Schema::Newtype { newtype_id: Rc::from(" + quote(s.id.view()) + "), method_identity: " +
               identity(s.method_id) + ", base: " + nested(s.inner) + " }";
    }
    return "Schema::Json";
  }
};

}  // namespace

value::Expected<value::SchemaRef, std::string> build_schema_emit(const syntax::Type& ty, const Aliases& view,
                                                                 const hir::emission::LoweredText& text) {
  const std::string_view src = text.source();
  const SchemaDecls& own = *view.schema;
  const Aliases::Origins* origins = view.origins.get();
  // Answers live as long as this one lowering.
  std::deque<value::SchemaAliasDecl> alias_answers;
  std::deque<value::SchemaRecordDecl> record_answers;
  std::deque<value::SchemaEnumDecl> enum_answers;
  std::deque<value::SchemaNewtypeDecl> newtype_answers;
  value::SchemaDecls decls;
  decls.src = src;
  decls.aliases = [&](std::string_view name) -> const value::SchemaAliasDecl* {
    auto it = own.aliases.find(name);
    if (it == own.aliases.end()) return nullptr;
    return &alias_answers.emplace_back(value::SchemaAliasDecl{param_names(it->second->type_params, src), &it->second->ty});
  };
  decls.records = [&](std::string_view name) -> const value::SchemaRecordDecl* {
    auto it = own.records.find(name);
    if (it == own.records.end() || imported(origins ? &origins->records : nullptr, name)) return nullptr;
    const syntax::RecordDecl& r = *it->second;
    value::SchemaRecordDecl answer{param_names(r.type_params, src), {}, method_id(*view.records, name)};
    for (const syntax::RecordFieldDecl& f : r.fields)
      answer.fields.push_back(value::SchemaRecordFieldDecl{std::string(slice(src, f.name.span)), &f.ty,
                                                           f.default_ ? &*f.default_ : nullptr});
    return &record_answers.emplace_back(std::move(answer));
  };
  decls.enums = [&](std::string_view name) -> const value::SchemaEnumDecl* {
    auto it = own.enums.find(name);
    if (it == own.enums.end() || imported(origins ? &origins->enums : nullptr, name)) return nullptr;
    const syntax::EnumDecl& d = *it->second;
    value::SchemaEnumDecl answer{param_names(d.type_params, src), {}, method_id(*view.enums, name)};
    for (uint32_t i = 0; i < d.variants.size(); ++i) {
      value::SchemaVariantDecl v{std::string(slice(src, d.variants[i].name.span)), i, {}};
      if (d.variants[i].payload)
        for (const syntax::Type& t : *d.variants[i].payload) v.payloads.push_back(&t);
      answer.variants.push_back(std::move(v));
    }
    return &enum_answers.emplace_back(std::move(answer));
  };
  decls.newtypes = [&](std::string_view name) -> const value::SchemaNewtypeDecl* {
    auto it = own.newtypes.find(name);
    if (it == own.newtypes.end() || imported(origins ? &origins->newtypes : nullptr, name)) return nullptr;
    const syntax::NewtypeDecl& n = *it->second;
    return &newtype_answers.emplace_back(
        value::SchemaNewtypeDecl{param_names(n.type_params, src), &n.base, method_id(*view.newtypes, name)});
  };
  std::vector<std::string> seen;
  return value::schema_of(ty, decls, seen);
}

SchemaText render_schema_rust(const value::Schema& schema) {
  Renderer r;
  std::string text = r.render(schema);
  return SchemaText{std::move(text), r.max_depth};
}

std::optional<SchemaText> decode_schema_text(const syntax::Type& ty, const Aliases& view,
                                             const hir::emission::LoweredText& text) {
  auto schema = build_schema_emit(ty, view, text);
  if (!schema) return std::nullopt;
  return render_schema_rust(**schema);
}

}  // namespace quarn::emit
