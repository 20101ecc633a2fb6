// The per-module formation state: the module's own and imported type
// declarations, registered in a fixed order before any statement is checked,
// so that written annotations can be formed into checker types. It also holds
// the module's source text and its one diagnostic list, in report order.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn_check/infos.h"
#include "quarn_check/small_vec.h"
#include "quarn_check/table.h"
#include "quarn_check/type.h"
#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::check {

// A type-parameter environment: name to the type it stands for.
using TypeEnv = OrderedTable<Type>;
using NameSet = std::set<std::string, std::less<>>;

// The records, enums or newtypes a module can name, by key, with a second
// index by declared name (first registered wins, never hash order) and the
// cache of generic instances keyed by the instance type itself.
template <class Info>
class NominalTable {
 public:
  const Info* find(std::string_view key) const { return by_key_.find(key); }
  Info* find_mut(std::string_view key) { return by_key_.find(key); }
  bool contains(std::string_view key) const { return by_key_.contains(key); }
  // The entry under the key, else the first entry whose declared name is it.
  const Info* lookup(std::string_view text) const {
    if (const Info* hit = find(text)) return hit;
    auto it = by_name_.find(text);
    if (it == by_name_.end() || it->second.empty()) return nullptr;
    return &entry_at(it->second.front()).second;
  }
  // Keys of the entries whose declared name is `name`, in registration order.
  template <class F>
  void for_each_named(std::string_view name, F&& f) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    for (size_t pos : it->second) {
      const auto& e = entry_at(pos);
      f(e.first, e.second);
    }
  }
  void put(std::string key, Info info) {
    if (const Info* old = find(key)) {
      if (old->name != info.name) {
        auto& list = by_name_[old->name];
        size_t pos = position_of(key);
        std::erase(list, pos);
        by_name_[info.name].push_back(pos);
      }
      *by_key_.find(key) = std::move(info);
      return;
    }
    std::string name = info.name;
    by_key_.put(std::move(key), std::move(info));
    by_name_[name].push_back(by_key_.size() - 1);
  }
  const Info* instance(Type key) const {
    auto it = instances_.find(key);
    return it == instances_.end() ? nullptr : &it->second;
  }
  void put_instance(Type key, Info info) { instances_.insert_or_assign(key, std::move(info)); }
  // The instance `key` (a type with arguments) of the declaration it names,
  // made from `make(template)` on first use when the table holds the
  // declaration but not yet that instance (a type that arrived from another
  // module, which this module never wrote).
  template <class Make>
  const Info* instance_or_make(Type key, Make&& make) const {
    if (const Info* hit = instance(key)) return hit;
    const Info* tmpl = find(key.name());
    if (!tmpl || tmpl->type_params.size() != key.args().size()) return nullptr;
    return &instances_.insert_or_assign(key, make(*tmpl)).first->second;
  }
  size_t instance_count() const { return instances_.size(); }
  const OrderedTable<Info>& entries() const { return by_key_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const typename OrderedTable<Info>::Entry& entry_at(size_t pos) const { return *(by_key_.begin() + static_cast<std::ptrdiff_t>(pos)); }
  size_t position_of(std::string_view key) const {
    size_t i = 0;
    for (const auto& e : by_key_) {
      if (e.first == key) return i;
      ++i;
    }
    return i;
  }
  OrderedTable<Info> by_key_;
  std::unordered_map<std::string, std::vector<size_t>, Hash, std::equal_to<>> by_name_;
  mutable std::unordered_map<Type, Info> instances_;
};

// The instance type `inst` stands for in `table`: the declaration itself
// when it has no arguments, else the cached instance, made on first use
// (a type built by inference, which no annotation wrote).
const RecordInfo* info_in(const NominalTable<RecordInfo>& table, Type inst);
const EnumInfo* info_in(const NominalTable<EnumInfo>& table, Type inst);
const NewtypeInfo* info_in(const NominalTable<NewtypeInfo>& table, Type inst);

