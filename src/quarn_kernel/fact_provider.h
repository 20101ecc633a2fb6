// The resolver's file provider inside the kernel: every question is answered
// from the host facts the request already holds; a question the request does
// not answer gets the empty answer and is noted as pending, so that the
// drive loop can ask the host and run again. Extern-module questions are
// answered from the package facts and never become queries.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_kernel/request.h"
#include "quarn_resolve/provider.h"

namespace quarn::kernel {

class FactProvider final : public resolve::FileProvider {
 public:
  explicit FactProvider(const KernelRequest& request) : request_(request) {}

  std::optional<std::string> read(std::string_view path) const override;
  // The fact's own text, shared.
  std::optional<diag::SharedText> read_shared(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  // Taken as given, without normalisation.
  bool is_extern_file(std::string_view path) const override;
  bool is_extern_namespace(std::string_view dotted_name) const override;
  std::optional<std::string> extern_replay_error(std::string_view dotted_name) const override;
  resolve::Listing list(std::string_view dir) const override;
  // From the package facts' scopes.
  std::optional<std::string> import_name(std::string_view importer, std::string_view written) const override;
  std::string shown_path(std::string_view path) const override;
  // "mount:<id>" for the mount's root itself, "mount:<id>/<alias class>" for
  // any other inside path, "outside:<path>" for an outside one, else none.
  std::optional<std::string> physical_id(std::string_view path) const override;
  // A question went unanswered: the run will ask for facts, whatever the
  // resolution says.
  bool incomplete() const override { return !pending_.empty(); }

  // The questions the request did not answer, ascending, each once.
  std::vector<HostQuery> take_pending() { return {pending_.begin(), pending_.end()}; }
  bool has_pending() const { return !pending_.empty(); }

 private:
  const HostFact* lookup(QueryKind kind, std::string_view path) const;

  const KernelRequest& request_;
  // Grows during resolution although the provider is used through a const
  // reference; one resolution run, one thread.
  mutable std::set<HostQuery> pending_;
};

// "sha256:" and the hex digest of the domain, one zero byte and the path:
// the alias class a host puts into an inside containment fact. The domain
// names the physical root ("root", "extern", "dep:<name>").
std::string physical_alias_class(std::string_view domain, std::string_view relative_path);

}  // namespace quarn::kernel
