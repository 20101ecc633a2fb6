// The boxed emitter writes a module from the lowered unit's trees and texts
// alone: `quarn emit` lets the unit's typed form, typed calls and captures
// go before it writes, so that the module text reuses their memory. Each
// program below is emitted from a unit lowered as that command lowers it,
// once as lowered and once with those facts released; the texts must match.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_emit/emit.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::emit {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct Case {
  const char* name;
  Files files;
  bool captures;  // whether lowering derives captures for it
};

std::string text_of(const Emitted& emitted) {
  if (const auto* text = std::get_if<std::string>(&emitted)) return *text;
  return "failure: " + describe(std::get<Failure>(emitted));
}

TEST(TypedFacts, TheBoxedModuleTextReadsNone) {
  const Case cases[] = {
      {"calls with plans, defaults and a pipe",
       {{"main.qrn",
         "function add(a: int, b: int = 2) -> int { a + b }\nfunction inc(n: int) -> int { n + 1 }\n"
         "let x = add(1)\nlet y = add(x, 3) |> inc\n"}},
       false},
      {"closures capturing a parameter and a top-level let",
       {{"main.qrn",
         "let base = 10\nfunction make(n: int) -> (int) -> int {\n  (k: int) => k + n + base\n}\n"
         "let f = make(2)\nf(3)\n"}},
       true},
      {"records, an impl and a match",
       {{"main.qrn",
         "record P { x: int, y: int = 1 }\nimpl P { function sum(self) -> int { self.x + self.y } }\n"
         "let p = P { x: 4 }\nlet s = match p.sum() {\n  case 5 => \"five\"\n  case _ => \"other\"\n}\n"}},
       false},
      {"an imported module's members read and called",
       {{"main.qrn", "import util as u\nlet v = u.twice(u.base)\n"},
        {"util.qrn", "export let base = 3\nexport function twice(n: int) -> int { n * 2 }\n"}},
       false},
  };
  for (const Case& c : cases) {
    resolve::InMemoryProvider provider;
    for (const auto& [path, text] : c.files) provider.add_file(path, text);
    resolve::ResolveOutput unit =
        resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
    check::CheckOutput checked = check::check_unit(unit, syntax::LangVersion::V5_11, true);
    ASSERT_FALSE(diag::has_errors(unit.diagnostics)) << c.name;
    ASSERT_FALSE(diag::has_errors(checked.diagnostics)) << c.name;
    lower::Lowered lowered = lower::lower_checked(unit, std::move(checked), lower::Graph::Omitted);
    auto* done = std::get_if<hir::LoweredUnit>(&lowered);
    ASSERT_NE(done, nullptr) << c.name;
    ASSERT_TRUE(done->typed.has_value()) << c.name;
    EXPECT_EQ(!done->typed_captures.empty(), c.captures) << c.name;

    const std::string whole = text_of(emit_module(*done));
    EXPECT_EQ(whole.rfind("failure: ", 0), std::string::npos) << c.name << "\n" << whole;
    done->typed.reset();
    done->typed_calls = {};
    done->typed_captures = {};
    EXPECT_EQ(text_of(emit_module(*done)), whole) << c.name;
  }
}

}  // namespace
}  // namespace quarn::emit
