// Canonical JSON ("quarn.canonical-json/v1"): the one byte form of every
// kernel document and row file. Compact, keys in byte order, shortest
// integers only, fixed string escapes, UTF-8 without a byte-order mark, one
// line feed after every document or row. The writer is the shared compact
// writer; the reader accepts only bytes that re-encode identically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/json_value.h"
#include "quarn_data/result.h"

namespace quarn::kernel {

using data::JsonValue;

// The largest integer a kernel writer produces: 2^53 - 1.
inline constexpr uint64_t CANONICAL_INT_BOUND = 9007199254740991ull;

// Every row written compactly and followed by one line feed.
std::string encode_jsonl(const std::vector<JsonValue>& rows);

// One canonical document (`rows` false: exactly one value) or one canonical
// row file (`rows` true: one value per line), or the first failure's message.
data::Result<std::vector<JsonValue>, std::string> validate(std::string_view bytes, bool rows);

// The same checks without keeping the values: `each` sees every value in
// order as soon as it is read, so a large row file is never held parsed as a
// whole. Returns the first failure's message, as `validate` would.
std::optional<std::string> validate_each(std::string_view bytes, bool rows,
                                         const std::function<void(const JsonValue&)>& each);

// Whether every number in the tree is a shortest integer; none on success.
std::optional<std::string> validate_numbers(const JsonValue& value);

// The number with the decimal digits of `value`. Kernel writers pass counts,
// lengths and offsets; a value above CANONICAL_INT_BOUND is still written
// exactly (validate accepts any magnitude), never cut.
JsonValue json_unsigned(uint64_t value);
inline JsonValue json_string(std::string_view text) { return JsonValue::string(text); }
inline JsonValue json_bool(bool b) { return JsonValue::boolean(b); }
inline JsonValue json_null() { return JsonValue::null(); }
// Members in any order; the object sorts them by key bytes.
inline JsonValue json_object(std::vector<data::JsonEntry> members) { return JsonValue::object(std::move(members)); }
inline JsonValue json_array(std::vector<JsonValue> items) { return JsonValue::array(std::move(items)); }

}  // namespace quarn::kernel
