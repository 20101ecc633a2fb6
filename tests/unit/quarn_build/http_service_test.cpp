// The HTTP-service target below the command: the package archive (writer,
// reader and every refusal, and the archive this toolchain carries), the
// configuration record, the filled service template, the handler check and
// the service form of the crate.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "quarn_build/http_service.h"
#include "quarn_build/lifecycle.h"
#include "quarn_build/service_archive.h"
#include "scratch_files.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using scratch::ScratchTree;

// Opens in binary so that later comparisons see the bytes as stored. A path that cannot be opened
// gives an empty string and raises no failure here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Encodes little-endian, lowest byte first: le(5, 4) gives the bytes 05 00 00 00. `bytes` must not
// exceed 8, since a shift of 64 or more on a uint64_t is undefined.
std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One entry as the archive lays it out.
std::string entry(std::string_view path, std::string_view data) {
  // Both lengths come before either text, so the fixed part of an entry is 4 + 8 = 12 bytes, and
  // entry("p-1/a", "xy") is 12 + 5 + 2 = 19 bytes long.
  return le(path.size(), 4) + le(data.size(), 8) + std::string(path) + std::string(data);
}

// The count is written as given and not checked against `entries`, so a case can promise more or
// fewer entries than the bytes hold.
std::string archive(uint32_t count, const std::string& entries) {
  return std::string(kServiceArchiveMagic) + le(count, 4) + entries;
}

TEST(ServiceArchive, WhatIsWrittenReadsBackEntryForEntry) {
  // The explicit length is needed because the data starts with a NUL; built from the bare literal,
  // the string would be empty.
  const std::string binary("\0\xff\x01\n", 4);
  // Covers empty data, data that is not UTF-8 and a path outside ASCII. The paths are not in byte
  // order ("empty" stands before "data"), so the loop below also shows that the given order is
  // kept.
  const std::vector<ServiceArchiveEntry> entries = {
      {"hyper-0.14.19/.cargo-checksum.json", "{\"files\":{}}"},
      {"hyper-0.14.19/src/lib.rs", "//! text\n"},
      {"pkg-1.0.0/empty", ""},
      {"pkg-1.0.0/data/blob.bin", binary},
      {"pkg-1.0.0/名前.txt", "utf-8 name"},
  };
  const std::string bytes = write_service_archive(entries);
  // The header is the magic followed by a 4-byte count. As both together fill the first 12 bytes,
  // the magic must be 8 bytes long.
  EXPECT_EQ(bytes.substr(0, 12), std::string(kServiceArchiveMagic) + le(5, 4));
  auto read = read_service_archive(bytes, 5);
  // The message operand runs only when the assertion fails, which is when the variant holds the
  // error string. The assertion must also stop the test, because the std::get below would throw on
  // the other alternative.
  ASSERT_TRUE(std::holds_alternative<std::vector<ServiceArchiveEntry>>(read)) << std::get<std::string>(read);
  const auto& got = std::get<std::vector<ServiceArchiveEntry>>(read);
  // The sizes must agree before the loop, which indexes `entries` with positions taken from `got`.
  ASSERT_EQ(got.size(), entries.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, entries[i].path);
    EXPECT_EQ(got[i].data, entries[i].data);
  }
  // An empty archive is the header alone.
  auto empty = read_service_archive(write_service_archive({}), 0);
  ASSERT_TRUE(std::holds_alternative<std::vector<ServiceArchiveEntry>>(empty));
}

