// The manifest reader: each table's rules and messages, first failure in step
// order, defaults for absent tables.
#include <gtest/gtest.h>

#include <string>

#include "quarn_package/manifest.h"
#include "quarn_package/manifest_rules.h"

namespace quarn::package {
namespace {

// Feeds short TOML texts to the manifest reader and checks either the complete error message or
// the parsed fields. Refusals are listed as rows that run_rows passes one by one through outcome,
// so a row pins both which rule fires first and its exact wording. Accepted texts whose result
// matters are parsed again on their own and their fields inspected. Most texts start from this
// valid package table, so that the part under test is the only thing wrong. The last test calls
// the path normaliser directly, without any TOML. The tests share only constants and helpers and
// can run in any order.
constexpr std::string_view kPackage =
    "[package]\nname = \"app\"\nversion = \"0.1.0\"\nlanguage = \"5.11\"\nentry = \"src/main.qrn\"\n";
const std::string kHash = "sha256:" + std::string(64, 'a');
// Capital hex digits after the lower-case prefix: the Dependencies test uses this to show that
// such a digest is accepted and stored without folding its case.
const std::string kUpperHash = "sha256:" + std::string(64, 'A');

// "ok" or the reader's message.
std::string outcome(std::string_view text, bool permissive = false) {
  // The flag decides whether `deterministic = false` is tolerated; with the default, BuildTable
  // expects that setting to be refused.
  auto m = parse_manifest_with_build_policy(text, permissive);
  return m ? "ok" : m.error().message;
}

// kPackage ends in a newline but leaves the [package] table open, so a bare key at the start of
// `rest` becomes a key of [package]. Text meant for another table must begin with its own header.
std::string with_package(std::string_view rest) { return std::string(kPackage) + std::string(rest); }

// One reader input and the whole result expected for it: "ok", or the message compared character
// for character. The strings are owned because many rows are joined from temporaries.
struct Row {
  std::string text;
  std::string expected;
};

void run_rows(const std::vector<Row>& rows) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed, since rows carry no name.
  for (const Row& row : rows) EXPECT_EQ(outcome(row.text), row.expected) << row.text;
}

TEST(Manifest, MinimalPackageGetsEveryDefault) {
  auto m = parse_manifest(kPackage);
  // Must stop the test on failure, because the next line takes the value out of the result.
  ASSERT_TRUE(m) << m.error().message;
  const PackageManifest& v = m.value();
  EXPECT_EQ(v.package.name, "app");
  EXPECT_EQ(v.package.version, "0.1.0");
  EXPECT_EQ(v.package.language, syntax::LangVersion::V5_11);
  EXPECT_EQ(v.package.entry, "src/main.qrn");
  EXPECT_FALSE(v.package.license);
  EXPECT_EQ(v.target, "native");
  EXPECT_TRUE(v.deterministic);
  EXPECT_TRUE(v.dependencies.empty());
  EXPECT_TRUE(v.externs.empty());
  EXPECT_FALSE(v.exports);
  // Comparing with a default-constructed object covers its fields at once, but would still pass if
  // a default itself changed. The title and port below are therefore also pinned by value.
  EXPECT_EQ(v.capabilities, Capabilities{});
  EXPECT_EQ(v.web, WebConfig{});
  EXPECT_EQ(v.service, ServiceSection{});
  EXPECT_EQ(v.web.title, "Quarn application");
  EXPECT_EQ(v.service.port, 8080);
}

TEST(Manifest, PackageTable) {
  // The arguments are raw TOML values, so callers supply the quotes themselves. That leaves a row
  // free to control the escapes and spaces inside them.
  auto pkg = [](std::string_view name, std::string_view version, std::string_view language, std::string_view entry) {
    return "[package]\nname = " + std::string(name) + "\nversion = " + std::string(version) +
           "\nlanguage = " + std::string(language) + "\nentry = " + std::string(entry) + "\n";
  };
  // The rows up to the missing `entry` add one key at a time, which pins the order name, version,
  // language, entry. Blankness ignores spaces but the value is not trimmed: "  " is reported as
  // empty, while " 1.0" fails the character rule. Language 5.1 is too old and 5.12 unknown, each
  // with its own message. An entry of "./." consists only of dropped segments, so no path remains.
  run_rows({
      {"x = 1\n", "quarn.toml: missing `[package]`"},
      {"package = 1\n", "`package` must be a table"},
      {"[package]\n", "[package]: missing `name`"},
      {"[package]\nname = 3\n", "[package].name must be a string"},
      {"[package]\nname = \"a\"\n", "[package]: missing `version`"},
      {"[package]\nname = \"a\"\nversion = \"1\"\n", "[package]: missing `language`"},
      {"[package]\nname = \"a\"\nversion = \"1\"\nlanguage = \"5.4\"\n", "[package]: missing `entry`"},
      {"[package = \n", "quarn.toml parse error: TOML.parse: line 1: unsupported or malformed table header"},
      {pkg("\"my.pkg\"", "\"1\"", "\"5.4\"", "\"m.qrn\""),
       "package/dependency name `my.pkg` must contain only ASCII letters, digits, `_`, or `-`"},
      {pkg("\"\"", "\"1\"", "\"5.4\"", "\"m.qrn\""),
       "package/dependency name `` must contain only ASCII letters, digits, `_`, or `-`"},
      {pkg("\"-x\"", "\"1\"", "\"5.4\"", "\"m.qrn\""), "ok"},
      {pkg("\"9lives\"", "\"1.0+b_2-rc\"", "\"5.2\"", "\"m.qrn\""), "ok"},
      {pkg("\"a\"", "\"  \"", "\"5.4\"", "\"m.qrn\""), "[package].version must be non-empty"},
      {pkg("\"a\"", "\" 1.0\"", "\"5.4\"", "\"m.qrn\""),
       "[package].version must contain only ASCII letters, digits, `.`, `_`, `-`, or `+`"},
      {pkg("\"a\"", "\"1\"", "\"5.1\"", "\"m.qrn\""), "[package].language must be 5.2 or newer for package mode"},
      {pkg("\"a\"", "\"1\"", "\"5.12\"", "\"m.qrn\""), "[package].language `5.12` is not supported"},
      {pkg("\"a\"", "\"1\"", "\"v5.4\"", "\"m.qrn\""), "[package].language `v5.4` is not supported"},
      {pkg("\"a\"", "\"1\"", "\" 5.4\"", "\"m.qrn\""), "[package].language ` 5.4` is not supported"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"/src/main.qrn\""), "[package].entry must be relative"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"\\\\src\\\\main.qrn\""), "[package].entry must be relative"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"src/../main.qrn\""),
       "[package].entry must not contain parent (`..`) segments"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"./.\""), "[package].entry must name a path"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"   \""), "[package].entry must be non-empty"},
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"m.qrn\"") + "license = 5\n", "[package].license must be a string"},
      // Unknown keys of the core tables and unknown top-level tables are ignored.
      {pkg("\"a\"", "\"1\"", "\"5.4\"", "\"m.qrn\"") + "colour = 1\n[build]\nx = 2\n[exports]\nmodule = \"a.qrn\"\n"
                                                      "y = 3\n[other]\nz = 4\n",
       "ok"},
  });
  // Each backslash is escaped twice, once for C++ and once for TOML, so the reader sees
  // `.\src\main.qrn`. Backslashes become slashes and the leading `.` segment goes, giving
  // src/main.qrn.
  auto m = parse_manifest(pkg("\"a\"", "\"1\"", "\"5.4\"", "\".\\\\src\\\\main.qrn\""));
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value().package.entry, "src/main.qrn");
}

