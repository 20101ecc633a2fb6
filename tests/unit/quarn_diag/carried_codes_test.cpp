// The copies of the code table the runtimes carry: the Rust crate's guard
// and extern code lists, as staging writes them, hold exactly the table's
// rows of those libraries, and every code a runtime source spells is a code
// of the table. A copy that drifts from the table fails here, not in a
// user's diagnostic. (The Python runtime's generated block is held to the
// tables by the python_runtime.tables test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_diag/code_table.h"

namespace quarn::diag {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string library, name, code;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
#define QUARN_CODE(library, name, text, kind, phase) Row{#library, #name, text},
#include "quarn_diag/codes.def"
#undef QUARN_CODE
  };
  return rows;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path RUNTIME = fs::path(QUARN_SOURCE_DIR) / "runtime";

// module name -> constant name -> code, from `pub mod m { pub const N: &str = "C"; }`.
using RustCodes = std::map<std::string, std::map<std::string, std::string>>;

RustCodes rust_codes(const std::string& text) {
  RustCodes out;
  std::string module;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    std::string_view l = std::string_view(line).substr(first);
    if (l.starts_with("pub mod ")) {
      module = std::string(l.substr(8, l.find(' ', 8) - 8));
    } else if (l.starts_with("pub const ")) {
      const size_t colon = l.find(':'), open = l.find('"'), close = l.rfind('"');
      EXPECT_TRUE(colon != l.npos && open != l.npos && close > open) << line;
      if (colon == l.npos || open == l.npos || close <= open) continue;
      out[module][std::string(l.substr(10, colon - 10))] = std::string(l.substr(open + 1, close - open - 1));
    }
  }
  return out;
}

TEST(CarriedCodes, RustCodeListsAreTheTablesRows) {
  const fs::path path = fs::path(QUARN_RUST_STAGE) / "crates/quarn_diag/src/code.rs";
  const std::string text = read(path);
  ASSERT_FALSE(text.empty()) << path;
  RustCodes expected;
  const std::map<std::string, std::string> module_of = {{"guard", "guard_codes"}, {"externs", "extern_codes"}};
  for (const Row& row : table())
    if (auto m = module_of.find(row.library); m != module_of.end()) expected[m->second][row.name] = row.code;
  EXPECT_EQ(rust_codes(text), expected);
}

// Every "QRN" followed by four digits in `text`.
std::set<std::string> spelled_codes(const std::string& text) {
  std::set<std::string> out;
  for (size_t at = text.find("QRN"); at != std::string::npos; at = text.find("QRN", at + 3)) {
    if (at + 7 > text.size()) break;
    std::string code = text.substr(at, 7);
    if (code.find_first_not_of("0123456789", 3) == std::string::npos) out.insert(code);
  }
  return out;
}

TEST(CarriedCodes, EveryCodeARuntimeSpellsIsInTheTable) {
  std::set<std::string> known;
  for (const Row& row : table()) known.insert(row.code);
  std::vector<fs::path> sources = {RUNTIME / "python/quarn_py_rt.py"};
  for (const auto& entry : fs::recursive_directory_iterator(RUNTIME / "rust/crates"))
    if (entry.is_regular_file() && entry.path().extension() == ".rs") sources.push_back(entry.path());
  size_t spelled = 0;
  for (const fs::path& source : sources) {
    const std::string text = read(source);
    ASSERT_FALSE(text.empty()) << source;
    for (const std::string& code : spelled_codes(text)) {
      ++spelled;
      EXPECT_TRUE(known.count(code)) << source << " spells " << code << ", which the table does not hold";
    }
  }
  EXPECT_GT(spelled, 0u);
}

}  // namespace
}  // namespace quarn::diag
