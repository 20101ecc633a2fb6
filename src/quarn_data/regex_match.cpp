// The memoised matcher. Three tables per text, each paged by position so
// that what lies before the latest search start can be freed:
//   node (i, p)   the outcome of sequence node i at p: where the rest of its
//                 sequence ends (or failure), and the calls made there;
//   group (g, p)  the outcome of group g's alternatives at p, and their calls;
//   star (i, p)   for a `*` or `+` node: trying the rest of the sequence over
//                 the chain of repetitions that starts at p, from the longest
//                 down to none, and the calls that collecting the chain made
//                 inside its atom.
// Entries depend only on entries at the same or later positions (and, at
// the same position, on nodes further along or groups further in), so they
// are worked out on demand by one explicit work stack.
#include "quarn_data/regex_match.h"

#include <algorithm>

namespace quarn::data {

namespace {

constexpr int32_t UNKNOWN = -2;
constexpr int32_t FAIL = -1;

struct Res {
  int32_t end = UNKNOWN;
  uint32_t cost = 0;
};

struct StarRes {
  int32_t end = UNKNOWN;
  uint32_t cost = 0;     // calls made trying the rest of the sequence
  uint32_t collect = 0;  // calls made inside the atom while collecting
};

constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGE = uint32_t{1} << PAGE_SHIFT;

template <class E>
class Paged {
 public:
  void init(size_t positions) { pages_.resize((positions >> PAGE_SHIFT) + 1); }
  E& at(int32_t p) {
    auto& page = pages_[static_cast<uint32_t>(p) >> PAGE_SHIFT];
    if (!page) page = std::make_unique<E[]>(PAGE);
    return page[static_cast<uint32_t>(p) & (PAGE - 1)];
  }
  void drop(size_t from, size_t to) {
    for (size_t k = from; k < to && k < pages_.size(); ++k) pages_[k].reset();
  }

 private:
  std::vector<std::unique_ptr<E[]>> pages_;
};

enum class Task : uint8_t { Group, Node, Star };

struct Frame {
  Task task;
  uint32_t id;
  int32_t p;
};

using Captures = std::vector<std::optional<std::pair<uint32_t, uint32_t>>>;

}  // namespace

struct RegexMatcher::State {
  const RegexCode& code;
  std::span<const char32_t> text;
  int32_t n;
  uint32_t budget;
  uint32_t cap;  // costs saturate here, one above the budget

  std::vector<Paged<Res>> node_res;
  std::vector<Paged<StarRes>> star_res;  // initialised for `*` and `+` nodes only
  std::vector<Paged<Res>> group_res;
  std::vector<Frame> stack;
  size_t dropped_pages = 0;

  bool anchored = true;       // every top alternative begins with `^`
  bool quick = false;         // a start position whose scalar no first atom takes fails at once
  uint32_t quick_cost = 0;    // the calls such a position costs
  uint64_t start_ascii[2] = {0, 0};
  std::vector<uint32_t> first_atoms;

  State(const RegexCode& c, std::span<const char32_t> t, uint32_t b)
      : code(c), text(t), n(static_cast<int32_t>(t.size())), budget(b), cap(b + 1) {
    node_res.resize(c.nodes.size());
    star_res.resize(c.nodes.size());
    group_res.resize(c.groups.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      node_res[i].init(t.size() + 1);
      if (c.nodes[i].quant == RegexQuant::ZeroOrMore || c.nodes[i].quant == RegexQuant::OneOrMore)
        star_res[i].init(t.size() + 1);
    }
    for (auto& g : group_res) g.init(t.size() + 1);
    const RegexGroup& top = c.groups[0];
    for (uint32_t k = 0; k < top.alt_count; ++k) {
      const RegexSeq& seq = c.seqs[top.first_alt + k];
      anchored = anchored && seq.count > 0 && c.nodes[seq.first].atom == RegexAtom::AnchorStart;
    }
    uint64_t cost = 0;
    quick = gather_first_atoms(0, cost) && cost <= budget;
    quick_cost = static_cast<uint32_t>(cost);
    if (quick)
      for (char32_t ch = 0; ch < 128; ++ch)
        if (first_atom_takes(ch)) start_ascii[ch >> 6] |= uint64_t{1} << (ch & 63);
  }

