// The layout pass: turns significant line breaks and `;` into Sep tokens.
// It is not indentation-based. A stack of frames for open brackets, braces
// and interpolations says where line breaks never separate, a small state
// machine follows the headers after `let`, `const`, `case` and `for` (inside
// which a brace opens a delimiter list), and the kind of the previous token
// says whether a line is plainly unfinished.
#include <array>
#include <optional>

#include "quarn_lexer/codes.h"
#include "quarn_lexer/layout.h"

namespace quarn::lexer {

namespace {

using syntax::Keyword;
using syntax::LangVersion;
using syntax::Token;
using syntax::TokenKind;
using syntax::TokenTag;

struct LayoutFrame {
  bool delimiter_list = false;  // line breaks never separate; `;` is an error
  bool has_content = false;
  TokenTag closer = TokenTag::Eof;  // Eof: the program frame, never closed
};

enum class HeaderState : uint8_t { Idle, LetHeader, CaseHeader, ForHeader };

constexpr size_t kTags = syntax::TOKEN_KIND_COUNT;

constexpr std::array<bool, kTags> tag_set(std::initializer_list<TokenTag> tags) {
  std::array<bool, kTags> set{};
  for (TokenTag t : tags) set[static_cast<size_t>(t)] = true;
  return set;
}

// A line whose last token is one of these continues on the next line (with
// `in` and `by`, and the version-dependent `>`, `>>` and `|`).
constexpr auto kEndsOpen = tag_set({
    TokenTag::LParen,   TokenTag::LBracket,  TokenTag::Plus,    TokenTag::Minus,
    TokenTag::Star,     TokenTag::Slash,     TokenTag::Percent, TokenTag::StarStar,
    TokenTag::DotDot,   TokenTag::DotDotLt,  TokenTag::Dot,     TokenTag::QuestionDot,
    TokenTag::QuestionQuestion, TokenTag::QuestionQuestionEq,   TokenTag::Lt,
    TokenTag::Le,       TokenTag::Ge,        TokenTag::EqEq,    TokenTag::Ne,
    TokenTag::Eq,       TokenTag::PlusEq,    TokenTag::MinusEq, TokenTag::StarEq,
    TokenTag::SlashEq,  TokenTag::PercentEq, TokenTag::Bang,    TokenTag::Tilde,
    TokenTag::AndAnd,   TokenTag::OrOr,      TokenTag::PipeGt,  TokenTag::FatArrow,
    TokenTag::Comma,
});

// A line whose first token is one of these continues the previous line (with
// `else`, `in` and `by`, and the version-dependent `|`).
constexpr auto kStartsClosed = tag_set({
    TokenTag::InterpolationEnd, TokenTag::RParen,   TokenTag::RBracket, TokenTag::RBrace,
    TokenTag::Star,     TokenTag::Slash,     TokenTag::Percent, TokenTag::StarStar,
    TokenTag::DotDot,   TokenTag::DotDotLt,  TokenTag::Dot,     TokenTag::QuestionDot,
    TokenTag::QuestionQuestion, TokenTag::QuestionQuestionEq,   TokenTag::Lt,
    TokenTag::Le,       TokenTag::Gt,        TokenTag::Ge,      TokenTag::GtGt,
    TokenTag::EqEq,     TokenTag::Ne,        TokenTag::Eq,      TokenTag::PlusEq,
    TokenTag::MinusEq,  TokenTag::StarEq,    TokenTag::SlashEq, TokenTag::PercentEq,
    TokenTag::AndAnd,   TokenTag::OrOr,      TokenTag::PipeGt,  TokenTag::Eof,
});

class Normalizer {
 public:
  Normalizer(std::span<const Token> raw, std::string_view src, LangVersion version)
      : raw_(raw), src_(src), module_rules_(version >= LangVersion::V5_2) {
    frames_.push_back(LayoutFrame{});
    out_.tokens.reserve(raw.size());
  }

