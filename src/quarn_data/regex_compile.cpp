// The pattern compiler: recursive descent over the pattern's scalars, one
// level per nested group (at most REGEX_MAX_NESTING), building the flat
// program. A sequence's nodes and a group's alternatives are gathered
// locally and appended when they end, so each stays contiguous.
#include "quarn_data/regex_compile.h"

#include "quarn_diag/utf8.h"

namespace quarn::data {

// Turns a pattern string into a RegexCode and answers which scalars a class or shorthand takes.
// The pattern is first decoded to scalars, then `program`, `sequence`, `atom` and `group` call one
// another over a shared cursor, each leaving it just past what it read. Nested groups write their
// nodes and sequences to the program before the sequence that holds them, so links between parts
// are indexes, not pointers. The first refusal stores its message and unwinds as false through
// each caller to `run`. Class tests go through one routine, which also fills the bitmap that later
// answers for ASCII.
bool regex_is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool regex_is_word(char32_t c) {
  return regex_is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool regex_is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace {

bool item_matches(const RegexClassItem& it, char32_t c) {
  switch (it.kind) {
    case RegexClassItemKind::One: return c == it.first;
    case RegexClassItemKind::Range: return it.first <= c && c <= it.last;
    case RegexClassItemKind::Digit: return regex_is_digit(c);
    case RegexClassItemKind::Word: return regex_is_word(c);
    case RegexClassItemKind::Space: return regex_is_space(c);
  }
  return false;
}

// Negation flips the combined answer, not each item: `[^ab]` refuses `a` because one item hit, and
// takes `c` because none did.
bool items_match(const RegexClass& cls, char32_t c) {
  bool hit = false;
  for (const RegexClassItem& it : cls.items) hit = hit || item_matches(it, c);
  return hit != cls.negated;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What a backslash escape stands for, outside or inside a class.
enum class EscapeKind { Scalar, Digit, Word, Space, Unsupported };

// Sets `scalar` only when the result is Scalar. Letters other than the six above are refused,
// while digits, punctuation and non-ASCII scalars stand for themselves, so `\1` is the literal `1`
// and not a back-reference.
EscapeKind escape_kind(char32_t e, char32_t& scalar) {
  switch (e) {
    case 'd': return EscapeKind::Digit;
    case 'w': return EscapeKind::Word;
    case 's': return EscapeKind::Space;
    case 'n': scalar = '\n'; return EscapeKind::Scalar;
    case 'r': scalar = '\r'; return EscapeKind::Scalar;
    case 't': scalar = '\t'; return EscapeKind::Scalar;
    default: break;
  }
  if (is_ascii_letter(e)) return EscapeKind::Unsupported;
  scalar = e;
  return EscapeKind::Scalar;
}

struct Refusal {
  std::string message;
};

class Compiler {
 public:
  explicit Compiler(std::string_view pattern) {
    // `decode_at` moves `i` past the scalar it reads; the loop has no step of its own.
    for (size_t i = 0; i < pattern.size();) s_.push_back(diag::decode_at(pattern, i));
  }

  Result<RegexCode, std::string> run() {
    // Group 0 must exist before parsing starts, since `program(0)` fills in its alternatives by
    // index. Its capture number 0 keeps the whole match out of the numbered captures.
    code_.groups.push_back({0, 0, 0});
    if (!program(0)) return Result<RegexCode, std::string>::err(std::move(error_));
    code_.group_count = captures_;
    return Result<RegexCode, std::string>::ok(std::move(code_));
  }

 private:
  std::vector<char32_t> s_;
  // Counts scalars, not bytes, and so does the position in the nesting message.
  size_t pos_ = 0;
  size_t depth_ = 0;
  uint32_t captures_ = 0;
  RegexCode code_;
  std::string error_;

  bool at_end() const { return pos_ >= s_.size(); }
  char32_t peek() const { return s_[pos_]; }
  // Returns false so that a caller can refuse and unwind in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  static std::string scalar_text(char32_t c) {
    std::string out;
    diag::append_utf8(out, c);
    return out;
  }

  // The alternatives of group `g` (0: the whole pattern), up to and past its `)`.
  bool program(uint32_t g) {
    const bool inside = g != 0;
    std::vector<RegexSeq> alts;
    for (;;) {
      RegexSeq seq{};
      if (!sequence(inside, seq)) return false;
      alts.push_back(seq);
      if (at_end()) {
        if (inside) return fail("unclosed group");
        break;
      }
      if (peek() == '|') {
        ++pos_;
        // Looping again even at the end of the pattern gives `a|` a second, empty alternative.
        continue;
      }
      ++pos_;  // the `)` of this group; `sequence` refuses one at the top
      break;
    }
    // The group is looked up by index only now, because nested groups may have grown the vector
    // and moved its elements. For `(a|b)c`, group 1 has already stored sequences 0 and 1, so group
    // 0 gets first_alt 2 and alt_count 1.
    code_.groups[g].first_alt = static_cast<uint32_t>(code_.seqs.size());
    code_.groups[g].alt_count = static_cast<uint32_t>(alts.size());
    code_.seqs.insert(code_.seqs.end(), alts.begin(), alts.end());
    return true;
  }

  // Stops in front of `|` or `)` and leaves it for `program`, which decides whether another
  // alternative follows.
  bool sequence(bool inside, RegexSeq& out) {
    std::vector<RegexNode> nodes;
    while (!at_end()) {
      const char32_t c = peek();
      if (c == '|') break;
      if (c == ')') {
        if (inside) break;
        return fail("unmatched `)`");
      }
      RegexNode node{};
      if (!atom(node)) return false;
      // One quantifier is read per atom. In `a*?` the `?` therefore reaches `atom` as a new atom
      // and is refused for having no target.
      if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?')) {
        if (node.atom == RegexAtom::AnchorStart || node.atom == RegexAtom::AnchorEnd)
          return fail("anchors cannot be quantified");
        const char32_t q = s_[pos_++];
        node.quant = q == '*' ? RegexQuant::ZeroOrMore : q == '+' ? RegexQuant::OneOrMore : RegexQuant::ZeroOrOne;
      }
      nodes.push_back(node);
    }
    // An empty sequence has no node to carry this mark; its count of 0 is the only sign of its
    // end.
    if (!nodes.empty()) nodes.back().last = true;
    // Taken after the loop, since nested groups append their own nodes during it. In `(a|b)c`
    // those are nodes 0 and 1, so the outer sequence starts at 2.
    out.first = static_cast<uint32_t>(code_.nodes.size());
    out.count = static_cast<uint32_t>(nodes.size());
    code_.nodes.insert(code_.nodes.end(), nodes.begin(), nodes.end());
    return true;
  }

  // The caller must have checked that a scalar is left. `]`, `{` and `}` have no case here and
  // become literals.
  bool atom(RegexNode& node) {
    node.quant = RegexQuant::One;
    node.last = false;
    const char32_t c = s_[pos_++];
    switch (c) {
      case '^': node.atom = RegexAtom::AnchorStart; return true;
      case '$': node.atom = RegexAtom::AnchorEnd; return true;
      case '.': node.atom = RegexAtom::Any; return true;
      case '[': return char_class(node);
      case '(': return group(node);
      case '\\': return escape(node);
      case '*':
      case '+':
      case '?': return fail("quantifier `" + scalar_text(c) + "` has no target");
      default: node.atom = RegexAtom::Literal; node.arg = c; return true;
    }
  }

  // Fills the bitmap through `items_match`, because `matches` would read the very bits being set.
  // `a` is 97, so it sets bit 33 of word 1.
  uint32_t add_class(RegexClass cls) {
    for (char32_t c = 0; c < 128; ++c)
      if (items_match(cls, c)) cls.ascii[c >> 6] |= uint64_t{1} << (c & 63);
    code_.classes.push_back(std::move(cls));
    return static_cast<uint32_t>(code_.classes.size() - 1);
  }

  bool escape(RegexNode& node) {
    if (at_end()) return fail("dangling escape");
    const char32_t e = s_[pos_++];
    char32_t scalar = 0;
    switch (escape_kind(e, scalar)) {
      case EscapeKind::Scalar: node.atom = RegexAtom::Literal; node.arg = scalar; return true;
      case EscapeKind::Unsupported: return fail("unsupported escape `\\" + scalar_text(e) + "`");
      case EscapeKind::Digit:
      case EscapeKind::Word:
      case EscapeKind::Space: break;
    }
    RegexClass cls;
    cls.items.push_back({e == 'd' ? RegexClassItemKind::Digit : e == 'w' ? RegexClassItemKind::Word : RegexClassItemKind::Space});
    node.atom = RegexAtom::Class;
    node.arg = add_class(std::move(cls));
    return true;
  }

  // Reads one scalar or escape and knows nothing of ranges, so the caller can use it for both
  // endpoints. At least one scalar must be left.
  bool class_item(RegexClassItem& item) {
    const char32_t c = s_[pos_++];
    if (c != '\\') {
      item = {RegexClassItemKind::One, c, c};
      return true;
    }
    if (at_end()) return fail("dangling escape in character class");
    const char32_t e = s_[pos_++];
    char32_t scalar = 0;
    switch (escape_kind(e, scalar)) {
      case EscapeKind::Scalar: item = {RegexClassItemKind::One, scalar, scalar}; return true;
      case EscapeKind::Digit: item = {RegexClassItemKind::Digit}; return true;
      case EscapeKind::Word: item = {RegexClassItemKind::Word}; return true;
      case EscapeKind::Space: item = {RegexClassItemKind::Space}; return true;
      case EscapeKind::Unsupported: break;
    }
    return fail("unsupported escape `\\" + scalar_text(e) + "`");
  }

  // After `[`: `]` first (after an optional `^`) is a literal; `-` makes a
  // range only between a single scalar and something other than `]`.
  bool char_class(RegexNode& node) {
    RegexClass cls;
    if (!at_end() && peek() == '^') {
      cls.negated = true;
      ++pos_;
    }
    // `first` lets `[]a]` hold `]` and `a`, and makes `[]` an unclosed class.
    for (bool first = true;; first = false) {
      if (at_end()) return fail("unclosed character class");
      if (peek() == ']' && !first) {
        ++pos_;
        break;
      }
      RegexClassItem item{};
      if (!class_item(item)) return false;
      // After a shorthand the `-` is an ordinary item: `[\d-z]` holds the digits, `-` and `z`. The
      // reverse, `[a-\d]`, does start a range and is refused below.
      const bool range = item.kind == RegexClassItemKind::One && pos_ + 1 < s_.size() && s_[pos_] == '-' &&
                         s_[pos_ + 1] != ']';
      if (range) {
        ++pos_;
        RegexClassItem end{};
        if (!class_item(end)) return false;
        if (end.kind != RegexClassItemKind::One) return fail("character-class ranges need literal endpoints");
        // Equal endpoints pass, so `[a-a]` is a range of one scalar.
        if (item.first > end.first) return fail("character-class range is inverted");
        item = {RegexClassItemKind::Range, item.first, end.first};
      }
      cls.items.push_back(item);
    }
    node.atom = RegexAtom::Class;
    node.arg = add_class(std::move(cls));
    return true;
  }

  static bool valid_name(const std::u32string& name) {
    if (name.empty() || regex_is_digit(name[0])) return false;
    for (char32_t c : name)
      if (!regex_is_word(c)) return false;
    return true;
  }

  // After `(`.
  bool group(RegexNode& node) {
    // `depth_` counts the groups already open, so 128 levels pass and the 129th `(` is refused.
    // The cursor is past that `(`, hence the minus one.
    if (depth_ == REGEX_MAX_NESTING)
      return fail("group nesting exceeds " + std::to_string(REGEX_MAX_NESTING) + " levels at position " +
                  std::to_string(pos_ - 1));
    // Stays 0 for `(?:`, which uses up no capture number.
    uint32_t capture = 0;
    if (!at_end() && peek() == '?') {
      ++pos_;
      bool named = false;
      if (!at_end() && peek() == ':') {
        ++pos_;
      } else if (!at_end() && peek() == '<') {
        ++pos_;
        named = true;
      } else if (pos_ + 1 < s_.size() && peek() == 'P' && s_[pos_ + 1] == '<') {
        pos_ += 2;
        named = true;
      } else {
        return fail("unsupported group syntax");
      }
      if (named) {
        std::u32string name;
        while (!at_end() && peek() != '>') name.push_back(s_[pos_++]);
        if (at_end()) return fail("unclosed named group");
        ++pos_;
        if (!valid_name(name)) return fail("invalid named group");
        std::string utf8;
        for (char32_t c : name) diag::append_utf8(utf8, c);
        // The first use of a name may be anywhere earlier in the pattern, even in another
        // alternative: `(?<x>a)|(?<x>b)` is refused.
        for (const auto& [known, number] : code_.group_names)
          if (known == utf8) return fail("duplicate named group");
        // The number is taken before the body is read, so captures are numbered by their opening
        // parenthesis: in `((a)b)` the outer group is 1 and the inner 2.
        capture = ++captures_;
        code_.group_names.emplace_back(std::move(utf8), capture);
      }
    } else {
      capture = ++captures_;
    }
    const auto g = static_cast<uint32_t>(code_.groups.size());
    // Reserves the slot before the body is parsed, so nested groups get higher indexes; `program`
    // replaces the two zeros.
    code_.groups.push_back({capture, 0, 0});
    ++depth_;
    if (!program(g)) return false;
    --depth_;
    node.atom = RegexAtom::Group;
    node.arg = g;
    return true;
  }
};

}  // namespace

// The bitmap already has negation applied and holds only after `add_class` has filled it. Scalars
// from 128 up are tested item by item; the shorthands are ASCII only, so `[^\w]` takes `é`.
bool RegexClass::matches(char32_t c) const {
  if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
  return items_match(*this, c);
}

Result<RegexCode, std::string> regex_compile(std::string_view pattern) { return Compiler(pattern).run(); }

}  // namespace quarn::data
