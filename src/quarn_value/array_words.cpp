// Arrays held as the bits of one scalar kind: packing a long array of ints,
// floats or bools, and turning it back into values for readers that need
// them (value_payloads.h).
#include <bit>
#include <cassert>

#include "quarn_value/value_payloads.h"

namespace quarn::value {

namespace {

Value word_value(ValueTag t, uint64_t w) noexcept {
  switch (t) {
    case ValueTag::Int: return Value::from_int(static_cast<int64_t>(w));
    case ValueTag::Float: return Value::from_float(std::bit_cast<double>(w));
    default: return Value::from_bool(w != 0);
  }
}

uint64_t value_word(const Value& v) noexcept {
  switch (v.tag()) {
    case ValueTag::Int: return static_cast<uint64_t>(v.as_int());
    case ValueTag::Float: return std::bit_cast<uint64_t>(v.as_float());
    default: return v.as_bool() ? 1 : 0;
  }
}

}  // namespace

void unpack_words(ArrayStore& cell) {
  std::vector<Value> items;
  // The room a fresh comprehension reserved carries over.
  items.reserve(cell.words.capacity());
  for (uint64_t w : cell.words) items.push_back(word_value(cell.word_tag, w));
  cell.items = std::move(items);
  std::vector<uint64_t>().swap(cell.words);
  cell.in_words = false;
  cell.word_tag = ValueTag::Unit;
  cell.plain = true;
}

bool pack_words(ArrayStore& cell, ValueTag t) {
  if (!word_kind(t) || cell.items.size() < WORD_ARRAY_MIN) return false;
  for (const Value& v : cell.items)
    if (!v.is(t)) return false;
  std::vector<uint64_t> words;
  words.reserve(cell.items.size() * 2);
  for (const Value& v : cell.items) words.push_back(value_word(v));
  std::vector<Value>().swap(cell.items);
  cell.words = std::move(words);
  cell.in_words = true;
  cell.word_tag = t;
  return true;
}

bool store_plain_rare(const Value& array, size_t i, const Value& v) noexcept {
  auto& cell = *static_cast<ArrayStore*>(array.shared_payload());
  if (v.tag() != cell.word_tag) unpack_words(cell);
  else detach_walks(cell);
  return array.array_store_plain(i, v);
}

void Value::array_reserve(size_t n) const {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) {
    cell.words.reserve(cell.words.size() + n);
  } else if (cell.items.empty() && n >= WORD_ARRAY_MIN) {
    // Most long comprehensions give scalars of one kind: they start as
    // words, and turn into values at the first element of another kind.
    cell.in_words = true;
    cell.word_tag = ValueTag::Unit;
    cell.words.reserve(n);
  } else {
    cell.items.reserve(cell.items.size() + n);
  }
}

}  // namespace quarn::value
