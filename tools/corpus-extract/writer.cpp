// corpus-extract: writes a fresh extraction of the v5.1 fence corpus into a
// checkout (by default the one this tool was built from), removing files of
// the owned corpus directories that no fence produces, so that the drift
// check passes afterwards. With --check it writes nothing and prints the
// drift instead, exiting 1 when there is any.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "corpus-extract/extract.h"

namespace {

using namespace quarn::corpus;

int fail(const std::string& message) {
  std::fprintf(stderr, "corpus-extract: %s\n", message.c_str());
  return 2;
}

bool write_file(const std::filesystem::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    error = path.string() + ": " + ec.message();
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = path.string() + ": cannot write";
    return false;
  }
  return true;
}

// Prints every drift line; 0 when there is none.
int report_drift(const std::string& root) {
  auto lines = drift(root);
  if (auto* err = std::get_if<IoError>(&lines)) return fail(err->message);
  for (const std::string& line : std::get<std::vector<std::string>>(lines)) std::printf("drift: %s\n", line.c_str());
  return std::get<std::vector<std::string>>(lines).empty() ? 0 : 1;
}

int write_corpus(const std::string& root) {
  auto generated = generate(root);
  if (auto* err = std::get_if<IoError>(&generated)) return fail(err->message);
  const Generated& g = std::get<Generated>(generated);
  std::string error;
  for (const auto& [path, text] : g.files)
    if (!write_file(std::filesystem::path(root) / path, text, error)) return fail(error);
  auto lines = drift(root);
  if (auto* err = std::get_if<IoError>(&lines)) return fail(err->message);
  constexpr std::string_view kStray = "stray: ";
  for (const std::string& line : std::get<std::vector<std::string>>(lines)) {
    if (!line.starts_with(kStray)) continue;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(root) / line.substr(kStray.size()), ec);
    if (ec) return fail(line.substr(kStray.size()) + ": " + ec.message());
  }
  std::printf("corpus-extract: %zu rows, %zu files written\n", g.rows.size(), g.files.size());
  return report_drift(root);
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check" && !check) {
      check = true;
    } else if (root.empty() && !arg.starts_with("-")) {
      root = arg;
    } else {
      std::fprintf(stderr, "usage: corpus-extract [--check] [checkout-root]\n");
      return 2;
    }
  }
  if (root.empty()) {
    auto found = repo_root();
    if (auto* err = std::get_if<IoError>(&found)) return fail("workspace root exists: " + err->message);
    root = std::get<std::string>(found);
  }
  return check ? report_drift(root) : write_corpus(root);
}
