// A resolution repeated over a provider that learns one layer of files per
// repeat resumes where the last repeat met its first unanswered question:
// each module is read a bounded number of times, not once per repeat, and
// the final result is the one a single resolution over every file gives.
#include <gtest/gtest.h>

#include <set>

#include "quarn_resolve/resolve.h"

namespace quarn::resolve {
namespace {

// Reads only the files it has been told; any other read is an unanswered
// question, noted for the test to answer before the next repeat.
class LearningProvider final : public FileProvider {
 public:
  InMemoryProvider files;
  std::set<std::string> known;
  mutable std::set<std::string> asked;
  mutable size_t reads = 0;

  std::optional<std::string> read(std::string_view path) const override {
    ++reads;
    if (!known.contains(std::string(path))) {
      asked.insert(std::string(path));
      return std::nullopt;
    }
    return files.read(path);
  }
  bool is_file(std::string_view path) const override { return files.is_file(path); }
  Listing list(std::string_view dir) const override { return files.list(dir); }
  std::optional<std::string> physical_id(std::string_view path) const override { return files.physical_id(path); }
  bool incomplete() const override { return !asked.empty(); }
};

TEST(ResolveSession, ADeepChainIsReadLinearlyAndResolvesAsInOneGo) {
  constexpr int depth = 300;
  LearningProvider provider;
  provider.files.add_file("main.qrn", "import m1\nlet x = 1\n");
  for (int i = 1; i <= depth; ++i)
    provider.files.add_file("m" + std::to_string(i) + ".qrn",
                            (i < depth ? "import m" + std::to_string(i + 1) + "\n" : std::string()) +
                                "export let v = " + std::to_string(i) + "\n");

  ResolveSession session;
  std::optional<ResolveOutput> out;
  int repeats = 0;
  for (; !out; ++repeats) {
    ASSERT_LT(repeats, depth + 5);
    provider.asked.clear();
    out = session.resolve(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
    EXPECT_EQ(out.has_value(), provider.asked.empty());
    provider.known.insert(provider.asked.begin(), provider.asked.end());
  }
  EXPECT_EQ(repeats, depth + 2);
  // From the entry every time, the reads would number about depth² / 2.
  EXPECT_LE(provider.reads, 3u * (depth + 1));

  ResolveOutput whole = resolve_with_version(provider.files, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  ASSERT_EQ(out->modules.size(), whole.modules.size());
  for (size_t i = 0; i < whole.modules.size(); ++i) {
    EXPECT_EQ(out->modules[i].name, whole.modules[i].name);
    EXPECT_EQ(out->modules[i].file.value, whole.modules[i].file.value);
    EXPECT_TRUE(*out->modules[i].program == *whole.modules[i].program);
  }
  EXPECT_EQ(out->diagnostics, whole.diagnostics);
  EXPECT_EQ(out->import_edges, whole.import_edges);
  EXPECT_TRUE(out->facts == whole.facts);
}

}  // namespace
}  // namespace quarn::resolve
