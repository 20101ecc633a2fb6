// Answering the resolver from stored host facts, noting what is missing.
#include "quarn_kernel/fact_provider.h"

#include <algorithm>

#include "quarn_kernel/source_identity.h"

namespace quarn::kernel {

// Answers the resolver from the request alone: path questions become queries against its first
// mount, and package questions read the package data directly. A query without a stored fact is
// noted in `pending_`, even though the methods are const, and the method then answers as if
// nothing were there. Answers are therefore provisional until the run has seen that nothing is
// pending. Paths are normalized before the lookup, so spellings that normalize alike share a fact,
// and the request must have at least one mount.
const HostFact* FactProvider::lookup(QueryKind kind, std::string_view path) const {
  HostQuery query{kind, request_.mounts.front().id, resolve::normalize_path(path)};
  auto it = request_.facts.find(query);
  if (it != request_.facts.end()) return &it->second;
  pending_.insert(std::move(query));
  return nullptr;
}

std::optional<diag::SharedText> FactProvider::read_shared(std::string_view path) const {
  const HostFact* fact = lookup(QueryKind::ReadSource, path);
  const SourceFact* source = fact ? std::get_if<SourceFact>(fact) : nullptr;
  if (!source || source->status != SourceStatus::Present || !source->text) return std::nullopt;
  return source->text;
}

std::optional<std::string> FactProvider::read(std::string_view path) const {
  std::optional<diag::SharedText> text = read_shared(path);
  if (!text) return std::nullopt;
  return **text;
}

// Asks the same ReadSource query as the reads, so one fact serves both. A present source without
// text still counts as a file, though reading it yields nothing.
bool FactProvider::is_file(std::string_view path) const {
  const HostFact* fact = lookup(QueryKind::ReadSource, path);
  const SourceFact* source = fact ? std::get_if<SourceFact>(fact) : nullptr;
  return source && source->status == SourceStatus::Present;
}

bool FactProvider::is_extern_file(std::string_view path) const {
  constexpr std::string_view ext = ".qrn";
  if (path.size() < 4 || !path.ends_with(ext)) return false;
  // `a/b.qrn` becomes `a.b`, the form looked up among the package's extern modules.
  std::string dotted(path.substr(0, path.size() - ext.size()));
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return request_.package.extern_modules.contains(dotted);
}

bool FactProvider::is_extern_namespace(std::string_view name) const {
  const resolve::PackageGraph& graph = request_.package.scopes;
  const std::string_view opened = resolve::namespace_in_graph(graph, name);
  // One extern module mapping to the same graph namespace is enough; the names themselves need not
  // match.
  for (const std::string& module : request_.package.extern_modules)
    if (resolve::namespace_in_graph(graph, module) == opened) return true;
  return false;
}

std::optional<std::string> FactProvider::extern_replay_error(std::string_view name) const {
  auto it = request_.package.extern_replay_errors.find(name);
  if (it == request_.package.extern_replay_errors.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FactProvider::import_name(std::string_view importer, std::string_view written) const {
  return resolve::import_in_graph(request_.package.scopes, importer, written);
}

std::string FactProvider::shown_path(std::string_view path) const {
  return resolve::shown_in_graph(request_.package.scopes, resolve::normalize_path(path));
}

resolve::Listing FactProvider::list(std::string_view dir) const {
  const HostFact* fact = lookup(QueryKind::ListDirectory, dir);
  const DirectoryFact* listing = fact ? std::get_if<DirectoryFact>(fact) : nullptr;
  resolve::Listing out;
  // A missing fact, an absent directory and an empty one all give an empty listing; only the first
  // leaves a pending query.
  if (!listing || listing->status != DirectoryStatus::Present) return out;
  out.reserve(listing->entries.size());
  for (const DirectoryEntry& e : listing->entries) out.push_back(resolve::ListingEntry{e.name, e.is_dir});
  return out;
}

std::optional<std::string> FactProvider::physical_id(std::string_view path) const {
  const HostFact* fact = lookup(QueryKind::PhysicalContainment, path);
  const ContainmentFact* containment = fact ? std::get_if<ContainmentFact>(fact) : nullptr;
  if (!containment) return std::nullopt;
  const Mount& mount = request_.mounts.front();
  switch (containment->status) {
    case ContainmentStatus::Inside: {
      std::string normalized = resolve::normalize_path(path);
      // The mount root gets the bare id, such as `mount:m`; other paths inside add their alias
      // class, so paths sharing a class share an id.
      if (normalized == mount.logical_root) return "mount:" + mount.id;
      return "mount:" + mount.id + "/" + containment->alias_class;
    }
    case ContainmentStatus::Outside: return "outside:" + resolve::normalize_path(path);
    case ContainmentStatus::Missing:
    case ContainmentStatus::Unresolved: return std::nullopt;
  }
  return std::nullopt;
}

std::string physical_alias_class(std::string_view domain, std::string_view relative_path) {
  std::string bytes;
  bytes.reserve(domain.size() + 1 + relative_path.size());
  bytes.append(domain);
  // The zero byte keeps the two parts apart: without it, `ab` with `c` and `a` with `bc` would
  // give the same bytes and digest.
  bytes.push_back('\0');
  bytes.append(relative_path);
  return digest_text(bytes);
}

}  // namespace quarn::kernel
