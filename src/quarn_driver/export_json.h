// The export-surface JSON: the public surface of every module of a checked
// unit as one deterministic JSON text, each module stamped with the SHA-256
// of its own object. `check --exports-json` prints it and `doc` writes it as
// `exports.json`. Pure: nothing here reads or writes a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_check/unit.h"

namespace quarn::driver {

using ExportSurfaces = std::map<std::string, check::ModuleExports>;

// Surfaces render every type whole, since a changed type must change the
// hash; a type text longer than this (aliases that double at each level
// reach it quickly) is refused instead of being cut.
inline constexpr size_t kSurfaceTypeLimit = size_t{64} << 20;

// Replaces `out` with the display form of `t`, whole; false when it would
// pass the limit.
bool surface_type_text(check::Type t, std::string& out);

// The whole document `{"modules":[...]}`, modules by identity bytes, without
// a final line feed; or the message (without "quarn: ") of a surface too
// large to render.
struct SurfaceText {
  std::string text;
  std::optional<std::string> error;
};
SurfaceText render_export_surface_json(const ExportSurfaces& modules);

// Appends one module object to `out`, with its `signatureHash` member when
// `with_hash` is set. The message of a refused surface, or none.
std::optional<std::string> render_export_module_json(std::string& out, std::string_view identity,
                                                     const check::ModuleExports& exports, bool with_hash);

// The entries of one surface table in byte order of name, by reference.
template <class V>
std::vector<const std::pair<std::string, V>*> by_name(const check::OrderedTable<V>& table) {
  std::vector<const std::pair<std::string, V>*> out;
  out.reserve(table.size());
  for (const auto& entry : table) out.push_back(&entry);
  // std::string compares its bytes as unsigned char: byte order.
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

// The exported methods of the exported type `type`, in byte order of name;
// empty for a type without any.
std::vector<const std::pair<std::string, check::ExportedReceiverMethod>*> exported_methods(
    const check::ModuleExports& exports, std::string_view type);
// A method's type: its parameters after the receiver, its rest, its result.
check::Type method_type(const check::MethodInfo& method);

// The conformance pairs sorted by protocol and then type, duplicates gone.
std::vector<std::pair<std::string_view, std::string_view>> sorted_conformances(const check::ModuleExports& exports);

}  // namespace quarn::driver
