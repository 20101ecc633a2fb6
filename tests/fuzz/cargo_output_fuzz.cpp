// libFuzzer harness for what native builds read from outside: cargo's output
// (classified into one line) and the texts rendered into Rust literals.
// Properties: no crash; the classified line is one line; a Rust literal is
// quoted and holds no raw control character or line break; a pin never
// holds a quote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_build/cargo_env.h"
#include "quarn_build/crate_writer.h"

using namespace quarn::build;
using quarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte splits the rest into standard output and standard error.
  const size_t split = size == 0 ? 0 : data[0] % size;
  std::string_view rest = text.substr(size == 0 ? 0 : 1);
  std::string_view out = rest.substr(0, std::min(split, rest.size())), err = rest.substr(out.size());

  for (const LogNote& log : {LogNote{"/o/quarn-cargo-build.log", std::nullopt}, LogNote{"/o/x.log", "Is a directory"}}) {
    const std::string line = classify_cargo_failure("build", out, err, 0, log);
    check(line.find('\n') == std::string::npos, "the classified line breaks");
    check(!line.empty(), "no classified line");
  }

  const std::string literal = rust_string_literal(text);
  check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', "a literal is not quoted");
  for (unsigned char c : literal) check(c >= 0x20 && c != 0x7F, "a raw control character in a literal");

  if (std::optional<std::string> pin = toolchain_pin(text)) check(pin->find('"') == std::string::npos, "a pin holds a quote");
  return 0;
}
