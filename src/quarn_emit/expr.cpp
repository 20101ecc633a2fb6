// Expressions: the dispatch over expression kinds, literals and names,
// operators, blocks and `if`. Each case emits its operands in source order
// and hands the values to one value-core function at run time, so operators,
// faults and messages are the interpreter's.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <new>

#include "quarn_diag/huge_pages.h"
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

// ---- Failures.

void refuse(std::string_view what, std::optional<diag::Span> span) {
  throw Stop{EmitError{EmitError::Kind::Unsupported, what, span}};
}
void malformed(std::string_view what) { throw Stop{EmitError{EmitError::Kind::MalformedLiteral, what, std::nullopt}}; }
void not_built(std::string_view construct) { throw Stop{NotBuilt{construct}}; }
void internal_error(std::string message) { throw Stop{InternalError{std::move(message)}}; }
void budget_check(size_t size) {
  if (size > GENERATED_RUST_BYTES) throw Stop{EmitError{EmitError::Kind::OverBudget, {}, std::nullopt}};
}

namespace {

// Gives a refusal made without a span the span of `span`.
void fill_span(Stop& stop, diag::Span span) {
  if (EmitError* e = std::get_if<EmitError>(&stop.failure))
    if (e->kind != EmitError::Kind::NoEntryModule && !e->span) e->span = span;
}

}  // namespace

// ---- Text arena.

