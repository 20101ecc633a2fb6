// The regex matcher: leftmost-first backtracking search over a scalar
// sequence with a step budget per search, run in time and memory linear in
// the text.
//
// The search's definition is the plain backtracking one: at each start
// position the alternatives are tried in order; a sequence node collects the
// greedy repetitions of its atom and tries the rest of the sequence from the
// most repetitions down; a group commits to its first match. Every call of
// the sequence matcher costs one step, and a search that would make more
// calls than its budget ends with StepLimit.
//
// Run literally that is exponential. Since there are no back-references and
// a group commits to its first match, the outcome of node i at position p,
// and the number of calls the definition makes there, depend only on (i, p):
// the matcher memoises both per text (counts saturate above the budget), so
// every (node, position) pair is worked out once however many searches ask.
// A repeated atom's chain of repetitions from p continues the chain from the
// position its first repetition ends at, so the result of trying the rest of
// the sequence over that chain is folded from the chain one step on. The
// captures of a match are rebuilt afterwards along the winning path. All
// walks whose length the text decides use explicit stacks; only the rebuild
// descends once per nested group.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_data/regex_compile.h"

namespace quarn::data {

inline constexpr uint32_t REGEX_STEP_LIMIT = 100'000;

struct RegexFound {
  uint32_t start = 0;
  uint32_t end = 0;
  // Per capture number from 1 (index 0 is group 1): (start, end), or absent.
  std::vector<std::optional<std::pair<uint32_t, uint32_t>>> groups;
};

enum class RegexOutcome : uint8_t { Found, NotFound, StepLimit };

// Searches one text with one compiled pattern, any number of times; the
// memo lives as long as the matcher. Start positions passed to `find_from`
// must not decrease: what lies before the latest start is forgotten.
class RegexMatcher {
 public:
  RegexMatcher(const RegexCode& code, std::span<const char32_t> text, uint32_t budget = REGEX_STEP_LIMIT);
  // A text whose every byte is ASCII, searched as it is: its bytes are its
  // scalars.
  RegexMatcher(const RegexCode& code, std::string_view ascii_text, uint32_t budget = REGEX_STEP_LIMIT);
  ~RegexMatcher();
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;

  // One search from `start` (0 <= start <= text length) with a fresh budget.
  RegexOutcome find_from(uint32_t start, RegexFound& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quarn::data
