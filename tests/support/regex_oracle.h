// A literal backtracking matcher for compiled regex programs, written
// straight from the language's definition of the search: it recurses once
// per sequence node and per repetition, copies the captures with every state
// and counts every call of the sequence matcher against the budget. Far too
// slow for real texts; tests and the fuzz harness hold the memoised matcher
// to its answers on small ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn_data/regex_match.h"

namespace quarn::testing {

// Finds a match by trying each start position in turn: the start goes to the top group, a group
// tries its alternatives in order, and a sequence matches its nodes one after another, going back
// into a group for a nested one. Captures travel by value with the position, so a failed branch
// leaves nothing to undo. The budget and the limit flag are shared by all levels of the recursion.
// The code and the text are only referred to, so both must outlive the matcher.
class RegexOracle {
 public:
  RegexOracle(const data::RegexCode& code, std::span<const char32_t> text, uint32_t budget)
      : code_(code), text_(text), budget_(budget) {}

  data::RegexOutcome find_from(uint32_t start, data::RegexFound& out) {
    // Refilled once per search, not per start position, so a long run of failed starts can use it
    // up.
    left_ = budget_;
    limit_ = false;
    // Stays true only if each top alternative begins with a start anchor: `^a|^b` tries one
    // position, `^a|b` tries them all.
    bool anchored = true;
    const data::RegexGroup& top = code_.groups[0];
    for (uint32_t k = 0; k < top.alt_count; ++k) {
      const data::RegexSeq& seq = code_.seqs[top.first_alt + k];
      anchored = anchored && seq.count > 0 && code_.nodes[seq.first].atom == data::RegexAtom::AnchorStart;
    }
    // The end of the text is a start position too, since an empty match may sit there.
    for (uint32_t p = start; p <= text_.size(); ++p) {
      if (anchored && p > start) break;
      State st{p, Caps(code_.group_count)};
      auto r = program(0, st);
      // An empty result means either no match or a spent budget, so the flag must be read first.
      if (limit_) return data::RegexOutcome::StepLimit;
      if (r) {
        out.start = p;
        out.end = r->pos;
        out.groups = r->caps;
        return data::RegexOutcome::Found;
      }
    }
    return data::RegexOutcome::NotFound;
  }

 private:
  using Caps = std::vector<std::optional<std::pair<uint32_t, uint32_t>>>;
  struct State {
    uint32_t pos;
    Caps caps;
  };

  const data::RegexCode& code_;
  std::span<const char32_t> text_;
  uint32_t budget_;
  uint32_t left_ = 0;
  bool limit_ = false;

  // The first alternative that matches is final for the caller: `(a|ab)c` on "abc" takes `a`,
  // fails on `c`, and never retries with `ab`.
  std::optional<State> program(uint32_t g, const State& st) {
    const data::RegexGroup& grp = code_.groups[g];
    for (uint32_t k = 0; k < grp.alt_count; ++k) {
      const data::RegexSeq& seq = code_.seqs[grp.first_alt + k];
      auto r = nodes(seq, 0, st);
      if (limit_) return std::nullopt;
      if (r) return r;
    }
    return std::nullopt;
  }

  bool atom(const data::RegexNode& nd, const State& in, State& out) {
    const uint32_t p = in.pos;
    const bool has = p < text_.size();
    out = in;
    switch (nd.atom) {
      case data::RegexAtom::Literal:
        out.pos = p + 1;
        return has && text_[p] == nd.arg;
      case data::RegexAtom::Any:
        out.pos = p + 1;
        return has && text_[p] != '\n';
      case data::RegexAtom::Class:
        out.pos = p + 1;
        return has && code_.classes[nd.arg].matches(text_[p]);
      case data::RegexAtom::AnchorStart: return p == 0;
      case data::RegexAtom::AnchorEnd: return p == text_.size();
      case data::RegexAtom::Group: {
        auto r = program(nd.arg, in);
        if (!r) return false;
        out = std::move(*r);
        const uint32_t k = code_.groups[nd.arg].capture;
        // Capture numbers start at 1 and slots at 0; a repeated group overwrites its earlier span.
        if (k != 0) out.caps[k - 1] = std::pair(p, out.pos);
        return true;
      }
    }
    return false;
  }

  std::optional<State> nodes(const data::RegexSeq& seq, uint32_t i, const State& st) {
    if (left_ == 0) {
      limit_ = true;
      return std::nullopt;
    }
    --left_;
    if (i == seq.count) return st;
    const data::RegexNode& nd = code_.nodes[seq.first + i];
    size_t min = 0, max = SIZE_MAX;
    switch (nd.quant) {
      case data::RegexQuant::One: min = 1, max = 1; break;
      case data::RegexQuant::ZeroOrOne: max = 1; break;
      case data::RegexQuant::ZeroOrMore: break;
      case data::RegexQuant::OneOrMore: min = 1; break;
    }
    // Entry j is the state after j repetitions: `a*` on "aab" gives positions 0, 1, 2.
    std::vector<State> states{st};
    while (states.size() - 1 < max) {
      State next;
      if (!atom(nd, states.back(), next)) {
        if (limit_) return std::nullopt;
        break;
      }
      const bool empty = next.pos == states.back().pos;
      states.push_back(std::move(next));
      // A round that consumed nothing would repeat forever; it is kept once, so it can still
      // satisfy a minimum of one.
      if (empty) break;
    }
    // Longest first, which makes the repetition greedy.
    for (size_t j = states.size(); j-- > 0;) {
      if (j < min) continue;
      auto r = nodes(seq, i + 1, states[j]);
      if (limit_) return std::nullopt;
      if (r) return r;
    }
    return std::nullopt;
  }
};

}  // namespace quarn::testing
