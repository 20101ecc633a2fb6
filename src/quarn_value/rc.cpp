// Freeing payloads. Values can nest without bound (a million-element chain of
// Some or of arrays), so the last release must not recurse: a payload freed
// while another is being freed goes onto a work list that the outermost free
// drains. Payloads that hold no values or keys are freed at once.
#include <cassert>
#include <cstdlib>
#include <new>

#include "quarn_value/call.h"
#include "quarn_value/key.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/small_blocks.h"
#include "quarn_value/tree_payloads.h"
#include "quarn_value/value.h"

namespace quarn::value {
namespace {

// Thread-local and trivially destructible, so it stays usable while other
// thread-local or static objects are destroyed. The spill buffer exists only
// during a drain that outgrows the inline slots.
struct DrainList {
  bool draining;
  uint8_t nested;  // payloads freed in place because the list could not grow
  size_t size;
  size_t cap;
  RcBase** spill;
  RcBase* slots[64];
};
thread_local DrainList drain_list;

void destroy(RcBase* p) noexcept;

// Freeing runs in destructors, so it must not fail where the list cannot
// grow (memory is exhausted, most likely while a program that ran out of it
// is torn down): the payload is freed in place instead, its own children
// going onto the list or, if that still cannot grow, freed in place in
// turn, up to a nesting of 64; anything nested deeper is left allocated.
void push(DrainList& d, RcBase* p) noexcept {
  constexpr size_t inline_cap = std::size(DrainList{}.slots);
  if (d.size < inline_cap) {
    d.slots[d.size++] = p;
    return;
  }
  size_t i = d.size - inline_cap;
  if (i == d.cap) {
    size_t cap = d.cap ? d.cap * 2 : 256;
    auto* grown = static_cast<RcBase**>(std::realloc(d.spill, cap * sizeof(RcBase*)));
    if (!grown) {
      if (d.nested < 64) {
        ++d.nested;
        destroy(p);
        --d.nested;
      }
      return;
    }
    d.spill = grown;
    d.cap = cap;
  }
  d.spill[i] = p;
  ++d.size;
}

RcBase* pop(DrainList& d) {
  constexpr size_t inline_cap = std::size(DrainList{}.slots);
  --d.size;
  return d.size < inline_cap ? d.slots[d.size] : d.spill[d.size - inline_cap];
}

// Payloads without children: freeing them cannot release anything else.
bool is_leaf(PayloadType t) {
  switch (t) {
    case PayloadType::Text:
    case PayloadType::Bytes:
    case PayloadType::ByteBuffer:
    case PayloadType::Range:
    case PayloadType::Json:
    case PayloadType::Toml:
    case PayloadType::Regex:
    case PayloadType::RegexMatch:
    case PayloadType::Url:
    case PayloadType::BigInt:
    case PayloadType::Decimal:
      return true;
    default:
      return false;
  }
}

void destroy(RcBase* p) noexcept {
  switch (p->type) {
    case PayloadType::Text:
    case PayloadType::Bytes:
      TextData::destroy(static_cast<TextData*>(p));
      return;
    case PayloadType::Box: delete static_cast<BoxData*>(p); return;
    case PayloadType::Pair: delete static_cast<PairData*>(p); return;
    case PayloadType::Array: delete static_cast<ArrayStore*>(p); return;
    case PayloadType::Map: delete static_cast<MapStore*>(p); return;
    case PayloadType::Set: delete static_cast<SetStore*>(p); return;
    case PayloadType::ByteBuffer: delete static_cast<ByteBufferStore*>(p); return;
    case PayloadType::Record: delete static_cast<RecordData*>(p); return;
    case PayloadType::Enum: delete static_cast<EnumData*>(p); return;
    case PayloadType::Nominal: NominalData::destroy(static_cast<NominalData*>(p)); return;
    case PayloadType::Newtype: delete static_cast<NewtypeData*>(p); return;
    case PayloadType::Range: delete static_cast<RangeData*>(p); return;
    case PayloadType::Json: delete static_cast<JsonBox*>(p); return;
    case PayloadType::Toml: delete static_cast<TomlBox*>(p); return;
    case PayloadType::Regex: delete static_cast<MiniRegex*>(p); return;
    case PayloadType::RegexMatch: RegexMatchData::destroy(static_cast<RegexMatchData*>(p)); return;
    case PayloadType::Url: delete static_cast<UrlData*>(p); return;
    case PayloadType::BigInt: delete static_cast<BigIntBox*>(p); return;
    case PayloadType::Decimal: delete static_cast<DecimalBox*>(p); return;
    case PayloadType::KeyBox: delete static_cast<KeyBox*>(p); return;
    case PayloadType::KeyList: delete static_cast<KeyList*>(p); return;
    case PayloadType::KeyRecord: delete static_cast<KeyRecord*>(p); return;
    case PayloadType::KeyEnum: delete static_cast<KeyEnum*>(p); return;
    case PayloadType::KeyNominal: delete static_cast<KeyNominal*>(p); return;
    case PayloadType::KeyNewtype: delete static_cast<KeyNewtype*>(p); return;
    case PayloadType::Object: delete static_cast<RcObject*>(p); return;
  }
}

}  // namespace

void free_payload(RcBase* p) noexcept {
  // A text (the most common payload) or another leaf releases nothing, so
  // it needs no work list, draining or not.
  if (p->type == PayloadType::Text) {
    TextData::destroy(static_cast<TextData*>(p));
    return;
  }
  if (is_leaf(p->type)) {
    destroy(p);
    return;
  }
  DrainList& d = drain_list;
  if (d.draining) {
    push(d, p);
    return;
  }
  d.draining = true;
  destroy(p);
  while (d.size > 0) destroy(pop(d));
  if (d.spill) {
    std::free(d.spill);
    d.spill = nullptr;
    d.cap = 0;
  }
  d.draining = false;
}

TextData* TextData::create_to_fill(size_t n, PayloadType type) {
  void* mem = take_block(sizeof(TextData) + n);
  return new (mem) TextData(type, n);
}

TextData* TextData::create(std::string_view bytes, PayloadType type) {
  TextData* d = create_to_fill(bytes.size(), type);
  if (!bytes.empty()) std::memcpy(d->bytes_to_fill(), bytes.data(), bytes.size());
  return d;
}

TextData* TextData::create_concat(std::string_view a, std::string_view b, PayloadType type) {
  TextData* d = create_to_fill(a.size() + b.size(), type);
  char* out = d->bytes_to_fill();
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
  return d;
}

TextData* TextData::append_unshared(TextData* p, std::string_view more) {
  assert(p->refs == 1 && p->type == PayloadType::Text);
  const size_t n = p->size + more.size();
  if (n <= p->capacity()) {
    if (!more.empty()) std::memcpy(p->bytes_to_fill() + p->size, more.data(), more.size());
    p->size = n;
    return p;
  }
  // Room for at least the next power of two, as a growing buffer doubles.
  uint8_t log2 = 4;
  while ((size_t{1} << log2) < n) ++log2;
  void* mem = take_block(sizeof(TextData) + (size_t{1} << log2));
  auto* grown = new (mem) TextData(PayloadType::Text, n);
  grown->room_log2 = log2;
  std::memcpy(grown->bytes_to_fill(), p->data(), p->size);
  if (!more.empty()) std::memcpy(grown->bytes_to_fill() + p->size, more.data(), more.size());
  destroy(p);
  return grown;
}

void TextData::destroy(TextData* p) noexcept {
  const size_t bytes = sizeof(TextData) + p->capacity();
  p->~TextData();
  give_block(p, bytes);
}

RegexMatchData* RegexMatchData::create(int64_t start, int64_t end, std::string_view text,
                                       std::span<const std::optional<std::string_view>> groups,
                                       std::span<const Piece> named) {
  const size_t slices = 1 + groups.size() + 2 * named.size();
  size_t bytes = text.size();
  for (const auto& g : groups) bytes += g ? g->size() : 0;
  for (const Piece& n : named) bytes += n.name.size() + n.text.size();
  void* mem = ::operator new(sizeof(RegexMatchData) + slices * sizeof(Slice) + bytes);
  auto* m = new (mem) RegexMatchData(start, end, static_cast<uint32_t>(groups.size()), static_cast<uint32_t>(named.size()));
  auto* slice = reinterpret_cast<Slice*>(m + 1);
  char* out = reinterpret_cast<char*>(slice + slices);
  uint32_t at = 0;
  const auto put = [&](std::optional<std::string_view> t) {
    if (!t) {
      *slice++ = {ABSENT, 0};
      return;
    }
    *slice++ = {at, static_cast<uint32_t>(t->size())};
    if (!t->empty()) std::memcpy(out + at, t->data(), t->size());
    at += static_cast<uint32_t>(t->size());
  };
  put(text);
  for (const auto& g : groups) put(g);
  for (const Piece& n : named) {
    put(n.name);
    put(n.text);
  }
  return m;
}

void RegexMatchData::destroy(RegexMatchData* p) noexcept {
  p->~RegexMatchData();
  ::operator delete(p);
}

}  // namespace quarn::value
