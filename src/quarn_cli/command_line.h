// Reading the quarn command line: the program-argument split, the language
// line, boolean and value flags, and the combination rules that tie flags to
// commands. Pure apart from the one quarn.toml probe of the --locked rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_build/build_target.h"
#include "quarn_profile/check_profile.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

enum class Layer { Semantic, GeneratedSource, Provenance, NativeBinary };

using build::BuildTarget;
using profile::CheckProfile;
using build::build_target_named;
using build::label;

struct Invocation {
  std::vector<std::string> words;
  std::vector<std::string> program_args;
  bool separator = false;
  syntax::LangVersion language = syntax::CURRENT;
  std::optional<syntax::LangVersion> language_given;

  bool types = false, release = false, run = false, unchecked = false, experimental = false, locked = false,
       check = false, exports_json = false, json = false, verbose = false, version = false;

  std::optional<std::string> root, out_dir, native_report_json, port, from, to, path, target;
  std::optional<std::string> layer_text, profile_text, format_text, backend_text;
  Layer layer = Layer::Semantic;
  std::optional<CheckProfile> profile;
  bool format_json = false;
  bool backend_native = false;
  bool emit_python = false;
  std::optional<BuildTarget> build_target;  // set only when the command word is "build"

  std::string_view command() const { return words.empty() ? std::string_view() : std::string_view(words[0]); }
};

struct UsageError {
  std::string message;
};

// Probe used by the --locked rule: is `{root}/quarn.toml` a regular file?
using FileProbe = bool (*)(const std::string& root);
bool probe_manifest_file(const std::string& root);

// Reads the arguments after the program name. On success every flag has been
// removed from `words` and every combination rule has passed.
std::variant<Invocation, UsageError> parse_command_line(std::vector<std::string> args,
                                                        FileProbe probe = probe_manifest_file);

// Removes every occurrence of a value flag (two-word or `=` form); the last
// one wins. Fails only when a two-word occurrence has no following word.
struct ValueFlag {
  bool missing_value = false;
  std::optional<std::string> value;
};
ValueFlag take_value_flag(std::vector<std::string>& words, std::string_view name);

}  // namespace quarn::cli