namespace {

// The `n` bytes at `from` to `to`: up to 32 as two overlapping runs of
// 16 bytes (or words, halves, single bytes), longer ones by the library.
inline void copy_bytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    if (n > 32) return (void)std::memcpy(to, from, n);
    char a[16], b[16];
    std::memcpy(a, from, 16);
    std::memcpy(b, from + n - 16, 16);
    std::memcpy(to, a, 16);
    std::memcpy(to + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

Rope Arena::text(std::string_view s) {
  // A fresh rope ends in no open chunk: its text always starts one, which
  // is linked to nothing. The common case calls nothing, so it saves no
  // registers; the rest (nothing to write, a fresh block or page of
  // chunks, a long text) goes the way of an append to an empty rope.
  const size_t n = s.size();
  if (n - 1 >= room_ || n > 32 || chunk_page_full()) {
    Rope r;
    append_chunk(r, s);
    return r;
  }
  char* const at = free_;
  const uint32_t c = chunk_count_++;
  chunk(c) = Chunk{at, static_cast<uint32_t>(n), UINT32_MAX};
  set_open(c);
  free_ += n;
  room_ -= n;
  copy_bytes(at, s.data(), n);
  return Rope{c, c, n};
}

void Arena::append_view(Rope& r, std::string_view s) {
  const size_t n = s.size();
  if (r.last == open_ && n <= room_) {
    r.size += n;
    // A longer piece is copied out of line, so that this path calls
    // nothing and saves no registers.
    if (n > 32) return grow_open(s);
    copy_bytes(free_, s.data(), n);
    free_ += n;
    room_ -= n;
    return;
  }
  append_chunk(r, s);
}

void Arena::grow_open(std::string_view s) {
  std::memcpy(free_, s.data(), s.size());
  free_ += s.size();
  room_ -= s.size();
}

void Arena::append_chunk(Rope& r, std::string_view s) {
  if (s.empty()) return;
  // Most pieces that start a chunk are a few bytes: copied inline, not by
  // a library call.
  copy_bytes(extend(r, s.size()), s.data(), s.size());
}

void Arena::next_block(size_t n) {
  // A piece no chunk length can count is past any budget anyway; so is a
  // block that large, which bounds the open chunk's length.
  static_assert(GENERATED_RUST_BYTES < UINT32_MAX);
  if (n >= UINT32_MAX) budget_check(n);
  settle_open();
  blocks_.push_back(new_block(n));
  free_ = blocks_.back().get();
  room_ = std::max(kBlockBytes, n);
  open_ = kNoOpen;
}

char* Arena::extend(Rope& r, size_t n) {
  // Out of line: a fresh block, or a fresh page for the chunk this takes,
  // so that the common path calls nothing and saves no registers.
  if (n > room_ || (r.last != open_ && chunk_page_full())) return extend_rare(r, n);
  char* const at = free_;
  if (r.last != open_) {
    const uint32_t c = chunk_count_++;
    chunk(c) = Chunk{at, static_cast<uint32_t>(n), UINT32_MAX};
    set_open(c);
    // Only the open chunk ends at `free_`, and a rope ending in it grows
    // in place: the new chunk follows the rope's last, not joined to it.
    if (!r.empty()) chunk(r.last).next = c;
    else r.first = c;
    r.last = c;
  }
  free_ += n;
  room_ -= n;
  r.size += n;
  return at;
}

void Arena::append_span(Rope& r, std::string_view before, diag::Span span, std::string_view after) {
  // Written into room for the longest text, the rest of which is given back.
  const size_t room = before.size() + kSpanTextRoom + after.size();
  char* const at = extend(r, room);
  copy_bytes(at, before.data(), before.size());
  char* end = write_span_text(at + before.size(), span);
  copy_bytes(end, after.data(), after.size());
  end += after.size();
  // `extend` left the piece at the end of the open chunk.
  const size_t unused = static_cast<size_t>(at + room - end);
  free_ -= unused;
  room_ += unused;
  r.size -= unused;
}

void Arena::add_part(Rope& r, Mangled m) { mangle_into(extend(r, mangled_size(m.name)), m.name); }

char* Arena::extend_rare(Rope& r, size_t n) {
  if (n > room_) next_block(n);
  // A fresh block leaves no chunk open.
  if (r.last != open_ && chunk_page_full()) next_chunk_page();
  return extend(r, n);
}

void Arena::add_part(Rope& r, QuotedText q) {
  if (!quotes_as_is(q.text)) return append_view(r, quote(q.text));
  char* const at = extend(r, q.text.size() + 2);
  at[0] = '"';
  copy_bytes(at + 1, q.text.data(), q.text.size());
  at[q.text.size() + 1] = '"';
}

void Arena::next_chunk_page() {
  static_assert(sizeof(Chunk) << kChunkPageBits == kBlockBytes);
  // No index on the page may reach kNoOpen, so the chunks taken from a
  // page need no check of their own.
  if (uint64_t{chunk_limit_} + (1u << kChunkPageBits) > kNoOpen) internal_error("too many text chunks");
  // A block of its own, owned with the text blocks; the text block being
  // filled stays the one `free_` points into.
  Block page = new_block(kBlockBytes);
  chunk_pages_.push_back(reinterpret_cast<Chunk*>(page.get()));
  blocks_.push_back(std::move(page));
  chunk_limit_ += 1u << kChunkPageBits;
}

uint32_t Arena::new_chunk(const char* data, uint32_t length) {
  if (chunk_page_full()) next_chunk_page();
  chunk(chunk_count_) = Chunk{data, length, UINT32_MAX};
  return chunk_count_++;
}

SharedText Arena::share(Rope r) {
  if (shared_.size() >= UINT32_MAX) internal_error("too many shared texts");
  shared_.push_back(Shared{Rope{r.first, r.last, size(r)}});
  return SharedText{static_cast<uint32_t>(shared_.size() - 1)};
}

Rope Arena::place(SharedText s) {
  if (shared_[s.index].rope.empty()) return Rope{};
  const uint32_t c = new_chunk(nullptr, s.index);
  return Rope{c, c, shared_[s.index].rope.size};
}

size_t Arena::size(Rope r) const {
#ifndef NDEBUG
  // A rope's kept size goes wrong when two copies of it both grow (the one
  // ending where the arena's last bytes do grows in place, the other's size
  // does not follow), and the text it measures then differs from the text
  // written: a checked build walks the rope and compares.
  size_t walked = 0;
  settle_open();
  if (!r.empty())
    for (uint32_t i = r.first;; i = chunk(i).next) {
      const Chunk& c = chunk(i);
      walked += c.data ? c.length : shared_[c.length].rope.size;
      if (i == r.last) break;
    }
  if (walked != r.size) internal_error("a text's kept size differs from its chunks");
#endif
  return r.size;
}

bool Arena::size_within(Rope r, size_t chunks, size_t& size) const {
  size = 0;
  if (r.empty()) return true;
  settle_open();
  for (uint32_t i = r.first; chunks != 0; --chunks, i = chunk(i).next) {
    const Chunk& c = chunk(i);
    size += c.data ? c.length : shared_[c.length].rope.size;
    if (i == r.last) return true;
  }
  return false;
}

void Arena::flatten_into(std::string& out, Rope r) const {
  for_each_run(r, [&out](std::string_view run) { out += run; });
}

void Arena::reserve(std::string& out, size_t n) {
  out.reserve(n);
  diag::advise_huge_pages(out.data(), n);
}

std::string Arena::flatten(Rope r) const {
  const size_t n = size(r);
  budget_check(n);
  std::string out;
  out.reserve(n);
  flatten_into(out, r);
  return out;
}

// ---- Bindings.

bool is_top_cell(Bind kind) {
  return kind == Bind::FunctionCell || kind == Bind::TopLetCell || kind == Bind::TopMutableLetCell;
}

namespace {

// Whether two names of the same size, at most `Scope::kShortName` bytes
// (nearly every one), are spelt alike: compared as two overlapping words or
// halves, inline, with no library call, so the lookups that use it need no
// saved registers.
inline bool same_short_name(const char* p, const char* q, size_t n) {
  if (n >= 8) {
    uint64_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 8), std::memcpy(&p1, p + n - 8, 8);
    std::memcpy(&q0, q, 8), std::memcpy(&q1, q + n - 8, 8);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  if (n >= 4) {
    uint32_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 4), std::memcpy(&p1, p + n - 4, 4);
    std::memcpy(&q0, q, 4), std::memcpy(&q1, q + n - 4, 4);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

// Whether two names are spelt alike, of any size.
inline bool same_name(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > Scope::kShortName) return std::memcmp(a.data(), b.data(), n) == 0;
  return same_short_name(a.data(), b.data(), n);
}

}  // namespace

size_t Scope::slot_of(std::string_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t s = slots_[slot];
    if (s == 0 || (slot_hash(s) == hash && same_name(name_of(entries_[slot_entry(s)]), name))) return slot;
  }
}

void Scope::index_entries(size_t names) {
  // Entries in order, so each shadows the one of its name filed before it.
  indexed_ = true;
  names_ = 0;
  shadowed_.clear();
  shadowed_.reserve(entries_.capacity());
  size_t want = slots_.empty() ? 16 : slots_.size();
  while (want < 2 * (std::max(entries_.size(), names) + 1)) want *= 2;
  if (want != slots_.size()) slots_.assign(want, 0);
  const size_t n = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    Binding& b = entries_[i];
    b.hash = name_hash(name_of(b));
    const size_t slot = slot_of(name_of(b), b.hash);
    shadowed_.push_back(slots_[slot] == 0 ? kNone : slot_entry(slots_[slot]));
    if (slots_[slot] == 0) ++names_;
    slots_[slot] = slot_value(b.hash, static_cast<uint32_t>(i));
  }
}

