// Name-resolution facts of one unit: the scopes the name check opened, the
// names declared, the names referred to and the names each module exports.
// Later consumers (observation rows, the language server) read them to learn
// what a name denotes without resolving again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_resolve/fact_text.h"

namespace quarn::resolve {

// X(variant, text form), in their fixed order.
#define QUARN_SCOPE_KINDS(X)         \
  X(Module, "module")                \
  X(Function, "function")            \
  X(Block, "block")                  \
  X(Pattern, "pattern")              \
  X(Lambda, "lambda")                \
  X(Comprehension, "comprehension")  \
  X(Using, "using")

#define QUARN_DECLARATION_KINDS(X)          \
  X(NamespaceImport, "namespace-import")    \
  X(SelectedImport, "selected-import")      \
  X(Function, "function")                   \
  X(TypeAlias, "type-alias")                \
  X(NominalType, "nominal-type")            \
  X(Protocol, "protocol")                   \
  X(Let, "let")                             \
  X(Const, "const")                         \
  X(Parameter, "parameter")                 \
  X(Pattern, "pattern")                     \
  X(Using, "using")

#define QUARN_NAME_NAMESPACES(X) \
  X(Value, "value")              \
  X(Type, "type")                \
  X(Module, "module")

#define QUARN_REFERENCE_ROLES(X)            \
  X(Read, "read")                           \
  X(Write, "write")                         \
  X(NamespaceMember, "namespace-member")    \
  X(Type, "type")

#define QUARN_FACT_ENUM_(name, text) name,
enum class ScopeKind : uint8_t { QUARN_SCOPE_KINDS(QUARN_FACT_ENUM_) };
enum class DeclarationKind : uint8_t { QUARN_DECLARATION_KINDS(QUARN_FACT_ENUM_) };
enum class NameNamespace : uint8_t { QUARN_NAME_NAMESPACES(QUARN_FACT_ENUM_) };
enum class ReferenceRole : uint8_t { QUARN_REFERENCE_ROLES(QUARN_FACT_ENUM_) };
#undef QUARN_FACT_ENUM_

// The text forms used wherever facts are written out as text.
std::string_view as_str(ScopeKind kind);
std::string_view as_str(DeclarationKind kind);
std::string_view as_str(NameNamespace ns);
std::string_view as_str(ReferenceRole role);

// A scope is identified by (file, id); ids count per module from 0, the
// module scope.
struct ResolvedScopeFact {
  uint32_t id = 0;
  std::optional<uint32_t> parent;
  diag::FileId file;
  diag::Span span;
  ScopeKind kind = ScopeKind::Module;
  friend bool operator==(const ResolvedScopeFact&, const ResolvedScopeFact&) = default;
};

struct ResolvedDeclarationFact {
  FactText name;
  OptFactText target_module;
  OptFactText target_name;
  diag::FileId file;
  uint32_t scope = 0;
  diag::Span span;
  bool exported = false;
  NameNamespace name_namespace = NameNamespace::Value;  // the `namespace` field
  DeclarationKind kind = DeclarationKind::Let;
  friend bool operator==(const ResolvedDeclarationFact&, const ResolvedDeclarationFact&) = default;
};

// `target_file` and `target_span` are present together, and then
// `target_module` is too; a reference to nothing has no target fields.
struct ResolvedReferenceFact {
  FactText name;
  OptFactText target_module;
  OptFactText target_name;
  std::optional<diag::FileId> target_file;
  std::optional<diag::Span> target_span;
  diag::FileId file;
  uint32_t scope = 0;
  diag::Span span;
  NameNamespace name_namespace = NameNamespace::Value;  // the `namespace` field
  ReferenceRole role = ReferenceRole::Read;
  std::optional<NameNamespace> target_namespace;
  friend bool operator==(const ResolvedReferenceFact&, const ResolvedReferenceFact&) = default;
};

struct ResolvedExportFact {
  FactText name;
  diag::FileId file;
  diag::Span span;
  NameNamespace name_namespace = NameNamespace::Value;  // the `namespace` field
  friend bool operator==(const ResolvedExportFact&, const ResolvedExportFact&) = default;
};

// What a name in a module's tree denotes: one per node id of the module
// (`ResolvedModule::bindings`), so that later phases read it by the node
// rather than by joining on spans. Only the nodes the name check resolves
// have one: an identifier expression (read or assigned), the member of
// `ns.member`, and a named or qualified type; every other node is `None`.
// A `None` node that declares names keeps in `declaration` what the checker
// needs to tell which record each of its names has (an identifier has no
// node id of its own): a binding or typed pattern, a `const` or a `using`,
// its name's record; a lambda, its first parameter's (the others follow
// it); a function statement, its name's, with its first parameter's in
// `reference` (kNoReference when there is none); an `impl`, the position of
// its entries in `ResolvedModule::functions`. kNoFact for a name the walk
// made no record of.
enum class BindingKind : uint8_t {
  None,
  // A function, type, `let`, `const`, parameter or pattern binding of the
  // module itself: `declaration`.
  Declaration,
  // A name a selected import binds: `declaration` is the import's record.
  Import,
  // A namespace import's name: `declaration` is the import's record.
  Namespace,
  // `ns.member` or `ns.Type`: a name of the namespace's module, which
  // `reference` targets when that module binds it; `declaration` is then
  // the member's record in that module (checked first, as it is imported).
  Member,
  // Nothing the module declares or imports is in scope, and the name is
  // one the language provides (a builtin type, free function, constant or
  // namespace): the checker gives it its meaning.
  Builtin,
  // Nothing the module declares or imports is in scope and the language
  // provides no such name: a fault the checker reports.
  Unbound,
  // Not a name: a call (or a pipe's call stage) whose callee makes
  // `reference`, the rightmost reference inside the callee's span, so that
  // what a call targets is read by the call's node; `declaration` is the one
  // that reference's node is bound to. A call whose callee makes none, or
  // whose references the walk did not settle cheaply, stays `None`.
  Callee,
};

inline constexpr uint32_t kNoFact = UINT32_MAX;

// Eight bytes, as there is one per node of every module: the reference's
// index shares a word with the kind.
struct NodeBinding {
  static constexpr uint32_t kNoReference = (1u << 29) - 1;

  // Index into `NameResolutionFacts::declarations`, or kNoFact.
  uint32_t declaration = kNoFact;
  // Index into `NameResolutionFacts::references` of the reference the node
  // makes (for `Callee`, the one its callee makes); kNoReference when `kind`
  // is `None`, but for a function statement's node (see above). A unit of
  // more references than that leaves the rest of its nodes `None`.
  uint32_t reference : 29 = kNoReference;
  BindingKind kind : 3 = BindingKind::None;
  friend bool operator==(const NodeBinding&, const NodeBinding&) = default;
};
static_assert(sizeof(NodeBinding) == 8);

// All four lists are empty until the name check stores them in one step.
struct NameResolutionFacts {
  std::vector<ResolvedScopeFact> scopes;
  std::vector<ResolvedDeclarationFact> declarations;
  std::vector<ResolvedReferenceFact> references;
  std::vector<ResolvedExportFact> exports;
  bool empty() const { return scopes.empty() && declarations.empty() && references.empty() && exports.empty(); }
  friend bool operator==(const NameResolutionFacts&, const NameResolutionFacts&) = default;
};

}  // namespace quarn::resolve
