// Calls of extern functions: a function declared in an extern module is bound
// as a function value the host answers; its arguments are filed like a
// closure's but without defaults, spread or guards, and the call counts
// towards the depth limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn_interp/interp.h"
#include "quarn_interp/test_host.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/render.h"

namespace quarn::interp {
namespace {

// In-memory files of which `net/geo.qrn` is an extern module.
class ExternProvider final : public resolve::FileProvider {
 public:
  // The body given to `net/geo.qrn` returns `None`, while the expected answer is `Some(59)`. An
  // answered call therefore proves that the value came from the host's replay row and not from
  // running this body.
  explicit ExternProvider(std::string main) {
    files_.add_file("main.qrn", std::move(main));
    files_.add_file("net/geo.qrn",
                    "// generated\n"
                    "export function lookup(city: string, zoom: int) -> Option<int> { None }\n");
  }
  // File access passes straight through, so the extern module's text is read like any other file.
  // Only the two `is_extern_` methods below set it apart.
  std::optional<std::string> read(std::string_view p) const override { return files_.read(p); }
  bool is_file(std::string_view p) const override { return files_.is_file(p); }
  bool is_extern_file(std::string_view p) const override { return p == "net/geo.qrn"; }
  // `substr(0, 3)` also accepts names shorter than three characters, because the count is clamped
  // to the name's end; `net.geo` gives `net` and matches.
  bool is_extern_namespace(std::string_view name) const override { return name.substr(0, 3) == "net"; }
  resolve::Listing list(std::string_view d) const override { return files_.list(d); }
  std::optional<std::string> physical_id(std::string_view p) const override { return files_.physical_id(p); }