// The three declaration tables, as the capability gates read them.
struct DeclTables {
  const NominalTable<EnumInfo>& enums;
  const NominalTable<RecordInfo>& records;
  const NominalTable<NewtypeInfo>& newtypes;
};

struct AliasDef {
  std::vector<std::string> params;
  const syntax::Type* body = nullptr;  // borrowed from the module's tree
  diag::Span span;                     // the alias name
  std::optional<Type> validated;
};

// What a module's imports make visible, gathered by the unit driver.
struct ModuleContext {
  std::string module;  // the name of the module being formed
  OrderedTable<OrderedTable<ExportedAlias>> ns_aliases;
  OrderedTable<OrderedTable<ExportedRecord>> ns_records;
  OrderedTable<OrderedTable<ExportedEnum>> ns_enums;
  OrderedTable<OrderedTable<ExportedNewtype>> ns_newtypes;
  OrderedTable<ExportedAlias> imported_aliases;
  OrderedTable<ExportedRecord> imported_records;
  OrderedTable<ExportedEnum> imported_enums;
  OrderedTable<ExportedNewtype> imported_newtypes;
  OrderedTable<OrderedTable<OrderedTable<ExportedReceiverMethod>>> ns_methods;
  OrderedTable<OrderedTable<ExportedReceiverMethod>> imported_methods;
  // (type as named here, method) -> the module that does not export it.
  std::map<std::pair<std::string, std::string>, std::string> hidden_methods;
  NameSet ambient_namespaces;
  std::set<std::pair<std::string, std::string>> imported_conformances;
};

// Declarations registered by name whose member types are still to be formed.
struct PendingEnum {
  std::string name;
  std::vector<std::string> type_params;
  std::vector<std::pair<std::string, std::vector<const syntax::Type*>>> variants;
};
struct PendingRecord {
  std::string name;
  std::vector<std::string> type_params;
  struct Field {
    std::string name;
    const syntax::Type* ty;
    bool has_default;
  };
  std::vector<Field> fields;
};
struct PendingNewtype {
  std::string name;
  std::vector<std::string> type_params;
  const syntax::Type* base;
};
struct NominalNames {
  std::vector<PendingEnum> enums;
  std::vector<PendingRecord> records;
  std::vector<PendingNewtype> newtypes;
};

using MethodKey = std::pair<std::string, std::string>;
using ProtocolImplKey = std::tuple<std::string, std::string, std::string>;
using Conformance = std::pair<std::string, std::string>;

// What a derive of `Eq`, `Order` or `JSON` asks of every member type.
enum class DeriveCapability : uint8_t { Eq, Order, Json };

class Former {
 public:
  // ---- construction
  static Former seed(std::string_view source, syntax::LangVersion version);
  static Former with_version(std::string_view source, const syntax::Program& program, syntax::LangVersion version,
                             std::string_view module = {});
  static Former with_module_context(std::string_view source, const syntax::Program& program,
                                    syntax::LangVersion version, ModuleContext context);

  std::string_view text(diag::Span span) const;
  void error(diag::Code code, std::string message, diag::Span span);
  void report(diag::Diagnostic d) { diagnostics.push_back(std::move(d)); }

  void insert_exported_record(std::string key, ExportedRecord e);
  void insert_exported_enum(std::string key, ExportedEnum e);
  void insert_exported_newtype(std::string key, ExportedNewtype e);

  // ---- frames and nominal names
  // The origin of the module's own declaration `name`.
  std::string origin_of(std::string_view name) const;
  void collect_frame(std::span<const syntax::Stmt> stmts);
  NominalNames collect_nominal_names(std::span<const syntax::Stmt> stmts);
  bool nominal_name_taken(std::string_view name, diag::Span span, std::string_view kind);
  std::vector<std::string> collect_nominal_type_params(std::span<const syntax::Ident> params);

