// The text of a closure value: the one renderer of every closure (lambdas,
// functions, deferred actions, `using` close actions), a lambda's own
// parts, and the scan of a closure body's text for the module records and
// default holders it reads, which the closure moves in.
#include <algorithm>
#include <unordered_map>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUARN_WIDE_PAIRS 1
#else
#define QUARN_WIDE_PAIRS 0
#endif

#include "quarn_emit/const_eval.h"
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_hir/emission.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit {

using syntax::Block;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

// ---- The closure value.

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first index from `i` on where `s` holds `a`, `b` or `c`, or its size:
// sixteen bytes at a time where the processor allows, since a closure's
// whole text is read this way.
size_t find_any(std::string_view s, size_t i, char a, char b, char c) {
  const size_t n = s.size();
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc)));
    if (hits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (i < n && s[i] != a && s[i] != b && s[i] != c) ++i;
  return i;
}

// The first index from `i` on where `s` holds a quote, or a `_` that starts
// `__` or ends `s`, or the size of `s`. Every name the scan looks for starts
// with two underscores, so a lone `_` (the `_q_` of a mangled name) is no
// stop: an identifier it begins cannot be one of them, and it holds no quote.
size_t find_stop(std::string_view s, size_t i) {
  const size_t n = s.size();
#ifdef __SSE2__
  const __m128i under = _mm_set1_epi8('_'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1));
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(x, under), _mm_cmpeq_epi8(next, under));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(pair, _mm_or_si128(_mm_cmpeq_epi8(x, dq), _mm_cmpeq_epi8(x, sq))));
    if (hits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'' || (c == '_' && (i + 1 == n || s[i + 1] == '_'))) return i;
  }
  return n;
}

// Whether the `'` at `s[at]` opens quoted text: an escape, one character
// and the closing quote, or a word and the closing quote. A word that no
// quote closes is a loop label (`'l0`) or a lifetime; taking it for an open
// quote would skip the code up to the next label and read the strings after
// it as code. The emitter writes no character literals, so a quote whose
// word runs to the end of a piece of text is taken for a label's.
bool opens_quote(std::string_view s, size_t at) {
  const size_t n = s.size();
  if (at + 1 >= n) return false;
  const auto lead = static_cast<unsigned char>(s[at + 1]);
  if (lead == '\\') return true;
  if (ident_char(s[at + 1])) {
    size_t j = at + 1;
    while (j < n && ident_char(s[j])) ++j;
    return j < n && s[j] == '\'';
  }
  const size_t width = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  return at + 1 + width < n && s[at + 1 + width] == '\'';
}

// The module records and record-default holders a text reads: identifiers
// beginning with one of three prefixes, outside quoted text, at an
// identifier boundary, each once in order of first appearance. The text is
// fed in pieces; what carries from one piece to the next (the open quote, a
// pending escape, whether the last byte was part of an identifier, a name
// cut by the end of a piece) is the state, small enough to key a memo by.
class NameScan {
 public:
  explicit NameScan(std::vector<std::string>& found) : found_(found) {}

