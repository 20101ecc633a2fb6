// Payload records of the library kinds (big integers, decimals, URLs, regular
// expressions and their matches). Each kind's natives build these records;
// the core leaves (equality, ordering, keys, rendering) only read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
struct RegexMatchData : RcBase {
  RegexMatchData() : RcBase(PayloadType::RegexMatch) {}
  int64_t start = 0;
  int64_t end = 0;
  Text text;
  std::vector<std::optional<Text>> groups;
  std::vector<std::pair<Text, Text>> named;
};

}  // namespace quarn::value
