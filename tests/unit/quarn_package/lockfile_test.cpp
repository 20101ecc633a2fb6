// quarn.lock: golden renders, the replacing writer, both readers, and locked
// verification against manifest and disk.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_package/content_hash.h"
#include "quarn_package/lockfile.h"
#include "quarn_package/package_files.h"

namespace quarn::package {
namespace {

using resolve::testing::TempTree;

// Two well-formed digests that differ, so a test using kA for `hash` and kB for `abi_hash` would
// show the two being swapped. Recorded for a real file, kA serves as a stale hash.
const std::string kA = "sha256:" + std::string(64, 'a');
const std::string kB = "sha256:" + std::string(64, 'b');

std::string manifest(std::string_view name, std::string_view version, std::string_view rest = "") {
  return "[package]\nname = \"" + std::string(name) + "\"\nversion = \"" + std::string(version) +
         "\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n" + std::string(rest);
}

// Binary mode keeps the bytes as stored, which the hash comparisons rely on. A file that cannot be
// opened gives an empty string and no error.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
Project load(const TempTree& tree, const std::string& rel = "app") {
  auto p = Project::load(tree.path() / rel);
  EXPECT_TRUE(p) << p.error().message;
  return p.value();
}

// Loading and rendering can each fail, and both messages come back the same way, so a row in a
// table need not say which stage refuses it. Nothing is written to disk.
std::string render(const TempTree& tree) {
  auto p = Project::load(tree.path() / "app");
  if (!p) return p.error().message;
  auto text = render_lockfile(p.value());
  return text ? text.value() : text.error().message;
}

// Loads the project again on each call, so edits made to the manifest since the last call are
// seen. verify_locked returns an error or nothing, and nothing means success.
std::string verify(const TempTree& tree) {
  auto p = Project::load(tree.path() / "app");
  if (!p) return p.error().message;
  auto e = p.value().verify_locked();
  return e ? e->message : "ok";
}

// Without dependencies or externs the lock is only the root entry. It records a hash of the
// manifest text and not a package content hash, so editing root sources leaves it valid.
TEST(Lockfile, RootOnlyIsFiveLines) {
  TempTree tree;
  std::string text = manifest("app", "0.1.0");
  tree.write("app/quarn.toml", text);
  EXPECT_EQ(render(tree), "[[package]]\nname = \"app\"\nversion = \"0.1.0\"\nsource = \"root\"\nmanifest_hash = \"" +
                              manifest_sha256(text) + "\"\n");
}

// A package with a path dependency, registry dependencies (one pinned in the
// manifest, one vendored), the std marker and two extern modules.
struct Fixture {
  TempTree tree;
  std::string util_hash;
  // `vend` has no hash in the manifest, so the lock can get this value only from the vendored
  // files.
  std::string vend_hash;
  // The order matters: a package must be complete before it is hashed, and the app manifest comes
  // last because it embeds `util_hash` and hashes `app/vendor/A/3` from disk. Vendored packages
  // live under `vendor/<name>/<version>`.
  Fixture() {
    tree.write("util/quarn.toml", manifest("util", "2.0"));
    tree.write("util/lib.qrn", "export let x = 1\n");
    util_hash = package_content_hash(tree.path() / "util").value();
    tree.write("app/vendor/vend/1.0/quarn.toml", manifest("vend", "1.0"));
    tree.write("app/vendor/vend/1.0/v.qrn", "let v = 2\n");
    tree.write("app/vendor/A/3/quarn.toml", manifest("A", "3"));
    vend_hash = package_content_hash(tree.path() / "app/vendor/vend/1.0").value();
    tree.write("app/bin/h.wasm", "wasm bytes");
    tree.write("app/fx/h.jsonl", "{}\n");
    tree.write("app/fx/z.jsonl", "");
    tree.write("app/quarn.toml", app_manifest());
  }
  std::string app_manifest(std::string_view util_path = "../util") const {
    // Dependencies and extern modules are listed out of name order, so a render that kept manifest
    // order would fail the golden test. `net.http` records the true digest of its artifact,
    // because rendering compares the two. `z` has no artifact, so the made-up kA can stand as its
    // hash.
    return manifest("app", "1",
                    "[dependencies]\nstd = \"5.11\"\nvend = \"1.0\"\nutil = { version = \"2.0\", path = \"" +
                        std::string(util_path) + "\", hash = \"" + util_hash + "\" }\nA = { version = \"3\", hash = \"" +
                        package_content_hash(tree.path() / "app/vendor/A/3").value() +
                        "\" }\n"
                        "[extern.z]\nhash = \"" + kA + "\"\nabi_hash = \"" + kB +
                        "\"\nfunctions = [{ name = \"f\", params = [], result = \"()\" }]\n"
                        "replay = { fixture = \"fx/z.jsonl\" }\nsandbox = { kind = \"replay\" }\n"
                        "[extern.net.http]\nhash = \"" +
                        hex_sha256(data::as_bytes("wasm bytes")) + "\"\nabi_hash = \"" + kA +
                        "\"\nfunctions = [{ name = \"get\", params = [\"string\"], result = \"string\" }]\n"
                        "artifact = { path = \"./bin/h.wasm\" }\nreplay = { fixture = \"fx/h.jsonl\" }\n"
                        "sandbox = { kind = \"wasm\", fuel = 10, memory_bytes = 65536 }\n");
  }
};

TEST(Lockfile, GoldenWithDependenciesAndExterns) {
  Fixture f;
  // The root comes first, then the dependencies in byte order (`A`, `util`, `vend`), then the
  // externs by name. `std` gets no entry. The path dependency is written with path and hash only,
  // although the manifest also gives it a version. Optional extern keys that are not set leave no
  // line, as `z` shows, and `./bin/h.wasm` is written as `bin/h.wasm`.
  std::string expected =
      "[[package]]\nname = \"app\"\nversion = \"1\"\nsource = \"root\"\nmanifest_hash = \"" +
      manifest_sha256(read(f.tree.path() / "app/quarn.toml")) +
      "\"\n"
      "\n[[package]]\nname = \"A\"\nversion = \"3\"\nsource = \"registry\"\nhash = \"" +
      package_content_hash(f.tree.path() / "app/vendor/A/3").value() +
      "\"\n"
      "\n[[package]]\nname = \"util\"\npath = \"../util\"\nhash = \"" + f.util_hash +
      "\"\n"
      "\n[[package]]\nname = \"vend\"\nversion = \"1.0\"\nsource = \"registry\"\nhash = \"" + f.vend_hash +
      "\"\n"
      "\n[[extern]]\nmodule = \"net.http\"\nhash = \"" + hex_sha256(data::as_bytes("wasm bytes")) +
      "\"\nabi_hash = \"" + kA +
      "\"\nartifact_path = \"bin/h.wasm\"\nsandbox = \"wasm\"\nfuel = 10\nmemory_bytes = 65536\nreplay_hash = \"" +
      hex_sha256(data::as_bytes("{}\n")) +
      "\"\n"
      "\n[[extern]]\nmodule = \"z\"\nhash = \"" + kA + "\"\nabi_hash = \"" + kB +
      "\"\nsandbox = \"replay\"\nreplay_hash = \"" + hex_sha256(data::as_bytes("")) + "\"\n";
  EXPECT_EQ(render(f.tree), expected);
}

TEST(Lockfile, StringEscapes) {
  std::string out;
  // Tab, newline, carriage return, quote and backslash are escaped; the byte 0x01 and the UTF-8
  // bytes pass through unchanged. In this literal `\x01` ends at `g` only because `g` is not a hex
  // digit.
  push_lock_string(out, "path", "a\tb\nc\rd\"e\\f\x01g\xC3\xA9");
  // The largest 64-bit unsigned value, 2^64 - 1, would print as a negative number if it went
  // through a signed type.
  push_lock_u64(out, "fuel", 18446744073709551615u);
  EXPECT_EQ(out, "path = \"a\\tb\\nc\\rd\\\"e\\\\f\x01g\xC3\xA9\"\nfuel = 18446744073709551615\n");
}

// Each row is a manifest that parses but cannot be locked.
TEST(Lockfile, RenderFailures) {
  struct Row {
    std::string rest;
    std::string expected;  // {root} stands for the temporary root
  };
  // Several rows also fix the order of checks. `utility` has a stale hash too, yet its wrong
  // package name is reported first. In the artifact row the fixture `r` does not exist either, but
  // the artifact is checked before it, even under a `replay` sandbox. The `{UTIL}` row records the
  // right digest in uppercase and is still stale, so digests are compared as exact text.
  const std::vector<Row> rows = {
      {"[dependencies]\nmissing = \"1\"\n",
       "registry package `missing` version `1` needs `hash` in quarn.toml or vendored content at "
       "`{root}/app/vendor/missing/1` before `quarn lock`: cannot resolve package root `{root}/app/vendor/missing/1`: "
       "No such file or directory"},
      {"[dependencies]\nother = \"1\"\n",
       "vendored registry package `other` version `1` points to `{root}/app/vendor/other/1` whose [package] is "
       "`imposter` version `1`"},
      {"[dependencies]\nutil = { path = \"../util\", hash = \"" + kA + "\" }\n",
       "local package `util` content hash is stale (recorded " + kA + ", its files now hash to {util}): if the change "
       "is meant, set its `hash` to \"{util}\" on line 7 of the package's `quarn.toml`; then run `quarn lock`"},
      {"[dependencies]\nutil = { path = \"../util\", hash = \"{UTIL}\" }\n",
       "local package `util` content hash is stale (recorded {UTIL}, its files now hash to {util}): if the change is "
       "meant, set its `hash` to \"{util}\" on line 7 of the package's `quarn.toml`; then run `quarn lock`"},
      {"[dependencies]\nutility = { path = \"../util\", hash = \"" + kA + "\" }\n",
       "local package `utility` points to `{root}/app/../util` whose [package].name is `util`"},
      {"[extern.e]\nhash = \"" + kA + "\"\nabi_hash = \"" + kA +
           "\"\nfunctions = [{ name = \"f\", params = [], result = \"()\" }]\nartifact = { path = \"a.bin\" }\n"
           "replay = { fixture = \"r\" }\nsandbox = { kind = \"replay\" }\n",
       "extern module `e` artifact hash is stale (recorded " + kA + ", its artifact now hashes to " +
           hex_sha256(data::as_bytes("A")) + "): if the artifact's change is meant, set its `hash` to \"" +
           hex_sha256(data::as_bytes("A")) + "\" on line 7 of the package's `quarn.toml`; then run `quarn lock`"},
      {"[extern.e]\nhash = \"" + kA + "\"\nabi_hash = \"" + kA +
           "\"\nfunctions = [{ name = \"f\", params = [], result = \"()\" }]\n"
           "replay = { fixture = \"gone\" }\nsandbox = { kind = \"replay\" }\n",
       "cannot read extern module `e` replay fixture `gone`: No such file or directory"},
  };
  // One tree serves all rows; the loop below rewrites only `app/quarn.toml`, so the packages and
  // the artifact stay the same throughout.
  TempTree tree;
  tree.write("util/quarn.toml", manifest("util", "1"));
  tree.write("app/vendor/other/1/quarn.toml", manifest("imposter", "1"));
  tree.write("app/a.bin", "A");
  std::string util = package_content_hash(tree.path() / "util").value();
  std::string upper = "sha256:";
  // `substr(7)` skips the seven characters of `sha256:`, so only the hex digits change case. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (char c : util.substr(7)) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto fill = [&](std::string s) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{root}", tree.str()}, {"{util}", util},
                              {"{UTIL}", upper}}) {
      // Searches again from the start after each replacement, which ends only because no value
      // contains its own key.
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    return s;
  };
  for (const Row& row : rows) {
    // The manifest needs filling as well as the message, since one row records the `{UTIL}`
    // digest.
    tree.write("app/quarn.toml", fill(manifest("app", "1", row.rest)));
    EXPECT_EQ(render(tree), fill(row.expected)) << row.rest;
  }
}

