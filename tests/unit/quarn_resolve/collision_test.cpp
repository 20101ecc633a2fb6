// The exact-name walk: exact bytes required, NFD and case-fold collisions
// refused, directories checked for inner segments and files for the last.
#include <gtest/gtest.h>

#include <map>

#include "quarn_resolve/collision.h"
#include "temp_tree.h"

namespace quarn::resolve {
namespace {

using Kind = WalkResult::Kind;

// Builds a fresh index for each call, so listings made for one walk never serve the next. A test
// about reuse has to hold its own index, as the listing count below does.
WalkResult walk(const FileProvider& p, std::string_view root, std::vector<std::string> segments) {
  DirectoryIndex index(p);
  return index.walk(root, segments);
}

InMemoryProvider files(std::initializer_list<const char*> paths) {
  InMemoryProvider p;
  for (const char* path : paths) p.add_file(path, "");
  return p;
}

TEST(ExactNameWalk, Cases) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    // The last segment is written without `.qrn`, while candidates carry the names as they stand
    // in the directory.
    std::vector<std::string> segments;
    Kind kind;
    // Compared as a vector, so order counts: byte order, with `Util.qrn` first because U is 0x55
    // and u is 0x75, and the NFD form first because e is 0x65 and the precomposed letter starts
    // with 0xC3. Empty unless the walk collides.
    std::vector<std::string> candidates;
  } cases[] = {
      {"unique exact match", {"util.qrn"}, {"util"}, Kind::Found, {}},
      {"nested", {"app/lib/util.qrn"}, {"app", "lib", "util"}, Kind::Found, {}},
      {"other case only", {"Util.qrn"}, {"util"}, Kind::Missing, {}},
      {"both cases", {"util.qrn", "Util.qrn"}, {"util"}, Kind::Collision, {"Util.qrn", "util.qrn"}},
      {"NFD forms", {"caf\u00E9.qrn", "cafe\u0301.qrn"}, {"caf\u00E9"}, Kind::Collision,
       {"cafe\u0301.qrn", "caf\u00E9.qrn"}},
      {"only the other normal form", {"cafe\u0301.qrn"}, {"caf\u00E9"}, Kind::Missing, {}},
      {"inner directory collides", {"lib/x.qrn", "Lib/y.qrn"}, {"lib", "x"}, Kind::Collision, {"Lib", "lib"}},
      {"file next to directory", {"lib.qrn", "lib/inner.qrn"}, {"lib"}, Kind::Found, {}},
      {"directory next to file", {"lib.qrn", "lib/inner.qrn"}, {"lib", "inner"}, Kind::Found, {}},
      {"sharp s", {"stra\u00DFe.qrn", "strasse.qrn"}, {"strasse"}, Kind::Collision,
       {"strasse.qrn", "stra\u00DFe.qrn"}},
      {"Hangul and jamo", {"\uD55C.qrn", "\u1112\u1161\u11AB.qrn"}, {"\uD55C"}, Kind::Collision,
       {"\u1112\u1161\u11AB.qrn", "\uD55C.qrn"}},
      {"missing directory", {"a/b.qrn"}, {"x", "b"}, Kind::Missing, {}},
      {"directory named like the file", {"util.qrn/x.qrn"}, {"util"}, Kind::Missing, {}},
      {"no .qrn", {"util"}, {"util"}, Kind::Missing, {}},
  };
  for (const Case& c : cases) {
    // A new provider for each row keeps the files of one case from colliding with those of
    // another.
    InMemoryProvider p;
    for (const char* f : c.files) p.add_file(f, "");
    WalkResult r = walk(p, "", c.segments);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.candidates, c.candidates) << c.name;
  }
}

TEST(ExactNameWalk, StartsAtTheRoot) {
  InMemoryProvider p = files({"src/app/m.qrn", "app/m.qrn", "src/App/n.qrn"});
  EXPECT_EQ(walk(p, "", {"app", "m"}).kind, Kind::Found);
  // An exact `src/app/m.qrn` exists and `src/App` holds no `m.qrn`, yet the two directory names
  // alone refuse the walk. From the empty root the same segments never meet `src/App`.
  EXPECT_EQ(walk(p, "src", {"app", "m"}).kind, Kind::Collision);
  // `m.qrn` lies one level further down, and the walk does not search below the directory it was
  // given.
  EXPECT_EQ(walk(p, "src", {"m"}).kind, Kind::Missing);
}

// Counts listings, to show each directory is listed once per resolution.
class CountingProvider final : public FileProvider {
 public:
  // Keeps a reference only, so the wrapped provider must outlive this one.
  explicit CountingProvider(const FileProvider& inner) : inner_(inner) {}
  std::optional<std::string> read(std::string_view path) const override { return inner_.read(path); }
  bool is_file(std::string_view path) const override { return inner_.is_file(path); }
  Listing list(std::string_view dir) const override {
    ++lists[std::string(dir)];
    return inner_.list(dir);
  }
  std::optional<std::string> physical_id(std::string_view path) const override { return inner_.physical_id(path); }
  // Mutable because `list` is const in the interface but has to count.
  mutable std::map<std::string, int> lists;

 private:
  const FileProvider& inner_;
};

TEST(ExactNameWalk, EachDirectoryIsListedOnce) {
  InMemoryProvider p;
  for (int i = 0; i < 300; ++i) p.add_file("lib/m" + std::to_string(i) + ".qrn", "");
  CountingProvider counting(p);
  DirectoryIndex index(counting);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> segments{"lib", "m" + std::to_string(i)};
    EXPECT_EQ(index.walk("", segments).kind, Kind::Found);
  }
  // 300 walks through two directories make 600 lookups but two listings. Comparing the whole map
  // also catches a listing of some other directory.
  EXPECT_EQ(counting.lists, (std::map<std::string, int>{{"", 1}, {"lib", 1}}));
}

// Needs a file system that keeps names apart when they differ only in case or normal form;
// elsewhere the second write of a pair would reach the first file.
TEST(ExactNameWalk, RealDirectories) {
  testing::TempTree t;
  t.write("util.qrn", "");
  t.write("Util.qrn", "");
  t.write("caf\u00E9.qrn", "");
  t.write("cafe\u0301.qrn", "");
  t.write("lib/inner.qrn", "");
  t.write("Mixed.qrn", "");
  PhysicalProvider p(t.str());
  WalkResult r = walk(p, "", {"util"});
  EXPECT_EQ(r.kind, Kind::Collision);
  EXPECT_EQ(r.candidates, (std::vector<std::string>{"Util.qrn", "util.qrn"}));
  EXPECT_EQ(walk(p, "", {"caf\u00E9"}).kind, Kind::Collision);
  EXPECT_EQ(walk(p, "", {"lib", "inner"}).kind, Kind::Found);
  EXPECT_EQ(walk(p, "", {"mixed"}).kind, Kind::Missing);
  EXPECT_EQ(walk(p, "", {"Mixed"}).kind, Kind::Found);
}

}  // namespace
}  // namespace quarn::resolve
