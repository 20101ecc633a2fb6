// The memoised matcher. Three tables per text, paged by position so that
// what lies before the latest search start can be freed:
//   node (i, p)   the outcome of sequence node i at p: where the rest of its
//                 sequence ends (or failure), and the calls made there;
//   group (g, p)  the outcome of group g's alternatives at p, and their calls;
//   star (i, p)   for a `*` or `+` node: trying the rest of the sequence over
//                 the chain of repetitions that starts at p, from the longest
//                 down to none (where it ends, and the calls), and in a second
//                 slot the calls that collecting the chain made inside its atom.
// Entries depend only on entries at the same or later positions (and, at
// the same position, on nodes further along or groups further in), so they
// are worked out on demand by one explicit work stack.
#include "quarn_data/regex_match.h"

#include <algorithm>
#include <unordered_map>

namespace quarn::data {

namespace {

constexpr int32_t UNKNOWN = -2;
constexpr int32_t FAIL = -1;

struct Res {
  int32_t end = UNKNOWN;
  uint32_t cost = 0;
};

// The entries of every table at one position lie side by side in a row, so
// that the entries a step reads share a page and mostly a cache line. A
// pattern with very many nodes would make every row, and so every page,
// large while touching few of its entries: its entries live in a hash table
// instead, which holds only what the searches work out.
constexpr uint32_t PAGE_SHIFT = 10;
constexpr uint32_t PAGE = uint32_t{1} << PAGE_SHIFT;
constexpr uint32_t MAX_DENSE_ROW = 64;

class Memo {
 public:
  void init(size_t positions, uint32_t row) {
    row_ = row;
    if (dense()) pages_.resize((positions >> PAGE_SHIFT) + 1);
  }

  // Every step reads several entries: the dense path stays small enough to
  // inline, the rare ones (a page not yet made, a sparse table) are calls.
  Res& at(int32_t p, uint32_t slot) {
    if (!dense()) [[unlikely]]
      return sparse_at(p, slot);
    Res* page = pages_[static_cast<uint32_t>(p) >> PAGE_SHIFT].get();
    if (!page) [[unlikely]]
      page = install_page(static_cast<uint32_t>(p) >> PAGE_SHIFT);
    return page[(static_cast<uint32_t>(p) & (PAGE - 1)) * row_ + slot];
  }

  // Forgets what lies wholly before position p. Dense pages go to a spare
  // list that serves the pages ahead, so a long scan keeps a few pages
  // instead of allocating one per stretch of text.
  void forget_before(int32_t p) {
    if (!dense()) {
      if (sparse_.size() < 2 * swept_size_ + 4096) return;
      std::erase_if(sparse_, [p](const auto& e) { return static_cast<int32_t>(e.first >> 32) < p; });
      swept_size_ = sparse_.size();
      return;
    }
    const size_t page = static_cast<uint32_t>(p) >> PAGE_SHIFT;
    for (; dropped_ < page && dropped_ < pages_.size(); ++dropped_)
      if (pages_[dropped_]) spare_.push_back(std::move(pages_[dropped_]));
  }

 private:
  uint32_t row_ = 0;
  size_t dropped_ = 0;
  std::vector<std::unique_ptr<Res[]>> pages_;
  std::vector<std::unique_ptr<Res[]>> spare_;
  std::unordered_map<uint64_t, Res> sparse_;
  size_t swept_size_ = 0;

  bool dense() const { return row_ <= MAX_DENSE_ROW; }

  [[gnu::noinline]] Res& sparse_at(int32_t p, uint32_t slot) {
    return sparse_[uint64_t{static_cast<uint32_t>(p)} << 32 | slot];
  }

  [[gnu::noinline]] Res* install_page(size_t index) {
    pages_[index] = fresh_page();
    return pages_[index].get();
  }

  std::unique_ptr<Res[]> fresh_page() {
    if (spare_.empty()) return std::make_unique<Res[]>(size_t{PAGE} * row_);
    std::unique_ptr<Res[]> page = std::move(spare_.back());
    spare_.pop_back();
    std::fill_n(page.get(), size_t{PAGE} * row_, Res{});
    return page;
  }
};

enum class Task : uint8_t { Group, Node, Star };

// A task packed into one word (task in the top two bits, then the node or
// group, then the position), written and read whole.
using Frame = uint64_t;
constexpr Frame frame(Task t, uint32_t id, int32_t p) {
  return uint64_t{static_cast<uint8_t>(t)} << 62 | uint64_t{id} << 32 | static_cast<uint32_t>(p);
}

using Captures = std::vector<std::optional<std::pair<uint32_t, uint32_t>>>;

}  // namespace

struct RegexMatcher::State {
  const RegexCode& code;
  // The text: its scalars, or, when every scalar is ASCII, its bytes.
  std::span<const char32_t> wide;
  std::string_view ascii;
  int32_t n;
  uint32_t budget;
  uint32_t cap;  // costs saturate here, one above the budget

