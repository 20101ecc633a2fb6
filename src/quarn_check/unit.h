// The unit checker: checks the modules of a resolved unit in the order the
// resolver placed them (a module after every module it imports), each
// against the export surfaces of the modules checked before it, and gathers
// every module's diagnostics, surface and typed logs. Drivers check their
// resolved unit with `check_unit` (resolved_input.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/infos.h"
#include "quarn_check/table.h"
#include "quarn_check/type.h"
#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_hir/typed_unit.h"
#include "quarn_resolve/facts.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::check {

struct UnitModule {
  std::string name;
  std::optional<std::string> extern_replay_error;
  std::string_view source;
  const syntax::Program* program = nullptr;
  bool is_entry = false;
  bool is_extern = false;
  // Per import item of `program`, in the order written: the position in the
  // checked list of the module it names, or `kOutsideUnit` for one outside
  // the list (a missing entry means the same). The resolver's import links
  // give them, so the checker never works imports out again.
  std::vector<uint32_t> imports{};
  // The resolver's node bindings and function entries of `program`, by
  // which each name the typed form logs carries its declaration record.
  // Empty for a list built without the resolver.
  std::span<const resolve::NodeBinding> bindings{};
  std::span<const uint32_t> functions{};
};

inline constexpr uint32_t kOutsideUnit = UINT32_MAX;

// For a list built without the resolver (tests, harnesses): links each
// import item to the last module before its importer whose name is the
// item's dotted path, as the resolver would for a unit in that order.
void link_imports_by_name(std::vector<UnitModule>& modules);

// A value a module exports, with what calls need to bind its arguments.
struct ExportedValue {
  Type ty;
  uint32_t vars = 0;
  uint32_t required = 0;
  std::vector<bool> defaulted;
  std::optional<std::vector<std::string>> names;
  // Per type parameter, the protocols it is bounded by.
  std::vector<std::vector<std::string>> bounds;
  // Per type parameter, what the body does with values of it that not every
  // type allows (demand bits, demands.h): a call must give a type that
  // allows it.
  std::vector<uint8_t> demands;
  // The records, enums and newtypes `ty` mentions, so that the value can be
  // used without importing them.
  ExportedNominals nominals;
  // A `const`: a constant initializer of the importer may read it.
  bool constant = false;
  bool operator==(const ExportedValue&) const = default;
};

// What a module offers its importers. An ambient surface stands for a
// module outside the unit or one not checked yet (an import cycle).
// Declarations are keyed by their names in the declaring module.
struct ModuleExports {
  OrderedTable<ExportedValue> values;
  // The types of the immutable single-name top-level `let`s the module does
  // not export: an importer's record field defaults may read them through a
  // namespace. Only the type is ever read, so a module of many `let`s keeps
  // no more than that. Names whose type held a projection (stripped to `?`)
  // are also listed in `private_projected`.
  OrderedTable<Type> private_values;
  std::set<std::string, std::less<>> private_projected;
  OrderedTable<ExportedAlias> aliases;
  OrderedTable<ExportedRecord> records;
  OrderedTable<ExportedEnum> enums;
  OrderedTable<ExportedNewtype> newtypes;
  // The exported receiver methods of the exported records, enums and
  // newtypes: type name -> method name -> method.
  OrderedTable<OrderedTable<ExportedReceiverMethod>> receiver_methods;
  // The names of the receiver methods of those types that the module
  // keeps to itself, by type name: so that an importer's call of one is
  // told it is not exported.
  OrderedTable<std::vector<std::string>> private_methods;
  // The derived conformances to builtin protocols, as (protocol, type
  // name), sorted.
  std::vector<std::pair<std::string, std::string>> conformances;
  // Every record, enum and newtype that the types above mention (values,
  // private values, declarations' members, receiver methods), keyed by the
  // names this module's types give them: how an importer tells which
  // declaration a name in them stands for.
  ExportedNominals nominals;
  bool ambient = false;
  bool is_extern = false;
  std::optional<std::string> extern_replay_error;
};

// (kind, span, type) of one typed node and its syntax node's id; the kinds
// are the typed form's. The id shares a word with the kind, so a log of
// millions of nodes is no larger for it; an id too large for its bits is
// kept as none.
using hir::TypedNodeKind;
struct TypedNode {
  TypedNode(TypedNodeKind k, diag::Span s, Type t, syntax::NodeId id = syntax::kNoNode)
      : kind(k), node_bits(id < kNoNodeBits ? id : kNoNodeBits), span(s), ty(t) {}

  static constexpr uint32_t kNoNodeBits = (1u << 30) - 1;
  syntax::NodeId node() const { return node_bits == kNoNodeBits ? syntax::kNoNode : node_bits; }

  TypedNodeKind kind : 2;
  uint32_t node_bits : 30;
  diag::Span span;
  Type ty;
};
static_assert(sizeof(TypedNode) == 24);
struct TypedLocal {
  std::string name;
  diag::Span span;
  // The resolver's record of the name, or resolve::kNoFact.
  uint32_t declaration = resolve::kNoFact;
  Type ty;
};

struct CheckOutput {
  diag::Diagnostics diagnostics;
  std::map<std::string, ModuleExports> exports;
  // Every type alias of each checked module, exported or not, by module
  // name: what a backend that writes types out needs of them.
  std::map<std::string, OrderedTable<ExportedAlias>, std::less<>> aliases;
  std::vector<TypedLocal> locals;
  std::vector<TypedNode> nodes;
  // The typed pass's typed form; withheld when any diagnostic is an error.
  std::optional<hir::TypedUnit> typed;
};

// Checks `modules` in the order given, which the resolver's normative order
// provides: an import of a module not checked before its importer (one
// outside the unit, or one later in a hand-built list) sees an ambient
// surface.
CheckOutput check_unit_with_version(const std::vector<UnitModule>& modules, syntax::LangVersion version,
                                    bool typed = false);
inline CheckOutput check_unit(const std::vector<UnitModule>& modules) {
  return check_unit_with_version(modules, syntax::LangVersion::V5_11);
}

}  // namespace quarn::check