TEST(Lockfile, WriterKeepsTheOldFileOnFailure) {
  TempTree tree;
  tree.write("app/quarn.toml", manifest("app", "1", "[dependencies]\nmissing = \"1\"\n"));
  tree.write("app/quarn.lock", "old lock\n");
  // The load succeeds, because a missing vendored package shows up only when the lock is rendered.
  // Rendering must therefore finish before the existing lock is touched.
  auto failed_render = load(tree).write_lockfile();
  ASSERT_TRUE(failed_render);
  EXPECT_EQ(read(tree.path() / "app/quarn.lock"), "old lock\n");

  tree.write("app/quarn.toml", manifest("app", "1"));
  // Loaded once and used for both writes below, so the second failure comes from the target on
  // disk and not from the project.
  Project p = load(tree);
  // The result is an optional error, so false means that the file was written.
  ASSERT_FALSE(p.write_lockfile());
  EXPECT_EQ(read(tree.path() / "app/quarn.lock"), render_lockfile(p).value());

  // A failed write (here the rename onto a directory) leaves the target and
  // no temporary sibling behind.
  std::filesystem::remove(tree.path() / "app/quarn.lock");
  // Writing a file below `quarn.lock` makes that name a non-empty directory, which a rename of a
  // regular file cannot replace.
  tree.write("app/quarn.lock/keep", "x");
  auto failed_write = p.write_lockfile();
  ASSERT_TRUE(failed_write);
  EXPECT_EQ(failed_write->message, "cannot write `" + tree.str() + "/app/quarn.lock`: Is a directory");
  EXPECT_EQ(read(tree.path() / "app/quarn.lock/keep"), "x");
  size_t entries = 0;
  // The condition holds for each listed entry, so this is a plain count; a leftover temporary file
  // would raise it to 3.
  for (const auto& e : std::filesystem::directory_iterator(tree.path() / "app")) entries += !e.path().empty();
  EXPECT_EQ(entries, 2u);  // quarn.toml and quarn.lock only
}

