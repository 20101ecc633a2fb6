// A provider over memory whose answers a test can spoil one by one, for the
// file-system faults that cannot be provoked on a real disk (the tests run
// as root, which chmod does not stop), and for the extern-module answers.
#pragma once

#include <map>
#include <set>
#include <string>

#include "quarn_resolve/provider.h"

namespace quarn::resolve::testing {

class ScriptedProvider final : public FileProvider {
 public:
  InMemoryProvider files;
  std::set<std::string> unreadable;       // read gives none
  std::set<std::string> unlistable;       // list gives nothing
  std::set<std::string> unidentifiable;   // physical_id gives none
  std::set<std::string> extern_files;
  std::set<std::string> extern_namespaces;  // dotted prefixes
  std::map<std::string, std::string> replay_errors;
  mutable std::map<std::string, int> read_count;

  std::optional<std::string> read(std::string_view path) const override {
    ++read_count[std::string(path)];
    if (unreadable.contains(std::string(path))) return std::nullopt;
    return files.read(path);
  }
  bool is_file(std::string_view path) const override { return files.is_file(path); }
  bool is_extern_file(std::string_view path) const override { return extern_files.contains(std::string(path)); }
  bool is_extern_namespace(std::string_view name) const override {
    for (const std::string& ns : extern_namespaces)
      if (name == ns || name.starts_with(ns + ".")) return true;
    return false;
  }
  std::optional<std::string> extern_replay_error(std::string_view name) const override {
    auto it = replay_errors.find(std::string(name));
    if (it == replay_errors.end()) return std::nullopt;
    return it->second;
  }
  Listing list(std::string_view dir) const override {
    if (unlistable.contains(std::string(dir))) return {};
    return files.list(dir);
  }
  std::optional<std::string> physical_id(std::string_view path) const override {
    if (unidentifiable.contains(std::string(path))) return std::nullopt;
    return files.physical_id(path);
  }
};

}  // namespace quarn::resolve::testing
