// Loading the replay fixtures of a package's extern modules: what loads, what
// is recorded per module, and that nothing stops the load.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_driver/replay_bindings.h"
#include "quarn_value/value.h"

namespace quarn::driver {
namespace {

using resolve::testing::TempTree;
using Externs = std::map<std::string, package::ExternModule, std::less<>>;

package::ExternModule fixture_at(std::string path) {
  package::ExternModule m;
  // The path is kept as written; the loader resolves it against a directory and repeats it in its
  // messages.
  m.replay_fixture = std::move(path);
  return m;
}

// One replay line for function f with a single string argument. Module and argument are pasted in
// without escaping, so they must hold no quotes or backslashes. The integer is written as a JSON
// string: a result of 1 becomes "value":"1".
std::string row(std::string_view module, std::string_view arg, int64_t result) {
  return "{\"module\":\"" + std::string(module) + "\",\"function\":\"f\",\"args\":[{\"$\":\"string\",\"value\":\"" +
         std::string(arg) + "\"}],\"result\":{\"$\":\"int\",\"value\":\"" + std::to_string(result) + "\"}}";
}

// The store's answer to `module.f(arg)`: the int, or the refusal.
std::string answer(const value::ExternReplayStore& store, std::string_view module, std::string_view arg) {
  value::Value args[] = {value::Value::str(std::string(arg))};
  auto r = store.call(module, "f", args);
  // as_int relies on the result being an int, which is the only kind row writes.
  return r ? std::to_string(r->as_int()) : r.error();
}

TEST(ReplayBindings, NoExternModules) {
  TempTree tree;
  ExternReplayBindings b = load_extern_replay_bindings(tree.path(), {});
  EXPECT_EQ(b.replay_text, "");
  EXPECT_TRUE(b.policies.empty());
  EXPECT_EQ(b.store.row_count(), 0u);
  EXPECT_TRUE(b.errors.empty());
  // The empty policy map is installed: a call names the missing policy.
  EXPECT_EQ(answer(b.store, "a", "x"), "extern sandbox policy for `a` is not available");
}

TEST(ReplayBindings, FixturesAndFailures) {
  // Each case: the fixtures on disk, the modules declared; what loads.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    Externs externs;
    // The expected replay_text: the text of the fixtures that loaded, joined in module order.
    std::string text;
    size_t rows;
    // Expected messages by module. The message "*" asks only for a matching beginning.
    std::map<std::string, std::string, std::less<>> errors;
  };
  // r2 and r3 share a module and function but differ in argument, so one store can hold both.
  const std::string r1 = row("a.b", "x", 1), r2 = row("c.d", "y", 2), r3 = row("c.d", "z", 3);
  std::vector<Case> cases = {
      {"a missing fixture names the path as written; later modules still load",
       {{"fx/cd.jsonl", r2 + "\n"}},
       {{"a.b", fixture_at("fx/ab.jsonl")}, {"c.d", fixture_at("fx/cd.jsonl")}},
       r2 + "\n",
       1,
       {{"a.b", "cannot read `fx/ab.jsonl`: No such file or directory"}}},
      {"a fixture without a final newline gets one; an empty fixture adds one LF",
       {{"ab.jsonl", r1}, {"cd.jsonl", ""}},
       {{"a.b", fixture_at("ab.jsonl")}, {"c.d", fixture_at("cd.jsonl")}},
       r1 + "\n\n",
       1,
       {}},
      {"a later fixture repeating a loaded row fails whole; the earlier rows stay",
       {{"ab.jsonl", r1 + "\n"}, {"cd.jsonl", r3 + "\n" + r1 + "\n"}},
       {{"a.b", fixture_at("ab.jsonl")}, {"c.d", fixture_at("cd.jsonl")}},
       r1 + "\n",
       1,
       {{"c.d", "`cd.jsonl` is invalid: extern replay line 2: duplicate row for `a.b.f` with canonical ABI args "
                "`[{\"$\":\"string\",\"value\":\"x\"}]`"}}},
      {"an invalid line fails its fixture only",
       {{"ab.jsonl", "{not json\n"}, {"cd.jsonl", r2 + "\r\n" + r3}},
       {{"a.b", fixture_at("ab.jsonl")}, {"c.d", fixture_at("cd.jsonl")}},
       r2 + "\r\n" + r3 + "\n",
       2,
       {{"a.b", "*"}}},
      {"invalid UTF-8 is a read failure",
       {{"ab.jsonl", "\xff\n"}},
       {{"a.b", fixture_at("ab.jsonl")}},
       "",
       0,
       {{"a.b", "cannot read `ab.jsonl`: stream did not contain valid UTF-8"}}},
      {"a directory is not a fixture",
       {{"dir/keep", ""}},
       {{"a.b", fixture_at("dir")}},
       "",
       0,
       {{"a.b", "cannot read `dir`: Is a directory"}}},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since the cases reuse file names such as ab.jsonl.
    TempTree tree;
    for (const auto& [path, bytes] : c.files) tree.write(path, bytes);
    ExternReplayBindings b = load_extern_replay_bindings(tree.path(), c.externs);
    EXPECT_EQ(b.replay_text, c.text) << c.name;
    EXPECT_EQ(b.store.row_count(), c.rows) << c.name;
    ASSERT_EQ(b.errors.size(), c.errors.size()) << c.name;
    for (const auto& [module, message] : c.errors) {
      // Checked first because at throws when the key is absent.
      ASSERT_TRUE(b.errors.contains(module)) << c.name;
      // The parser's own wording is left open; only the path and line are pinned. The path is
      // fixed text, so a case using "*" must have its failure in ab.jsonl.
      if (message == "*")
        EXPECT_TRUE(b.errors.at(module).starts_with("`ab.jsonl` is invalid: extern replay line 1")) << b.errors.at(module);
      else
        EXPECT_EQ(b.errors.at(module), message) << c.name;
    }
    // Each declared module gets a policy even when its fixture failed to load.
    EXPECT_EQ(b.policies.size(), c.externs.size()) << c.name;
  }
}

TEST(ReplayBindings, RowsAnswerAcrossModules) {
  TempTree tree;
  // The module written in a row need not be the module whose fixture holds it.
  tree.write("ab.jsonl", row("c.d", "y", 7) + "\n");
  tree.write("cd.jsonl", row("a.b", "x", 8) + "\n");
  ExternReplayBindings b = load_extern_replay_bindings(
      tree.path(), {{"a.b", fixture_at("ab.jsonl")}, {"c.d", fixture_at("cd.jsonl")}});
  // Rows of all fixtures go into one store and are found by the module they name: the 7 for c.d
  // came from the fixture of a.b.
  EXPECT_EQ(answer(b.store, "c.d", "y"), "7");
  EXPECT_EQ(answer(b.store, "a.b", "x"), "8");
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(b.policies.size(), 2u);
  EXPECT_EQ(b.policies[0].module, "a.b");
  EXPECT_EQ(b.policies[1].module, "c.d");
}

// A dependency's fixture is read in its own directory, and its rows are
// taken under the name its modules are mounted by; a line that is not a row
// keeps its place, so the store names the line the file has.
TEST(ReplayBindings, DependencyRowsAreTakenUnderThePackageName) {
  TempTree tree;
  // The blank line between the rows must not end the load: the row for y after it still has to
  // answer.
  tree.write("lib/geo.jsonl", row("net.geo", "x", 5) + "\n\n" + row("net.geo", "y", 6) + "\n");
  tree.write("lib/bad.jsonl", row("net.bad", "x", 1) + "\n\nnot json\n");
  tree.write("geo.jsonl", row("net.geo", "x", 9) + "\n");
  // In order: the directory the fixtures are opened in, the path shown in messages, and the name
  // put before the modules. So geo.jsonl is read from lib, a failure names `../lib/`, and net.geo
  // becomes lib.net.geo.
  const ExternOrigin lib{tree.path() / "lib", "../lib", "lib"};
  // The last module, net.geo, has no origin, so its geo.jsonl is the one at the top of the tree, a
  // different file from the one lib.net.geo reads.
  ExternReplayBindings b = load_extern_replay_bindings(tree.path(),
                                                       {{"lib.net.geo", fixture_at("geo.jsonl")},
                                                        {"lib.net.bad", fixture_at("bad.jsonl")},
                                                        {"lib.net.gone", fixture_at("gone.jsonl")},
                                                        {"net.geo", fixture_at("geo.jsonl")}},
                                                       {{"lib.net.geo", lib}, {"lib.net.bad", lib}, {"lib.net.gone", lib}});
  // Both geo.jsonl files hold a row for net.geo with the argument x. The added name keeps 5 and 9
  // apart; without it the second would be a duplicate.
  EXPECT_EQ(answer(b.store, "lib.net.geo", "x"), "5");
  EXPECT_EQ(answer(b.store, "lib.net.geo", "y"), "6");
  EXPECT_EQ(answer(b.store, "net.geo", "x"), "9");
  ASSERT_EQ(b.errors.size(), 2u);
  EXPECT_TRUE(b.errors.at("lib.net.bad").starts_with("`../lib/bad.jsonl` is invalid: extern replay line 3"))
      << b.errors.at("lib.net.bad");
  // Only the beginning is compared, so the system's reason for the failure may vary.
  EXPECT_TRUE(b.errors.at("lib.net.gone").starts_with("cannot read `../lib/gone.jsonl`: ")) << b.errors.at("lib.net.gone");
  // The row comes back in canonical form, keys in byte order.
  EXPECT_EQ(rows_under_package(row("a.b", "x", 1), "p"),
            "{\"args\":[{\"$\":\"string\",\"value\":\"x\"}],\"function\":\"f\",\"module\":\"p.a.b\","
            "\"result\":{\"$\":\"int\",\"value\":\"1\"}}\n");
}

TEST(ReplayBindings, InvalidPolicyLeavesRowsAndNoPolicyMap) {
  TempTree tree;
  tree.write("ab.jsonl", row("a.b", "x", 1) + "\n");
  package::ExternModule wasm = fixture_at("ab.jsonl");
  wasm.sandbox_kind = package::ExternSandboxKind::Wasm;  // without an artifact path
  ExternReplayBindings b = load_extern_replay_bindings(tree.path(), {{"a.b", wasm}});
  // The fixture loads independently of the policies, so a bad policy costs no rows. Its error is
  // filed under kExternPolicyKey, not under the module.
  EXPECT_EQ(b.store.row_count(), 1u);
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_TRUE(b.errors.contains(kExternPolicyKey));
  // No map at all differs from the empty map of NoExternModules: there a call is refused for want
  // of a policy, here the rows still answer.
  EXPECT_FALSE(b.store.sandbox_policy("a.b"));
  // Without a policy map the rows answer as they are.
  EXPECT_EQ(answer(b.store, "a.b", "x"), "1");
}

TEST(ReplayBindings, FifoIsRefusedWithoutWaiting) {
  TempTree tree;
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a loader
  // that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe.jsonl").c_str(), 0600), 0);
  ExternReplayBindings b = load_extern_replay_bindings(tree.path(), {{"a.b", fixture_at("pipe.jsonl")}});
  ASSERT_TRUE(b.errors.contains("a.b"));
  EXPECT_TRUE(b.errors.at("a.b").starts_with("cannot read `pipe.jsonl`: ")) << b.errors.at("a.b");
}

TEST(ReplayBindings, DeepJsonIsRecorded) {
  TempTree tree;
  // The brackets balance, so nesting 100000 deep is the only unusual thing in the JSON. A parser
  // that recursed for every level without a limit could exhaust the stack; the load has to return
  // and record an error for the module.
  std::string deep = "{\"module\":\"a.b\",\"function\":\"f\",\"args\":[],\"result\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}\n";
  tree.write("ab.jsonl", deep);
  ExternReplayBindings b = load_extern_replay_bindings(tree.path(), {{"a.b", fixture_at("ab.jsonl")}});
  ASSERT_TRUE(b.errors.contains("a.b"));
  // The line number and reason after the prefix are left open.
  EXPECT_TRUE(b.errors.at("a.b").starts_with("`ab.jsonl` is invalid: ")) << b.errors.at("a.b");
}

}  // namespace
}  // namespace quarn::driver
