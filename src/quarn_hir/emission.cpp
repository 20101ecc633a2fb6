// The lexical text table and the emission tree's questions.
#include "quarn_hir/emission.h"

#include <algorithm>

#include "quarn_diag/huge_pages.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::hir::emission {

LoweredText::LoweredText(std::string module, diag::SharedText source)
    : module_(std::move(module)), source_(std::move(source)) {}

bool is_slice(std::string_view text, diag::Span span) {
  auto boundary = [&](uint32_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
  };
  return span.lo <= span.hi && span.hi <= text.size() && boundary(span.lo) && boundary(span.hi);
}

void LoweredText::record(diag::Span span) {
  index_.clear();
  // A name's span is often its node's, recorded just before: kept once.
  if (!texts_.empty() && texts_.back().span == span && texts_.back().owned >= EMPTY) return;
  std::string_view text = source_ ? std::string_view(*source_) : std::string_view();
  if (sealed_ && !texts_.empty() && !SpanLess{}(texts_.back().span, span)) sealed_ = false;
  texts_.push_back(Entry{span, is_slice(text, span) ? SLICE : EMPTY});
}

void LoweredText::reserve(size_t spans) {
  texts_.reserve(spans);
  diag::advise_huge_pages(texts_.data(), texts_.capacity() * sizeof(Entry));
}

void LoweredText::seal() {
  if (sealed_) return;
  index_.clear();
  // Entries of equal spans are equal: the pass records only slices (texts
  // given by `insert` arrive on a sealed table), so any of them may stay.
  //
  // The pass walks the tree in source order, parents first: the starts
  // never fall, and only the spans that share a start (a node and the
  // nodes it begins with) come longest first. Those short runs are put
  // in order alone; any other order takes the full sort.
  auto start_less = [](const Entry& a, const Entry& b) {
    return a.span.file.value != b.span.file.value ? a.span.file.value < b.span.file.value : a.span.lo < b.span.lo;
  };
  auto span_less = [](const Entry& a, const Entry& b) { return SpanLess{}(a.span, b.span); };
  if (std::is_sorted(texts_.begin(), texts_.end(), start_less)) {
    for (auto run = texts_.begin(); run != texts_.end();) {
      auto end = std::find_if(run + 1, texts_.end(), [&](const Entry& e) { return start_less(*run, e); });
      if (end - run > 1) std::sort(run, end, span_less);
      run = end;
    }
  } else {
    std::sort(texts_.begin(), texts_.end(), span_less);
  }
  size_t out = 0;
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (out > 0 && texts_[out - 1].span == texts_[i].span) {
      texts_[out - 1] = texts_[i];
      continue;
    }
    texts_[out++] = texts_[i];
  }
  texts_.resize(out);
  sealed_ = true;
}

void LoweredText::insert(diag::Span span, std::string_view text) {
  seal();
  index_.clear();
  owned_.emplace_back(text);
  Entry e{span, static_cast<uint32_t>(owned_.size() - 1)};
  auto at = std::lower_bound(texts_.begin(), texts_.end(), span,
                             [](const Entry& x, const diag::Span& s) { return SpanLess{}(x.span, s); });
  if (at != texts_.end() && at->span == span) *at = e;
  else texts_.insert(at, e);
}

std::string_view LoweredText::text_of(const Entry& e) const {
  if (e.owned < EMPTY) return owned_[e.owned];
  if (!source_ || e.owned == EMPTY || e.span.lo == e.span.hi) return std::string_view();
  return std::string_view(*source_).substr(e.span.lo, e.span.hi - e.span.lo);
}

std::optional<std::string_view> LoweredText::get(diag::Span span) const {
  if (!sealed_) {
    // Only while the pass is still recording: the last record wins.
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it)
      if (it->span == span) return text_of(*it);
    return std::nullopt;
  }
  if (texts_.empty()) return std::nullopt;
  if (index_.empty()) build_index();
  if (index_bits_ == 0) {
    // By start offset: the entries starting at `lo` are `index_[lo]` up to
    // `index_[lo + 1]`, a node and the few nodes it begins with.
    if (span.file.value != texts_.front().span.file.value || span.lo + size_t{1} >= index_.size())
      return std::nullopt;
    for (uint32_t at = index_[span.lo], end = index_[span.lo + 1]; at < end; ++at)
      if (texts_[at].span.hi == span.hi) return text_of(texts_[at]);
    return std::nullopt;
  }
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
  // text: then an offset table over the text (`index_bits_` 0) answers a
  // question with two reads and no hashing. A text of long stretches
  // without spans (a large literal) would make that table far larger than
  // the table itself, and takes the hash index instead.
  const uint32_t file = texts_.front().span.file.value;
  const uint32_t last_lo = texts_.back().span.lo;
  bool dense = texts_.back().span.file.value == file && size_t{last_lo} + 2 <= 8 * texts_.size() + 64;
  if (dense) {
    // Sealed and in span order: one file throughout when the first and
    // last entries share it.
    index_.assign(size_t{last_lo} + 2, 0);
    size_t lo = 0;
    for (size_t i = 0; i < texts_.size(); ++i)
      for (; lo <= texts_[i].span.lo; ++lo) index_[lo] = static_cast<uint32_t>(i);
    for (; lo < index_.size(); ++lo) index_[lo] = static_cast<uint32_t>(texts_.size());
    index_bits_ = 0;
    return;
  }
  // A sealed table holds each span once, so every entry takes a slot of its own.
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
  auto [at, fresh] = closure_bodies_.try_emplace(closure, body);
  if (!fresh) {
    at->second = body;
    // `bodies_` keeps a body while some closure still has it.
    bodies_.clear();
    for (const auto& [c, b] : closure_bodies_) bodies_.insert(b);
    return;
  }
  bodies_.insert(body);
}

void LoweredText::insert_capture(diag::Span span, std::string name) {
  auto closure = closure_bodies_.find(span);
  const diag::Span key = closure != closure_bodies_.end() ? closure->second : span;
  std::vector<std::string>& names = captures_[key];
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

std::optional<std::span<const std::string>> LoweredText::captures_for_body(diag::Span body) const {
  if (auto at = captures_.find(body); at != captures_.end()) return std::span<const std::string>(at->second);
  if (captures_complete_ && bodies_.count(body)) return std::span<const std::string>();
  return std::nullopt;
}

const CallPlan* Program::call_plan(const syntax::Expr& expr) const {
  auto at = std::lower_bound(call_plans.begin(), call_plans.end(), expr.id,
                             [](const std::pair<syntax::NodeId, CallPlan>& p, syntax::NodeId id) { return p.first < id; });
  return at != call_plans.end() && at->first == expr.id ? &at->second : nullptr;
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
