// Source identities of a resolved unit, source ids and digest texts.
#include "quarn_kernel/source_identity.h"

#include <algorithm>
#include <vector>

#include "quarn_data/bytes.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_resolve/provider.h"

namespace quarn::kernel {

std::string digest_text(std::string_view bytes) {
  std::string out = "sha256:";
  data::bytes_to_hex_into(out, data::sha256(data::as_bytes(bytes)));
  return out;
}

// The fixed first word and the NUL bytes keep the parts apart in the hashed text. Without them the
// pairs ("ab", "c") and ("a", "bc") would run together into the same bytes and get the same id.
std::string source_id(std::string_view ns, std::string_view path) {
  std::string bytes = "root";
  // Pushed as a single character because appending a C string literal would stop at the NUL and
  // add nothing.
  bytes.push_back('\0');
  bytes.append(ns);
  bytes.push_back('\0');
  bytes.append(path);
  std::string out = "s:";
  data::bytes_to_hex_into(out, data::sha256(data::as_bytes(bytes)));
  return out;
}

SourceIdentities source_identities(const resolve::ResolveOutput& unit) {
  SourceIdentities out;
  std::vector<const resolve::ResolvedModule*> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules) modules.push_back(&m);
  // The order of this sort decides the ordinals, so they do not depend on the order in which
  // modules with different names or paths were resolved. The stable sort keeps modules equal in
  // both in the unit's order.
  std::stable_sort(modules.begin(), modules.end(), [](const auto* a, const auto* b) {
    if (a->name != b->name) return a->name < b->name;
    return a->path < b->path;
  });
  uint64_t ordinal = 0;
  for (const resolve::ResolvedModule* m : modules)
    out.emplace(m->file, SourceIdentity{source_id(m->name, m->path), m->name, m->path, ordinal++});

  std::vector<uint32_t> labelled;
  for (const diag::Diagnostic& d : unit.diagnostics) {
    labelled.push_back(d.primary.span.file.value);
    for (const diag::Label& l : d.secondary) labelled.push_back(l.span.file.value);
  }
  // std::unique removes just neighbouring duplicates, so the sort has to come first. It also fixes
  // the file order: labels in files 7, 2, 7 become 2, 7.
  std::sort(labelled.begin(), labelled.end());
  labelled.erase(std::unique(labelled.begin(), labelled.end()), labelled.end());
  for (uint32_t file : labelled) {
    diag::FileId id{file};
    // Modules keep the identity they already have. The size test must come before the source map
    // lookup below, as a label can carry a file number the map does not hold.
    if (out.contains(id) || file >= unit.source_map.size()) continue;
    std::string path = resolve::normalize_path(unit.source_map.file(id).name());
    // The id is computed before the path is moved into the identity. The ordinal runs on from the
    // modules: after three of them, the first file here gets 3.
    std::string sid = source_id("diagnostic", path);
    out.emplace(id, SourceIdentity{std::move(sid), "diagnostic", std::move(path), ordinal++});
  }
  return out;
}

std::string source_member_path(uint64_t ordinal) {
  std::string digits = std::to_string(ordinal);
  // The test guards the unsigned subtraction, which would wrap for longer numbers. 42 becomes
  // sources/000042.qrn, while 1234567 keeps its seven digits.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "sources/" + digits + ".qrn";
}

}  // namespace quarn::kernel
