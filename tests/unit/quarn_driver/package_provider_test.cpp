// The package file provider: where logical paths land, what listings show,
// which identities are virtual, and the extern module stubs.
#include <gtest/gtest.h>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_driver/package_provider.h"

namespace quarn::driver {
namespace {

using resolve::ListingEntry;
using resolve::testing::TempTree;

package::AbiType abi(std::string_view text) { return package::parse_abi_type_field("t", text).value(); }

package::ExternModule module_with(std::vector<package::ExternFunction> functions) {
  package::ExternModule m;
  m.functions = std::move(functions);
  return m;
}

// Each test builds its own copy and then a provider from the finished target. The package root is
// app, and util is a dependency beside it. The module net.http exists both as a stub and as a file
// on disk, while net.tls.client exists only as a stub, so the directory net/tls is purely virtual.
struct Fixture {
  TempTree tree;
  PackageTarget target;
  Fixture() {
    tree.write("app/main.qrn", "import util\n");
    tree.write("app/net/http.qrn", "on disk\n");
    tree.write("app/net/real.qrn", "real\n");
    tree.mkdir("app/net");
    tree.write("util/src/lib.qrn", "export let x = 1\n");
    // Lies beside src in the dependency, so it is reached as util/x.qrn and not through the entry
    // file.
    tree.write("util/x.qrn", "x\n");
    target.root = tree.str() + "/app";
    target.mounts.emplace("util", DependencyMount{tree.str() + "/util", "src/lib.qrn"});
    target.externs.emplace("net.http", module_with({{"get", {abi("string")}, abi("Result<string,int>")}}));
    target.externs.emplace("net.tls.client", module_with({{"f", {}, abi("()")}}));
    target.replay_errors.emplace("net.http", "fixture broken");
  }
};

TEST(PackageProvider, PhysicalPaths) {
  Fixture f;
  PackageProvider p(f.target);
  const std::string app = f.tree.str() + "/app", util = f.tree.str() + "/util";
  struct Row {
    std::string_view logical;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{
           {"util.qrn", util + "/src/lib.qrn"},
           {"util/x.qrn", util + "/x.qrn"},
           {"util", util},
           {"utilx.qrn", app + "/utilx.qrn"},
           {"a/util.qrn", app + "/a/util.qrn"},
           {".\\util\\x.qrn", util + "/x.qrn"},
           {"", app},
       })
    EXPECT_EQ(p.physical_path(row.logical), row.expected) << row.logical;
  EXPECT_EQ(*p.read("util.qrn"), "export let x = 1\n");
  EXPECT_FALSE(p.read("missing.qrn"));
}

TEST(PackageProvider, ExternModules) {
  Fixture f;
  PackageProvider p(f.target);
  // The stub wins over a file of the same name on disk.
  EXPECT_EQ(*p.read("net/http.qrn"),
            "// generated manifest extern module `net.http`\n"
            "export function get(p0: string) -> Result<string,int> { Ok(\"\") }\n");
  // The dots of the module name become slashes and `.qrn` is added: net.tls.client answers at
  // net/tls/client.qrn. Neither the parent net/tls.qrn nor a path without the suffix counts as a
  // stub.
  EXPECT_TRUE(p.is_file("net/tls/client.qrn"));
  EXPECT_TRUE(p.is_extern_file("net/tls/client.qrn"));
  EXPECT_FALSE(p.is_extern_file("net/tls.qrn"));
  EXPECT_FALSE(p.is_extern_file("net/http"));
  // net.other is not declared, but it shares `net` with modules that are.
  EXPECT_TRUE(p.is_extern_namespace("net.other"));
  EXPECT_FALSE(p.is_extern_namespace("util"));
  EXPECT_EQ(p.extern_replay_error("net.http"), "fixture broken");
  // Errors are found by the full module name; a parent name does not inherit them.
  EXPECT_FALSE(p.extern_replay_error("net"));
}

TEST(PackageProvider, Listings) {
  Fixture f;
  PackageProvider p(f.target);
  // On disk app holds only main.qrn and net; the mount adds both util, a directory, and util.qrn,
  // its entry.
  EXPECT_EQ(p.list(""), (resolve::Listing{{"main.qrn", false}, {"net", true}, {"util", true}, {"util.qrn", false}}));
  // http.qrn is both a stub and a disk file but appears once. tls shows as a directory because
  // net.tls.client lies below it.
  EXPECT_EQ(p.list("net"),
            (resolve::Listing{{"http.qrn", false}, {"real.qrn", false}, {"tls", true}}));
  EXPECT_EQ(p.list("net/tls"), (resolve::Listing{{"client.qrn", false}}));
  EXPECT_EQ(p.list("util"), (resolve::Listing{{"src", true}, {"x.qrn", false}}));
}

TEST(PackageProvider, PhysicalIdentities) {
  Fixture f;
  PackageProvider p(f.target);
  const std::string app = f.tree.str() + "/app";
  EXPECT_EQ(p.physical_id(""), "");
  // A stub gets an invented identity under the package root, even here where a real net/http.qrn
  // exists.
  EXPECT_EQ(p.physical_id("net/http.qrn"), app + "/.quarn-extern-virtual/net/http.qrn");
  // A real file under an extern namespace keeps its on-disk identity, so
  // the containment test still applies to it.
  EXPECT_EQ(p.physical_id("net/real.qrn"), app + "/net/real.qrn");
  // Neither declared nor on disk, so sharing the extern namespace does not give it an identity.
  EXPECT_FALSE(p.physical_id("net/other.qrn"));
  EXPECT_EQ(p.physical_id("util.qrn"), f.tree.str() + "/util/src/lib.qrn");
  // A dependency outside the package root is no escape: the root's identity
  // is empty.
  EXPECT_FALSE(resolve::escapes_root(p, "", "util.qrn"));
}

TEST(PackageProvider, StubDefaults) {
  struct Row {
    std::string_view type;
    std::string_view expr;
  };
  // A Result takes the default of its success type, wrapped in Ok, and this repeats inward:
  // Result<Array<int>,int> gives Ok([]), and the outer Result makes it Ok(Ok([])). The error types
  // play no part.
  for (const Row& row : std::initializer_list<Row>{{"()", "()"},
                                                   {"bool", "false"},
                                                   {"int", "0"},
                                                   {"float", "0.0"},
                                                   {"string", "\"\""},
                                                   {"Bytes", "Bytes.empty()"},
                                                   {"Array<int>", "[]"},
                                                   {"Option<string>", "None"},
                                                   {"Result<Result<Array<int>,int>,string>", "Ok(Ok([]))"}})
    EXPECT_EQ(extern_default_expr(abi(row.type)), row.expr) << row.type;
  // Parameters are named by position, p0 and then p1, since an extern function declares only their
  // types.
  EXPECT_EQ(extern_source("a.b", {{"f", {abi("int"), abi("Array<string>")}, abi("Result<int,string>")},
                                  {"g", {}, abi("()")}}),
            "// generated manifest extern module `a.b`\n"
            "export function f(p0: int, p1: Array<string>) -> Result<int,string> { Ok(0) }\n"
            "export function g() -> () { () }\n");
}

}  // namespace
}  // namespace quarn::driver