  void bytes(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    if (!token_.empty()) {
      while (i < n && ident_char(s[i])) ++i;
      token_.append(s.data(), i);
      if (i == n) return;
      end_token(token_);
      token_.clear();
    }
    while (i < n) {
      if (quote_) {
        if (escape_) {
          escape_ = false;
          ++i;
          continue;
        }
        i = find_any(s, i, '\\', quote_, quote_);
        if (i == n) return;
        if (s[i] == '\\') escape_ = true;
        else quote_ = 0, prev_ident_ = false;
        ++i;
        continue;
      }
      const size_t from = i;
      i = find_stop(s, i);
      if (i > from) prev_ident_ = ident_char(s[i - 1]);
      if (i == n) return;
      if (s[i] == '\'' && !opens_quote(s, i)) {
        // A loop label or a lifetime: no quote follows it.
        prev_ident_ = false;
        ++i;
        continue;
      }
      if (s[i] != '_') {
        quote_ = s[i++];
        continue;
      }
      if (prev_ident_) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < n && ident_char(s[i])) ++i;
      if (i == n) {
        token_.assign(s.substr(start));
        return;
      }
      end_token(s.substr(start, i - start));
    }
  }

  // The end of the text: a name it ends with is complete.
  void finish() {
    if (!token_.empty()) end_token(token_);
    token_.clear();
  }

  // The state between pieces, or nothing inside a cut name.
  std::optional<uint8_t> state() const {
    if (!token_.empty()) return std::nullopt;
    return static_cast<uint8_t>((quote_ == '"' ? 1 : quote_ == '\'' ? 2 : 0) * 4 + escape_ * 2 + prev_ident_);
  }
  void set_state(uint8_t code) {
    quote_ = code / 4 == 1 ? '"' : code / 4 == 2 ? '\'' : 0;
    escape_ = (code & 2) != 0;
    prev_ident_ = (code & 1) != 0;
  }

 private:
  void end_token(std::string_view token) {
    static constexpr std::string_view kPrefixes[] = {"__mod_", "__quarn_self_default_", "__quarn_record_default_"};
    prev_ident_ = true;
    for (std::string_view p : kPrefixes)
      if (token.starts_with(p)) return found_.emplace_back(token), void();
  }

  std::vector<std::string>& found_;
  std::string token_;  // a name cut by the end of a piece
  char quote_ = 0;
  bool escape_ = false;
  bool prev_ident_ = false;
};

// `names[from..]` each once, in order of first appearance.
void keep_first(std::vector<std::string>& names, size_t from) {
  if (names.size() - from < 2) return;
  NameSet seen;
  size_t kept = from;
  for (size_t i = from; i < names.size(); ++i)
    if (seen.add(names[i])) {
      if (kept != i) names[kept] = std::move(names[i]);
      ++kept;
    }
  names.resize(kept);
}

}  // namespace

std::vector<std::string> closure_body_names(std::string_view body) {
  std::vector<std::string> found;
  NameScan scan(found);
  scan.bytes(body);
  scan.finish();
  keep_first(found, 0);
  return found;
}

Arena::Piece Arena::next_piece(Rope& r) const {
  settle_open();
  const uint32_t i = r.first;
  const Chunk& c = chunk(i);
  const Piece piece = c.data ? Piece{std::string_view(c.data, c.length), UINT32_MAX, Rope{}}
                             : Piece{{}, c.length, shared_[c.length].rope};
  if (i == r.last) {
    r = Rope{};
  } else {
    r.first = c.next;
    r.size -= c.data ? c.length : piece.inner.size;
  }
  return piece;
}

namespace {

// ---- Where a name could begin. The names the scan keeps each begin with
// one of three prefixes, so a text holding none of them has no names
// whatever its quotes, and telling that takes a look at the pairs of
// underscores alone.

using Edges = Emitter::PrefixEdges;
constexpr size_t kEdge = Edges::kEdge;
constexpr std::string_view kModPrefix = "__mod_", kQuarnPrefix = "__quarn_", kSelfRest = "self_default_",
                           kRecordRest = "record_default_";
static_assert(kQuarnPrefix.size() + kRecordRest.size() == kEdge + 1);

// Whether the `left` bytes at `p`, which begin with `__`, begin a name.
bool prefix_at(const char* p, size_t left) {
  if (left < kModPrefix.size()) return false;
  if (p[2] == 'm') return std::memcmp(p, kModPrefix.data(), kModPrefix.size()) == 0;
  if (p[2] != 'q' || left < kQuarnPrefix.size() + kSelfRest.size() ||
      std::memcmp(p, kQuarnPrefix.data(), kQuarnPrefix.size()) != 0)
    return false;
  const char* rest = p + kQuarnPrefix.size();
  left -= kQuarnPrefix.size();
  return std::memcmp(rest, kSelfRest.data(), kSelfRest.size()) == 0 ||
         (left >= kRecordRest.size() && std::memcmp(rest, kRecordRest.data(), kRecordRest.size()) == 0);
}

// Whether the `left` bytes at `p` (at most `kEdge`) begin a prefix and are
// shorter than it.
bool partial_at(const char* p, size_t left) {
  if (left < kModPrefix.size() && std::memcmp(p, kModPrefix.data(), left) == 0) return true;
  if (left <= kQuarnPrefix.size()) return std::memcmp(p, kQuarnPrefix.data(), left) == 0;
  if (std::memcmp(p, kQuarnPrefix.data(), kQuarnPrefix.size()) != 0) return false;
  const char* rest = p + kQuarnPrefix.size();
  const size_t more = left - kQuarnPrefix.size();
  return (more < kSelfRest.size() && std::memcmp(rest, kSelfRest.data(), more) == 0) ||
         (more < kRecordRest.size() && std::memcmp(rest, kRecordRest.data(), more) == 0);
}

// Whether a prefix begins at `i` of the `n` bytes at `p`, where `__` is.
inline bool prefix_at_pair(const char* p, size_t i, size_t n) {
  return i + kModPrefix.size() <= n && (p[i + 2] == 'm' || p[i + 2] == 'q') && prefix_at(p + i, n - i);
}

// Whether a prefix begins in the `n` bytes at `p`: their pairs of
// underscores found 64 bytes at a time where the processor allows, else
// 16, since nearly every byte the emitter writes into a closure is looked
// at this way.
#if QUARN_WIDE_PAIRS
// The bytes of the 33 at `p` that begin `__`, one byte of all ones each.
__attribute__((target("avx2"))) inline __m256i pairs_at(const char* p) {
  const __m256i under = _mm256_set1_epi8('_');
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(x, under), _mm256_cmpeq_epi8(next, under));
}

