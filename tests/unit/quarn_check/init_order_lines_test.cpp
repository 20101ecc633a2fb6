// The line a refusal of the statement order names for the declaration that
// has not run yet: counted by line feeds whatever ends the lines, and found
// from one table of line starts, so many refusals in a long file cost each a
// lookup rather than a count from the file's start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_support.h"
#include "cpu_clock.h"
#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

using namespace testing;

Lines check_lines(const std::string& src) {
  auto parsed = parser::parse_with_options(diag::FileId{0}, src, syntax::CURRENT);
  EXPECT_TRUE(parsed.diagnostics.empty()) << src;
  syntax::Program program = std::move(parsed.program);
  std::vector<UnitModule> modules{UnitModule{"main", std::nullopt, src, &program, true, false}};
  return diag_lines(check_unit_with_version(modules, syntax::CURRENT, false).diagnostics, src);
}

std::string with_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kInBlock =
    "`g` is used before its declaration runs: a function declared in a block is bound when the block reaches its "
    "declaration (line 3); declare `g` before this statement";
const std::string kThroughCall =
    "`x` is read before it is declared: calling `f` here runs `f`, which reads it, and `let x` (line 3) has not run "
    "yet; declare `x` before this statement";

TEST(InitOrderLines, TheDeclarationsLineWhateverEndsTheLines) {
  struct Row {
    const char* name;
    std::string source;
    Lines expected;
  };
  const std::string block = "function outer() -> int {\n  let a = g()\n  function g() -> int { 1 }\n  a\n}";
  const std::string last = "function outer() -> () {\n  let a = g()\n  function g() -> int { 1 } }";
  const std::string module = "function f() -> int { x }\nlet y = f()\nlet x = 1";
  const Row rows[] = {
      {"a block, line feeds", block + "\n", {"QRN5002 `g` " + kInBlock}},
      {"a block, CR LF", with_crlf(block + "\n"), {"QRN5002 `g` " + kInBlock}},
      {"a block, CR LF without a final line break", with_crlf(block), {"QRN5002 `g` " + kInBlock}},
      {"the declaration on the last line, CR LF without a final line break", with_crlf(last),
       {"QRN5002 `g` " + kInBlock}},
      {"the module, line feeds", module + "\n", {"QRN5002 `f` " + kThroughCall}},
      {"the module, CR LF without a final line break", with_crlf(module), {"QRN5002 `f` " + kThroughCall}},
      {"blank lines of both kinds before it", "\r\n\n" + with_crlf("function f() -> int { x }\nlet y = f()\nlet x = 1"),
       {"QRN5002 `f` " + std::string(kThroughCall).replace(kThroughCall.find("line 3"), 6, "line 5")}},
  };
  for (const Row& row : rows) EXPECT_EQ(check_lines(row.source), row.expected) << row.name;
}

// Each refusal names the line of the declaration at the file's end; ten
// times the statements must take well under the hundred times a count of
// the file per refusal would.
TEST(InitOrderLines, ManyRefusalsGrowLinearly) {
  auto refusals = [](size_t n) {
    std::string src = "function f() -> int { x }\r\n";
    for (size_t i = 0; i < n; ++i) src += "let y" + std::to_string(i) + " = f()\r\n";
    src += "let x = 1";
    const Lines lines = check_lines(src);
    ASSERT_EQ(lines.size(), n);
    EXPECT_NE(lines.back().find("(line " + std::to_string(n + 2) + ")"), std::string::npos) << lines.back();
  };
  EXPECT_TRUE(quarn::test::grows_linearly(refusals, 2000, 10, 40));
}

}  // namespace
}  // namespace quarn::check
