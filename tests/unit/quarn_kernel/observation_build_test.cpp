// Bundles built from kernel runs: which members exist at each terminal
// phase, the documents' phase statuses and digests, sources and queried
// sources, the byte limit, refusals, and that every bundle built from the
// examples and the standard library passes validation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "memory_host.h"
#include "quarn_kernel/build_observation.h"
#include "quarn_kernel/observation_rows.h"
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "quarn_resolve/module_parse.h"
#include "quarn_resolve/stdlib.h"

namespace quarn::kernel {
namespace {

using testing::MemoryHost;

// The edit callback runs last, after the terminal phase is set, so a test can add facts or
// budgets, or override what is set here. The request is then moved into the drive; tests that need
// it afterwards read it back from the returned execution.
KernelExecution run(const MemoryHost& host, KernelPhase phase, const std::function<void(KernelRequest&)>& edit = {}) {
  KernelRequest request = KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {});
  request.terminal_phase = phase;
  if (edit) edit(request);
  return drive_checked(host, std::move(request));
}

// The bundle of a run, required to build and to validate.
ObservationBundle observed(const KernelExecution& execution) {
  // Problems are reported with non-fatal failures because gtest's fatal ASSERT macros cannot be
  // used in a function that returns a value. After a failed build the caller gets an empty bundle,
  // so its member lookups then find nothing.
  auto built = build_observation(execution);
  if (!built) {
    ADD_FAILURE() << built.error();
    return {};
  }
  ObservationBundle bundle = std::move(built).value();
  // The check converts to true when it holds a complaint, so a bundle that validates skips this
  // branch.
  if (Check bad = bundle.validate()) ADD_FAILURE() << "invalid bundle: " << *bad;
  return bundle;
}

// Looks the path up by exact match. The pointer refers into the bundle's own file list, so the
// bundle has to outlive it; null means the member does not exist, which is different from a member
// with no bytes.
const ObservationFile* member(const ObservationBundle& b, std::string_view path) {
  for (const ObservationFile& f : b.files)
    if (f.path == path) return &f;
  return nullptr;
}

std::vector<JsonValue> rows_of(const ObservationBundle& b, std::string_view path) {
  const ObservationFile* f = member(b, path);
  // A missing member gives no rows and no failure here. A loop over the result then checks
  // nothing, while `.at(0)` throws, so tests that depend on rows also count them or take the first
  // one.
  if (!f) return {};
  // The second argument selects row-per-line reading: it is false for names ending in `.json`,
  // such as `response.json`, and true for `.jsonl` members. A single-document file therefore comes
  // back as a list whose element 0 is the document.
  auto rows = validate(f->bytes, !path.ends_with(".json"));
  EXPECT_TRUE(rows) << path;
  return rows ? rows.value() : std::vector<JsonValue>{};
}

// Flattens a scalar member to a string so that tests can compare with plain literals. An absent
// key gives `<absent>` and a JSON null gives `null`, which keeps the two cases apart; a JSON
// string spelling `null` would look like the second. Numbers keep their written form, so an
// ordinal of 0 is compared as `0`. The last line assumes a number, so arrays and objects must not
// be asked for.
std::string text(const JsonValue& row, std::string_view key) {
  const JsonValue* v = row.find(key);
  if (!v) return "<absent>";
  if (v->is_null()) return "null";
  if (v->kind() == data::JsonKind::String) return std::string(v->as_string());
  if (v->kind() == data::JsonKind::Bool) return v->as_bool() ? "true" : "false";
  return std::string(v->number_lexeme());
}

// Keeps the bundle's own order, which lets tests check the sorting of members as well as their
// presence.
std::vector<std::string> paths(const ObservationBundle& b) {
  std::vector<std::string> out;
  for (const ObservationFile& f : b.files) out.push_back(f.path);
  return out;
}

// A unit with one type error: a string given to an `int`. The call through `util` is well typed
// and brings a second module into the source set, so tests can expect two sources and a single
// diagnostic.
constexpr std::string_view TYPE_ERROR = R"(import util

export function main(args: Array<string>, stdin: string) -> Result<int, string> {
    let x: int = "no"
    print("{util.twice(2)}")
    Ok(0)
}
)";
constexpr std::string_view UTIL = "export function twice(x: int) -> int {\n    x * 2\n}\n";
// A unit without errors. The lambda uses its own parameter `v` and the outer `offset`, so it has
// one capture, a number the typed-row test relies on.
constexpr std::string_view CLEAN = R"(import util

record Point {
    x: int,
    y: int,
}

export function main(args: Array<string>, stdin: string) -> Result<int, string> {
    let offset = args.length
    let shifted = [1, 2, 3].map((v) => v + offset)
    let p = Point { x: util.twice(offset), y: 0 }
    print("{shifted} {p.x}")
    Ok(0)
}
)";

// Registers both modules under the names the drive looks for: `main.qrn` as the entry and
// `util.qrn` as the target of `import util`.
MemoryHost host_of(std::string_view main, std::string_view util = UTIL) {
  MemoryHost host;
  host.file("main.qrn", std::string(main));
  host.file("util.qrn", std::string(util));
  return host;
}

