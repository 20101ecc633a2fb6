// The command words of the driver and the flags each admits, read from
// commands.def; the combination rules of the command line ask this table
// which words a flag applies to.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::cli {

enum CommandFlag : uint32_t {
  kPort = 1u << 0,
  kCheck = 1u << 1,
  kUnchecked = 1u << 2,
  kFormat = 1u << 3,
  kExportsJson = 1u << 4,
  kProfile = 1u << 5,
  kJson = 1u << 6,
  kFrom = 1u << 7,
  kTo = 1u << 8,
  kPath = 1u << 9,
  kTarget = 1u << 10,
  kRelease = 1u << 11,
  kRun = 1u << 12,
  kBackendNative = 1u << 13,
  kNativeReportJson = 1u << 14,
  kLocked = 1u << 15,  // in package mode, with the command word alone
  kProgramArgs = 1u << 16,
  kRoot = 1u << 17,
  kOutDir = 1u << 18,
  kVerbose = 1u << 19,
};

struct CommandWord {
  std::string_view word;
  bool known;
  uint32_t flags;
};

// The row of `word`, or null.
const CommandWord* find_command(std::string_view word);

// Whether `word` is a command that admits every flag of `flags`.
inline bool admits(std::string_view word, uint32_t flags) {
  const CommandWord* command = find_command(word);
  return command && (command->flags & flags) == flags;
}

}  // namespace quarn::cli