// This reader is lenient about contents it does not need but strict about the keys it knows.
TEST(Lockfile, PackageReader) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // An empty `package` array is accepted with zero entries, while a missing key is an error. The
  // row with both hashes bad shows that `hash` is checked before `manifest_hash`. The `ok 2` row
  // has an unknown key and a repeated name, both of which pass here; ExternReader below refuses
  // the same two things.
  const std::vector<Row> rows = {
      {"x = 1\n", "quarn.lock: missing `[[package]]` entries"},
      {"package = 1\n", "quarn.lock: `package` must be an array of tables"},
      {"package = []\n", "ok 0"},
      {"package = [1]\n", "quarn.lock [[package]] must be a TOML table"},
      {"[[package]]\nversion = \"1\"\n", "quarn.lock [[package]]: missing `name`"},
      {"[[package]]\nname = 1\n", "quarn.lock [[package]].name must be a string"},
      {"[[package]]\nname = \"a b\"\n",
       "package/dependency name `a b` must contain only ASCII letters, digits, `_`, or `-`"},
      {"[[package]]\nname = \"a\"\nversion = \"\"\n", "quarn.lock [[package]].version must be non-empty"},
      {"[[package]]\nname = \"a\"\nsource = \"git\"\n",
       "quarn.lock [[package]].source `git` is not supported in v5.4; use `registry` for local-registry vendored "
       "packages"},
      {"[[package]]\nname = \"a\"\npath = 3\n", "quarn.lock [[package]].path must be a string"},
      {"[[package]]\nname = \"a\"\nhash = \"x\"\nmanifest_hash = \"y\"\n",
       "quarn.lock [[package]].hash must start with `sha256:`"},
      {"[[package]]\nname = \"a\"\nmanifest_hash = \"sha256:00\"\n",
       "quarn.lock [[package]].manifest_hash must be a 64-hex SHA-256 digest"},
      {"[[package]]\nname = \"a\"\nextra = 1\n\n[[package]]\nname = \"a\"\n", "ok 2"},
      {"[[package]\n", "quarn.lock parse error: TOML.parse: line 1: unsupported or malformed table header"},
  };
  for (const Row& row : rows) {
    auto r = parse_lock_packages(row.text);
    // The count in `ok N` shows that entries were kept and not silently dropped.
    EXPECT_EQ(r ? "ok " + std::to_string(r.value().size()) : r.error().message, row.expected) << row.text;
  }
}