  // ---- forming annotations
  Type form(const syntax::Type& ty, const TypeEnv& env);
  // The parameter whose annotation is being formed, for messages that
  // show the declaration to write: its function's name and its own.
  struct ParamSite {
    const syntax::FunctionDecl* function;
    const syntax::Param* param;
    // A method's receiver type; empty for a function.
    std::string_view receiver;
  };
  std::optional<ParamSite> param_site;
  // Forms the annotation of the parameter `p` of the function `f` (of a
  // method on `receiver`, when that is given).
  Type form_param(const syntax::FunctionDecl& f, const syntax::Param& p, const TypeEnv& env,
                  std::string_view receiver = {});
  // The refusal of protocol `name` written as the type `whole`.
  std::string protocol_as_type_message(std::string_view name, const syntax::Type& whole) const;
  // Forms a type that has been formed (and reported) before: its
  // diagnostics are dropped, so each problem is reported once.
  Type form_again(const syntax::Type& ty, const TypeEnv& env);

  // ---- aliases
  Type expand_alias(std::string_view name, diag::Span use, std::span<const syntax::Type> args, const TypeEnv& env);
  void validate_aliases_in(const TypeEnv& env);
  std::optional<ExportedAlias> exported_alias(std::string_view name) const;
  Type apply_exported_alias(std::string_view display_name, const ExportedAlias& alias, std::vector<Type> args,
                            diag::Span span);
  void register_alias_instances(Type root, diag::Span span);
  // Whether the module itself declares a record, enum or newtype of this
  // name (an import of that name is not a declaration).
  bool declares_nominal(std::string_view name) const;
  // A record, enum or newtype that only a namespace import brings is kept
  // under its bare name too, for the types its module spells that way, but
  // a type this module writes names it qualified: reports `code` at `at`
  // and answers true when `name` is such a bare name.
  bool bare_namespace_nominal(std::string_view name, diag::Code code, diag::Span at);
  void push_alias_frame() {
    alias_frames.emplace_back();
    forget_expansions();
  }
  void pop_alias_frame() {
    if (alias_frames.size() > 1) alias_frames.pop_back();
    forget_expansions();
  }

  // ---- nominal members and exported nominals
  void form_nominal_members(NominalNames names);
  void collect_type_nominals(Type t, ExportedNominals& out) const;

  // ---- infos, identities and instances
  const RecordInfo* record_info(std::string_view name) const { return records.lookup(name); }
  const EnumInfo* enum_info(std::string_view name) const { return enums.lookup(name); }
  const NewtypeInfo* newtype_info(std::string_view name) const { return newtypes.lookup(name); }
  // The info an instance type stands for: the declaration itself when it
  // has no arguments, else the cached instance.
  const RecordInfo* record_info_of(Type inst) const;
  const EnumInfo* enum_info_of(Type inst) const;
  const NewtypeInfo* newtype_info_of(Type inst) const;
  bool is_record(std::string_view name) const { return records.contains(name); }
  bool is_enum(std::string_view name) const { return enums.contains(name); }
  bool nominal_is_generic(std::string_view name) const;
  std::optional<std::string> record_base_for_name(std::string_view name) const;
  std::optional<std::string> enum_base_for_name(std::string_view name) const;
  std::optional<std::string> newtype_base_for_name(std::string_view name) const;
  std::optional<RecordInfo> record_instance(std::string_view name, std::vector<Type> args, diag::Span span);
  std::optional<EnumInfo> enum_instance(std::string_view name, std::vector<Type> args, diag::Span span);
  std::optional<NewtypeInfo> newtype_instance(std::string_view name, std::vector<Type> args, diag::Span span);
  std::optional<RecordInfo> instantiate_record_template(std::string_view written, std::string_view base,
                                                        RecordInfo tmpl, std::vector<Type> args, diag::Span span);
  std::optional<EnumInfo> instantiate_enum_template(std::string_view written, std::string_view base, EnumInfo tmpl,
                                                    std::vector<Type> args, diag::Span span);
  std::optional<NewtypeInfo> instantiate_newtype_template(std::string_view written, std::string_view base,
                                                          NewtypeInfo tmpl, std::vector<Type> args, diag::Span span);
  bool check_nominal_instance_args(std::string_view kind, std::string_view name, size_t expected,
                                   std::span<const Type> args, diag::Span span);
  std::optional<std::string> imported_enum_source_base(std::string_view name) const;
  std::optional<std::string> imported_newtype_source_base(std::string_view name) const;
  DeclTables decl_tables() const { return DeclTables{enums, records, newtypes}; }

