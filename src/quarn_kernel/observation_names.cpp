// How rows name what they point at: syntax nodes by exact span, sources by
// file.
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"

namespace quarn::kernel {

const std::string* NodeIndex::find(diag::FileId file, diag::Span span) const {
  auto f = files_.find(file.value);
  if (f == files_.end()) return nullptr;
  auto n = f->second.find({span.lo, span.hi});
  return n == f->second.end() ? nullptr : &n->second;
}

JsonValue NodeIndex::node(diag::FileId file, diag::Span span) const {
  const std::string* id = find(file, span);
  return id ? json_string(*id) : json_null();
}

const SourceIdentity* SourceNames::find(diag::FileId file) const {
  auto it = identities_.find(file);
  return it == identities_.end() ? nullptr : &it->second;
}

std::string_view SourceNames::id(diag::FileId file) const {
  const SourceIdentity* identity = find(file);
  return identity ? std::string_view(identity->id) : UNKNOWN_SOURCE;
}

JsonValue SourceNames::span(diag::Span s) const { return kernel::span(id(s.file), s); }

}  // namespace quarn::kernel
