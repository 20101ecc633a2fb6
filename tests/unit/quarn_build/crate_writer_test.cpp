// The generated crate: its files, rewriting it, the `vendor/` it may replace,
// the toolchain pin and the Rust literals of the entry file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "quarn_build/crate_writer.h"
#include "quarn_build/runtime_sources.h"
#include "scratch_files.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using scratch::ScratchTree;
using scratch::snapshot;

TEST(CrateWriter, WritesTheCrateAndTheSameBytesTwice) {
  ScratchTree tree;
  const fs::path dir = tree / "out/crate";
  // The result is an optional error, so `nullopt` is success. The missing parent `out` is created
  // along the way.
  ASSERT_EQ(scaffold_native_crate(dir, "pub const X: i32 = 1;\n", std::nullopt), std::nullopt);
  for (const char* file : {"Cargo.toml", "src/main.rs", "src/emitted.rs", "rust-toolchain.toml", "LICENSE-RUNTIME",
                           "NOTICE", "GENERATED-OUTPUT-NOTICE.txt", "vendor/Cargo.toml"})
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
  // Each embedded runtime source must arrive byte for byte at its own path below `vendor/crates`.
  for (const RuntimeSource& row : runtime_sources()) EXPECT_EQ(tree.read("out/crate/vendor/crates/" + std::string(row.path)), row.text);
  EXPECT_EQ(tree.read("out/crate/src/emitted.rs"), "pub const X: i32 = 1;\n");
  const std::string main_rs = tree.read("out/crate/src/main.rs");
  EXPECT_NE(main_rs.find("#![recursion_limit = \"2048\"]"), std::string::npos);
  EXPECT_NE(main_rs.find("let host_impl = quarn_host_native::NativeHost::new();"), std::string::npos);

  // A stale file in the old vendor tree goes; files of the user's stay.
  tree.write("out/crate/vendor/crates/quarn_rt/src/stale.rs", "old");
  tree.write("out/crate/notes.txt", "mine");
  // The snapshot is taken with both extra files present, and the stale one is then struck out.
  // What remains is exactly the state expected after the second run, with `notes.txt` still in it.
  auto before = snapshot(dir);
  before.erase("vendor/crates/quarn_rt/src/stale.rs");
  ASSERT_EQ(scaffold_native_crate(dir, "pub const X: i32 = 1;\n", std::nullopt), std::nullopt);
  auto after = snapshot(dir);
  // Equal sizes, together with every old path being found again, mean that the two sets of paths
  // are the same. Only contents are compared, because a rewrite may change other recorded state
  // such as the inode.
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, state] : before) {
    ASSERT_TRUE(after.count(path)) << path;
    EXPECT_EQ(after[path].content, state.content) << path;
  }
}

TEST(CrateWriter, RefusesAVendorItDidNotWrite) {
  // Each case makes `vendor` something other than a tree the writer could have made: a strange
  // entry at one of its levels, a plain file, or a link. The refusal names `vendor` as a whole and
  // not the entry that caused it.
  struct Case {
    const char* name;
    std::function<void(const ScratchTree&)> plant;
  } cases[] = {
      {"a package's own dependency", [](const ScratchTree& t) { t.write("crate/vendor/serde/Cargo.toml", "x"); }},
      {"an unknown library", [](const ScratchTree& t) { t.write("crate/vendor/crates/serde/lib.rs", "x"); }},
      {"a file in crates/", [](const ScratchTree& t) { t.write("crate/vendor/crates/README", "x"); }},
      {"vendor is a file", [](const ScratchTree& t) { t.write("crate/vendor", "x"); }},
      {"vendor is a link",
       [](const ScratchTree& t) {
         // The link's target has a `crates` directory, as a vendor tree of ours would, so only the
         // link is at fault. Replacing the tree through it would touch files that lie elsewhere.
         fs::create_directories(t / "elsewhere/crates");
         fs::create_directories(t / "crate");
         fs::create_directory_symlink(t / "elsewhere", t / "crate/vendor");
       }},
      {"Cargo.toml is a link",
       [](const ScratchTree& t) {
         // `vendor/Cargo.toml` is a name the writer itself uses, so only its being a link makes it
         // foreign.
         t.write("target.toml", "x");
         fs::create_directories(t / "crate/vendor");
         fs::create_symlink(t / "target.toml", t / "crate/vendor/Cargo.toml");
       }},
  };
  for (const Case& c : cases) {
    ScratchTree tree;
    c.plant(tree);
    // Covers the whole scratch tree and not just `crate`, so a change made through one of the
    // links would show too. Equality afterwards means that the refusal came before anything was
    // written, even files outside `vendor`.
    const auto before = snapshot(tree.path());
    std::optional<std::string> error = scaffold_native_crate(tree / "crate", "", std::nullopt);
    EXPECT_EQ(error, "`" + (tree / "crate/vendor").string() + "` holds files quarn did not write") << c.name;
    EXPECT_EQ(snapshot(tree.path()), before) << c.name;
  }
}

