// `init`: scaffolds a package on the current language line from the
// templates under data/init. Every file is checked before any is written and
// then created exclusively, so a second run in the same place refuses rather
// than overwrites.
#include <stdlib.h>

#include <array>
#include <span>

#include "quarn_build/artifact_fs.h"
#include "quarn_driver/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_cli_lib_embedded.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::cli {

using namespace driver;

using build::make_directories;
using diag::os_error_text;
using build::quoted;
using build::stat_path;
using build::write_new_file;

namespace fs = std::filesystem;

namespace {

// Fills `@LANGUAGE@` in the manifests and appears in the refusal message; it has to agree with the
// `LangVersion::V5_11` that `init_package` tests for.
constexpr std::string_view kInitLanguage = "5.11";

struct ScaffoldFile {
  std::string_view path;      // relative to the root
  std::string_view (*text)();  // the template
};

// One row per `--target` value. The templates are held as functions and called only when the
// chosen scaffold is written.
struct Scaffold {
  std::string_view target;
  std::string_view (*manifest)();
  std::string_view (*entry)();
  std::span<const ScaffoldFile> web_files;  // written after the manifest and entry
};

// `init_package` creates the parent directories from its own fixed list, `styles` and `tests`, so
// an entry under another directory needs that list extended too.
constexpr std::array<ScaffoldFile, 2> kWebFiles = {
    ScaffoldFile{"styles/app.css", data::init_web_app_css},
    ScaffoldFile{"tests/app.qrn", data::init_web_app_test_qrn},
};

// The unsupported-target message in `init_package` spells these names out by hand and must change
// along with the table.
constexpr std::array<Scaffold, 3> kScaffolds = {
    Scaffold{"native", data::init_native_toml, data::init_native_main_qrn, {}},
    Scaffold{"web-app", data::init_web_app_toml, data::init_web_app_main_qrn, kWebFiles},
    Scaffold{"http-service", data::init_http_service_toml, data::init_http_service_main_qrn, {}},
};

int failed(std::string_view message) {
  report_error(message);
  return 1;
}

// Substitutes in a single pass over the template: inserted text goes straight to the output and is
// not scanned again. With the name `demo`, `a@NAME@b` becomes `ademob`.
std::string fill_manifest(std::string_view text, std::string_view name) {
  std::string out;
  out.reserve(text.size() + name.size());
  while (!text.empty()) {
    size_t at = text.find('@');
    // Without a further `@`, `at` is npos and this appends the whole remainder, so the tail is
    // already copied when the loop breaks.
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    if (text.starts_with("@NAME@")) {
      out.append(name);
      text.remove_prefix(6);
    } else if (text.starts_with("@LANGUAGE@")) {
      out.append(kInitLanguage);
      text.remove_prefix(10);
    } else {
      // An `@` that starts no known placeholder is kept as text; consuming it is what lets the
      // next `find` move forward.
      out.push_back('@');
      text.remove_prefix(1);
    }
  }
  return out;
}

std::optional<std::string> write_scaffold_file(const fs::path& path, std::string_view text) {
  if (auto e = write_new_file(path, text, 0666)) return diag::str_cat({"cannot write ", quoted(path), ": ", *e});
  return std::nullopt;
}

}  // namespace

// Maps each code point, not each byte, outside ASCII letters, digits, `_` and `-` to one
// underscore: `my app.v2` gives `my_app_v2`. A path without a usable last component, such as `/`,
// gives `quarn_app`.
std::string scaffold_package_name(const fs::path& path) {
  const std::string last = path.filename().native();
  if (last.empty() || last == "." || last == ".." || !diag::is_valid_utf8(last)) return "quarn_app";
  std::string name;
  for (size_t at = 0; at < last.size();) {
    char32_t c = diag::decode_at(last, at);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    name.push_back(kept ? static_cast<char>(c) : '_');
  }
  return name;
}

int init_package(const OptionalRoot& root_flag, OptionalLine language, const std::optional<std::string>& target) {
  if (language && *language != syntax::LangVersion::V5_11)
    return failed(diag::str_cat(
        {"`init` scaffolds v", kInitLanguage, " packages; drop --language-version or use ", kInitLanguage}));
  std::string_view wanted = target ? std::string_view(*target) : "native";
  const Scaffold* scaffold = nullptr;
  for (const Scaffold& s : kScaffolds)
    if (s.target == wanted) scaffold = &s;
  if (!scaffold)
    return failed(diag::str_cat({"`init --target ", wanted,
                                 "` is unsupported (expected `native`, `web-app`, or `http-service`)"}));

  const fs::path given = root_flag ? fs::path(*root_flag) : fs::path(".");
  // The root must exist before `realpath` can resolve it, so this directory is made ahead of the
  // overwrite check and remains even if that check refuses.
  if (auto e = make_directories(given, 0777))
    return failed(diag::str_cat({"cannot create package root ", quoted(given), ": ", *e}));
  // Resolving turns the default `.` into a real directory name, from which the package name is
  // then taken. The buffer is allocated by `realpath` and freed once `root` holds a copy.
  char* resolved = ::realpath(given.c_str(), nullptr);
  if (!resolved) return failed(diag::str_cat({"cannot resolve package root ", quoted(given), ": ", os_error_text(errno)}));
  const fs::path root(resolved);
  ::free(resolved);

  // The order is relied on below: manifest at 0, entry at 1, web files from 2 on.
  std::vector<fs::path> files = {root / "quarn.toml", root / "src/main.qrn"};
  for (const ScaffoldFile& f : scaffold->web_files) files.push_back(root / f.path);
  for (const fs::path& file : files)
    if (stat_path(file)) return failed(diag::str_cat({"refusing to overwrite existing ", quoted(file)}));

  if (auto e = make_directories(root / "src", 0777))
    return failed(diag::str_cat({"cannot create ", quoted(root / "src"), ": ", *e}));
  const std::string name = scaffold_package_name(root);
  // Nothing is rolled back: if a later step fails, the manifest stays and the next run stops at
  // the existence check.
  if (auto e = write_scaffold_file(files[0], fill_manifest(scaffold->manifest(), name))) return failed(*e);
  if (auto e = write_scaffold_file(files[1], scaffold->entry())) return failed(*e);
  if (!scaffold->web_files.empty()) {
    for (std::string_view dir : {"styles", "tests"})
      if (auto e = make_directories(root / dir, 0777))
        return failed(diag::str_cat({"cannot create web-app directories: ", *e}));
    for (size_t i = 0; i < scaffold->web_files.size(); ++i)
      if (auto e = write_scaffold_file(files[2 + i], scaffold->web_files[i].text())) return failed(*e);
  }
  report_error(diag::str_cat({"initialized package `", name, "` at ", quoted(root)}));
  return 0;
}

}  // namespace quarn::cli
