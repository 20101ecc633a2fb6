// The artifact manifest: target labels, the managed-path rule, the exact text
// the committer writes and the reader that validates a manifest's text.
#include <algorithm>
#include <unordered_set>

#include "quarn_build/artifact.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace {

// The table expands from the same list of targets that target_label indexes by enum value, so
// enumerators have to count up from 0 in the order of the labels here. A reordered list would
// change which label a target is written under.
constexpr std::string_view kTargetLabels[] = {
#define ARTIFACT_TARGET(variant, label) label,
#include "quarn_build/artifact_targets.def"
#undef ARTIFACT_TARGET
};

constexpr std::string_view kLanguagePrefix = "quarn-";

}  // namespace

std::string_view target_label(Target target) { return kTargetLabels[static_cast<size_t>(target)]; }

// A linear search that gives the matching table index back as the enum value, the inverse of
// target_label. The match is exact and case-sensitive, and an unknown label gives nullopt, which
// ManifestReader turns into "unknown target".
std::optional<Target> target_from_label(std::string_view label) {
  for (size_t i = 0; i < std::size(kTargetLabels); ++i)
    if (kTargetLabels[i] == label) return static_cast<Target>(i);
  return std::nullopt;
}

File File::text(std::string path, std::string_view text) {
  auto bytes = data::as_bytes(text);
  return File{std::move(path), data::ByteVec(bytes.begin(), bytes.end()), false};
}

File File::binary(std::string_view path, data::ByteVec bytes, bool executable) {
  return File{std::string(path), std::move(bytes), executable};
}

