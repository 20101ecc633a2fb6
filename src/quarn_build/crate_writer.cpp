// The crate writer. Every file is written whole (created or truncated,
// never through a symbolic link at its own name), so writing the same crate
// twice gives the same bytes; `vendor/` is rebuilt from nothing each time.
#include "quarn_build/crate_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <array>

#include "quarn_build/artifact_fs.h"
#include "quarn_build/runtime_sources.h"
#include "quarn_build/service_archive.h"
#include "quarn_build/template_slots.h"
#include "quarn_build_embedded.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirMode = 0777;  // before the umask

// A file of the crate: created or truncated in a workspace, replaced
// atomically in the user's directory.
std::optional<std::string> write_file(const fs::path& path, std::string_view bytes, CrateHome home) {
  if (home == CrateHome::UserDirectory) return replace_file(path, bytes);
  return overwrite_file(path, bytes);
}

// `vendor/` is made anew each time, so its files are always new ones.
std::optional<std::string> write_with_parents(const fs::path& path, std::string_view bytes) {
  if (auto error = make_directories(path.parent_path(), kDirMode)) return error;
  return overwrite_file(path, bytes);
}

// The libraries a crate's `vendor/crates/` may hold: the carried ones and the
// HTTP host of service crates.
constexpr std::array<std::string_view, 6> kVendoredLibraries = {
    "quarn_diag", "quarn_syntax", "quarn_value", "quarn_rt", "quarn_host_native", "quarn_host_http"};

bool is_real_directory(const fs::path& path) {
  auto st = lstat_path(path);
  return st && S_ISDIR(st.value().st_mode);
}

// Whether `vendor/` holds only what a crate writer puts there: `Cargo.toml`,
// `crates/` with the carried libraries, `registry/`. The old tree is deleted
// whole, so anything else there (a package root's own vendored dependencies)
// must make the writer stop instead.
bool vendor_is_ours(const fs::path& vendor) {
  auto st = lstat_path(vendor);
  if (!st) return is_missing(st.error());
  if (!S_ISDIR(st.value().st_mode)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(vendor, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "Cargo.toml") {
      auto file = lstat_path(it->path());
      if (!file || !S_ISREG(file.value().st_mode)) return false;
    } else if (name == "registry") {
      if (!is_real_directory(it->path())) return false;
    } else if (name == "crates") {
      if (!is_real_directory(it->path())) return false;
      std::error_code inner;
      for (fs::directory_iterator lib(it->path(), inner), stop; !inner && lib != stop; lib.increment(inner)) {
        const std::string library = lib->path().filename().string();
        bool known = false;
        for (std::string_view k : kVendoredLibraries) known = known || library == k;
        if (!known || !is_real_directory(lib->path())) return false;
      }
      if (inner) return false;
    } else {
      return false;
    }
  }
  return !ec;
}

// The files an emitted crate holds at its top and in `src/`, besides
// `vendor/` and cargo's `target/`.
constexpr std::array<std::string_view, 8> kTopFiles = {"Cargo.toml",      "Cargo.lock", "rust-toolchain.toml",
                                                       "LICENSE-RUNTIME", "NOTICE",     "GENERATED-OUTPUT-NOTICE.txt",
                                                       "quarn-cargo-lock.log", "quarn-cargo-build.log"};
constexpr std::array<std::string_view, 2> kSourceFiles = {"emitted.rs", "main.rs"};

template <size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A temporary an interrupted replacement of one of `names` left, or the
// writability probe of the cargo environment.
template <size_t N>
bool own_leftover(std::string_view name, const std::array<std::string_view, N>& names) {
  return name.starts_with(".quarn-write-probe-") || is_replacement_leftover(name, names);
}

// The entries of a directory (without "." and ".."), or the error text.
quarn::data::Result<std::vector<std::string>, std::string> entries_of(const fs::path& dir) {
  using R = quarn::data::Result<std::vector<std::string>, std::string>;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return R::err("cannot inspect " + quoted(dir) + ": " + os_error_text(ec.value()));
  std::sort(names.begin(), names.end());
  return R::ok(std::move(names));
}

std::string not_ours(const fs::path& path) { return quoted(path) + " was not written by quarn"; }

