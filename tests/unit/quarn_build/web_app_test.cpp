// The web-app target's own parts: the stylesheet scanner, the escaping of
// the page's texts, the generated files, the filling of the runtime's slots,
// the collection of declared inputs from real trees (links and all), and
// the lifecycle's eligibility rule on types the checker can hand over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quarn_build/web_app.h"
#include "scratch_files.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using scratch::ScratchTree;

// Each row pairs a stylesheet with the exact message expected, or nullopt where the scanner
// accepts it. Relative paths, an empty `url()` and `data:` pass. A scheme or a leading `//` is
// refused even when upper case, quotes, tabs or newlines break it up, and a backslash or a CSS
// comment inside `url()` is refused too. A byte that is not UTF-8 has a message of its own.
TEST(WebAppStylesheets, TheScannerSeesThroughCaseBlanksAndQuotes) {
  const std::string import = "declared stylesheet `styles/a.css` uses unsupported CSS @import; declare each stylesheet in "
                             "[web].styles";
  // One message covers both cases, so `a\62 c.png` gets it although it names no host.
  const std::string remote = "declared stylesheet `styles/a.css` contains a remote or escaped CSS url()";
  struct Row {
    std::string css;
    std::optional<std::string> problem;
  } rows[] = {
      {"body { margin: 2rem; }", std::nullopt},
      {"@import \"other.css\";", import},
      {"@IMPORT url(other.css);", import},
      {"@ im\tport x;", import},
      {"a { background: URL( \"HTTPS://cdn.example/x.png\" ) }", remote},
      {"a { background: url(http://x/y.png) }", remote},
      {"a { background: url(//cdn.example/y.png) }", remote},
      {"a { background: url(''https://x'') }", remote},
      {"a { background: url(ht\ntps://x) }", remote},
      {"a { background: url(data:image/png;base64,iVBORw0KGgo=) }", std::nullopt},
      {"a { background: url(./img.png) } b { background: url('img/b.png') }", std::nullopt},
      {"a { background: url(a\\62 c.png) }", remote},
      {"a { background: url(a/*x*/.png) }", remote},
      // Each url() is looked at, not only the first.
      {"a { background: url(./ok.png) } b { background: url(https://x) }", remote},
      // A url( that is never closed ends the scan.
      {"a { background: url(https://x", std::nullopt},
      {"a { background: url() }", std::nullopt},
      {std::string("a { content: \"\xff\" }"), "declared stylesheet `styles/a.css` is not UTF-8"},
  };
  for (const Row& row : rows) EXPECT_EQ(stylesheet_problem("styles/a.css", row.css), row.problem) << row.css;
}

TEST(WebAppFiles, TextsAreEscapedForThePageAmpersandFirst) {
  // With the ampersand replaced last, `<` would first become `&lt;` and then `&amp;lt;`, and the
  // page would show the entity instead of the sign.
  EXPECT_EQ(html_escape("A & <B>"), "A &amp; &lt;B&gt;");
  EXPECT_EQ(html_escape("\"it's\""), "&quot;it&#39;s&quot;");
  // Text that already looks escaped is escaped again, so the reader sees the four characters
  // `&lt;` as they were typed.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("plain ünïcode"), "plain ünïcode");
}

TEST(WebAppFiles, ThePageLinksTheDeclaredStylesheetsRightBeforeTheHeadEnds) {
  package::WebConfig web;
  web.title = "A & <B>";
  // The quotes in the second path would end the `href` attribute early if the path were written
  // raw.
  web.styles = {"styles/app.css", "styles/\"odd\".css"};
  // `head` and `body` are the fixed text around the title and the links, shared by both
  // expectations below. Whitespace counts, since the whole page is compared.
  const std::string head =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  const std::string body =
      "</head>\n<body>\n  <main id=\"quarn-app\" aria-live=\"polite\"></main>\n"
      "  <script type=\"module\" src=\"./quarn-app.js\"></script>\n</body>\n</html>\n";
  EXPECT_EQ(web_app_index_html(web), head + "  <title>A &amp; &lt;B&gt;</title>\n" +
                                         "    <link rel=\"stylesheet\" href=\"./styles/app.css\">\n"
                                         "    <link rel=\"stylesheet\" href=\"./styles/&quot;odd&quot;.css\">\n" +
                                         body);
  // With no stylesheets the title is followed directly by `</head>`, with no empty line left where
  // the links stood.
  web.styles.clear();
  EXPECT_EQ(web_app_index_html(web), head + "  <title>A &amp; &lt;B&gt;</title>\n" + body);
}