TEST(BuildObservation, RejectedUnitAtRustSourceHasEveryMemberWithEmptyLaterPhases) {
  MemoryHost host = host_of(TYPE_ERROR);
  KernelExecution execution = run(host, KernelPhase::RustSource);
  ASSERT_TRUE(std::holds_alternative<Rejected>(execution.outcome));
  ObservationBundle b = observed(execution);
  // The comparison covers order as well as names. `source-set.jsonl` comes before
  // `sources/000000.qrn` because the names first differ at `-` against `s`, and `-` is the smaller
  // byte.
  EXPECT_EQ(paths(b), (std::vector<std::string>{"ast.jsonl", "diagnostics.jsonl", "lowered.jsonl", "provenance.json",
                                                "quarn-observation.json", "request.json", "resolved.jsonl",
                                                "response.json", "rust-source.jsonl", "source-set.jsonl",
                                                "sources/000000.qrn", "sources/000001.qrn", "tokens.jsonl",
                                                "typed.jsonl"}));
  // These phases were requested, so their members exist with zero bytes. A phase that was not
  // requested has no member at all, as the next test shows.
  for (std::string_view empty : {"typed.jsonl", "lowered.jsonl", "rust-source.jsonl"})
    EXPECT_TRUE(member(b, empty)->bytes.empty()) << empty;
  // The row is copied into a local because the temporary vector dies at the end of the statement,
  // while the pointers that `find` returns below refer into this value.
  JsonValue response = rows_of(b, "response.json").at(0);
  EXPECT_EQ(text(response, "status"), "rejected");
  // The type checker ran to its end and found the error itself, so `typed` counts as the highest
  // completed phase and as produced although its rows are empty. The two phases after it are
  // blocked, not unrequested.
  EXPECT_EQ(text(response, "highestCompletedPhase"), "typed");
  const JsonValue& phases = *response.find("phases");
  EXPECT_EQ(text(phases, "typed"), "produced");
  EXPECT_EQ(text(phases, "lowered"), "blocked");
  EXPECT_EQ(text(phases, "rustSource"), "blocked");
  const JsonValue& digests = *response.find("projectionDigests");
  // With the last phase as the terminal one, a digest is a string even for a blocked phase. The
  // empty typed member gets the digest of zero bytes instead of null.
  for (const data::JsonMember& m : digests.members()) EXPECT_EQ(m.value().kind(), data::JsonKind::String) << m.key();
  EXPECT_EQ(text(digests, "typed"), digest_text(""));
  // The checker's diagnostic follows the front end's (none here).
  std::vector<JsonValue> diagnostics = rows_of(b, "diagnostics.jsonl");
  // Fatal on purpose: the lines below index element 0.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(text(diagnostics[0], "code"), "QRN5001");
  EXPECT_EQ(text(diagnostics[0], "ordinal"), "0");
}

TEST(BuildObservation, TerminalPhaseDecidesMembersAndDigests) {
  MemoryHost host = host_of(CLEAN);
  // One case per terminal phase: the members that must exist with content, those that must be
  // missing, the expected status of the three later phases, and the highest completed phase.
  struct Row {
    KernelPhase phase;
    std::vector<std::string_view> present, absent;
    std::string typed, lowered, rust, highest;
  };
  const Row rows[] = {
      {KernelPhase::Resolved, {}, {"typed.jsonl", "lowered.jsonl", "rust-source.jsonl"}, "not-requested",
       "not-requested", "not-requested", "resolved"},
      {KernelPhase::Typed, {"typed.jsonl"}, {"lowered.jsonl", "rust-source.jsonl"}, "produced", "not-requested",
       "not-requested", "typed"},
      {KernelPhase::Lowered, {"typed.jsonl", "lowered.jsonl"}, {"rust-source.jsonl"}, "produced", "produced",
       "not-requested", "lowered"},
  };
  // The trace names the phase in any failure message, since the same checks run for all three
  // rows.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(as_str(row.phase)));
    ObservationBundle b = observed(run(host, row.phase));
    for (std::string_view p : row.present) {
      // Stops the test when the member is missing, because the next line dereferences the pointer.
      ASSERT_NE(member(b, p), nullptr) << p;
      EXPECT_FALSE(member(b, p)->bytes.empty()) << p;
    }
    for (std::string_view p : row.absent) EXPECT_EQ(member(b, p), nullptr) << p;
    JsonValue response = rows_of(b, "response.json").at(0);
    EXPECT_EQ(text(response, "status"), "completed");
    EXPECT_EQ(text(response, "highestCompletedPhase"), row.highest);
    const JsonValue& phases = *response.find("phases");
    EXPECT_EQ(text(phases, "typed"), row.typed);
    EXPECT_EQ(text(phases, "lowered"), row.lowered);
    EXPECT_EQ(text(phases, "rustSource"), row.rust);
    const JsonValue& digests = *response.find("projectionDigests");
    // Both sides are booleans, so this demands null exactly when the run stopped before the phase,
    // and it leans on the enumerators being declared in pipeline order. For a run ending at
    // `Resolved`, `Resolved < Typed` is true and the digest must be null; for one ending at
    // `Typed` it is false and the digest must not be null.
    EXPECT_EQ(text(digests, "typed") == "null", row.phase < KernelPhase::Typed);
    EXPECT_EQ(text(digests, "lowered") == "null", row.phase < KernelPhase::Lowered);
    // None of the three cases reaches Rust source, so this digest is null throughout.
    EXPECT_EQ(text(digests, "rustSource"), "null");
  }
}

