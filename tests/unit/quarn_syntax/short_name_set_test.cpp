// The short-name set against a plain set of the same names, on the names
// themselves and their near misses: sets whose names share lengths and
// first bytes, repeat, are empty, start with bytes from every quarter of
// the byte range, or are long enough to be kept past the groups by length;
// and a set made at compile time.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarn_syntax/short_name_set.h"

namespace quarn::syntax {
namespace {

std::vector<std::string> near_misses(const std::string& n) {
  std::vector<std::string> out = {n, n + "s", "_" + n, n + n};
  if (!n.empty()) {
    out.push_back(n.substr(0, n.size() - 1));
    out.push_back(n.substr(1));
    for (const size_t at : {size_t{0}, n.size() / 2, n.size() - 1}) {
      std::string changed = n;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      out.push_back(changed);
      changed[at] = static_cast<char>(changed[at] ^ 0x41);
      out.push_back(changed);
    }
  }
  return out;
}

TEST(ShortNameSet, AgreesWithAPlainSetOnNamesAndNearMisses) {
  const std::string s31(31, 'q'), s32(32, 'q'), s40 = std::string(39, 'r') + "s";
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"one name", {"map"}},
      {"names of one length and first byte", {"map", "max", "mat", "Map", "Max"}},
      {"repeats", {"Ok", "Ok", "Err", "Ok", "Err"}},
      {"the empty name", {"", "x", "xy"}},
      {"one-byte names", {"a", "b", "_", "Z"}},
      {"first bytes across the byte range", {"\x01x", "?x", "@x", "\x7fx", "\x80x", "\xbfx", "\xc0x", "\xffx"}},
      {"lengths at and past the grouped ones", {s31, s32, s40, "tail"}},
      {"a prefix of another name", {"to", "toInt", "toIntRadix", "toFloat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> views(c.names.begin(), c.names.end());
    views.resize(order_short_names(views));
    const ShortNameSet set(views);
    const std::set<std::string> plain(c.names.begin(), c.names.end());
    std::vector<std::string> probes = {"", "a", "zz", "nothing_listed", s31 + "q", std::string(64, 'q')};
    for (const std::string& n : c.names)
      for (std::string& p : near_misses(n)) probes.push_back(std::move(p));
    for (const std::string& p : probes) EXPECT_EQ(set.contains(p), plain.contains(p)) << "probe \"" << p << '"';
  }
}

constexpr std::string_view kListed[] = {"Set", "map", "Map", "", "Ok", "map", "toIntRadix"};
constexpr OrderedNames kOrdered(kListed);
constexpr ShortNameSet kSet(kOrdered.kept());
static_assert(kOrdered.size == 6 && kOrdered.names[0].empty() && kOrdered.names[1] == "Ok" &&
              kOrdered.names[2] == "Map" && kOrdered.names[5] == "toIntRadix");
static_assert(kSet.contains("") && kSet.contains("map") && kSet.contains("toIntRadix") && !kSet.contains("mat") &&
              !kSet.contains("Mapp") && !kSet.contains("ok"));

}  // namespace
}  // namespace quarn::syntax
