// One-pass slot filling.
#include "quarn_build/template_slots.h"

namespace quarn::build {

std::string fill_template_slots(std::string_view text,
                                const std::vector<std::pair<std::string_view, std::string>>& slots) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t mark = text.find("__", at);
    if (mark == std::string_view::npos) break;
    out.append(text, at, mark - at);
    at = mark;
    bool filled = false;
    // Slots are tried in list order and the first match wins, so a slot whose name is the
    // beginning of another's must come after it in the list.
    for (const auto& [slot, value] : slots) {
      if (text.substr(at, slot.size()) != slot) continue;
      out += value;
      at += slot.size();
      filled = true;
      break;
    }
    // A slot may start inside a longer run of underscores.
    if (!filled) out += text[at++];
  }
  // After the break this is the tail without a "__"; when the loop ran to the end, `at` equals the
  // size and nothing is added.
  out.append(text, at);
  return out;
}

}  // namespace quarn::build