// Why `path` cannot be a file of the crate: a symbolic link, or not a
// regular file.
std::optional<std::string> not_a_crate_file(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) return "cannot inspect " + quoted(path) + ": " + os_error_text(st.error());
  if (S_ISLNK(st.value().st_mode)) return quoted(path) + " is a symbolic link; refusing to follow it";
  if (!S_ISREG(st.value().st_mode)) return not_ours(path);
  return std::nullopt;
}

std::optional<std::string> not_a_real_directory(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) return "cannot inspect " + quoted(path) + ": " + os_error_text(st.error());
  if (S_ISLNK(st.value().st_mode)) return quoted(path) + " is a symbolic link; refusing to follow it";
  if (!S_ISDIR(st.value().st_mode)) return not_ours(path);
  return std::nullopt;
}

// The published packages of the carried archive, as cargo's directory
// source reads them. The whole archive is read before the first file is
// written, so a damaged one writes nothing.
std::optional<std::string> unpack_service_archive(const fs::path& registry) {
  auto archive = carried_service_archive();
  if (const std::string* error = std::get_if<std::string>(&archive))
    return "cannot read the service packages this toolchain carries: " + *error;
  auto read = read_service_archive(std::get<std::string_view>(archive), carried_service_archive_entries());
  if (const std::string* error = std::get_if<std::string>(&read)) return *error;
  fs::path made;  // the last directory made: files come grouped by directory
  for (const ServiceArchiveEntry& entry : std::get<std::vector<ServiceArchiveEntry>>(read)) {
    const fs::path path = registry / entry.path;
    if (path.parent_path() != made) {
      if (auto error = make_directories(path.parent_path(), kDirMode)) return error;
      made = path.parent_path();
    }
    if (auto error = overwrite_file(path, entry.data)) return error;
  }
  return std::nullopt;
}

constexpr std::string_view kServiceCargoConfig =
    "[source.crates-io]\n"
    "replace-with = \"quarn-http-service-vendor\"\n"
    "\n"
    "[source.quarn-http-service-vendor]\n"
    "directory = \"vendor/registry\"\n";

void append_hex(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  out += "\\u{" + digits + "}";
}

// Code points Rust's debug format writes as `\u{...}`: controls, format
// characters, separators other than the space, private use and the
// noncharacters U+FFFE and U+FFFF. (Rust also escapes unassigned code points
// and combining marks; written as they are they still denote the same text.)
bool escaped_code_point(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kEscaped[] = {
      {0x00, 0x1F},       {0x7F, 0x9F},       {0xA0, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},
      {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kEscaped)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

std::string host_init(const std::optional<PackageRuntime>& package) {
  if (!package) return "quarn_host_native::NativeHost::new()";
  std::string block = "{\n";
  block +=
      "    let runtime_root = match std::env::current_dir() { Ok(dir) => dir, Err(error) => { "
      "eprintln!(\"cannot determine application runtime directory: {error}\"); return ExitCode::FAILURE; } };\n";
  block += "    let fs_read_roots = " + rust_string_vec_literal(package->read_roots) + ";\n";
  block += "    let fs_write_roots = " + rust_string_vec_literal(package->write_roots) + ";\n";
  block += "    let extern_sandbox_policies = " + rust_extern_sandbox_policy_vec_literal(package->policies) + ";\n";
  block += "    let extern_replay = quarn_rt::ExternReplayStore::parse_jsonl_with_policies(" +
           rust_string_literal(package->replay_text) +
           ", &extern_sandbox_policies).expect(\"embedded extern replay fixture was validated before emit\");\n";
  block +=
      "    quarn_host_native::NativeHost::with_fs_capabilities(&runtime_root, &fs_read_roots, &fs_write_roots)"
      ".with_extern_replay(extern_replay)\n}";
  return block;
}

}  // namespace

std::optional<std::string> expand_vendor(const fs::path& dir, CrateVariant variant) {
  const fs::path vendor = dir / "vendor";
  auto removed = remove_tree(vendor);
  if (!removed) return removed.error();
  for (const RuntimeSource& row : runtime_sources())
    if (auto error = write_with_parents(vendor / "crates" / row.path, row.text)) return error;
  if (variant == CrateVariant::Native) return overwrite_file(vendor / "Cargo.toml", data::crate_vendor_cargo_toml());
  const fs::path host = vendor / "crates" / "quarn_host_http";
  if (auto error = write_with_parents(host / "Cargo.toml", data::host_http_cargo_toml())) return error;
  if (auto error = write_with_parents(host / "src" / "lib.rs", data::host_http_lib_rs())) return error;
  if (auto error = unpack_service_archive(vendor / "registry")) return error;
  if (auto error = write_with_parents(dir / ".cargo" / "config.toml", kServiceCargoConfig)) return error;
  return overwrite_file(vendor / "Cargo.toml", data::service_vendor_cargo_toml());
}

std::string_view toolchain_file_text() { return data::crate_rust_toolchain_toml(); }

std::optional<std::string> toolchain_pin(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
      return s;
    };
    line = trim(line);
    if (!line.starts_with("channel")) continue;
    line = trim(line.substr(7));
    if (!line.starts_with('=')) continue;
    line = trim(line.substr(1));
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    size_t quote = line.find('"');
    if (quote == std::string_view::npos) continue;
    return std::string(line.substr(0, quote));
  }
  return std::nullopt;
}

