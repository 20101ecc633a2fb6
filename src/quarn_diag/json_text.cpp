// JSON string escaping.
#include "quarn_diag/json_text.h"

namespace quarn::diag {

void push_json_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    // The byte is unsigned, so those from 0x80 up count as ordinary and UTF-8 sequences stay
    // whole; as signed values they would fall below 0x20.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the pending run before the escape: for `a"b` this appends `a`, and the `b` follows
    // after the loop.
    out.append(raw.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(raw.data() + run, raw.size() - run);
  out.push_back('"');
}

}  // namespace quarn::diag
