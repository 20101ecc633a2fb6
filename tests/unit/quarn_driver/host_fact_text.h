// A host fact as one line of text, for the fact host tests: the status, a
// reason, then the text read or the entries listed (directories with `/`),
// or the alias class of an inside answer.
#pragma once

#include <string>
#include <variant>

#include "quarn_kernel/host_facts.h"

namespace quarn::driver::testing {

inline std::string describe(const kernel::HostFact& fact) {
  using namespace kernel;
  if (const auto* s = std::get_if<SourceFact>(&fact))
    return std::string(as_str(s->status)) + (s->reason.empty() ? "" : " " + s->reason) +
           (s->status == SourceStatus::Present ? " " + *s->text : "");
  if (const auto* d = std::get_if<DirectoryFact>(&fact)) {
    std::string out(as_str(d->status));
    if (!d->reason.empty()) out += " " + d->reason;
    for (const DirectoryEntry& e : d->entries) out += " " + e.name + (e.is_dir ? "/" : "");
    return out;
  }
  const auto& c = std::get<ContainmentFact>(fact);
  return std::string(as_str(c.status)) + (c.alias_class.empty() ? "" : " " + c.alias_class);
}

}  // namespace quarn::driver::testing
