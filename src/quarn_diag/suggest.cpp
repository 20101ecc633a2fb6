// The did-you-mean rule: short and far-off candidates never qualify, and no
// distance table larger than 65 by 65 cells is ever built.
#include "quarn_diag/suggest.h"

#include <algorithm>

#include "quarn_diag/utf8.h"

namespace quarn::diag {

namespace {

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out.push_back(decode_at(text, pos));
  return out;
}

size_t osa(const std::u32string& a, const std::u32string& b) {
  size_t n = a.size(), m = b.size();
  if (n == 0) return m;
  if (m == 0) return n;
  size_t w = m + 1;
  std::vector<size_t> d((n + 1) * w);
  for (size_t i = 0; i <= n; ++i) d[i * w] = i;
  for (size_t j = 0; j <= m; ++j) d[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t v = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = v;
    }
  }
  return d[n * w + m];
}

}  // namespace

size_t osa_distance(std::string_view a, std::string_view b) { return osa(to_scalars(a), to_scalars(b)); }

SuggestionSearch::SuggestionSearch(std::string_view target) {
  too_long_ = count_scalars(target) > MAX_SUGGEST_LEN;
  if (!too_long_) target_ = to_scalars(target);
}

void SuggestionSearch::offer(std::string_view candidate) {
  if (too_long_) return;
  size_t len = count_scalars(candidate);
  if (len < MIN_SUGGEST_LEN || len > MAX_SUGGEST_LEN) return;
  std::u32string cand = to_scalars(candidate);
  if (cand == target_) return;
  size_t tlen = target_.size();
  size_t threshold = std::max<size_t>(std::max(tlen, len) / 3, 1);
  size_t diff = tlen > len ? tlen - len : len - tlen;
  if (diff > threshold) return;
  size_t dist = osa(target_, cand);
  if (dist > threshold) return;
  if (!best_ || dist < best_distance_) {
    best_ = candidate;
    best_distance_ = dist;
  }
}

std::string did_you_mean_text(std::optional<std::string_view> best) {
  if (!best) return {};
  return "; did you mean `" + std::string(*best) + "`?";
}

}  // namespace quarn::diag
