// The leaf table of the vector runner: each leaf name of tests/vectors
// mapped to a call of the value core. Split over files by family; the runner
// merges them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_data/json_value.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"
#include "scripted_host.h"
#include "vector_codec.h"

namespace quarn::value::testing {

// The span every row passes as a leaf's (call) span, and the member span of
// method calls; a stop must carry the one its row names.
inline const Span kSpan{diag::FileId{7}, 3, 9};
inline const Span kMemberSpan{diag::FileId{7}, 3, 5};

// A leaf's answer: a value, or the stop it ended with.
using Answer = std::variant<Value, RtError>;
using Leaf = std::function<Answer(std::vector<Value>&)>;
using LeafTable = std::map<std::string, Leaf>;

// Refuses a row that does not give a leaf exactly `n` arguments.
inline void need(const std::vector<Value>& args, size_t n) {
  if (args.size() != n) throw VectorError("the leaf takes " + std::to_string(n) + " argument(s)");
}

// A leaf over a native of N value arguments and the row's span, answering
// its value or its stop.
template <size_t N, class F>
Leaf native(F f) {
  return [f](std::vector<Value>& a) -> Answer {
    need(a, N);
    auto r = [&]<size_t... I>(std::index_sequence<I...>) { return f(a[I]..., kSpan); }(std::make_index_sequence<N>{});
    if (!r) return std::move(r).error();
    return std::move(*r);
  };
}

// The host of the row being run, scripted from the row's "host" member.
ScriptedHost& row_host();

// Leaves of the operators, iteration, member access, updates, constructors,
// methods, protocols, assertions and callback support.
void add_operation_leaves(LeafTable& table);

// Leaves of the diagnostic and syntax libraries' pure functions.
void add_diag_leaves(LeafTable& table);

// Leaves of the data-format natives: JSON, TOML, bytes, byte buffers, hashes.
void add_data_leaves(LeafTable& table);

// Leaves of JSON.stringify, typed decoding, the canonical value envelope and
// the extern replay store.
void add_json_envelope_leaves(LeafTable& table);
// Leaves of the `Codec` and `FS` natives.
void add_codec_fs_leaves(LeafTable& table);

// Scripts the file members of a row's host: "write_errors" ([[path,
// message]]), "byte_files" ([[path, hex]]), "listings" ([[path, [[name, kind,
// size or null], ...]]]) and "fs_ops" (true: the host reads and writes bytes
// and lists directories itself).
void script_file_host(const data::JsonValue& spec, ScriptedHost& host);
// Leaves of the regex, URL and CSV natives, the file methods and the
// member-method preflight.
void add_text_format_leaves(LeafTable& table);

// Leaves of the big-integer, decimal, date, math, path and `Cli` natives.
void add_stdlib_leaves(LeafTable& table);

}  // namespace quarn::value::testing
