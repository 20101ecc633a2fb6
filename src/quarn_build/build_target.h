// The deployment targets of `build`, the manifest's `[build].target` word as
// a target, and the entry name artifact manifests record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::build {

enum class BuildTarget : uint8_t {
#define QUARN_BUILD_TARGET(name, word) name,
#include "quarn_build/build_targets.def"
#undef QUARN_BUILD_TARGET
};

// "default", "native", "web", "web-worker", "web-app", "http-service" or
// "python".
std::string_view label(BuildTarget t);

// The target a `build --target` word names (never Default), or none.
std::optional<BuildTarget> build_target_named(std::string_view word);

// "`native`, `web`, ..., or `python`": every target a word can name.
std::string build_target_list();

// Web, web-worker and web-app share the web front end and its refusals.
bool is_web_family(BuildTarget t);

// The manifest's word as a target ("default" is no word of a manifest), or
// the message that says it is unsupported.
std::variant<BuildTarget, std::string> manifest_build_target(std::string_view word);

// The entry name an artifact records: `\` becomes `/`; a relative path stays
// whole; an absolute one keeps its last component, or "main.qrn" without one.
std::string logical_entry(std::string_view entry);

}  // namespace quarn::build
