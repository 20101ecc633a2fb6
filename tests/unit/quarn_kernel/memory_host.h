// An in-memory fact host for kernel tests: files and directories held as
// facts, containment derived from the file set (a path is inside when a file
// or directory exists there, its alias class that of the path itself unless
// an alias says which file it reaches), and a record of every query asked.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarn_kernel/drive.h"
#include "quarn_kernel/fact_provider.h"

namespace quarn::kernel::testing {

class MemoryHost final : public HostFactSource {
 public:
  // Adds the file and every directory above it.
  void file(const std::string& path, std::string text) {
    files_[path] = SourceFact::present(std::move(text));
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      dirs_.insert(path.substr(0, slash));
  }
  void source(const std::string& path, SourceFact fact) { files_[path] = std::move(fact); }
  // Containment of `path` answers with the alias class of `target`.
  void alias(const std::string& path, const std::string& target) { aliases_[path] = target; }
  void outside(const std::string& path) { outside_.insert(path); }
  // Every query is answered with this fact instead (a faulty host).
  void answer_all_with(HostFact fact) { forced_.assign(1, std::move(fact)); }

  HostFact respond(const KernelRequest&, const HostQuery& query) const override {
    asked.push_back(query);
    if (!forced_.empty()) return forced_.front();
    const std::string& p = query.logical_path;
    switch (query.kind) {
      case QueryKind::ReadSource: {
        auto it = files_.find(p);
        if (it != files_.end()) return it->second;
        if (p.empty() || dirs_.contains(p)) return SourceFact{SourceStatus::Unreadable, {}, "is-directory"};
        return SourceFact{SourceStatus::Missing, {}, {}};
      }
      case QueryKind::ListDirectory: {
        if (!p.empty() && !dirs_.contains(p)) return DirectoryFact{DirectoryStatus::Missing, {}, {}};
        std::vector<DirectoryEntry> entries;
        std::string prefix = p.empty() ? "" : p + "/";
        auto add = [&](const std::string& key, bool is_dir) {
          if (!key.starts_with(prefix)) return;
          std::string rest = key.substr(prefix.size());
          if (rest.empty() || rest.find('/') != std::string::npos) return;
          entries.push_back(DirectoryEntry{rest, is_dir});
        };
        for (const auto& [key, fact] : files_) add(key, false);
        for (const std::string& d : dirs_) add(d, true);
        return DirectoryFact{DirectoryStatus::Present, std::move(entries), {}};
      }
      case QueryKind::PhysicalContainment: {
        if (outside_.contains(p)) return ContainmentFact{ContainmentStatus::Outside, {}};
        if (!p.empty() && !files_.contains(p) && !dirs_.contains(p))
          return ContainmentFact{ContainmentStatus::Missing, {}};
        auto it = aliases_.find(p);
        return ContainmentFact{ContainmentStatus::Inside, physical_alias_class("root", it == aliases_.end() ? p : it->second)};
      }
    }
    return SourceFact{};
  }

  mutable std::vector<HostQuery> asked;

 private:
  std::map<std::string, SourceFact> files_;
  std::set<std::string> dirs_;
  std::map<std::string, std::string> aliases_;
  std::set<std::string> outside_;
  std::vector<HostFact> forced_;  // one fact, or none
};

}  // namespace quarn::kernel::testing