__attribute__((target("avx2"))) bool holds_prefix_wide(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const __m256i low = pairs_at(p + i), high = pairs_at(p + i + 32);
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                    uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
    for (; bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctzll(bits)), n)) return true;
  }
  for (; i + 33 <= n; i += 32)
    for (auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(pairs_at(p + i))); bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
  if (n >= 33) {
    // The last 32 places a pair can begin, less those looked at already.
    const size_t at = n - 33;
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(pairs_at(p + at)));
    bits = i - at >= 32 ? 0 : bits & ~uint32_t{0} << (i - at);
    for (; bits; bits &= bits - 1)
      if (prefix_at_pair(p, at + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
    return false;
  }
  for (; i + 1 < n; ++i)
    if (p[i] == '_' && p[i + 1] == '_' && prefix_at_pair(p, i, n)) return true;
  return false;
}

const bool wide_pairs = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

bool holds_prefix(const char* p, size_t n) {
#if QUARN_WIDE_PAIRS
  if (wide_pairs) return holds_prefix_wide(p, n);
#endif
  size_t i = 0;
#ifdef __SSE2__
  const __m128i under = _mm_set1_epi8('_');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    for (auto bits = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, under), _mm_cmpeq_epi8(next, under))));
         bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
  }
#endif
  for (; i + 1 < n; ++i)
    if (p[i] == '_' && p[i + 1] == '_' && prefix_at_pair(p, i, n)) return true;
  return false;
}

// The look through one text, fed in pieces: whether a prefix begins in it
// so far, its first bytes, and its longest ending that begins a prefix
// (each shorter such ending is an ending of it, so it is all a prefix
// continued by the next piece can start in).
class PrefixLook {
 public:
  // Feeds `s`; true once a prefix is found.
  bool bytes(std::string_view s) {
    const size_t n = s.size();
    if (n == 0) return false;
    take_head(s.data(), n);
    if (across(s.data(), n)) return true;
    if (holds_prefix(s.data(), n)) return true;
    if (n >= kEdge) {
      set_tail(s.data(), n);
    } else {
      char joined[2 * kEdge];
      std::memcpy(joined, e_.tail, e_.tail_size);
      std::memcpy(joined + e_.tail_size, s.data(), n);
      set_tail(joined, e_.tail_size + n);
    }
    return false;
  }
  // Feeds a text looked through before; true once a prefix is found.
  bool text(const Edges& t) {
    if (!t.long_text) return bytes(std::string_view(t.head, t.head_size));
    if (t.found) return true;
    take_head(t.head, t.head_size);
    if (across(t.head, t.head_size)) return true;
    e_.tail_size = t.tail_size;
    std::memcpy(e_.tail, t.tail, t.tail_size);
    return false;
  }
  const Edges& edges() const { return e_; }

