// The methods of strings, ints and options. String positions are scalar
// indexes: scalar k starts at the k-th byte that is not a UTF-8 continuation
// byte, the same count `count_scalars` gives.
#include <algorithm>

#include "quarn_diag/utf8.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"

namespace quarn::value::detail {
namespace {

bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

size_t scalar_count(std::string_view s) { return diag::count_scalars(s); }

// The byte offset where scalar `k` starts (the text's size for k = count).
size_t scalar_offset(std::string_view s, size_t k) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_lead(s[i])) continue;
    if (seen == k) return i;
    ++seen;
  }
  return s.size();
}

// Where the scalar starting at `i` ends.
size_t next_boundary(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && !is_lead(s[i])) ++i;
  return i;
}

bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_trim_char(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_trim_char(s[n - 1])) --n;
  return s.substr(0, n);
}

int64_t clamp_index(int64_t i, int64_t lo, int64_t hi) { return std::clamp(i, lo, hi); }

// The string argument at `index`, or the method's kind fault.
Expected<std::string_view, RtError> string_arg(const MethodCall& c, size_t index, std::string_view message) {
  const Value& v = c.args[index];
  if (v.is(ValueTag::Str)) return v.as_str();
  return unexpected(type_guard(c.call_span, message, "`", v.kind(), "`"));
}

Expected<int64_t, RtError> int_arg(const MethodCall& c, size_t index, std::string_view message) {
  const Value& v = c.args[index];
  if (v.is(ValueTag::Int)) return v.as_int();
  return unexpected(type_guard(c.call_span, message, "`", v.kind(), "`"));
}

Value index_option(std::string_view s, size_t byte_offset) {
  if (byte_offset == std::string_view::npos) return Value::none();
  return Value::some(int_value(scalar_count(s.substr(0, byte_offset))));
}

// One string per scalar; those of one or two bytes are shared strings, so
// splitting most text allocates nothing per scalar.
Value scalars(std::string_view s) {
  std::vector<Value> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(Value::scalar_str(lead));
      ++i;
      continue;
    }
    size_t end = next_boundary(s, i);
    if (end - i == 2) {
      size_t at = i;
      out.push_back(Value::scalar_str(diag::decode_at(s, at)));
    } else {
      out.push_back(Value::str(s.substr(i, end - i)));
    }
    i = end;
  }
  return Value::array(std::move(out));
}

// The scalar at scalar index `i`, or None past the end.
Value code_point_at(std::string_view s, int64_t i) {
  if (i < 0) return Value::none();
  // A scalar starts at every byte that is not a continuation byte.
  int64_t seen = -1;
  for (size_t at = 0; at < s.size(); ++at) {
    if (is_lead(s[at]) && ++seen == i) return Value::some(Value::from_int(diag::decode_at(s, at)));
  }
  return Value::none();
}

Value slice(std::string_view s, int64_t start, int64_t end) {
  const int64_t n = static_cast<int64_t>(scalar_count(s));
  const int64_t lo = clamp_index(start, 0, n);
  const int64_t hi = clamp_index(end, lo, n);
  const size_t from = scalar_offset(s, static_cast<size_t>(lo));
  const size_t to = from + scalar_offset(s.substr(from), static_cast<size_t>(hi - lo));
  return Value::str(s.substr(from, to - from));
}

Value split(std::string_view s, std::string_view sep) {
  std::vector<Value> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size())
    out.push_back(Value::str(s.substr(start, at - start)));
  out.push_back(Value::str(s.substr(start)));
  return Value::array(std::move(out));
}

// The length of `s` with every match of `old` replaced, counted before
// anything is built; 128 bits, since (n + 1) * |with| may pass 64.
unsigned __int128 replaced_size(std::string_view s, std::string_view old, std::string_view with) {
  if (old.empty()) return static_cast<unsigned __int128>(scalar_count(s) + 1) * with.size() + s.size();
  unsigned __int128 n = s.size();
  for (size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, at + old.size()))
    n = n - old.size() + with.size();
  return n;
}

Value replace(std::string_view s, std::string_view old, std::string_view with) {
  std::string out;
  if (old.empty()) {
    // Before every scalar and once at the end.
    for (size_t i = 0; i < s.size();) {
      size_t end = next_boundary(s, i);
      out += with;
      out.append(s.substr(i, end - i));
      i = end;
    }
    out += with;
    return Value::str(out);
  }
  size_t start = 0;
  for (size_t at; (at = s.find(old, start)) != std::string_view::npos; start = at + old.size()) {
    out.append(s.substr(start, at - start));
    out += with;
  }
  out.append(s.substr(start));
  return Value::str(out);
}

}  // namespace

