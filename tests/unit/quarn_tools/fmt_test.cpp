// The formatter's rules as a table of texts, and `fmt` over temporary
// package trees: which files the walk takes, what is written, and that a
// failure anywhere writes nothing (or, for a failed write, keeps the file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_driver/source_files.h"
#include "quarn_tools/fmt_command.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_tools/format_text.h"
#include "quarn_package/package_files.h"
#include "quarn_parser/parser.h"

namespace quarn::tools::fmt {
namespace {

using resolve::testing::TempTree;

TEST(FormatSource, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty text", "", ""},
      {"only blanks and line ends", "  \t\n\r\n \n", ""},
      {"CRLF becomes LF", "let a = 1\r\nlet b = 2\r\n", "let a = 1\nlet b = 2\n"},
      {"a lone CR inside a line stays", "let a = 1\rlet b\n", "let a = 1\rlet b\n"},
      // A CR left at the end of a line with a break would read as a CRLF
      // once trimmed, so it goes with the trailing blanks.
      {"CRs among trailing blanks go", "a\r \r\t\r\n", "a\n"},
      {"a CR before other text stays", "a\r b \n", "a\r b\n"},
      {"a missing final line feed is added", "let a = 1", "let a = 1\n"},
      {"trailing spaces and tabs go, tab indentation stays", "\tlet a = 1 \t \n", "\tlet a = 1\n"},
      {"other white space is not trimmed", "let a = 1\f\n", "let a = 1\f\n"},
      {"inner empty lines stay, final ones go", "a\n\n\nb\n\n\n", "a\n\n\nb\n"},
      {"a multiline literal keeps its lines' bytes",
       "let s = \"\"\"\r\n  a  \r\n  \"\"\"  \r\nprint(s)  ",
       "let s = \"\"\"\r\n  a  \r\n  \"\"\"\nprint(s)\n"},
      {"an interpolation inside a multiline literal",
       "let x = 1\nlet s = \"\"\"\n  ${x}  \n  b\t\n  \"\"\"\n", "let x = 1\nlet s = \"\"\"\n  ${x}  \n  b\t\n  \"\"\"\n"},
      {"trailing blanks after a closed one-line literal go", "let s = \"a  \"  \n", "let s = \"a  \"\n"},
      {"the import run is sorted after trimming", "import std.json\nimport std.fs  \nlet a = 1\n",
       "import std.fs\nimport std.json\nlet a = 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_source(c.in), c.out) << c.name;
    EXPECT_EQ(format_source(c.out), c.out) << c.name << ": formatting twice";
  }
}

// A CR that ends the text goes with the trailing blanks before it: kept,
// the final LF after it would make a CRLF, and formatting the result again
// would change it.
TEST(FormatSource, LoneCrEndingTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"print(\"x\")\r", "print(\"x\")\n"},
      {"let a = 1 \r", "let a = 1\n"},
      {"print(\"a\")\r\r", "print(\"a\")\n"},
      {"let a = 1\nlet b = 2\r", "let a = 1\nlet b = 2\n"},
      {"let a = 1\r\n", "let a = 1\n"},
      {"\xff\r", "\xff\n"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(format_source(in), out);
    EXPECT_EQ(format_source(out), out) << "formatting twice";
  }
}

// Which import statements move: the parser's whole statements at the head
// of the file, never lines inside a comment or a selection list. Every
// expectation also formats to itself, and keeps its meaning.
TEST(OrganizeImports, Table) {
  struct Case {
    const char* name;
    std::vector<std::string_view> in;
    std::vector<std::string_view> out;
  };
  const Case cases[] = {
      {"two runs each sorted, the blank between stays",
       {"import b", "import a", "", "import d", "import c"},
       {"import a", "import b", "", "import c", "import d"}},
      {"leading blank lines are stepped over", {"", " \t", "import b", "import a"}, {"", "", "import a", "import b"}},
      {"a run after a declaration stays", {"let a = 1", "import b", "import a"}, {"let a = 1", "import b", "import a"}},
      {"a comment first stops the pass", {"// c", "import b", "import a"}, {"// c", "import b", "import a"}},
      {"an indented import ends the pass",
       {"import b", "import a", "", " import d", "import c", "import b"},
       {"import a", "import b", "", " import d", "import c", "import b"}},
      {"bytes order: upper case first, a prefix first",
       {"import std.jsonx", "import std.json", "import Z"},
       {"import Z", "import std.json", "import std.jsonx"}},
      {"a run ends at a line that is not an import",
       {"import c", "import a", "let x = 1"},
       {"import a", "import c", "let x = 1"}},
      {"a text that does not parse moves nothing", {"import b", "import a", "let = 1"}, {"import b", "import a", "let = 1"}},
      {"equal statements are kept, not merged", {"import b", "import a", "import b"}, {"import a", "import b", "import b"}},
      {"a selection list over several lines moves whole",
       {"import zeta", "import kit {", "  b,", "  a", "}", "import alpha"},
       {"import alpha", "import kit {", "  b,", "  a", "}", "import zeta"}},
      {"a line inside a selection list is no import",
       {"import kit { b,", "import as imp }", "import alpha"},
       {"import alpha", "import kit { b,", "import as imp }"}},
      {"a line comment after an import moves with it",
       {"import b // for later", "import a"},
       {"import a", "import b // for later"}},
      {"an import inside a block comment ends the pass",
       {"import d", "import c /*", "import b */", "import a"},
       {"import d", "import c /*", "import b */", "import a"}},
      {"a block comment spanning the head ends the pass before it",
       {"import zeta /* kept for later:", "import alpha */", "print(\"{zeta.b}\")"},
       {"import zeta /* kept for later:", "import alpha */", "print(\"{zeta.b}\")"}},
  };
  for (const Case& c : cases) {
    std::string in, out;
    for (std::string_view l : c.in) (in += l) += '\n';
    for (std::string_view l : c.out) (out += l) += '\n';
    FormattedText got = format_checked(in);
    EXPECT_EQ(got.text, out) << c.name;
    EXPECT_EQ(got.meaning_changed, std::nullopt) << c.name;
    EXPECT_EQ(format_source(out), out) << c.name << ": formatting twice";
  }
}

// The check of a result against its source names what differs: the result
// is parsed and each statement compared, spans aside.
TEST(OrganizeImports, AChangedMeaningIsNamed) {
  const std::string before = "import b\nimport a\nlet x = f(1)\n";
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, before, syntax::CURRENT);
  ASSERT_FALSE(diag::has_errors(parsed.diagnostics));
  const std::vector<size_t> swapped = {1, 0, 2};
  struct Case {
    const char* name;
    std::vector<size_t> order;
    std::string after;
    std::optional<std::string> change;
  } cases[] = {
      {"the same statements moved as said", swapped, "import a\nimport b\nlet x = f(1)\n", std::nullopt},
      {"the same, in other lines and blanks", swapped, "import a\r\nimport b  \n\nlet x =  f( 1 )\n", std::nullopt},
      {"moved, but not as said", {0, 1, 2}, "import a\nimport b\nlet x = f(1)\n",
       "statement 1 of the result has other tokens"},
      {"a statement gone into a comment", swapped, "import a /*\nimport b */\nlet x = f(1)\n",
       "the result has 2 statements, not 3"},
      {"another name", swapped, "import a\nimport b\nlet y = f(1)\n", "statement 3 of the result has other tokens"},
      {"another shape", swapped, "import a\nimport b\nlet x = f\n", "statement 3 of the result is shaped differently"},
      {"a result that does not parse", swapped, "import a\nimport b\nlet x = f(1\n", "the result does not parse"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(meaning_changed(before, parsed.program, c.order, c.after, syntax::CURRENT), c.change) << c.name;
}

// What `fmt` must hold for any text it writes: the result means what the
// text did (parsed again, statement by statement) and formats to itself.
void expect_formatting_keeps_meaning(std::string_view text, syntax::LangVersion language, const std::string& what) {
  FormattedText once = format_checked(text, language);
  EXPECT_EQ(once.meaning_changed, std::nullopt) << what;
  EXPECT_EQ(format_source(once.text, language), once.text) << what << ": formatting twice";
}

// The first language line, newest first, at which `text` parses.
std::optional<syntax::LangVersion> parsing_line(std::string_view text) {
  for (int v = static_cast<int>(syntax::CURRENT); v >= 0; --v) {
    const auto line = static_cast<syntax::LangVersion>(v);
    if (!diag::has_errors(parser::parse_with_options(diag::FileId{0}, text, line).diagnostics)) return line;
  }
  return std::nullopt;
}

TEST(FormatProperty, EveryProgramOfTheRepository) {
  namespace fs = std::filesystem;
  size_t checked = 0;
  const fs::path root = QUARN_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with("build") || name == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".qrn") continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::optional<syntax::LangVersion> line = parsing_line(text)) {
      expect_formatting_keeps_meaning(text, *line, it->path().string());
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

// Heads of import statements drawn at random from pieces that put imports
// in harm's way: selection lists over several lines, block comments holding
// import lines, line comments, blank lines, trailing blanks, CRLF.
TEST(FormatProperty, GeneratedImportHeads) {
  const std::vector<std::string> pieces = {
      "import zeta\n",
      "import alpha\n",
      "import std.json\n",
      "import Kit\n",
      "import kit { b,\nimport as imp }\n",
      "import kit {\n  b,\n  a\n}\n",
      "import m /* kept:\nimport n */\n",
      "/* import x\nimport y */\n",
      "import c // note\n",
      "// import q\n",
      "\n",
      "import d  \t\n",
      "import e\r\n",
      "import f /* one line */\n",
      "import g as h\n",
  };
  std::mt19937 random(20261213);
  size_t parsed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const size_t count = 1 + random() % 7;
    for (size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    text += "print(\"main\")\n";
    if (diag::has_errors(parser::parse_with_options(diag::FileId{0}, text, syntax::CURRENT).diagnostics)) continue;
    ++parsed;
    expect_formatting_keeps_meaning(text, syntax::CURRENT, text);
  }
  EXPECT_GT(parsed, 1000u);
}

std::string read(const TempTree& tree, const std::string& rel) {
  std::ifstream in(tree.path() / rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string strip_root(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "{root}");
  return text;
}

TEST(CollectFmtFiles, PreOrderByNameBytesSkippingAndIgnoringLinks) {
  TempTree tree;
  for (const char* rel : {"c.qrn", "a.qrn", "b/z.qrn", "b/d/y.qrn", "B.qrn", "vendor/v.qrn", "x/target/t.qrn",
                          "node_modules/n.qrn", ".git/g.qrn", ".quarn/q.qrn", "Vendor/w.qrn", "notes.txt", ".qrn",
                          "b.qrn.bak", "e.QRN"})
    tree.write(rel, "let a = 1\n");
  tree.symlink("a.qrn", "l.qrn");
  tree.symlink("b", "m");
  std::vector<std::string> files;
  ASSERT_EQ(driver::collect_qrn_files(tree.str(), "", files), std::nullopt);
  for (std::string& f : files) f = strip_root(f, tree.str());
  const std::vector<std::string> expected = {"{root}/B.qrn", "{root}/Vendor/w.qrn", "{root}/a.qrn",
                                             "{root}/b/d/y.qrn", "{root}/b/z.qrn", "{root}/c.qrn"};
  EXPECT_EQ(files, expected);
}

TEST(CollectFmtFiles, UnreadableDirectoryNamesIt) {
  TempTree tree;
  std::vector<std::string> files;
  auto failed = driver::collect_qrn_files(tree.str() + "/missing", "", files);
  ASSERT_TRUE(failed);
  EXPECT_EQ(strip_root(*failed, tree.str()),
            "cannot read package dir `{root}/missing`: No such file or directory (os error 2)");
}

struct Ended {
  int status;
  std::string err;
};

// `fmt` over the package at the tree's root, or over one entry file.
template <class Command>
Ended drive(const TempTree& tree, Command command) {
  ::testing::internal::CaptureStderr();
  int status = command();
  return Ended{status, strip_root(::testing::internal::GetCapturedStderr(), tree.str())};
}

Ended fmt_root(const TempTree& tree, bool check) {
  return drive(tree, [&] { return fmt_package(tree.str(), std::nullopt, check); });
}

constexpr std::string_view kManifest =
    "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n";

TEST(FmtPackage, WritesOnlyWhatDiffersAndKeepsTheMode) {
  TempTree tree;
  tree.write("quarn.toml", std::string(kManifest));
  tree.write("main.qrn", "let a = 1  \r\n");
  tree.write("src/ok.qrn", "let b = 2\n");
  std::filesystem::permissions(tree.path() / "main.qrn", std::filesystem::perms(0640));
  Ended check = fmt_root(tree, true);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "quarn: formatting differs: {root}/main.qrn\nquarn: checked 2 file(s), 1 differs\n");
  EXPECT_EQ(read(tree, "main.qrn"), "let a = 1  \r\n");

  Ended wrote = fmt_root(tree, false);
  EXPECT_EQ(wrote.status, 0);
  EXPECT_EQ(wrote.err, "quarn: formatted 2 file(s), 1 changed\n");
  EXPECT_EQ(read(tree, "main.qrn"), "let a = 1\n");
  EXPECT_EQ(std::filesystem::status(tree.path() / "main.qrn").permissions(), std::filesystem::perms(0640));

  Ended again = fmt_root(tree, false);
  EXPECT_EQ(again.err, "quarn: formatted 2 file(s), 0 changed\n");
}

TEST(FmtPackage, ASyntaxErrorInTheLastFileWritesNothing) {
  TempTree tree;
  tree.write("quarn.toml", std::string(kManifest));
  tree.write("a.qrn", "let a = 1   \n");
  tree.write("z.qrn", "let = \n");
  for (bool check : {true, false}) {
    Ended ended = fmt_root(tree, check);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("error["), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("quarn: "), std::string::npos) << "no summary: " << ended.err;
    EXPECT_EQ(read(tree, "a.qrn"), "let a = 1   \n");
  }
}

TEST(FmtEntry, ALinkKeepsItsPlaceAndItsTargetIsRewritten) {
  TempTree tree;
  tree.write("real/a.txt", "let a = 1 \n");
  tree.symlink("real/a.txt", "link.qrn");
  Ended ended = drive(tree, [&] { return fmt_entry(tree.str() + "/link.qrn", std::nullopt, syntax::CURRENT, false); });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "quarn: formatted 1 file(s), 1 changed\n");
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path() / "link.qrn"));
  EXPECT_EQ(read(tree, "real/a.txt"), "let a = 1\n");
}