TEST(Manifest, BuildTable) {
  // `build = 1` has to come before kPackage: after it, the key would land inside [package], where
  // unknown keys are ignored, and the row would yield "ok". The target is compared untrimmed,
  // hence the refusal of " native".
  run_rows({
      {"build = 1\n" + std::string(kPackage), "`build` must be a table"},
      {with_package("[build]\ntarget = 1\n"), "[build].target must be a string"},
      {with_package("[build]\ntarget = \"  \"\n"), "[build].target must be non-empty"},
      {with_package("[build]\ntarget = \" native\"\n"),
       "[build].target ` native` is unsupported (expected `native`, `web`, `web-worker`, `web-app`, `http-service`, "
       "or `python`)"},
      {with_package("[build]\ntarget = \"python\"\n"), "ok"},
      {with_package("[build]\ndeterministic = \"no\"\n"), "[build].deterministic must be a bool"},
      {with_package("[build]\ndeterministic = false\n"), "[build].deterministic must be true for v5.4 package mode"},
      // First failure in step order: the version before the target.
      {"[package]\nname = \"a\"\nversion = \"1 0\"\nlanguage = \"5.4\"\nentry = \"m.qrn\"\n[build]\ntarget = \"x\"\n",
       "[package].version must contain only ASCII letters, digits, `.`, `_`, `-`, or `+`"},
  });
  // The same text is refused in the rows above; with the permissive flag it parses, and the false
  // value must reach the result instead of being replaced by the default.
  auto permissive = parse_manifest_with_build_policy(with_package("[build]\ndeterministic = false\n"), true);
  ASSERT_TRUE(permissive);
  EXPECT_FALSE(permissive.value().deterministic);
}