  LayoutOutput run() && {
    for (size_t i = 0; i < raw_.size(); ++i) step(i);
    // The parser relies on a final Eof. The lexer always supplies one; a
    // hand-made list without it still gets one, at the end of the text.
    if (out_.tokens.empty() || out_.tokens.back().kind.tag != TokenTag::Eof) {
      diag::FileId file = raw_.empty() ? diag::FileId{} : raw_.back().span.file;
      auto end = static_cast<uint32_t>(src_.size());
      out_.tokens.push_back(Token{TokenTag::Eof, diag::Span{file, end, end}});
    }
    return std::move(out_);
  }

 private:
  uint32_t depth() const { return static_cast<uint32_t>(frames_.size()); }
  bool header_open_here() const { return header_ != HeaderState::Idle && header_depth_ == depth(); }

  bool ends_open(TokenKind k) const {
    if (kEndsOpen[static_cast<size_t>(k.tag)]) return true;
    switch (k.tag) {
      case TokenTag::Kw: return k.keyword() == Keyword::In || k.keyword() == Keyword::By;
      case TokenTag::Gt:
      case TokenTag::GtGt: return !module_rules_;
      case TokenTag::Pipe: return module_rules_ && header_open_here();
      default: return false;
    }
  }

  bool starts_closed(TokenKind k) const {
    if (kStartsClosed[static_cast<size_t>(k.tag)]) return true;
    switch (k.tag) {
      case TokenTag::Kw:
        return k.keyword() == Keyword::Else || k.keyword() == Keyword::In || k.keyword() == Keyword::By;
      case TokenTag::Pipe: return module_rules_ && header_open_here();
      default: return false;
    }
  }

  // What a separator ends: an import selection, a header, and the
  // `concurrent` marks of the current depth.
  void separate(diag::Span span) {
    out_.tokens.push_back(Token{TokenTag::Sep, span});
    in_import_ = false;
    header_ = HeaderState::Idle;
    while (!concurrent_marks_.empty() && concurrent_marks_.back() == depth()) concurrent_marks_.pop_back();
  }

  bool last_is_sep() const { return !out_.tokens.empty() && out_.tokens.back().kind.tag == TokenTag::Sep; }

  void step(size_t i) {
    const Token& t = raw_[i];
    switch (t.kind.tag) {
      case TokenTag::Semicolon:
        if (frames_.back().delimiter_list) {
          out_.diagnostics.push_back(diag::Diagnostic::error(
              codes::SEMICOLON_IN_DELIMITER_LIST, "`;` does not separate items inside a delimiter list; use `,`",
              diag::Label{t.span, {}}));
        } else {
          pending_newline_.reset();
          separate(t.span);
        }
        previous_ = t.kind;
        return;
      case TokenTag::Newline: {
        const LayoutFrame& top = frames_.back();
        if (top.delimiter_list || !top.has_content || last_is_sep()) return;
        if (previous_ && ends_open(*previous_)) return;
        if (!pending_newline_) pending_newline_ = t.span;
        return;
      }
      default:
        break;
    }

    if (pending_newline_) {
      diag::Span nl = *pending_newline_;
      pending_newline_.reset();
      if (!starts_closed(t.kind)) separate(nl);
    }

    if (module_rules_ && t.kind.tag == TokenTag::Ident && depth() == 1 && (out_.tokens.empty() || last_is_sep()) &&
        i + 1 < raw_.size() && raw_[i + 1].kind.tag == TokenTag::Ident && text(t.span) == "import")
      in_import_ = true;

    if (header_open_here()) {
      const TokenKind k = t.kind;
      bool ends = false;
      switch (header_) {
        case HeaderState::LetHeader: ends = k.tag == TokenTag::Eq || k.tag == TokenTag::Colon; break;
        case HeaderState::CaseHeader: ends = k.is_kw(Keyword::If) || k.tag == TokenTag::FatArrow; break;
        case HeaderState::ForHeader: ends = k.is_kw(Keyword::In); break;
        case HeaderState::Idle: break;
      }
      if (ends) header_ = HeaderState::Idle;
    }

    switch (t.kind.tag) {
      case TokenTag::LParen: open(TokenTag::RParen, true); break;
      case TokenTag::LBracket: open(TokenTag::RBracket, true); break;
      case TokenTag::InterpolationStart: open(TokenTag::InterpolationEnd, true); break;
      case TokenTag::LBrace: open(TokenTag::RBrace, brace_is_delimiter_list(i)); break;
      case TokenTag::RParen:
      case TokenTag::RBracket:
      case TokenTag::RBrace:
      case TokenTag::InterpolationEnd:
        if (frames_.back().closer == t.kind.tag) {
          frames_.pop_back();
          while (!concurrent_marks_.empty() && concurrent_marks_.back() > depth()) concurrent_marks_.pop_back();
          if (header_ != HeaderState::Idle && header_depth_ > depth()) header_ = HeaderState::Idle;
        }
        frames_.back().has_content = true;
        break;
      case TokenTag::Kw:
        switch (t.kind.keyword()) {
          case Keyword::Let:
          case Keyword::Const: begin_header(HeaderState::LetHeader); break;
          case Keyword::Case: begin_header(HeaderState::CaseHeader); break;
          case Keyword::For: begin_header(HeaderState::ForHeader); break;
          case Keyword::Concurrent: concurrent_marks_.push_back(depth()); break;
          default: break;
        }
        frames_.back().has_content = true;
        break;
      default:
        frames_.back().has_content = true;
        break;
    }

    out_.tokens.push_back(t);
    previous_ = t.kind;
  }

