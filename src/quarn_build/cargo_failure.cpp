// Why a cargo run failed, in one line, from what it printed: first whether
// the toolchain is too old, then the first line that names a known
// environment problem; anything else is the generated crate's fault, which
// is the toolchain's own defect.
#include <string.h>  // sigabbrev_np

#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/cargo_env.h"
#include "quarn_build/process.h"

namespace quarn::build {

namespace {

struct Hint {
  std::string_view needle;  // lower case
  std::string_view hint;
};

const std::string kToolchainRunHint = "the Rust toolchain could not be run — install or repair it and ensure `rustc` is on PATH (" +
                                      std::string(kRustupInstaller) + ")";

// Searched in this order: the first matching row of the first line that
// matches any row decides.
const std::vector<Hint>& hints() {
  static const std::vector<Hint> rows = {
      {"error: linking with", "a native linker failed — install a working C toolchain/linker"},
      {"linker `", "the linker was not found — install a C toolchain (cc/clang or the MSVC tools)"},
      {"cannot find -l", "a system library was not found — install the required SDK/dev libraries"},
      {"= note: ld:", "the native linker reported an error — check the linker/SDK install"},
      {"link.exe", "the MSVC linker failed — install the Visual Studio C++ build tools"},
      {"xcrun", "the macOS command-line tools are missing — run `xcode-select --install`"},
      {"no space left", "the disk is full — free space and retry"},
      {"permission denied", "a path was not writable — check permissions on the out-dir/target"},
      {"read-only file system", "the target filesystem is read-only"},
      {"is not installed", "a required rustup toolchain/target is not installed"},
      {"can't find crate for `std`", "the target's std is not installed — `rustup target add <target>`"},
      {"error: could not execute process", kToolchainRunHint},
      {"out of memory", "the build ran out of memory"},
  };
  return rows;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A quoted source line's gutter: `|`, `-->`, or a line number before `|`.
bool is_gutter(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.starts_with('|') || line.starts_with("-->")) return true;
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) return false;
  line.remove_prefix(digits);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line.starts_with('|');
}

// Standard output then standard error, split at line feeds, a trailing
// carriage return dropped, gutter lines left out.
std::vector<std::string_view> text_lines(std::string_view out, std::string_view err) {
  std::vector<std::string_view> lines;
  for (std::string_view text : {out, err}) {
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!is_gutter(line)) lines.push_back(line);
    }
  }
  return lines;
}

std::string_view first_word(std::string_view s) {
  s = trim(s);
  size_t end = s.find_first_of(" \t");
  return s.substr(0, end);
}

std::string log_suffix(const LogNote& log) {
  if (log.error) return "the log could not be written to " + log.path + ": " + *log.error;
  return "Full log: " + log.path;
}

}  // namespace

std::string classify_cargo_failure(std::string_view phase, std::string_view out, std::string_view err, int signal,
                                   const LogNote& log) {
  const std::string during = "the build environment failed during `" + std::string(phase) + "` — ";
  // A signal that reached the toolchain itself stopped cargo on purpose: the
  // user interrupted the build, and nothing in the environment failed.
  if (signal != 0 && stopping_signal() != 0) {
    const char* name = ::sigabbrev_np(stopping_signal());
    return during + "the build was interrupted: quarn received " +
           (name ? "SIG" + std::string(name) : "signal " + std::to_string(stopping_signal())) +
           " and stopped cargo. " + log_suffix(log);
  }
  if (signal != 0)
    return during + "the build was terminated by a signal (out of memory, or interrupted). " + log_suffix(log);
  const std::vector<std::string_view> lines = text_lines(out, err);

  std::optional<std::string_view> active, needed;
  for (std::string_view raw : lines) {
    std::string_view line = trim(raw);
    if (!line.starts_with("error: rustc ")) continue;
    size_t at = line.find(" is not supported");
    if (at == std::string_view::npos) continue;
    active = trim(line.substr(13, at >= 13 ? at - 13 : 0));
    break;
  }
  constexpr std::string_view kActive = "currently active rustc version is ";
  for (size_t i = 0; !active && i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (size_t at = line.find(kActive); at != std::string_view::npos) {
      std::string_view word = first_word(line.substr(at + kActive.size()));
      while (word.ends_with('.')) word.remove_suffix(1);
      active = word;
    }
  }
  constexpr std::string_view kNeeds = "requires rustc ";
  for (std::string_view raw : lines) {
    std::string_view line = trim(raw);
    if (size_t at = line.find(kNeeds); at != std::string_view::npos) {
      needed = first_word(line.substr(at + kNeeds.size()));
      break;
    }
  }
  if (active) {
    std::string hint = "your active Rust toolchain (rustc " + std::string(*active) + ") is older than this build needs";
    if (needed)
      hint += " (rustc " + std::string(*needed) + ") — update it with `rustup update`, or select a rustc >= " +
              std::string(*needed);
    else
      hint += " — update it with `rustup update`";
    return "`" + std::string(phase) + "` needs a newer Rust toolchain — " + hint + ". " + log_suffix(log);
  }

  for (std::string_view line : lines) {
    // The needles are ASCII, so ASCII lower case finds every one of them.
    std::string lower(line);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Hint& row : hints())
      if (lower.find(row.needle) != std::string::npos) return during + std::string(row.hint) + ". " + log_suffix(log);
  }
  std::string line = "internal emission error during `" + std::string(phase) +
                     "` — the generated crate did not build, which is a Quarn compiler defect (the inputs are pinned "
                     "and sanitized), not something to fix in the output. Please file a bug";
  if (log.error) return line + "; " + log_suffix(log);
  return line + " and attach this log: " + log.path;
}

}  // namespace quarn::build