TEST(ServiceArchive, ReaderRefusesEveryDamage) {
  // The 19 bytes that most rows damage. Cutting at 11 stops one byte inside the 12-byte entry
  // header, while dropping the last byte loses only the "y" of the data.
  const std::string good = entry("p-1/a", "xy");
  const std::string truncated = "truncated service vendor archive";
  const std::string not_normal = "service vendor archive path is not relative-normal";
  // In the last two rows the data would start at offset 12 + 12 + 5 = 29. Adding UINT64_MAX to
  // that wraps a 64-bit offset round to 28, which has a message of its own; 1 << 30 merely runs
  // past the end and counts as truncation.
  struct Case {
    const char* name;
    std::string bytes;
    // The count handed to the reader, separate from the one stored in `bytes`. The row that stores
    // 9 and passes 1 succeeds, so it is the argument that decides how many entries are read.
    uint32_t count;
    // The complete expected message; an empty string means that the archive must be accepted.
    std::string error;
  } cases[] = {
      {"shorter than the header", std::string(kServiceArchiveMagic), 1, truncated},
      {"header only, one entry promised", archive(1, ""), 1, truncated},
      {"entry header cut short", archive(1, good.substr(0, 11)), 1, truncated},
      {"path runs past the end", archive(1, le(50, 4) + le(0, 8) + "p-1/a"), 1, truncated},
      {"data one byte short", archive(1, good.substr(0, good.size() - 1)), 1, truncated},
      {"fewer entries than the count", archive(2, good), 2, truncated},
      {"a final entry ending one byte early", archive(1, good + "z"), 1, "service vendor archive has trailing bytes"},
      {"more entries than the count", archive(1, good + good), 1, "service vendor archive has trailing bytes"},
      {"the stored count is not read", archive(9, good), 1, ""},
      {"path not UTF-8", archive(1, entry("p-1/\xff", "x")), 1, "service vendor path is not UTF-8"},
      {"absolute path", archive(1, entry("/etc/passwd", "x")), 1, not_normal},
      {"parent component", archive(1, entry("p-1/../../x", "x")), 1, not_normal},
      {"leading parent", archive(1, entry("../x", "x")), 1, not_normal},
      {"current directory", archive(1, entry("./x", "x")), 1, not_normal},
      {"empty component", archive(1, entry("p-1//x", "x")), 1, not_normal},
      {"trailing slash", archive(1, entry("p-1/", "x")), 1, not_normal},
      {"empty path", archive(1, entry("", "x")), 1, not_normal},
      {"NUL in a name", archive(1, entry(std::string("p-1/a\0b", 7), "x")), 1, not_normal},
      {"data length past the address space", archive(1, le(5, 4) + le(UINT64_MAX, 8) + "p-1/a"), 1,
       "service vendor archive offset overflow"},
      {"data length past the end", archive(1, le(5, 4) + le(1u << 30, 8) + "p-1/a" + "xy"), 1, truncated},
  };
  for (const Case& c : cases) {
    auto read = read_service_archive(c.bytes, c.count);
    // Accepted rows leave the loop body here, before the assertion that demands an error string.
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::vector<ServiceArchiveEntry>>(read)) << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
    EXPECT_EQ(std::get<std::string>(read), c.error) << c.name;
  }
}

// The published packages the service workspace locks, as "name-version".
std::set<std::string> locked_package_dirs() {
  std::istringstream lock(read_file(fs::path(QUARN_SOURCE_DIR) / "runtime/rust/http/Cargo.lock"));
  std::set<std::string> dirs;
  std::string name, version;
  // Only lines that match as a whole count, so dependency lists and checksum lines of the lock
  // file fall through.
  const std::regex entry_line("^(name|version|source) = \"(.*)\"$");
  for (std::string line; std::getline(lock, line);) {
    std::smatch m;
    // The comma puts both clears under the `if`. Without them a package could inherit the name or
    // version of the one before it.
    if (line == "[[package]]") name.clear(), version.clear();
    if (!std::regex_match(line, m, entry_line)) continue;
    // The `source` line triggers the insert, so name and version must come before it, as Cargo
    // writes them. Workspace members have no source line and therefore stay out of the set. Name
    // "want" and version "0.3.0" followed by a source give "want-0.3.0".
    if (m[1] == "name") name = m[2];
    else if (m[1] == "version") version = m[2];
    else dirs.insert(name + "-" + version);
  }
  return dirs;
}

