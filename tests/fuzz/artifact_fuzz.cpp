// libFuzzer harness for the readers of managed-output files: the artifact
// manifest, the install journal and the workspace marker. Properties: no
// crash; every path a reader accepts passes the managed-path rule and
// digests are lowercase hex; whatever the manifest reader accepts, the
// writer writes back as text the reader reads to the same content.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_build/artifact.h"
#include "quarn_build/storage.h"

using namespace quarn::build;
using quarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto reading = read_manifest_text(text, "out/quarn-artifact.json");
  if (reading) {
    const Manifest& m = reading.value().manifest;
    std::set<std::string> paths;
    for (const ManifestFile& f : m.files) {
      check(!validate_relative(f.path), "an accepted path breaks the managed-path rule");
      check(paths.insert(f.path).second, "a repeated path was accepted");
      check(f.sha256.size() == 64 && f.sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a digest that is not 64 lowercase hex digits");
    }
    check(!m.entry.empty() && !m.invocation.empty() && !m.toolchain_version.empty(), "an empty identity was accepted");
    auto again = read_manifest_text(write_manifest_text(m), "m");
    check(again.is_ok() && !again.value().file_error && again.value().manifest == m,
          "the written manifest does not read back to the same content");
  } else {
    check(!reading.error().empty(), "a refusal without a message");
  }

  auto journal = read_journal_text(text, "j");
  if (journal) {
    for (const std::string& p : journal.value()) check(!validate_relative(p), "a journal path breaks the managed-path rule");
    auto again = read_journal_text(write_journal_text(journal.value()), "j");
    check(again.is_ok() && again.value() == journal.value(), "the written journal does not read back");
  }

  if (auto marker = parse_marker(text)) {
    auto again = parse_marker(marker_text(*marker));
    check(again && again->pid == marker->pid && again->created_epoch_seconds == marker->created_epoch_seconds,
          "the written marker does not read back");
  }
  return 0;
}