TEST(Manifest, Dependencies) {
  // A path dependency may climb with `..`, unlike [package].entry, so "../util" fails only for its
  // missing hash. The digest rows cover 63 digits, then 64 characters ending in the non-hex `g`. A
  // hash beside a plain version is checked too. In the last row both entries are bad, and A is
  // reported although written second, because `A` (0x41) sorts before `b` (0x62).
  run_rows({
      {"dependencies = 3\n" + std::string(kPackage), "`dependencies` must be a table"},
      {with_package("[dependencies]\n\"my.pkg\" = \"1\"\n"),
       "package/dependency name `my.pkg` must contain only ASCII letters, digits, `_`, or `-`"},
      {with_package("[dependencies]\n\"naïve\" = \"1\"\n"),
       "package/dependency name `naïve` must contain only ASCII letters, digits, `_`, or `-`"},
      {with_package("[dependencies]\nutil = \"\"\n"), "[dependencies].util must be non-empty"},
      {with_package("[dependencies]\nutil = 3\n"), "[dependencies].util must be a version string or inline table"},
      {with_package("[dependencies]\nutil = { version = 3 }\n"), "[dependencies].version must be a string"},
      {with_package("[dependencies]\nutil = { hash = 3 }\n"), "[dependencies].hash must be a string"},
      {with_package("[dependencies]\nutil = { note = \"x\" }\n"), "[dependencies].util must include `version` or `path`"},
      {with_package("[dependencies]\nutil = { version = \"1 \" }\n"),
       "[dependencies].util.version must contain only ASCII letters, digits, `.`, `_`, `-`, or `+`"},
      {with_package("[dependencies]\nutil = { path = \" \" }\n"), "[dependencies].util.path must be non-empty"},
      {with_package("[dependencies]\nutil = { path = \"\\\\abs\" }\n"), "[dependencies].util.path must be relative"},
      {with_package("[dependencies]\nutil = { path = \"../util\" }\n"),
       "[dependencies].util with `path` must include a content `hash`"},
      {with_package("[dependencies]\nutil = { path = \"../util\", hash = \"sha1:00\" }\n"),
       "[dependencies].util.hash must start with `sha256:`"},
      {with_package("[dependencies]\nutil = { path = \"../util\", hash = \"sha256:" + std::string(63, 'a') + "\" }\n"),
       "[dependencies].util.hash must be a 64-hex SHA-256 digest"},
      {with_package("[dependencies]\nutil = { path = \"../util\", hash = \"sha256:" + std::string(63, 'a') + "g\" }\n"),
       "[dependencies].util.hash must be a 64-hex SHA-256 digest"},
      {with_package("[dependencies]\nutil = { version = \"1\", hash = \"nope\" }\n"),
       "[dependencies].util.hash must start with `sha256:`"},
      {with_package("[dependencies]\nstd = \"5.11\"\n"), "ok"},
      // Entries are visited in byte order of their names.
      {with_package("[dependencies]\nb = 1\nA = 2\n"), "[dependencies].A must be a version string or inline table"},
  });
  // The unknown key `extra` inside the inline table must not cause a refusal.
  auto m = parse_manifest(
      with_package("[dependencies]\nutil = { path = \"..\\\\util\", hash = \"" + kUpperHash + "\", extra = 1 }\n"
                   "std = \"5.11\"\n"));
  ASSERT_TRUE(m) << m.error().message;
  // `at` throws if the entry is absent, which fails the test instead of quietly inserting an empty
  // dependency.
  const Dependency& util = m.value().dependencies.at("util");
  EXPECT_EQ(*util.path, "..\\util");  // kept as written
  EXPECT_EQ(*util.hash, kUpperHash);  // letter case kept
  EXPECT_FALSE(util.version);
  EXPECT_EQ(*m.value().dependencies.at("std").version, "5.11");
}