TEST(ServiceArchive, TheCarriedArchiveHoldsEveryLockedPackageAsCargoReadsIt) {
  auto archive = carried_service_archive();
  ASSERT_TRUE(std::holds_alternative<std::string_view>(archive)) << std::get<std::string>(archive);
  // The entry count travels beside the archive, because the reader goes by its argument and not by
  // the stored count.
  auto read = read_service_archive(std::get<std::string_view>(archive), carried_service_archive_entries());
  ASSERT_TRUE(std::holds_alternative<std::vector<ServiceArchiveEntry>>(read)) << std::get<std::string>(read);
  std::map<std::string, std::set<std::string>> files;  // package directory -> its files
  std::string previous;
  for (const ServiceArchiveEntry& e : std::get<std::vector<ServiceArchiveEntry>>(read)) {
    // `previous` starts empty and so sorts before any real path. The strict comparison fails on a
    // wrong order and on a repeated path alike.
    EXPECT_LT(previous, e.path) << "paths in byte order, each once";
    previous = e.path;
    // Splits at the first slash: "want-0.3.0/src/lib.rs" goes to directory "want-0.3.0" as
    // "src/lib.rs". A path without a slash would become its own directory and then fail the checks
    // for the two required files.
    const size_t slash = e.path.find('/');
    files[std::string(e.path.substr(0, slash))].insert(std::string(e.path.substr(slash + 1)));
  }
  std::set<std::string> dirs;
  for (const auto& [dir, inside] : files) {
    dirs.insert(dir);
    // Cargo reads a vendored directory source only if the package directory has this checksum file
    // beside its manifest.
    EXPECT_TRUE(inside.count(".cargo-checksum.json")) << dir;
    EXPECT_TRUE(inside.count("Cargo.toml")) << dir;
    for (const std::string& f : inside)
      for (const char* left_out : {"tests/", "benches/", "examples/"}) EXPECT_FALSE(f.starts_with(left_out)) << dir << "/" << f;
  }
  // Set equality works both ways: a locked package absent from the archive fails, and so does an
  // archived package that is not locked.
  EXPECT_EQ(dirs, locked_package_dirs());
  // Pins the number, so it has to change together with the lock file. It also keeps the comparison
  // above from passing on two empty sets.
  EXPECT_EQ(dirs.size(), 31u);
  // The notices name every package of the archive.
  for (const std::string& dir : dirs) {
    // Splits at the last hyphen because package names may contain hyphens themselves; this relies
    // on versions that have none.
    const size_t dash = dir.rfind('-');
    // For "want-0.3.0" this searches for a line starting "want 0.3.0 (". The leading line feed
    // keeps a longer name ending in "want" from matching, and the " (" does the same for a longer
    // version.
    const std::string header = "\n" + dir.substr(0, dash) + " " + dir.substr(dash + 1) + " (";
    EXPECT_NE(service_third_party_notices().find(header), std::string_view::npos) << dir;
  }
}

package::ServiceSection edge_section() {
  package::ServiceSection s;
  // Each value set here differs from the default listed in the record test below, so a default
  // left in place of a set value becomes visible.
  s.bind = "::1";
  s.port = 65535;
  s.workers = 64;
  s.max_connections = 4096;
  // Zero is a real setting here and must be written out as 0, as must the shutdown grace below.
  s.queue_capacity = 0;
  s.max_target_bytes = 256;
  s.max_header_bytes = 65536;
  s.max_headers = 128;
  s.max_body_bytes = 16777216;
  s.header_timeout_ms = 100;
  s.body_timeout_ms = 60000;
  s.handler_timeout_ms = 10;
  s.shutdown_grace_ms = 0;
  s.log_format = package::ServiceLogFormat::Off;
  return s;
}