TEST(Lockfile, ExternReader) {
  auto entry = [](std::string_view body) { return "[[package]]\nname = \"a\"\n\n[[extern]]\n" + std::string(body); };
  // The smallest entry that reads without error. Rows append optional keys to it, or write out a
  // shorter body when a required key has to be bad or missing.
  const std::string good = "module = \"net.http\"\nhash = \"" + kA + "\"\nabi_hash = \"" + kB +
                           "\"\nsandbox = \"replay\"\nreplay_hash = \"" + kA + "\"\n";
  struct Row {
    std::string text;
    std::string expected;
  };
  // `zz` stands before `note` in the text but `note` is reported, so unknown keys are reported in
  // name order. `net.quarn` gets past the module check and fails on its missing hash, because only
  // the first segment is reserved. Rows with a bare `extern` key show that this reader does not
  // ask for `[[package]]` entries.
  const std::vector<Row> rows = {
      {"[[package]]\nname = \"a\"\n", "ok 0"},
      {"extern = 1\n", "quarn.lock: `extern` must be an array of tables"},
      {"extern = [1]\n", "quarn.lock [[extern]] must be a TOML table"},
      {entry(good + "zz = 1\nnote = 2\n"), "quarn.lock [[extern]]: unknown key `note`"},
      {entry("hash = \"" + kA + "\"\n"), "quarn.lock [[extern]]: missing `module`"},
      {entry("module = \"\"\n"), "quarn.lock [[extern]].module `` must be a dotted Quarn module identity"},
      {entry("module = \"a..b\"\n"), "quarn.lock [[extern]].module `a..b` must be a dotted Quarn module identity"},
      {entry("module = \".a\"\n"), "quarn.lock [[extern]].module `.a` must be a dotted Quarn module identity"},
      {entry("module = \"a.9b\"\n"),
       "quarn.lock [[extern]].module segment `9b` `9b` must be a Quarn identifier using ASCII letters, digits, or `_`"},
      {entry("module = \"std.io\"\n"), "quarn.lock [[extern]].module root `std` is reserved for built-in modules"},
      {entry("module = \"net.quarn\"\n"), "quarn.lock [[extern]]: missing `hash`"},
      {entry(good) + "\n[[extern]]\n" + good, "quarn.lock: duplicate extern module `net.http`"},
      {entry("module = \"a\"\nhash = \"" + kA + "\"\nabi_hash = \"x\"\n"),
       "quarn.lock [[extern]].abi_hash must start with `sha256:`"},
      {entry(good + "artifact_path = \"../x\"\n"),
       "quarn.lock [[extern]].artifact_path must not contain parent (`..`) segments"},
      {entry("module = \"a\"\nhash = \"" + kA + "\"\nabi_hash = \"" + kA + "\"\nsandbox = \"Wasm\"\n"),
       "quarn.lock [[extern]].sandbox must be `replay` or `wasm` (got `Wasm`)"},
      {entry(good + "fuel = 0\n"), "quarn.lock [[extern]].fuel must be a positive integer"},
      {entry(good + "memory_bytes = \"1\"\n"), "quarn.lock [[extern]].memory_bytes must be an integer"},
      {entry("module = \"a\"\nhash = \"" + kA + "\"\nabi_hash = \"" + kA + "\"\nsandbox = \"wasm\"\n"),
       "quarn.lock [[extern]]: missing `replay_hash`"},
      {entry(good), "ok 1"},
  };
  for (const Row& row : rows) {
    auto r = parse_lock_externs(row.text);
    EXPECT_EQ(r ? "ok " + std::to_string(r.value().size()) : r.error().message, row.expected) << row.text;
  }
  // The path is normalised as in the manifest, `./b\a.wasm` becoming `b/a.wasm`, so a lock and a
  // manifest that spell it differently can still match.
  auto read_back = parse_lock_externs(entry(good + "artifact_path = \"./b\\\\a.wasm\"\nfuel = 7\n"));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back.value()[0].artifact_path, "b/a.wasm");
  EXPECT_EQ(*read_back.value()[0].fuel, 7u);
  // A key absent from the lock stays unset and does not become 0, a value the reader would refuse.
  EXPECT_FALSE(read_back.value()[0].memory_bytes);
}

