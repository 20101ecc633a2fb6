// The usage profiles `check --profile` selects.
#pragma once

#include <optional>
#include <string_view>

namespace quarn::profile {

enum class CheckProfile { AgentPack, TestProfile, Bootstrap };

// The profile a `--profile` word names: "agent-pack", "test-profile",
// "bootstrap"; none for any other word.
std::optional<CheckProfile> parse_check_profile(std::string_view word);

}  // namespace quarn::profile
