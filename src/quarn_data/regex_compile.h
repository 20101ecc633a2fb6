// The language's regular expressions, compiled: the pattern syntax read into
// a flat program of groups, sequences, nodes and character classes. Patterns
// are read as Unicode scalars; there are no flags, no look-around and no
// counted repetition. The matcher (regex_match.h) runs these programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::data {

// Nested groups a pattern may hold; the next `(` is refused, so no pattern
// can drive the compiler (or the matcher's walks) deeper than this.
inline constexpr size_t REGEX_MAX_NESTING = 128;

enum class RegexAtom : uint8_t { Literal, Any, Class, AnchorStart, AnchorEnd, Group };
enum class RegexQuant : uint8_t { One, ZeroOrOne, ZeroOrMore, OneOrMore };
enum class RegexClassItemKind : uint8_t { One, Range, Digit, Word, Space };

struct RegexClassItem {
  RegexClassItemKind kind;
  char32_t first = 0;  // One: the scalar; Range: the first scalar
  char32_t last = 0;   // Range: the last scalar, inclusive
};

struct RegexClass {
  bool negated = false;
  std::vector<RegexClassItem> items;
  uint64_t ascii[2] = {0, 0};  // the answer for every ASCII scalar, negation applied
  bool matches(char32_t c) const;
};

// One atom with its quantifier. `arg` is the scalar of a Literal, the class
// index of a Class and the group index of a Group.
struct RegexNode {
  RegexAtom atom;
  RegexQuant quant;
  bool last;  // the last node of its sequence
  uint32_t arg;
};

// The nodes [first, first + count) of `RegexCode::nodes`.
struct RegexSeq {
  uint32_t first;
  uint32_t count;
};

// A group's alternatives are the sequences [first_alt, first_alt + alt_count)
// of `RegexCode::seqs`; `capture` is its capture number, 0 when it captures
// nothing. Group 0 is the whole pattern.
struct RegexGroup {
  uint32_t capture;
  uint32_t first_alt;
  uint32_t alt_count;
};

struct RegexCode {
  std::vector<RegexNode> nodes;
  std::vector<RegexSeq> seqs;
  std::vector<RegexGroup> groups;
  std::vector<RegexClass> classes;
  // Named groups in the order their names appear, with their capture numbers.
  std::vector<std::pair<std::string, size_t>> group_names;
  size_t group_count = 0;  // capturing groups, named ones included
};

// The scalars `\d`, `\w` and `\s` stand for (ASCII only).
bool regex_is_digit(char32_t c);
bool regex_is_word(char32_t c);
bool regex_is_space(char32_t c);

// Compiles a pattern (valid UTF-8). A refusal is the reason alone, such as
// "unclosed group"; the caller adds its own prefix.
Result<RegexCode, std::string> regex_compile(std::string_view pattern);

}  // namespace quarn::data