 private:
  void take_head(const char* p, size_t n) {
    if (e_.long_text) return;
    const size_t k = std::min(kEdge - e_.head_size, n);
    std::memcpy(e_.head + e_.head_size, p, k);
    e_.head_size = static_cast<uint8_t>(e_.head_size + k);
    if (e_.head_size == kEdge) e_.long_text = true;
  }
  // Whether a prefix begins in the tail so far and ends in the `n` bytes at
  // `p` (of which the first `kEdge` are enough).
  bool across(const char* p, size_t n) const {
    if (e_.tail_size == 0) return false;
    char joined[2 * kEdge];
    const size_t m = std::min(n, kEdge);
    std::memcpy(joined, e_.tail, e_.tail_size);
    std::memcpy(joined + e_.tail_size, p, m);
    const size_t size = e_.tail_size + m;
    for (size_t j = 0; j < e_.tail_size; ++j)
      if (joined[j] == '_' && j + 1 < size && joined[j + 1] == '_' && prefix_at(joined + j, size - j)) return true;
    return false;
  }
  // The tail: the longest ending of the `n` bytes at `p` that begins a prefix.
  void set_tail(const char* p, size_t n) {
    e_.tail_size = 0;
    const size_t from = n > kEdge ? n - kEdge : 0;
#ifdef __SSE2__
    if (n >= 32) {
      // The underscores among the last `kEdge` bytes, the first first.
      const __m128i under = _mm_set1_epi8('_');
      const auto low = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 32)), under)));
      const auto high = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), under)));
      for (uint32_t bits = (low | high << 16) >> (32 - kEdge); bits; bits &= bits - 1)
        if (tail_at(p, from + static_cast<size_t>(__builtin_ctz(bits)), n)) return;
      return;
    }
#endif
    for (size_t j = from; j < n; ++j)
      if (p[j] == '_' && tail_at(p, j, n)) return;
  }
  // Whether the `n` bytes at `p` from `j` on, where `_` is, begin a prefix:
  // then they are the tail.
  bool tail_at(const char* p, size_t j, size_t n) {
    if (j + 1 < n && p[j + 1] != '_') return false;
    if (!partial_at(p + j, n - j)) return false;
    e_.tail_size = static_cast<uint8_t>(n - j);
    std::memcpy(e_.tail, p + j, n - j);
    return true;
  }

  Edges e_;
};

}  // namespace

bool Emitter::may_hold_names(Rope body) {
  // Shared texts nest as deep as the program does: an explicit stack of the
  // texts being looked through, each a look of its own from its start so
  // that what it finds holds wherever it is placed.
  struct Open {
    Rope rest;
    uint32_t shared;
    PrefixLook look;
  };
  thread_local std::vector<Open> stack;
  stack.clear();
  stack.push_back(Open{body, UINT32_MAX, {}});
  auto found = [&] {
    // Every text open holds the prefix found.
    for (const Open& o : stack) {
      if (o.shared == UINT32_MAX) continue;
      Edges hit;
      hit.found = hit.long_text = true;
      prefix_edges_.push_back(hit);
      prefix_slots_[o.shared] = static_cast<uint32_t>(prefix_edges_.size());
    }
    return true;
  };
  while (true) {
    Open& top = stack.back();
    if (top.rest.empty()) {
      if (stack.size() == 1) return false;
      const uint32_t shared = top.shared;
      prefix_edges_.push_back(top.look.edges());
      prefix_slots_[shared] = static_cast<uint32_t>(prefix_edges_.size());
      stack.pop_back();
      if (stack.back().look.text(prefix_edges_.back())) return found();
      continue;
    }
    const Arena::Piece piece = arena_.next_piece(top.rest);
    if (piece.shared == UINT32_MAX) {
      if (top.look.bytes(piece.bytes)) return found();
      continue;
    }
    if (piece.shared >= prefix_slots_.size()) prefix_slots_.resize(piece.shared + 1, 0);
    if (const uint32_t slot = prefix_slots_[piece.shared]) {
      if (top.look.text(prefix_edges_[slot - 1])) return found();
      continue;
    }
    stack.push_back(Open{piece.inner, piece.shared, {}});
  }
}