void Scope::reserve(size_t n) {
  entries_.reserve(entries_.size() + n);
  if (entries_.size() + n <= kUnindexed) return;
  // Indexed at the size asked for: a table made for the entries there are
  // and grown at once was made twice.
  if (!indexed_) index_entries(entries_.size() + n);
  shadowed_.reserve(shadowed_.size() + n);
  size_t want = slots_.empty() ? 16 : slots_.size();
  while (want < 2 * (names_ + n)) want *= 2;
  if (want > slots_.size()) grow(want);
}

void Scope::grow(size_t slots) {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  // Each name is in the old table once: its slot is the first empty one.
  const size_t mask = slots_.size() - 1;
  for (const uint64_t s : old) {
    if (s == 0) continue;
    size_t slot = slot_hash(s) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = s;
  }
}

void Scope::erase_slot(size_t slot) {
  // Backward shift: each later entry of the probe run that may move into
  // the hole does, so no probe ever stops short of its name.
  const size_t mask = slots_.size() - 1;
  for (size_t next = slot;;) {
    slots_[slot] = 0;
    for (;;) {
      next = (next + 1) & mask;
      if (slots_[next] == 0) return;
      const size_t home = slot_hash(slots_[next]) & mask;
      // It stays when its home lies cyclically after the hole, up to it.
      const bool stays = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
      if (!stays) break;
    }
    slots_[slot] = slots_[next];
    slot = next;
  }
}

