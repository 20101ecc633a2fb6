// Build-time packer of the HTTP-service package archive. Reads the service
// workspace's lockfile, takes every published package it locks from the
// distribution's crate directory (each package's source whole, except its
// top-level tests/, benches/ and examples/), and writes:
//   - the archive (see src/quarn_build/service_archive.h), files in byte
//     order of their paths;
//   - THIRD-PARTY-NOTICES.txt: per package its name, version and licence
//     expression, then every LICENSE, LICENCE, COPYING or NOTICE file of its
//     top directory; a package that ships none carries the distribution's
//     copyright file for it (DOC_DIR/librust-{name}-dev/copyright);
//   - a header with the entry count and sizes the toolchain is built with.
// Any package, file or licence missing stops the packer: an archive that
// lacks a package would only fail later, inside a user's build.
//
// usage: quarn_service_pack LOCKFILE REGISTRY_DIR DOC_DIR OUT_ARCHIVE OUT_NOTICES OUT_FACTS_H
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_build/service_archive.h"

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string message;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw Failure{"cannot write " + path.string()};
}

struct Package {
  std::string name, version;
};

// The text of a `key = "value"` line (a basic string without escapes, as
// cargo writes names, versions, sources and licence expressions), or none.
std::optional<std::string> string_entry(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  const size_t quote = line.find_first_not_of(' ');
  if (quote == std::string_view::npos || !line.substr(quote).starts_with("= \"") || !line.ends_with('"'))
    return std::nullopt;
  line = line.substr(quote + 3, line.size() - quote - 4);
  if (line.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

// Each table of a manifest or lockfile as (header line, its lines). These
// files are written by cargo, one key a line: the few keys read here need
// no full TOML reader (the toolchain's reads only the configuration subset,
// without arrays over several lines).
std::vector<std::pair<std::string, std::vector<std::string>>> tables(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) out.emplace_back(line, std::vector<std::string>{});
    else out.back().second.push_back(line);
  }
  return out;
}

std::optional<std::string> table_entry(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines)
    if (std::optional<std::string> value = string_entry(line, key)) return value;
  return std::nullopt;
}

// The published packages of the lockfile (those with a source), in its order.
std::vector<Package> locked_packages(const fs::path& lockfile) {
  std::vector<Package> out;
  for (const auto& [header, lines] : tables(read_file(lockfile))) {
    if (header != "[[package]]" || !table_entry(lines, "source")) continue;  // a path package of the workspace
    std::optional<std::string> name = table_entry(lines, "name"), version = table_entry(lines, "version");
    if (!name || !version) throw Failure{lockfile.string() + ": a package without name or version"};
    out.push_back({*name, *version});
  }
  if (out.empty()) throw Failure{lockfile.string() + ": locks no published package"};
  return out;
}

// Names sorted by their bytes, as every listing here is.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every regular file below `dir` as (path relative to `dir`, bytes).
void collect(const fs::path& dir, const std::string& rel, bool top,
             std::vector<std::pair<std::string, std::string>>& out) {
  for (const std::string& name : sorted_names(dir)) {
    const fs::path full = dir / name;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    const fs::file_status st = fs::symlink_status(full);
    if (fs::is_directory(st)) {
      if (top && (name == "tests" || name == "benches" || name == "examples")) continue;
      collect(full, path, false, out);
    } else if (fs::is_regular_file(st)) {
      out.emplace_back(path, read_file(full));
    } else {
      throw Failure{full.string() + " is neither a directory nor a regular file"};
    }
  }
}

