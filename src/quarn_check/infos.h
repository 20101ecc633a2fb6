// The formed declarations a module can name (records, enums, newtypes), the
// signature record of methods, and the records of a module's export surface
// that declarations travel in between modules. All plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/table.h"
#include "quarn_check/type.h"

namespace quarn::check {

struct RecordFieldInfo {
  std::string name;
  Type ty;
  bool has_default = false;
  bool operator==(const RecordFieldInfo&) const = default;
};

// The positions of a record's fields ordered by name (equal names by
// position), built on the first lookup in a record of many fields so that a
// lookup is a binary search, never a scan. Positions stay valid in a copy;
// the index is rebuilt when the number of fields changes. It is a cache:
// records compare equal whatever their indexes hold.
class FieldIndex {
 public:
  bool operator==(const FieldIndex&) const { return true; }

 private:
  friend struct RecordInfo;
  std::vector<uint32_t> sorted_;
};

// A record declaration, an imported record, or an instance of a generic one
// (whose `name` is its instance identity and which has no type parameters).
// `origin`, here and in the other declarations and export records, names
// the declaration itself whatever it is called where it is used:
// "{declaring module}::{declared name}" (empty where nobody said).
struct RecordInfo {
  std::string name;
  std::vector<std::string> type_params;
  std::vector<RecordFieldInfo> fields;
  mutable FieldIndex index{};
  std::string origin = {};

  // The position of the first field named `name`, if any.
  std::optional<size_t> field_position(std::string_view name) const;
  const RecordFieldInfo* field(std::string_view name) const {
    std::optional<size_t> at = field_position(name);
    return at ? &fields[*at] : nullptr;
  }
  bool operator==(const RecordInfo&) const = default;
};

struct EnumVariantInfo {
  std::string name;
  std::vector<Type> payload;
  bool operator==(const EnumVariantInfo&) const = default;
};

struct EnumInfo {
  std::string name;
  std::vector<std::string> type_params;
  std::vector<EnumVariantInfo> variants;
  std::string origin = {};
  bool operator==(const EnumInfo&) const = default;
};

struct NewtypeInfo {
  std::string name;
  std::vector<std::string> type_params;
  Type base;
  std::string origin = {};
  bool operator==(const NewtypeInfo&) const = default;
};

// A receiver method, a method of a manual protocol impl, or a protocol
// method signature. `self` and the variadic parameter are not in `params`.
struct MethodInfo {
  std::vector<Type> params;
  std::vector<std::string> param_names;
  std::vector<bool> param_defaults;
  Type result;
  std::optional<Type> rest;
  uint32_t required = 0;
  bool operator==(const MethodInfo&) const = default;
};
using ProtocolMethodSig = MethodInfo;

// ---- export surface records

struct ExportedAlias {
  Type ty;  // parameters as Var(i)
  uint32_t params = 0;
  bool operator==(const ExportedAlias&) const = default;
};

struct ExportedRecordField {
  std::string name;
  Type ty;
  bool has_default = false;
  bool operator==(const ExportedRecordField&) const = default;
};

struct ExportedRecord {
  std::string name;
  std::vector<ExportedRecordField> fields;
  uint32_t type_params = 0;
  std::string origin = {};
  bool operator==(const ExportedRecord&) const = default;
};

struct ExportedEnumVariant {
  std::string name;
  std::vector<Type> payload;
  bool operator==(const ExportedEnumVariant&) const = default;
};

struct ExportedEnum {
  std::string name;
  std::vector<ExportedEnumVariant> variants;
  uint32_t type_params = 0;
  std::string origin = {};
  bool operator==(const ExportedEnum&) const = default;
};

struct ExportedNewtype {
  std::string name;
  Type base;
  uint32_t type_params = 0;
  std::string origin = {};
  bool operator==(const ExportedNewtype&) const = default;
};

struct ExportedReceiverMethod {
  MethodInfo info;
  // "{module}::{type}": the declaring module and the method's type.
  std::string owner = {};
  bool operator==(const ExportedReceiverMethod&) const = default;
};

// The declarations an exported type needs, keyed by instance identity.
struct ExportedNominals {
  OrderedTable<ExportedRecord> records;
  OrderedTable<ExportedEnum> enums;
  OrderedTable<ExportedNewtype> newtypes;
  bool operator==(const ExportedNominals&) const = default;
};

// ---- conversions between infos and exports

RecordInfo record_info_from_export(ExportedRecord e);
EnumInfo enum_info_from_export(ExportedEnum e);
NewtypeInfo newtype_info_from_export(ExportedNewtype e);
ExportedRecord exported_record_from_info(const RecordInfo& info);
ExportedEnum exported_enum_from_info(const EnumInfo& info);
ExportedNewtype exported_newtype_from_info(const NewtypeInfo& info);

}  // namespace quarn::check
