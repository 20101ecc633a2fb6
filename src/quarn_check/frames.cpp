// Registering the names of a frame's type aliases and of the module's
// records, enums and newtypes before any annotation is formed, so that
// declarations may refer to each other in any order.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

namespace {

// An `export` counts as the statement it wraps.
const syntax::StmtKind& unwrap(const syntax::Stmt& stmt) {
  // Nested exports are peeled off until another kind of statement remains. The result refers into
  // the syntax tree, so it is valid only while that tree lives.
  const syntax::Stmt* s = &stmt;
  while (const auto* e = s->kind.get_if<syntax::StmtKind::Export>()) s = &*e->value;
  return s->kind;
}

// The description is spliced into a message right after "collides with", so it has to read as a
// noun phrase there.
struct Reserved {
  std::string_view name;
  std::string_view description;
};

constexpr Reserved RESERVED_NAMES[] = {
#define RESERVED_TYPE_NAME(name, description) {name, description},
#include "quarn_check/reserved_names.def"
#undef RESERVED_TYPE_NAME
};

}  // namespace

// Scans in table order and returns the first match. The `impl` code also uses the result as a
// plain yes or no, to tell a builtin type from an undeclared one.
std::optional<std::string_view> reserved_type_name_kind(std::string_view name) {
  for (const Reserved& r : RESERVED_NAMES)
    if (r.name == name) return r.description;
  return std::nullopt;
}

// Fills the innermost alias frame, so the caller must have pushed one: `back()` on an empty vector
// is undefined. Right-hand sides are stored unformed, which lets an alias mention one declared
// further down.
void Former::collect_frame(std::span<const syntax::Stmt> stmts) {
  forget_expansions();  // names may now resolve to other aliases
  OrderedTable<AliasDef>& frame = alias_frames.back();
  for (const syntax::Stmt& stmt : stmts) {
    const auto* alias = unwrap(stmt).get_if<syntax::StmtKind::TypeAlias>();
    if (!alias) continue;
    const syntax::TypeAlias& decl = alias->value;
    // Runs before the redeclaration test, so a repeated type parameter is reported even on an
    // alias that is then dropped.
    std::vector<std::string> params = collect_nominal_type_params({decl.type_params.data(), decl.type_params.size()});
    std::string_view name = text(decl.name.span);
    // Only this frame is searched, so an alias may reuse a name from an outer frame. Within one
    // frame the first declaration stays and later ones are dropped.
    if (const AliasDef* first = frame.find(name)) {
      report(diag::Diagnostic::error(codes::REDECLARE, str_cat({"type alias `", name, "` is declared twice"}),
                                     diag::Label{decl.name.span, "redeclared here"})
                 .with_secondary(first->span, "first declaration"));
      continue;
    }
    // The entry points at the declaration's type in the syntax tree, so the tree must outlive the
    // frame.
    frame.put(std::string(name), AliasDef{std::move(params), &decl.ty, decl.name.span, std::nullopt});
  }
}

// Keeps the first use of each name in written order: `<T, U, T>` yields T and U, with one error at
// the second T.
std::vector<std::string> Former::collect_nominal_type_params(std::span<const syntax::Ident> params) {
  std::vector<std::string> out;
  for (const syntax::Ident& p : params) {
    std::string_view name = text(p.span);
    if (std::find(out.begin(), out.end(), name) != out.end()) {
      error(codes::MALFORMED_TYPE, str_cat({"type parameter `", name, "` is declared twice"}), p.span);
      continue;
    }
    out.emplace_back(name);
  }
  return out;
}

// Reports the clash itself, so a caller that gets true only has to skip the declaration. The first
// test that matches returns, so a name with several clashes gets one error.
bool Former::nominal_name_taken(std::string_view name, diag::Span span, std::string_view kind) {
  if (enums.contains(name) || records.contains(name) || newtypes.contains(name)) {
    error(codes::REDECLARE, str_cat({"nominal type `", name, "` is declared twice"}), span);
    return true;
  }
  if (auto description = reserved_type_name_kind(name)) {
    error(codes::MALFORMED_TYPE,
          str_cat({kind, " name `", name, "` collides with ", *description, "; choose another name"}), span);
    return true;
  }
  // An alias in any open frame counts, not just the innermost. Aliases must be collected before
  // nominals for the clash to be found, since `collect_frame` does not look at the nominal tables.
  for (size_t i = alias_frames.size(); i-- > 0;) {
    if (alias_frames[i].contains(name)) {
      error(codes::MALFORMED_TYPE,
            str_cat({kind, " name `", name, "` collides with a type alias of the same name; choose another name"}),
            span);
      return true;
    }
  }
  return false;
}