TEST(BuildObservation, TypedRowsNameNodesAndAgreeWithTheirTypes) {
  MemoryHost host = host_of(CLEAN);
  ObservationBundle b = observed(run(host, KernelPhase::Typed));
  size_t nodes = 0, calls = 0, captures = 0;
  for (const JsonValue& row : rows_of(b, "typed.jsonl")) {
    std::string kind = text(row, "rowKind");
    // Adding the comparison's result counts the matching rows, as true adds 1 and false adds 0.
    nodes += kind == "node";
    calls += kind == "call";
    captures += kind == "capture";
    if (kind == "capture") {
      EXPECT_EQ(text(row, "name"), "offset");
    }
  }
  EXPECT_GT(nodes, 0u);
  EXPECT_GT(calls, 0u);
  // Exactly one: `offset` is captured by the lambda passed to `map`, while `v` is the lambda's own
  // parameter and must not be listed.
  EXPECT_EQ(captures, 1u);
  // Every declaration the resolver recorded has a syntax node of its span.
  for (const JsonValue& row : rows_of(b, "resolved.jsonl"))
    if (text(row, "rowKind") == "declaration") {
      EXPECT_NE(text(row, "symbolId"), "null") << text(row, "name") << " " << text(row, "declarationKind");
    }
}

// Every scope and declaration kind the resolver records has a syntax node
// at its span: rows name them, and a declaration without a symbol id fails
// validation.
TEST(BuildObservation, EveryScopeAndDeclarationKindHasANode) {
  // The program is written to contain at least one of each kind listed at the end of the test.
  // `import util` gives the namespace import and `import lib { base }` the selected one; the
  // `match` arms give patterns, `add` a lambda, and `squares` a comprehension. Removing a
  // construct here can make one of those containment checks fail.
  MemoryHost host = host_of(R"(import util
import lib { base }

type Code = int

record Point {
    x: int,
    y: int,
}

enum Shape {
    Circle(int),
    Empty,
}

protocol Describe {
    function describe(value: Self) -> string
}

const TOP: int = 5

function area(shape: Shape) -> int {
    match shape {
        case Circle(r) => r * r
        case Empty => 0
    }
}

export function main(args: Array<string>, stdin: string) -> Result<int, string> {
    let code: Code = util.twice(TOP + base())
    let squares = [for v in [1, 2] => v * v]
    let add = (a: int) => a + code
    for item in squares {
        print("{item} {add(item)}")
    }
    Ok(area(Shape.Circle(code)))
}
)");
  // Needed by the selected import; without this module the unit would not complete and the
  // assertion below would stop the test.
  host.file("lib.qrn", "export function base() -> int {\n    1\n}\n");
  KernelExecution execution = run(host, KernelPhase::Typed);
  ASSERT_TRUE(std::holds_alternative<Completed>(execution.outcome));
  ObservationBundle b = observed(execution);
  std::set<std::string> declarations, scopes;
  for (const JsonValue& row : rows_of(b, "resolved.jsonl")) {
    std::string kind = text(row, "rowKind");
    if (kind == "declaration") {
      declarations.insert(text(row, "declarationKind"));
      EXPECT_NE(text(row, "symbolId"), "null") << text(row, "name");
      // Comparing two booleans checks both directions: a nominal type must carry a nominal
      // identity, and a declaration of another kind must have null there.
      EXPECT_EQ(text(row, "declarationKind") == "nominal-type", text(row, "nominalIdentity") != "null");
    } else if (kind == "scope") {
      scopes.insert(text(row, "kind"));
      EXPECT_NE(text(row, "ownerNodeId"), "null") << text(row, "kind");
    }
  }
  for (std::string_view k : {"namespace-import", "selected-import", "function", "type-alias", "nominal-type",
                             "protocol", "let", "const", "parameter", "pattern"})
    EXPECT_TRUE(declarations.contains(std::string(k))) << k;
  for (std::string_view k : {"module", "function", "block", "pattern", "lambda", "comprehension"})
    EXPECT_TRUE(scopes.contains(std::string(k))) << k;
}

// The generated-source row, from a unit that carries Rust text (as one
// from a kernel with Rust generation will).
TEST(BuildObservation, GeneratedRustIsOneRowOfItsExactBytes) {
  // Stops the drive at `Lowered` and then edits the execution by hand, so the generated-source row
  // is tested without depending on what the emitter writes.
  MemoryHost host = host_of(CLEAN);
  KernelExecution execution = run(host, KernelPhase::Lowered);
  auto* completed = std::get_if<Completed>(&execution.outcome);
  ASSERT_NE(completed, nullptr);
  // Holds newlines, quotes and backslashes, which JSON has to escape. The row's length and hash
  // must describe this text and not its longer escaped form.
  const std::string rust = "// generated\nfn main() {\n    println!(\"\\u{1F600} \\\"q\\\"\");\n}\n";
  completed->unit->rust_source = rust;
  // The text and the terminal phase have to change together, before the bundle is built: the
  // bundle is derived from the execution, and the request still says `Lowered` at this point.
  execution.request.terminal_phase = KernelPhase::RustSource;
  ObservationBundle b = observed(execution);
  std::vector<JsonValue> rows = rows_of(b, "rust-source.jsonl");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0], "source"), rust);
  EXPECT_EQ(text(rows[0], "byteLength"), std::to_string(rust.size()));
  EXPECT_EQ(text(rows[0], "sha256"), digest_text(rust));
  JsonValue response = rows_of(b, "response.json").at(0);
  EXPECT_EQ(text(response, "highestCompletedPhase"), "rust-source");
  EXPECT_EQ(text(*response.find("phases"), "rustSource"), "produced");
  // This digest covers the bytes of the member, that is the encoded JSON row, whereas `sha256`
  // inside the row covers the Rust text alone. The two differ and must not be swapped.
  EXPECT_EQ(text(*response.find("projectionDigests"), "rustSource"), digest_text(member(b, "rust-source.jsonl")->bytes));
}

