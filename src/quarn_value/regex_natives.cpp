// Regex natives: argument checks, the scan shared by `findAll`, `split` and
// `replaceAll` (each search with its own budget, one matcher and so one
// memo per call), and the building of `Match` values from scalar positions.
#include "quarn_value/regex_natives.h"

#include <algorithm>

#include "quarn_data/regex_match.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// Runs compiled patterns over text and turns what they find into script values. Each matching
// native first validates its receiver and text with `check`, wraps the text in a `Subject`, then
// searches through `first_match` for a single answer or `scan` for all of them. Positions stay in
// scalars until `Subject::slice` maps them to bytes. An exhausted step limit stops the whole call,
// so partial results are dropped.
RtError step_limit(Span span) { return fault(codes::GUARD_UNIMPLEMENTED, "Regex: match step limit exceeded", span); }

// `regex_arg`: the compiled regex of a `Regex` receiver.
Expected<const MiniRegex*, RtError> regex_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Regex)) {
    // The searches read `program->code` with no check of their own, so a regex without a program
    // has to be turned away here.
    if (!v.as_regex().program) return unexpected(detail::internal_error("a `Regex` value without its program", span));
    return &v.as_regex();
  }
  return unexpected(detail::type_guard(span, "`Regex.", name, "` takes `Regex`, found `", v.kind(), "`"));
}

// One text prepared for searching. An ASCII text is searched as it is, its
// byte offsets being its scalar positions; any other is turned into its
// scalars once, with the byte offset of each (followed by the byte length),
// so that positions map back to slices.
struct Subject {
  // A view only: the text argument must outlive the `Subject` and the slices taken from it.
  std::string_view bytes;
  std::vector<char32_t> scalars;  // empty for ASCII text
  std::vector<uint32_t> bounds;   // empty for ASCII text

  // For "aé", three bytes long, `scalars` holds two entries and `bounds` is 0, 1, 3. Scalar 1 is
  // then the slice from byte 1 to byte 3.
  explicit Subject(std::string_view text) : bytes(text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return;
    scalars.reserve(text.size());
    bounds.reserve(text.size() + 1);
    // The loop has no step of its own: `decode_at` moves `i` past the scalar it reads, so the
    // offset must be stored first.
    for (size_t i = 0; i < text.size();) {
      bounds.push_back(static_cast<uint32_t>(i));
      scalars.push_back(diag::decode_at(text, i));
    }
    bounds.push_back(static_cast<uint32_t>(text.size()));
  }
  // Text with a non-ASCII byte has at least the closing bound, so empty `bounds` can stand for
  // ASCII. Empty text counts as ASCII.
  bool ascii() const { return bounds.empty(); }
  uint32_t size() const { return static_cast<uint32_t>(ascii() ? bytes.size() : scalars.size()); }
  // `pos` may equal `size()`; the closing bound makes that the end of the text.
  uint32_t offset(uint32_t pos) const { return ascii() ? pos : bounds[pos]; }
  std::string_view slice(uint32_t from, uint32_t to) const {
    return bytes.substr(offset(from), offset(to) - offset(from));
  }
  data::RegexMatcher matcher(const MiniRegex& re) const {
    if (ascii()) return data::RegexMatcher(re.program->code, bytes);
    return data::RegexMatcher(re.program->code, scalars);
  }
};