// The result carries its own quotes, which is why write_manifest_text adds none around it. Text
// that is valid UTF-8 is escaped directly; other text is first repaired into a copy, so the JSON
// written stays valid UTF-8 for odd file names too.
std::string json_string(std::string_view text) {
  std::string out;
  if (diag::is_valid_utf8(text)) {
    data::push_json_escaped(out, text);
    return out;
  }
  std::string repaired;
  repaired.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp;
    // A length of 0 means no valid sequence starts at p. Then exactly one byte is skipped and one
    // U+FFFD written, so decoding resumes at the next byte: the bytes 61 FF 62 become "a", U+FFFD,
    // "b".
    size_t n = diag::decode_strict(p, end, cp);
    if (n == 0) {
      diag::append_utf8(repaired, 0xFFFD);
      ++p;
    } else {
      repaired.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  data::push_json_escaped(out, repaired);
  return out;
}

std::string sha256_hex(data::ByteView bytes) {
  std::string out;
  // A SHA-256 digest is 32 bytes and each byte becomes two hex digits, hence 64 characters.
  // is_lower_hex_digest expects this same length.
  out.reserve(64);
  data::bytes_to_hex_into(out, data::sha256(bytes));
  return out;
}

// Returns nullopt when the path is acceptable and the full message when it is not. Both the
// manifest and the journal reader call it, since the paths they accept are later joined to the
// output directory and must not lead out of it.
std::optional<std::string> validate_relative(std::string_view path) {
  // A backslash is refused outright, so `/` is the one separator the loop below has to handle. An
  // embedded NUL would cut the path short once it reached a C file system call.
  if (path.empty() || path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      !diag::is_valid_utf8(path))
    return "invalid managed path `" + std::string(path) + "`";
  auto not_relative = [&] { return "managed path must be repository-relative: `" + std::string(path) + "`"; };
  if (path.front() == '/') return not_relative();
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Empty and "." segments name nothing after the first position, so "a//b", "a/./b" and "a/"
    // pass. In the first position they are not skipped, so "./a" is refused.
    bool ignored = !first && (segment.empty() || segment == ".");
    // The test for a leading dot catches "..", but also hidden names at any depth: ".git/x" and
    // "a/.cargo/b" are both refused. A path this toolchain manages therefore cannot have a
    // component that starts with a dot.
    if (!ignored && (segment.empty() || segment.front() == '.' || segment == "..")) return not_relative();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// Splits into the parts that name something, so "a//b/./" gives "a" and "b". It does not reject
// "..", so callers pass paths that went through validate_relative or come from fixed names. The
// views point into `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!segment.empty() && segment != ".") out.push_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Members come out in a fixed order with fixed spacing, so equal manifests give byte-identical
// text. The reader looks members up by name and does not depend on that order. A member added here
// must also go into kManifestKeys or kFileKeys, or read_manifest_text will refuse the result.
std::string write_manifest_text(const Manifest& m) {
  std::string out = "{\n  \"schema\": ";
  out += json_string(kManifestSchema);
  out += ",\n  \"toolchainVersion\": ";
  out += json_string(m.toolchain_version);
  // The label is one of the fixed language spellings: no escaping needed.
  out += ",\n  \"languageMode\": \"";
  out += kLanguagePrefix;
  out += syntax::as_str(m.language);
  out += "\",\n  \"target\": ";
  out += json_string(target_label(m.target));
  out += ",\n  \"entry\": ";
  out += json_string(m.entry);
  out += ",\n  \"runtimeRequirements\": [";
  for (size_t i = 0; i < m.runtime_requirements.size(); ++i) {
    if (i) out += ", ";
    out += json_string(m.runtime_requirements[i]);
  }
  out += "],\n  \"managedFiles\": [\n";
  for (size_t i = 0; i < m.files.size(); ++i) {
    const ManifestFile& f = m.files[i];
    out += "    {\"path\": ";
    out += json_string(f.path);
    out += ", \"sha256\": ";
    out += json_string(f.sha256);
    out += ", \"bytes\": ";
    out += std::to_string(f.bytes);
    out += ", \"executable\": ";
    out += f.executable ? "true" : "false";
    // JSON allows no trailing comma, so the last entry closes without one: of three files, entries
    // 0 and 1 end in "}," and entry 2 in "}". With no files the loop is skipped and the array
    // holds only white space.
    out += i + 1 < m.files.size() ? "},\n" : "}\n";
  }
  out += "  ],\n  \"invocation\": ";
  out += json_string(m.invocation);
  out += "\n}\n";
  return out;
}

namespace {

constexpr std::string_view kManifestKeys[] = {"schema", "toolchainVersion", "languageMode", "target",
                                              "entry",  "runtimeRequirements", "managedFiles", "invocation"};
constexpr std::string_view kFileKeys[] = {"path", "sha256", "bytes", "executable"};

// Compares the count first and then looks up every member's name, so an extra, unknown or absent
// name fails. With distinct member names, equal counts leave no key missing, and the readers rely
// on this when they dereference find() without a null check.
bool has_exactly(const data::JsonValue& object, std::span<const std::string_view> keys) {
  auto members = object.members();
  if (members.size() != keys.size()) return false;
  return std::all_of(members.begin(), members.end(), [&](const data::JsonMember& m) {
    return std::find(keys.begin(), keys.end(), m.key()) != keys.end();
  });
}

bool is_lower_hex_digest(std::string_view text) {
  // Upper-case digits are refused because verify_managed_file compares digests as text, and
  // sha256_hex has to produce the same spelling.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Reads the checks of one manifest in their fixed order; the first failure
// is the message.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view manifest_path) : manifest_path_(manifest_path) {}

  data::Result<ManifestReading, std::string> read(std::string_view text) {
    using R = data::Result<ManifestReading, std::string>;
    auto parsed = data::json_parse(text);
    if (!parsed) return R::err(invalid(data::debug_text(parsed.error())));
    // The string views taken below are read out of this parsed tree, so it must stay alive until
    // each value has been copied into the manifest's own strings.
    const data::JsonValue& root = parsed.value();
    if (root.kind() != data::JsonKind::Object) return R::err(invalid("root must be an object"));
    if (!has_exactly(root, kManifestKeys)) return R::err(invalid("unknown or missing field"));

    ManifestReading reading;
    Manifest& m = reading.manifest;
    std::string_view text_value;
    if (!string_member(root, "schema", text_value)) return R::err(error_);
    if (text_value != kManifestSchema) return R::err(invalid("unsupported schema"));

    std::string_view mode;
    // The mode is only parsed here and judged together with the version below. With a bad mode and
    // a numeric toolchainVersion, the message is therefore about toolchainVersion not being a
    // string.
    if (!string_member(root, "languageMode", mode)) return R::err(error_);
    std::optional<syntax::LangVersion> language;
    // "quarn-" is stripped before parsing, mirroring the writer, which puts it in front of the
    // language's spelling. Without the prefix `language` stays empty and the identity check fails.
    if (mode.starts_with(kLanguagePrefix)) language = syntax::parse_selectable(mode.substr(kLanguagePrefix.size()));
    if (!string_member(root, "toolchainVersion", text_value)) return R::err(error_);
    if (text_value.empty() || !language) return R::err(invalid("invalid artifact identity"));
    m.toolchain_version = text_value;
    m.language = *language;

    if (!string_member(root, "entry", text_value)) return R::err(error_);
    if (text_value.empty()) return R::err(invalid("invalid artifact identity"));
    m.entry = text_value;
    if (!string_member(root, "invocation", text_value)) return R::err(error_);
    if (text_value.empty()) return R::err(invalid("invalid artifact identity"));
    m.invocation = text_value;

    if (!string_member(root, "target", text_value)) return R::err(error_);
    auto target = target_from_label(text_value);
    if (!target) return R::err(invalid("unknown target"));
    m.target = *target;

    const data::JsonValue& requirements = *root.find("runtimeRequirements");
    if (requirements.kind() != data::JsonKind::Array) return R::err(invalid("runtimeRequirements must be an array"));
    for (const data::JsonValue& item : requirements.items()) {
      if (item.kind() != data::JsonKind::String) return R::err(invalid("runtime requirement must be a string"));
      m.runtime_requirements.emplace_back(item.as_string());
    }

    const data::JsonValue& files = *root.find("managedFiles");
    if (files.kind() != data::JsonKind::Array) return R::err(invalid("`managedFiles` must be an array"));
    std::unordered_set<std::string_view> seen;
    for (const data::JsonValue& item : files.items()) {
      ManifestFile file;
      // A bad file entry does not fail the read. The entries before it stay in m.files, the error
      // goes into file_error and the loop stops, so Destination::open can check those earlier
      // files on disk before it reports this error.
      if (auto error = read_file(item, seen, file)) {
        reading.file_error = std::move(error);
        break;
      }
      m.files.push_back(std::move(file));
    }
    return R::ok(std::move(reading));
  }

 private:
  std::string invalid(std::string_view text) const {
    return diag::str_cat({"invalid `", manifest_path_, "`: ", text});
  }

  // On failure it leaves the message in error_ for the caller to return and does not touch `out`.
  // A missing member and one of another kind give the same message.
  bool string_member(const data::JsonValue& object, std::string_view key, std::string_view& out) {
    const data::JsonValue* v = object.find(key);
    if (!v || v->kind() != data::JsonKind::String) {
      error_ = invalid(diag::str_cat({"`", key, "` must be a string"}));
      return false;
    }
    out = v->as_string();
    return true;
  }

  std::optional<std::string> read_file(const data::JsonValue& item, std::unordered_set<std::string_view>& seen,
                                       ManifestFile& file) {
    if (item.kind() != data::JsonKind::Object) return invalid("managed file must be an object");
    if (!has_exactly(item, kFileKeys)) return invalid("managed file has unknown or missing field");
    auto string_field = [&](std::string_view key, std::string_view& out) -> std::optional<std::string> {
      const data::JsonValue& v = *item.find(key);
      if (v.kind() != data::JsonKind::String) return invalid(diag::str_cat({"managed file `", key, "` must be a string"}));
      out = v.as_string();
      return std::nullopt;
    };
    std::string_view path, digest;
    if (auto error = string_field("path", path)) return error;
    // This message is returned as it stands, without the "invalid `manifest`" prefix that the
    // other failures of this method get.
    if (auto error = validate_relative(path)) return error;
    // insert reports false when the same path text was already listed, so a file cannot be
    // recorded twice with different digests.
    if (!seen.insert(path).second) return invalid("duplicate managed file");
    if (auto error = string_field("sha256", digest)) return error;
    if (!is_lower_hex_digest(digest)) return invalid("malformed sha256");
    const data::JsonValue& bytes = *item.find("bytes");
    if (bytes.kind() != data::JsonKind::Number) return invalid("bytes must be a number");
    auto count = bytes.number_int();
    // Numbers that number_int cannot give as an integer stop here, and negative ones on the next
    // line, so the later cast to uint64_t cannot change the value.
    if (!count) return invalid("bytes must be integral");
    if (*count < 0) return invalid("bytes out of range");
    const data::JsonValue& executable = *item.find("executable");
    if (executable.kind() != data::JsonKind::Bool) return invalid("executable must be a boolean");
    // The entry is filled only after all checks have passed, so a failed call leaves `file` as it
    // was. These assignments also copy the text out of the parsed tree.
    file.path = path;
    file.sha256 = digest;
    file.bytes = static_cast<uint64_t>(*count);
    file.executable = executable.as_bool();
    return std::nullopt;
  }

  // Held as a view, so the caller's path text must outlive the reader. read_manifest_text keeps to
  // this by using the reader only within a single expression.
  std::string_view manifest_path_;
  std::string error_;
};

}  // namespace

data::Result<ManifestReading, std::string> read_manifest_text(std::string_view text, std::string_view manifest_path) {
  return ManifestReader(manifest_path).read(text);
}

// Layout and comma rule match the manifest writer. The paths are written in the order given, and
// read_journal_text returns them in that same order.
std::string write_journal_text(const std::vector<std::string>& paths) {
  std::string out = "{\n  \"schema\": ";
  out += json_string(kJournalSchema);
  out += ",\n  \"paths\": [\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    out += "    ";
    out += json_string(paths[i]);
    out += i + 1 < paths.size() ? ",\n" : "\n";
  }
  out += "  ]\n}\n";
  return out;
}

data::Result<std::vector<std::string>, std::string> read_journal_text(std::string_view text,
                                                                      std::string_view journal_path) {
  using R = data::Result<std::vector<std::string>, std::string>;
  auto invalid = [&](std::string_view why) { return R::err("invalid `" + std::string(journal_path) + "`: " + std::string(why)); };
  auto parsed = data::json_parse(text);
  if (!parsed) return invalid(data::debug_text(parsed.error()));
  const data::JsonValue& root = parsed.value();
  const data::JsonValue* schema = root.find("schema");
  const data::JsonValue* paths = root.find("paths");
  // Exactly two members, with both names found, leaves no room for an unknown one, so this does
  // the work that has_exactly does for manifests.
  if (root.kind() != data::JsonKind::Object || root.members().size() != 2 || !schema ||
      schema->as_string() != kJournalSchema || !paths || paths->kind() != data::JsonKind::Array)
    return invalid("not an install journal");
  std::vector<std::string> out;
  for (const data::JsonValue& item : paths->items()) {
    if (item.kind() != data::JsonKind::String) return invalid("journal path must be a string");
    // Journal paths become files the next commit owns, so they meet the same rule as managed
    // paths. One bad path fails the whole journal, and no partial list is returned.
    if (auto error = validate_relative(item.as_string())) return R::err(std::move(*error));
    out.emplace_back(item.as_string());
  }
  return R::ok(std::move(out));
}

}  // namespace quarn::build
