// The methods of each receiver kind, built once from the registry rows into one
// table keyed by the kind and the spelling.
#include "quarn_value/method_table.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quarn::value::detail {
namespace {

struct Entry {
  std::string_view name;
  Builtin kind;
  bool mutates;
  ValueTag owner;
};

// Reads the first and the last eight bytes of a spelling (fewer when it is
// shorter), its length and the kind: method names are short, and a probe
// compares the whole spelling anyway.
uint64_t name_hash(ValueTag owner, std::string_view name) {
  const size_t n = name.size();
  const char* p = name.data();
  uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<uint8_t>(p[0]) | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
        uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
  }
  uint64_t h = (a ^ (uint64_t{n} << 56) ^ static_cast<uint64_t>(owner)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 32) ^ b) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// Every receiver kind's methods in one open-addressing table keyed by the
// kind and the spelling, at most a quarter full. A kind that lists a spelling
// twice keeps the first row, as a front-to-back search of the rows would.
class Table {
 public:
  Table() {
    std::vector<Entry> rows;
    for (size_t k = 0; k < BUILTIN_COUNT; ++k) {
      const Builtin kind = static_cast<Builtin>(k);
      const BuiltinInfo& info = builtin_info(kind);
      if (info.form != BuiltinForm::Method || builtin_calls_user_function(kind) || builtin_acts_through_host(kind))
        continue;
      for (size_t tag = 0; tag < VALUE_TAG_COUNT; ++tag)
        if (kind_name(static_cast<ValueTag>(tag)) == info.owner)
          rows.push_back({info.spelling, kind, builtin_mutates_receiver(kind), static_cast<ValueTag>(tag)});
    }
    size_t cap = 16;
    while (cap < rows.size() * 4) cap *= 2;
    slots_.assign(cap, std::nullopt);
    for (const Entry& e : rows)
      if (!find(e.owner, e.name)) {
        size_t i = name_hash(e.owner, e.name) & (cap - 1);
        while (slots_[i]) i = (i + 1) & (cap - 1);
        slots_[i] = e;
      }
  }
  const Entry* find(ValueTag owner, std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = name_hash(owner, name) & mask; slots_[i]; i = (i + 1) & mask)
      if (slots_[i]->owner == owner && same_bytes(slots_[i]->name, name)) return &*slots_[i];
    return nullptr;
  }

 private:
  std::vector<std::optional<Entry>> slots_;
};

const Entry* method_of(ValueTag receiver, std::string_view name) {
  static const Table table;
  return table.find(receiver, name);
}

}  // namespace

std::optional<Builtin> dispatched_method(ValueTag receiver, std::string_view name) {
  if (const Entry* e = method_of(receiver, name)) return e->kind;
  return std::nullopt;
}

std::optional<DispatchedMethod> dispatched_entry(ValueTag receiver, std::string_view name) {
  if (const Entry* e = method_of(receiver, name)) return DispatchedMethod{e->kind, e->mutates};
  return std::nullopt;
}

std::optional<Builtin> bindable_method(ValueTag receiver, std::string_view name) {
  if (const Entry* e = method_of(receiver, name)) return e->mutates ? std::nullopt : std::optional(e->kind);
  return std::nullopt;
}

}  // namespace quarn::value::detail
