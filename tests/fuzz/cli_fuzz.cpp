// libFuzzer harness for the command line: the input is the argument list,
// NUL-separated. Properties: no crash; a refused line gives a message; an
// accepted one keeps neither the separator nor a value flag among its
// command words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "quarn_cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn;
  std::vector<std::string> args;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (;;) {
    size_t at = input.find('\0');
    args.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos || args.size() > 64) break;
    input.remove_prefix(at + 1);
  }
  if (size == 0) args.clear();
  auto parsed = cli::parse_command_line(args, [](const std::string& root) { return root.size() % 2 == 0; });
  if (auto* error = std::get_if<cli::UsageError>(&parsed)) {
    fuzzing::check(!error->message.empty(), "a refusal without a message");
    return 0;
  }
  const cli::Invocation& inv = std::get<cli::Invocation>(parsed);
  for (const std::string& word : inv.words)
    fuzzing::check(word != "--" && !word.starts_with("--root=") && !word.starts_with("--language-version="),
                   "a value flag or the separator left among the command words");
  fuzzing::check(inv.words.size() <= args.size(), "more words than arguments");
  return 0;
}