TEST(ServiceConfig, TheRecordLaysOutEveryValueInItsLine) {
  // The text is compared whole, which fixes key order, indentation and the final line feed as well
  // as the defaults of an untouched section.
  EXPECT_EQ(service_artifact_config_json(package::ServiceSection{}),
            "{\n"
            "  \"schema\": \"quarn.httpServiceConfig.v1\",\n"
            "  \"source\": \"embedded-defaults\",\n"
            "  \"transport\": \"http1\",\n"
            "  \"runtimeOverrides\": \"command-line\",\n"
            "  \"nonLoopbackBind\": \"explicit-only\",\n"
            "  \"values\": {\n"
            "    \"bind\": \"127.0.0.1\",\n"
            "    \"port\": 8080,\n"
            "    \"workers\": 1,\n"
            "    \"maxConnections\": 64,\n"
            "    \"queueCapacity\": 32,\n"
            "    \"maxTargetBytes\": 8192,\n"
            "    \"maxHeaderBytes\": 16384,\n"
            "    \"maxHeaders\": 64,\n"
            "    \"maxBodyBytes\": 1048576,\n"
            "    \"headerTimeoutMs\": 5000,\n"
            "    \"bodyTimeoutMs\": 5000,\n"
            "    \"handlerTimeoutMs\": 1000,\n"
            "    \"shutdownGraceMs\": 5000,\n"
            "    \"logFormat\": \"text\"\n"
            "  }\n"
            "}\n");
  const std::string edges = service_artifact_config_json(edge_section());
  // The searched lines include their indentation and line end, so a number cannot match as the
  // start of a longer one. `logFormat` is the last key and thus has no comma.
  for (const char* line : {"    \"bind\": \"::1\",\n", "    \"port\": 65535,\n", "    \"queueCapacity\": 0,\n",
                           "    \"maxBodyBytes\": 16777216,\n", "    \"shutdownGraceMs\": 0,\n", "    \"logFormat\": \"off\"\n"})
    EXPECT_NE(edges.find(line), std::string::npos) << line;
  package::ServiceSection json;
  // Completes the three log formats: the default record covers "text" and the edge record "off".
  json.log_format = package::ServiceLogFormat::Json;
  EXPECT_NE(service_artifact_config_json(json).find("    \"logFormat\": \"json\"\n"), std::string::npos);
}

