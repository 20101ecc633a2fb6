// The `FS` natives: whole-file reads and writes and directory listings, made
// only through the run's `Host`, which owns every file-system decision. A
// host failure is `Err(message)`; only an argument of the wrong kind stops.
#pragma once

#include <vector>

#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// A path is a `string` (sent as written) or a `Path` (its normalised text);
// it is checked before the second argument, and both before the host is
// touched. The text natives close a handle they opened exactly once.
Expected<Value, RtError> builtin_fs_read_text(Host& host, const Value& path, Span span);
Expected<Value, RtError> builtin_fs_write_text(Host& host, const Value& path, const Value& text, Span span);
Expected<Value, RtError> builtin_fs_read_bytes(Host& host, const Value& path, Span span);
Expected<Value, RtError> builtin_fs_write_bytes(Host& host, const Value& path, const Value& bytes, Span span);
// One record { kind, name, sizeBytes: Option<int> } per entry, in the
// host's order.
Expected<Value, RtError> builtin_fs_list(Host& host, const Value& path, Span span);

bool is_fs_native(Builtin kind);
// A count outside the registry's range stops with QRN5004 before any
// argument is looked at; a kind that is not an `FS` native is an internal
// error of the caller.
Expected<Value, RtError> builtin_fs_dispatch(Builtin kind, Host& host, const std::vector<Value>& args, Span span);

}  // namespace quarn::value