// Builds `Match` values, one allocation each. The names are sorted once per
// native call; the buffers live as long as the builder.
class MatchBuilder {
 public:
  MatchBuilder(const MiniRegex& re, const Subject& s) : subject_(s) {
    for (const auto& [name, number] : re.group_names) names_.push_back({name.view(), number});
    std::sort(names_.begin(), names_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The two buffers are cleared and refilled for each match, which is fine because
  // `RegexMatchData::create` copies the bytes into its own block.
  Value operator()(const data::RegexFound& f) {
    groups_.clear();
    for (const auto& g : f.groups)
      groups_.push_back(g ? std::optional(subject_.slice(g->first, g->second)) : std::nullopt);
    named_.clear();
    // Group numbers start at 1 while `groups_` starts at 0. A named group that took no part in the
    // match is left out of `named_`, but keeps its empty place in `groups_`.
    for (const auto& [name, number] : names_)
      if (groups_[number - 1]) named_.push_back({name, *groups_[number - 1]});
    return Value::regex_match(Rc<RegexMatchData>::adopt(
        RegexMatchData::create(f.start, f.end, subject_.slice(f.start, f.end), groups_, named_)));
  }

 private:
  const Subject& subject_;
  std::vector<std::pair<std::string_view, size_t>> names_;
  std::vector<std::optional<std::string_view>> groups_;
  std::vector<RegexMatchData::Piece> named_;
};

// Borrows from the receiver and the text argument, so both must outlive it.
struct Checked {
  const MiniRegex* re;
  std::string_view text;
};

// The receiver is checked before the text, so when both are wrong the stop names the receiver.
Expected<Checked, RtError> check(const Value& recv, const Value& text, std::string_view name, Span span) {
  auto re = regex_arg(recv, name, span);
  if (!re) return unexpected(std::move(re).error());
  auto t = stdlib_string_arg(text, "Regex", name, "text", span);
  if (!t) return unexpected(std::move(t).error());
  return Checked{*re, *t};
}

// Calls `on_match(found)` for every match left to right, each search from
// where the last match ended (one further after an empty match).
template <class OnMatch>
Expected<void, RtError> scan(const MiniRegex& re, const Subject& s, Span span, OnMatch on_match) {
  data::RegexMatcher matcher = s.matcher(re);
  data::RegexFound f;
  // `pos` may reach `size()`, so an empty match at the very end is found and empty text is still
  // searched once.
  for (uint32_t pos = 0; pos <= s.size();) {
    const data::RegexOutcome o = matcher.find_from(pos, f);
    if (o == data::RegexOutcome::StepLimit) return unexpected(step_limit(span));
    if (o == data::RegexOutcome::NotFound) break;
    if (auto r = on_match(f); !r) return r;
    // Stepping past an empty match keeps the loop from finding it forever. "a*" on "baa" matches
    // at 0 to 0, then 1 to 3, then 3 to 3, after which `pos` is 4 and the loop ends.
    pos = f.end == f.start ? f.end + 1 : f.end;
  }
  return {};
}

// An empty optional means the text has no match; the error side is kept for the step limit.
Expected<std::optional<data::RegexFound>, RtError> first_match(const MiniRegex& re, const Subject& s, Span span) {
  data::RegexMatcher matcher = s.matcher(re);
  data::RegexFound f;
  switch (matcher.find_from(0, f)) {
    case data::RegexOutcome::StepLimit: return unexpected(step_limit(span));
    case data::RegexOutcome::NotFound: return std::optional<data::RegexFound>();
    case data::RegexOutcome::Found: break;
  }
  return std::optional(std::move(f));
}

}  // namespace

Expected<Value, std::string> regex_value(std::string_view pattern) {
  auto code = data::regex_compile(pattern);
  if (!code) return unexpected(std::move(code).error());
  auto re = Rc<MiniRegex>::make();
  re->pattern = Text(pattern);
  // The names and the group count must be read before `code` is moved into the program below.
  for (const auto& [name, number] : code.value().group_names) re->group_names.emplace_back(Text(name), number);
  re->group_count = code.value().group_count;
  re->program = std::make_shared<const RegexProgram>(RegexProgram{std::move(code).value()});
  return Value::regex(std::move(re));
}

Result builtin_regex_compile(const Value& pattern, Span span) {
  auto p = stdlib_string_arg(pattern, "Regex", "compile", "pattern", span);
  if (!p) return unexpected(std::move(p).error());
  auto re = regex_value(*p);
  // A bad pattern is an `Err` the script can handle; only a wrong argument kind stops the call.
  if (!re) return Value::err(Value::str(detail::cat("Regex.compile: invalid pattern: ", re.error())));
  return Value::ok(std::move(*re));
}

// Uses the same search as `find` but builds no `Match`.
Result builtin_regex_is_match(const Value& recv, const Value& text, Span span) {
  auto c = check(recv, text, "isMatch", span);
  if (!c) return unexpected(std::move(c).error());
  const Subject s(c->text);
  auto m = first_match(*c->re, s, span);
  if (!m) return unexpected(std::move(m).error());
  return Value::from_bool(m->has_value());
}

Result builtin_regex_find(const Value& recv, const Value& text, Span span) {
  auto c = check(recv, text, "find", span);
  if (!c) return unexpected(std::move(c).error());
  const Subject s(c->text);
  auto m = first_match(*c->re, s, span);
  if (!m) return unexpected(std::move(m).error());
  if (!*m) return Value::none();
  return Value::some(MatchBuilder(*c->re, s)(**m));
}

Result builtin_regex_find_all(const Value& recv, const Value& text, Span span) {
  auto c = check(recv, text, "findAll", span);
  if (!c) return unexpected(std::move(c).error());
  const Subject s(c->text);
  std::vector<Value> matches;
  MatchBuilder build(*c->re, s);
  auto r = scan(*c->re, s, span, [&](const data::RegexFound& f) -> Expected<void, RtError> {
    matches.push_back(build(f));
    return {};
  });
  if (!r) return unexpected(std::move(r).error());
  return Value::array(std::move(matches));
}

// Gives one piece more than there are matches: "a,b," split on "," is "a", "b" and "". An empty
// pattern on "ab" matches at 0, 1 and 2 and gives "", "a", "b" and "".
Result builtin_regex_split(const Value& recv, const Value& text, Span span) {
  auto c = check(recv, text, "split", span);
  if (!c) return unexpected(std::move(c).error());
  const Subject s(c->text);
  std::vector<Value> pieces;
  // The scalar position where the previous match ended, and so where the next piece starts.
  uint32_t last = 0;
  auto r = scan(*c->re, s, span, [&](const data::RegexFound& f) -> Expected<void, RtError> {
    pieces.push_back(Value::str(s.slice(last, f.start)));
    last = f.end;
    return {};
  });
  if (!r) return unexpected(std::move(r).error());
  // The tail is added even when empty, so text without a match comes back as a single piece.
  pieces.push_back(Value::str(s.slice(last, s.size())));
  return Value::array(std::move(pieces));
}

Result builtin_regex_replace_all(const Value& recv, const Value& text, const Value& replacement, Span span) {
  auto c = check(recv, text, "replaceAll", span);
  if (!c) return unexpected(std::move(c).error());
  auto rep = stdlib_string_arg(replacement, "Regex", "replaceAll", "replacement", span);
  if (!rep) return unexpected(std::move(rep).error());
  const Subject s(c->text);
  std::string out;
  uint32_t last = 0;
  // Each match adds the untouched text before it, then the replacement: "a1b22" with "[0-9]+" and
  // "#" becomes "a#", then "a#b#".
  auto r = scan(*c->re, s, span, [&](const data::RegexFound& f) -> Expected<void, RtError> {
    const std::string_view before = s.slice(last, f.start);
    // Checked before appending, so `out` never grows past the limit, however many matches a long
    // replacement is repeated for. The sum is taken in 64 bits.
    if (uint64_t{out.size()} + before.size() + rep->size() > MAX_TEXT_BYTES)
      return unexpected(detail::text_too_long(uint64_t{out.size()} + before.size() + rep->size(), span));
    out += before;
    out += *rep;  // inserted literally: `$1` stays `$1`
    last = f.end;
    return {};
  });
  if (!r) return unexpected(std::move(r).error());
  const std::string_view rest = s.slice(last, s.size());
  // The text after the last match was not counted in the callback, so it needs its own check.
  if (uint64_t{out.size()} + rest.size() > MAX_TEXT_BYTES)
    return unexpected(detail::text_too_long(uint64_t{out.size()} + rest.size(), span));
  out += rest;
  return Value::str(out);
}

}  // namespace quarn::value
