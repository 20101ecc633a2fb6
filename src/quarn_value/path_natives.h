// The `Path` natives: logical, project-relative paths. A path text is "." or
// segments joined by "/", none empty, "." or "..", never starting with "/".
// Nothing here looks at the file system. Every shape problem is an `Err`
// value; only a wrong argument kind stops (QRN5001).
#pragma once

#include <string>
#include <string_view>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The one normaliser: "\" becomes "/", empty pieces and "." drop out, ".."
// removes the segment before it. Refuses empty text, NUL, absolute paths (a
// leading "/" or a second byte ":", before or after normalising) and any
// climb above the root; its messages name `Path.from`, which callers replace
// by their own name.
Expected<std::string, std::string> normalize_path_text(std::string_view text);

Expected<Value, RtError> builtin_path_from(const Value& text, Span span);
Expected<Value, RtError> builtin_path_cwd_relative(const Value& text, Span span);
Expected<Value, RtError> builtin_path_project(const Value& text, Span span);
// The receiver, "/" and the child, normalised (the child alone on ".").
Expected<Value, RtError> builtin_path_join(const Value& path, const Value& child, Span span);
Expected<Value, RtError> builtin_path_parent(const Value& path, Span span);
Expected<Value, RtError> builtin_path_file_name(const Value& path, Span span);
Expected<Value, RtError> builtin_path_extension(const Value& path, Span span);
// The result is normalised again, so that an empty stem cannot leave an
// empty, "." or ".." segment behind.
Expected<Value, RtError> builtin_path_with_extension(const Value& path, const Value& ext, Span span);
Expected<Value, RtError> builtin_path_normalize(const Value& path, Span span);
Expected<Value, RtError> builtin_path_to_string(const Value& path, Span span);

}  // namespace quarn::value
