// What the emitter tests share: a one-file program through resolution,
// checking (or not), lowering and emission, and the entry body or the
// failure it gave, compared against a table of cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_emit/emit.h"
#include "quarn_emit/emitter.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::emit {

// A one-file program lowered checked or (for programs the checker refuses)
// without checking.
inline lower::Lowered lower_source(const std::string& source, bool checked = true) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(unit);
  if (checked) {
    check::CheckOutput typed = check::check_unit(unit, syntax::LangVersion::V5_11, true);
    EXPECT_FALSE(diag::has_errors(typed.diagnostics)) << source;
    lowered = lower::lower_checked(unit, typed);
  }
  return lowered;
}

// The emitter's answer for a one-file program.
inline Emitted emit_source(const std::string& source, bool checked = true) {
  lower::Lowered lowered = lower_source(source, checked);
  if (const auto* error = std::get_if<lower::LowerError>(&lowered)) {
    ADD_FAILURE() << lower::display(*error);
    return Failure{InternalError{"not lowered"}};
  }
  return emit_module(std::get<hir::LoweredUnit>(lowered));
}

constexpr std::string_view kBodyStart = "    let _ = (&__quarn_args, &__quarn_stdin);\n";

// The body of `entry` after its two fixed lines.
inline std::string entry_body(const std::string& module) {
  size_t from = module.find(kBodyStart) + kBodyStart.size();
  return module.substr(from, module.find("}\n\nasync fn __quarn_exports") - from);
}

inline std::string S(uint32_t lo, uint32_t hi) {
  return "Span::new(FileId(0), " + std::to_string(lo) + ", " + std::to_string(hi) + ")";
}

inline std::string outcome(const Emitted& e) {
  if (const auto* text = std::get_if<std::string>(&e)) return entry_body(*text);
  const Failure& f = std::get<Failure>(e);
  if (const auto* err = std::get_if<EmitError>(&f))
    return display(*err) + (err->span ? " at " + std::to_string(err->span->lo) + ".." + std::to_string(err->span->hi)
                                      : std::string(" without span"));
  return describe(f);
}

struct Case {
  const char* name;
  std::string source;
  std::string want;
  bool checked = true;
};

inline void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(emit_source(c.source, c.checked)), c.want) << c.name;
}

// A program's entry body must hold every `has` text and none of the `lacks`.
struct Shape {
  const char* name;
  std::string source;
  std::vector<std::string> has;
  std::vector<std::string> lacks = {};
  bool checked = false;
};

inline void run_shapes(const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    const std::string got = outcome(emit_source(s.source, s.checked));
    for (const std::string& h : s.has) EXPECT_NE(got.find(h), std::string::npos) << s.name << ": lacks " << h << "\n" << got;
    for (const std::string& l : s.lacks) EXPECT_EQ(got.find(l), std::string::npos) << s.name << ": has " << l << "\n" << got;
  }
}

}  // namespace quarn::emit