TEST(LockedVerification, WrittenLockVerifiesAndEachChangeFailsItsStep) {
  Fixture f;
  ASSERT_FALSE(load(f.tree).write_lockfile());
  // This baseline gives the edits their meaning: a message that appears after an edit is caused by
  // that edit.
  EXPECT_EQ(verify(f.tree), "ok");
  const std::filesystem::path app = f.tree.path() / "app";
  const std::string lock = read(app / "quarn.lock");
  struct Edit {
    std::string file;  // relative to the temporary root
    std::string from;  // replaced text; empty: append `to`
    std::string to;
    // Only the start is compared, because many messages go on with digests of the edited files.
    std::string expected;  // prefix of the message
  };
  // The edits fall into three groups: manifest against lock, lock against manifest, and files on
  // disk against recorded hashes. An added comment is enough to make `manifest_hash` stale, since
  // it covers the raw text. Paths are compared as text, so `../util/` does not match `../util`.
  // Renaming `z` to `y` reports the undeclared `y`, not the missing `z`. Renaming package `A` also
  // changes its content hash, but the name is checked first.
  const std::vector<Edit> edits = {
      {"app/quarn.toml", "", "# comment\n", "quarn.lock: root manifest_hash is stale (recorded sha256:"},
      {"app/quarn.lock", "source = \"root\"\n", "", "quarn.lock: missing root package `app` version `1` with source = \"root\""},
      {"app/quarn.lock", "version = \"1\"\nsource = \"root\"\nmanifest_hash", "version = \"1\"\nsource = \"root\"\nx",
       "quarn.lock root package: missing `manifest_hash`"},
      {"app/quarn.lock", "name = \"vend\"", "name = \"vendx\"", "quarn.lock: missing registry package `vend` version `1.0`"},
      {"app/quarn.lock", "path = \"../util\"", "path = \"../util/\"", "quarn.lock: missing local package `util` path `../util`"},
      {"app/quarn.lock", "module = \"z\"", "module = \"y\"", "quarn.lock: extern module `y` is not declared in quarn.toml"},
      {"app/quarn.lock", "fuel = 10\n", "", "quarn.lock: extern module `net.http` fuel does not match quarn.toml (manifest 10, lock <none>)"},
      {"app/quarn.lock", "sandbox = \"wasm\"", "sandbox = \"replay\"",
       "quarn.lock: extern module `net.http` sandbox does not match quarn.toml (manifest wasm, lock replay)"},
      {"app/quarn.lock", "artifact_path = \"bin/h.wasm\"\n", "",
       "quarn.lock: extern module `net.http` artifact_path does not match quarn.toml (manifest bin/h.wasm, lock <none>)"},
      {"app/bin/h.wasm", "", "!", "quarn.lock: extern module `net.http` artifact hash is stale (recorded sha256:"},
      {"app/fx/z.jsonl", "", "!", "quarn.lock: extern module `z` replay_hash is stale (recorded sha256:"},
      {"app/vendor/vend/1.0/v.qrn", "", "!", "vendored registry package `vend` version `1.0` content hash is stale (expected " + f.vend_hash},
      {"util/lib.qrn", "", "!", "local package `util` content hash is stale (recorded " + f.util_hash},
      {"app/vendor/A/3/quarn.toml", "name = \"A\"", "name = \"B\"",
       "vendored registry package `A` version `3` points to `" + f.tree.str() + "/app/vendor/A/3` whose [package] is `B` version `3`"},
  };
  for (const Edit& e : edits) {
    std::filesystem::path target = f.tree.path() / e.file;
    std::string original = read(target);
    std::string changed = original;
    if (e.from.empty()) {
      changed += e.to;
    } else {
      size_t at = changed.find(e.from);
      // If the text to replace were gone, for example after a change in the lock format, the edit
      // would do nothing; this stops the test with the pattern shown.
      ASSERT_NE(at, std::string::npos) << e.from;
      // Only the first match is replaced, so a pattern must first occur in the entry it is meant
      // for.
      changed.replace(at, e.from.size(), e.to);
    }
    f.tree.write(e.file, changed);
    std::string got = verify(f.tree);
    // EXPECT and not ASSERT, so that the restore below still runs and the remaining edits are
    // tried.
    EXPECT_TRUE(got.starts_with(e.expected)) << e.file << ": " << got;
    // Puts the original bytes back, so that edits do not pile up and each one starts from a tree
    // that verifies.
    f.tree.write(e.file, original);
  }
  EXPECT_EQ(read(app / "quarn.lock"), lock);  // verification writes nothing
  EXPECT_EQ(verify(f.tree), "ok");
}