TEST(WebAppFiles, TheCapabilityRecordListsItsKeysInOrder) {
  WebAppInputs inputs;
  inputs.name = "notes";
  // One of the two lifecycles and one of the three capability flags are set; the flags left alone
  // must come out as `false`, not be dropped from the record.
  inputs.web.lifecycle_v2 = true;
  inputs.download_text = true;
  // The comparison is on the whole text, so key order, indentation and the final newline are all
  // fixed. The namespace is the prefix, the package name and a closing colon: `notes` gives
  // `quarn.web-state.v1:notes:`.
  EXPECT_EQ(web_app_capabilities_json(inputs),
            "{\n"
            "  \"schema\": \"quarn.web-capabilities.v1\",\n"
            "  \"lifecycle\": \"v2\",\n"
            "  \"openText\": false,\n"
            "  \"downloadText\": true,\n"
            "  \"localState\": false,\n"
            "  \"stateNamespace\": \"quarn.web-state.v1:notes:\",\n"
            "  \"maxTextBytes\": 8388608,\n"
            "  \"maxLiveRequests\": 16,\n"
            "  \"maxStateValueBytes\": 1048576,\n"
            "  \"maxStateKeys\": 32\n"
            "}\n");
}

TEST(WebAppFiles, EverySlotOfTheRuntimeIsFilledWhereverItStands) {
  // The version slot stands twice on one line, once inside a comment. In
  // `x___QUARN_MAX_STATE_KEYS__` the slot starts at the second underscore, which leaves `x_32`. A
  // name that is no known slot stays as it is.
  const std::string runtime =
      "const VERSION = \"__QUARN_TOOLCHAIN_VERSION__\"; // __QUARN_TOOLCHAIN_VERSION__\n"
      "const LIFECYCLE = \"__QUARN_WEB_LIFECYCLE__\";\n"
      "const CAPS = { openText: __QUARN_OPEN_TEXT__, downloadText: __QUARN_DOWNLOAD_TEXT__, "
      "localState: __QUARN_LOCAL_STATE__ };\n"
      "const NS = \"__QUARN_STATE_NAMESPACE__\";\n"
      "const LIMITS = [__QUARN_MAX_TEXT_BYTES__, __QUARN_MAX_LIVE_REQUESTS__, __QUARN_MAX_STATE_VALUE_BYTES__, "
      "__QUARN_MAX_STATE_KEYS__];\n"
      "const x___QUARN_MAX_STATE_KEYS__ = __QUARN_UNKNOWN__;\n";
  WebAppInputs inputs;
  // A package name that spells a slot reaches the page as written.
  inputs.name = "__QUARN_MAX_STATE_KEYS__";
  inputs.local_state = true;
  // Filled-in values must not be searched for slots again: a replacement running slot by slot over
  // its own output could turn the namespace into `quarn.web-state.v1:32:`. The version does not
  // come from `inputs`, so the literal `5.11.0` has to match the toolchain's.
  EXPECT_EQ(web_app_runtime_text(runtime, inputs),
            "const VERSION = \"5.11.0\"; // 5.11.0\n"
            "const LIFECYCLE = \"v1\";\n"
            "const CAPS = { openText: false, downloadText: false, localState: true };\n"
            "const NS = \"quarn.web-state.v1:__QUARN_MAX_STATE_KEYS__:\";\n"
            "const LIMITS = [8388608, 16, 1048576, 32];\n"
            "const x_32 = __QUARN_UNKNOWN__;\n");
}

// A package tree for the collection tests, with an outside directory that
// links may point into.
struct Package {
  // Members are initialised in declaration order, and `root` and `outside` are built from `tree`,
  // so it must stay first.
  ScratchTree tree;
  fs::path root = tree / "pkg";
  fs::path outside = tree / "outside";

