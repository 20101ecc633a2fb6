// The `Path` natives over the one normaliser.
#include "quarn_value/path_natives.h"

#include <vector>

#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;

// Implements the `Path` natives by checking argument kinds and passing new or edited path text
// through `normalize_path_text`. A wrong kind stops the call, while text of a bad shape comes back
// as an `Err` value under the name of the native that was called. The accessors cut their answers
// straight out of the stored text with "/" and "." searches, so they rely on a receiver that is
// already normalised.
constexpr std::string_view kFromName = "Path.from";

Expected<std::string_view, RtError> path_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Path)) return v.as_str();
  return unexpected(detail::type_guard(span, "`Path.", name, "` takes `Path`, found `", v.kind(), "`"));
}

Value err_string(std::string_view message) { return Value::err(Value::str(message)); }
Value ok_path(std::string_view text) { return Value::ok(Value::path(Text(text))); }

// The normaliser's answer as a native's result, its messages naming `owner`.
Value normalized_as(std::string_view text, std::string_view owner) {
  // Every refusal message must start with `Path.from`: `substr` drops that many bytes and puts
  // `owner` in their place, so "Path.from: empty path" becomes "Path.join: empty path". A message
  // without the prefix would lose its first bytes, and one shorter than it would make `substr`
  // throw.
  auto n = normalize_path_text(text);
  if (n) return ok_path(*n);
  std::string message = std::move(n).error();
  return err_string(detail::cat(owner, std::string_view(message).substr(kFromName.size())));
}

Result from_text(const Value& text, std::string_view name, Span span) {
  auto s = stdlib_string_arg(text, "Path", name, "text", span);
  if (!s) return unexpected(std::move(s).error());
  return normalized_as(*s, detail::cat("Path.", name));
}

// The last segment (the whole text when it has no "/").
std::string_view last_segment(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

Expected<std::string, std::string> normalize_path_text(std::string_view text) {
  if (text.empty()) return unexpected(std::string("Path.from: empty path"));
  if (text.find('\0') != std::string_view::npos) return unexpected(std::string("Path.from: path contains NUL"));
  // The pieces in `kept` are views into this copy, so it must stay alive and unchanged until `out`
  // is built.
  std::string slashed(text);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // Runs after the backslashes are turned, so "\x" is caught as "/x". Index 0 is valid because
  // empty text was refused above.
  if (slashed[0] == '/' || (slashed.size() > 1 && slashed[1] == ':'))
    return unexpected(std::string("Path.from: absolute paths are not allowed"));
  std::vector<std::string_view> kept;
  std::string_view rest = slashed;
  while (true) {
    const size_t slash = rest.find('/');
    // With no slash left, `slash` is npos and the piece is all of the rest. A trailing "/" yields
    // one last empty piece, which is dropped.
    const std::string_view piece = rest.substr(0, slash);
    if (piece == "..") {
      // The climb is checked piece by piece: "a/../../b" removes "a", then fails on the second
      // "..", although a name follows.
      if (kept.empty()) return unexpected(std::string("Path.from: path escapes the project root"));
      kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Everything cancelled out, as in "a/..", so the result is the root itself.
  if (kept.empty()) return std::string(".");
  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += '/';
    out += s;
  }
  // Dropped pieces cannot hide a drive prefix: "./C:/x" would otherwise be
  // stored as "C:/x", which a host joining it to its root could read as a
  // path of its own.
  if (out.size() > 1 && out[1] == ':') return unexpected(std::string("Path.from: absolute paths are not allowed"));
  return out;
}

Result builtin_path_from(const Value& text, Span span) { return from_text(text, "from", span); }
Result builtin_path_cwd_relative(const Value& text, Span span) { return from_text(text, "cwdRelative", span); }
Result builtin_path_project(const Value& text, Span span) { return from_text(text, "project", span); }

// Joining "a/b" and "../c" normalises "a/b/../c" to "a/c". A child that climbs above the root
// gives an `Err`.
Result builtin_path_join(const Value& path, const Value& child, Span span) {
  auto p = path_arg(path, "join", span);
  if (!p) return unexpected(std::move(p).error());
  auto c = stdlib_string_arg(child, "Path", "join", "child", span);
  if (!c) return unexpected(std::move(c).error());
  return normalized_as(*p == "." ? std::string(*c) : detail::cat(*p, "/", *c), "Path.join");
}

Result builtin_path_parent(const Value& path, Span span) {
  auto p = path_arg(path, "parent", span);
  if (!p) return unexpected(std::move(p).error());
  const size_t slash = p->rfind('/');
  // The root and a single segment have no parent, so "a" gives none, while "a/b" gives "a".
  if (*p == "." || slash == std::string_view::npos || slash == 0) return Value::none();
  return Value::some(Value::path(Text(p->substr(0, slash))));
}

Result builtin_path_file_name(const Value& path, Span span) {
  auto p = path_arg(path, "fileName", span);
  if (!p) return unexpected(std::move(p).error());
  if (*p == ".") return Value::none();
  return Value::some(Value::str(last_segment(*p)));
}

Result builtin_path_extension(const Value& path, Span span) {
  auto p = path_arg(path, "extension", span);
  if (!p) return unexpected(std::move(p).error());
  const std::string_view segment = last_segment(*p);
  const size_t dot = segment.rfind('.');
  // A leading dot marks no extension and a trailing one leaves nothing after it, so ".env" and
  // "a." give none. "x.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) return Value::none();
  return Value::some(Value::str(segment.substr(dot + 1)));
}

// For "a/b.tar.gz" and ".zip", the extension loses its dot, `dir` is "a/", `stem` is "b.tar", and
// the result is "a/b.tar.zip".
Result builtin_path_with_extension(const Value& path, const Value& ext, Span span) {
  auto p = path_arg(path, "withExtension", span);
  if (!p) return unexpected(std::move(p).error());
  auto e = stdlib_string_arg(ext, "Path", "withExtension", "ext", span);
  if (!e) return unexpected(std::move(e).error());
  std::string_view x = *e;
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // before the NUL.
  if (x.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || x == "." || x == "..")
    return err_string("Path.withExtension: invalid extension");
  while (!x.empty() && x[0] == '.') x.remove_prefix(1);
  if (*p == ".") return ok_path(*p);
  const size_t slash = p->rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : p->substr(0, slash + 1);
  const std::string_view segment = last_segment(*p);
  // Without a dot, `rfind` gives npos and the stem is the whole segment.
  const std::string_view stem = segment.substr(0, segment.rfind('.'));
  const std::string result = x.empty() ? detail::cat(dir, stem) : detail::cat(dir, stem, ".", x);
  // Normal results come back unchanged; an empty stem with no extension
  // would leave an empty, "." or ".." segment, which the normaliser drops,
  // refuses as an escape, or refuses as empty.
  return normalized_as(result, "Path.withExtension");
}

// The kind check is enough, since the natives here build paths from normalised text or a prefix of
// it.
Result builtin_path_normalize(const Value& path, Span span) {
  auto p = path_arg(path, "normalize", span);
  if (!p) return unexpected(std::move(p).error());
  return path;
}

Result builtin_path_to_string(const Value& path, Span span) {
  auto p = path_arg(path, "toString", span);
  if (!p) return unexpected(std::move(p).error());
  return Value::str(*p);
}

}  // namespace quarn::value
