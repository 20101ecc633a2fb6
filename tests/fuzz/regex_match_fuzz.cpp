// Fuzzes the memoised regex matcher against the literal one: the first byte
// picks a small step budget, then a pattern up to a NUL byte, then the text.
// Every search of a findAll-style scan must agree in outcome, span and
// captures. Inputs are kept small so that the literal matcher stays quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn_data/regex_match.h"
#include "quarn_diag/utf8.h"
#include "regex_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t budget = 1 + data[0] * 8u;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  if (nul == std::string_view::npos || nul > 48 || rest.size() - nul - 1 > 48) return 0;
  const std::string_view pattern = rest.substr(0, nul), subject = rest.substr(nul + 1);
  if (!quarn::diag::is_valid_utf8(pattern) || !quarn::diag::is_valid_utf8(subject)) return 0;
  auto code = quarn::data::regex_compile(pattern);
  if (!code) return 0;
  std::u32string text;
  for (size_t i = 0; i < subject.size();) text.push_back(quarn::diag::decode_at(subject, i));
  quarn::data::RegexMatcher fast(code.value(), text, budget);
  for (uint32_t pos = 0; pos <= text.size();) {
    quarn::data::RegexFound want, got;
    quarn::testing::RegexOracle oracle(code.value(), text, budget);
    const auto w = oracle.find_from(pos, want);
    const auto g = fast.find_from(pos, got);
    if (w != g) std::abort();
    if (w != quarn::data::RegexOutcome::Found) break;
    if (want.start != got.start || want.end != got.end || want.groups != got.groups) std::abort();
    pos = want.end == want.start ? want.end + 1 : want.end;
  }
  return 0;
}
