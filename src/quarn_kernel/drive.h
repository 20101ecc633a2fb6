// The host-fact drive loop: run the kernel, ask the host for every fact the
// run found missing, store the answers in the request, and run again until
// the run stops asking. The host is the driver's; the loop only validates
// what it answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "quarn_kernel/execute.h"
#include "quarn_kernel/request.h"

namespace quarn::kernel {

// Answers every query with the fact variant of the query's kind; a failure to
// read is an answer with a non-present status.
class HostFactSource {
 public:
  virtual ~HostFactSource() = default;
  virtual HostFact respond(const KernelRequest& request, const HostQuery& query) const = 0;
};

enum class FactError : uint8_t { KindMismatch, Duplicate };
// "KindMismatch", "Duplicate".
std::string_view variant_name(FactError error);

struct KernelExecution {
  KernelOutcome outcome;
  KernelRequest request;
  // `execute` runs, the last one included.
  uint64_t runs = 0;
};

KernelExecution drive_checked(const HostFactSource& host, KernelRequest request);

}  // namespace quarn::kernel