TEST(LockedVerification, MatchingRules) {
  Fixture f;
  const std::filesystem::path app = f.tree.path() / "app";
  ASSERT_FALSE(load(f.tree).write_lockfile());
  std::string lock = read(app / "quarn.lock");
  // Root entry last, extra entries for unknown packages, and a local entry
  // whose source says registry: still verifies.
  size_t first_dep = lock.find("\n[[package]]");
  // The lock starts directly with `[[package]]`, with no newline before it, so the search finds
  // the second entry. Everything before that is the root entry, including its last newline.
  std::string root_entry = lock.substr(0, first_dep);
  // The +1 skips the blank line's newline, so `rest` starts at the bracket of the first
  // dependency.
  std::string rest = lock.substr(first_dep + 1);
  std::string reordered = rest + "\n[[package]]\nname = \"ghost\"\nversion = \"9\"\n\n" + root_entry;
  size_t util_at = reordered.find("path = \"../util\"");
  // Rendering gives `util` no source line. Inserted just before its path, the new line falls
  // inside the same entry, and the path still decides that the entry is local.
  reordered.insert(util_at, "source = \"registry\"\n");
  // [[package]] after [[extern]] tables is still valid TOML for the reader.
  f.tree.write("app/quarn.lock", reordered);
  EXPECT_EQ(verify(f.tree), "ok");

  // An empty file is valid TOML, so this fails for lack of entries and not as a parse error.
  f.tree.write("app/quarn.lock", "");
  EXPECT_EQ(verify(f.tree), "quarn.lock: missing `[[package]]` entries");
  std::filesystem::remove(app / "quarn.lock");
  EXPECT_EQ(verify(f.tree), "cannot read `" + f.tree.str() + "/app/quarn.lock`: No such file or directory");
  // The byte 0xFF cannot occur in UTF-8. The message comes from reading the file, before any TOML
  // parsing.
  f.tree.write("app/quarn.lock", "\xff");
  EXPECT_EQ(verify(f.tree), "cannot read `" + f.tree.str() + "/app/quarn.lock`: stream did not contain valid UTF-8");
}

