// The `$`-rooted place texts that the JSON encoder, the typed decoder and the
// value envelope build as they descend: one buffer that grows by a step on
// entering a child and shrinks back on leaving it.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_value/value.h"

namespace quarn::value::detail {

// Restores the path to its length at construction when it goes out of scope.
struct PathMark {
  std::string& path;
  size_t len;
  explicit PathMark(std::string& p) : path(p), len(p.size()) {}
  ~PathMark() { path.resize(len); }
  PathMark(const PathMark&) = delete;
  PathMark& operator=(const PathMark&) = delete;
};

template <std::integral I>
void push_decimal(std::string& out, I n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Appends `{step}[{i}]`.
inline void push_index(std::string& path, std::string_view step, size_t i) {
  path += step;
  path += '[';
  push_decimal(path, i);
  path += ']';
}

// Writes `[`, the items separated by `,`, then `]`; item i is written by
// `write(item, out, path, depth + 1)` at the path `{path}{step}[i]`. The
// first failure is returned at once.
template <class Write>
std::optional<std::string> write_items(std::span<const Value> items, std::string& out, std::string& path,
                                       uint32_t depth, std::string_view step, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    PathMark mark(path);
    push_index(path, step, i);
    if (auto e = write(items[i], out, path, depth + 1)) return e;
  }
  out += ']';
  return std::nullopt;
}

}  // namespace quarn::value::detail