// `emit --out-dir` writes only where nothing but an earlier crate of its
// own lies: each case plants something in a directory that held such a
// crate (or nothing), and names what the check must say ("" = accepted).
TEST(CrateWriter, AnOutDirHoldingAnythingButAnEarlierCrateIsRefused) {
  // An empty `refusal` means that the directory is accepted. Cases with an earlier crate start
  // from a real one, so the planted entry is the only thing that can be objected to.
  struct Case {
    const char* name;
    bool earlier_crate;
    std::function<void(const ScratchTree&)> plant;
    std::string refusal;  // with {d} for the directory
  } cases[] = {
      {"a directory not there yet", false, [](const ScratchTree&) {}, ""},
      {"an empty directory", false, [](const ScratchTree& t) { fs::create_directories(t / "d"); }, ""},
      {"an earlier crate, built, locked, with temporaries of a killed emit", true,
       [](const ScratchTree& t) {
         // Cargo leaves `target/` and `Cargo.lock` behind, and a failed run leaves its log; none
         // of them may block a second emit. A temporary is accepted only if the name inside it is
         // a file of the crate: `.Cargo.toml.999999999.5.tmp` passes, `.README.999999999.5.tmp` in
         // a later case does not.
         t.write("d/target/debug/program", "elf");
         t.write("d/Cargo.lock", "# cargo's");
         t.write("d/quarn-cargo-lock.log", "log");
         t.write("d/.Cargo.toml.999999999.5.tmp", "partial");
         t.write("d/src/.main.rs.999999999.5.tmp", "partial");
         t.write("d/.quarn-write-probe-999999999-5", "");
       },
       ""},
      {"what an emit stopped before its manifest left", false,
       [](const ScratchTree& t) {
         // There is no `Cargo.toml` yet to identify the crate, but an empty `src` and a temporary
         // of ours hold nothing of the user's.
         fs::create_directories(t / "d/src");
         t.write("d/.Cargo.toml.999999999.5.tmp", "partial");
       },
       ""},
      {"a package's vendor/ without a crate", false, [](const ScratchTree& t) { t.write("d/vendor/serde/Cargo.toml", "x"); },
       "`{d}/vendor` holds files quarn did not write"},
      {"a user's crate", false,
       [](const ScratchTree& t) {
         // A foreign manifest is named before the foreign `src/main.rs`, because it settles that
         // the whole crate is not ours.
         t.write("d/Cargo.toml", "[package] # mine");
         t.write("d/src/main.rs", "fn main() {}");
       },
       "`{d}/Cargo.toml` is not the manifest of a crate quarn emitted"},
      {"a user's file without a manifest", false, [](const ScratchTree& t) { t.write("d/NOTICE", "mine"); },
       "`{d}/NOTICE` was not written by quarn"},
      {"a user's file beside an earlier crate", true, [](const ScratchTree& t) { t.write("d/README.md", "notes"); },
       "`{d}/README.md` was not written by quarn"},
      {"a user's source file", true, [](const ScratchTree& t) { t.write("d/src/extra.rs", "x"); },
       "`{d}/src/extra.rs` was not written by quarn"},
      {"a temporary of a file the crate does not have", true,
       [](const ScratchTree& t) { t.write("d/.README.999999999.5.tmp", "x"); },
       "`{d}/.README.999999999.5.tmp` was not written by quarn"},
      {"a link in place of a crate file", true,
       [](const ScratchTree& t) {
         t.write("elsewhere.txt", "precious");
         // The earlier crate already has a `NOTICE`, and a link cannot be created over an existing
         // name.
         fs::remove(t / "d/NOTICE");
         fs::create_symlink(t / "elsewhere.txt", t / "d/NOTICE");
       },
       "`{d}/NOTICE` is a symbolic link; refusing to follow it"},
      {"src linked elsewhere", false,
       [](const ScratchTree& t) {
         // `victim` is empty, so nothing found inside can be the reason; the link alone is
         // refused, since writing `src/main.rs` through it would land in `victim`.
         fs::create_directories(t / "victim");
         fs::create_directories(t / "d");
         fs::create_directory_symlink(t / "victim", t / "d/src");
       },
       "`{d}/src` is a symbolic link; refusing to follow it"},
      {"target linked elsewhere", true,
       [](const ScratchTree& t) {
         // `target` is accepted as a real directory in an earlier case, so the difference here is
         // only that it is a link.
         fs::create_directories(t / "victim");
         fs::create_directory_symlink(t / "victim", t / "d/target");
       },
       "`{d}/target` is a symbolic link; refusing to follow it"},
      {"a vendor of a package's own", true, [](const ScratchTree& t) { t.write("d/vendor/serde/Cargo.toml", "x"); },
       "`{d}/vendor` holds files quarn did not write"},
      {"a file in place of the directory", false, [](const ScratchTree& t) { t.write("d", "x"); },
       "`{d}` is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchTree tree;
    if (c.earlier_crate) {
      // Uses the variant for a user's directory, the same one the replacement test below works
      // with.
      ASSERT_EQ(scaffold_native_crate(tree / "d", "", std::nullopt, CrateVariant::Native, CrateHome::UserDirectory), std::nullopt);
    }
    c.plant(tree);
    std::string want = c.refusal;
    // Fills in the run's own path; 3 is the length of `{d}`. Accepted cases have no placeholder
    // and stay empty.
    if (size_t at = want.find("{d}"); at != std::string::npos) want.replace(at, 3, (tree / "d").string());
    EXPECT_EQ(emitted_crate_problem(tree / "d").value_or(""), want);
  }
}

TEST(CrateWriter, InTheUsersDirectoryFilesAreReplacedNotRewrittenInPlace) {
  ScratchTree tree;
  const fs::path dir = tree / "d";
  ASSERT_EQ(scaffold_native_crate(dir, "// one\n", std::nullopt, CrateVariant::Native, CrateHome::UserDirectory), std::nullopt);
  // An unusual mode is set between the two runs, so that a replacement that fell back to default
  // permissions would be noticed.
  fs::permissions(dir / "NOTICE", fs::perms(0640));
  const auto first = snapshot(dir);
  ASSERT_EQ(scaffold_native_crate(dir, "// two\n", std::nullopt, CrateVariant::Native, CrateHome::UserDirectory), std::nullopt);
  const auto second = snapshot(dir);
  EXPECT_EQ(tree.read("d/src/emitted.rs"), "// two\n");
  // A new file took each name (a reader holding the old one keeps it whole);
  // permission bits stay, and no temporary is left.
  EXPECT_NE(first.at("src/emitted.rs").inode, second.at("src/emitted.rs").inode);
  EXPECT_EQ(second.at("NOTICE").mode, 0640u);
  // A temporary left behind would add an entry and make the counts differ.
  EXPECT_EQ(first.size(), second.size());
}

TEST(CrateWriter, PackageRuntimeBlock) {
  // The fields in order are the read roots, the write roots, the replay text and the policies. One
  // root contains a quote and the replay text has quotes and a newline, so the block is correct
  // only if each value is escaped as a Rust literal.
  PackageRuntime package{{"data", "a\"b"}, {}, "{\"k\":1}\n", {}};
  package.policies.push_back({"m", value::ExternSandboxKind::Wasm, "w.wasm", 10, std::nullopt});
  const std::string text = crate_main_text(package);
  // Optional values must come out as Rust options: the limit 10 as `Some(10)`, the missing one as
  // `None`. The replay line borrows `extern_sandbox_policies`, which therefore has to be a
  // variable of exactly that name in the generated code.
  for (const char* line : {
           "    let fs_read_roots = vec![String::from(\"data\"), String::from(\"a\\\"b\")];\n",
           "    let fs_write_roots = Vec::<String>::new();\n",
           "    let extern_sandbox_policies = vec![quarn_rt::ExternSandboxPolicy::new(\"m\", "
           "quarn_rt::ExternSandboxKind::Wasm, Some(\"w.wasm\"), Some(10), None)];\n",
           "    let extern_replay = quarn_rt::ExternReplayStore::parse_jsonl_with_policies(\"{\\\"k\\\":1}\\n\", "
           "&extern_sandbox_policies).expect(\"embedded extern replay fixture was validated before emit\");\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // An empty list is written with its element type spelled out, because there is no element for
  // Rust to infer it from.
  EXPECT_NE(crate_main_text(PackageRuntime{}).find("Vec::<quarn_rt::ExternSandboxPolicy>::new()"), std::string::npos);
}

TEST(ToolchainPin, FirstChannelLine) {
  // Spaces around the key and the value and a trailing carriage return are tolerated, and the
  // first match wins, so `1.2` is taken and not `9`. A commented line and the longer key
  // `channels` are passed over. A value without quotes, or with no closing quote, gives no pin.
  struct Case {
    const char* text;
    std::optional<std::string> pin;
  } cases[] = {
      {"[toolchain]\nchannel = \"1.96.0\"\n", "1.96.0"},
      {"  channel=\"1.2\"  \r\nchannel = \"9\"", "1.2"},
      {"# channel = \"x\"\nchannels = [\"y\"]\nchannel = \"z\"", "z"},
      {"channel = 1.96\n", std::nullopt},
      {"channel = \"unterminated\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(toolchain_pin(c.text), c.pin) << c.text;
  // Ties the file written into crates to the version the toolchain check asks rustup for; a new
  // pin has to change this expectation too.
  EXPECT_EQ(toolchain_pin(toolchain_file_text()), "1.96.0");
}

TEST(RustLiterals, EscapesAsRustsDebugFormat) {
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"", "\"\""},
      {"plain 'quotes'", "\"plain 'quotes'\""},
      {"\"\\\n\r\t", "\"\\\"\\\\\\n\\r\\t\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"é😀", "\"é😀\""},
      {"\u00a0\u2028\ufeff", "\"\\u{a0}\\u{2028}\\u{feff}\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(rust_string_literal(c.text), c.literal) << c.text;
  EXPECT_EQ(rust_string_vec_literal({}), "Vec::<String>::new()");
  EXPECT_EQ(rust_string_vec_literal({"a", ""}), "vec![String::from(\"a\"), String::from(\"\")]");
  EXPECT_EQ(rust_extern_sandbox_policy_vec_literal({}), "Vec::<quarn_rt::ExternSandboxPolicy>::new()");
}

// Random text from ASCII, Latin-1, the general punctuation block (controls,
// separators and format characters among them), CJK, emoji and private use:
// rustc must print each literal back as it was written and read it as the
// very text.
TEST(RustLiterals, AgreeWithRustcOnRandomText) {
  // Needs a real compiler, so the test is skipped and not failed on machines that lack one.
  if (::access("/usr/bin/rustc", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/rustc";
  // Both ends belong to the block, so one with equal ends, such as U+FEFF, yields a single
  // character.
  struct Block {
    uint32_t first, last;
  };
  // ASCII is entered three times to make it 3 picks out of 11, which gives quotes, backslashes and
  // controls a fair share. No block reaches into the surrogates D800 to DFFF, which have no UTF-8
  // form and cannot stand in a Rust string.
  const Block blocks[] = {{0, 0x7F}, {0, 0x7F}, {0, 0x7F}, {0x80, 0xFF}, {0x2000, 0x206F}, {0x4E00, 0x4E0F},
                          {0x1F600, 0x1F60F}, {0xE000, 0xE00F}, {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFF}, {0x10FFFF, 0x10FFFF}};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(58);
  // Encodes one code point in one to four bytes: the first byte carries the length mark and the
  // top bits, each later one 0x80 plus six bits. U+2028, for example, becomes e2 80 a8.
  const auto utf8 = [](uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
  };
  // The program and its expected output grow in step: each text adds one array element here and
  // one output line there, in the same order.
  std::string program = "fn main() {\n    let texts: &[&str] = &[\n", expected;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    // Lengths run from 0 to 23 code points, so empty texts occur as well.
    for (size_t length = random() % 24; length > 0; --length) {
      const Block& b = blocks[random() % std::size(blocks)];
      // The 1 is added so that `last` itself can be drawn; for a block of one character the
      // remainder is then always 0.
      text += utf8(b.first + random() % (b.last - b.first + 1));
    }
    program += "        " + rust_string_literal(text) + ",\n";
    expected += rust_string_literal(text) + " ";
    // Two lower-case digits per byte, high half first, to match `{:02x}` in the Rust program. The
    // byte is unsigned, so values from 0x80 up still give an index from 0 to 15.
    for (unsigned char c : text) expected += "0123456789abcdef"[c >> 4], expected += "0123456789abcdef"[c & 15];
    expected += "\n";
  }
  // Prints each text in both ways: `{:?}` shows whether rustc would write the same literal, and
  // the hex shows whether it read the literal as the intended bytes. Either one alone could hide
  // an error in the other.
  program +=
      "    ];\n    for t in texts {\n        let hex: String = t.bytes().map(|b| format!(\"{:02x}\", b)).collect();\n"
      "        println!(\"{:?} {}\", t, hex);\n    }\n}\n";
  ScratchTree tree;
  tree.write("literals.rs", program);
  // Chained with `&&`, so status 0 means that compiling and running both worked. The output goes
  // to a file in the scratch tree, where it is read back for the comparison.
  const std::string build = "cd '" + tree.path().string() + "' && /usr/bin/rustc -o literals literals.rs && ./literals > got";
  ASSERT_EQ(std::system(build.c_str()), 0);
  EXPECT_EQ(tree.read("got"), expected);
}

}  // namespace
}  // namespace quarn::build
