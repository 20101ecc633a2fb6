// Transcript comparison.
#include "quarn_value/transcript.h"

namespace quarn::value {

std::string normalize_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Swallows the LF of a CR LF pair so that it counts once: `a\r\nb` becomes `a\nb`, while
      // `\r\r\n` becomes two LFs.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool same_text(std::string_view expected, std::string_view got) { return normalize_lf(expected) == normalize_lf(got); }

bool message_matches(std::string_view expected, std::string_view got) {
  return expected.empty() || same_text(expected, got);
}

std::vector<std::string> transcript_lines(std::string_view golden) {
  std::string text = normalize_lf(golden);
  std::vector<std::string> lines;
  // Tested before the final LFs are dropped: a text of LFs alone passes here and ends as one empty
  // line.
  if (text.empty()) return lines;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    // The rest after the last LF is the final line, and this is the loop's only way out.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace quarn::value
