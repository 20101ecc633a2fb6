// The `[capabilities]`, `[web]` and `[service]` tables: fixed key lists,
// defaults for an absent table, inclusive ranges.
#include <limits>
#include <set>

#include "quarn_package/manifest.h"
#include "quarn_diag/utf8.h"
#include "quarn_package/manifest_rules.h"

namespace quarn::package {
namespace {

using data::TomlKind;

// Appends the normalized form of each listed path to `out`; an absent key leaves `out` as it was.
// On an error the paths before the bad one stay in `out`, so the caller must drop the structure it
// was filling, as the parsers below do by returning the error.
PackageStatus read_paths(const TomlValue* table, std::string_view key, std::string_view table_ctx,
                         std::vector<std::string>& out) {
  auto list = optional_string_array(table, key, table_ctx);
  if (!list) return list.error();
  if (!list.value()) return std::nullopt;
  // Joins table and key for the messages, as in `[capabilities.fs].read must be relative`.
  std::string ctx = std::string(table_ctx) + "." + std::string(key);
  for (const std::string& item : *list.value()) {
    auto normal = normalize_project_path(ctx, item);
    if (!normal) return normal.error();
    // Repeats are kept here: `a` and `./a` both arrive as `a`. A caller that wants distinct paths
    // has to check for that itself.
    out.push_back(std::move(normal.value()));
  }
  return std::nullopt;
}

bool has_control_query_or_fragment(std::string_view path) {
  size_t pos = 0;
  while (pos < path.size()) {
    char32_t c = diag::decode_at(path, pos);
    // The ranges are the C0 controls, then DEL and the C1 controls. They are tested on decoded
    // characters because bytes 0x80 to 0x9F also occur inside ordinary letters: `À` is C3 80 in
    // UTF-8, and a test on single bytes would refuse it.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '#' || c == '?') return true;
  }
  return false;
}

}  // namespace

// Starts from the defaults of `Capabilities` and overwrites only what the manifest states, so an
// absent table, an empty one and one with empty subtables give the same result. Unknown keys are
// looked for before values are read, so a misspelled key is reported ahead of a wrong value at the
// same level.
PackageResult<Capabilities> parse_capabilities(const TomlValue* table) {
  using R = PackageResult<Capabilities>;
  Capabilities caps;
  if (!table) return R::ok(std::move(caps));
  if (auto e = reject_unknown_keys(table, "[capabilities]", {"fs", "web"})) return R::err(*e);
  auto fs = optional_table(table, "fs");
  if (!fs) return R::err(fs.error());
  if (fs.value()) {
    if (auto e = reject_unknown_keys(fs.value(), "[capabilities.fs]", {"read", "write"})) return R::err(*e);
    if (auto e = read_paths(fs.value(), "read", "[capabilities.fs]", caps.fs_read)) return R::err(*e);
    if (auto e = read_paths(fs.value(), "write", "[capabilities.fs]", caps.fs_write)) return R::err(*e);
  }
  auto web = optional_table(table, "web");
  if (!web) return R::err(web.error());
  if (web.value()) {
    constexpr std::string_view ctx = "[capabilities.web]";
    if (auto e = reject_unknown_keys(web.value(), ctx, {"open_text", "download_text", "local_state"}))
      return R::err(*e);
    struct Flag {
      std::string_view key;
      bool* into;
    };
    // Each entry ties a key to the field it sets, so a new flag needs an entry here and its key in
    // the allowed list above; without the latter it is refused as unknown.
    for (Flag f : {Flag{"open_text", &caps.web_open_text}, Flag{"download_text", &caps.web_download_text},
                   Flag{"local_state", &caps.web_local_state}}) {
      const TomlValue* v = web.value()->find(f.key);
      // An absent flag keeps its default instead of being set to false.
      if (!v) continue;
      if (v->kind() != TomlKind::Bool)
        return R::err(package_error(std::string(ctx) + "." + std::string(f.key) + " must be a bool"));
      *f.into = v->as_bool();
    }
  }
  return R::ok(std::move(caps));
}

// The order matters: the lists are normalized first, then tested for their directory, and only
// then for forbidden characters and repeats, so the later tests see one spelling of each path.
PackageResult<WebConfig> parse_web_section(const TomlValue* table) {
  using R = PackageResult<WebConfig>;
  WebConfig web;
  if (!table) return R::ok(std::move(web));
  if (auto e = reject_unknown_keys(table, "[web]", {"title", "styles", "assets", "lifecycle"})) return R::err(*e);
  auto title = optional_string(table, "title", "[web]");
  if (!title) return R::err(title.error());
  if (title.value()) {
    // Only a wholly blank title is refused; other titles are stored as written, with any spaces
    // around them.
    if (is_blank(*title.value())) return R::err(package_error("[web].title must be non-empty"));
    web.title = *title.value();
  }
  auto lifecycle = optional_string(table, "lifecycle", "[web]");
  if (!lifecycle) return R::err(lifecycle.error());
  if (lifecycle.value()) {
    const std::string& l = *lifecycle.value();
    // The match is exact, so `V2` is refused. An absent key skips this block and keeps the
    // default.
    if (l != "v1" && l != "v2")
      return R::err(package_error("[web].lifecycle `" + l + "` is unsupported (expected `v1` or `v2`)"));
    web.lifecycle_v2 = l == "v2";
  }
  if (auto e = read_paths(table, "styles", "[web]", web.styles)) return R::err(*e);
  if (auto e = read_paths(table, "assets", "[web]", web.assets)) return R::err(*e);
  for (const std::string& s : web.styles) {
    // Works on normalized paths: `.\styles\a.css` arrives as `styles/a.css` and passes, while
    // `styles/../a.css` has already failed in `read_paths`. The suffix is case-sensitive.
    if (!s.starts_with("styles/") || !s.ends_with(".css"))
      return R::err(package_error("[web].styles path `" + s + "` must be a `.css` file under `styles/`"));
  }
  for (const std::string& a : web.assets) {
    // Normalizing removes a trailing slash, so the bare directory `assets/` arrives as `assets`
    // and is refused here.
    if (!a.starts_with("assets/"))
      return R::err(package_error("[web].assets path `" + a + "` must be under `assets/`"));
  }
  // Holds views into the strings of `web.styles` and `web.assets`, so neither vector may change
  // while the checks run.
  std::set<std::string_view> seen;
  auto check = [&](const std::string& p) -> PackageStatus {
    if (has_control_query_or_fragment(p))
      return package_error("[web] path `" + p + "` must not contain a query, fragment, or control character");
    // Equal after normalizing is enough: `assets/a.png` and `./assets/a.png` collide. The prefixes
    // required above keep the two lists apart, so a repeat always lies within one list.
    if (!seen.insert(p).second) return package_error("[web] path `" + p + "` is declared more than once");
    return std::nullopt;
  };
  for (const std::string& s : web.styles)
    if (auto e = check(s)) return R::err(*e);
  for (const std::string& a : web.assets)
    if (auto e = check(a)) return R::err(*e);
  return R::ok(std::move(web));
}

namespace {

// One integer key of `[service]`, ranged on the signed value as written.
template <class T>
PackageStatus service_int(const TomlValue* table, std::string_view key, T minimum, T maximum, T& into) {
  // `table` is not tested for null here, so whoever calls this, directly or through the two
  // wrappers below, must have a table. An absent key leaves `into` at its default.
  const TomlValue* v = table->find(key);
  if (!v) return std::nullopt;
  std::string k(key);
  if (v->kind() != TomlKind::Integer) return package_error("[service]." + k + " must be an integer");
  int64_t value = v->as_integer();
  // Compares at 64 bits before narrowing. Cast to 16 bits first, 65537 would become 1 and pass as
  // a port, and -1 would become 65535. Both bounds are inclusive.
  if (value < static_cast<int64_t>(minimum) || value > static_cast<int64_t>(maximum))
    return package_error("[service]." + k + " must be in " + std::to_string(minimum) + "..=" +
                         std::to_string(maximum) + " (got " + std::to_string(value) + ")");
  into = static_cast<T>(value);
  return std::nullopt;
}

}  // namespace

// The template has internal linkage; this function and the next give it external entry points, one
// for each field width.
PackageStatus service_u16(const TomlValue* table, std::string_view key, uint16_t minimum, uint16_t maximum,
                          uint16_t& into) {
  return service_int<uint16_t>(table, key, minimum, maximum, into);
}
PackageStatus service_u32(const TomlValue* table, std::string_view key, uint32_t minimum, uint32_t maximum,
                          uint32_t& into) {
  return service_int<uint32_t>(table, key, minimum, maximum, into);
}

// Fills a default section key by key and returns at the first problem, so a manifest with several
// mistakes shows one at a time. The early return for a null table is also what lets the integer
// readers use `table` unchecked.
PackageResult<ServiceSection> parse_service_section(const TomlValue* table) {
  using R = PackageResult<ServiceSection>;
  ServiceSection s;
  if (!table) return R::ok(std::move(s));
  if (auto e = reject_unknown_keys(table, "[service]",
                                   {"bind", "port", "workers", "max_connections", "queue_capacity",
                                    "max_target_bytes", "max_header_bytes", "max_headers", "max_body_bytes",
                                    "header_timeout_ms", "body_timeout_ms", "handler_timeout_ms",
                                    "shutdown_grace_ms", "log_format"}))
    return R::err(*e);
  auto bind = optional_string(table, "bind", "[service]");
  if (!bind) return R::err(bind.error());
  if (bind.value()) {
    if (*bind.value() != "127.0.0.1" && *bind.value() != "::1")
      return R::err(package_error("[service].bind must be a loopback IP literal (`127.0.0.1` or `::1`)"));
    s.bind = *bind.value();
  }
  auto log = optional_string(table, "log_format", "[service]");
  if (!log) return R::err(log.error());
  if (log.value()) {
    const std::string& l = *log.value();
    if (l == "text") s.log_format = ServiceLogFormat::Text;
    else if (l == "json") s.log_format = ServiceLogFormat::Json;
    else if (l == "off") s.log_format = ServiceLogFormat::Off;
    else
      return R::err(package_error("[service].log_format `" + l +
                                  "` is unsupported (expected `text`, `json`, or `off`)"));
  }
  PackageStatus e;
  // An empty status is false, so `||` goes on to the next key after a success and stops at the
  // first error, which `e` then holds; the order of the calls decides which error is shown. Zero
  // is valid where the minimum is 0, as for `queue_capacity`, but not for `port`. The 16- or
  // 32-bit reader must match the field's type, because the field is passed by reference.
  if ((e = service_u16(table, "port", 1, 65535, s.port)) || (e = service_u16(table, "workers", 1, 64, s.workers)) ||
      (e = service_u16(table, "max_connections", 1, 4096, s.max_connections)) ||
      (e = service_u16(table, "queue_capacity", 0, 4096, s.queue_capacity)) ||
      (e = service_u32(table, "max_target_bytes", 256, 16384, s.max_target_bytes)) ||
      (e = service_u32(table, "max_header_bytes", 1024, 65536, s.max_header_bytes)) ||
      (e = service_u16(table, "max_headers", 1, 128, s.max_headers)) ||
      (e = service_u32(table, "max_body_bytes", 0, 16777216, s.max_body_bytes)) ||
      (e = service_u32(table, "header_timeout_ms", 100, 60000, s.header_timeout_ms)) ||
      (e = service_u32(table, "body_timeout_ms", 100, 60000, s.body_timeout_ms)) ||
      (e = service_u32(table, "handler_timeout_ms", 10, 60000, s.handler_timeout_ms)) ||
      (e = service_u32(table, "shutdown_grace_ms", 0, 60000, s.shutdown_grace_ms)))
    return R::err(*e);
  return R::ok(std::move(s));
}

}  // namespace quarn::package