TEST(LockedVerification, ExternDeclarationFieldOrder) {
  Fixture f;
  ASSERT_FALSE(load(f.tree).write_lockfile());
  std::string lock = read(f.tree.path() / "app/quarn.lock");
  // hash and fuel both differ: hash is reported.
  size_t h = lock.find("hash = \"", lock.find("module = \"net.http\""));
  // `hash = "` is 8 characters and `sha256:` is 7, so the digits start at h + 15. Replacing 64
  // digits with 64 zeros keeps the digest well formed; otherwise the reader would refuse the lock
  // before any comparison.
  lock.replace(h + 15, 64, std::string(64, '0'));
  size_t fuel = lock.find("fuel = 10");
  // 9 is the length of `fuel = 10`. Only `net.http` has a fuel line, so the first match is the
  // right one.
  lock.replace(fuel, 9, "fuel = 11");
  f.tree.write("app/quarn.lock", lock);
  std::string got = verify(f.tree);
  // The wording `does not match quarn.toml` shows that this is the comparison with the manifest; a
  // changed artifact on disk would read `is stale`.
  EXPECT_TRUE(got.starts_with("quarn.lock: extern module `net.http` hash does not match quarn.toml (manifest sha256:"))
      << got;
  EXPECT_TRUE(got.ends_with(", lock sha256:" + std::string(64, '0') + ")")) << got;
}


