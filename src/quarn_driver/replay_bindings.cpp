// Reading the replay fixtures of a package's extern modules.
#include "quarn_driver/replay_bindings.h"

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_package/package_files.h"

namespace quarn::driver {

// Works line by line, so one malformed row does not affect its neighbours. Each line written ends
// in LF, also when the last line of the fixture had none.
std::string rows_under_package(std::string_view fixture, std::string_view package) {
  std::string out;
  // An eighth of headroom for the added prefixes; it is only an estimate, and the string grows if
  // it falls short.
  out.reserve(fixture.size() + fixture.size() / 8);
  size_t pos = 0;
  while (pos < fixture.size()) {
    size_t nl = fixture.find('\n', pos);
    // A last line without LF runs to the end of the fixture. A final LF yields no extra empty
    // line, as `pos` then equals the size and the loop ends.
    const size_t end = nl == std::string_view::npos ? fixture.size() : nl;
    const std::string_view line = fixture.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? fixture.size() : nl + 1;
    auto row = data::json_parse(line);
    const data::JsonValue* module = row ? row.value().find("module") : nullptr;
    // `!module` must be tested first: it also covers a failed parse, where `row.value()` may not
    // be used.
    if (!module || row.value().kind() != data::JsonKind::Object || module->kind() != data::JsonKind::String) {
      out.append(line);
      out.push_back('\n');
      continue;
    }
    const std::string mounted = std::string(package) + "." + std::string(module->as_string());
    std::vector<data::JsonEntry> members;
    // Only the value under `module` is replaced; the other members are carried over in the order
    // they were read.
    for (const data::JsonMember& m : row.value().members())
      members.emplace_back(m.key(), m.key() == "module" ? data::JsonValue::string(mounted) : m.value());
    data::write_json_node(out, data::JsonValue::object(std::move(members)));
    out.push_back('\n');
  }
  return out;
}

ExternReplayBindings load_extern_replay_bindings(const std::filesystem::path& root,
                                                 const std::map<std::string, package::ExternModule, std::less<>>& externs,
                                                 const std::map<std::string, ExternOrigin, std::less<>>& origins) {
  ExternReplayBindings out;
  // Policies are collected in a pass of their own, so a module whose fixture fails below still has
  // its policy in the list.
  for (const auto& [name, m] : externs)
    out.policies.push_back(value::ExternSandboxPolicy{
        name,
        m.sandbox_kind == package::ExternSandboxKind::Wasm ? value::ExternSandboxKind::Wasm
                                                           : value::ExternSandboxKind::Replay,
        m.artifact_path, m.fuel, m.memory_bytes});
  for (const auto& [name, m] : externs) {
    // A name found in `origins` belongs to a dependency; otherwise `from` stays null and the root
    // package's directory is used.
    auto origin = origins.find(name);
    const ExternOrigin* from = origin == origins.end() ? nullptr : &origin->second;
    // The shown path is for messages only; the file is opened through the real root below.
    const std::string shown = from ? from->shown_root + "/" + m.replay_fixture : m.replay_fixture;
    // An absolute fixture path replaces the root when joined.
    auto text = package::read_text_file((from ? from->root : root) / m.replay_fixture);
    if (!text) {
      // The error is filed under the module's name and the loop goes on, so the other modules
      // still load.
      out.errors.emplace(name, "cannot read `" + shown + "`: " + text.error());
      continue;
    }
    // Renaming comes before the merge, so the store and `replay_text` both hold the mounted names.
    if (from) text = decltype(text)::ok(rows_under_package(text.value(), from->package));
    // A failed merge leaves the store with the rows it had.
    if (auto merged = out.store.merge_jsonl(text.value()); !merged) {
      out.errors.emplace(name, "`" + shown + "` is invalid: " + merged.error());
      continue;
    }
    // Reached only after a successful merge, which keeps `replay_text` to the fixtures the store
    // accepted.
    out.replay_text += text.value();
    // Without this LF the last row of one fixture would run into the first row of the next.
    if (text.value().empty() || text.value().back() != '\n') out.replay_text += '\n';
  }
  // A refused policy list belongs to no single module, so it is recorded under the reserved key.
  if (auto installed = out.store.set_policies(out.policies); !installed)
    out.errors.emplace(std::string(kExternPolicyKey), installed.error());
  return out;
}

}  // namespace quarn::driver