// Each accepted declaration is recorded twice. The table entry makes its name known at once, with
// payloads, field types and bases still blank; the returned pending entry points at the syntax
// those are to be formed from.
NominalNames Former::collect_nominal_names(std::span<const syntax::Stmt> stmts) {
  NominalNames out;
  for (const syntax::Stmt& stmt : stmts) {
    const syntax::StmtKind& kind = unwrap(stmt);
    if (const auto* e = kind.get_if<syntax::StmtKind::Enum>()) {
      const syntax::EnumDecl& decl = e->value;
      std::string name(text(decl.name.span));
      if (nominal_name_taken(name, decl.name.span, "enum")) continue;
      PendingEnum pending{name, collect_nominal_type_params({decl.type_params.data(), decl.type_params.size()}), {}};
      EnumInfo info{name, pending.type_params, {}, origin_of(name)};
      for (const syntax::EnumVariant& v : decl.variants) {
        std::string_view vname = text(v.name.span);
        if (vname == "Ok" || vname == "Err" || vname == "None" || vname == "Some") {
          error(codes::MALFORMED_TYPE,
                str_cat({"enum variant `", vname,
                         "` collides with a reserved prelude constructor; choose another variant name"}),
                v.span);
          // A refused variant is left out of both `info` and `pending`, so the same index means
          // the same variant in the two lists. The rest of the enum is still registered.
          continue;
        }
        bool repeated = std::any_of(info.variants.begin(), info.variants.end(),
                                    [&](const EnumVariantInfo& seen) { return seen.name == vname; });
        if (repeated) {
          error(codes::REDECLARE, str_cat({"enum variant `", vname, "` is declared twice in `", name, "`"}), v.span);
          continue;
        }
        // A variant without a payload gets an empty list here, the same as one whose payload list
        // is empty.
        std::vector<const syntax::Type*> payload;
        if (v.payload)
          for (const syntax::Type& t : *v.payload) payload.push_back(&t);
        info.variants.push_back(EnumVariantInfo{std::string(vname), {}});
        pending.variants.emplace_back(std::string(vname), std::move(payload));
      }
      // Entering the name before the next statement is read is what makes a second declaration of
      // it fail in `nominal_name_taken`. `local_nominals` marks it as this module's own, which
      // `impl` blocks require.
      enums.put(name, std::move(info));
      local_nominals.insert(name);
      out.enums.push_back(std::move(pending));
    } else if (const auto* r = kind.get_if<syntax::StmtKind::Record>()) {
      const syntax::RecordDecl& decl = r->value;
      std::string name(text(decl.name.span));
      if (nominal_name_taken(name, decl.name.span, "record")) continue;
      PendingRecord pending{name, collect_nominal_type_params({decl.type_params.data(), decl.type_params.size()}), {}};
      RecordInfo info{name, pending.type_params, {}};
      info.origin = origin_of(name);
      for (const syntax::RecordFieldDecl& fd : decl.fields) {
        std::string_view fname = text(fd.name.span);
        bool repeated = std::any_of(info.fields.begin(), info.fields.end(),
                                    [&](const RecordFieldInfo& seen) { return seen.name == fname; });
        if (repeated) {
          error(codes::REDECLARE, str_cat({"record field `", fname, "` is declared twice in `", name, "`"}), fd.span);
          continue;
        }
        bool has_default = fd.default_.has_value();
        // The type is a placeholder until the field's annotation is formed, but whether a default
        // exists is already known from the syntax and is final.
        info.fields.push_back(RecordFieldInfo{std::string(fname), Type::unknown(), has_default});
        pending.fields.push_back(PendingRecord::Field{std::string(fname), &fd.ty, has_default});
      }
      records.put(name, std::move(info));
      local_nominals.insert(name);
      out.records.push_back(std::move(pending));
    } else if (const auto* n = kind.get_if<syntax::StmtKind::Newtype>()) {
      const syntax::NewtypeDecl& decl = n->value;
      std::string name(text(decl.name.span));
      if (nominal_name_taken(name, decl.name.span, "newtype")) continue;
      PendingNewtype pending{name, collect_nominal_type_params({decl.type_params.data(), decl.type_params.size()}),
                             &decl.base};
      // The base type is unknown for now; `pending` holds the pointer to its syntax.
      newtypes.put(name, NewtypeInfo{name, pending.type_params, Type::unknown(), origin_of(name)});
      local_nominals.insert(name);
      out.newtypes.push_back(std::move(pending));
    }
  }
  return out;
}

}  // namespace quarn::check