std::vector<std::string> Emitter::body_names(Rope body) {
  // Most bodies hold no name at all, which a look at their underscores
  // tells without following their quotes.
  if (body.empty() || !may_hold_names(body)) return {};
  // Shared texts nest as deep as the program does: an explicit stack of the
  // ropes being read, each with where its names begin in `found` and, for a
  // shared text entered between names, the key its findings are kept under.
  struct Open {
    Rope rest;
    size_t names_from;
    std::optional<uint64_t> key;
  };
  std::vector<std::string> found;
  NameScan scan(found);
  // Kept from one closure to the next: every closure reads its body here,
  // and a fresh stack cost an allocation each time.
  thread_local std::vector<Open> stack;
  stack.clear();
  if (!body.empty()) stack.push_back(Open{body, 0, std::nullopt});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.rest.empty()) {
      const Open done = std::move(top);
      stack.pop_back();
      const std::optional<uint8_t> after = scan.state();
      if (done.key && after) {
        keep_first(found, done.names_from);
        body_names_.emplace(*done.key, std::pair(*after, std::vector<std::string>(found.begin() + done.names_from,
                                                                                   found.end())));
      }
      continue;
    }
    const Arena::Piece piece = arena_.next_piece(top.rest);
    if (piece.shared == UINT32_MAX) {
      scan.bytes(piece.bytes);
      continue;
    }
    std::optional<uint64_t> key;
    if (const std::optional<uint8_t> before = scan.state()) {
      key = uint64_t{piece.shared} << 8 | *before;
      if (auto it = body_names_.find(*key); it != body_names_.end()) {
        scan.set_state(it->second.first);
        found.insert(found.end(), it->second.second.begin(), it->second.second.end());
        continue;
      }
    }
    if (!piece.inner.empty()) stack.push_back(Open{piece.inner, found.size(), key});
  }
  scan.finish();
  keep_first(found, 0);
  return found;
}