  // ---- protocols
  void collect_protocols(std::span<const syntax::Stmt> stmts);
  const std::map<std::string, ProtocolMethodSig>* protocol(std::string_view name) const {
    return protocols.find(name);
  }
  bool conforms(std::string_view protocol, std::string_view type) const {
    return conformances.count(Conformance(std::string(protocol), std::string(type))) != 0;
  }
  // The method of a manual impl of `protocol` for `type`; derived
  // conformances have none.
  const MethodInfo* protocol_method(std::string_view protocol, std::string_view type, std::string_view method) const;

  // ---- impl blocks and receiver methods
  void collect_methods(std::span<const syntax::Stmt> stmts);
  const MethodInfo* method_info(std::string_view type, std::string_view method) const;
  // The result a receiver method's body settled, for a method written
  // without a return type.
  void set_method_return(std::string_view type, std::string_view method, Type result);
  // `self` with no written type, default or variadic marker.
  bool is_bare_self_param(const syntax::Param& p) const;

  // ---- derives, conformances and JSON schema questions
  void collect_derives(std::span<const syntax::Stmt> stmts);
  void collect_one_derive(std::string_view type, const syntax::Ident& derive, bool is_enum);
  // "field `x`" or "variant `V` payload #i" of the first member lacking
  // the capability, if any.
  std::optional<std::string> first_member_without_capability(std::string_view type, bool is_enum,
                                                             DeriveCapability cap) const;
  bool derive_type_has_capability(Type t, DeriveCapability cap) const;
  // The derived conformances of builtin protocols, sorted: what importers get.
  std::vector<Conformance> exportable_conformances() const;
  // A decoding type argument naming something of another module.
  bool json_schema_crosses_module(const syntax::Type& ty) const;
  // A decoding type argument naming an alias declared inside a block.
  bool json_schema_uses_block_alias(const syntax::Type& ty) const;

  // ---- state
  std::vector<OrderedTable<AliasDef>> alias_frames;
  // The aliases whose bodies are being formed, innermost last. Read it only:
  // the Former keeps a set of the same names for its cycle test.
  std::vector<std::string> alias_stack;
  diag::Diagnostics diagnostics;
  std::string_view source;
  TypeEnv alias_env;
  OrderedTable<OrderedTable<ExportedAlias>> ns_aliases;
  OrderedTable<OrderedTable<ExportedRecord>> ns_records;
  OrderedTable<OrderedTable<ExportedEnum>> ns_enums;
  OrderedTable<OrderedTable<ExportedNewtype>> ns_newtypes;
  NameSet ambient_namespaces;
  OrderedTable<ExportedAlias> imported_aliases;
  OrderedTable<ExportedEnum> imported_enums;
  OrderedTable<ExportedNewtype> imported_newtypes;
  NameSet imported_nominals;
  NominalTable<EnumInfo> enums;
  // Only asked whether it holds a name: hashed, as a module may declare
  // tens of thousands.
  std::unordered_set<std::string, TextHash, std::equal_to<>> local_nominals;
  NominalTable<RecordInfo> records;
  NominalTable<NewtypeInfo> newtypes;
  std::map<MethodKey, MethodInfo> methods;
  // The receiver methods of imported types that their module keeps to
  // itself, with that module's path.
  std::map<MethodKey, std::string> hidden_methods;
  OrderedTable<std::map<std::string, ProtocolMethodSig>> protocols;
  std::map<ProtocolImplKey, MethodInfo> protocol_impls;
  std::set<Conformance> conformances;
  std::set<Conformance> derived_conformances;
  bool module_context = false;
  std::string module;  // the module being formed, as origins name it
  syntax::LangVersion version = syntax::LangVersion::V5_1;