// A write that fails (here: over the file-size limit) leaves the file as it
// was and stops without a summary. The limit is set in a child process.
TEST(FmtFiles, AFailedWriteLeavesTheFileByteIdentical) {
  TempTree tree;
  // The formatted text is over the limit, the error message well under it.
  std::string original;
  for (int i = 0; i < 600; ++i) original += "let a = 1   \n";
  tree.write("a.qrn", original);
  ::testing::internal::CaptureStderr();
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(fmt_files({tree.str() + "/a.qrn"}, syntax::CURRENT, false));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string err = strip_root(::testing::internal::GetCapturedStderr(), tree.str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err.rfind("quarn: cannot write `{root}/a.qrn`: ", 0), 0u) << err;
  EXPECT_EQ(err.find("formatted"), std::string::npos) << err;
  EXPECT_EQ(read(tree, "a.qrn"), original);
}

// A file written to after fmt read it (here: a line appended between the
// read and the write, as an editor or a tool would) is refused: the line
// stays, and nothing after it is written.
const char* appended_to = nullptr;
extern "C" void append_a_line(int) {
  const int fd = ::open(appended_to, O_WRONLY | O_APPEND);
  const char line[] = "let added = 1\n";
  if (fd >= 0 && ::write(fd, line, sizeof line - 1) > 0) ::close(fd);
}