  uint32_t add(uint32_t a, uint32_t b) const { return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, cap)); }

  // Whether every alternative of group g must begin with one scalar taken by
  // a plain atom (directly or through groups that begin so): then at a
  // position no such atom takes, every alternative fails on its first node
  // and the calls made are a constant of the pattern. Descends once per
  // nested group, which the compiler bounds.
  bool gather_first_atoms(uint32_t g, uint64_t& cost) {
    const RegexGroup& grp = code.groups[g];
    for (uint32_t k = 0; k < grp.alt_count; ++k) {
      const RegexSeq& seq = code.seqs[grp.first_alt + k];
      if (seq.count == 0) return false;
      const RegexNode& nd = code.nodes[seq.first];
      if (nd.quant == RegexQuant::ZeroOrOne || nd.quant == RegexQuant::ZeroOrMore) return false;
      cost += 1;
      switch (nd.atom) {
        case RegexAtom::Literal:
        case RegexAtom::Any:
        case RegexAtom::Class: first_atoms.push_back(seq.first); break;
        case RegexAtom::Group:
          if (!gather_first_atoms(nd.arg, cost)) return false;
          break;
        case RegexAtom::AnchorStart:
        case RegexAtom::AnchorEnd: return false;
      }
    }
    return true;
  }

  bool takes(const RegexNode& nd, char32_t c) const {
    switch (nd.atom) {
      case RegexAtom::Literal: return c == nd.arg;
      case RegexAtom::Any: return c != '\n';
      case RegexAtom::Class: return code.classes[nd.arg].matches(c);
      default: return false;
    }
  }

  bool first_atom_takes(char32_t c) const {
    for (uint32_t i : first_atoms)
      if (takes(code.nodes[i], c)) return true;
    return false;
  }

  bool may_start(char32_t c) const {
    if (c < 128) return (start_ascii[c >> 6] >> (c & 63)) & 1;
    return first_atom_takes(c);
  }

  void push(Task t, uint32_t id, int32_t p) { stack.push_back({t, id, p}); }

  // Where one repetition of the node's atom from p ends, FAIL, or UNKNOWN
  // after pushing the group it needs; `cost` gets the calls it made.
  int32_t atom_end(const RegexNode& nd, int32_t p, uint32_t& cost) {
    cost = 0;
    switch (nd.atom) {
      case RegexAtom::Literal:
      case RegexAtom::Any:
      case RegexAtom::Class: return p < n && takes(nd, text[p]) ? p + 1 : FAIL;
      case RegexAtom::AnchorStart: return p == 0 ? p : FAIL;
      case RegexAtom::AnchorEnd: return p == n ? p : FAIL;
      case RegexAtom::Group: {
        const Res r = group_res[nd.arg].at(p);
        if (r.end == UNKNOWN) push(Task::Group, nd.arg, p);
        cost = r.cost;
        return r.end;
      }
    }
    return FAIL;
  }

  // The rest of the sequence after node i, from q.
  Res next(uint32_t i, int32_t q) {
    if (code.nodes[i].last) return {q, 1};
    const Res r = node_res[i + 1].at(q);
    if (r.end == UNKNOWN) push(Task::Node, i + 1, q);
    return r;
  }

  bool step_group(uint32_t g, int32_t p) {
    Res& out = group_res[g].at(p);
    if (out.end != UNKNOWN) return true;
    const RegexGroup& grp = code.groups[g];
    uint32_t acc = 0;
    for (uint32_t k = 0; k < grp.alt_count; ++k) {
      const RegexSeq& seq = code.seqs[grp.first_alt + k];
      Res r{p, 1};
      if (seq.count > 0) {
        r = node_res[seq.first].at(p);
        if (r.end == UNKNOWN) {
          push(Task::Node, seq.first, p);
          return false;
        }
      }
      acc = add(acc, r.cost);
      if (r.end >= 0) {
        out = {r.end, acc};
        return true;
      }
    }
    out = {FAIL, acc};
    return true;
  }

  bool step_node(uint32_t i, int32_t p) {
    if (node_res[i].at(p).end != UNKNOWN) return true;
    const RegexNode& nd = code.nodes[i];
    uint32_t acost = 0;
    const int32_t fp = atom_end(nd, p, acost);
    if (fp == UNKNOWN) return false;
    const uint32_t base = add(1, acost);
    Res result;
    switch (nd.quant) {
      case RegexQuant::One: {
        if (fp < 0) {
          result = {FAIL, base};
          break;
        }
        const Res r = next(i, fp);
        if (r.end == UNKNOWN) return false;
        result = {r.end, add(base, r.cost)};
        break;
      }
      case RegexQuant::ZeroOrOne: {
        uint32_t c = base;
        if (fp >= 0) {
          const Res r = next(i, fp);
          if (r.end == UNKNOWN) return false;
          c = add(c, r.cost);
          if (r.end >= 0) {
            result = {r.end, c};
            break;
          }
        }
        const Res r = next(i, p);
        if (r.end == UNKNOWN) return false;
        result = {r.end, add(c, r.cost)};
        break;
      }
      case RegexQuant::ZeroOrMore: {
        const StarRes s = star_res[i].at(p);
        if (s.end == UNKNOWN) {
          push(Task::Star, i, p);
          return false;
        }
        result = {s.end, add(add(1, s.collect), s.cost)};
        break;
      }
      case RegexQuant::OneOrMore: {
        if (fp < 0) {
          result = {FAIL, base};
        } else if (fp == p) {
          const Res r = next(i, p);
          if (r.end == UNKNOWN) return false;
          result = {r.end, add(base, r.cost)};
        } else {
          const StarRes s = star_res[i].at(fp);
          if (s.end == UNKNOWN) {
            push(Task::Star, i, fp);
            return false;
          }
          result = {s.end, add(add(base, s.collect), s.cost)};
        }
        break;
      }
    }
    node_res[i].at(p) = result;
    return true;
  }

  // The chain from p is p followed by the chain from the end of the first
  // repetition (or by p once more when that repetition is empty, which ends
  // the chain); the tries run from the longest repetition down.
  bool step_star(uint32_t i, int32_t p) {
    if (star_res[i].at(p).end != UNKNOWN) return true;
    const RegexNode& nd = code.nodes[i];
    uint32_t acost = 0;
    const int32_t fp = atom_end(nd, p, acost);
    if (fp == UNKNOWN) return false;
    StarRes result;
    if (fp < 0 || fp == p) {
      const Res r = next(i, p);
      if (r.end == UNKNOWN) return false;
      const bool twice = fp == p && r.end < 0;  // the empty repetition and none: the same try, twice
      result = {r.end, twice ? add(r.cost, r.cost) : r.cost, acost};
    } else {
      const StarRes s = star_res[i].at(fp);
      if (s.end == UNKNOWN) {
        push(Task::Star, i, fp);
        return false;
      }
      if (s.end >= 0) {
        result = {s.end, s.cost, add(acost, s.collect)};
      } else {
        const Res r = next(i, p);
        if (r.end == UNKNOWN) return false;
        result = {r.end, add(s.cost, r.cost), add(acost, s.collect)};
      }
    }
    star_res[i].at(p) = result;
    return true;
  }

  void eval(Task t, uint32_t id, int32_t p) {
    push(t, id, p);
    while (!stack.empty()) {
      const Frame f = stack.back();
      bool done = false;
      switch (f.task) {
        case Task::Group: done = step_group(f.id, f.p); break;
        case Task::Node: done = step_node(f.id, f.p); break;
        case Task::Star: done = step_star(f.id, f.p); break;
      }
      if (done) stack.pop_back();
    }
  }

  Res group_at(int32_t p) {
    Res r = group_res[0].at(p);
    if (r.end == UNKNOWN) {
      eval(Task::Group, 0, p);
      r = group_res[0].at(p);
    }
    return r;
  }

  void forget_before(int32_t p) {
    const size_t page = static_cast<uint32_t>(p) >> PAGE_SHIFT;
    if (page <= dropped_pages) return;
    for (auto& t : node_res) t.drop(dropped_pages, page);
    for (auto& t : star_res) t.drop(dropped_pages, page);
    for (auto& t : group_res) t.drop(dropped_pages, page);
    dropped_pages = page;
  }

  // ---- Rebuilding the captures along the winning path. Every entry read
  // here was worked out by the search that found the match.

  int32_t known_atom_end(const RegexNode& nd, int32_t p) {
    uint32_t ignored = 0;
    return atom_end(nd, p, ignored);
  }

  bool rest_matches(uint32_t i, int32_t q) { return code.nodes[i].last || node_res[i + 1].at(q).end >= 0; }

  void apply(const RegexNode& nd, int32_t p, Captures& caps) {
    if (nd.atom == RegexAtom::Group) rebuild_group(nd.arg, p, caps);
  }

  // Where the repetitions of node i that start at q stop on the winning path.
  int32_t walk(uint32_t i, int32_t q, Captures& caps) {
    const RegexNode& nd = code.nodes[i];
    for (;;) {
      const int32_t fq = known_atom_end(nd, q);
      if (fq < 0) return q;
      if (fq == q) {
        if (rest_matches(i, q)) apply(nd, q, caps);
        return q;
      }
      if (star_res[i].at(fq).end < 0) return q;
      apply(nd, q, caps);
      q = fq;
    }
  }

  void rebuild_seq(uint32_t i, int32_t p, Captures& caps) {
    for (;; ++i) {
      const RegexNode& nd = code.nodes[i];
      const int32_t fp = known_atom_end(nd, p);
      switch (nd.quant) {
        case RegexQuant::One:
          apply(nd, p, caps);
          p = fp;
          break;
        case RegexQuant::ZeroOrOne:
          if (fp >= 0 && rest_matches(i, fp)) {
            apply(nd, p, caps);
            p = fp;
          }
          break;
        case RegexQuant::ZeroOrMore: p = walk(i, p, caps); break;
        case RegexQuant::OneOrMore:
          apply(nd, p, caps);
          if (fp != p) p = walk(i, fp, caps);
          break;
      }
      if (nd.last) return;
    }
  }

  void rebuild_group(uint32_t g, int32_t p, Captures& caps) {
    const RegexGroup& grp = code.groups[g];
    for (uint32_t k = 0; k < grp.alt_count; ++k) {
      const RegexSeq& seq = code.seqs[grp.first_alt + k];
      if (seq.count == 0) break;
      if (node_res[seq.first].at(p).end >= 0) {
        rebuild_seq(seq.first, p, caps);
        break;
      }
    }
    if (grp.capture != 0)
      caps[grp.capture - 1] = std::pair(static_cast<uint32_t>(p), static_cast<uint32_t>(group_res[g].at(p).end));
  }
};

