// The shared lookups and validators of the package readers.
#include "quarn_package/manifest_rules.h"

#include <algorithm>

#include "quarn_diag/utf8.h"

namespace quarn::package {
namespace {

// The zero-width space U+200B is left out: the range ends at 0x200A, so a text holding only that
// character does not count as blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Plain range tests keep the locale out of it, and every byte of a multi-byte UTF-8 character
// fails all three, so the validators built on this accept ASCII only.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// An empty text is blank too, because the loop never runs; callers rely on that to refuse empty
// and white-space-only values with one test. The loop ends only because `decode_at` moves `pos`
// past the character it decodes.
bool is_blank(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(diag::decode_at(text, pos))) return false;
  }
  return true;
}

// Three outcomes have to be told apart: an error for a value of another kind, success holding null
// for an absent key, and success holding the table. Testing the result alone does not show that a
// table is there.
PackageResult<const TomlValue*> optional_table(const TomlValue* table, std::string_view key) {
  const TomlValue* v = table ? table->find(key) : nullptr;
  if (!v) return PackageResult<const TomlValue*>::ok(nullptr);
  if (v->kind() != data::TomlKind::Table)
    return PackageResult<const TomlValue*>::err(package_error(cat({"`", key, "` must be a table"})));
  return PackageResult<const TomlValue*>::ok(v);
}

PackageResult<const TomlValue*> required_table(const TomlValue* table, std::string_view key, std::string_view ctx) {
  auto r = optional_table(table, key);
  // Only a successful null becomes the "missing" error; a wrong-kind error from `optional_table`
  // passes through with its own message.
  if (r && !r.value())
    return PackageResult<const TomlValue*>::err(package_error(cat({ctx, ": missing `[", key, "]`"})));
  return r;
}

PackageResult<std::optional<std::string>> optional_string(const TomlValue* table, std::string_view key,
                                                          std::string_view ctx) {
  using R = PackageResult<std::optional<std::string>>;
  const TomlValue* v = table ? table->find(key) : nullptr;
  if (!v) return R::ok(std::nullopt);
  if (v->kind() != data::TomlKind::String) return R::err(package_error(cat({ctx, ".", key, " must be a string"})));
  // An empty string counts as present and is returned as such; a caller that needs visible text
  // tests it with `is_blank`.
  return R::ok(std::string(v->as_string()));
}

PackageResult<std::string> required_string(const TomlValue* table, std::string_view key, std::string_view ctx) {
  using R = PackageResult<std::string>;
  auto r = optional_string(table, key, ctx);
  if (!r) return R::err(r.error());
  if (!r.value()) return R::err(package_error(cat({ctx, ": missing `", key, "`"})));
  return R::ok(std::move(*r.value()));
}

// An absent key gives nullopt and `[]` gives an empty vector, so a caller can tell the two apart.
// The first item that is not a string fails the whole list, and nothing read before it is handed
// back.
PackageResult<std::optional<std::vector<std::string>>> optional_string_array(const TomlValue* table,
                                                                             std::string_view key,
                                                                             std::string_view ctx) {
  using R = PackageResult<std::optional<std::vector<std::string>>>;
  const TomlValue* v = table ? table->find(key) : nullptr;
  if (!v) return R::ok(std::nullopt);
  if (v->kind() != data::TomlKind::Array)
    return R::err(package_error(cat({ctx, ".", key, " must be an array of strings"})));
  std::vector<std::string> out;
  out.reserve(v->items().size());
  for (const TomlValue& item : v->items()) {
    if (item.kind() != data::TomlKind::String)
      return R::err(package_error(cat({ctx, ".", key, " must contain only strings"})));
    out.emplace_back(item.as_string());
  }
  return R::ok(std::move(out));
}

PackageStatus reject_unknown_keys(const TomlValue* table, std::string_view ctx,
                                  std::initializer_list<std::string_view> allowed) {
  if (!table) return std::nullopt;
  for (const auto& [key, value] : table->entries()) {  // byte order
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return package_error(cat({ctx, ": unknown key `", key, "`"}));
  }
  return std::nullopt;
}