void Scope::insert(uint32_t hash) {
  // The entry is in place; its slot follows.
  const auto at = static_cast<uint32_t>(entries_.size() - 1);
  if (2 * (names_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
  const size_t slot = slot_of(name_of(entries_.back()), hash);
  shadowed_.push_back(slots_[slot] == 0 ? kNone : slot_entry(slots_[slot]));
  if (slots_[slot] == 0) ++names_;
  slots_[slot] = slot_value(hash, at);
}

void Scope::push(std::string_view name, Bind kind) {
  // Appending copes with `name` lying in the text itself.
  const auto at = static_cast<uint32_t>(names_text_.size());
  names_text_.append(name);
  entries_.push_back(Binding{kind, 0, at, static_cast<uint32_t>(name.size())});
  if (!indexed_) {
    if (entries_.size() > kUnindexed) index_entries(0);
    return;
  }
  const uint32_t h = name_hash(name_of(entries_.back()));
  entries_.back().hash = h;
  insert(h);
}

const Binding* Scope::push_unless_bound(std::string_view name, Bind kind) {
  if (!indexed_) {
    if (const Binding* held = lookup(name)) return held;
    push(name, kind);
    return nullptr;
  }
  // The probe that finds no entry finds the empty slot the name goes to.
  const uint32_t h = name_hash(name);
  size_t slot = slot_of(name, h);
  if (slots_[slot] != 0) return &entries_[slot_entry(slots_[slot])];
  const auto at = static_cast<uint32_t>(names_text_.size());
  names_text_.append(name);
  entries_.push_back(Binding{kind, h, at, static_cast<uint32_t>(name.size())});
  if (2 * (names_ + 1) > slots_.size()) {
    grow(slots_.empty() ? 16 : slots_.size() * 2);
    slot = slot_of(name_of(entries_.back()), h);
  }
  shadowed_.push_back(kNone);
  ++names_;
  slots_[slot] = slot_value(h, static_cast<uint32_t>(entries_.size() - 1));
  return nullptr;
}

void Scope::truncate(size_t n) {
  if (!indexed_) {
    if (entries_.size() > n) {
      names_text_.resize(entries_[n].at);
      entries_.resize(n);
    }
    return;
  }
  // Taking away most of a large table's entries one by one (a module's
  // names bound ahead for a look into its closures) probes the whole table
  // out of order: filing the few entries left in a cleared table costs less.
  const size_t gone = entries_.size() - n;
  if (gone > n && gone * 8 >= slots_.size()) {
    names_text_.resize(entries_[n].at);
    entries_.resize(n);
    std::fill(slots_.begin(), slots_.end(), 0);
    if (entries_.empty()) {
      shadowed_.clear();
      names_ = 0;
      indexed_ = false;
    } else {
      index_entries(0);
    }
    return;
  }
  while (entries_.size() > n) {
    const size_t slot = slot_of(name_of(entries_.back()), entries_.back().hash);
    if (shadowed_.back() == kNone) {
      erase_slot(slot);
      --names_;
    } else {
      slots_[slot] = slot_value(entries_.back().hash, shadowed_.back());
    }
    shadowed_.pop_back();
    names_text_.resize(entries_.back().at);
    entries_.pop_back();
  }
  // An emptied list (a reused body's) starts again unindexed; its table,
  // now all empty, is kept for when it grows again.
  if (entries_.empty()) indexed_ = false;
}

const Binding* Scope::lookup_level(size_t start, std::string_view name) const {
  // A short name, nearly every one, is found with no call at all.
  if (name.size() > kShortName) return lookup_long(start, name);
  const size_t n = name.size();
  if (!indexed_) {
    // The innermost entry of the name is the first found from the end; one
    // at `start` or later is found before the walk passes `start`.
    for (size_t i = entries_.size(); i > start; --i) {
      const Binding& b = entries_[i - 1];
      if (b.size == n && same_short_name(names_text_.data() + b.at, name.data(), n)) return &b;
    }
    return nullptr;
  }
  const uint32_t hash = name_hash(name);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t s = slots_[slot];
    if (s == 0) return nullptr;
    if (slot_hash(s) != hash) continue;
    const Binding& b = entries_[slot_entry(s)];
    if (b.size != n || !same_short_name(names_text_.data() + b.at, name.data(), n)) continue;
    return slot_entry(s) < start ? nullptr : &b;
  }
}

const Binding* Scope::lookup_long(size_t start, std::string_view name) const {
  if (!indexed_) {
    for (size_t i = entries_.size(); i > start; --i)
      if (same_name(name_of(entries_[i - 1]), name)) return &entries_[i - 1];
    return nullptr;
  }
  const uint64_t s = slots_[slot_of(name, name_hash(name))];
  if (s == 0 || slot_entry(s) < start) return nullptr;
  return &entries_[slot_entry(s)];
}

std::string FlowCtx::drain_from(size_t k) const {
  std::string out;
  for (size_t i = defer_stacks.size(); i > k; --i) out += "run_defers(&" + defer_stacks[i - 1] + ", &cx).await?; ";
  return out;
}

// ---- The emitter.

Emitter::Emitter(const hir::LoweredModule& module, Arena& arena)
    : module_(module), text_table_(&module.text), arena_(arena) {}

void Emitter::Nest::too_deep(diag::Span span) { refuse("nesting deeper than the Rust compiler accepts", span); }

std::string_view Emitter::text_by_table(diag::Span span) const {
  std::optional<std::string_view> t = text_table_->get(span);
  if (!t) internal_error(std::string(LEXICAL_ATOM_MISSING));
  return *t;
}

namespace {

// The one spelling of `true`, `false`, `null` and `()`.
std::string_view fixed_literal(const Expr& e) {
  if (const auto* b = e.kind.get_if<ExprKind::Bool>()) return b->value ? "Value::Bool(true)" : "Value::Bool(false)";
  return e.kind.is<ExprKind::Null>() ? "Value::Null" : "Value::Unit";
}

}  // namespace

Rope Emitter::expr(const Expr& e, Scope& scope, bool in_loop) {
  // Parentheses add no text, so a deep nest of them costs no recursion.
  const Expr* x = &e;
  while (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = &*p->value;
  try {
    return expr_inner(*x, scope, in_loop);
  } catch (Stop& stop) {
    fill_span(stop, x->span);
    throw;
  }
}

namespace {

// An optional sign, then decimal digits, within 64 bits; nothing else.
std::optional<int64_t> parse_int(std::string_view t) {
  std::string_view digits = t;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed as a magnitude and negated, so the most negative value fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Decimal digits, an optional fraction and exponent; too large a value is
// infinite and too small a one rounds to zero, as a Rust float parse does.
std::optional<double> parse_float(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || body.front() < '0' || body.front() > '9') return std::nullopt;
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data() + (t.front() == '+'), t.data() + t.size(), v);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    std::string copy(t);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<int64_t> parse_int_literal(std::string_view text) { return parse_int(text); }
std::optional<double> parse_float_literal(std::string_view text) { return parse_float(text); }

Rope Emitter::expr_inner(const Expr& e, Scope& scope, bool in_loop) {
  using Tag = ExprKind::Tag;
  Arena& o = arena_;
  switch (e.kind.tag()) {
    case Tag::Int: {
      const std::string_view spelt = text(e.span);
      if (int_spelt_as_rust(spelt)) return o.cat("Value::Int(", spelt, ")");
      std::optional<int64_t> v = parse_int(spelt);
      if (!v) malformed("integer");
      char digits[24];
      const char* end = std::to_chars(digits, digits + sizeof digits, *v).ptr;
      return o.cat("Value::Int(", std::string_view(digits, static_cast<size_t>(end - digits)), ")");
    }
    case Tag::Float: {
      const std::string_view spelt = text(e.span);
      if (float_spelt_as_rust(spelt)) return o.cat("Value::Float(", spelt, ")");
      std::optional<double> v = parse_float(spelt);
      if (!v) malformed("float");
      if (!std::isfinite(*v)) return o.text("Value::Float(f64::INFINITY)");
      return o.cat("Value::Float(", rust_float(*v), ")");
    }
    case Tag::Duration: refuse("expression kind");
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit: return o.text(fixed_literal(e));
    case Tag::String: return literal_string(e, e.kind.get<ExprKind::String>().value, scope, in_loop);
    case Tag::Ident: return identifier(e, scope);
    case Tag::Placeholder: {
      const Binding* b = scope.lookup("_");
      if (!b) refuse("placeholder outside pipe stage");
      if (is_top_cell(b->kind)) internal_error("the pipeline placeholder is bound as a top-level cell");
      return o.text(b->kind == Bind::MutableCell ? "cell_get(&_q_5f)" : "_q_5f.clone()");
    }
    case Tag::Paren: return expr(*e.kind.get<ExprKind::Paren>().value, scope, in_loop);
    case Tag::Block: return block(*e.kind.get<ExprKind::Block>().value, scope, in_loop);
    case Tag::If: {
      Rope out;
      put_if(out, e, e.kind.get<ExprKind::If>(), scope, in_loop);
      return out;
    }
    case Tag::Match: return emit_match(e, e.kind.get<ExprKind::Match>(), scope, in_loop);
    case Tag::For: return for_expr(e, e.kind.get<ExprKind::For>(), scope, true);
    case Tag::Loop: return loop_expr(e, e.kind.get<ExprKind::Loop>(), scope);
    case Tag::Concurrent: return concurrent(e, e.kind.get<ExprKind::Concurrent>(), scope, in_loop);
    case Tag::Call: return call(e, e.kind.get<ExprKind::Call>(), scope, in_loop);
    case Tag::Member: return member_expr(e, e.kind.get<ExprKind::Member>(), scope, in_loop);
    case Tag::Index: return index_expr(e, e.kind.get<ExprKind::Index>(), scope, in_loop);
    case Tag::OptionalAccess: return optional_access(e, e.kind.get<ExprKind::OptionalAccess>(), scope, in_loop);
    case Tag::Try:
    case Tag::Unary:
    case Tag::Binary:
    case Tag::Range:
    case Tag::Compose: return operator_expr(e, scope, in_loop);
    case Tag::Pipe: return pipe(e, e.kind.get<ExprKind::Pipe>(), scope, in_loop);
    case Tag::Lambda: return lambda(e, e.kind.get<ExprKind::Lambda>(), scope);
    case Tag::RecordLiteral: return record_literal(e, e.kind.get<ExprKind::RecordLiteral>(), scope, in_loop);
    case Tag::RecordUpdate:
      if (std::optional<Rope> r = nominal_record(e, e.kind.get<ExprKind::RecordUpdate>(), scope, in_loop)) return *r;
      return record_update(e, e.kind.get<ExprKind::RecordUpdate>(), scope, in_loop);
    case Tag::Array: return array_literal(e, e.kind.get<ExprKind::Array>().value, scope, in_loop);
    case Tag::SetLiteral: return set_literal(e, e.kind.get<ExprKind::SetLiteral>().value, scope, in_loop);
    case Tag::MapLiteral: return map_literal(e, e.kind.get<ExprKind::MapLiteral>().value, scope, in_loop);
    case Tag::Comprehension: return comprehension(e, e.kind.get<ExprKind::Comprehension>(), scope);
  }
  internal_error("an expression of no known kind");
}

// ---- Literals and names.

namespace {

// One text run, decoded alone: an escape never spans two runs.
std::string decode_run(std::string_view raw) {
  std::string out;
  if (!value::decode_escapes(raw, out, diag::Span{})) malformed("string escape");
  return out;
}

bool is_first_part(const syntax::StringLit& s, const syntax::StringPart& part) { return &part == &s.parts.front(); }

}  // namespace

Rope Emitter::literal_string(const Expr& e, const syntax::StringLit& s, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  // Each run as the value holds it: a multiline literal's laid out into
  // `scratch`, which the next run reuses.
  const syntax::LiteralLayout layout = syntax::literal_layout(s, [this](diag::Span at) { return text(at); });
  std::string scratch;
  auto run_text = [&](const syntax::StringPart& part) {
    return syntax::lay_out_run(layout, text(part.get<syntax::StringPart::Text>().value), is_first_part(s, part),
                               scratch);
  };
  if (s.tag) {
    // A tagged template: one segment more than values, since an
    // interpolation closes the segment before it.
    std::string_view tag = text(*s.tag);
    Rope segments, values;
    std::string current;
    bool first_value = true, first_segment = true;
    auto close_segment = [&] {
      o.append(segments, first_segment ? "" : ", ");
      o.append(segments, quote(current) + ".to_string()");
      first_segment = false;
      current.clear();
    };
    Nest nest(*this, e.span);
    Nest inside_vec(*this, e.span);
    // The segments are the source's text alone: when every run decodes, the
    // whole call is written in output order, the segments before the values
    // are emitted. A run that does not decode takes the way below, which
    // fails where the parts say, after the values before it; the text
    // written so far is then left unused.
    Rope out = o.cat("make_template(", QuotedText{tag}, ".to_string(), vec![");
    // A segment of one run that quotes as it is (nearly all) is its own
    // decoded text and goes in without a copy; any other is decoded into
    // `current`.
    std::string_view plain;
    size_t runs = 0;
    bool decoded = true;
    auto put_segment = [&] {
      if (!first_segment) o.put(out, ", ");
      first_segment = false;
      if (runs == 1 && !plain.empty()) o.put(out, "\"", plain, "\"");
      else o.put(out, QuotedText{current});
      o.put(out, ".to_string()");
      plain = {};
      runs = 0;
      current.clear();
    };
    for (const syntax::StringPart& part : s.parts) {
      if (part.is<syntax::StringPart::Text>()) {
        const std::string_view raw = run_text(part);
        if (runs == 0 && !layout.multiline && !raw.empty() && quotes_as_is(raw)) {
          plain = raw;
        } else {
          if (!plain.empty()) current.assign(plain);
          plain = {};
          if (!value::decode_escapes(raw, current, diag::Span{})) {
            decoded = false;
            break;
          }
        }
        ++runs;
        continue;
      }
      put_segment();
    }
    if (decoded) {
      put_segment();
      o.put(out, "], vec![");
      for (const syntax::StringPart& part : s.parts)
        if (const auto* value = part.get_if<syntax::StringPart::Interpolation>()) {
          if (!first_value) o.put(out, ", ");
          put_expr(out, value->value, scope, in_loop);
          first_value = false;
        }
      o.put(out, "])");
      return out;
    }
    first_segment = true;
    current.clear();
    for (const syntax::StringPart& part : s.parts) {
      if (part.is<syntax::StringPart::Text>()) {
        current += decode_run(run_text(part));
        continue;
      }
      close_segment();
      Rope v = expr(part.get<syntax::StringPart::Interpolation>().value, scope, in_loop);
      if (!first_value) o.append(values, ", ");
      o.append(values, v);
      first_value = false;
    }
    close_segment();
    return o.cat("make_template(", quote(tag), ".to_string(), vec![", segments, "], vec![", values, "])");
  }
  bool interpolated = false;
  for (const syntax::StringPart& part : s.parts) interpolated |= part.is<syntax::StringPart::Interpolation>();
  if (!interpolated) {
    // A run without a backslash decodes to itself, and printable ASCII
    // without a quote is its own Rust spelling: copied from the source.
    // A single run (nearly every literal) is looked up once.
    if (s.parts.size() == 1) {
      const std::string_view raw = run_text(s.parts.front());
      if (quotes_as_is(raw)) return o.cat("Value::str(\"", raw, "\")");
    } else {
      bool as_is = true;
      for (const syntax::StringPart& part : s.parts) as_is = as_is && quotes_as_is(run_text(part));
      if (as_is) {
        Rope out = o.text("Value::str(\"");
        for (const syntax::StringPart& part : s.parts) o.put(out, run_text(part));
        o.put(out, "\")");
        return out;
      }
    }
    std::string decoded;
    for (const syntax::StringPart& part : s.parts) decoded += decode_run(run_text(part));
    return o.cat("Value::str(", QuotedText{decoded}, ")");
  }
  // The block, `grow_push_str(`, `render(` and `&(` around each interpolation.
  // Written in output order, each value after the text before it.
  Nest block(*this, e.span), push(*this, e.span), render(*this, e.span), borrow(*this, e.span);
  Rope out = o.text("{ let mut __s = String::new(); ");
  for (const syntax::StringPart& part : s.parts) {
    if (part.is<syntax::StringPart::Text>()) {
      const std::string_view raw = run_text(part);
      if (quotes_as_is(raw)) o.put(out, "grow_push_str(&mut __s, \"", raw, "\")?; ");
      else o.put(out, "grow_push_str(&mut __s, ", QuotedText{decode_run(raw)}, ")?; ");
      continue;
    }
    o.put(out, "grow_push_str(&mut __s, &render(&(");
    put_expr(out, part.get<syntax::StringPart::Interpolation>().value, scope, in_loop);
    o.put(out, ")))?; ");
  }
  o.put(out, "Value::str(__s) }");
  return out;
}

std::string read_local(std::string_view name, Bind kind) {
  if (kind == Bind::MutableCell) return "cell_get(&" + mangle(name) + ")";
  return mangle(name) + ".clone()";
}

std::string top_cell_read(std::string_view name, diag::Span span) {
  return "top_cell_get(&" + mangle(name) + ", " + quote(name) + ", " + span_text(span) + ")?";
}

void Emitter::put_bound_read(Rope& out, std::string_view name, const Binding& b, diag::Span span) {
  // Spelt as `top_cell_read` and `read_local` do, straight into the text.
  if (is_top_cell(b.kind)) {
    // A name `quote` writes as it is goes in between its quotes without a
    // string of its own.
    if (quotes_as_is(name)) {
      constexpr std::string_view head = "top_cell_get(&", between = ", \"";
      const size_t mangled = mangled_size(name);
      char* at = arena_.write_at_end(out, head.size() + mangled + between.size() + name.size());
      std::memcpy(at, head.data(), head.size());
      mangle_into(at += head.size(), name);
      std::memcpy(at += mangled, between.data(), between.size());
      std::memcpy(at + between.size(), name.data(), name.size());
      return arena_.append_span(out, "\", ", span, ")?");
    }
    arena_.put(out, "top_cell_get(&", Mangled{name}, ", ", quote(name));
    return arena_.append_span(out, ", ", span, ")?");
  }
  if (b.kind == Bind::MutableCell) return arena_.put(out, "cell_get(&", Mangled{name}, ")");
  // A local's read, nearly every name read, as one piece.
  constexpr std::string_view clone = ".clone()";
  char* const at = arena_.write_at_end(out, mangled_size(name) + clone.size());
  mangle_into(at, name);
  std::memcpy(at + mangled_size(name), clone.data(), clone.size());
}

void Emitter::put_expr(Rope& out, const Expr& e, Scope& scope, bool in_loop) {
  // Nearly every operand and argument is a name, a literal or an operator:
  // each of them as a rope of its own cost a chunk, joined to `out` again at
  // once. Their texts are the ones `expr` gives (parentheses add none);
  // anything else goes through `expr`.
  const Expr* x = &e;
  while (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = &*p->value;
  using Tag = ExprKind::Tag;
  switch (x->kind.tag()) {
    case Tag::Ident: {
      const std::string_view name = text(x->span);
      if (const Binding* b = scope.lookup(name)) return put_bound_read(out, name, *b, x->span);
      break;
    }
    case Tag::Int: {
      const std::string_view spelt = text(x->span);
      if (int_spelt_as_rust(spelt)) return arena_.put(out, "Value::Int(", spelt, ")");
      break;
    }
    case Tag::Float: {
      const std::string_view spelt = text(x->span);
      if (float_spelt_as_rust(spelt)) return arena_.put(out, "Value::Float(", spelt, ")");
      break;
    }
    case Tag::String: {
      // A plain literal of one run (nearly every one) is its own spelling.
      const syntax::StringLit& lit = x->kind.get<ExprKind::String>().value;
      if (lit.tag || lit.parts.size() != 1) break;
      const auto* run = lit.parts.front().get_if<syntax::StringPart::Text>();
      if (!run) break;
      const std::string_view raw = text(run->value);
      if (quotes_as_is(raw)) return arena_.put(out, "Value::str(\"", raw, "\")");
      break;
    }
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit: return arena_.put(out, fixed_literal(*x));
    case Tag::Unary:
    case Tag::Binary:
    case Tag::Block:
    case Tag::If:
      // As `expr` does, a refusal without a span gets the expression's.
      try {
        if (const auto* b = x->kind.get_if<ExprKind::Block>()) return put_block(out, *b->value, scope, in_loop);
        if (const auto* i = x->kind.get_if<ExprKind::If>()) return put_if(out, *x, *i, scope, in_loop);
        return put_operator(out, *x, scope, in_loop);
      } catch (Stop& stop) {
        fill_span(stop, x->span);
        throw;
      }
    default: break;
  }
  arena_.put(out, expr(*x, scope, in_loop));
}

Rope Emitter::identifier(const Expr& e, Scope& scope) {
  std::string_view name = text(e.span);
  if (const Binding* b = scope.lookup(name)) {
    Rope out;
    put_bound_read(out, name, *b, e.span);
    return out;
  }
  if (name == "None") return arena_.text("Value::None");
#define QUARN_FREE_NAME(source, kind) \
  if (name == source) return arena_.text("Value::Builtin { kind: Builtin::" #kind ", recv: None }");
#include "quarn_emit/free_names.def"
#undef QUARN_FREE_NAME
  refuse("free identifier");
}

// ---- Operators.

namespace {

// The text of each operator's call before its operands, in one piece.
constexpr std::string_view kUnaryHead[] = {
#define X(name, symbol, row) "unary_value(UnaryOp::" #name ", ",
    QUARN_UNARY_OPS(X)
#undef X
};
constexpr std::string_view kBinaryHead[] = {
#define X(name, symbol, row) "binary_value(BinaryOp::" #name ", ",
    QUARN_BINARY_OPS(X)
#undef X
};
// A short-circuiting operator's text between its left operand and its span.
constexpr std::string_view kShortCircuitOp[] = {
#define X(name, symbol, row) ", BinaryOp::" #name ", ",
    QUARN_BINARY_OPS(X)
#undef X
};

}  // namespace

void Emitter::put_operator(Rope& out, const Expr& e, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest nest(*this, e.span);
  // Written in output order, each operand after the text before it.
  if (const auto* u = e.kind.get_if<ExprKind::Unary>()) {
    o.put(out, kUnaryHead[static_cast<size_t>(u->op)]);
    put_expr(out, *u->operand, scope, in_loop);
    return o.append_span(out, ", ", e.span, ")?");
  }
  const auto& b = e.kind.get<ExprKind::Binary>();
  const auto op = static_cast<size_t>(b.op);
  if (b.op == syntax::BinaryOp::And || b.op == syntax::BinaryOp::Or || b.op == syntax::BinaryOp::Coalesce) {
    o.put(out, "match short_circuit_lhs(");
    put_expr(out, *b.lhs, scope, in_loop);
    o.append_span(out, kShortCircuitOp[op], e.span, ")? { Some(__v) => __v, None => ");
    put_expr(out, *b.rhs, scope, in_loop);
    return o.put(out, " }");
  }
  o.put(out, kBinaryHead[op]);
  put_expr(out, *b.lhs, scope, in_loop);
  o.put(out, ", ");
  put_expr(out, *b.rhs, scope, in_loop);
  o.append_span(out, ", ", e.span, ")?");
}

Rope Emitter::operator_expr(const Expr& e, Scope& scope, bool in_loop) {
  using Tag = ExprKind::Tag;
  Arena& o = arena_;
  switch (e.kind.tag()) {
    case Tag::Unary:
    case Tag::Binary: {
      Rope out;
      put_operator(out, e, scope, in_loop);
      return out;
    }
    case Tag::Range: {
      const auto& r = e.kind.get<ExprKind::Range>();
      Nest nest(*this, e.span);
      Rope lo = expr(*r.lo, scope, in_loop);
      Rope hi = expr(*r.hi, scope, in_loop);
      Rope step = o.text("None");
      if (r.step) {
        Nest some(*this, e.span);
        step = o.cat("Some(", expr(**r.step, scope, in_loop), ")");
      }
      return o.cat("make_range(", lo, ", ", hi, ", ", r.inclusive ? "true" : "false", ", ", step, ", ", SpanLit{e.span},
                   ")?");
    }
    case Tag::Compose: {
      const auto& c = e.kind.get<ExprKind::Compose>();
      Nest composed(*this, e.span), rc(*this, e.span), pair(*this, e.span);
      Rope f = expr(*c.lhs, scope, in_loop);
      Rope g = expr(*c.rhs, scope, in_loop);
      return o.cat("Value::Composed(Rc::new((", f, ", ", g, ")))");
    }
    case Tag::Try: {
      Nest nest(*this, e.span);
      Rope v = expr(*e.kind.get<ExprKind::Try>().value, scope, in_loop);
      const std::string drain = flow_.drain_from(flow_.body_defer_base);
      return o.cat("match try_value(", v, ", ", SpanLit{e.span}, ")? { Ok(__v) => __v, Err(__early) => { ", drain,
                   "return Ok(__early) } }");
    }
    default: internal_error("an operator of no known kind");
  }
}

// ---- Blocks and `if`.

Rope Emitter::block(const syntax::Block& b, Scope& scope, bool in_loop) {
  Rope out;
  put_block(out, b, scope, in_loop);
  return out;
}

void Emitter::put_block(Rope& out, const syntax::Block& b, Scope& scope, bool in_loop) {
  Nest nest(*this, b.span);
  Scope::Level level(scope);
  // The statements by address: a short block's on the stack, as a block is
  // emitted for nearly every `if` and loop body.
  constexpr size_t kOnStack = 8;
  const syntax::Stmt* on_stack[kOnStack];
  std::vector<const syntax::Stmt*> on_heap;
  std::span<const syntax::Stmt* const> stmts;
  if (b.stmts.size() <= kOnStack) {
    size_t n = 0;
    for (const syntax::Stmt& s : b.stmts) on_stack[n++] = &s;
    stmts = std::span<const syntax::Stmt* const>(on_stack, n);
  } else {
    on_heap.reserve(b.stmts.size());
    for (const syntax::Stmt& s : b.stmts) on_heap.push_back(&s);
    stmts = on_heap;
  }
  arena_.put(out, "{ ");
  put_seq(out, stmts, b.tail ? &**b.tail : nullptr, scope, level.start(), in_loop);
  arena_.put(out, " }");
}

void Emitter::put_if(Rope& out, const Expr& e, const ExprKind::If& i, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  o.put(out, "if condition_bool(&(");
  {
    Nest call(*this, e.span), borrow(*this, e.span);
    put_expr(out, *i.cond, scope, in_loop);
  }
  o.append_span(out, "), \"if\", ", e.span, ")? ");
  put_block(out, *i.then_block, scope, in_loop);
  o.put(out, " else ");
  // An `else if` follows `else` without braces, so a chain does not nest.
  if (i.else_branch) put_expr(out, **i.else_branch, scope, in_loop);
  else o.put(out, "{ Value::Unit }");
}

}  // namespace quarn::emit