// Runs the whole drive twice on the same host and compares members by position, so a change in
// their order or bytes between runs shows up. The size check is fatal because the loop indexes
// both lists.
TEST(BuildObservation, ObservingTwiceGivesTheSameBytes) {
  MemoryHost host = host_of(TYPE_ERROR);
  ObservationBundle first = observed(run(host, KernelPhase::RustSource));
  ObservationBundle second = observed(run(host, KernelPhase::RustSource));
  ASSERT_EQ(first.files.size(), second.files.size());
  for (size_t i = 0; i < first.files.size(); ++i) EXPECT_EQ(first.files[i].bytes, second.files[i].bytes) << first.files[i].path;
}

TEST(BuildObservation, QueriedSourcesAndSharedRecords) {
  MemoryHost host = host_of(TYPE_ERROR);
  // Three prepared facts: a present file, a second fact for the same logical path under another
  // mount, and a missing file. The host holds none of them, so their contents can come from the
  // request alone.
  const HostQuery extra{QueryKind::ReadSource, "root", "notes/extra.qrn"};
  const HostQuery again{QueryKind::ReadSource, "side", "notes/extra.qrn"};
  const HostQuery gone{QueryKind::ReadSource, "root", "gone.qrn"};
  ObservationBundle b = observed(run(host, KernelPhase::RustSource, [&](KernelRequest& r) {
    r.facts.emplace(extra, SourceFact::present("let q = 1\n"));
    r.facts.emplace(again, SourceFact::present("let other = 2\n"));
    r.facts.emplace(gone, SourceFact{SourceStatus::Missing, {}, {}});
  }));
  // `main.qrn` and `util.qrn` take ordinals 0 and 1, so the queried source gets 2. The two facts
  // for `notes/extra.qrn` share that one member, whose bytes are those of the `root` fact, and for
  // that reason there is no `sources/000003.qrn`.
  ASSERT_NE(member(b, "sources/000002.qrn"), nullptr);
  EXPECT_EQ(member(b, "sources/000002.qrn")->bytes, "let q = 1\n");
  EXPECT_EQ(member(b, "sources/000003.qrn"), nullptr);
  std::vector<std::string> sources, facts;
  for (const JsonValue& row : rows_of(b, "source-set.jsonl")) {
    if (text(row, "rowKind") == "source")
      sources.push_back(text(row, "sourceOrdinal") + " " + text(row, "originRole") + " " + text(row, "path"));
    else if (text(row, "logicalPath") == "notes/extra.qrn" || text(row, "logicalPath") == "gone.qrn")
      facts.push_back(text(row, "mountId") + " " + text(*row.find("value"), "status") + " " +
                      text(*row.find("value"), "member"));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"0 source main.qrn", "1 source util.qrn",
                                               "2 queried-source notes/extra.qrn"}));
  // The missing fact has no `member` key, which `text` reports as `<absent>`. Both present facts
  // name the same member, and the order of the rows is checked too.
  EXPECT_EQ(facts, (std::vector<std::string>{"root missing <absent>", "root present sources/000002.qrn",
                                             "side present sources/000002.qrn"}));
}

TEST(BuildObservation, SeventhSourceSortsAfterTheSourceSet) {
  MemoryHost host;
  // The entry module and its six imports make seven sources, numbered from 0, so the last is
  // `sources/000006.qrn`.
  std::string main = "import m1\nimport m2\nimport m3\nimport m4\nimport m5\nimport m6\nexport function main(args: "
                     "Array<string>, stdin: string) -> Result<int, string> {\n    let x: int = \"no\"\n    Ok(0)\n}\n";
  host.file("main.qrn", main);
  for (int i = 1; i <= 6; ++i) host.file("m" + std::to_string(i) + ".qrn", "export let v = 1\n");
  ObservationBundle b = observed(run(host, KernelPhase::RustSource));
  std::vector<std::string> p = paths(b);
  // Gives the position of a name, or the list's size when it is not there. The assertion below
  // rules out that second case first; otherwise a missing source would pass the ordering check as
  // the largest position.
  auto at = [&](std::string_view name) { return std::find(p.begin(), p.end(), name) - p.begin(); };
  ASSERT_LT(at("sources/000006.qrn"), static_cast<long>(p.size()));
  EXPECT_LT(at("source-set.jsonl"), at("sources/000006.qrn"));
}

