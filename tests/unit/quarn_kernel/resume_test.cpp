// Runs that resume the resolution of the run before them give, batch by
// batch and at the end, exactly what runs that resolve from the entry give:
// the same host queries, the same modules, trees, file ids, diagnostics,
// import edges and name facts. Units where the order of discovery, failed
// loads and early stops matter.
#include <gtest/gtest.h>

#include "memory_host.h"
#include "quarn_kernel/drive.h"

namespace quarn::kernel {
namespace {

using testing::MemoryHost;

// Each unit's files go into an in-memory host and are then resolved in step by two runs, a plain
// `execute(request)` and one that is also given `reuse`. While both answer NeedsFacts, the loop
// gets the listed facts from the host, puts them into the one request that both runs read, and
// hands them to `reuse` before the next pair starts. Any other outcome ends the loop, and the
// units inside the two outcomes are compared field by field.
struct Unit {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string entry = "main.qrn";
};

void expect_same_resolution(const resolve::ResolveOutput& a, const resolve::ResolveOutput& b) {
  // On a mismatch ASSERT returns from this helper, so the indexing below cannot run past the
  // shorter list; the calling test itself goes on.
  ASSERT_EQ(a.modules.size(), b.modules.size());
  for (size_t i = 0; i < a.modules.size(); ++i) {
    const resolve::ResolvedModule& x = a.modules[i];
    const resolve::ResolvedModule& y = b.modules[i];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.path, y.path);
    EXPECT_EQ(x.file.value, y.file.value) << x.name;
    EXPECT_EQ(x.token_count, y.token_count) << x.name;
    EXPECT_EQ(x.layout_token_count, y.layout_token_count) << x.name;
    EXPECT_TRUE(*x.program == *y.program) << x.name;
    EXPECT_EQ(x.extern_replay_error, y.extern_replay_error);
    EXPECT_EQ(x.is_entry, y.is_entry);
    EXPECT_EQ(x.is_extern, y.is_extern);
  }
  ASSERT_EQ(a.source_map.size(), b.source_map.size());
  // Walks the ids from 0, so names and texts must agree position by position, also for a file that
  // no module in the list refers to.
  for (uint32_t f = 0; f < a.source_map.size(); ++f) {
    EXPECT_EQ(a.source_map.file(diag::FileId{f}).name(), b.source_map.file(diag::FileId{f}).name());
    EXPECT_EQ(a.source_map.file(diag::FileId{f}).src(), b.source_map.file(diag::FileId{f}).src());
  }
  EXPECT_EQ(a.diagnostics, b.diagnostics);
  EXPECT_EQ(a.import_edges, b.import_edges);
  EXPECT_TRUE(a.facts == b.facts);
}

// Completed and Rejected are the outcomes read here for a unit; another one gives null, which the
// caller asserts against. The pointer does not keep the unit alive, so the outcome must outlive
// it.
const KernelUnit* unit_of(const KernelOutcome& o) {
  if (const auto* c = std::get_if<Completed>(&o)) return c->unit.get();
  if (const auto* r = std::get_if<Rejected>(&o)) return r->unit.get();
  return nullptr;
}

TEST(ResumedRuns, AgreeWithFreshRunsBatchByBatch) {
  // Import names are laid out from the entry's directory, not the importer's: app/lib/deep.qrn
  // imports `more`, and the file given for it is app/more.qrn.
  const std::vector<Unit> units = {
      {"a chain through nested directories",
       {{"main.qrn", "import a.b\nlet x = 1\n"},
        {"a/b.qrn", "import a.c.d\nexport let b = 2\n"},
        {"a/c/d.qrn", "import e\nexport let d = 3\n"},
        {"e.qrn", "export function e() -> int { 4 }\n"}}},
      {"a diamond, a repeated import and a standard module",
       {{"main.qrn", "import l\nimport r\nimport std.json\nlet x = 1\n"},
        {"l.qrn", "import base\nexport let l = 1\n"},
        {"r.qrn", "import base\nimport base\nexport let r = 2\n"},
        {"base.qrn", "export let z = 0\n"}}},
      {"a missing module, a parse error and a free statement on the way",
       {{"main.qrn", "import p\nimport q\nlet x = 1\n"},
        {"p.qrn", "import gone\nimport s\nexport let p = (1\n"},
        {"q.qrn", "print(1)\nimport s\n"},
        {"s.qrn", "export let s = 1\n"}}},
      {"an import cycle found late",
       {{"main.qrn", "import c1\n"},
        {"c1.qrn", "import c2\nexport let a = 1\n"},
        {"c2.qrn", "import c3\nexport let b = 1\n"},
        {"c3.qrn", "import c1\nexport let c = 1\n"}}},
      {"names that collide under case folding, and an entry in a subdirectory",
       {{"app/main.qrn", "import util\nimport lib.deep\n"},
        {"app/util.qrn", "export let u = 1\n"},
        {"app/Util.qrn", "export let u = 2\n"},
        {"app/lib/deep.qrn", "import more\nexport let d = 1\n"},
        {"app/more.qrn", "export let m = 1\n"}},
       "app/main.qrn"},
      {"a type error at the end of a chain",
       {{"main.qrn", "import k1\nlet y: int = k1.v\n"},
        {"k1.qrn", "import k2\nexport let v = k2.w\n"},
        {"k2.qrn", "export let w = \"text\"\n"}}},
  };
  for (const Unit& u : units) {
    SCOPED_TRACE(u.name);
    MemoryHost host;
    for (const auto& [path, text] : u.files) host.file(path, text);
    host.source("bad.qrn", SourceFact{SourceStatus::InvalidUtf8, {}, {}});
    KernelRequest request = KernelRequest::checked(u.entry, std::nullopt, syntax::LangVersion::V5_11, {});
    // Lives outside the round loop so that a run can resume from the one before it, and is made
    // anew per unit so that nothing carries over between units.
    RunReuse reuse;
    for (int run = 0;; ++run) {
      // Several rounds are normal, since an import is known only once the file naming it has been
      // loaded. The bound turns runs that never stop asking into a failure instead of an endless
      // loop.
      ASSERT_LT(run, 50);
      KernelOutcome fresh = execute(request);
      KernelOutcome resumed = execute(request, &reuse);
      // Must come before the branch below, where `std::get` throws if the resumed run holds
      // another alternative.
      ASSERT_EQ(fresh.index(), resumed.index()) << "run " << run;
      if (const auto* needs = std::get_if<NeedsFacts>(&fresh)) {
        ASSERT_EQ(needs->queries, std::get<NeedsFacts>(resumed).queries) << "run " << run;
        for (const HostQuery& q : needs->queries) {
          auto stored = request.facts.emplace(q, host.respond(request, q)).first;
          reuse.stored(stored->second);
        }
        continue;
      }
      const KernelUnit* a = unit_of(fresh);
      const KernelUnit* b = unit_of(resumed);
      ASSERT_TRUE(a && b);
      expect_same_resolution(a->resolve, b->resolve);
      // Presence is compared first because `b->checked` is dereferenced below on the strength of
      // `a->checked` alone.
      ASSERT_EQ(a->checked.has_value(), b->checked.has_value());
      if (a->checked) {
        EXPECT_EQ(a->checked->diagnostics, b->checked->diagnostics);
      }
      break;
    }
  }
}

}  // namespace
}  // namespace quarn::kernel
