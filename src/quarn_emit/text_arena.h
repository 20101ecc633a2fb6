// The text arena the emitter writes into: ropes of chunks that splice
// generated pieces without copying them, the parts `cat` writes straight
// into the arena, and the arena itself, flattened once per module.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn_diag/span.h"

namespace quarn::emit {

// Refuses a module text of `size` bytes past the GeneratedRustBytes budget.
void budget_check(size_t size);

// ---- Text. A `Rope` is a chain of chunks in the arena; joining two ropes
// links them, so a piece of text is written once however deep the tree
// that places it, and the module is flattened once at the end. The chunks'
// bytes live in large blocks, so a piece costs no allocation of its own.
class Arena;
struct SharedText {
  uint32_t index = UINT32_MAX;
};
struct Rope {
  uint32_t first = UINT32_MAX, last = UINT32_MAX;
  // Its bytes, a placed shared text counted whole, kept up to date by every
  // append: the budget and the module's length are known without a walk
  // of the chunks, which in a large module was mostly cache misses. Summed
  // modulo 2^64, as a walk adding the same lengths would.
  size_t size = 0;
  bool empty() const { return first == UINT32_MAX; }
};
// A part of `cat`: the source name as `mangle` spells it, written straight
// into the arena without a string of its own.
struct Mangled {
  std::string_view name;
};
// A part of `cat`: the text as a Rust string literal (`quote`), written
// straight into the arena when it is plain, without a string of its own.
struct QuotedText {
  std::string_view text;
};
// A part of `cat`: the span's Rust text (`span_text`), written straight
// into the arena without a buffer of its own.
struct SpanLit {
  diag::Span span;
};

class Arena {
 public:
  Rope text(std::string_view s);
  // Appends `s` to the end of `r` (in place when its last chunk is the
  // latest bytes written). The in-place case is inline: nearly every piece
  // the emitter writes goes through here, and in a large unit such as
  // expr.cpp the compiler's growth limits would otherwise make it a call.
  [[gnu::always_inline]] void append(Rope& r, std::string_view s) {
    if (r.last == open_ && s.size() <= room_) {
      if (!s.empty()) std::memcpy(free_, s.data(), s.size());
      free_ += s.size();
      room_ -= s.size();
      r.size += s.size();
      return;
    }
    append_chunk(r, s);
  }
  void append(Rope& r, Rope tail) {
    if (tail.empty()) return;
    if (r.empty()) {
      r = tail;
      return;
    }
    r.size += tail.size;
    Chunk& last = chunk(r.last);
    const Chunk& first = chunk(tail.first);
    // Text written in output order lies in the arena in one run: the two
    // chunks become one, so the flattened module copies long runs, not pieces.
    // The joined chunk may become the open one, whose length is not kept and
    // the room after which stays countable (see `open_`). The open chunk
    // ends where nothing has been written yet: no chunk follows it.
    const bool first_open = tail.first == open_;
    const size_t first_length = first_open ? static_cast<size_t>(free_ - first.data) : first.length;
    if (r.last != open_ && last.data && first.data && last.data + last.length == first.data &&
        uint64_t{last.length} + first_length + room_ < UINT32_MAX) {
      if (first_open) {
        open_ = r.last;
        open_chunk_ = &last;
      } else {
        last.length += first.length;
      }
      if (tail.first == tail.last) return;
      last.next = first.next;
    } else {
      last.next = tail.first;
    }
    r.last = tail.last;
  }
  // A text that may be placed any number of times (`place`, or a part of
  // `cat`): a text the generated code holds twice (both arms of a test) is
  // written once and its length counted without walking it again, so nested
  // doublings cost memory by their depth, not by the text they stand for.
  // Once shared, `r` itself is placed nowhere else.
  SharedText share(Rope r);
  Rope place(SharedText s);
  // The flattened text; a text past the generated module's budget is
  // refused instead (`budget_check`).
  std::string flatten(Rope r) const;
  // The bytes of `r`, and `r` written at the end of `out`: the module's
  // bodies go straight into the module text, not through a copy of their own.
  size_t size(Rope r) const;
  // The same when `r` is at most `chunks` chunks long (placed shared texts
  // count one each): false, without walking further, when it is longer.
  bool size_within(Rope r, size_t chunks, size_t& size) const;
  void flatten_into(std::string& out, Rope r) const;
  // Each run of bytes of `r` in order, to `sink(std::string_view)`: the
  // text written out without a flat copy of it.
  template <class Sink>
  void for_each_run(Rope r, Sink&& sink) const;
  // The first piece of the non-empty `r` (its bytes, or the index of the
  // shared text it places, with that text), `r` moved past it: a reader of
  // text that remembers what it found in a shared text reads it once.
  struct Piece {
    std::string_view bytes;
    uint32_t shared = UINT32_MAX;
    Rope inner;
  };
  Piece next_piece(Rope& r) const;
  // Reserves `n` bytes of `out`, backed by huge pages where the system
  // allows: a large module's text would otherwise fault a page at a time.
  static void reserve(std::string& out, size_t n);

