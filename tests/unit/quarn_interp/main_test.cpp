// Running a unit with its exported `main`: the arguments and the input it
// receives, where a stop in it is reported, and that modules initialise
// before it on the same machine.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/render.h"

namespace quarn::interp {
namespace {

// The printed lines, then "=> value" or "stop CODE LINE:COL message".
std::string run_main(const std::map<std::string, std::string>& files, std::vector<std::string> args,
                     std::string input = "") {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  if (!unit.diagnostics.empty()) return "resolve " + unit.diagnostics[0].message;
  auto host = std::make_shared<TestHost>();
  RunResult r = run_unit_with_main(unit, host, args, std::move(input));
  std::string out;
  for (const std::string& line : host->stdout_lines()) out += line + "\n";
  if (r.internal_error) return out + "internal " + *r.internal_error;
  if (r.stop) {
    diag::LineCol at = unit.source_map.file(r.stop->span.file).line_col(r.stop->span.lo);
    return out + "stop " + std::string(r.stop->code.text) + " " + std::to_string(at.line) + ":" +
           std::to_string(at.col) + " " + r.stop->message;
  }
  return out + "=> " + value::render(*r.value);
}

constexpr const char* kEcho =
    "print(\"init\")\n"
    "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n"
    "  print(\"{args} {args.length} [{stdin}]\")\n"
    "  Ok(args.length)\n"
    "}\n";

TEST(ExplicitMain, ReceivesTheArgumentsAndTheInputAfterInitialisation) {
  EXPECT_EQ(run_main({{"main.qrn", kEcho}}, {"a", "b c"}, "in"), "init\n[a, b c] 2 [in]\n=> Ok(2)");
  EXPECT_EQ(run_main({{"main.qrn", kEcho}}, {}), "init\n[] 0 []\n=> Ok(0)");
}

TEST(ExplicitMain, ImportedModulesAreReadyWhenMainRuns) {
  EXPECT_EQ(run_main({{"main.qrn",
                       "import util { greet }\n"
                       "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n"
                       "  print(greet(args[0]))\n"
                       "  Ok(0)\n"
                       "}\n"},
                      {"util.qrn", "const HI = \"hi\"\nexport let greet = (n: string) => \"{HI} {n}\"\n"}},
                     {"ann"}),
            "hi ann\n=> Ok(0)");
}

TEST(ExplicitMain, WhatCountsAsMainAndWhereItsStopsPoint) {
  // Without an exported `main` the unit's value is the result.
  EXPECT_EQ(run_main({{"main.qrn", "function main(a: Array<string>, s: string) { 1 }\n2 + 3"}}, {"x"}), "=> 5");
  // A stop inside main carries its own span, not main's.
  EXPECT_EQ(run_main({{"main.qrn", "export function main(a: Array<string>, s: string) {\n  1 / 0\n}"}}, {}),
            "stop QRN4002 2:3 integer division by zero");
  // A main that takes the wrong parameters stops at its name.
  EXPECT_EQ(run_main({{"main.qrn", "export function main(a: Array<string>) {\n  Ok(0)\n}"}}, {}),
            "stop QRN5004 1:17 expected 1 argument(s), found more");
  // A stop while the entry initialises means main is never called.
  EXPECT_EQ(run_main({{"main.qrn",
                       "let x = 1 / 0\nexport function main(a: Array<string>, s: string) {\n  print(\"no\")\n}"}},
                     {}),
            "stop QRN4002 1:9 integer division by zero");
}

}  // namespace
}  // namespace quarn::interp
