// Input decides how deep a Quarn program nests, and the parser, the tree
// printer and the tree walks recurse along that nesting. The toolchain runs
// every command (and every test) on one worker thread with as large a stack
// as it can reserve (the memory is reserved, not committed, so shallow
// programs pay nothing), and the parser refuses a tree deeper than that
// stack can walk (`max_tree_depth`), so deep input never exhausts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Builds with AddressSanitizer, whose frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_SANITIZED 1
#endif
#endif
#ifndef QUARN_SANITIZED
#define QUARN_SANITIZED 0
#endif

namespace quarn::diag {

// The first stack size tried; failing that, halves of it down to the least.
inline constexpr size_t LARGE_STACK_BYTES = size_t{4} << 30;
inline constexpr size_t LEAST_STACK_BYTES = size_t{16} << 20;

// The most stack any input-deep walk uses per level of tree depth (one
// nested expression, statement, pattern or type): the parser, printing,
// equality, copying, destruction, the queries and the name checks. The
// per-level tests of each walk measure its use against this bound.
#if QUARN_SANITIZED
inline constexpr size_t STACK_BYTES_PER_LEVEL = 16384;
#elif defined(__OPTIMIZE__)
inline constexpr size_t STACK_BYTES_PER_LEVEL = 2048;
#else
inline constexpr size_t STACK_BYTES_PER_LEVEL = 4096;
#endif

// Runs `body` on a thread with the largest stack it can reserve, from
// LARGE_STACK_BYTES down to LEAST_STACK_BYTES, and returns its result. When
// no such thread can be made, `body` runs on the calling thread, whose own
// stack then bounds the depth (`max_tree_depth`).
int run_on_large_stack(const std::function<int()>& body);

// The size of the calling thread's stack, in bytes.
size_t current_stack_bytes();

// How deep a tree the calling thread can walk: its stack, less a margin for
// the frames below the walks, over STACK_BYTES_PER_LEVEL.
uint32_t max_tree_depth();

}  // namespace quarn::diag