RegexMatcher::RegexMatcher(const RegexCode& code, std::span<const char32_t> text, uint32_t budget)
    : s_(std::make_unique<State>(code, text, budget)) {}

RegexMatcher::~RegexMatcher() = default;

RegexOutcome RegexMatcher::find_from(uint32_t start, RegexFound& out) {
  State& s = *s_;
  s.forget_before(static_cast<int32_t>(start));
  uint64_t total = 0;
  for (int32_t p = static_cast<int32_t>(start); p <= s.n; ++p) {
    if (s.anchored && p > static_cast<int32_t>(start)) break;
    if (s.quick) {
      while (p < s.n && !s.may_start(s.text[p])) {
        total += s.quick_cost;
        if (total > s.budget) return RegexOutcome::StepLimit;
        ++p;
      }
      if (p == s.n) {
        total += s.quick_cost;
        if (total > s.budget) return RegexOutcome::StepLimit;
        break;
      }
    }
    if ((static_cast<uint32_t>(p) & (PAGE - 1)) == 0) s.forget_before(p);
    const Res r = s.group_at(p);
    total += r.cost;
    if (total > s.budget) return RegexOutcome::StepLimit;
    if (r.end >= 0) {
      out.start = static_cast<uint32_t>(p);
      out.end = static_cast<uint32_t>(r.end);
      out.groups.assign(s.code.group_count, std::nullopt);
      s.rebuild_group(0, p, out.groups);
      return RegexOutcome::Found;
    }
  }
  return RegexOutcome::NotFound;
}

}  // namespace quarn::data
