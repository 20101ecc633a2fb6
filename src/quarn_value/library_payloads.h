// Payload records of the library kinds (big integers, decimals, URLs, regular
// expressions and their matches). Each kind's natives build these records;
// the core leaves (equality, ordering, keys, rendering) only read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_value/rc.h"
#include "quarn_value/text.h"

namespace quarn::value {

// Sign and magnitude in base 1,000,000,000, least significant limb first.
// Normal form: sign is 0 exactly when there are no limbs, and the most
// significant limb is never 0; so field equality is numeric equality.
struct BigIntData {
  int8_t sign = 0;
  std::vector<uint32_t> limbs;
  friend bool operator==(const BigIntData&, const BigIntData&) = default;
};
inline constexpr uint32_t BIGINT_BASE_U32 = 1'000'000'000;

// coeff / 10^scale. Normal form: no trailing zero fraction digits, and zero is
// (0, 0); so field equality is numeric equality.
struct DecimalData {
  BigIntData coeff;
  uint32_t scale = 0;
  friend bool operator==(const DecimalData&, const DecimalData&) = default;
};

struct BigIntBox : RcBase {
  explicit BigIntBox(BigIntData d) : RcBase(PayloadType::BigInt), data(std::move(d)) {}
  BigIntData data;
};

struct DecimalBox : RcBase {
  explicit DecimalBox(DecimalData d) : RcBase(PayloadType::Decimal), data(std::move(d)) {}
  DecimalData data;
};

// A parsed URL. The canonical text is its identity: equality, ordering, keys
// and rendering read nothing else.
struct UrlData : RcBase {
  UrlData() : RcBase(PayloadType::Url) {}
  Text canonical;
  Text scheme;
  Text authority;  // absent without an authority
  Text host;       // absent without an authority
  Text path;
  std::vector<std::pair<Text, Text>> query;
  Text fragment;  // absent without '#'
};

// The compiled form of a pattern belongs to the regex engine.
struct RegexProgram;

struct MiniRegex : RcBase {
  MiniRegex() : RcBase(PayloadType::Regex) {}
  Text pattern;  // exactly as compiled; what rendering shows
  std::shared_ptr<const RegexProgram> program;
  std::vector<std::pair<Text, size_t>> group_names;
  size_t group_count = 0;
};

// One match: scalar positions, the matched text, every capturing group (absent
// when it took no part) and the named groups that took part, sorted by name.
// A `findAll` over a long text builds millions of these, so each lives in one
// allocation: the header, then one slice per text (the match, each group,
// each name and its text), then the bytes those slices cut.
struct RegexMatchData : RcBase {
  int64_t start = 0;
  int64_t end = 0;

  struct Piece {
    std::string_view name;
    std::string_view text;
  };

  // Allocates a match holding copies of every text given.
  static RegexMatchData* create(int64_t start, int64_t end, std::string_view text,
                                std::span<const std::optional<std::string_view>> groups,
                                std::span<const Piece> named);
  static void destroy(RegexMatchData* p) noexcept;

  std::string_view text() const { return cut(0).value_or(std::string_view()); }
  size_t group_count() const { return groups_; }
  std::optional<std::string_view> group(size_t i) const { return cut(1 + i); }
  size_t named_count() const { return named_; }
  Piece named(size_t i) const {
    return {*cut(1 + groups_ + 2 * i), *cut(2 + groups_ + 2 * i)};
  }

 private:
  static constexpr uint32_t ABSENT = UINT32_MAX;
  struct Slice {
    uint32_t offset;
    uint32_t size;
  };
  uint32_t groups_ = 0;
  uint32_t named_ = 0;

  RegexMatchData(int64_t s, int64_t e, uint32_t g, uint32_t n)
      : RcBase(PayloadType::RegexMatch), start(s), end(e), groups_(g), named_(n) {}
  const Slice* slices() const { return reinterpret_cast<const Slice*>(this + 1); }
  size_t slice_count() const { return 1 + groups_ + 2 * size_t{named_}; }
  const char* bytes() const { return reinterpret_cast<const char*>(slices() + slice_count()); }
  std::optional<std::string_view> cut(size_t i) const {
    const Slice s = slices()[i];
    if (s.offset == ABSENT) return std::nullopt;
    return std::string_view(bytes() + s.offset, s.size);
  }
};

}  // namespace quarn::value