  // cat(a, b, ...): one rope of strings, views and ropes, in order.
  template <class... Parts>
  Rope cat(Parts&&... parts) {
    Rope r;
    (add_piece(r, std::forward<Parts>(parts)), ...);
    return r;
  }
  // The parts appended to `r` in order. A text written where the arena's
  // last text ends joins it in one run instead of a chunk of its own, so
  // writing a construct's text in output order (its head before its
  // operands are emitted) keeps the module's text in long runs.
  template <class... Parts>
  void put(Rope& r, Parts&&... parts) {
    (add_piece(r, std::forward<Parts>(parts)), ...);
  }
  // `n` bytes at the end of `r`, for the caller to fill: a text whose
  // length is known before it is written goes in as one piece.
  char* write_at_end(Rope& r, size_t n) { return extend(r, n); }
  // `before`, the span's Rust text and `after` at the end of `r`, as one
  // piece: nearly every operation ends in its span, between a comma and a
  // closing parenthesis or two.
  [[gnu::noinline]] void append_span(Rope& r, std::string_view before, diag::Span span, std::string_view after);

 private:
  // A chunk with no data stands for the shared rope `shared_[length]`.
  struct Chunk {
    const char* data;
    uint32_t length;
    uint32_t next;  // UINT32_MAX: the rope's last chunk
  };
  struct Shared {
    Rope rope;  // its size is the text's
  };
  std::vector<Shared> shared_;
  void add_part(Rope& r, Rope p) { append(r, p); }
  void add_part(Rope& r, SharedText p) { append(r, place(p)); }
  void add_part(Rope& r, std::string_view s) { append_view(r, s); }
  void add_part(Rope& r, const std::string& s) { append_view(r, s); }
  void add_part(Rope& r, const char* s) { append_view(r, s); }
  // `append` of a piece whose length is known only when it runs (a name, a
  // literal's text, a built string): one call, its bytes copied inline
  // rather than by a library call, as nearly all are a few bytes long.
  [[gnu::noinline]] void append_view(Rope& r, std::string_view s);
  // `s`, longer than a few words, at the end of the open chunk, which has
  // room for it.
  [[gnu::noinline]] void grow_open(std::string_view s);
  void add_part(Rope& r, Mangled m);
  void add_part(Rope& r, QuotedText q);
  void add_part(Rope& r, SpanLit s) { append_span(r, {}, s.span, {}); }
  // `n` bytes at the end of `r`, for the caller to fill.
  char* extend(Rope& r, size_t n);
  [[gnu::noinline]] char* extend_rare(Rope& r, size_t n);
  // The rare paths of `extend` and `new_chunk`, out of line so that the
  // common ones save and restore no registers: a fresh block with room for
  // `n` bytes, and a fresh block of chunks.
  [[gnu::noinline]] void next_block(size_t n);
  [[gnu::noinline]] void next_chunk_page();
  // A character array is a literal: its length is known without a scan.
  template <class P>
  void add_piece(Rope& r, P&& p) {
    using T = std::remove_reference_t<P>;
    if constexpr (std::is_array_v<T>) append(r, std::string_view(p, std::extent_v<T> - 1));
    else add_part(r, std::forward<P>(p));
  }
  // Bytes and chunks live in large blocks that never move: a growing module
  // never copies what it wrote before (a single vector of chunks copied them
  // at every doubling), and the blocks are backed by huge pages where the
  // system allows, since first touching fresh memory costs a fault per page.
  // A block of `kBlockBytes` goes back to a pool when the arena ends, for the
  // next arena to take (arena_blocks.cpp).
  struct FreeBlock {
    size_t bytes = 0;
    void operator()(void* p) const;
  };
  using Block = std::unique_ptr<char, FreeBlock>;
  static constexpr size_t kBlockBytes = size_t{2} << 20;  // a huge page
  static constexpr uint32_t kChunkPageBits = 17;  // a block of chunks
  static Block new_block(size_t bytes);
  Chunk& chunk(uint32_t i) { return chunk_pages_[i >> kChunkPageBits][i & ((1u << kChunkPageBits) - 1)]; }
  const Chunk& chunk(uint32_t i) const {
    return chunk_pages_[i >> kChunkPageBits][i & ((1u << kChunkPageBits) - 1)];
  }
  uint32_t new_chunk(const char* data, uint32_t length);
  // Whether the next chunk needs a fresh page of chunks first.
  bool chunk_page_full() const { return chunk_count_ == chunk_limit_; }
  // The chunk whose bytes end where the next bytes go (`free_`), which a
  // rope ending in it extends in place: one comparison instead of a look
  // at the chunk. kNoOpen: none. No chunk index reaches it.
  // Its `length` is not kept while it is open: it is `free_` less its
  // data, written when it stops being open or before chunks are read
  // (`settle_open`), so that an append in place stores nothing but the
  // arena's end and the rope's size. That length and `room_` together stay
  // below UINT32_MAX (a block is smaller, and a join that would pass it
  // links instead), so a piece that fits the room never overflows it and
  // the appends need not check it.
  static constexpr uint32_t kNoOpen = UINT32_MAX - 1;
  void set_open(uint32_t c) {
    settle_open();
    open_ = c;
    open_chunk_ = &chunk(c);
  }
  // The open chunk's length written out; const, as the text it counts is
  // unchanged.
  void settle_open() const {
    if (open_ != kNoOpen) open_chunk_->length = static_cast<uint32_t>(free_ - open_chunk_->data);
  }
  uint32_t open_ = kNoOpen;
  Chunk* open_chunk_ = nullptr;
  // `s` as a chunk of its own at the end of `r`; out of line, so that the
  // common paths that end here save and restore no registers.
  [[gnu::noinline]] void append_chunk(Rope& r, std::string_view s);
  std::vector<Block> blocks_;
  char* free_ = nullptr;  // the unused rest of the last block
  size_t room_ = 0;
  std::vector<Chunk*> chunk_pages_;  // each at the start of a block in `blocks_`
  uint32_t chunk_count_ = 0;
  uint32_t chunk_limit_ = 0;  // the chunks the pages hold
};

template <class Sink>
void Arena::for_each_run(Rope r, Sink&& sink) const {
  // Shared texts nest as deep as the program nests them: an explicit stack
  // of what is left of the ropes that placed the one being walked. A rope
  // is walked in a plain loop, and only a placed text touches the stack.
  std::vector<Rope> rest;
  settle_open();
  for (;;) {
    if (!r.empty()) {
      for (uint32_t i = r.first;;) {
        const Chunk& c = chunk(i);
        if (c.data) {
          sink(std::string_view(c.data, c.length));
        } else if (!shared_[c.length].rope.empty()) {
          if (i != r.last) rest.push_back(Rope{c.next, r.last, 0});  // its size is not read
          r = shared_[c.length].rope;
          i = r.first;
          continue;
        }
        if (i == r.last) break;
        i = c.next;
      }
    }
    if (rest.empty()) return;
    r = rest.back();
    rest.pop_back();
  }
}

}  // namespace quarn::emit
