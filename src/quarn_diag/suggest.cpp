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

SuggestionIndex::SuggestionIndex() : nodes_(1) {}

uint32_t SuggestionIndex::walk(std::string_view name, bool make, int live_change) {
  const size_t len = count_scalars(name);
  if (len < MIN_SUGGEST_LEN || len > MAX_SUGGEST_LEN) return 0;
  uint32_t at = 0;
  std::vector<uint32_t> path{0};
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = decode_at(name, pos);
    std::vector<uint32_t>& children = nodes_[at].children;
    auto it = std::lower_bound(children.begin(), children.end(), c,
                               [this](uint32_t child, char32_t x) { return nodes_[child].scalar < x; });
    if (it == children.end() || nodes_[*it].scalar != c) {
      if (!make) return 0;
      const auto next = static_cast<uint32_t>(nodes_.size());
      children.insert(it, next);
      nodes_.emplace_back().scalar = c;
      at = next;
    } else {
      at = *it;
    }
    path.push_back(at);
  }
  if (live_change < 0 && nodes_[at].count == 0) return 0;
  for (uint32_t n : path) nodes_[n].live += live_change;
  nodes_[at].count += live_change;
  return at;
}

void SuggestionIndex::add(std::string_view name) {
  if (uint32_t at = walk(name, true, 1); at && nodes_[at].name == 0) {
    names_.emplace_back(name);
    nodes_[at].name = static_cast<uint32_t>(names_.size());
  }
}

void SuggestionIndex::remove(std::string_view name) { walk(name, false, -1); }

void SuggestionIndex::search(std::string_view target,
                             const std::function<bool(std::string_view, size_t)>& visit) const {
  if (count_scalars(target) > MAX_SUGGEST_LEN || nodes_[0].live == 0) return;
  const std::u32string t = to_scalars(target);
  const size_t tlen = t.size();
  // The threshold a name of each length has, and the largest any has.
  auto threshold = [tlen](size_t len) { return std::max<size_t>(std::max(tlen, len) / 3, 1); };
  size_t bound = 0;
  for (size_t len = MIN_SUGGEST_LEN; len <= MAX_SUGGEST_LEN; ++len) {
    const size_t k = threshold(len), diff = tlen > len ? tlen - len : len - tlen;
    if (diff <= k) bound = std::max(bound, k);
  }
  if (bound == 0) return;
  // rows[d] is the table's row for the path's first d scalars; the walk is
  // at most MAX_SUGGEST_LEN deep, as no longer name is kept.
  const size_t w = tlen + 1;
  std::vector<size_t> rows((MAX_SUGGEST_LEN + 1) * w);
  std::u32string path(MAX_SUGGEST_LEN + 1, U'\0');
  for (size_t j = 0; j <= tlen; ++j) rows[j] = j;
  // One walk per distance, nearest first, each depth first in scalar order
  // (so names come in byte order) and leaving every branch that cannot come
  // within that distance: a name one edit away is found at the cost of the
  // names one edit away. The stack holds, per level of the path, its node
  // and the next child to try.
  struct Level {
    uint32_t node;
    uint32_t next;
  };
  std::vector<Level> stack;
  stack.reserve(MAX_SUGGEST_LEN + 1);
  size_t cells = 0;
  for (size_t distance = 1; distance <= bound; ++distance) {
    bool accepted = false;
    stack.assign(1, Level{0, 0});
    while (!stack.empty()) {
      Level& top = stack.back();
      const std::vector<uint32_t>& children = nodes_[top.node].children;
      if (top.next == children.size()) {
        stack.pop_back();
        continue;
      }
      const uint32_t child = children[top.next++];
      const Node& n = nodes_[child];
      if (n.live == 0) continue;
      // Only the band of the row within `distance` of its diagonal can stay
      // that near; the cells just outside it hold `cap`, for the next row.
      const size_t d = stack.size(), cap = distance + 1;
      const size_t lo = d > distance ? d - distance : 1, hi = std::min(tlen, d + distance);
      if (lo > tlen) continue;
      if ((cells += hi - lo + 1) > kSearchCells) return;
      path[d] = n.scalar;
      size_t* row = &rows[d * w];
      const size_t* up = row - w;
      row[lo - 1] = d > distance ? cap : d;
      size_t least = row[lo - 1];
      for (size_t j = lo; j <= hi; ++j) {
        const size_t cost = t[j - 1] == n.scalar ? 0 : 1;
        size_t v = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + cost});
        if (d > 1 && j > 1 && n.scalar == t[j - 2] && path[d - 1] == t[j - 1])
          v = std::min(v, rows[(d - 2) * w + j - 2] + 1);
        row[j] = std::min(v, cap);
        least = std::min(least, row[j]);
      }
      if (hi < tlen) row[hi + 1] = cap;
      if (n.count > 0 && hi == tlen && row[tlen] == distance) {
        const size_t diff = tlen > d ? tlen - d : d - tlen;
        if (distance <= threshold(d) && diff <= threshold(d) && visit(names_[n.name - 1], distance)) accepted = true;
      }
      if (least <= distance && d < MAX_SUGGEST_LEN) stack.push_back(Level{child, 0});
    }
    if (accepted) return;
  }
}

std::optional<std::string_view> SuggestionIndex::closest(std::string_view target) const {
  std::optional<std::string_view> best;
  search(target, [&](std::string_view name, size_t) {
    if (!best) best = name;
    return true;
  });
  return best;
}

std::string did_you_mean_text(std::optional<std::string_view> best) {
  if (!best) return {};
  return "; did you mean `" + std::string(*best) + "`?";
}

}  // namespace quarn::diag