  // The assets are written out of name order, so a sorted result cannot come from the order of
  // creation. `remote.css` has the same content under `styles` and `assets`, which leaves the path
  // as the one difference between them.
  Package() {
    tree.write("pkg/styles/app.css", "body { margin: 0 }\n");
    tree.write("pkg/styles/remote.css", "a { background: url(https://x) }\n");
    tree.write("pkg/assets/z.txt", "z");
    tree.write("pkg/assets/a/2.txt", "2");
    tree.write("pkg/assets/a/1.txt", "1");
    tree.write("pkg/assets/B.txt", "B");
    tree.write("pkg/assets/remote.css", "a { background: url(https://x) }\n");
    tree.write("outside/secret.txt", "secret");
  }

  // The paths collected from `declared`, in order, or the error.
  std::string collect(const std::vector<std::string>& declared) const {
    // One set serves all the declared paths of a call; it is what lets a file reached twice be
    // listed once.
    std::set<std::string, std::less<>> collected;
    std::vector<File> files;
    std::string out;
    for (const std::string& rel : declared)
      if (auto error = collect_web_input(root, rel, collected, files)) return "error: " + *error;
    // An executable file is marked with `*`, and each path is followed by a space, which is why
    // the expected lists end in one.
    for (const File& f : files) out += f.path + (f.executable ? "*" : "") + " ";
    return out;
  }
};

TEST(WebAppInputs, DirectoriesAreCollectedInFileNameOrderAndEachFileOnce) {
  Package p;
  // The order is by byte, so `B.txt` comes before `a`, and a directory's files stand where its own
  // name sorts.
  EXPECT_EQ(p.collect({"assets"}), "assets/B.txt assets/a/1.txt assets/a/2.txt assets/remote.css assets/z.txt ");
  // A file keeps the place of its first declaration: `2.txt` leads, the walk of `assets` skips it,
  // and `assets/a` adds nothing new.
  EXPECT_EQ(p.collect({"assets/a/2.txt", "assets", "assets/a"}),
            "assets/a/2.txt assets/B.txt assets/a/1.txt assets/remote.css assets/z.txt ");
  // Only stylesheets are scanned.
  EXPECT_EQ(p.collect({"styles/app.css", "assets/remote.css"}), "styles/app.css assets/remote.css ");
  EXPECT_EQ(p.collect({"styles/remote.css"}),
            "error: declared stylesheet `styles/remote.css` contains a remote or escaped CSS url()");
}

TEST(WebAppInputs, NoLinkOnTheWayIsFollowedAndOnlyRegularFilesAreTaken) {
  const std::string link_message = "error: declared web input `{}` must not be a symlink";
  // The lambda's deduced return type is a plain string, so the reference that `replace` gives back
  // is copied before `m` goes away.
  const auto refused = [&](const std::string& rel) {
    std::string m = link_message;
    return m.replace(m.find("{}"), 2, rel);
  };
  {
    Package p;
    // The link is refused the same way whether the walk of `assets` meets it or it is declared
    // itself.
    fs::create_symlink(p.outside / "secret.txt", p.root / "assets/a/link.txt");
    EXPECT_EQ(p.collect({"assets"}), refused("assets/a/link.txt"));
    EXPECT_EQ(p.collect({"assets/a/link.txt"}), refused("assets/a/link.txt"));
  }
  {
    // A link above the declared path, however deep it is declared.
    Package p;
    // The target directory really exists, so the refusal below is due to the link and not to a
    // missing path.
    fs::create_directories(p.outside / "img");
    fs::create_directory_symlink(p.outside, p.root / "assets/shared");
    // The message names the declared path, not `assets/shared`, the link above it.
    EXPECT_EQ(p.collect({"assets/shared/img"}), refused("assets/shared/img"));
    EXPECT_EQ(p.collect({"assets/shared/secret.txt"}), refused("assets/shared/secret.txt"));
  }
  {
    Package p;
    // Opening a FIFO to read normally blocks until a writer appears, so its type has to be checked
    // before any attempt to read it.
    ASSERT_EQ(::mkfifo((p.root / "assets/pipe").c_str(), 0600), 0);
    EXPECT_EQ(p.collect({"assets"}), "error: declared web input `assets/pipe` is not a regular file");
  }
  Package p;
  // Here the message holds the full path below the scratch root, where the refusals above name the
  // path relative to the package.
  EXPECT_EQ(p.collect({"assets/missing.png"}),
            "error: cannot inspect `" + (p.root / "assets/missing.png").string() +
                "`: No such file or directory (os error 2)");
}

