// Field readers over parsed JSON, the path guards, identities and the text
// writers shared by every command of the bridge.
#include <system_error>

#include "quarn_dravik/installed.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/os_error.h"
#include "quarn_package/package_files.h"

namespace quarn::dravik {

using data::JsonKind;
using data::JsonValue;

namespace {

// Provides the small checks from which the larger validations are built, together with the
// matching text writers. The field readers go through present, so an absent key gets the same
// message everywhere, and then test the JSON kind before reading the value. identity_from combines
// them into an owned Identity, which validate_identity and validate_file_identity compare with
// actual bytes. Paths pass two stages: neutral_path judges the text alone, and checked_path then
// resolves it on disk and compares it with the root.
std::string field_message(std::string_view key, std::string_view what) {
  std::string out = "installed JSON field `";
  out += key;
  out += "` ";
  out += what;
  return out;
}

// Absence is an error here, whereas a key holding null is returned like any other value. The
// pointer refers into `object` and must not outlive it.
Checked<const JsonValue*> present(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (!v) return Checked<const JsonValue*>::err(field_message(key, "is missing"));
  return Checked<const JsonValue*>::ok(v);
}

// Digests are later compared as text, so one spelling is required and uppercase digits are
// refused.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

data::ByteView bytes_of(std::string_view text) {
  return data::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string drift(const Identity& identity) { return "installed identity drift: `" + identity.path + "`"; }

}  // namespace

Checked<std::string_view> text_field(const JsonValue& object, std::string_view key) {
  using R = Checked<std::string_view>;
  auto v = present(object, key);
  if (!v) return R::err(v.error());
  if (v.value()->kind() != JsonKind::String) return R::err(field_message(key, "must be a string"));
  return R::ok(v.value()->as_string());
}

// A wrong kind and a wrong text give different messages, but neither repeats the text that was
// found.
Check expect_text(const JsonValue& object, std::string_view key, std::string_view expected) {
  auto text = text_field(object, key);
  if (!text) return Check::err(text.error());
  if (text.value() != expected) return Check::err(field_message(key, "is incompatible"));
  return Check::ok(true);
}

Check expect_bool(const JsonValue& object, std::string_view key, bool expected) {
  auto v = present(object, key);
  if (!v) return Check::err(v.error());
  if (v.value()->kind() != JsonKind::Bool) return Check::err(field_message(key, "must be bool"));
  if (v.value()->as_bool() != expected) return Check::err(field_message(key, "is incompatible"));
  return Check::ok(true);
}

Checked<int64_t> integer_field(const JsonValue& object, std::string_view key) {
  using R = Checked<int64_t>;
  auto v = present(object, key);
  if (!v) return R::err(v.error());
  if (v.value()->kind() != JsonKind::Number) return R::err(field_message(key, "must be an integer"));
  // A JSON number need not be an integer that fits the result type; number_int gives no value
  // then, and the field is refused instead of rounded.
  auto exact = v.value()->number_int();
  if (!exact) return R::err(field_message(key, "must be an exact integer"));
  return R::ok(*exact);
}

Checked<const JsonValue*> object_field(const JsonValue& object, std::string_view key) { return present(object, key); }

// Hands back the address of `value` itself, so the argument must live as long as the result is
// used; a temporary would leave it dangling.
Checked<const JsonValue*> as_object(const JsonValue& value, std::string_view label) {
  using R = Checked<const JsonValue*>;
  if (value.kind() != JsonKind::Object) return R::err("installed " + std::string(label) + " must be an object");
  return R::ok(&value);
}

Checked<std::span<const JsonValue>> as_array(const JsonValue& value, std::string_view label) {
  using R = Checked<std::span<const JsonValue>>;
  if (value.kind() != JsonKind::Array) return R::err("installed " + std::string(label) + " must be an array");
  return R::ok(value.items());
}

// Equal counts plus the presence of each listed key rule out both gaps and extras, as long as
// `keys` has no repeats. For the keys `schema` and `values`, an object with `schema` and `other`
// has the right count but fails the lookup. Callers establish first that `object` is an object.
Check expect_fields(const JsonValue& object, std::initializer_list<std::string_view> keys, std::string_view label) {
  bool exact = object.members().size() == keys.size();
  for (std::string_view key : keys) exact = exact && object.find(key) != nullptr;
  if (!exact) return Check::err("installed " + std::string(label) + " fields are missing or unknown");
  return Check::ok(true);
}

Check expect_zero_fallbacks(const JsonValue& parent, std::string_view shape, std::string_view nonzero_before,
                            std::string_view nonzero_after) {
  using R = Check;
  auto member = object_field(parent, "forbidden_fallback_counts");
  if (!member) return R::err(member.error());
  auto map = as_object(*member.value(), "fallbacks");
  if (!map) return R::err(map.error());
  // With the size fixed, finding every listed key below leaves no room for an unknown one. If a
  // foreign key replaces a listed one, the size still matches and integer_field reports the listed
  // key as missing.
  if (map.value()->members().size() != std::size(kFallbackKeys)) return R::err(std::string(shape));
  for (std::string_view key : kFallbackKeys) {
    auto count = integer_field(*map.value(), key);
    if (!count) return R::err(count.error());
    if (count.value() != 0)
      return R::err(std::string(nonzero_before) + std::string(key) + std::string(nonzero_after));
  }
  return R::ok(true);
}

// Extra members are not refused. The texts are copied into the Identity, so it does not depend on
// the parsed JSON staying alive.
Checked<Identity> identity_from(const JsonValue& object, std::string_view kind) {
  using R = Checked<Identity>;
  if (auto k = expect_text(object, "identity_kind", kind); !k) return R::err(k.error());
  auto path = text_field(object, "path");
  if (!path) return R::err(path.error());
  std::string shown(path.value());
  if (!neutral_path(shown)) return R::err("identity path is unsafe: `" + shown + "`");
  auto len = integer_field(object, "byte_len");
  if (!len) return R::err(len.error());
  // An empty file cannot be described by an identity. The lower bound also lets the validators
  // cast byte_len to unsigned without a sign test.
  if (len.value() < 1) return R::err("identity `" + shown + "` has an invalid byte length");
  auto digest = text_field(object, "sha256");
  if (!digest) return R::err(digest.error());
  if (!is_lower_hex_digest(digest.value())) return R::err("identity `" + shown + "` has an invalid SHA-256");
  return R::ok(Identity{std::string(kind), std::move(shown), len.value(), std::string(digest.value())});
}

Check validate_identity(const Identity& identity, std::string_view bytes) {
  if (static_cast<uint64_t>(identity.byte_len) != bytes.size() || sha256_hex(bytes) != identity.sha256)
    return Check::err(drift(identity));
  return Check::ok(true);
}

Check validate_file_identity(const Identity& identity, const std::filesystem::path& file, std::string_view read_failure) {
  // Starts as false, so no chunk is hashed until a matching size has been reported. With a wrong
  // size the chunks are skipped and the digest is not computed.
  bool size_matches = false;
  data::Sha256Context hash;
  auto streamed = package::stream_file(
      file, [&](uint64_t size) { size_matches = size == static_cast<uint64_t>(identity.byte_len); },
      [&](std::string_view chunk) {
        if (size_matches) hash.update(bytes_of(chunk));
      });
  // A read failure is reported ahead of any size mismatch, so an unreadable file is not mistaken
  // for a changed one.
  if (!streamed) return Check::err(std::string(read_failure) + ": " + streamed.error());
  if (!size_matches) return Check::err(drift(identity));
  auto digest = hash.finish();
  if (data::bytes_to_hex(digest) != identity.sha256) return Check::err(drift(identity));
  return Check::ok(true);
}

// Names that merely begin with a dot pass; `.` and `..` are refused because they move through the
// tree instead of naming an entry.
bool neutral_component(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\") == std::string_view::npos;
}

bool neutral_path(std::string_view text) {
  if (text.empty() || text.size() > 512 || text[0] == '/' || text.find('\\') != std::string_view::npos) return false;
  // Refuses drive-style prefixes such as `c:x`, which contain no slash and would otherwise pass as
  // a plain component.
  if (text.size() >= 2 && text[1] == ':') return false;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    // Empty pieces fail too. In `lib/` the first piece is `lib`, then start is 4, the end of the
    // text, and the empty rest is refused; `a//b` fails on its middle piece.
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!neutral_component(piece)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Checked<std::filesystem::path> checked_path(const std::filesystem::path& root, std::string_view rel) {
  using R = Checked<std::filesystem::path>;
  std::string shown(rel);
  if (!neutral_path(rel)) return R::err("installed DKQ path is unsafe: `" + shown + "`");
  std::error_code ec;
  // Harmless text can still lead elsewhere through a symbolic link, so links are resolved before
  // the comparison. The target must exist for this to succeed, and `root` must already be
  // canonical or the components would not line up.
  std::filesystem::path resolved = std::filesystem::canonical(root / std::filesystem::path(shown), ec);
  if (ec) return R::err("cannot resolve installed `" + shown + "`: " + diag::os_error_text(ec.value()));
  // Component by component: a sibling named like the root plus a suffix is
  // outside it.
  auto r = root.begin(), p = resolved.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == resolved.end() || *r != *p) return R::err("installed DKQ path escaped its root: `" + shown + "`");
  return R::ok(std::move(resolved));
}

std::string json_string(std::string_view text) {
  std::string out;
  diag::push_json_string(out, text);
  return out;
}

std::string sha256_hex(std::string_view bytes) { return data::bytes_to_hex(data::sha256(bytes_of(bytes))); }

// Key order and the absence of spaces are part of the result, because run_request and host_frame
// embed this text in messages the runner compares byte for byte. The length is written as a bare
// number; the other values go through push_json_string for quoting and escaping.
std::string render_identity(const Identity& identity) {
  std::string out = "{\"identity_kind\":";
  diag::push_json_string(out, identity.identity_kind);
  out += ",\"path\":";
  diag::push_json_string(out, identity.path);
  out += ",\"byte_len\":";
  out += std::to_string(identity.byte_len);
  out += ",\"sha256\":";
  diag::push_json_string(out, identity.sha256);
  out += '}';
  return out;
}

}  // namespace quarn::dravik
