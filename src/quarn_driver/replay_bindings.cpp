// Reading the replay fixtures of a package's extern modules.
#include "quarn_driver/replay_bindings.h"

#include "quarn_package/package_files.h"

namespace quarn::driver {

ExternReplayBindings load_extern_replay_bindings(const std::filesystem::path& root,
                                                 const std::map<std::string, package::ExternModule, std::less<>>& externs) {
  ExternReplayBindings out;
  for (const auto& [name, m] : externs)
    out.policies.push_back(value::ExternSandboxPolicy{
        name,
        m.sandbox_kind == package::ExternSandboxKind::Wasm ? value::ExternSandboxKind::Wasm
                                                           : value::ExternSandboxKind::Replay,
        m.artifact_path, m.fuel, m.memory_bytes});
  for (const auto& [name, m] : externs) {
    // An absolute fixture path replaces the root when joined.
    auto text = package::read_text_file(root / m.replay_fixture);
    if (!text) {
      out.errors.emplace(name, "cannot read `" + m.replay_fixture + "`: " + text.error());
      continue;
    }
    // A failed merge leaves the store with the rows it had.
    if (auto merged = out.store.merge_jsonl(text.value()); !merged) {
      out.errors.emplace(name, "`" + m.replay_fixture + "` is invalid: " + merged.error());
      continue;
    }
    out.replay_text += text.value();
    if (text.value().empty() || text.value().back() != '\n') out.replay_text += '\n';
  }
  if (auto installed = out.store.set_policies(out.policies); !installed)
    out.errors.emplace(std::string(kExternPolicyKey), installed.error());
  return out;
}

}  // namespace quarn::driver