  Memo memo;
  uint32_t star_base;   // the star slots of node i: star_base + 2 * star_index[i], then the collect slot
  uint32_t group_base;  // the slot of group g: group_base + g
  std::vector<uint32_t> star_index;
  // The work stack; grown by hand so that a push stays a store and a bump.
  std::unique_ptr<Frame[]> frames;
  size_t top = 0;
  size_t capacity = 0;

  bool anchored = true;       // every top alternative begins with `^`
  bool quick = false;         // a start position whose scalar no first atom takes fails at once
  uint32_t quick_cost = 0;    // the calls such a position costs
  uint64_t start_ascii[2] = {0, 0};
  std::vector<uint32_t> first_atoms;

  State(const RegexCode& c, std::span<const char32_t> w, std::string_view a, uint32_t b)
      : code(c), wide(w), ascii(a), n(static_cast<int32_t>(w.size() + a.size())), budget(b), cap(b + 1) {
    const size_t length = static_cast<size_t>(n);
    uint32_t stars = 0;
    star_index.resize(c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i)
      if (c.nodes[i].quant == RegexQuant::ZeroOrMore || c.nodes[i].quant == RegexQuant::OneOrMore) star_index[i] = stars++;
    star_base = static_cast<uint32_t>(c.nodes.size());
    group_base = star_base + 2 * stars;
    memo.init(length + 1, group_base + static_cast<uint32_t>(c.groups.size()));
    grow();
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

  char32_t at(int32_t p) const { return wide.empty() ? static_cast<unsigned char>(ascii[p]) : wide[p]; }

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

  Res& node_at(uint32_t i, int32_t p) { return memo.at(p, i); }
  Res& star_at(uint32_t i, int32_t p) { return memo.at(p, star_base + 2 * star_index[i]); }
  Res& collect_at(uint32_t i, int32_t p) { return memo.at(p, star_base + 2 * star_index[i] + 1); }
  Res& group_entry(uint32_t g, int32_t p) { return memo.at(p, group_base + g); }

  [[gnu::noinline]] void grow() {
    const size_t cap = capacity ? capacity * 2 : 256;
    auto bigger = std::make_unique_for_overwrite<Frame[]>(cap);
    std::copy(frames.get(), frames.get() + top, bigger.get());
    frames = std::move(bigger);
    capacity = cap;
  }

  void push(Task t, uint32_t id, int32_t p) {
    if (top == capacity) grow();
    frames[top++] = frame(t, id, p);
  }

  // Where one repetition of the node's atom from p ends, FAIL, or UNKNOWN
  // after pushing the group it needs; `cost` gets the calls it made.
  int32_t atom_end(const RegexNode& nd, int32_t p, uint32_t& cost) {
    cost = 0;
    switch (nd.atom) {
      case RegexAtom::Literal:
      case RegexAtom::Any:
      case RegexAtom::Class: return p < n && takes(nd, at(p)) ? p + 1 : FAIL;
      case RegexAtom::AnchorStart: return p == 0 ? p : FAIL;
      case RegexAtom::AnchorEnd: return p == n ? p : FAIL;
      case RegexAtom::Group: {
        const Res r = group_entry(nd.arg, p);
        if (r.end == UNKNOWN) push(Task::Group, nd.arg, p);
        cost = r.cost;
        return r.end;
      }
    }
    return FAIL;
  }

  // The entry of node j at p. A `*` node's entry follows at once from its
  // star entry, so it is not worked out or stored apart. With
  // `push_missing`, the task that works out an unknown entry goes on the
  // stack.
  Res node_entry(uint32_t j, int32_t p, bool push_missing) {
    if (code.nodes[j].quant != RegexQuant::ZeroOrMore) {
      const Res r = node_at(j, p);
      if (r.end == UNKNOWN && push_missing) push(Task::Node, j, p);
      return r;
    }
    const Res s = star_at(j, p);
    if (s.end == UNKNOWN) {
      if (push_missing) push(Task::Star, j, p);
      return s;
    }
    return {s.end, add(add(1, collect_at(j, p).cost), s.cost)};
  }

  Res need_node(uint32_t j, int32_t p) { return node_entry(j, p, true); }

  // The rest of the sequence after node i, from q.
  Res next(uint32_t i, int32_t q) {
    if (code.nodes[i].last) return {q, 1};
    return need_node(i + 1, q);
  }

  bool step_group(uint32_t g, int32_t p) {
    Res& out = group_entry(g, p);
    if (out.end != UNKNOWN) return true;
    const RegexGroup& grp = code.groups[g];
    uint32_t acc = 0;
    for (uint32_t k = 0; k < grp.alt_count; ++k) {
      const RegexSeq& seq = code.seqs[grp.first_alt + k];
      Res r{p, 1};
      if (seq.count > 0) {
        r = need_node(seq.first, p);
        if (r.end == UNKNOWN) return false;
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
    if (node_at(i, p).end != UNKNOWN) return true;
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
        const Res s = star_at(i, p);
        if (s.end == UNKNOWN) {
          push(Task::Star, i, p);
          return false;
        }
        result = {s.end, add(add(1, collect_at(i, p).cost), s.cost)};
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
          const Res s = star_at(i, fp);
          if (s.end == UNKNOWN) {
            push(Task::Star, i, fp);
            return false;
          }
          result = {s.end, add(add(base, collect_at(i, fp).cost), s.cost)};
        }
        break;
      }
    }
    node_at(i, p) = result;
    return true;
  }

