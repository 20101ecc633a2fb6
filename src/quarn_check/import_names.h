// The names under which one module knows the records, enums and newtypes of
// the modules it imports. A type that arrives from another module names
// declarations as that module does; every declaration has an origin (its
// declaring module and name), and here each origin gets one key: the
// module's own name for its own declarations, the local name of a selected
// import, `ns.Name` through a namespace, and, for a declaration the module
// cannot name (one a value brings along: a function's result, a field's
// type, a payload), a key of its own, `module.Name`, registered with its
// members, its exported methods and its conformances. Two modules may then
// declare a type of the same name and both reach one module without either
// standing for the other.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/infos.h"
#include "quarn_check/type.h"
#include "quarn_check/unit.h"

namespace quarn::check {

class ImportNames {
 public:
  // The surfaces of the modules checked before, by module name.
  using Surfaces = std::map<std::string, const ModuleExports*, std::less<>>;
  // `surfaces` outlives this.
  explicit ImportNames(const Surfaces& surfaces) : surfaces_(surfaces) {}

  // The declaration `origin` is known here as `key`; the first claim of an
  // origin stands.
  void claim(const std::string& origin, const std::string& key);

  // `t`, written in the names of the module whose surface is `from`, in the
  // names of this module.
  Type localize(Type t, const ModuleExports& from);
  // A declaration of `from`, its members in the names of this module.
  ExportedRecord localize(ExportedRecord r, const ModuleExports& from);
  ExportedEnum localize(ExportedEnum e, const ModuleExports& from);
  ExportedNewtype localize(ExportedNewtype n, const ModuleExports& from);
  MethodInfo localize(MethodInfo m, const ModuleExports& from);

  // Moves the declarations that got keys of their own since the last call
  // into `former`, with their methods and conformances.
  void register_into(Former& former);

 private:
  struct Pending {
    Kind kind;
    std::string key;
    const ModuleExports* from;  // whose names the declaration is written in
    const void* decl;           // the ExportedRecord, ExportedEnum or ExportedNewtype
  };
  // The key of the declaration of kind `kind` that `from` calls `name` (with
  // `args`), or nothing when this module keeps that name as it is.
  std::optional<std::string> key_for(Kind kind, std::string_view name, std::span<const Type> args,
                                     const ModuleExports& from);
  // A key of its own for `origin`, and the declaration queued for
  // registration: the declaring module's exported one when there is one,
  // else `found` as `from` describes it (when it is not an instance).
  std::optional<std::string> own_key(Kind kind, const std::string& origin, const void* found, bool instance,
                                     const ModuleExports& from);
  // Localizes the members of the queued declarations, which may queue more.
  void settle();

  const Surfaces& surfaces_;
  std::unordered_map<std::string, std::string> key_of_;     // origin -> key
  std::unordered_map<std::string, std::string> origin_of_;  // key -> origin
  std::unordered_map<const ModuleExports*, std::unordered_map<Type, Type>> done_;
  std::vector<Pending> queued_;  // members not yet localized
  bool settling_ = false;
  std::vector<ExportedRecord> records_;
  std::vector<ExportedEnum> enums_;
  std::vector<ExportedNewtype> newtypes_;
  std::vector<std::pair<MethodKey, MethodInfo>> methods_;
  // The methods the declaring module keeps to itself, with its name.
  std::vector<std::pair<MethodKey, std::string>> hidden_;
  std::vector<Conformance> conformances_;
};

}  // namespace quarn::check
