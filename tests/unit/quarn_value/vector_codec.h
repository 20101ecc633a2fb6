// The value encoding of the shared leaf vectors (tests/vectors/README.md):
// decoding JSON into runtime values, a strict identity comparison for
// expected results, and a typed debug text for failure reports.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "quarn_data/json_value.h"
#include "quarn_value/value.h"

namespace quarn::value::testing {

struct VectorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Rows are read by the toolchain's own JSON reader: object members come in
// key order, numbers keep the text they were written with.
using Json = data::JsonValue;

// The text of a JSON string (a bad row for any other kind).
std::string_view json_text(const Json& j);

// Cells named by "def" in one row, shared by every "ref" of that row.
using CellNames = std::map<std::string, Value>;

Value decode_value(const Json& j, CellNames& names);

// Same variant and same contents, recursively: float bits, key order, method
// identities and variant indexes included. Bounded, so cycles end (false).
bool same_value(const Value& a, const Value& b);

// Whether `have` is the value `expect` encodes; `expect` may hold the
// large-result matcher {"bytes_digest": {"length", "sha256"}} where a
// `Bytes` value is expected.
bool matches_expectation(const Json& expect, const Value& have, CellNames& names);

// The row encoding of an answer, as a differential run compares answers
// across engines: floats as their bits, maps, sets and records by their
// pairs in order, the library kinds by their canonical texts; a kind the
// encoding has no form for (functions, templates, TOML trees ...) as
// {"rendered": [kind, rendering]}.
Json encode_answer(const Value& v);

// A typed dump ("Str(\"1\")", "Int(1)", ...) for failure messages.
std::string debug_text(const Value& v);

}  // namespace quarn::value::testing