  // The chain from p is p followed by the chain from the end of the first
  // repetition (or by p once more when that repetition is empty, which ends
  // the chain); the tries run from the longest repetition down.
  bool step_star(uint32_t i, int32_t p) {
    if (star_at(i, p).end != UNKNOWN) return true;
    const RegexNode& nd = code.nodes[i];
    uint32_t acost = 0;
    const int32_t fp = atom_end(nd, p, acost);
    if (fp == UNKNOWN) return false;
    Res result;
    uint32_t collect = acost;
    if (fp < 0 || fp == p) {
      const Res r = next(i, p);
      if (r.end == UNKNOWN) return false;
      const bool twice = fp == p && r.end < 0;  // the empty repetition and none: the same try, twice
      result = {r.end, twice ? add(r.cost, r.cost) : r.cost};
    } else {
      const Res s = star_at(i, fp);
      if (s.end == UNKNOWN) {
        push(Task::Star, i, fp);
        return false;
      }
      collect = add(acost, collect_at(i, fp).cost);
      if (s.end >= 0) {
        result = s;
      } else {
        const Res r = next(i, p);
        if (r.end == UNKNOWN) return false;
        result = {r.end, add(s.cost, r.cost)};
      }
    }
    star_at(i, p) = result;
    collect_at(i, p) = {0, collect};
    return true;
  }

  void eval(Task task, uint32_t first, int32_t at) {
    push(task, first, at);
    while (top > 0) {
      const Frame f = frames[top - 1];
      const auto id = static_cast<uint32_t>(f >> 32) & 0x3FFF'FFFF;
      const auto p = static_cast<int32_t>(static_cast<uint32_t>(f));
      bool done = false;
      switch (static_cast<Task>(f >> 62)) {
        case Task::Group: done = step_group(id, p); break;
        case Task::Node: done = step_node(id, p); break;
        case Task::Star: done = step_star(id, p); break;
      }
      if (done) --top;
    }
  }

  Res group_at(int32_t p) {
    Res r = group_entry(0, p);
    if (r.end == UNKNOWN) {
      eval(Task::Group, 0, p);
      r = group_entry(0, p);
    }
    return r;
  }

  // ---- Rebuilding the captures along the winning path. Every entry read
  // here was worked out by the search that found the match.

  int32_t known_atom_end(const RegexNode& nd, int32_t p) {
    uint32_t ignored = 0;
    return atom_end(nd, p, ignored);
  }

  bool rest_matches(uint32_t i, int32_t q) { return code.nodes[i].last || node_entry(i + 1, q, false).end >= 0; }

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
      if (star_at(i, fq).end < 0) return q;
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
      if (node_entry(seq.first, p, false).end >= 0) {
        rebuild_seq(seq.first, p, caps);
        break;
      }
    }
    if (grp.capture != 0)
      caps[grp.capture - 1] = std::pair(static_cast<uint32_t>(p), static_cast<uint32_t>(group_entry(g, p).end));
  }
};

RegexMatcher::RegexMatcher(const RegexCode& code, std::span<const char32_t> text, uint32_t budget)
    : s_(std::make_unique<State>(code, text, std::string_view(), budget)) {}

RegexMatcher::RegexMatcher(const RegexCode& code, std::string_view ascii_text, uint32_t budget)
    : s_(std::make_unique<State>(code, std::span<const char32_t>(), ascii_text, budget)) {}

RegexMatcher::~RegexMatcher() = default;

RegexOutcome RegexMatcher::find_from(uint32_t start, RegexFound& out) {
  State& s = *s_;
  s.memo.forget_before(static_cast<int32_t>(start));
  uint64_t total = 0;
  for (int32_t p = static_cast<int32_t>(start); p <= s.n; ++p) {
    if (s.anchored && p > static_cast<int32_t>(start)) break;
    if (s.quick) {
      while (p < s.n && !s.may_start(s.at(p))) {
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
    s.memo.forget_before(p);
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
