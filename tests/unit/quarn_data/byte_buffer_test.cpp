// ByteBuffer operations: the order of their checks, no write before the last
// check, overlapping copies, and allocation failures as stops.
#include <gtest/gtest.h>

#include <functional>

#include "quarn_data/byte_buffer.h"

// AddressSanitizer's allocator ends the process on a failed allocation
// instead of throwing, so the allocation-failure cases cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers that do not define `__SANITIZE_ADDRESS__` may answer through `__has_feature`. The
// question is nested in its own `#if` because a preprocessor without `__has_feature` could not
// parse the call, even behind a `defined` test on the same line.
#define QUARN_ASAN 1
#endif
#endif

namespace quarn::data {
namespace {

using Code = ByteStop::Code;

// A `type` stop covers an argument of the wrong kind and also an int outside 0..255 given as a
// byte; `index` stops are for lengths, positions and ranges.
ByteStop type(std::string m) { return ByteStop{Code::Type, std::move(m)}; }
ByteStop index(std::string m) { return ByteStop{Code::Index, std::move(m)}; }
IntArg i(int64_t v) { return IntArg::of(v); }
// An argument that is not an int. `kind` is the name that shows up in the message after `found`.
IntArg other(std::string_view kind) { return IntArg::other(kind); }

// Without a value the bytes are zero, and a length of zero is valid and gives an empty buffer.
TEST(ByteBuffer, Allocate) {
  EXPECT_EQ(byte_buffer_allocate(i(3), i(7)).value(), (ByteVec{7, 7, 7}));
  EXPECT_EQ(byte_buffer_allocate(i(2)).value(), (ByteVec{0, 0}));
  EXPECT_TRUE(byte_buffer_allocate(i(0)).value().empty());
  struct Row {
    IntArg length, value;
    ByteStop stop;
  };
  // The second row has both arguments wrong and expects the complaint about the length, which
  // fixes the order of the checks.
  const Row rows[] = {
      {i(-1), i(0), index("`ByteBuffer` length must be non-negative")},
      {i(-1), i(256), index("`ByteBuffer` length must be non-negative")},  // length first
      {i(1), i(-1), type("`ByteBuffer` byte value must be in 0..255")},
      {i(1), i(256), type("`ByteBuffer` byte value must be in 0..255")},
      {other("string"), i(0), type("`ByteBuffer` length must be `int`, found `string`")},
      {i(1), other("float"), type("`ByteBuffer` byte value must be `int`, found `float`")},
  };
  for (const Row& row : rows) EXPECT_EQ(byte_buffer_allocate(row.length, row.value).error(), row.stop);
}

// Storage no memory can hold is running out of memory, which ends the run
// as any other allocation the allocator refuses.
TEST(ByteBuffer, AllocationFailureIsOutOfMemory) {
#ifdef QUARN_ASAN
  // Skipping returns from the test, so the loop below is not reached under the sanitizer.
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#endif
  // Both lengths are valid ints and so get past the argument checks. The exception must be
  // `bad_alloc`: a `length_error`, which standard containers throw for sizes beyond their maximum,
  // is not derived from it and would fail the test.
  for (int64_t length : {INT64_MAX, int64_t{1} << 60})
    EXPECT_THROW((void)byte_buffer_allocate(i(length), i(1)), std::bad_alloc);
}

// Every stopping call on a 4-byte buffer leaves it unchanged.
TEST(ByteBuffer, StopsLeaveTheBufferUnchanged) {
  const ByteVec original{1, 2, 3, 4};
  // One buffer serves all the rows, and it is compared with `original` after each, so a stray
  // write is blamed on the row that made it.
  ByteVec buf = original;
  using Op = std::function<ByteCheck(ByteVec&)>;
  struct Row {
    const char* name;
    // Gives every operation one signature. `byte_buffer_get` returns a value or a stop, so its
    // rows wrap the stop in a `ByteCheck`; the writing calls return one already, empty on success.
    Op op;
    ByteStop stop;
  };
  // For `set` the order is index sign, byte, upper bound. For `fill` it is the kinds of start and
  // length, their signs, the range, then the byte. The two INT64_MAX arguments add up to 2^64 - 2,
  // which wraps to -2 in 64 signed bits, so a plain `start + length > size` test would let them
  // through. `copy from 5` has length 0 and still stops, because 5 lies beyond the end at 4.
  const Row rows[] = {
      {"get(-1)", [](ByteVec& b) { return ByteCheck(byte_buffer_get(b, i(-1)).error()); },
       index("`ByteBuffer` index must be non-negative")},
      {"get(4)", [](ByteVec& b) { return ByteCheck(byte_buffer_get(b, i(4)).error()); },
       index("`ByteBuffer.get` index is out of bounds")},
      {"get(\"x\")", [](ByteVec& b) { return ByteCheck(byte_buffer_get(b, other("string")).error()); },
       type("`ByteBuffer` index must be `int`, found `string`")},
      {"set(4, 1)", [](ByteVec& b) { return byte_buffer_set(b, i(4), i(1)); },
       index("`ByteBuffer.set` index is out of bounds")},
      {"set(0, 256)", [](ByteVec& b) { return byte_buffer_set(b, i(0), i(256)); },
       type("`ByteBuffer` byte value must be in 0..255")},
      // A negative index before a bad byte; an index past the end after it.
      {"set(-1, 256)", [](ByteVec& b) { return byte_buffer_set(b, i(-1), i(256)); },
       index("`ByteBuffer` index must be non-negative")},
      {"set(-1, \"x\")", [](ByteVec& b) { return byte_buffer_set(b, i(-1), other("string")); },
       index("`ByteBuffer` index must be non-negative")},
      {"set(9, 256)", [](ByteVec& b) { return byte_buffer_set(b, i(9), i(256)); },
       type("`ByteBuffer` byte value must be in 0..255")},
      {"fill(5, 0, 1)", [](ByteVec& b) { return byte_buffer_fill(b, i(5), i(0), i(1)); },
       index("`ByteBuffer` range is out of bounds")},
      {"fill(3, 2, 1)", [](ByteVec& b) { return byte_buffer_fill(b, i(3), i(2), i(1)); },
       index("`ByteBuffer` range is out of bounds")},
      {"fill(0, 4, -1)", [](ByteVec& b) { return byte_buffer_fill(b, i(0), i(4), i(-1)); },
       type("`ByteBuffer` byte value must be in 0..255")},
      // Range faults come before byte-value faults; kinds before signs.
      {"fill(9, 1, 999)", [](ByteVec& b) { return byte_buffer_fill(b, i(9), i(1), i(999)); },
       index("`ByteBuffer` range is out of bounds")},
      {"fill(-1, \"x\", 1)", [](ByteVec& b) { return byte_buffer_fill(b, i(-1), other("string"), i(1)); },
       type("`ByteBuffer` length must be `int`, found `string`")},
      {"fill(-1, -1, 1)", [](ByteVec& b) { return byte_buffer_fill(b, i(-1), i(-1), i(1)); },
       index("`ByteBuffer` start must be non-negative")},
      {"fill(0, -1, 1)", [](ByteVec& b) { return byte_buffer_fill(b, i(0), i(-1), i(1)); },
       index("`ByteBuffer` length must be non-negative")},
      {"fill(INT64_MAX, INT64_MAX, 1)",
       [](ByteVec& b) { return byte_buffer_fill(b, i(INT64_MAX), i(INT64_MAX), i(1)); },
       index("`ByteBuffer` range is out of bounds")},
      {"copy from 5", [](ByteVec& b) { return byte_buffer_copy(b, b, i(5), i(0), i(0)); },
       index("`ByteBuffer.copy` range is out of bounds")},
      {"copy 2 from 3", [](ByteVec& b) { return byte_buffer_copy(b, b, i(3), i(0), i(2)); },
       index("`ByteBuffer.copy` range is out of bounds")},
      {"copy 2 to 3", [](ByteVec& b) { return byte_buffer_copy(b, b, i(0), i(3), i(2)); },
       index("`ByteBuffer.copy` range is out of bounds")},
      // length, then source start, then target start; kind then sign each.
      {"copy(-1 start, \"x\" target, -1 length)",
       [](ByteVec& b) { return byte_buffer_copy(b, b, i(-1), other("string"), i(-1)); },
       index("`ByteBuffer` length must be non-negative")},
      {"copy(-1 start, \"x\" target, 1 length)",
       [](ByteVec& b) { return byte_buffer_copy(b, b, i(-1), other("string"), i(1)); },
       index("`ByteBuffer` source start must be non-negative")},
      {"copy(0 start, \"x\" target, 1 length)",
       [](ByteVec& b) { return byte_buffer_copy(b, b, i(0), other("string"), i(1)); },
       type("`ByteBuffer` target start must be `int`, found `string`")},
      {"copy(0, -2, 1)", [](ByteVec& b) { return byte_buffer_copy(b, b, i(0), i(-2), i(1)); },
       index("`ByteBuffer` target start must be non-negative")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.op(buf), row.stop) << row.name;
    EXPECT_EQ(buf, original) << row.name;
  }
}

// A start equal to the size is in range when the length is zero, so the first two calls succeed
// and write nothing. Start 5 on the same size is refused in the table above.
TEST(ByteBuffer, Writes) {
  ByteVec buf{1, 2, 3, 4};
  EXPECT_EQ(byte_buffer_fill(buf, i(4), i(0), i(255)), std::nullopt);
  EXPECT_EQ(byte_buffer_copy(buf, buf, i(4), i(4), i(0)), std::nullopt);
  EXPECT_EQ(buf, (ByteVec{1, 2, 3, 4}));
  EXPECT_EQ(byte_buffer_set(buf, i(3), i(255)), std::nullopt);
  EXPECT_EQ(byte_buffer_fill(buf, i(0), i(2), i(9)), std::nullopt);
  EXPECT_EQ(buf, (ByteVec{9, 9, 3, 255}));
  EXPECT_EQ(byte_buffer_get(buf, i(3)).value(), 255);

  ByteVec target{0, 0, 0};
  const ByteVec source{7, 8, 9};
  // The arguments after the buffers are source start, target start, length. Two bytes from
  // position 1 of the source, 8 and 9, land at position 0, and the third target byte stays 0.
  EXPECT_EQ(byte_buffer_copy(target, source, i(1), i(0), i(2)), std::nullopt);
  EXPECT_EQ(target, (ByteVec{8, 9, 0}));
}

// Source and target are the same buffer, and the result must be as if the source bytes had been
// set aside before the first write.
TEST(ByteBuffer, OverlappingSelfCopiesReadTheSourceFirst) {
  ByteVec forward{9, 8, 1, 1, 1, 1};
  // The source bytes are 9, 8, 1, 1. A loop copying upwards one byte at a time would read back its
  // own writes and end with 9, 8, 9, 8, 9, 8.
  EXPECT_EQ(byte_buffer_copy(forward, forward, i(0), i(2), i(4)), std::nullopt);
  EXPECT_EQ(forward, (ByteVec{9, 8, 9, 8, 1, 1}));
  ByteVec up{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(byte_buffer_copy(up, up, i(0), i(2), i(4)), std::nullopt);
  EXPECT_EQ(up, (ByteVec{1, 2, 1, 2, 3, 4}));
  ByteVec down{1, 2, 3, 4, 5, 6};
  // The opposite overlap, with the target below the source. Here a loop running downwards would go
  // wrong and give 5, 6, 5, 6, 5, 6, so neither fixed direction passes all three cases.
  EXPECT_EQ(byte_buffer_copy(down, down, i(2), i(0), i(4)), std::nullopt);
  EXPECT_EQ(down, (ByteVec{3, 4, 5, 6, 5, 6}));
}

}  // namespace
}  // namespace quarn::data