PackageStatus validate_package_name(std::string_view name) {
  // `all_of` is true for an empty range, so emptiness needs its own test. The first character has
  // no rule of its own: `9-lives` and `-x` both pass.
  bool ok = !name.empty() && std::all_of(name.begin(), name.end(),
                                         [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
  if (ok) return std::nullopt;
  return package_error(cat({"package/dependency name `", name, "` must contain only ASCII letters, digits, `_`, or `-`"}));
}

PackageStatus validate_package_version(std::string_view ctx, std::string_view version) {
  // This goes first because an empty version would pass the character loop below, and one made of
  // spaces would get the character message instead of the clearer one.
  if (is_blank(version)) return package_error(cat({ctx, " must be non-empty"}));
  // Only the character set is checked, not a version scheme: `1.2.0-rc+7` passes, and so does
  // `latest`.
  for (char c : version) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-' && c != '+')
      return package_error(cat({ctx, " must contain only ASCII letters, digits, `.`, `_`, `-`, or `+`"}));
  }
  return std::nullopt;
}

PackageStatus validate_sha256_hash(std::string_view ctx, std::string_view text) {
  if (!text.starts_with("sha256:")) return package_error(cat({ctx, " must start with `sha256:`"}));
  // 71 is the 7 characters of `sha256:` plus 64 hex digits. The prefix test above guarantees that
  // `begin() + 7` lies within the text. Both letter cases pass and the text is not rewritten, so
  // two spellings of one digest can both be valid.
  bool ok = text.size() == 71 && std::all_of(text.begin() + 7, text.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
  if (ok) return std::nullopt;
  return package_error(cat({ctx, " must be a 64-hex SHA-256 digest"}));
}

// Splits at slashes, drops empty and `.` segments and joins the rest with single slashes:
// `.\a//b/./c/` becomes `a/b/c`. The file system is not consulted, so the path need not exist.
PackageResult<std::string> normalize_project_path(std::string_view ctx, std::string_view text) {
  using R = PackageResult<std::string>;
  std::string slashed(text);
  // This must come before the tests below: it lets `\x` be caught as absolute and `a\..\b` as
  // holding a parent segment.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (is_blank(slashed)) return R::err(package_error(cat({ctx, " must be non-empty"})));
  // `front()` needs a non-empty string, which the blank test above ensures.
  if (slashed.front() == '/') return R::err(package_error(cat({ctx, " must be relative"})));
  // The kept segments are views into `slashed`, which must stay unchanged until `out` has been
  // built.
  std::vector<std::string_view> kept;
  std::string_view rest = slashed;
  bool parent = false;
  while (true) {
    size_t cut = rest.find('/');
    std::string_view seg = rest.substr(0, cut);
    // Parent segments are refused, not resolved, so `a/../b` fails even though it would stay
    // inside the project.
    if (seg == "..") parent = true;
    if (!seg.empty() && seg != ".") kept.push_back(seg);
    // The test follows the push so that the last segment, which has no slash after it, is still
    // kept.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (parent) return R::err(package_error(cat({ctx, " must not contain parent (`..`) segments"})));
  // Reached by texts such as `.` or `./`, which are not blank but leave no segment.
  if (kept.empty()) return R::err(package_error(cat({ctx, " must name a path"})));
  std::string out;
  for (std::string_view seg : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return R::ok(std::move(out));
}

bool is_identifier(std::string_view text) {
  // `front()` on an empty view is undefined, so this test has to come first.
  if (text.empty()) return false;
  char first = text.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

PackageStatus validate_module_identity(std::string_view ctx, std::string_view module) {
  std::vector<std::string_view> segments;
  std::string_view rest = module;
  // Keeps empty pieces, unlike the path splitter: `a..b` gives `a`, an empty segment and `b`, and
  // an empty module gives one empty segment, so the next loop refuses both.
  while (true) {
    size_t cut = rest.find('.');
    segments.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // A pass of its own, so a malformed shape is reported before a bad segment: `1a..b` gets the
  // message about the dotted identity, not the one about `1a`.
  for (std::string_view seg : segments) {
    if (seg.empty()) return package_error(cat({ctx, " `", module, "` must be a dotted Quarn module identity"}));
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (!is_identifier(seg))
      return package_error(cat({ctx, " segment `", seg, "` `", seg,
                                "` must be a Quarn identifier using ASCII letters, digits, or `_`"}));
    // Only the root is reserved, and the comparison is case-sensitive: `std.io` is refused, while
    // `app.std` and `Std.io` pass.
    if (i == 0 && (seg == "quarn" || seg == "std"))
      return package_error(cat({ctx, " root `", seg, "` is reserved for built-in modules"}));
  }
  return std::nullopt;
}

}  // namespace quarn::package
