// The lexical text table and the emission tree's questions.
#include "quarn_hir/emission.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "quarn_diag/huge_pages.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::hir::emission {

LoweredText::LoweredText(std::string module, diag::SharedText source)
    : module_(std::move(module)), source_(std::move(source)) {
  if (source_) text_ = *source_;
  // Eight bytes at a time: a module's text is read once here, and every
  // span recorded is then checked without reading it again.
  uint64_t any = 0;
  size_t at = 0;
  for (; at + 8 <= text_.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text_.data() + at, sizeof word);
    any |= word;
  }
  for (; at < text_.size(); ++at) any |= static_cast<unsigned char>(text_[at]);
  ascii_ = (any & 0x8080808080808080u) == 0;
}

void LoweredText::reserve(size_t spans) {
  texts_.reserve(spans);
  diag::advise_huge_pages(texts_.data(), texts_.capacity() * sizeof(Entry));
}

namespace {

// Puts a run of entries sharing their start in order of their ends, equal
// ones as they came. The pass records a node before the nodes it begins
// with, so a run nearly always comes longest first.
template <class Entry>
void sort_run(Entry* first, Entry* last) {
  auto hi_less = [](const Entry& a, const Entry& b) { return a.span.hi < b.span.hi; };
  bool descending = true;
  for (Entry* e = first + 1; e != last && descending; ++e) descending = e->span.hi < (e - 1)->span.hi;
  if (descending) std::reverse(first, last);
  else std::stable_sort(first, last, hi_less);
}

// The first of `n` ordered entries for which `before` is false, searched
// outward from `hint` with steps that double, then by bisection: questions
// that come nearly in order read neighbouring entries, where a bisection of
// the whole would miss the cache at each step.
template <class Before>
size_t partition_near(size_t n, size_t hint, Before before) {
  size_t lo = std::min(hint, n), hi = lo;
  if (lo < n && before(lo)) {
    for (size_t step = 1; hi < n && before(hi); step *= 2) {
      lo = hi + 1;
      hi = std::min(n, hi + step);
    }
  } else {
    for (size_t step = 1; lo > 0 && !before(lo - 1); step *= 2) {
      hi = lo - 1;
      lo = lo - 1 >= step ? lo - 1 - step : 0;
    }
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (before(mid)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

void LoweredText::seal() {
  if (sealed_) return;
  clear_index();
  // The pass walks the tree in source order, parents first, so the starts
  // never fall and the table is left as recorded: a text per span is found
  // by its start whatever the order among equal starts. A table holding an
  // inserted text is put in full order, so that a record after the insert
  // replaces it.
  if (!starts_rise_ || (!owned_.empty() && !canonical_)) sort_entries();
  sealed_ = true;
}

size_t LoweredText::size() const {
  if (canonical_) return texts_.size();
  std::vector<diag::Span> spans;
  spans.reserve(texts_.size());
  for (const Entry& e : texts_) spans.push_back(e.span);
  std::sort(spans.begin(), spans.end(), SpanLess{});
  return static_cast<size_t>(std::unique(spans.begin(), spans.end()) - spans.begin());
}

namespace {

// Sorts `v` by span, stably. A table whose starts fell is nearly always
// still in order but for a few entries a short way from their places (a
// node the pass reaches after nodes that start later): insertion puts those
// in place at a comparison per entry in order, where a merge sort of the
// whole table would cost a score. Past a few moves per entry insertion
// stops; what it leaves keeps equal spans in their order, so the stable
// sort that finishes the work gives the same table.
template <class Entry>
void sort_nearly_sorted(std::vector<Entry>& v) {
  auto less = [](const Entry& a, const Entry& b) { return SpanLess{}(a.span, b.span); };
  size_t budget = 4 * v.size() + 64;
  for (size_t i = 1; i < v.size(); ++i) {
    if (!less(v[i], v[i - 1])) continue;
    const Entry held = v[i];
    size_t j = i;
    do {
      if (budget == 0) {
        v[j] = held;
        std::stable_sort(v.begin(), v.end(), less);
        return;
      }
      --budget;
      v[j] = v[j - 1];
      --j;
    } while (j > 0 && less(held, v[j - 1]));
    v[j] = held;
  }
}

}  // namespace

void LoweredText::sort_entries() {
  // The pass walks the tree in source order, parents first: the starts
  // never fall, and only the spans that share a start (a node and the
  // nodes it begins with) come out of order. Each such run is put in
  // order as the table is compacted, equal spans kept once (the last
  // recorded); any other order takes the full sort.
  auto start_less = [](const Entry& a, const Entry& b) {
    return a.span.file.value != b.span.file.value ? a.span.file.value < b.span.file.value : a.span.lo < b.span.lo;
  };
  const size_t n = texts_.size();
  size_t out = 0;
  auto keep = [&](const Entry& e) {
    if (out > 0 && texts_[out - 1].span == e.span) texts_[out - 1] = e;
    else texts_[out++] = e;
  };
  for (size_t i = 0; i < n;) {
    const uint32_t file = texts_[i].span.file.value, lo = texts_[i].span.lo;
    size_t j = i + 1;
    while (j < n && texts_[j].span.lo == lo && texts_[j].span.file.value == file) ++j;
    if (j < n && start_less(texts_[j], texts_[i])) {
      // The starts fell: everything not yet compacted joins the
      // compacted part, and the whole is sorted stably, so the last
      // recorded of equal spans is still the one kept.
      std::move(texts_.begin() + static_cast<std::ptrdiff_t>(i), texts_.end(),
                texts_.begin() + static_cast<std::ptrdiff_t>(out));
      texts_.resize(out + (n - i));
      sort_nearly_sorted(texts_);
      const size_t all = texts_.size();
      out = 0;
      for (size_t k = 0; k < all; ++k) keep(texts_[k]);
      texts_.resize(out);
      starts_rise_ = canonical_ = true;
      return;
    }
    if (j - i == 1) {
      // A start of its own (most spans): no earlier span can equal it.
      texts_[out++] = texts_[i];
    } else {
      sort_run(texts_.data() + i, texts_.data() + j);
      texts_[out++] = texts_[i];
      for (size_t k = i + 1; k < j; ++k) keep(texts_[k]);
    }
    i = j;
  }
  texts_.resize(out);
  starts_rise_ = canonical_ = true;
}

void LoweredText::set_tree_recorded(diag::FileId file, bool entered) {
  // Without a source nothing can be sliced: every question takes the
  // entries (or, for a file not entered, the empty text they would hold).
  sliced_file_ = source_ && owned_.empty() ? file.value : kNoFile;
  unentered_file_ = entered ? kNoFile : file.value;
}

void LoweredText::insert(diag::Span span, std::string_view text) {
  // An inserted text is no slice: the entries answer from now on.
  sliced_file_ = kNoFile;
  seal();
  if (!canonical_) sort_entries();
  clear_index();
  owned_.emplace_back(text);
  Entry e{span, static_cast<uint32_t>(owned_.size() - 1)};
  auto at = std::lower_bound(texts_.begin(), texts_.end(), span,
                             [](const Entry& x, const diag::Span& s) { return SpanLess{}(x.span, s); });
  if (at != texts_.end() && at->span == span) *at = e;
  else texts_.insert(at, e);
}

std::optional<std::string_view> LoweredText::get_indexed(diag::Span span) const {
  if (!sealed_) {
    // Only while the pass is still recording: the last record wins.
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it)
      if (it->span == span) return text_of(*it);
    return std::nullopt;
  }
  if (texts_.empty()) return std::nullopt;
  if (index_.empty()) {
    build_index();
    if (index_bits_ == 0) return get_recorded(span);
  }
  if (index_bits_ == 0) return std::nullopt;  // the offset index: `get` answered every span it holds
  const size_t mask = index_.size() - 1;
  for (size_t slot = slot_of(span, index_bits_);; slot = (slot + 1) & mask) {
    const uint32_t at = index_[slot];
    if (at == 0) return std::nullopt;
    if (texts_[at - 1].span == span) return text_of(texts_[at - 1]);
  }
}

size_t LoweredText::slot_of(diag::Span span, unsigned bits) {
  return static_cast<size_t>(span_hash(span.file.value, span.lo, span.hi) >> (64 - bits));
}

void LoweredText::build_index() const {
  // Nearly every table is one file's, with a span every few bytes of its
  // text: then an offset table over blocks of the text (`index_bits_` 0)
  // answers a question with two reads, a short scan and no hashing. A text of long stretches
  // without spans (a large literal) would make that table far larger than
  // the table itself, and takes the hash index instead.
  const uint32_t file = texts_.front().span.file.value;
  const uint32_t last_lo = texts_.back().span.lo;
  bool dense = texts_.back().span.file.value == file && size_t{last_lo} + 2 <= 8 * texts_.size() + 64;
  if (dense) {
    // Sealed and in span order: one file throughout when the first and
    // last entries share it.
    index_.resize(size_t{last_lo >> kBlockBits} + 2);
    auto next = index_.begin();
    for (size_t i = 0; i < texts_.size(); ++i) {
      const auto upto = index_.begin() + (texts_[i].span.lo >> kBlockBits) + 1;
      if (upto > next) next = std::fill_n(next, upto - next, static_cast<uint32_t>(i));
    }
    std::fill(next, index_.end(), static_cast<uint32_t>(texts_.size()));
    index_bits_ = 0;
    dense_file_ = file;
    return;
  }
  // Every entry takes a slot of its own; a span recorded twice is found by
  // either, which hold the same text.
  unsigned bits = 1;
  while ((size_t{1} << bits) < 2 * texts_.size()) ++bits;
  index_.assign(size_t{1} << bits, 0);
  index_bits_ = bits;
  const size_t mask = index_.size() - 1;
  for (size_t i = 0; i < texts_.size(); ++i) {
    size_t slot = slot_of(texts_[i].span, bits);
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(i + 1);
  }
}

void LoweredText::record_closure_body(diag::Span closure, diag::Span body) {
  if (!closures_.empty() && !SpanLess{}(closures_.back().closure, closure)) closures_sorted_ = false;
  closures_.push_back(Closure{closure, body});
  captures_indexed_ = false;
}

void LoweredText::sort_closures() const {
  if (closures_sorted_) return;
  std::stable_sort(closures_.begin(), closures_.end(),
                   [](const Closure& a, const Closure& b) { return SpanLess{}(a.closure, b.closure); });
  // Of a closure recorded more than once, the last record stands.
  size_t out = 0;
  for (size_t i = 0; i < closures_.size(); ++i) {
    if (out > 0 && closures_[out - 1].closure == closures_[i].closure) closures_[out - 1] = closures_[i];
    else closures_[out++] = closures_[i];
  }
  closures_.resize(out);
  closures_sorted_ = true;
}

void LoweredText::insert_capture(diag::Span span, std::string_view name) {
  sort_closures();
  // The driver files a module's captures in order of their closures: the
  // closure lies at or just after the last one found.
  closure_hint_ = partition_near(closures_.size(), closure_hint_,
                                 [&](size_t i) { return SpanLess{}(closures_[i].closure, span); });
  const auto closure = closures_.begin() + static_cast<std::ptrdiff_t>(closure_hint_);
  capture_keys_.push_back(closure != closures_.end() && closure->closure == span ? closure->body : span);
  capture_names_.emplace_back(name);
  captures_indexed_ = false;
}

void LoweredText::index_captures() const {
  sort_closures();
  const SpanLess less;
  const size_t n = capture_keys_.size();
  // Group the captures by key, keeping each key's filing order. The driver
  // files them closure by closure, so they nearly always come grouped.
  if (!std::is_sorted(capture_keys_.begin(), capture_keys_.end(), less)) {
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return less(capture_keys_[a], capture_keys_[b]); });
    std::vector<diag::Span> keys(n);
    std::vector<std::string> names(n);
    for (size_t i = 0; i < n; ++i) {
      keys[i] = capture_keys_[order[i]];
      names[i] = std::move(capture_names_[order[i]]);
    }
    capture_keys_.swap(keys);
    capture_names_.swap(names);
  }
  // Each name once per key, the first filed kept. Duplicates are marked
  // before anything moves, as the views compared point into the names.
  std::vector<bool> repeated(n, false);
  std::unordered_set<std::string_view> seen;
  for (size_t first = 0; first < n;) {
    size_t last = first + 1;
    while (last < n && capture_keys_[last] == capture_keys_[first]) ++last;
    if (last - first <= 16) {
      for (size_t i = first + 1; i < last; ++i)
        for (size_t j = first; j < i && !repeated[i]; ++j)
          repeated[i] = !repeated[j] && capture_names_[j] == capture_names_[i];
    } else {
      // A closure of many captures: no comparison of each pair.
      seen.clear();
      for (size_t i = first; i < last; ++i) repeated[i] = !seen.insert(capture_names_[i]).second;
    }
    first = last;
  }
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (repeated[i]) continue;
    if (out != i) {
      capture_keys_[out] = capture_keys_[i];
      capture_names_[out] = std::move(capture_names_[i]);
    }
    ++out;
  }
  capture_keys_.resize(out);
  capture_names_.resize(out);
  // Every key's run, and every closure body without one.
  std::vector<diag::Span> closure_bodies;
  closure_bodies.reserve(closures_.size());
  for (const Closure& c : closures_) closure_bodies.push_back(c.body);
  if (!std::is_sorted(closure_bodies.begin(), closure_bodies.end(), less))
    std::sort(closure_bodies.begin(), closure_bodies.end(), less);
  bodies_.clear();
  bodies_.reserve(closure_bodies.size() + 16);
  size_t b = 0;
  auto add_bodies_before = [&](const diag::Span* key) {
    for (; b < closure_bodies.size() && (!key || less(closure_bodies[b], *key)); ++b)
      if (bodies_.empty() || bodies_.back().span != closure_bodies[b]) bodies_.push_back(Body{closure_bodies[b], 0, 0});
  };
  for (size_t first = 0; first < out;) {
    size_t last = first + 1;
    while (last < out && capture_keys_[last] == capture_keys_[first]) ++last;
    add_bodies_before(&capture_keys_[first]);
    while (b < closure_bodies.size() && closure_bodies[b] == capture_keys_[first]) ++b;
    bodies_.push_back(Body{capture_keys_[first], static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
    first = last;
  }
  add_bodies_before(nullptr);
  captures_indexed_ = true;
}

bool LoweredText::closure_starts_within(diag::Span span) const {
  sort_closures();
  // The first closure of the file starting at or after the span's start.
  start_hint_ = partition_near(closures_.size(), start_hint_, [&](size_t i) {
    const diag::Span& c = closures_[i].closure;
    return c.file.value != span.file.value ? c.file.value < span.file.value : c.lo < span.lo;
  });
  if (start_hint_ == closures_.size()) return false;
  const diag::Span& at = closures_[start_hint_].closure;
  return at.file.value == span.file.value && at.lo < span.hi;
}

void LoweredText::record_landmark(Landmark kind, diag::Span node) {
  std::vector<diag::Span>& starts = landmarks_[static_cast<size_t>(kind)];
  // The walk visits a node before its children and the children in source
  // order, so starts never fall; one filed out of order is placed.
  if (starts.empty() || !SpanLess{}(node, starts.back())) starts.push_back(node);
  else starts.insert(std::upper_bound(starts.begin(), starts.end(), node, SpanLess{}), node);
}

bool LoweredText::landmark_search(Landmark kind, diag::Span span) const {
  const std::vector<diag::Span>& starts = landmarks_[static_cast<size_t>(kind)];
  size_t& hint = landmark_hints_[static_cast<size_t>(kind)];
  // The first landmark of the file starting at or after the span's start.
  // Asked about statements in source order, it is nearly always at most a
  // few past the last answer, which a short scan finds.
  const auto before = [&](size_t i) { return starts_before(starts[i], span); };
  constexpr size_t kScanned = 8;
  const size_t n = starts.size();
  size_t at = std::min(hint, n);
  bool found = false;
  if (at == 0 || before(at - 1)) {
    const size_t stop = std::min(n, at + kScanned);
    while (at < stop && before(at)) ++at;
    found = at < stop || at == n;
  }
  hint = found ? at : partition_near(n, at, before);
  return hint < starts.size() && starts[hint].file.value == span.file.value && starts[hint].lo < span.hi;
}

bool LoweredText::landmark_exact(Landmark kind, diag::Span span) const {
  (void)landmark_search(kind, span);
  // The search leaves the hint at the first landmark starting where the
  // span does, if any; others may share that start.
  const std::vector<diag::Span>& starts = landmarks_[static_cast<size_t>(kind)];
  for (size_t i = landmark_hints_[static_cast<size_t>(kind)]; i < starts.size(); ++i) {
    if (starts[i].file.value != span.file.value || starts[i].lo != span.lo) return false;
    if (starts[i].hi == span.hi) return true;
  }
  return false;
}

std::optional<std::span<const std::string>> LoweredText::captures_for_body(diag::Span body) const {
  if (!captures_indexed_) index_captures();
  const SpanLess less;
  body_hint_ = partition_near(bodies_.size(), body_hint_, [&](size_t i) { return less(bodies_[i].span, body); });
  if (body_hint_ == bodies_.size() || bodies_[body_hint_].span != body) return std::nullopt;
  const Body& at = bodies_[body_hint_];
  if (at.last > at.first) return std::span<const std::string>(capture_names_.data() + at.first, at.last - at.first);
  if (captures_complete_) return std::span<const std::string>();
  return std::nullopt;
}

const CallPlan* Program::call_plan(const syntax::Expr& expr) const {
  if (expr.id != syntax::kNoNode)
    if (auto at = call_plans.find(expr.id); at != call_plans.end()) return &at->second;
  std::optional<CallPlan> plan = lower_call_expr(expr, source ? std::string_view(*source) : std::string_view());
  if (!plan) return nullptr;
  if (expr.id == syntax::kNoNode) {
    unnumbered_ = std::move(plan);
    return &*unnumbered_;
  }
  return &call_plans.emplace(expr.id, std::move(*plan)).first->second;
}

std::optional<bool> boundary_guardable(const syntax::Type& ty, const LoweredText& text,
                                       std::span<const syntax::Ident> type_params) {
  syntax::NameOf name_of = [&text](const syntax::Ident& ident) { return text.get(ident.span); };
  return syntax::boundary_guardable(ty, name_of, type_params);
}

bool contains_placeholder(const syntax::Expr& expr) { return syntax::contains_placeholder(expr); }

bool call_args_contain_placeholder(std::span<const syntax::CallArg> args) {
  return syntax::call_args_contain_placeholder(args);
}

}  // namespace quarn::hir::emission
