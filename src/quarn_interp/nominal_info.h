// The nominal declarations of a run (nominals.cpp): what the machine keeps
// of each record, enum and newtype a module declares, and what a name
// denotes among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_interp/scope.h"
#include "quarn_syntax/ast.h"
#include "quarn_value/value.h"

namespace quarn::interp {

struct ModuleCode;

// ---- The nominal declarations of a run (nominals.cpp). Each declaration is
// its own identity: the module that declares it and its name there. Two
// modules may declare records, enums or newtypes of the same name; values
// render with the bare name, but construction, patterns, type tests and
// methods go through the declaration the value was made from.
struct EnumVariant {
  std::string name;
  uint32_t payloads;
  uint32_t index;     // declaration order, counting every variant
  value::Text label;  // the name, shared by every value of the variant
  value::Value unit;  // a variant without payloads: its one value, shared
};
struct EnumInfo {
  std::string id;        // the declared name, which values render
  value::Text id_text;   // the same, shared by every value: its payload is the identity
  // Empty without an inherent `impl` in the declaring module, unless
  // another module declares the same name (Machine::shared_nominal_names).
  value::Text method_id;
  std::vector<EnumVariant> variants;
  const syntax::EnumDecl* decl = nullptr;
  ModuleCode* code = nullptr;  // the declaring module
  uint32_t at = 0;             // its position among the run's enums
  const EnumVariant* find(std::string_view v) const {
    for (const EnumVariant& x : variants)
      if (x.name == v) return &x;
    return nullptr;
  }
};
// A field default runs in the declaring module's root scope and source.
struct RecordDefault {
  const syntax::Expr* expr;
  ModuleCode* code;
  ScopeRef scope;
};
struct RecordFieldInfo {
  value::Text name;
  std::optional<RecordDefault> def;
};
struct RecordInfo {
  value::Text id;  // the declared name; its payload is the identity
  value::Text method_id;
  std::vector<RecordFieldInfo> fields;
  value::Rc<value::NominalLayout> layout;  // the ids and field names every record of the type shares
  bool distinct_names = true;  // no two fields share a name
  const syntax::RecordDecl* decl = nullptr;
  ModuleCode* code = nullptr;
  const RecordFieldInfo* find(std::string_view name) const {
    for (const RecordFieldInfo& f : fields)
      if (f.name.view() == name) return &f;
    return nullptr;
  }
};
struct NewtypeInfo {
  value::Text id;  // the declared name; its payload is the identity
  value::Text method_id;
  const syntax::NewtypeDecl* decl = nullptr;
  ModuleCode* code = nullptr;
  uint32_t at = 0;  // its position among the run's newtypes
};
// What one name denotes among a module's nominal types: at most one of each
// kind (a module's names are distinct, but a later import may bring in
// another kind under a name).
struct NominalRef {
  const EnumInfo* e = nullptr;
  const RecordInfo* r = nullptr;
  const NewtypeInfo* n = nullptr;
  bool empty() const { return !e && !r && !n; }
};
using NominalNames = std::unordered_map<NameId, NominalRef>;

}  // namespace quarn::interp
