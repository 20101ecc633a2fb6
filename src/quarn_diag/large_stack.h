// Input decides how deep a Quarn program nests, and the parser, the tree
// printer and the tree walks recurse along that nesting. Rather than bound the
// nesting, the toolchain runs every command (and every test) on one worker
// thread whose stack is large enough for any file that fits a source map:
// the memory is reserved, not committed, so shallow programs pay nothing.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn::diag {

inline constexpr size_t LARGE_STACK_BYTES = size_t{4} << 30;

// Runs `body` on a thread with a LARGE_STACK_BYTES stack and returns its
// result; falls back to the calling thread if no such thread can be made.
int run_on_large_stack(const std::function<int()>& body);

}  // namespace quarn::diag