TEST(BuildObservation, ProjectionByteLimitCountsTheManifestAndEqualPasses) {
  MemoryHost host = host_of(TYPE_ERROR);
  ObservationBundle b = observed(run(host, KernelPhase::RustSource));
  // Sums the bytes of the whole file list, manifest included, because that is the quantity the
  // limit is compared with. This first sum, taken under the default budget, serves just to show
  // that 999999 is large enough.
  uint64_t total = 0;
  for (const ObservationFile& f : b.files) total += f.bytes.size();
  // Returns the raw build result instead of going through `observed`, since a refusal is an
  // expected answer here and `observed` would record it as a failure.
  auto with_budget = [&](uint64_t budget) {
    return build_observation(run(host, KernelPhase::RustSource, [&](KernelRequest& r) {
      r.budgets[static_cast<size_t>(ResourceDimension::ProjectionBytes)] = budget;
    }));
  };
  // The request document records the budget, so the total is taken with a
  // budget of the same digit count as the one tried.
  ASSERT_LT(total, 999999u);
  {
    auto sized = with_budget(999999);
    ASSERT_TRUE(sized) << sized.error();
    total = 0;
    for (const ObservationFile& f : sized.value().files) total += f.bytes.size();
  }
  // A budget equal to the bundle's size must pass, so the limit is inclusive.
  auto equal = with_budget(total);
  ASSERT_TRUE(equal) << equal.error();
  uint64_t exact = 0;
  for (const ObservationFile& f : equal.value().files) exact += f.bytes.size();
  // Confirms that replacing 999999 with the measured total did not change the size. Without this,
  // `total - 1` might not be one byte short of what the next build needs.
  ASSERT_EQ(exact, total);
  // One byte under the size is refused, and the message must carry both numbers. The observed one
  // is expected to be `total` again, which needs `total - 1` to have as many digits as `total`.
  auto over = with_budget(total - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "projection-byte resource limit: observed " + std::to_string(total) + ", limit " +
                              std::to_string(total - 1));
}

TEST(BuildObservation, RefusedOutcomes) {
  struct Row {
    KernelExecution execution;
    std::string message;
  };
  // Built by hand as an execution still waiting for host facts; no drive is involved.
  KernelExecution needs{NeedsFacts{}, KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {}), 1};
  std::vector<Row> rows;
  rows.push_back({std::move(needs), "cannot observe an incomplete host-fact request"});
  // A clean unit whose Rust source the emitter refuses to write (a typed
  // `let` whose type has no run-time test) ends in the kernel's fault.
  MemoryHost unemitted =
      host_of("record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet leaf: Tree<int> = Tree { value: 1, kids: [] }\n");
  rows.push_back({run(unemitted, KernelPhase::RustSource), "cannot observe a non-front-end terminal outcome"});
  // A host with no files cannot supply `main.qrn`, so no module resolves. The empty message in its
  // row marks the case where just the beginning of the error is compared, because a variable part
  // follows it.
  MemoryHost empty;
  rows.push_back({run(empty, KernelPhase::RustSource), ""});
  for (const Row& row : rows) {
    // Calls the builder directly, as a refusal has to arrive as an error value and not as a
    // bundle.
    auto built = build_observation(row.execution);
    ASSERT_FALSE(built);
    if (row.message.empty())
      EXPECT_TRUE(built.error().starts_with("cannot observe a unit in which no module resolved: ")) << built.error();
    else
      EXPECT_EQ(built.error(), row.message);
  }
}

// ------------------------------------------------------------ semantic types

hir::SemanticType shape(hir::SemanticKind kind, std::vector<hir::SemanticTypeId> items = {}) {
  // Sets the kind and the items and leaves the other fields at their defaults. Tests build on
  // that: a bare primitive is written as `int`, and a record has no fields.
  hir::SemanticType t;
  t.kind = kind;
  t.items = std::move(items);
  return t;
}

hir::SemanticType constructor(hir::SemanticConstructor c, hir::SemanticTypeId argument) {
  hir::SemanticType t = shape(hir::SemanticKind::Constructor, {argument});
  t.constructor = c;
  return t;
}

// Fills the integer and the boolean from one argument, so the same helper serves each literal
// kind: 42 with `Int` is written as 42, 1 with `Bool` as true, and `Null` uses neither.
hir::SemanticType literal(hir::SemanticLiteralKind kind, int64_t value = 0) {
  hir::SemanticType t = shape(hir::SemanticKind::Literal);
  t.literal = kind;
  t.int_value = value;
  t.bool_value = value != 0;
  return t;
}

