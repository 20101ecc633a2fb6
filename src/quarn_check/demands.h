// What a generic body does with values of a type parameter that not every
// type allows: comparing them (`==`, `in`, `indexOf`, `Test.assertEq`) needs
// a comparable type, using them as keys (`Set.of`, `map { … }`, `s.add`) a
// keyable one. The body is checked once, with its type parameters rigid, so
// the gates let such uses pass there; what they asked is kept per type
// parameter, and each call must then give a type argument that allows it.
#pragma once

#include <cstdint>

namespace quarn::check {

inline constexpr uint8_t kDemandEquality = 1;
inline constexpr uint8_t kDemandKey = 2;
inline constexpr uint32_t kNoDemandSlot = UINT32_MAX;

}  // namespace quarn::check