TEST(FmtFiles, AFileChangedSinceItWasReadIsNotReplaced) {
  TempTree tree;
  tree.write("a.qrn", "let a = 1   \n");
  tree.write("b.qrn", "let b = 1   \n");
  const std::string a = tree.str() + "/a.qrn";
  appended_to = a.c_str();
  std::signal(SIGUSR1, append_a_line);
  // The signal comes at the first file step: the write of a.qrn's new text.
  package::testing::signal_at_file_step(1, SIGUSR1);
  Ended ended = drive(tree, [&] { return fmt_files({a, tree.str() + "/b.qrn"}, syntax::CURRENT, false); });
  std::signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "quarn: cannot write `{root}/a.qrn`: it changed after it was read; what was written to it is "
                       "kept (run the command again)\n");
  EXPECT_EQ(read(tree, "a.qrn"), "let a = 1   \nlet added = 1\n");
  EXPECT_EQ(read(tree, "b.qrn"), "let b = 1   \n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path()), std::filesystem::directory_iterator()), 2);
}

// The refactors rewrite a file they read the same way: a change written to
// it in between is kept.
TEST(RefactorFiles, AFileChangedSinceItWasReadIsNotReplaced) {
  TempTree tree;
  tree.write("a.qrn", "let count = 1\nprint(\"{count}\")\n");
  const std::string a = tree.str() + "/a.qrn";
  appended_to = a.c_str();
  std::signal(SIGUSR1, append_a_line);
  package::testing::signal_at_file_step(1, SIGUSR1);
  Ended ended = drive(tree, [&] {
    return refactor_rename(std::nullopt, std::nullopt, "count", "total", a, syntax::CURRENT);
  });
  std::signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "quarn: cannot write `{root}/a.qrn`: it changed after it was read; what was written to it is "
                       "kept (run the command again)\n");
  EXPECT_EQ(read(tree, "a.qrn"), "let count = 1\nprint(\"{count}\")\nlet added = 1\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace quarn::tools::fmt