 private:
  resolve::InMemoryProvider files_;
};

// The one row the host can answer from. The two raw literals join without a newline, which keeps
// the row on a single line as JSONL needs. The int arguments are written as strings, and any other
// argument list, such as `rome` with 3, finds no row.
constexpr const char* kRows =
    R"({"module":"net.geo","function":"lookup","args":[{"$":"string","value":"oslo"},{"$":"int","value":"3"}],)"
    R"("result":{"$":"some","value":{"$":"int","value":"59"}}})";

// What running `main` shows: printed lines, then the value or the stop.
std::string run(const std::string& main) {
  ExternProvider provider("import net.geo\n" + main);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  std::string out;
  for (const auto& d : unit.diagnostics) out += "resolve " + std::string(d.code.text) + " " + d.message + "\n";
  // A unit with diagnostics is never run; the result then holds just the `resolve` lines, which no
  // case expects.
  if (!out.empty()) return out;
  auto host = std::make_shared<TestHost>();
  // The replay rows have to be in place before `run_unit`, since the extern calls are answered
  // during the run.
  host->set_extern_replay(value::ExternReplayStore::parse_jsonl(kRows).value());
  RunResult r = run_unit(unit, host);
  for (const std::string& line : host->stdout_lines()) out += line + "\n";
  // The order matters: the value is dereferenced at the end only once both an internal error and a
  // stop are ruled out. Lines printed before either of them are kept in front.
  if (r.internal_error) return out + "internal " + *r.internal_error;
  if (r.stop) {
    // The file is taken from the stop's own span, so a stop wrongly placed in the made-up module
    // would show up under that module's name.
    const auto& file = unit.source_map.file(r.stop->span.file);
    diag::LineCol at = file.line_col(r.stop->span.lo);
    return out + "stop " + std::string(r.stop->code.text) + " " + file.name() + ":" + std::to_string(at.line) + ":" +
           std::to_string(at.col) + " " + r.stop->message;
  }
  return out + "=> " + value::render(*r.value);
}

TEST(ExternCalls, FilingAndAnswers) {
  // A refused call stops at the call in the program: the declaration lies in
  // the made-up module, which is on no disk.
  const auto no_row = [](const char* at) {
    // Only the position differs between the refused calls. The argument text is always `rome` and
    // 3, however the call was reached, including `reduce`, which passes its start value `rome` and
    // the element 3.
    return std::string("stop QRN5032 ") + at +
           " extern replay has no row for `net.geo.lookup` with canonical ABI args "
           "`[{\"$\":\"string\",\"value\":\"rome\"},{\"$\":\"int\",\"value\":\"3\"}]`";
  };
  struct Case {
    const char* name;
    std::string main;
    std::string expected;
  };
  // The last two cases pin the limit from both sides. `r(999)` makes 1000 calls of `r`, for 999
  // down to 0, so `lookup` would be the 1001st and stops; `r(998)` makes 999, so `lookup` is the
  // 1000th and is answered.
  const Case cases[] = {
      {"by position", "geo.lookup(\"oslo\", 3)", "=> Some(59)"},
      {"by name, in any order", "geo.lookup(zoom: 3, city: \"oslo\")", "=> Some(59)"},
      {"as a value handed on", "let f = geo.lookup\nf(\"oslo\", 3)", "=> Some(59)"},
      {"through a callback", "[\"oslo\"].map((c) => geo.lookup(c, 3))", "=> [Some(59)]"},
      {"inside a compiled function",
       "function g(n: int) -> Option<int> { let mut i = 0\n while i < n { i = i + 1 }\n geo.lookup(\"oslo\", i) }\ng(3)",
       "=> Some(59)"},
      {"an extern function has no shape for a function type",
       "match geo.lookup { case g: (string, int) -> Option<int> => \"fn\"; case _ => \"other\" }", "=> other"},
      {"no row stops at the call", "geo.lookup(\"rome\", 3)", no_row("main.qrn:2:1")},
      {"called through a binding", "let f = geo.lookup\nf(\"rome\", 3)", no_row("main.qrn:3:1")},
      {"called in a lambda's body", "[\"rome\"].map((c) => geo.lookup(c, 3))", no_row("main.qrn:2:21")},
      {"called back by a builtin: the builtin's call", "let r = [3].reduce(\"rome\", geo.lookup)",
       no_row("main.qrn:2:9")},
      {"a missing argument", "geo.lookup(\"oslo\")",
       "stop QRN5004 main.qrn:2:1 missing argument for parameter `zoom` (§5)"},
      {"too many arguments", "geo.lookup(\"oslo\", 3, 4)",
       "stop QRN5004 main.qrn:2:1 expected 2 argument(s), found more"},
      {"an unknown name", "geo.lookup(\"oslo\", z: 3)", "stop QRN5004 main.qrn:2:1 no parameter named `z` (§5)"},
      {"a name given twice", "geo.lookup(\"oslo\", city: \"x\")",
       "stop QRN5004 main.qrn:2:1 parameter `city` is given twice (§5)"},
      {"no spread", "geo.lookup(...[\"oslo\", 3])",
       "stop QRN5004 main.qrn:2:1 spread arguments require a variadic parameter (§5)"},
      {"the body never runs, so nothing is guarded", "geo.lookup(1, 3)",
       "stop QRN5032 main.qrn:2:1 extern replay has no row for `net.geo.lookup` with canonical ABI args "
       "`[{\"$\":\"int\",\"value\":\"1\"},{\"$\":\"int\",\"value\":\"3\"}]`"},
      {"the call counts towards the depth limit",
       "function r(n: int) -> Option<int> { if n == 0 { geo.lookup(\"oslo\", 3) } else { r(n - 1) } }\nr(999)",
       "stop QRN5009 main.qrn:2:49 call depth exceeded the recursion limit of 1000"},
      {"just below the limit it is answered",
       "function r(n: int) -> Option<int> { if n == 0 { geo.lookup(\"oslo\", 3) } else { r(n - 1) } }\nr(998)",
       "=> Some(59)"},
  };
  // `EXPECT_EQ` does not end the test, so one failing case leaves the others running, and its name
  // and program are printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(run(c.main), c.expected) << c.name << "\n" << c.main;
}

}  // namespace
}  // namespace quarn::interp
