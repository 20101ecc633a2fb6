// Texts that stand in for files while a unit is resolved: an editor's open
// documents, saved or not, or a refactor's rewritten text before it is
// written. Laid over a file provider (the resolver's road) or over a kernel
// fact host (the current line's road), so that either reads an overlaid path
// as the overlay's text and lists it in its directory, also when the disk
// has no such file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_kernel/drive.h"
#include "quarn_resolve/provider.h"

namespace quarn::driver {

// Normalised logical path (as `resolve::normalize_path` gives it) -> text.
// The texts are borrowed: they outlive every resolution over the overlay.
using SourceOverlay = std::map<std::string, std::string_view, std::less<>>;

// The entries an overlay adds to the listing of the (normalised) directory
// `dir`: a file for each overlaid path directly in it, a directory for each
// first segment of a deeper one, in key order (repeats included).
resolve::Listing overlay_entries(const SourceOverlay& overlay, std::string_view dir);

class OverlayProvider final : public resolve::FileProvider {
 public:
  // Both are borrowed for the provider's life.
  OverlayProvider(const resolve::FileProvider& under, const SourceOverlay& overlay) : under_(under), overlay_(overlay) {}

  std::optional<std::string> read(std::string_view path) const override;
  std::optional<uint64_t> oversized(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  bool is_extern_file(std::string_view path) const override;
  bool is_extern_namespace(std::string_view dotted_name) const override;
  std::optional<std::string> extern_replay_error(std::string_view dotted_name) const override;
  // The listing below merged with the overlay's entries, sorted, without
  // repeats (a name both a file and a directory stays twice).
  resolve::Listing list(std::string_view dir) const override;
  // The identity below: none for a path only the overlay has, which the
  // resolver takes as not escaping its root (as the fact host's road does).
  std::optional<std::string> physical_id(std::string_view path) const override;
  // How imports resolve and files are shown: as below.
  std::optional<std::string> import_name(std::string_view importer, std::string_view written) const override {
    return under_.import_name(importer, written);
  }
  std::string shown_path(std::string_view path) const override { return under_.shown_path(path); }

 private:
  const resolve::FileProvider& under_;
  const SourceOverlay& overlay_;
};

class OverlayFactHost final : public kernel::HostFactSource {
 public:
  OverlayFactHost(const kernel::HostFactSource& under, const SourceOverlay& overlay)
      : under_(under), overlay_(overlay) {}

  // An overlaid path reads as its text; a listing gains the overlay's
  // entries (a directory only the overlay has is present); containment is
  // the host's (a path only the overlay has is missing there, which the
  // resolver takes as not escaping its root).
  kernel::HostFact respond(const kernel::KernelRequest& request, const kernel::HostQuery& query) const override;

 private:
  const kernel::HostFactSource& under_;
  const SourceOverlay& overlay_;
};

}  // namespace quarn::driver
