// The canonical value envelope: the lossless tagged JSON form in which values
// cross the boundary of a program (extern calls, exported entries), with the
// argument list and the three call envelopes. One value has one text, which
// is what lets the replay store key rows by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/json_value.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Appends the envelope of `value` found at `path` and `depth`; on failure
// answers the message (the output is then partly written).
std::optional<std::string> encode_abi_value(const Value& value, std::string& out, std::string& path, uint32_t depth);

// Builds a fresh value from an envelope tree found at `path` and `depth`.
Expected<Value, std::string> decode_abi_value(const data::JsonValue& node, std::string& path, uint32_t depth);

Expected<std::string, std::string> canonical_abi_encode(const Value& value);
Expected<std::string, std::string> canonical_abi_args_encode(std::span<const Value> args);
Expected<Value, std::string> canonical_abi_decode(std::string_view input);
Expected<std::vector<Value>, std::string> canonical_abi_decode_args(std::string_view input);

// `{"status":"ok","value":...}`, or the error envelope of the encoding's
// message when the value has no envelope.
std::string canonical_abi_completed(const Value& value);
std::string canonical_abi_faulted(const RtError& error);
std::string canonical_abi_error(std::string_view message);

// The member checks of envelope objects, shared with the replay rows.
Expected<std::span<const data::JsonMember>, std::string> abi_object(const data::JsonValue& node,
                                                                    std::string_view path);
Expected<const data::JsonValue*, std::string> abi_field(const data::JsonValue& object, std::string_view key,
                                                        std::string_view path);
Expected<std::string_view, std::string> abi_string_field(const data::JsonValue& object, std::string_view key,
                                                         std::string_view path);
std::optional<std::string> abi_exact_fields(const data::JsonValue& object, std::span<const std::string_view> names,
                                            std::string_view path);
Expected<std::vector<uint8_t>, std::string> decode_lower_hex(std::string_view raw, std::string_view path);
Expected<uint32_t, std::string> parse_abi_u32_string(std::string_view raw, std::string_view path);
std::optional<uint8_t> lower_hex_nibble(char c);

}  // namespace quarn::value