TEST(WebAppInputs, TheApplicationFilesComeFirstThenStylesThenAssets) {
  Package p;
  WebAppInputs inputs;
  inputs.root = p.root;
  inputs.name = "app";
  inputs.web.assets = {"assets/a"};
  inputs.web.styles = {"styles/app.css"};
  auto files = web_app_files(inputs, "const NS = \"__QUARN_STATE_NAMESPACE__\";\n");
  ASSERT_TRUE(files.is_ok()) << files.error();
  std::vector<std::string> paths;
  for (const File& f : files.value()) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"index.html", "quarn-app.js", "quarn-web-capabilities.json",
                                             "styles/app.css", "assets/a/1.txt", "assets/a/2.txt"}));
  // Entry 1 is `quarn-app.js`, the runtime text passed in with its slots filled.
  EXPECT_EQ(std::string(files.value()[1].bytes.begin(), files.value()[1].bytes.end()),
            "const NS = \"quarn.web-state.v1:app:\";\n");
  // The first stylesheet is still good, so the error shows that later ones are scanned too and
  // that one bad input fails the whole call.
  inputs.web.styles.push_back("styles/remote.css");
  auto refused = web_app_files(inputs, "");
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error(), "declared stylesheet `styles/remote.css` contains a remote or escaped CSS url()");
}

// init, update and view of a lifecycle whose model and message are the
// given types, as the checker hands them over.
check::ModuleExports lifecycle_of(check::Type model, check::Type msg) {
  using check::Kind;
  using check::Type;
  const std::vector<Type> step_args = {model, msg}, html_args = {msg};
  const Type step = Type::inst(Kind::RecordInst, "std.dom.WebAppStep", step_args);
  const Type event = Type::inst(Kind::EnumInst, "std.dom.WebAppEvent", {});
  const Type html = Type::inst(Kind::EnumInst, "std.dom.Html", html_args);
  check::ModuleExports exports;
  // Adds a function export whose parameters are all required: `required` equals their count and no
  // entry of `defaulted` is set. Each parameter is named `p`.
  const auto put = [&](std::string name, std::vector<Type> params, Type result) {
    check::ExportedValue v;
    v.ty = Type::fn(params, std::nullopt, result);
    v.required = static_cast<uint32_t>(params.size());
    v.defaulted.assign(params.size(), false);
    v.names = std::vector<std::string>(params.size(), "p");
    exports.values.put(std::move(name), std::move(v));
  };
  put("init", {}, step);
  // `update` takes the event as a third parameter and `std.dom.WebAppStep` is the result, the
  // shape accepted when the validator's last argument is true.
  put("update", {model, msg, event}, step);
  put("view", {model}, html);
  return exports;
}

TEST(WebAppLifecycle, ModelAndMessageMustHaveACheckedAbiShape) {
  using check::Type;
  const WebDeclarations none;
  const Type text = Type::prim(check::PrimKind::String);
  const Type record = Type::inst(check::Kind::RecordInst, "Model", {});
  // The record passes although the declarations are empty.
  EXPECT_EQ(validate_web_app_lifecycle(lifecycle_of(record, text), none, true), std::nullopt);
  EXPECT_EQ(validate_web_app_lifecycle(lifecycle_of(Type::param("T", 0, "init"), text), none, true),
            "lifecycle `Model` type `T` is not eligible for the checked Web ABI");
  // The model is valid here, so the check goes on to the message type and names `Msg`.
  EXPECT_EQ(validate_web_app_lifecycle(lifecycle_of(record, Type::prim(check::PrimKind::Float)), none, true),
            "lifecycle `Msg` type `float` is not eligible for the checked Web ABI");
  // The lifecycle version names the step and the event it expects.
  EXPECT_EQ(validate_web_app_lifecycle(lifecycle_of(record, text), none, false),
            "`init` must return `std.dom.AppStep<Model, Msg>` for Web lifecycle v1");
}

}  // namespace
}  // namespace quarn::build