 private:
  Former() = default;
  Type form_named(const syntax::TypeKind::Named& named, const syntax::Type& whole, const TypeEnv& env);
  Type form_qualified(const syntax::TypeKind::Qualified& q, const syntax::Type& whole, const TypeEnv& env);
  Type form_literal(const syntax::Type& ty);
  using TypeList = SmallVec<Type, 8>;
  TypeList form_list(std::span<const syntax::Type> types, const TypeEnv& env);
  void collect_inherent_impl(const syntax::ImplDecl& impl);
  void collect_protocol_impl(const syntax::ImplDecl& impl);
  // Forms the annotations of parameters `first`.. and the return type, for
  // their diagnostics only.
  void form_signature(const syntax::FunctionDecl& f, size_t first);
  // Capability verdicts of instances, per capability, while derives are
  // collected.
  mutable std::array<std::unordered_map<Type, bool>, 3> derive_verdicts_;
  // Instantiation without copying infos: the template itself for a plain
  // use, else the cached or stored instance; null after a reported error.
  const RecordInfo* record_instance_ref(std::string_view written, std::string_view base, const RecordInfo& tmpl,
                                        std::span<const Type> args, diag::Span span);
  const EnumInfo* enum_instance_ref(std::string_view written, std::string_view base, const EnumInfo& tmpl,
                                    std::span<const Type> args, diag::Span span);
  const NewtypeInfo* newtype_instance_ref(std::string_view written, std::string_view base, const NewtypeInfo& tmpl,
                                          std::span<const Type> args, diag::Span span);

  // Fresh alias expansions within one outermost expansion or one alias's
  // validation: keyed by the open aliases, the alias and its arguments.
  struct Expansion {
    Type result;
    diag::Diagnostics diagnostics;
  };
  static constexpr size_t MAX_REPLAYED_DIAGNOSTICS = 4096;
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Expansion> expansions_;
  std::unordered_map<std::string, Type> clean_expansions_;
  size_t replayed_ = 0;
  size_t cycles_met_ = 0;
  // The open aliases as a set, and a hash of the stack at each height.
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> open_count_;
  std::vector<size_t> open_hashes_;
  void open_alias(std::string_view name);
  void close_alias();
  void forget_expansions();
};

// A name no receiver method may take: calls of it mean a builtin member.
bool is_receiver_reserved_name(std::string_view name);

// A description of the builtin type a declaration name would collide with.
std::optional<std::string_view> reserved_type_name_kind(std::string_view name);

// The instance identity: the base alone, or base<args> in display form.
std::string nominal_instance_id(std::string_view base, std::span<const Type> args);
bool has_invalid_nominal_instance_arg(Type t);
bool nominal_instance_arg_has_scope_identity(Type t);
// Each Var(i) becomes argument i (variables past the list stay).
Type substitute(Type t, std::span<const Type> args);
// As `substitute`, but variables past the list become `?` and instance
// types are left as they are (imported alias bodies).
Type substitute_params(Type t, std::span<const Type> args);

// The first record, enum or newtype instance inside `root` (function
// parameters and results included) that `pick` accepts.
std::optional<Type> first_instance(Type root, const std::function<bool(Type)>& pick);

// The refusal of an imported alias whose body names a type of its module
// that a declaration of the importer hides.
std::string hidden_alias_message(std::string_view alias, std::string_view module, std::string_view type);

}  // namespace quarn::check
