// Token kind names, the span object and token rows.
#include <charconv>
#include <string>

#include "quarn_data/json_writer.h"
#include "quarn_diag/utf8.h"
#include "quarn_kernel/rows.h"

namespace quarn::kernel {

namespace {

// Takes the third column of the token table, in table order. token_kind indexes this array by the
// tag's numeric value, so the order must agree with TokenTag.
constexpr std::string_view TOKEN_NAMES[] = {
#define TOKEN(variant, spelling, row_name) row_name,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
// Checks the number of names, not their order.
static_assert(std::size(TOKEN_NAMES) == syntax::TOKEN_KIND_COUNT);

// True when the offset does not fall inside a UTF-8 sequence. Continuation bytes have the top bits
// 10: in the two bytes C3 A9, offset 1 gives A9 & C0 = 80 and is refused. The end of the text is
// tested first because there is no byte to read there, and larger offsets must be ruled out by the
// caller.
bool char_boundary(std::string_view text, uint32_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

// Adds to the table name the details held inside the kind, so a string start gives its name
// followed by /tagged=true/multiline=false, for example.
std::string token_kind(syntax::TokenKind kind) {
  std::string name(TOKEN_NAMES[static_cast<size_t>(kind.tag)]);
  switch (kind.tag) {
    case syntax::TokenTag::Kw: return name + "/" + std::string(syntax::as_str(kind.keyword()));
    case syntax::TokenTag::Duration: return name + "/" + std::string(syntax::as_str(kind.duration_unit()));
    case syntax::TokenTag::StringStart:
      return name + "/tagged=" + (kind.tagged() ? "true" : "false") + "/multiline=" + (kind.multiline() ? "true" : "false");
    default: return name;
  }
}

JsonValue span(std::string_view source_id, diag::Span s) {
  return json_object({{"hi", json_unsigned(s.hi)}, {"lo", json_unsigned(s.lo)}, {"sourceId", json_string(source_id)}});
}

// Gives an empty view for a reversed or overlong span, or one that cuts a character, so a caller
// cannot tell these from a span that is really empty. The range tests must stay ahead of the
// boundary tests, which index the text.
std::string_view spelling_of(std::string_view text, uint32_t lo, uint32_t hi) {
  if (lo > hi || hi > text.size() || !char_boundary(text, lo) || !char_boundary(text, hi)) return {};
  return text.substr(lo, hi - lo);
}

// Builds rows as JSON values, with ordinals starting at 0 on each call. append_token_rows writes
// the same nine fields directly as text, so a change to a field or its order belongs in both.
void token_rows(std::vector<JsonValue>& out, const SourceIdentity& source, std::string_view text,
                std::string_view stream, const std::vector<syntax::Token>& tokens) {
  uint64_t ordinal = 0;
  for (const syntax::Token& t : tokens) {
    std::string_view spelling = spelling_of(text, t.span.lo, t.span.hi);
    // The layout pass gives a Sep the span of the semicolon or line break it came from. A Sep
    // spelled otherwise than ";" thus stands for a line break.
    bool synthetic = t.kind.tag == syntax::TokenTag::Sep && spelling != ";";
    out.push_back(json_object({{"kind", json_string(token_kind(t.kind))},
                               {"ordinal", json_unsigned(ordinal++)},
                               {"schema", json_string(TOKENS_SCHEMA)},
                               {"sourceId", json_string(source.id)},
                               {"sourceOrdinal", json_unsigned(source.ordinal)},
                               {"span", span(source.id, t.span)},
                               {"spelling", json_string(spelling)},
                               {"stream", json_string(stream)},
                               {"synthetic", json_bool(synthetic)}}));
  }
}

void append_unsigned(std::string& out, uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

// Leaves the object open after the sourceId key. The caller must append the quoted id and the
// closing brace, which lets it reuse an id escaped beforehand.
void append_span_start(std::string& out, diag::Span s) {
  out += "{\"hi\":";
  append_unsigned(out, s.hi);
  out += ",\"lo\":";
  append_unsigned(out, s.lo);
  out += ",\"sourceId\":";
}

void append_token_rows(std::string& out, const SourceIdentity& source, std::string_view text, std::string_view stream,
                       const std::vector<syntax::Token>& tokens) {
  // What every row of the stream shares, escaped once.
  std::string id;
  data::push_json_escaped(id, source.id);
  // Holds the end of a row up to the synthetic value, as the stream name is the same for the whole
  // call.
  std::string tail = ",\"stream\":";
  data::push_json_escaped(tail, stream);
  tail += ",\"synthetic\":";
  std::string source_ordinal;
  append_unsigned(source_ordinal, source.ordinal);
  uint64_t ordinal = 0;
  for (const syntax::Token& t : tokens) {
    std::string_view spelling = spelling_of(text, t.span.lo, t.span.hi);
    bool synthetic = t.kind.tag == syntax::TokenTag::Sep && spelling != ";";
    out += "{\"kind\":";
    data::push_json_escaped(out, token_kind(t.kind));
    out += ",\"ordinal\":";
    append_unsigned(out, ordinal++);
    out += ",\"schema\":\"";
    // Copied without escaping, between quotes written by hand, so the schema name must not contain
    // characters that JSON requires to be escaped.
    out += TOKENS_SCHEMA;
    out += "\",\"sourceId\":";
    out += id;
    out += ",\"sourceOrdinal\":";
    out += source_ordinal;
    out += ",\"span\":";
    append_span_start(out, t.span);
    out += id;
    out += "},\"spelling\":";
    data::push_json_escaped(out, spelling);
    out += tail;
    // Closes the row and ends its line, giving one JSON object per line.
    out += synthetic ? "true}\n" : "false}\n";
  }
}

}  // namespace quarn::kernel
