// Decode schemas of typed JSON calls: the value core's own lowering of a
// written type (what the interpreter decodes with), over the declarations
// the module's view holds, then the schema written out as the Rust that
// builds it, so both engines decode against equal schemas.
#include <list>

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

// A type's schema as the Rust that builds it, written at the end of one
// text: a schema per typed JSON call, and building each level as strings of
// its own cost an allocation and a copy per level.
struct Renderer {
  std::string out;
  uint32_t depth = 0, max_depth = 0;

  void identity(const value::Text& id) {
    if (!id.size()) {
      out += "None";
      return;
    }
    out += "Some(Rc::from(";
    append_quoted(out, id.view());
    out += "))";
  }

  void id_head(std::string_view head, const value::Text& id) {
    out += head;
    append_quoted(out, id.view());
    out += "), method_identity: ";
  }

  // One level of the schema: two Rust calls deep (`Rc::new(Schema::X(`).
  void nested(const value::SchemaRef& s) {
    depth += 2;
    if (depth > max_depth) max_depth = depth;
    out += "Rc::new(";
    render(*s);
    out += ')';
    depth -= 2;
  }

  void fields(const std::vector<value::SchemaField>& fs) {
    out += "vec![";
    for (size_t i = 0; i < fs.size(); ++i) {
      const value::SchemaField& f = fs[i];
      if (i) out += ", ";
      out += "SchemaField { name: Rc::from(";
      append_quoted(out, f.name.view());
      out += "), schema: ";
      nested(f.schema);
      out += ", default: ";
      if (f.default_value) {
        out += "Some(";
        out += render_value_rust(*f.default_value);
        out += ')';
      } else {
        out += "None";
      }
      out += " }";
    }
    out += ']';
  }

  void render(const Schema& s) {
    switch (s.kind) {
      case SchemaKind::Int: out += "Schema::Int"; return;
      case SchemaKind::Str: out += "Schema::Str"; return;
      case SchemaKind::Bool: out += "Schema::Bool"; return;
      case SchemaKind::Unit: out += "Schema::Unit"; return;
      case SchemaKind::Null: out += "Schema::Null"; return;
      case SchemaKind::Json: out += "Schema::Json"; return;
      case SchemaKind::Literal:
        out += "Schema::Literal(";
        out += render_value_rust(*s.literal);
        out += ')';
        return;
      case SchemaKind::Array:
      case SchemaKind::Option:
      case SchemaKind::Map:
        out += s.kind == SchemaKind::Array    ? "Schema::Array("
               : s.kind == SchemaKind::Option ? "Schema::Option("
                                              : "Schema::Map(";
        nested(s.inner);
        out += ')';
        return;
      case SchemaKind::StructRecord:
        out += "Schema::StructRecord { fields: ";
        fields(s.fields);
        out += " }";
        return;
      case SchemaKind::Record:
        id_head("Schema::Record { record_id: Rc::from(", s.id);
        identity(s.method_id);
        out += ", fields: ";
        fields(s.fields);
        out += " }";
        return;
      case SchemaKind::Enum:
        id_head("Schema::Enum { enum_id: Rc::from(", s.id);
        identity(s.method_id);
        out += ", variants: vec![";
        for (size_t i = 0; i < s.variants.size(); ++i) {
          const value::SchemaVariant& v = s.variants[i];
          if (i) out += ", ";
          out += "SchemaVariant { name: Rc::from(";
          append_quoted(out, v.name.view());
          out += "), index: ";
          out += std::to_string(v.index);
          out += "u32, payloads: vec![";
          for (size_t j = 0; j < v.payloads.size(); ++j) {
            if (j) out += ", ";
            nested(v.payloads[j]);
          }
          out += "] }";
        }
        out += "] }";
        return;
      case SchemaKind::Newtype:
        id_head("Schema::Newtype { newtype_id: Rc::from(", s.id);
        identity(s.method_id);
        out += ", base: ";
        nested(s.inner);
        out += " }";
        return;
    }
    out += "Schema::Json";
  }
};

}  // namespace

namespace {

// The declarations one lowering asks for, each answer kept for as long as
// the lowering runs. Lists keep their answers in place and cost nothing
// while empty (most types ask for one or two kinds), and each reader holds
// only the pointer to this, which the readers keep without an allocation.
struct DeclAnswers {
  std::string_view src;
  const SchemaDecls& own;
  const Aliases& view;
  const Aliases::Origins* origins;
  std::list<value::SchemaAliasDecl> aliases;
  std::list<value::SchemaRecordDecl> records;
  std::list<value::SchemaEnumDecl> enums;
  std::list<value::SchemaNewtypeDecl> newtypes;

  const value::SchemaAliasDecl* alias(std::string_view name) {
    auto it = own.aliases.find(name);
    if (it == own.aliases.end()) return nullptr;
    return &aliases.emplace_back(value::SchemaAliasDecl{param_names(it->second->type_params, src), &it->second->ty});
  }

  const value::SchemaRecordDecl* record(std::string_view name) {
    auto it = own.records.find(name);
    if (it == own.records.end() || imported(origins ? &origins->records : nullptr, name)) return nullptr;
    const syntax::RecordDecl& r = *it->second;
    value::SchemaRecordDecl answer{param_names(r.type_params, src), {}, method_id(*view.records, name)};
    for (const syntax::RecordFieldDecl& f : r.fields)
      answer.fields.push_back(value::SchemaRecordFieldDecl{std::string(slice(src, f.name.span)), &f.ty,
                                                           f.default_ ? &*f.default_ : nullptr});
    return &records.emplace_back(std::move(answer));
  }

  const value::SchemaEnumDecl* enum_decl(std::string_view name) {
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
    return &enums.emplace_back(std::move(answer));
  }

  const value::SchemaNewtypeDecl* newtype(std::string_view name) {
    auto it = own.newtypes.find(name);
    if (it == own.newtypes.end() || imported(origins ? &origins->newtypes : nullptr, name)) return nullptr;
    const syntax::NewtypeDecl& n = *it->second;
    return &newtypes.emplace_back(
        value::SchemaNewtypeDecl{param_names(n.type_params, src), &n.base, method_id(*view.newtypes, name)});
  }
};

}  // namespace

value::Expected<value::SchemaRef, std::string> build_schema_emit(const syntax::Type& ty, const Aliases& view,
                                                                 const hir::emission::LoweredText& text) {
  DeclAnswers answers{text.source(), *view.schema, view, view.origins.get(), {}, {}, {}, {}};
  DeclAnswers* const a = &answers;
  value::SchemaDecls decls;
  decls.src = answers.src;
  decls.aliases = [a](std::string_view name) { return a->alias(name); };
  decls.records = [a](std::string_view name) { return a->record(name); };
  decls.enums = [a](std::string_view name) { return a->enum_decl(name); };
  decls.newtypes = [a](std::string_view name) { return a->newtype(name); };
  std::vector<std::string> seen;
  return value::schema_of(ty, decls, seen);
}

SchemaText render_schema_rust(const value::Schema& schema) {
  Renderer r;
  r.render(schema);
  return SchemaText{std::move(r.out), r.max_depth};
}

std::optional<SchemaText> decode_schema_text(const syntax::Type& ty, const Aliases& view,
                                             const hir::emission::LoweredText& text) {
  auto schema = build_schema_emit(ty, view, text);
  if (!schema) return std::nullopt;
  return render_schema_rust(**schema);
}

}  // namespace quarn::emit
