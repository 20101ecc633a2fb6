// The `Cli` natives over a snapshot of the argument list.
#include "quarn_value/cli_natives.h"

#include <string_view>
#include <vector>

#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;
// Views into the strings of a snapshot the caller keeps alive.
using Args = std::vector<std::string_view>;

// Answers questions about options and positionals by walking the argument array afresh on each
// call. The array is first copied and checked to hold only strings; the views used afterwards
// point into that copy, so the list must outlive them, and results are turned into values before
// it goes. Option lookups share one scan, while flags and positionals walk the texts themselves.
// All walks treat `--` as the end of the options.
struct ArgList {
  std::vector<Value> snapshot;
  Args texts;
};

Expected<ArgList, RtError> cli_args_arg(const Value& v, std::string_view name, Span span) {
  if (!v.is(ValueTag::Array))
    return unexpected(detail::type_guard(span, "`Cli.", name, "` takes `Array<string>`, found `", v.kind(), "`"));
  ArgList list{v.array_items(), {}};
  list.texts.reserve(list.snapshot.size());
  for (const Value& item : list.snapshot) {
    if (!item.is(ValueTag::Str))
      return unexpected(detail::type_guard(span, "`Cli.", name, "` takes `Array<string>`; found `", item.kind(), "`"));
    list.texts.push_back(item.as_str());
  }
  // Moving a vector leaves its elements where they are, so the views stay valid in the returned
  // list.
  return list;
}

// A next argument that a separate option may take as its value.
bool takes_as_value(std::string_view next) { return !next.starts_with('-') || next == "-"; }

std::vector<std::string_view> cli_option_values(const Args& args, std::string_view name) {
  std::vector<std::string_view> values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") break;
    // The character right after the name must be `=`, so `--out` does not match `--output=x`. The
    // size test keeps that index in range. Only the first `=` splits: `--out=a=b` gives `a=b`, and
    // `--out=` gives an empty value.
    if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
      values.push_back(a.substr(name.size() + 1));
    } else if (a == name && i + 1 < args.size() && takes_as_value(args[i + 1])) {
      // Advancing past the value keeps it from being read as an option itself. A name that is
      // last, or followed by something like `-5`, adds no value; `--out=-5` does.
      values.push_back(args[++i]);
    }
  }
  return values;
}

Expected<std::vector<std::string_view>, RtError> scan(const ArgList& list, const Value& name, std::string_view native,
                                                      Span span) {
  auto n = stdlib_string_arg(name, "Cli", native, "name", span);
  if (!n) return unexpected(std::move(n).error());
  return cli_option_values(list.texts, *n);
}

}  // namespace

Result builtin_cli_has_flag(const Value& args, const Value& name, Span span) {
  auto list = cli_args_arg(args, "hasFlag", span);
  if (!list) return unexpected(std::move(list).error());
  auto n = stdlib_string_arg(name, "Cli", "hasFlag", "name", span);
  if (!n) return unexpected(std::move(n).error());
  for (std::string_view a : list->texts) {
    if (a == "--") break;
    // Only the exact text counts, so `--v=1` does not set the flag `--v`.
    if (a == *n) return Value::from_bool(true);
  }
  return Value::from_bool(false);
}

Result builtin_cli_option(const Value& args, const Value& name, Span span) {
  auto list = cli_args_arg(args, "option", span);
  if (!list) return unexpected(std::move(list).error());
  auto values = scan(*list, name, "option", span);
  if (!values) return unexpected(std::move(values).error());
  if (values->empty()) return Value::none();
  // The first occurrence wins when an option is repeated.
  return Value::some(Value::str(values->front()));
}

Result builtin_cli_options(const Value& args, const Value& name, Span span) {
  auto list = cli_args_arg(args, "options", span);
  if (!list) return unexpected(std::move(list).error());
  auto values = scan(*list, name, "options", span);
  if (!values) return unexpected(std::move(values).error());
  std::vector<Value> out;
  out.reserve(values->size());
  for (std::string_view v : *values) out.push_back(Value::str(v));
  return Value::array(std::move(out));
}

Result builtin_cli_positionals(const Value& args, Span span) {
  auto list = cli_args_arg(args, "positionals", span);
  if (!list) return unexpected(std::move(list).error());
  const Args& a = list->texts;
  std::vector<Value> out;
  bool options_over = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (options_over) {
      out.push_back(Value::str(a[i]));
    } else if (a[i] == "--") {
      // Only the first `--` is dropped: `a -- -- -x` gives `a`, `--` and `-x`.
      options_over = true;
    } else if (a[i].starts_with('-') && a[i] != "-") {
      // Any option may take the next argument as its value: the native does
      // not know which options are flags.
      if (a[i].find('=') == std::string_view::npos && i + 1 < a.size() && takes_as_value(a[i + 1])) ++i;
    } else {
      // With `-v in.txt out.txt` only `out.txt` gets here, since `in.txt` is skipped as a possible
      // value of `-v`. A lone `-` counts as positional unless an option before it took it.
      out.push_back(Value::str(a[i]));
    }
  }
  return Value::array(std::move(out));
}

}  // namespace quarn::value