namespace {

// A parameter name as a Rust string literal.
struct Quoted {
  std::string_view name;
};

// The quoted form of a name that is not only identifier characters, which
// `append_quoted` spells; kept from one name to the next.
std::string_view quoted_rare(std::string_view name) {
  thread_local std::string quoted;
  quoted.clear();
  append_quoted(quoted, name);
  return quoted;
}

bool plain_name(std::string_view name) {
  for (const char c : name)
    if (!ident_char(c)) return false;
  return true;
}

// A text written in two passes over one description: the first counts its
// bytes, the second writes them into room the arena makes for all of them.
// A closure's fixed text is about a dozen pieces around a few names, and
// each appended on its own cost a call and a copy of its own.
class Measure {
 public:
  template <size_t N>
  void operator()(const char (&)[N]) {
    size_ += N - 1;
  }
  void operator()(std::string_view s) { size_ += s.size(); }
  void operator()(Mangled m) { size_ += mangled_size(m.name); }
  void operator()(Quoted q) { size_ += plain_name(q.name) ? q.name.size() + 2 : quoted_rare(q.name).size(); }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

class Write {
 public:
  explicit Write(char* at) : at_(at) {}
  template <size_t N>
  void operator()(const char (&s)[N]) {
    std::memcpy(at_, s, N - 1);
    at_ += N - 1;
  }
  void operator()(std::string_view s) {
    if (!s.empty()) std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  void operator()(Mangled m) {
    mangle_into(at_, m.name);
    at_ += mangled_size(m.name);
  }
  void operator()(Quoted q) {
    if (!plain_name(q.name)) return (*this)(quoted_rare(q.name));
    *at_++ = '"';
    (*this)(q.name);
    *at_++ = '"';
  }
  const char* end() const { return at_; }

 private:
  char* at_;
};

// The text `describe` gives, written at the end of `r` as one piece.
template <class Describe>
void write_sized(Arena& o, Rope& r, const Describe& describe) {
  Measure measure;
  describe(measure);
  if (measure.size() == 0) return;
  char* const at = o.write_at_end(r, measure.size());
  Write write(at);
  describe(write);
  if (write.end() != at + measure.size()) internal_error("a closure's text was measured wrong");
}

}  // namespace

namespace {

// The closure's text before its body: the captures moved in (`names`, the
// module records and default holders the body reads, too), the parameters
// taken from the arguments, the guards and the opening of the result.
template <class W>
void closure_head_text(W& w, const Emitter::ClosureParts& c, std::span<const std::string> names, bool moves) {
  if (!c.cell.empty()) w("    top_cell_set(&"), w(Mangled{c.cell}), w(", ");
  if (moves) {
    w("{ ");
    for (const std::string_view cap : c.captures) {
      w("let __cap"), w(Mangled{cap}), w(" = "), w(Mangled{cap}), w(".clone(); ");
    }
    for (const std::string& n : names) w("let __cap_"), w(n), w(" = "), w(n), w(".clone(); ");
    w("Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: Vec<Value>| -> CallFuture { ");
    for (const std::string_view cap : c.captures) {
      w("let "), w(Mangled{cap}), w(" = __cap"), w(Mangled{cap}), w(".clone(); ");
    }
    for (const std::string& n : names) w("let "), w(n), w(" = __cap_"), w(n), w(".clone(); ");
    w("Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); ");
  } else {
    w("Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
      "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); ");
  }
  for (const std::string_view p : c.params) {
    w("let "), w(Mangled{p}), w(" = __args.next().expect(\"arity checked at the call site\"); ");
  }
  w(c.prefix);
  if (c.rest) {
    if (c.rest_guard) {
      w("let __rest = __args.collect::<Vec<_>>(); for __e in &__rest { "), w(*c.rest_guard), w(" } let ");
      w(Mangled{*c.rest}), w(" = Value::array(__rest); ");
    } else {
      w("let "), w(Mangled{*c.rest}), w(" = Value::array(__args.collect::<Vec<_>>()); ");
    }
  }
  if (!c.has_defers && !c.ret_guard) {
    w("Ok(");
  } else if (!c.has_defers) {
    w("let __ret: Value = async move { Ok::<Value, RtError>(");
  } else {
    w("let __defers = defer_stack(); let __defers_b = __defers.clone(); let __cx_d = cx.clone(); let __inner = "
      "async move { let __defers = __defers_b; let cx = __cx_d; Ok::<Value, RtError>(");
  }
}

}  // namespace

void Emitter::closure_head(ClosureParts& c) {
  // Written as if the body read no module record or default holder, which
  // `closure_value` finds out once the body is there; a body that does read
  // one gets a head written again, and this one is left unused.
  c.head = Rope{};
  write_sized(arena_, c.head, [&](auto& w) { closure_head_text(w, c, {}, !c.captures.empty()); });
  c.head_written = true;
}

Rope Emitter::closure_value(const ClosureParts& c) {
  Arena& o = arena_;
  // Only a record default's text names a module record or a default's
  // holder, so until this emitter has written one there is nothing to find
  // and the body is not read. Every other text the emitter writes outside
  // quotes is its own fixed text, mangled names (`_q_…`), numbers and loop
  // labels (which the scan tells from quotes), none of which begins a name.
  const bool read_names = holder_reads_;
  // A body that is read is shared, so an enclosing closure reading its own
  // body's names takes this one's from the memo instead of reading it again.
  // Any other is placed as it is: its text then continues the head's run.
  Rope body = c.body;
  if (read_names) body = o.place(o.share(body));
  budget_check(body.size);
  std::vector<std::string> names;
  if (read_names) names = body_names(body);
  const bool moves = !c.captures.empty() || !names.empty();
  // The text around the body is written in output order, straight into the
  // arena: a closure is made for every function and lambda, and building its
  // pieces as strings first cost an allocation and a copy each. The text
  // before the body is one piece (written before the body when the caller
  // could), and so is the text after it up to the defaults.
  Rope out;
  if (c.head_written && names.empty()) {
    out = c.head;
  } else {
    write_sized(o, out, [&](auto& w) { closure_head_text(w, c, names, moves); });
  }
  o.append(out, body);
  // A default's entry is nearly always one run of text (a literal's value):
  // such entries are copied into the piece that ends the closure, and only
  // a closure with a longer one has its entries linked in one by one.
  static constexpr size_t kCopiedDefaults = 8;
  struct Run {
    const char* data;
    size_t size;
  } copied[kCopiedDefaults];  // set for the entries there are: no cost for a closure without any
  bool any_default = false, copy_defaults = c.defaults.size() <= kCopiedDefaults;
  for (size_t i = 0; i < c.defaults.size(); ++i) {
    if (!c.defaults[i]) continue;
    any_default = true;
    if (!copy_defaults) continue;
    Rope entry = *c.defaults[i];
    if (entry.empty() || entry.first != entry.last) {
      copy_defaults = false;
      continue;
    }
    const Arena::Piece piece = o.next_piece(entry);
    if (piece.shared != UINT32_MAX) copy_defaults = false;
    else copied[i] = Run{piece.bytes.data(), piece.bytes.size()};
  }
  static constexpr std::string_view kEnd[2][2] = {{"false }))", "false })) }"}, {"true }))", "true })) }"}};
  std::string_view end = kEnd[c.rest.has_value()][moves];
  // A declared function or method carries its name, which it renders with.
  std::string named_end;
  if (!c.name.empty()) {
    named_end.append(c.rest ? "true }.named(" : "false }.named(").append(quote(c.name)).append(")))");
    if (moves) named_end += " }";
    end = named_end;
  }
  const std::string_view close = c.cell.empty() ? std::string_view() : std::string_view(");\n");
  const bool linked_defaults = any_default && !copy_defaults;
  write_sized(o, out, [&](auto& w) {
    if (!c.has_defers && !c.ret_guard) {
      w(") }) }, params: &[");
    } else if (!c.has_defers) {
      w(") }.await?; "), w(*c.ret_guard), w("Ok(__ret) }) }, params: &[");
    } else if (!c.ret_guard) {
      w(") }.await; match __inner { Ok(__v) => { run_defers(&__defers, &cx).await?; Ok(__v) } Err(__e) => "
        "Err(__e) } }) }, params: &[");
    } else {
      w(") }.await; let __ret: Value = match __inner { Ok(__v) => { run_defers(&__defers, &cx).await?; "
        "__v } Err(__e) => return Err(__e) }; ");
      w(*c.ret_guard), w("Ok(__ret) }) }, params: &[");
    }
    for (size_t i = 0; i < c.params.size(); ++i) {
      if (i) w(", ");
      w(Quoted{c.params[i]});
    }
    if (!any_default) {
      w("], defaults: Vec::new(), variadic: "), w(end), w(close);
    } else if (copy_defaults) {
      w("], defaults: vec![");
      for (size_t i = 0; i < c.defaults.size(); ++i) {
        if (i) w(", ");
        if (c.defaults[i]) w("Some("), w(std::string_view(copied[i].data, copied[i].size)), w(")");
        else w("None");
      }
      w("], variadic: "), w(end), w(close);
    } else {
      w("], defaults: vec![");
    }
  });
  if (linked_defaults) {
    for (size_t i = 0; i < c.defaults.size(); ++i) {
      if (i) o.put(out, ", ");
      if (c.defaults[i]) o.put(out, "Some(", *c.defaults[i], ")");
      else o.put(out, "None");
    }
    o.put(out, "], variadic: ", end, close);
  }
  return out;
}

Rope Emitter::lambda_text(const Expr& e, const ExprKind::Lambda& l, Scope& scope) {
  const TakenWork work(*this);
  ClosureParts& parts = (*work).parts;
  for (const syntax::LambdaParam& p : l.params) parts.params.push_back(text(p.name.span));
  lambda_captures_into(*l.body, parts.params, scope, parts.captures);
  const BodyScope taken(*this);
  Scope& own = *taken;
  for (const std::string_view p : parts.params) own.push(p, Bind::Plain);
  push_capture_locals(parts.captures, scope, own);
  Nest n1(*this, e.span), n2(*this, e.span), n3(*this, e.span), n4(*this, e.span), n5(*this, e.span),
      n6(*this, e.span), n7(*this, e.span);
  static_assert(kClosureNesting == 7);
  closure_head(parts);
  {
    IsolatedFlow isolated(flow_);
    try {
      parts.body = expr_inner(*l.body, own, false);
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = l.body->span;
      throw;
    }
  }
  return closure_value(parts);
}

}  // namespace quarn::emit