TEST(ServiceTemplate, EverySlotIsFilledAndThePackagesTextsStayAsWritten) {
  // Matches slot names such as __PORT__: capitals and underscores between double underscores.
  const std::regex slot("__[A-Z_]+__");
  // The read roots, the write root and the replay fixture carry slot names and a quote, so the
  // text must come out escaped and must not be searched for slots again after insertion.
  PackageRuntime package{{"data/__PORT__", "a\"b"}, {"out"}, "{\"__BIND__\":1}\n", {}};
  package.policies.push_back({"m", value::ExternSandboxKind::Replay, std::nullopt, std::nullopt, 64});
  const std::string text = service_main_text(edge_section(), package);
  std::smatch left;
  // Empties the string literals first, because the roots and the fixture legitimately contain
  // __PORT__ and __BIND__. The pattern takes a backslash with its following character, so "a\"b"
  // is removed as one literal and does not end at the inner quote.
  const std::string without_literals = std::regex_replace(text, std::regex("\"([^\"\\\\]|\\\\.)*\""), "\"\"");
  EXPECT_FALSE(std::regex_search(without_literals, left, slot)) << "slot left: " << left.str();
  for (const char* line : {
           "        bind: std::net::IpAddr::V6(std::net::Ipv6Addr::LOCALHOST),\n",
           "        port: 65535,\n",
           "        queue_capacity: 0,\n",
           "        max_body_bytes: 16777216,\n",
           "        handler_timeout: Duration::from_millis(10),\n",
           "        shutdown_grace: Duration::from_millis(0),\n",
           "        log_format: quarn_host_http::LogFormat::Off,\n",
           // A root or fixture spelling a slot's name is not filled in.
           "    let fs_read_roots = vec![String::from(\"data/__PORT__\"), String::from(\"a\\\"b\")];\n",
           "    let fs_write_roots = vec![String::from(\"out\")];\n",
           "    let extern_sandbox_policies = vec![quarn_rt::ExternSandboxPolicy::new(\"m\", "
           "quarn_rt::ExternSandboxKind::Replay, None, None, Some(64))];\n",
           "    quarn_rt::ExternReplayStore::parse_jsonl_with_policies(\"{\\\"__BIND__\\\":1}\\n\", "
           "&extern_sandbox_policies)\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // A default section and an empty package take the other branches: an IPv4 loopback address, and
  // an empty root list spelled `Vec::<String>::new()` instead of `vec![...]`.
  const std::string plain = service_main_text(package::ServiceSection{}, PackageRuntime{});
  for (const char* line : {"        bind: std::net::IpAddr::V4(std::net::Ipv4Addr::LOCALHOST),\n",
                           "        log_format: quarn_host_http::LogFormat::Text,\n",
                           "    let fs_read_roots = Vec::<String>::new();\n"})
    EXPECT_NE(plain.find(line), std::string::npos) << line;
  package::ServiceSection json;
  json.log_format = package::ServiceLogFormat::Json;
  EXPECT_NE(service_main_text(json, PackageRuntime{}).find("quarn_host_http::LogFormat::Json,"), std::string::npos);
}

// An export surface with one value named `name`: a function of `params`
// (`required` of them without defaults) to `result`.
check::ModuleExports exports_with(std::string name, std::vector<check::Type> params, check::Type result,
                                  uint32_t vars = 0, std::optional<check::Type> rest = std::nullopt) {
  check::ExportedValue v;
  v.ty = check::Type::fn(params, rest, result);
  // The number of type variables; a value above zero makes the export generic, which the handler
  // check refuses.
  v.vars = vars;
  // Counts all the parameters as required and gives each a placeholder name. Cases that need a
  // default or no recorded names change the finished value afterwards.
  v.required = static_cast<uint32_t>(params.size());
  v.defaulted.assign(params.size(), false);
  v.names = std::vector<std::string>(params.size(), "p");
  check::ModuleExports exports;
  exports.values.put(std::move(name), std::move(v));
  return exports;
}

TEST(ServiceHandler, HandleMustMapARequestRecordToAResponseRecord) {
  using check::Kind;
  using check::Type;
  const auto record = [](std::string_view name, std::vector<Type> args = {}) { return Type::inst(Kind::RecordInst, name, args); };
  const Type req = record("std.http.HttpRequest"), resp = record("std.http.HttpResponse");
  // The one message for a wrong shape. Being generic and having the wrong number of parameters
  // have messages of their own.
  const std::string wrong = "`handle` must have type `(std.http.HttpRequest) -> std.http.HttpResponse`";
  struct Case {
    const char* name;
    check::ModuleExports exports;
    // No value means that the handler is accepted.
    std::optional<std::string> error;
  } cases[] = {
      {"qualified names", exports_with("handle", {req}, resp), std::nullopt},
      {"bare names", exports_with("handle", {record("HttpRequest")}, record("HttpResponse")), std::nullopt},
      {"another module's records of those names", exports_with("handle", {record("app.HttpRequest")}, record("x.y.HttpResponse")),
       std::nullopt},
      {"no export named handle", exports_with("handler", {req}, resp), "missing required exported function `handle`"},
      {"generic", exports_with("handle", {req}, resp, 1), "`handle` must not be generic"},
      {"two parameters", exports_with("handle", {req, req}, resp), "`handle` must declare exactly 1 required parameter(s)"},
      {"a name merely ending in the word", exports_with("handle", {record("MyHttpRequest")}, resp), wrong},
      {"a type argument", exports_with("handle", {record("HttpRequest", {Type::prim(check::PrimKind::Int)})}, resp), wrong},
      {"an enum of the name", exports_with("handle", {Type::inst(Kind::EnumInst, "HttpRequest", {})}, resp), wrong},
      {"the result a request", exports_with("handle", {req}, req), wrong},
      {"a string result", exports_with("handle", {req}, Type::prim(check::PrimKind::String)), wrong},
      {"a rest parameter", exports_with("handle", {req}, resp, 0, record("HttpRequest")), wrong},
  };
  // Names are compared by their last dotted part, so "app.HttpRequest" passes and "MyHttpRequest"
  // does not. The row with a rest parameter gets the type message and not the count message, so a
  // rest parameter does not add to the required count.
  for (const Case& c : cases) EXPECT_EQ(validate_http_service_handler(c.exports), c.error) << c.name;

  // Defaults and values that record no parameters fail the count.
  check::ModuleExports defaulted = exports_with("handle", {req}, resp);
  // `required` stays at 1 and only the flag changes, so the refusal shows that the check also
  // looks at `defaulted`.
  defaulted.values.find("handle")->defaulted = {true};
  EXPECT_EQ(lifecycle_export(defaulted, "handle", 1), (std::variant<const check::ExportedValue*, std::string>(
                                                          "`handle` must declare exactly 1 required parameter(s)")));
  check::ModuleExports no_names = exports_with("init", {}, resp);
  // Names that are absent differ from an empty list of names: with none recorded the export is
  // refused even where zero parameters are expected, while the same export with an empty list
  // passes below.
  no_names.values.find("init")->names.reset();
  EXPECT_EQ(std::get<std::string>(lifecycle_export(no_names, "init", 0)),
            "`init` must declare exactly 0 required parameter(s)");
  // Looks only at which alternative is held, since the exports are a temporary that ends with this
  // expression.
  EXPECT_TRUE(std::holds_alternative<const check::ExportedValue*>(lifecycle_export(exports_with("init", {}, resp), "init", 0)));
}

TEST(ServiceCrate, TheServiceFormAddsTheHostThePackagesAndTheSourceReplacement) {
  ScratchTree tree;
  const fs::path dir = tree / "crate";
  // std::nullopt means success here. The assertion stops the test, because the checks below read
  // the files that this call creates.
  ASSERT_EQ(scaffold_native_crate(dir, "", PackageRuntime{}, CrateVariant::Service), std::nullopt);
  const std::string manifest = tree.read("crate/Cargo.toml");
  // The host crate must be the last line of the manifest and must point into the vendored
  // workspace, not at a registry.
  EXPECT_TRUE(manifest.ends_with("\nquarn_host_http = { path = \"vendor/crates/quarn_host_http\" }\n")) << manifest;
  // Cargo's source replacement: packages that would come from crates.io are taken from
  // vendor/registry instead, so the archive unpacked there has to be complete.
  EXPECT_EQ(tree.read("crate/.cargo/config.toml"),
            "[source.crates-io]\nreplace-with = \"quarn-http-service-vendor\"\n\n"
            "[source.quarn-http-service-vendor]\ndirectory = \"vendor/registry\"\n");
  // The staged sources are the reference; the vendored workspace manifest and host crate must
  // equal them byte for byte.
  const fs::path stage = QUARN_RUST_STAGE_DIR;
  EXPECT_EQ(tree.read("crate/vendor/Cargo.toml"), read_file(stage / "http/Cargo.toml"));
  for (const char* file : {"Cargo.toml", "src/lib.rs"})
    EXPECT_EQ(tree.read(std::string("crate/vendor/crates/quarn_host_http/") + file),
              read_file(stage / "http/crates/quarn_host_http" / file))
        << file;
  size_t unpacked = 0;
  // The bool adds 1 for a regular file and 0 for a directory, so the total can be compared with
  // the number of archive entries. A lost or an extra file changes it.
  for (const auto& e : fs::recursive_directory_iterator(dir / "vendor/registry")) unpacked += e.is_regular_file();
  EXPECT_EQ(unpacked, carried_service_archive_entries());
  // The 11 characters are exactly `{"package":`, the start of the checksum record; the checksum
  // itself is not compared.
  EXPECT_EQ(tree.read("crate/vendor/registry/want-0.3.0/.cargo-checksum.json").substr(0, 11), "{\"package\":");
}

}  // namespace
}  // namespace quarn::build