TEST(SemanticTypeJson, ObjectsPerVariant) {
  hir::SemanticTypes types;
  // Parts are interned before the types that contain them, because a type refers to its parts by
  // id.
  hir::SemanticTypeId i = types.intern(shape(hir::SemanticKind::Primitive));
  hir::SemanticTypeId option = types.intern(constructor(hir::SemanticConstructor::Option, i));
  hir::SemanticType function = shape(hir::SemanticKind::Function, {i});
  function.result = i;
  hir::SemanticTypeId fn = types.intern(function);
  hir::SemanticType variadic = shape(hir::SemanticKind::Function);
  // The variadic element type is separate from the items, so this function has an empty parameter
  // list and an `int` under `variadic`.
  variadic.result = i;
  variadic.variadic = i;
  hir::SemanticTypeId rest = types.intern(variadic);
  hir::SemanticTypeId lit42 = types.intern(literal(hir::SemanticLiteralKind::Int, 42));
  hir::SemanticTypeId yes = types.intern(literal(hir::SemanticLiteralKind::Bool, 1));
  hir::SemanticTypeId null = types.intern(literal(hir::SemanticLiteralKind::Null));
  hir::SemanticTypeId record = types.intern(shape(hir::SemanticKind::Record));
  hir::SemanticTypeId variable = types.leaf(hir::SemanticKind::InferenceVariable);
  hir::SemanticTypeId holey = types.intern(constructor(hir::SemanticConstructor::Array, variable));
  SemanticTypeJson json(types);
  auto encoded = [&](hir::SemanticTypeId id) {
    std::string out = encode_jsonl({json[id]});
    // Removes the newline that ends an encoded row, so the expected strings below can be plain
    // JSON.
    out.pop_back();
    return out;
  };
  EXPECT_EQ(encoded(option), R"({"arguments":[{"kind":"primitive","name":"int"}],"constructor":"Option","kind":"constructor"})");
  EXPECT_EQ(encoded(fn), R"({"kind":"function","parameters":[{"kind":"primitive","name":"int"}],"result":{"kind":"primitive","name":"int"},"variadic":null})");
  EXPECT_EQ(encoded(rest), R"({"kind":"function","parameters":[],"result":{"kind":"primitive","name":"int"},"variadic":{"kind":"primitive","name":"int"}})");
  // An integer literal's value is written as a JSON string, while the boolean below is a bare
  // `true`; readers have to tell them apart by `name`.
  EXPECT_EQ(encoded(lit42), R"({"kind":"literal","name":"int","value":"42"})");
  EXPECT_EQ(encoded(yes), R"({"kind":"literal","name":"bool","value":true})");
  EXPECT_EQ(encoded(null), R"({"kind":"literal","name":"null","value":null})");
  EXPECT_EQ(encoded(record), R"({"fields":[],"kind":"record"})");
  // An inference variable left in a clean form is written as unknown, and
  // a type holding one stays marked.
  EXPECT_EQ(encoded(holey), R"({"arguments":[{"kind":"unknown"}],"constructor":"Array","kind":"constructor"})");
  // The written form of a hole is an ordinary `unknown`, which also passes the validation below,
  // so `has_hole` is what still reports it.
  EXPECT_TRUE(json.has_hole(holey));
  EXPECT_FALSE(json.has_hole(option));
  for (hir::SemanticTypeId id : {option, fn, rest, lit42, yes, null, record, holey})
    EXPECT_FALSE(validate_semantic_type(json[id])) << encoded(id);
}

TEST(SemanticTypeJson, TypesTooDeepForARowFileAreRefusedWithAMessage) {
  hir::SemanticTypes types;
  hir::SemanticTypeId t = types.intern(shape(hir::SemanticKind::Primitive));
  // Each `Array` layer adds two JSON levels, its object and its `arguments` list, and the
  // innermost primitive adds one. Eighty layers give 2 * 80 + 1 = 161 levels, past the limit of
  // 128.
  for (int i = 0; i < 80; ++i) t = types.intern(constructor(hir::SemanticConstructor::Array, t));
  SemanticTypeJson json(types);
  auto deep = type_depth_error(json, t);
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, "cannot observe a semantic type nested deeper than 128 JSON levels");
  // The deepest type that fits parses back in a row.
  hir::SemanticTypeId fits = t;
  while (type_depth_error(json, fits)) fits = types[fits].items[0];
  // The loop above peels one `Array` layer at a time until the depth check accepts the type, which
  // it must do at the primitive at the latest. The row object adds a further level around the
  // type, so reading it back shows that the limit leaves room for the row.
  std::string row = encode_jsonl({json_object({{"type", json[fits]}})});
  EXPECT_TRUE(validate(row, true)) << json.depth(fits);
}

// ------------------------------------------------------------ whole programs


std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk, including carriage returns, because spans are
  // byte offsets. A file that cannot be opened gives an empty string and no failure.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The token rows written straight into bytes are the bytes the row values
// encode to, for every token kind the examples use and for spellings that
// need escapes.
TEST(TokenRowBytes, EqualTheEncodedRowValues) {
  // A hand-written sample for the escaping paths: an escaped quote, a tab, a carriage return with
  // newline, and a raw control byte inside a string.
  std::vector<std::string> texts{"let s = \"a\\\"b\\n\\u{1F600}\"\tlet t = 'x'\r\nlet u = \"\x01\"\n"};
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(QUARN_SOURCE_DIR) / "examples"))
    if (e.is_regular_file() && e.path().extension() == ".qrn") texts.push_back(read_file(e.path()));
  const SourceIdentity source{source_id("m", "m.qrn"), "m", "m.qrn", 1234567};
  for (const std::string& text : texts) {
    lexer::LexOutput raw = lexer::lex(diag::FileId{0}, text);
    lexer::LayoutOutput layout = lexer::normalize_with_options(raw.tokens, text, syntax::LangVersion::V5_11);
    // Both streams are compared: the tokens as lexed and the same tokens after layout
    // normalization. The pointer comparison below picks the matching stream label, and it must be
    // the same in both calls.
    for (const auto* stream : {&raw.tokens, &layout.tokens}) {
      std::vector<JsonValue> rows;
      token_rows(rows, source, text, stream == &raw.tokens ? "raw" : "layout", *stream);
      std::string direct;
      append_token_rows(direct, source, text, stream == &raw.tokens ? "raw" : "layout", *stream);
      EXPECT_EQ(direct, encode_jsonl(rows));
    }
  }
}