TEST(Manifest, TargetRulesAndExports) {
  // These texts leave the target at its default, `native`, except for the two accepted rows at the
  // end. An empty [web] header is enough to be refused: the presence of the table counts, not its
  // content. The non-bool `open_text` gets the type message rather than the target message, which
  // shows the order of the two checks.
  run_rows({
      {with_package("[web]\n"), "[web] is allowed only when [build].target is `web-app`"},
      // The table is refused before any of its keys is read.
      {with_package("[web]\nbogus = 1\n"), "[web] is allowed only when [build].target is `web-app`"},
      {with_package("[service]\nport = 0\n"), "[service] is allowed only when [build].target is `http-service`"},
      {with_package("[capabilities.web]\nopen_text = true\n"),
       "[capabilities.web] is allowed only when [build].target is `web-app`"},
      // The capabilities are read before the target rule applies.
      {with_package("[capabilities.web]\nopen_text = \"yes\"\n"), "[capabilities.web].open_text must be a bool"},
      {with_package("[capabilities]\nweb = 1\n"), "`web` must be a table"},
      {with_package("[exports]\n"), "[exports]: missing `module`"},
      {with_package("[exports]\nmodule = \"../x\"\n"), "[exports].module must not contain parent (`..`) segments"},
      {with_package("[build]\ntarget = \"web-app\"\n[web]\n[capabilities.web]\nlocal_state = true\n"), "ok"},
      {with_package("[build]\ntarget = \"http-service\"\n[service]\nport = 9000\n"), "ok"},
  });
  // The exported module goes through the same normalisation as the entry: `./lib\api.qrn` is
  // stored as lib/api.qrn.
  auto m = parse_manifest(with_package("[exports]\nmodule = \"./lib\\\\api.qrn\"\n"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m.value().exports, "lib/api.qrn");
}

TEST(Manifest, Capabilities) {
  // [capabilities.web] is refused for any other target, so rows that look at its keys need this
  // prefix to get past that rule or to be accepted.
  std::string web_app = "[build]\ntarget = \"web-app\"\n";
  // The row with both `zap` and `exec` names `exec`, though `zap` is written first: unknown keys
  // are reported in sorted order, not in file order.
  run_rows({
      {with_package("[capabilities]\nnet = 1\n"), "[capabilities]: unknown key `net`"},
      {with_package("[capabilities]\nfs = 1\n"), "`fs` must be a table"},
      {with_package("[capabilities.fs]\nread = [\"a\"]\nzap = 1\nexec = 2\n"),
       "[capabilities.fs]: unknown key `exec`"},
      {with_package("[capabilities.fs]\nread = \"a\"\n"), "[capabilities.fs].read must be an array of strings"},
      {with_package("[capabilities.fs]\nread = [\"a\", 1]\n"), "[capabilities.fs].read must contain only strings"},
      {with_package("[capabilities.fs]\nread = [\"../shared\"]\n"),
       "[capabilities.fs].read must not contain parent (`..`) segments"},
      {with_package("[capabilities.fs]\nwrite = [\"/etc\"]\n"), "[capabilities.fs].write must be relative"},
      {with_package(web_app + "[capabilities.web]\nopen = true\n"), "[capabilities.web]: unknown key `open`"},
  });
  // "data" and "./data/" normalise to the same path and both stay, in the order given. Capability
  // lists are not deduplicated, whereas [web] refuses a repeated path.
  auto m = parse_manifest(
      with_package("[capabilities.fs]\nread = [\"data\", \"./data/\", \"data\\\\in\"]\nwrite = [\"out\"]\n"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m.value().capabilities.fs_read, (std::vector<std::string>{"data", "data", "data/in"}));
  EXPECT_EQ(m.value().capabilities.fs_write, (std::vector<std::string>{"out"}));
  auto w = parse_manifest(with_package(web_app + "[capabilities.web]\nopen_text = true\nlocal_state = false\n"));
  ASSERT_TRUE(w);
  EXPECT_TRUE(w.value().capabilities.web_open_text);
  // This key is absent from the text, so it checks that a capability not mentioned stays off even
  // when its neighbour is granted.
  EXPECT_FALSE(w.value().capabilities.web_download_text);
}

TEST(Manifest, WebSection) {
  // The body follows the [web] header directly, so its bare keys belong to that table.
  auto web = [](std::string_view body) {
    return with_package("[build]\ntarget = \"web-app\"\n[web]\n" + std::string(body));
  };
  // Paths are normalised before they are compared or quoted: "./styles/app.css" collides with
  // "styles/app.css", and the `./styles\a.scss` row is reported as `styles/a.scss`. The file name
  // may be nothing but the suffix, as styles/.css shows.
  run_rows({
      {web("colour = 1\n"), "[web]: unknown key `colour`"},
      {web("title = \"   \"\n"), "[web].title must be non-empty"},
      {web("lifecycle = \"v3\"\n"), "[web].lifecycle `v3` is unsupported (expected `v1` or `v2`)"},
      {web("styles = [\"styles/app.css\", \"./styles/app.css\"]\n"),
       "[web] path `styles/app.css` is declared more than once"},
      {web("styles = [\"styles/app.scss\"]\n"), "[web].styles path `styles/app.scss` must be a `.css` file under `styles/`"},
      {web("styles = [\"css/app.css\"]\n"), "[web].styles path `css/app.css` must be a `.css` file under `styles/`"},
      {web("styles = [\"./styles\\\\a.scss\"]\n"), "[web].styles path `styles/a.scss` must be a `.css` file under `styles/`"},
      {web("assets = [\"logo.png\"]\n"), "[web].assets path `logo.png` must be under `assets/`"},
      {web("assets = [\"assets/logo.png?v=2\"]\n"),
       "[web] path `assets/logo.png?v=2` must not contain a query, fragment, or control character"},
      // The message quotes the path with its control character escaped.
      {web("assets = [\"assets/a\u0085b\"]\n"),
       "[web] path `assets/a\\u{85}b` must not contain a query, fragment, or control character"},
      // Styles are all checked for their shape before any asset.
      {web("assets = [\"x\"]\nstyles = [\"y\"]\n"), "[web].styles path `y` must be a `.css` file under `styles/`"},
      {web("styles = [\"styles/.css\"]\nassets = [\"assets/a\", \"assets/b\"]\n"), "ok"},
  });
  auto m = parse_manifest(web("title = \" Hi \"\nlifecycle = \"v2\"\n"));
  ASSERT_TRUE(m);
  // The surrounding spaces survive: whitespace matters only for deciding whether a title is empty,
  // and the stored text is not trimmed.
  EXPECT_EQ(m.value().web.title, " Hi ");
  EXPECT_TRUE(m.value().web.lifecycle_v2);
}

TEST(Manifest, ServiceSection) {
  auto svc = [](std::string_view body) {
    return with_package("[build]\ntarget = \"http-service\"\n[service]\n" + std::string(body));
  };
  // Limits are inclusive: 64 workers pass and 65 fail, 256 target bytes pass and 255 fail. Zero is
  // valid for the queue, body and grace settings but not for the port. The largest signed 64-bit
  // integer must be printed in full, so the range check has to happen before any narrowing. A
  // float such as 8080.0 is not taken as an integer.
  run_rows({
      {svc("port = 0\n"), "[service].port must be in 1..=65535 (got 0)"},
      {svc("port = 70000\n"), "[service].port must be in 1..=65535 (got 70000)"},
      {svc("port = -5\n"), "[service].port must be in 1..=65535 (got -5)"},
      {svc("port = \"8080\"\n"), "[service].port must be an integer"},
      {svc("port = 8080.0\n"), "[service].port must be an integer"},
      {svc("workers = 65\n"), "[service].workers must be in 1..=64 (got 65)"},
      {svc("workers = 64\nqueue_capacity = 0\nmax_body_bytes = 0\nshutdown_grace_ms = 0\n"), "ok"},
      {svc("max_target_bytes = 255\n"), "[service].max_target_bytes must be in 256..=16384 (got 255)"},
      {svc("max_target_bytes = 256\n"), "ok"},
      {svc("max_body_bytes = 9223372036854775807\n"),
       "[service].max_body_bytes must be in 0..=16777216 (got 9223372036854775807)"},
      {svc("bind = \"localhost\"\n"), "[service].bind must be a loopback IP literal (`127.0.0.1` or `::1`)"},
      {svc("bind = \"0.0.0.0\"\n"), "[service].bind must be a loopback IP literal (`127.0.0.1` or `::1`)"},
      {svc("bind = \"[::1]\"\n"), "[service].bind must be a loopback IP literal (`127.0.0.1` or `::1`)"},
      {svc("bind = \" 127.0.0.1\"\n"), "[service].bind must be a loopback IP literal (`127.0.0.1` or `::1`)"},
      {svc("log_format = \"JSON\"\n"), "[service].log_format `JSON` is unsupported (expected `text`, `json`, or `off`)"},
      {svc("listen = 1\n"), "[service]: unknown key `listen`"},
      // bind and log_format come before the integers.
      {svc("port = 0\nlog_format = \"x\"\n"), "[service].log_format `x` is unsupported (expected `text`, `json`, or `off`)"},
  });
  // A [service] header with no keys must give the same result as the defaults, not a complaint
  // about missing keys.
  auto empty = parse_manifest(svc(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().service, ServiceSection{});
  auto m = parse_manifest(svc("bind = \"::1\"\nlog_format = \"off\"\nmax_headers = 128\n"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value().service.bind, "::1");
  EXPECT_EQ(m.value().service.log_format, ServiceLogFormat::Off);
  EXPECT_EQ(m.value().service.max_headers, 128);
}

// Untrusted text ends in one message from the reader, never a crash.
TEST(Manifest, HostileText) {
  std::string deep = "x = " + std::string(100000, '[') + "\n" + std::string(kPackage);
  // Only the start of the message is pinned, and the failure output is cut to 200 characters
  // because the input is so long.
  EXPECT_TRUE(outcome(deep).starts_with("quarn.toml parse error: TOML.parse: line 1: ")) << outcome(deep).substr(0, 200);
  EXPECT_EQ(outcome(std::string(kPackage) + "license = \"\xff\"\n"),
            "quarn.toml parse error: TOML.parse: line 6: invalid UTF-8");
  std::string many = std::string(kPackage) + "[dependencies]\n";
  for (int i = 0; i < 20000; ++i) many += "d" + std::to_string(i) + " = \"1\"\n";
  // `zz` sorts after every `d` name, so the reader has to get through all 20000 valid entries
  // before it meets this one.
  many += "zz = 1\n";
  EXPECT_EQ(outcome(many), "[dependencies].zz must be a version string or inline table");
}

TEST(ManifestRules, NormalizeProjectPath) {
  struct PathRow {
    std::string_view text;
    std::string_view expected;
  };
  // Empty and `.` segments vanish, so "a//b/./c/" becomes "a/b/c", while "..." is an ordinary
  // name. "a/.." is refused, not resolved to nothing. "C:/x" counts as relative and is left alone.
  // These strings are escaped for C++ only, so the server row starts with two real backslashes.
  // U+3000, the ideographic space, counts as blank.
  for (PathRow row : std::initializer_list<PathRow>{
           {"a//b/./c/", "a/b/c"},
           {"C:/x", "C:/x"},
           {"...", "..."},
           {"a b/.hidden", "a b/.hidden"},
           {"\\\\server", "x must be relative"},
           {"a/..", "x must not contain parent (`..`) segments"},
           {"./", "x must name a path"},
           {"\u3000", "x must be non-empty"},
       }) {
    // The first argument is only the label that opens each message, which is why the expected
    // errors begin with `x`.
    auto r = normalize_project_path("x", row.text);
    // Value and message are both text, so one column can hold either outcome.
    EXPECT_EQ(r ? r.value() : r.error().message, row.expected) << row.text;
  }
}

}  // namespace
}  // namespace quarn::package