bool quick_string_method(Builtin kind, std::string_view s, std::span<const Value> args, Value& out) {
  // Each method's count is the registry's: a call with another count is
  // the general path's to refuse.
  auto str_at = [&](size_t i) { return args.size() > i && args[i].is(ValueTag::Str); };
  auto int_at = [&](size_t i) { return args.size() > i && args[i].is(ValueTag::Int); };
  const size_t count = args.size();
  switch (kind) {
    case Builtin::Scalars:
      if (count != 0) return false;
      out = scalars(s);
      return true;
    case Builtin::StrStartsWith:
      if (count != 1 || !str_at(0)) return false;
      out = Value::from_bool(s.starts_with(args[0].as_str()));
      return true;
    case Builtin::StrEndsWith:
      if (count != 1 || !str_at(0)) return false;
      out = Value::from_bool(s.ends_with(args[0].as_str()));
      return true;
    case Builtin::StrContains:
      if (count != 1 || !str_at(0)) return false;
      out = Value::from_bool(s.find(args[0].as_str()) != std::string_view::npos);
      return true;
    case Builtin::StrIndexOf:
      if (count != 1 || !str_at(0)) return false;
      out = index_option(s, s.find(args[0].as_str()));
      return true;
    case Builtin::StrLastIndexOf:
      // rfind finds the rightmost start, overlapping occurrences included.
      if (count != 1 || !str_at(0)) return false;
      out = index_option(s, s.rfind(args[0].as_str()));
      return true;
    case Builtin::StrCodePointAt:
      if (count != 1 || !int_at(0)) return false;
      out = code_point_at(s, args[0].as_int());
      return true;
    case Builtin::StrTrim:
    case Builtin::StrTrimStart:
    case Builtin::StrTrimEnd:
      if (count != 0) return false;
      out = Value::str(kind == Builtin::StrTrimStart ? trim_start(s)
                       : kind == Builtin::StrTrimEnd ? trim_end(s)
                                                     : trim_end(trim_start(s)));
      return true;
    case Builtin::StrByteLength:
      if (count != 0) return false;
      out = int_value(s.size());
      return true;
    case Builtin::StrSplit:
      if (count != 1 || !str_at(0) || args[0].as_str().empty()) return false;
      out = split(s, args[0].as_str());
      return true;
    case Builtin::StrSlice:
      if (count != 2 || !int_at(1) || !int_at(0)) return false;
      out = slice(s, args[0].as_int(), args[1].as_int());
      return true;
    case Builtin::StrReplace:
      if (count != 2 || !str_at(1) || !str_at(0) || replaced_size(s, args[0].as_str(), args[1].as_str()) > MAX_TEXT_BYTES)
        return false;
      out = replace(s, args[0].as_str(), args[1].as_str());
      return true;
    default: return false;
  }
}

MethodResult call_string_method(MethodCall& c) {
  const std::string_view s = c.recv.as_str();
  if (Value out; quick_string_method(c.kind, s, c.args, out)) return out;
  // What the quick path declines stops here: an argument of another kind
  // (the arguments are checked from the last to the first), an empty
  // separator, a result longer than a text may be.
  switch (c.kind) {
    case Builtin::StrStartsWith: return unexpected(string_arg(c, 0, "`str.startsWith` takes a `string`, found ").error());
    case Builtin::StrEndsWith: return unexpected(string_arg(c, 0, "`str.endsWith` takes a `string`, found ").error());
    case Builtin::StrContains: return unexpected(string_arg(c, 0, "`str.contains` takes a `string`, found ").error());
    case Builtin::StrIndexOf: return unexpected(string_arg(c, 0, "`str.indexOf` takes a `string`, found ").error());
    case Builtin::StrLastIndexOf:
      return unexpected(string_arg(c, 0, "`str.lastIndexOf` takes a `string`, found ").error());
    case Builtin::StrCodePointAt: return unexpected(int_arg(c, 0, "`str.codePointAt` takes an `int`, found ").error());
    case Builtin::StrSplit: {
      auto sep = string_arg(c, 0, "`str.split` takes a `string`, found ");
      if (!sep) return unexpected(std::move(sep).error());
      return unexpected(
          type_guard(c.call_span, "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split"));
    }
    case Builtin::StrSlice: {
      auto end = int_arg(c, 1, "`str.slice` takes `int` bounds, found ");
      if (!end) return unexpected(std::move(end).error());
      return unexpected(int_arg(c, 0, "`str.slice` takes `int` bounds, found ").error());
    }
    case Builtin::StrReplace: {
      auto with = string_arg(c, 1, "`str.replace` takes a `string` replacement, found ");
      if (!with) return unexpected(std::move(with).error());
      auto old = string_arg(c, 0, "`str.replace` takes a `string` needle, found ");
      if (!old) return unexpected(std::move(old).error());
      const unsigned __int128 n = replaced_size(s, *old, *with);
      return unexpected(text_too_long(n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n), c.call_span));
    }
    default: break;
  }
  return unexpected(internal_error("string method without a row", c.call_span));
}

MethodResult call_int_method(MethodCall& c) {
  const int64_t n = c.recv.as_int();
  if (c.kind == Builtin::IntAtLeast) {
    auto min = int_arg(c, 0, "`int.atLeast` takes an `int`, found ");
    if (!min) return unexpected(std::move(min).error());
    return Value::from_int(std::max(n, *min));
  }
  auto max = int_arg(c, 0, "`int.atMost` takes an `int`, found ");
  if (!max) return unexpected(std::move(max).error());
  return Value::from_int(std::min(n, *max));
}

MethodResult call_option_method(MethodCall& c) {
  // okOr: the error argument is required even when the option is Some.
  if (c.recv.is(ValueTag::Some)) return Value::ok(c.recv.inner());
  return Value::err(std::move(c.args[0]));
}

}  // namespace quarn::value::detail
