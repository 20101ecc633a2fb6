// libFuzzer harness for the installed-manifest checks, run over a temporary
// install whose manifest is the input: bin/quarn.exe, one source file and one
// artifact blob exist, so inputs that name them can get past the file checks.
// Properties: no crash; an accepted manifest yields four artifact rows in
// order and a native executable equal to its artifact but for the kind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_dravik/installed.h"

using namespace quarn::dravik;
using quarn::fuzzing::check;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const fs::path& install_root() {
  static const fs::path root = [] {
    char tmpl[] = "/tmp/quarn-dravik-fuzz-XXXXXX";
    fs::path r = ::mkdtemp(tmpl);
    put(r / "bin/quarn.exe", "exe");
    put(r / "src/a.drvk", "abc");
    put(r / "lib/blob", "blob");
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = install_root();
  put(root / "share/quarn/dravik/dkq-artifact-manifest.v1.json",
      std::string_view(reinterpret_cast<const char*>(data), size));
  auto found = discover_from(root / "bin/quarn.exe");
  if (found) {
    const InstalledDkq& dkq = found.value();
    check(dkq.artifacts.size() == 4 && dkq.artifacts[1].first == "generated-rust", "artifact rows out of order");
    check(dkq.native_executable.path == dkq.native_artifact.path &&
              dkq.native_executable.byte_len == dkq.native_artifact.byte_len &&
              dkq.native_executable.sha256 == dkq.native_artifact.sha256,
          "a native executable that differs from its artifact");
    check(neutral_path(dkq.canonical_source.path), "an unsafe source path was accepted");
  } else {
    check(!found.error().empty(), "a refusal without a message");
  }
  return 0;
}