std::string rust_string_literal(std::string_view bytes) {
  const std::string text = diag::to_text_lossy(bytes);
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t cp = diag::decode_at(text, at);
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (escaped_code_point(cp)) append_hex(out, cp);
        else out.append(text, start, at - start);
    }
  }
  return out + "\"";
}

std::string rust_string_vec_literal(const std::vector<std::string>& items) {
  if (items.empty()) return "Vec::<String>::new()";
  std::string out = "vec![";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "String::from(" + rust_string_literal(items[i]) + ")";
  }
  return out + "]";
}

std::string rust_extern_sandbox_policy_vec_literal(const std::vector<value::ExternSandboxPolicy>& policies) {
  if (policies.empty()) return "Vec::<quarn_rt::ExternSandboxPolicy>::new()";
  const auto number = [](const std::optional<uint64_t>& n) {
    return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
  };
  std::string out = "vec![";
  for (size_t i = 0; i < policies.size(); ++i) {
    const value::ExternSandboxPolicy& p = policies[i];
    if (i) out += ", ";
    // The runtime's constructor takes borrowed text, so the artifact path is
    // a plain literal.
    out += "quarn_rt::ExternSandboxPolicy::new(" + rust_string_literal(p.module) + ", " +
           (p.kind == value::ExternSandboxKind::Wasm ? "quarn_rt::ExternSandboxKind::Wasm"
                                                     : "quarn_rt::ExternSandboxKind::Replay") +
           ", " + (p.artifact_path ? "Some(" + rust_string_literal(*p.artifact_path) + ")" : std::string("None")) +
           ", " + number(p.fuel) + ", " + number(p.memory_bytes) + ")";
  }
  return out + "]";
}

std::string crate_main_text(const std::optional<PackageRuntime>& package) {
  return fill_template_slots(data::crate_main_rs(),
                             {{"__HOST_INIT__", host_init(package)}, {"__MEMORY_RESERVE__", std::string(crate_memory_reserve_text())}});
}

std::string_view crate_memory_reserve_text() { return data::crate_memory_reserve_rs(); }

std::optional<std::string> write_source_distribution_notices(const fs::path& dir, CrateHome home) {
  if (auto error = write_file(dir / "LICENSE-RUNTIME", data::license_txt(), home)) return error;
  if (auto error = write_file(dir / "NOTICE", data::notice_txt(), home)) return error;
  return write_file(dir / "GENERATED-OUTPUT-NOTICE.txt", data::generated_output_notice_txt(), home);
}

