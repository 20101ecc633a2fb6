// Building a message from pieces in one allocation, without the chain of
// temporaries that `"a" + std::string(b) + "c"` makes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "quarn_diag/shown_text.h"

namespace quarn::diag {

inline std::string str_cat(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

// "`text`": how messages quote a name, a path or a word of the source, its
// control characters escaped (shown_text.h).
inline std::string backquoted(std::string_view text) { return str_cat({"`", escape_controls(text), "`"}); }

}  // namespace quarn::diag