bool is_licence_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const char* prefix : {"LICENSE", "LICENCE", "COPYING", "NOTICE"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// `license` of the package's own manifest.
std::string licence_expression(const std::string& manifest, const fs::path& where) {
  for (const auto& [header, lines] : tables(manifest)) {
    if (header != "[package]") continue;
    if (std::optional<std::string> licence = table_entry(lines, "license"); licence && !licence->empty()) return *licence;
  }
  throw Failure{where.string() + ": no [package] license"};
}

std::string debian_doc_name(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return "librust-" + name + "-dev";
}

const char kHeading[] =
    "THIRD-PARTY NOTICES\n"
    "\n"
    "HTTP services built with `quarn build --target http-service` are compiled\n"
    "from the published source packages listed below. The toolchain carries\n"
    "their sources for those builds only: no other artifact contains them.\n"
    "Each package's licence files follow its header line, each under a line\n"
    "naming the file.\n";

const char kRule[] = "================================================================================\n";

int run(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: quarn_service_pack LOCKFILE REGISTRY_DIR DOC_DIR OUT_ARCHIVE OUT_NOTICES OUT_FACTS_H\n");
    return 2;
  }
  const fs::path lockfile = argv[1], registry = argv[2], docs = argv[3];
  std::vector<std::pair<std::string, std::string>> files;  // (archive path, bytes)
  std::string notices = kHeading;
  const std::vector<Package> packages = locked_packages(lockfile);
  for (const Package& p : packages) {
    const std::string dir_name = p.name + "-" + p.version;
    const fs::path dir = registry / dir_name;
    if (!fs::is_directory(dir))
      throw Failure{"the locked package " + dir_name + " is not in " + registry.string() +
                    " (tools/install-deps installs its distribution package)"};
    if (!fs::is_regular_file(dir / ".cargo-checksum.json"))
      throw Failure{dir.string() + " has no .cargo-checksum.json, which cargo's directory source needs"};
    std::vector<std::pair<std::string, std::string>> own;
    collect(dir, "", true, own);
    const std::string manifest_path = "Cargo.toml";
    const auto manifest = std::find_if(own.begin(), own.end(), [&](const auto& f) { return f.first == manifest_path; });
    if (manifest == own.end()) throw Failure{dir.string() + " has no Cargo.toml"};
    notices += "\n" + std::string(kRule) + p.name + " " + p.version + " (" +
               licence_expression(manifest->second, dir / manifest_path) + ")\n" + kRule;
    bool licensed = false;
    for (const auto& [path, bytes] : own) {
      if (path.find('/') != std::string::npos || !is_licence_name(path)) continue;
      notices += "\n--- " + dir_name + "/" + path + " ---\n\n" + bytes;
      if (!bytes.empty() && bytes.back() != '\n') notices += "\n";
      licensed = true;
    }
    if (!licensed) {
      const fs::path copyright = docs / debian_doc_name(p.name) / "copyright";
      if (!fs::is_regular_file(copyright))
        throw Failure{dir_name + " ships no licence file and " + copyright.string() + " does not exist"};
      const std::string bytes = read_file(copyright);
      notices += "\n--- " + debian_doc_name(p.name) + "/copyright (the distribution's copyright file: the package "
                 "ships no licence file) ---\n\n" + bytes;
      if (!bytes.empty() && bytes.back() != '\n') notices += "\n";
    }
    for (auto& [path, bytes] : own) files.emplace_back(dir_name + "/" + path, std::move(bytes));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<quarn::build::ServiceArchiveEntry> entries;
  for (const auto& [path, bytes] : files) {
    if (auto error = quarn::build::service_archive_path_error(path)) throw Failure{path + ": " + *error};
    entries.push_back({path, bytes});
  }
  const std::string archive = quarn::build::write_service_archive(entries);
  write_file(argv[4], archive);
  write_file(argv[5], notices);
  std::ostringstream facts;
  facts << "// Written by quarn_service_pack from " << lockfile.filename().string() << "; do not edit.\n"
        << "#pragma once\n#include <cstdint>\n\nnamespace quarn::build::data {\n"
        << "inline constexpr uint32_t kServiceArchivePackages = " << packages.size() << ";\n"
        << "inline constexpr uint32_t kServiceArchiveEntries = " << entries.size() << ";\n"
        << "inline constexpr uint64_t kServiceArchiveBytes = " << archive.size() << ";\n"
        << "}  // namespace quarn::build::data\n";
  write_file(argv[6], facts.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "quarn_service_pack: %s\n", f.message.c_str());
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "quarn_service_pack: %s\n", e.what());
  }
  return 1;
}
