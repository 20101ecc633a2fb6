// The one definition of a match between expected and actual output, used by
// every harness that compares what a program printed or the stop it ended
// with against an expectation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::value {

// CR LF and then every remaining CR become LF.
std::string normalize_lf(std::string_view text);
// Byte-for-byte equality after normalize_lf; nothing else is forgiven.
bool same_text(std::string_view expected, std::string_view got);
// An empty expectation pins only the code and matches any message.
bool message_matches(std::string_view expected, std::string_view got);
// The expected lines of a golden transcript: normalised, every final LF
// dropped, split at LF; an empty file has no lines.
std::vector<std::string> transcript_lines(std::string_view golden);

}  // namespace quarn::value
