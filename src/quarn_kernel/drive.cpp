// The drive loop and the validation of host answers.
#include "quarn_kernel/drive.h"

#include <string>

namespace quarn::kernel {

std::string_view variant_name(FactError error) {
  switch (error) {
    case FactError::KindMismatch: return "KindMismatch";
    case FactError::Duplicate: return "Duplicate";
  }
  return "";
}

KernelExecution drive_checked(const HostFactSource& host, KernelRequest request) {
  uint64_t runs = 0;
  // Facts are only ever added, so each run may resume the resolution where
  // the run before it met its first unanswered question.
  RunReuse reuse;
  for (;;) {
    KernelOutcome outcome = execute(request, &reuse);
    ++runs;
    NeedsFacts* needs = std::get_if<NeedsFacts>(&outcome);
    if (!needs) return KernelExecution{std::move(outcome), std::move(request), runs};
    if (needs->queries.empty())
      return KernelExecution{Fault{"kernel requested an empty host-fact set"}, std::move(request), runs};
    // Every batch stores at least one new fact or stops, so the loop ends.
    for (HostQuery& query : needs->queries) {
      HostFact fact = host.respond(request, query);
      std::optional<FactError> error;
      if (answered_kind(fact) != query.kind)
        error = FactError::KindMismatch;
      else if (request.facts.contains(query))
        error = FactError::Duplicate;
      if (error)
        return KernelExecution{Fault{"invalid host fact: " + std::string(variant_name(*error))}, std::move(request),
                               runs};
      auto stored = request.facts.emplace(std::move(query), std::move(fact)).first;
      reuse.stored(stored->second);
    }
  }
}

}  // namespace quarn::kernel