// The syntax-tree rows written straight into bytes are the bytes the row
// values encode to, and the node index is the same, for every example and
// standard-library module and for literals whose extra members are null or
// need escapes.
TEST(AstRowBytes, EqualTheEncodedRowValues) {
  // These samples are parsed but not checked, so undefined names such as `xs` do no harm.
  // 99999999999999999999 is beyond 64-bit integers, whose unsigned maximum is about 1.8e19, and
  // 1e999 is beyond the range of a double, so literals without a representable value are compared
  // too.
  std::vector<std::string> texts{
      "let a = [1, 99999999999999999999, 2.5, 1e999, 3_000ms, 10s, -0, true, null, \"q\\\"\\t\", 0..=2]\n"
      "function f<T: Eq>(x: T, ...rest: Array<int>) -> T { x }\n"
      "let m = {k: v for (k, v) in xs if k > 0}\nx -= 1\nmatch y { case 1..=3 => 1 case _ => !z }\n"};
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(QUARN_SOURCE_DIR) / "examples"))
    if (e.is_regular_file() && e.path().extension() == ".qrn") texts.push_back(read_file(e.path()));
  for (std::string_view name : resolve::stdlib::module_names()) {
    std::vector<std::string> segments{"std", std::string(name)};
    // The lookup result is dereferenced without a test; the names come from `module_names`, so a
    // lookup that finds nothing would mean the library's own list is inconsistent.
    texts.emplace_back(resolve::stdlib::module_source(segments)->source);
  }
  const std::string id = source_id("m", "dir/\"m\".qrn");
  for (const std::string& text : texts) {
    resolve::ModuleParse p = resolve::parse_module(diag::FileId{0}, text, syntax::LangVersion::V5_11);
    AstProjector values(id, text, true);
    values.program(*p.program);
    // Starting with text already in the string shows that the projector appends and does not
    // overwrite.
    std::string direct = "prefix\n";
    AstProjector bytes(id, text, true);
    // Switches this projector from collecting row values to writing bytes. It has to come before
    // `program`, which produces the rows, and it is why `rows()` must be empty afterwards.
    bytes.write_rows_to(direct);
    bytes.program(*p.program);
    EXPECT_EQ(direct, "prefix\n" + encode_jsonl(values.rows())) << text.substr(0, 80);
    EXPECT_TRUE(bytes.rows().empty());
    EXPECT_EQ(bytes.node_count(), values.node_count());
    EXPECT_EQ(bytes.span_index(), values.span_index());
  }
}

// A unit's resolved and typed rows written straight into bytes are the
// bytes their row values encode to.
void expect_row_bytes_equal_values(const KernelUnit& unit) {
  // Takes a unit that has passed the checker, since the typed form is dereferenced further down;
  // the caller passes completed units.
  const resolve::ResolveOutput& resolved = unit.resolve;
  const SourceIdentities identities = source_identities(resolved);
  const SourceNames sources(identities);
  // The node index is filled from the syntax trees of all modules before rows are written, because
  // the row writers use it to turn spans into node ids.
  NodeIndex nodes;
  for (const resolve::ResolvedModule& m : resolved.modules) {
    AstProjector projector(identities.at(m.file).id, resolved.source_map.file(m.file).src(), true);
    projector.program(*m.program);
    nodes.add(m.file, projector.take_span_index());
  }
  std::vector<JsonValue> values;
  std::string bytes;
  // The same row functions serve both outputs: one collects values, the other appends encoded
  // bytes. Running each function once per output is what makes the comparison possible.
  RowOutput as_values(values), as_bytes(bytes);
  resolved_rows(as_values, resolved, sources, nodes);
  resolved_rows(as_bytes, resolved, sources, nodes);
  EXPECT_FALSE(values.empty());
  EXPECT_EQ(bytes, encode_jsonl(values));
  // The two outputs keep writing into these same containers, so they are emptied here; otherwise
  // the resolved rows would be compared again along with the typed ones.
  values.clear();
  bytes.clear();
  const hir::TypedUnit& typed = *unit.checked->typed;
  // A true result would be a refusal to write the rows. The check that values exist, below, keeps
  // two empty outputs from counting as equal.
  EXPECT_FALSE(typed_rows(as_values, typed, sources, nodes));
  EXPECT_FALSE(typed_rows(as_bytes, typed, sources, nodes));
  EXPECT_FALSE(values.empty());
  EXPECT_EQ(bytes, encode_jsonl(values));
}

// The inference variables the checker is known to leave in a clean typed
// form, by unit; an entry goes when the checker learns to resolve it.
std::vector<std::string> known_left(std::string_view unit) {
  // `break 'search None`: the element type of the `None` a labelled loop
  // breaks with stays open.
  if (unit == "shapes.qrn") return {"expression 1071..1075"};
  // For a unit not listed above, no leftover is accepted.
  return {};
}

