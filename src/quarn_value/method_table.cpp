// Per-receiver method lists, built once from the registry rows.
#include "quarn_value/method_table.h"

#include <array>
#include <vector>

namespace quarn::value::detail {
namespace {

struct Entry {
  std::string_view name;
  Builtin kind;
  bool mutates;
};

using Table = std::array<std::vector<Entry>, VALUE_TAG_COUNT>;

Table build() {
  Table t;
  for (size_t k = 0; k < BUILTIN_COUNT; ++k) {
    const Builtin kind = static_cast<Builtin>(k);
    const BuiltinInfo& info = builtin_info(kind);
    if (info.form != BuiltinForm::Method || builtin_calls_user_function(kind) || builtin_acts_through_host(kind))
      continue;
    for (size_t tag = 0; tag < VALUE_TAG_COUNT; ++tag)
      if (kind_name(static_cast<ValueTag>(tag)) == info.owner)
        t[tag].push_back({info.spelling, kind, builtin_mutates_receiver(kind)});
  }
  return t;
}

const std::vector<Entry>& methods_of(ValueTag receiver) {
  static const Table table = build();
  return table[static_cast<size_t>(receiver)];
}

}  // namespace

std::optional<Builtin> dispatched_method(ValueTag receiver, std::string_view name) {
  for (const Entry& e : methods_of(receiver))
    if (e.name == name) return e.kind;
  return std::nullopt;
}

std::optional<DispatchedMethod> dispatched_entry(ValueTag receiver, std::string_view name) {
  for (const Entry& e : methods_of(receiver))
    if (e.name == name) return DispatchedMethod{e.kind, e.mutates};
  return std::nullopt;
}

std::optional<Builtin> bindable_method(ValueTag receiver, std::string_view name) {
  for (const Entry& e : methods_of(receiver))
    if (e.name == name) return e.mutates ? std::nullopt : std::optional(e.kind);
  return std::nullopt;
}

}  // namespace quarn::value::detail
