// Runs a small unit of in-memory modules on a scripted host and gives what a
// user would see: the printed lines, then either "=> " and the final value's
// rendering or "stop CODE LINE:COL message" for a runtime stop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn_interp/interp.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/render.h"
#include "scripted_host.h"

namespace quarn::interp::testing {

// Runs on `host`; `seen` adds, after the printed lines, what else of the
// host's the test shows.
inline std::string run_files_on(const std::map<std::string, std::string>& files,
                                const std::shared_ptr<value::testing::ScriptedHost>& host, RunLimits limits = {},
                                const std::function<std::string()>& seen = nullptr) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  std::string out;
  for (const auto& d : unit.diagnostics) out += "resolve " + std::string(d.code.text) + " " + d.message + "\n";
  if (!out.empty()) return out;
  RunResult r = run_unit(unit, host, limits);
  for (const std::string& line : host->printed) out += line + "\n";
  if (seen) out += seen();
  if (r.cut_short) return out + "cut short";
  if (r.internal_error) return out + "internal " + *r.internal_error;
  if (r.stop) {
    const auto& file = unit.source_map.file(r.stop->span.file);
    diag::LineCol at = file.line_col(r.stop->span.lo);
    return out + "stop " + std::string(r.stop->code.text) + " " + std::to_string(at.line) + ":" +
           std::to_string(at.col) + " " + r.stop->message;
  }
  return out + "=> " + value::render(*r.value);
}

inline std::string run_files(const std::map<std::string, std::string>& files, RunLimits limits = {}) {
  return run_files_on(files, std::make_shared<value::testing::ScriptedHost>(), limits);
}

inline std::string run_source(const std::string& source) { return run_files({{"main.qrn", source}}); }

// One row of a table test: a program and what running it shows.
struct Case {
  const char* name;
  const char* source;
  const char* expected;
};

inline void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run_source(c.source), c.expected) << c.name << "\n" << c.source;
}

}  // namespace quarn::interp::testing
