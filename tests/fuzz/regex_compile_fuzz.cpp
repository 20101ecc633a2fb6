// Fuzzes the regex compiler with any UTF-8 text: it must give a program or
// one of its own refusals, and never descend past the nesting bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_data/regex_compile.h"
#include "quarn_diag/utf8.h"

namespace {

// Compares message text, not an error code, so rewording a refusal in the compiler makes the
// harness abort until the same wording is entered here.
bool known_refusal(std::string_view e) {
  constexpr std::string_view exact[] = {"anchors cannot be quantified",
                                        "dangling escape",
                                        "dangling escape in character class",
                                        "unclosed character class",
                                        "character-class ranges need literal endpoints",
                                        "character-class range is inverted",
                                        "unsupported group syntax",
                                        "unclosed named group",
                                        "invalid named group",
                                        "duplicate named group",
                                        "unclosed group",
                                        "unmatched `)`"};
  for (std::string_view m : exact)
    if (e == m) return true;
  // These messages carry a variable part, so only their fixed ends are compared: any text may
  // stand between the backquotes, and any position may follow the nesting message. The 128 is
  // matched as text, so a changed bound must be changed here too.
  return (e.starts_with("quantifier `") && e.ends_with("` has no target")) ||
         (e.starts_with("unsupported escape `\\") && e.ends_with("`")) ||
         e.starts_with("group nesting exceeds 128 levels at position ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Keeps only the leading valid part instead of rejecting the input: the bytes `ab\xFFcd` are
  // compiled as `ab`.
  text = text.substr(0, quarn::diag::valid_utf8_prefix(text));
  auto r = quarn::data::regex_compile(text);
  if (!r && !known_refusal(r.error())) std::abort();
  // Even a pattern without parentheses, the empty one included, must compile to a program with at
  // least one group entry.
  if (r && r.value().groups.empty()) std::abort();
  return 0;
}
