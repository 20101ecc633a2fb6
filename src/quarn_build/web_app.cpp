// The web-app lifecycle check and the application files. The runtime's
// slots and the capability record's keys are written from one table, so the
// page and the record never disagree.
#include "quarn_build/web_app.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <array>

#include "quarn_build/artifact_fs.h"
#include "quarn_build/lifecycle.h"
#include "quarn_build/template_slots.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace fs = std::filesystem;
using check::Kind;
using check::Type;
using diag::str_cat;

namespace {

// The names one lifecycle version gives its step record and its event.
struct Lifecycle {
  std::string_view step;
  std::string_view event;
  // Checked together with the name: the event is a record in v1 and an enum in v2.
  Kind event_kind;
  std::string_view label;
};
constexpr Lifecycle kLifecycleV1{"AppStep", "BrowserEvent", Kind::RecordInst, "v1"};
constexpr Lifecycle kLifecycleV2{"WebAppStep", "WebAppEvent", Kind::EnumInst, "v2"};

// One value the browser runtime is built with: its slot in the template
// and, unless empty, its key in the capability record, in the order the
// record lists them. `text` gives it as the template takes it (unquoted).
struct Setting {
  std::string_view slot;
  // Empty for the toolchain version and the reload flag, which go into the runtime but are left
  // out of the record.
  std::string_view key;
  // True where the text is a string that must pass through json_string; false where it already is
  // a JSON literal, a number or true/false.
  bool quoted_in_record;
  std::string (*text)(const WebAppInputs&);
};

// Both words are literals in JavaScript and in JSON, so one text serves the template and the
// record.
std::string word(bool flag) { return flag ? "true" : "false"; }

// The array's size must follow its rows: with a row too few, the last entry would hold a null
// `text`, which web_app_runtime_text calls for each entry.
constexpr std::array<Setting, 11> kSettings = {{
    {"__QUARN_TOOLCHAIN_VERSION__", "", false, [](const WebAppInputs&) { return std::string(kToolchainVersion); }},
    {"__QUARN_WEB_LIFECYCLE__", "lifecycle", true,
     [](const WebAppInputs& in) { return std::string(in.web.lifecycle_v2 ? "v2" : "v1"); }},
    {"__QUARN_OPEN_TEXT__", "openText", false, [](const WebAppInputs& in) { return word(in.open_text); }},
    {"__QUARN_DOWNLOAD_TEXT__", "downloadText", false, [](const WebAppInputs& in) { return word(in.download_text); }},
    {"__QUARN_LOCAL_STATE__", "localState", false, [](const WebAppInputs& in) { return word(in.local_state); }},
    {"__QUARN_STATE_NAMESPACE__", "stateNamespace", true,
     [](const WebAppInputs& in) { return web_state_namespace(in.name); }},
    {"__QUARN_MAX_TEXT_BYTES__", "maxTextBytes", false,
     [](const WebAppInputs&) { return std::to_string(kWebMaxTextBytes); }},
    {"__QUARN_MAX_LIVE_REQUESTS__", "maxLiveRequests", false,
     [](const WebAppInputs&) { return std::to_string(kWebMaxLiveRequests); }},
    {"__QUARN_MAX_STATE_VALUE_BYTES__", "maxStateValueBytes", false,
     [](const WebAppInputs&) { return std::to_string(kWebMaxStateValueBytes); }},
    {"__QUARN_MAX_STATE_KEYS__", "maxStateKeys", false,
     [](const WebAppInputs&) { return std::to_string(kWebMaxStateKeys); }},
    {"__QUARN_DEV_RELOAD__", "", false, [](const WebAppInputs& in) { return word(in.dev_reload); }},
}};

// A function with a rest parameter does not count; the messages below call it variadic.
bool is_function(Type t) { return t.is(Kind::Fn) && !t.rest(); }

// The number of type arguments is part of the match, so callers may index `args()` up to `args`
// once this holds.
bool is_nominal(Type t, Kind kind, std::string_view base, size_t args) {
  return t.is(kind) && t.args().size() == args && nominal_base_is(t.name(), base);
}

// Takes off all quotes at both ends, paired or not: `"//host/a.css"` and `'//host/a.css` both
// become `//host/a.css`.
std::string_view strip_quotes(std::string_view text) {
  const auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

// The names of a directory's entries, sorted byte-wise; the error number on
// failure (of the listing or of any entry).
data::Result<std::vector<std::string>, int> sorted_entries(const fs::path& dir) {
  using R = data::Result<std::vector<std::string>, int>;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return R::err(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only an errno that was zero before the
  // call tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // Cleared again because the loop body may have set errno, which would make a normal end look
    // like a failure.
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return R::err(err);
  // readdir gives no fixed order; sorting keeps the order of the collected files the same from one
  // machine to the next.
  std::sort(names.begin(), names.end());
  return R::ok(std::move(names));
}

}  // namespace

// Returns the first mismatch, or nothing when the module fits. The checks build on each other: the
// step type that `init` returns fixes Model and Msg, and `update` and `view` are then compared
// with those, so `init` must be checked first.
std::optional<std::string> validate_web_app_lifecycle(const check::ModuleExports& entry,
                                                      const WebDeclarations& declarations, bool v2) {
  const Lifecycle& l = v2 ? kLifecycleV2 : kLifecycleV1;
  struct Required {
    std::string_view name;
    uint32_t parameters;
  };
  // `found` keeps this order: 0 is `init`, 1 is `update`, 2 is `view`.
  constexpr Required kRequired[] = {{"init", 0}, {"update", 3}, {"view", 1}};
  const check::ExportedValue* found[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    auto value = lifecycle_export(entry, kRequired[i].name, kRequired[i].parameters);
    if (const std::string* error = std::get_if<std::string>(&value)) return *error;
    found[i] = std::get<const check::ExportedValue*>(value);
  }
  const std::string step_text = str_cat({l.step, "<Model, Msg>"});
  const std::string version = str_cat({" for Web lifecycle ", l.label});

  const Type init = found[0]->ty;
  if (!is_function(init)) return str_cat({"`init` must have type `() -> ", step_text, "`"});
  if (!init.params().empty()) return std::string("`init` must not accept parameters");
  const Type step = init.result();
  // Two messages for two mistakes: this one when the result is no record at all, the next when it
  // is a different record or has the wrong number of type arguments.
  if (!step.is(Kind::RecordInst)) return str_cat({"`init` must return `", step_text, "`", version});
  if (!is_nominal(step, Kind::RecordInst, l.step, 2))
    return str_cat({"`init` must return `std.dom.", step_text, "`", version});
  // Indexing is sound here because is_nominal has just required two type arguments.
  const Type model = step.args()[0], msg = step.args()[1];

  const Type update = found[1]->ty;
  if (!is_function(update)) return std::string("`update` must be a non-variadic function");
  const std::span<const Type> params = update.params();
  // The count is compared first, since the later conditions index `params`. With v1 and a step of
  // `AppStep<M, G>`, the parameters must be exactly M, G and `BrowserEvent`.
  if (params.size() != 3 || !(params[0] == model) || !(params[1] == msg) ||
      !is_nominal(params[2], l.event_kind, l.event, 0))
    return str_cat({"`update` must have type `(Model, Msg, ", l.event, ") -> ", step_text, "`", version});
  // The whole type is compared, so a step record with another Model or Msg is refused too.
  if (!(update.result() == step)) return str_cat({"`update` must return the same `", step_text, "` as `init`"});

  const Type view = found[2]->ty;
  if (!is_function(view)) return std::string("`view` must be a non-variadic function");
  if (view.params().size() != 1 || !(view.params()[0] == model))
    return std::string("`view` must accept the same `Model` used by `init` and `update`");
  const Type html = view.result();
  if (!html.is(Kind::EnumInst)) return std::string("`view` must return `Html<Msg>`");
  // The argument count is tested before `args()[0]` is read, and a view whose Html carries some
  // other message type is refused.
  if (!is_nominal(html, Kind::EnumInst, "Html", 1) || !(html.args()[0] == msg))
    return std::string("`view` must return `std.dom.Html<Msg>` using the lifecycle `Msg`");

  // What crosses the boundary on every step must have a checked shape.
  const ScopedDeclarations scoped{declarations, &found[0]->nominals};
  // The event type is not looked at here; its name and kind were matched above.
  for (const auto& [role, t] : {std::pair<std::string_view, Type>{"Model", model}, {"Msg", msg}}) {
    // An unsupported part anywhere inside the shape refuses the type, while "QuarnAbiValue" does
    // so only as the whole shape; a shape that merely contains it passes this test.
    const std::string shape = ts_abi_type(t, scoped);
    if (shape.find("QuarnUnsupported") != std::string::npos || shape == "QuarnAbiValue")
      return str_cat({"lifecycle `", role, "` type `", check::display(t), "` is not eligible for the checked Web ABI"});
  }
  return std::nullopt;
}

// Both kinds of quote are escaped, so the result fits element text and quoted attributes alike.
// The input is read once, so an added "&" is not escaped again: `a<b` gives `a&lt;b`.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns why the stylesheet is refused, or nothing. The search runs on a squeezed, lower-case
// copy; the bytes that are shipped stay as they are.
std::optional<std::string> stylesheet_problem(std::string_view key, std::string_view bytes) {
  const auto refused = [&](std::string_view why) { return str_cat({"declared stylesheet `", key, "` ", why}); };
  if (!diag::is_valid_utf8(bytes)) return refused("is not UTF-8");
  // Case and blanks do not hide a rule from the checks below.
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // This is a plain text search, so the word inside a CSS comment or string is refused as well.
  if (text.find("@import") != std::string::npos)
    return refused("uses unsupported CSS @import; declare each stylesheet in [web].styles");
  for (size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at)) {
    // Steps over the four characters of "url(", so `at` is the start of the target.
    at += 4;
    const size_t close = text.find(')', at);
    if (close == std::string::npos) break;
    // The quotes have to come off first, or the prefix tests below would see a quote instead of
    // the scheme.
    const std::string_view target = strip_quotes(std::string_view(text).substr(at, close - at));
    // A target starting with "//" takes the page's scheme and names another host, so it counts as
    // remote. A backslash is refused because a CSS escape can spell the same characters in another
    // way. `../assets/a.png` passes.
    if (target.starts_with("http:") || target.starts_with("https:") || target.starts_with("//") ||
        target.find('\\') != std::string_view::npos || target.find("/*") != std::string_view::npos)
      return refused("contains a remote or escaped CSS url()");
    at = close + 1;
  }
  return std::nullopt;
}

// For the package `app` this gives `quarn.web-state.v1:app:`. The closing colon keeps that from
// being a prefix of the namespace of `app2`.
std::string web_state_namespace(std::string_view package_name) {
  return str_cat({"quarn.web-state.v1:", package_name, ":"});
}

std::string web_app_index_html(const package::WebConfig& web) {
  std::string out =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "  <title>" + html_escape(web.title) + "</title>\n";
  // The links keep the declared order, which matters in CSS: between rules of equal weight, the
  // later sheet wins. The paths start with "./", so the page also works when served from a
  // subdirectory.
  for (const std::string& style : web.styles) out += "    <link rel=\"stylesheet\" href=\"./" + html_escape(style) + "\">\n";
  out +=
      "</head>\n"
      "<body>\n"
      "  <main id=\"quarn-app\" aria-live=\"polite\"></main>\n"
      "  <script type=\"module\" src=\"./quarn-app.js\"></script>\n"
      "</body>\n"
      "</html>\n";
  return out;
}

std::string web_app_capabilities_json(const WebAppInputs& inputs) {
  // The schema member comes first without a comma, so each setting below can begin with one and
  // none is left over at the end.
  std::string out = "{\n  \"schema\": \"quarn.web-capabilities.v1\"";
  for (const Setting& s : kSettings) {
    if (s.key.empty()) continue;
    // An unquoted value is written as it stands, so its `text` must return a valid JSON literal.
    const std::string value = s.text(inputs);
    out += str_cat({",\n  \"", s.key, "\": ", s.quoted_in_record ? json_string(value) : value});
  }
  out += "\n}\n";
  return out;
}

std::string web_app_runtime_text(std::string_view runtime_template, const WebAppInputs& inputs) {
  std::vector<std::pair<std::string_view, std::string>> slots;
  // Unlike the record, this takes all rows, those with an empty key too; otherwise their slots
  // would stay in the runtime text.
  for (const Setting& s : kSettings) slots.emplace_back(s.slot, s.text(inputs));
  return fill_template_slots(runtime_template, slots);
}

std::optional<std::string> collect_web_input(const fs::path& root, std::string_view rel,
                                             std::set<std::string, std::less<>>& collected, std::vector<File>& files) {
  // A link on the way to the declared path would collect files from
  // wherever it leads into a directory the application serves.
  for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    // Only the directories on the way are looked at: for `a/b/c` these are `a` and `a/b`, and `c`
    // itself is examined by the walk. A failed lstat is passed over here because the walk then
    // reports it for the full path.
    auto st = lstat_path(root / rel.substr(0, slash));
    if (st && S_ISLNK(st.value().st_mode))
      return str_cat({"declared web input `", rel, "` must not be a symlink"});
  }
  // Depth first in file-name order, as the declaration reads.
  std::vector<std::string> pending{std::string(rel)};
  while (!pending.empty()) {
    const std::string here = std::move(pending.back());
    pending.pop_back();
    const fs::path full = root / here;
    // lstat sees a link itself and not its target, which the link test below depends on.
    auto st = lstat_path(full);
    if (!st) return str_cat({"cannot inspect ", quoted(full), ": ", os_error_text(st.error())});
    const mode_t mode = st.value().st_mode;
    if (S_ISDIR(mode)) {
      auto names = sorted_entries(full);
      if (!names) return str_cat({"cannot read ", quoted(full), ": ", os_error_text(names.error())});
      // Pushed in reverse because the stack gives back the last name first: with entries `a` and
      // `b`, `a` is popped first and everything below it is collected before `b`.
      for (auto it = names.value().rbegin(); it != names.value().rend(); ++it) pending.push_back(here + "/" + *it);
      continue;
    }
    // A link found inside a declared directory fails the whole collection; it is not skipped.
    if (S_ISLNK(mode)) return str_cat({"declared web input `", here, "` must not be a symlink"});
    if (!S_ISREG(mode)) return str_cat({"declared web input `", here, "` is not a regular file"});
    // The key is the name the application serves, in text form with forward slashes; the file is
    // still read through `full`, its name on disk.
    std::string key = diag::to_text_lossy(here);
    std::replace(key.begin(), key.end(), '\\', '/');
    // A file declared twice, or both by itself and through its directory, is collected once,
    // without an error.
    if (collected.contains(key)) continue;
    // O_NOFOLLOW makes the open fail if the file was replaced by a link after the lstat above.
    auto bytes = read_whole_file(full, O_NOFOLLOW);
    if (!bytes) return str_cat({"cannot read ", quoted(full), ": ", bytes.error()});
    // This goes by the key and not by the list that declared it, so a file under `styles/` that
    // comes in through the assets is checked too.
    if (key.starts_with("styles/"))
      if (auto problem = stylesheet_problem(key, bytes.value())) return problem;
    // The key is copied here and moved away by the next line, so the two must keep this order.
    files.push_back(File::binary(key, data::ByteVec(bytes.value().begin(), bytes.value().end()), false));
    collected.insert(std::move(key));
  }
  return std::nullopt;
}

data::Result<std::vector<File>, std::string> web_app_files(const WebAppInputs& inputs,
                                                           std::string_view runtime_template) {
  using R = data::Result<std::vector<File>, std::string>;
  std::vector<File> files;
  files.push_back(File::text("index.html", web_app_index_html(inputs.web)));
  files.push_back(File::text("quarn-app.js", web_app_runtime_text(runtime_template, inputs)));
  files.push_back(File::text("quarn-web-capabilities.json", web_app_capabilities_json(inputs)));
  // One set serves both lists, so a path in styles and in assets yields one file, at its place
  // among the styles.
  std::set<std::string, std::less<>> collected;
  // Styles are collected before assets, each list in declared order. The first error ends the
  // build of the list, and the files gathered so far are dropped.
  for (const std::vector<std::string>* declared : {&inputs.web.styles, &inputs.web.assets})
    for (const std::string& rel : *declared)
      if (auto error = collect_web_input(inputs.root, rel, collected, files)) return R::err(std::move(*error));
  return R::ok(std::move(files));
}

}  // namespace quarn::build