TEST(ReplaceFile, KeepsPermissionBitsAndLinks) {
  TempTree tree;
  tree.write("pkg/quarn.toml", "old\n");
  std::filesystem::path file = tree.path() / "pkg/quarn.toml";
  // 0750 is unlike the mode a newly created file usually gets, so a replacement that did not copy
  // the old bits would be noticed.
  std::filesystem::permissions(file, std::filesystem::perms(0750));
  // True means success here, the reverse of write_lockfile, where a true result carries an error.
  ASSERT_TRUE(replace_file_atomically(file, "new\n"));
  EXPECT_EQ(read(file), "new\n");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0750));

  // A chain of two relative links: the final file is rewritten, both links stay.
  tree.write("real/manifest.toml", "linked\n");
  // A relative link is resolved from its own directory, so from `pkg` this leads to
  // `real/manifest.toml`. `outer.toml` then reaches the same file in two steps.
  tree.symlink("../real/manifest.toml", "pkg/inner.toml");
  tree.symlink("inner.toml", "pkg/outer.toml");
  ASSERT_TRUE(replace_file_atomically(tree.path() / "pkg/outer.toml", "through\n"));
  // is_symlink looks at the link itself and not at its target. Renaming a new file onto
  // `outer.toml` would have turned the link into a regular file and left the real manifest
  // unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path() / "pkg/outer.toml"));
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path() / "pkg/inner.toml"));
  EXPECT_EQ(read(tree.path() / "real/manifest.toml"), "through\n");

  // A file that does not exist yet is created; a link loop fails and writes nothing.
  ASSERT_TRUE(replace_file_atomically(tree.path() / "pkg/fresh.toml", "x"));
  EXPECT_EQ(read(tree.path() / "pkg/fresh.toml"), "x");
  // The two links name each other, so following them never reaches a file.
  tree.symlink("loop_b", "pkg/loop_a");
  tree.symlink("loop_a", "pkg/loop_b");
  auto looped = replace_file_atomically(tree.path() / "pkg/loop_a", "y");
  ASSERT_FALSE(looped);
  // The error is the bare system text without a path, unlike the lockfile writer's message, which
  // names its file.
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace quarn::package