std::optional<std::string> scaffold_native_crate(const fs::path& dir, std::string_view module_text,
                                                 const std::optional<PackageRuntime>& package, CrateVariant variant,
                                                 CrateHome home) {
  if (!vendor_is_ours(dir / "vendor"))
    return "`" + (dir / "vendor").string() + "` holds files quarn did not write";
  if (auto error = make_directories(dir / "src", kDirMode)) return error;
  std::string manifest(data::crate_cargo_toml());
  if (variant == CrateVariant::Service) manifest += "quarn_host_http = { path = \"vendor/crates/quarn_host_http\" }\n";
  if (auto error = write_file(dir / "Cargo.toml", manifest, home)) return error;
  if (auto error = write_file(dir / "src" / "emitted.rs", module_text, home)) return error;
  if (auto error = write_file(dir / "src" / "main.rs", crate_main_text(package), home)) return error;
  if (auto error = write_file(dir / "rust-toolchain.toml", toolchain_file_text(), home)) return error;
  if (auto error = write_source_distribution_notices(dir, home)) return error;
  return expand_vendor(dir, variant);
}

// An earlier emit is known by its manifest, as a pre-manifest native output
// is (the crate's name and its path to the carried runtime); then every
// entry must be one the crate writer, cargo or an interrupted write of
// theirs leaves.
std::optional<std::string> emitted_crate_problem(const fs::path& dir) {
  auto st = lstat_path(dir);
  if (!st && is_missing(st.error())) return std::nullopt;
  // The directory itself may be a link the user made; what it holds may not.
  auto followed = stat_path(dir);
  if (!followed) return "cannot inspect " + quoted(dir) + ": " + os_error_text(followed.error());
  if (!S_ISDIR(followed.value().st_mode)) return quoted(dir) + " is not a directory";
  auto names = entries_of(dir);
  if (!names) return names.error();
  if (names.value().empty()) return std::nullopt;
  const fs::path manifest = dir / "Cargo.toml";
  auto manifest_st = lstat_path(manifest);
  if (!manifest_st) {
    // No crate of quarn's, yet what an emit stopped before it wrote the
    // manifest leaves may be there: `src/` with nothing of anyone's in it,
    // a `vendor/` of its own, temporaries.
    for (const std::string& name : names.value()) {
      const fs::path path = dir / name;
      auto entry = lstat_path(path);
      if (entry && S_ISLNK(entry.value().st_mode)) return quoted(path) + " is a symbolic link; refusing to follow it";
      if (name == "vendor") {
        if (!vendor_is_ours(path)) return quoted(path) + " holds files quarn did not write";
      } else if (name == "src" && entry && S_ISDIR(entry.value().st_mode)) {
        auto sources = entries_of(path);
        if (!sources) return sources.error();
        for (const std::string& source : sources.value())
          if (!own_leftover(source, kSourceFiles)) return not_ours(path / source);
      } else if (!own_leftover(name, kTopFiles)) {
        return not_ours(path);
      }
    }
    return std::nullopt;
  }
  if (auto bad = not_a_crate_file(manifest)) return bad;
  auto text = read_whole_file(manifest, O_NOFOLLOW);
  if (!text) return "cannot read " + quoted(manifest) + ": " + text.error();
  if (text.value().find("name = \"quarn-emitted\"") == std::string::npos ||
      text.value().find("vendor/crates/quarn_rt") == std::string::npos)
    return quoted(manifest) + " is not the manifest of a crate quarn emitted";
  for (const std::string& name : names.value()) {
    const fs::path path = dir / name;
    std::optional<std::string> bad;
    if (one_of(name, kTopFiles)) {
      bad = not_a_crate_file(path);
    } else if (name == "src") {
      if (auto not_dir = not_a_real_directory(path)) return not_dir;
      auto sources = entries_of(path);
      if (!sources) return sources.error();
      for (const std::string& source : sources.value()) {
        if (one_of(source, kSourceFiles)) bad = not_a_crate_file(path / source);
        else if (!own_leftover(source, kSourceFiles)) bad = not_ours(path / source);
        if (bad) return bad;
      }
    } else if (name == "vendor") {
      if (!vendor_is_ours(path)) bad = quoted(path) + " holds files quarn did not write";
    } else if (name == "target") {
      // cargo's output of the `cargo build` the emit's message suggests;
      // the crate writer never writes into it.
      bad = not_a_real_directory(path);
    } else if (!own_leftover(name, kTopFiles)) {
      bad = not_ours(path);
    }
    if (bad) return bad;
  }
  return std::nullopt;
}

}  // namespace quarn::build