// Every example and every standard-library module, observed at the typed
// and lowered phases: each bundle validates, its resolved and typed rows
// written as bytes equal their values, and no inference variable is
// left in a clean typed form (one would be written as unknown, hiding a
// type the checker should have found).
TEST(BuildObservation, ExamplesAndStandardLibraryGiveValidBundles) {
  std::vector<std::pair<std::string, MemoryHost>> units;
  const std::filesystem::path examples = std::filesystem::path(QUARN_SOURCE_DIR) / "examples";
  for (const auto& e : std::filesystem::recursive_directory_iterator(examples)) {
    if (!e.is_regular_file() || e.path().extension() != ".qrn") continue;
    // Gives each example a host of its own in which it plays the entry module. The other `.qrn`
    // files of the same directory, not of its subdirectories, are added under their own names so
    // that imports between them resolve.
    MemoryHost host;
    std::filesystem::path dir = e.path().parent_path();
    for (const auto& f : std::filesystem::directory_iterator(dir))
      if (f.path().extension() == ".qrn" && f.path() != e.path())
        host.file(f.path().filename().string(), read_file(f.path()));
    // Comes after the siblings because `file` replaces an earlier entry: if a sibling is itself
    // called `main.qrn`, the example under test still wins.
    host.file("main.qrn", read_file(e.path()));
    // The path relative to the examples directory is the name `known_left` looks up, so moving or
    // renaming an example there means changing its entry too.
    units.emplace_back(e.path().lexically_relative(examples).string(), std::move(host));
  }
  std::string all_std = "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n    Ok(0)\n}\n";
  // Prepends one import per module, so the imports end up above `main` in reverse order: for names
  // a and b the text starts with `import std.b`, then `import std.a`. The host holds no file for
  // them, so their sources do not come from it.
  for (std::string_view name : resolve::stdlib::module_names()) all_std = "import std." + std::string(name) + "\n" + all_std;
  MemoryHost std_host;
  std_host.file("main.qrn", all_std);
  units.emplace_back("the standard library", std::move(std_host));

  for (const auto& [name, host] : units) {
    SCOPED_TRACE(name);
    for (KernelPhase phase : {KernelPhase::Typed, KernelPhase::Lowered}) {
      KernelExecution execution = run(host, phase);
      const auto* completed = std::get_if<Completed>(&execution.outcome);
      // Fatal, since the pointer is dereferenced below. The first unit that is not clean therefore
      // ends the test, and later units are not looked at.
      ASSERT_NE(completed, nullptr) << "not a clean unit";
      // The returned bundle is not needed; the call is made for the build and validation failures
      // it records.
      observed(execution);
      if (phase == KernelPhase::Typed) expect_row_bytes_equal_values(*completed->unit);
      const hir::TypedUnit& typed = *completed->unit->checked->typed;
      // Per stored type: whether an inference variable is part of it.
      std::vector<bool> variable(typed.types.size());
      // One forward pass is enough because parts are interned before the type that holds them. If
      // an inference variable has id 3 and an `Array` of it id 4, entry 3 is already true when 4
      // is computed, so 4 becomes true. The `id < i` test keeps the pass from reading entries it
      // has not yet filled.
      for (uint32_t i = 0; i < typed.types.size(); ++i) {
        const hir::SemanticType& t = typed.types[hir::SemanticTypeId{i}];
        bool v = t.kind == hir::SemanticKind::InferenceVariable;
        auto part = [&](hir::SemanticTypeId id) { v = v || (static_cast<uint32_t>(id) < i && variable[static_cast<uint32_t>(id)]); };
        for (hir::SemanticTypeId id : t.items) part(id);
        for (const hir::SemanticField& f : t.fields) part(f.ty);
        // Other kinds leave `result` at its default, and following that id could mark a type that
        // holds no variable.
        if (t.kind == hir::SemanticKind::Function) part(t.result);
        if (t.variadic) part(*t.variadic);
        variable[i] = v;
      }
      // Entries are spelled as `known_left` spells them, a kind word and a byte span. In
      // `expression 1071..1075` the span is four bytes long, the length of `None`, so an edit
      // earlier in that example shifts the numbers and the entry must follow.
      std::vector<std::string> left;
      for (const hir::TypedNode& n : typed.nodes)
        if (variable[static_cast<uint32_t>(n.semantic_type)])
          left.push_back(std::string(hir::word(n.kind)) + " " + std::to_string(n.span.lo) + ".." + std::to_string(n.span.hi));
      // A call is reported once even if both its callee type and its result type hold a variable.
      for (const hir::TypedCall& c : typed.calls)
        if (variable[static_cast<uint32_t>(c.callee_type)] || variable[static_cast<uint32_t>(c.result_type)])
          left.push_back("call " + std::to_string(c.call_span.lo) + ".." + std::to_string(c.call_span.hi));
      for (const hir::TypedCapture& c : typed.captures)
        if (variable[static_cast<uint32_t>(c.semantic_type)]) left.push_back("capture " + c.name);
      // Compares whole lists in the order nodes, calls, captures, for both phases. A new leftover
      // fails, and so does an entry in `known_left` that no longer occurs. The check is not fatal,
      // so the remaining units are still examined.
      EXPECT_EQ(left, known_left(name)) << "inference variables left in the typed form";
    }
  }
}

}  // namespace
}  // namespace quarn::kernel