  void open(TokenTag closer, bool delimiter_list) {
    frames_.back().has_content = true;
    frames_.push_back(LayoutFrame{delimiter_list, false, closer});
  }

  void begin_header(HeaderState state) {
    header_ = state;
    header_depth_ = depth();
  }

  // Whether the brace at raw_[i] opens entries of the form name: value (or
  // an import selection, or a brace inside a header) rather than a block.
  bool brace_is_delimiter_list(size_t i) {
    if (in_import_ || header_ != HeaderState::Idle) return true;
    if (!concurrent_marks_.empty() && concurrent_marks_.back() == depth()) {
      concurrent_marks_.pop_back();
      return false;
    }
    size_t j = skip_newlines(i + 1);
    if (j >= raw_.size()) return false;
    const TokenKind k = raw_[j].kind;
    if (k.tag != TokenTag::Ident && !(module_rules_ && k.tag == TokenTag::Kw)) return false;
    j = skip_newlines(j + 1);
    return j < raw_.size() && raw_[j].kind.tag == TokenTag::Colon;
  }

  size_t skip_newlines(size_t j) const {
    while (j < raw_.size() && raw_[j].kind.tag == TokenTag::Newline) ++j;
    return j;
  }

  std::string_view text(diag::Span span) const {
    if (span.hi > src_.size() || span.lo > span.hi) return {};
    return src_.substr(span.lo, span.hi - span.lo);
  }

  std::span<const Token> raw_;
  std::string_view src_;
  bool module_rules_;
  LayoutOutput out_;
  std::vector<LayoutFrame> frames_;
  std::optional<TokenKind> previous_;
  std::optional<diag::Span> pending_newline_;
  HeaderState header_ = HeaderState::Idle;
  uint32_t header_depth_ = 0;
  // Depths at which `concurrent` was seen. Marks are pushed at the current
  // depth and dropped when their frame closes, so the list is sorted and
  // never above the current depth: every removal works from the back.
  std::vector<uint32_t> concurrent_marks_;
  bool in_import_ = false;
};

}  // namespace

LayoutOutput normalize_with_options(std::span<const Token> raw, std::string_view src, LangVersion version) {
  return Normalizer(raw, src, version).run();
}

}  // namespace quarn::lexer
