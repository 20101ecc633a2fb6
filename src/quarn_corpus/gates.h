// The corpus gates of `check-corpus`: each takes the checkout root and the
// run's state, so that tests drive them over small checkouts; only
// `check_corpus` locates the real checkout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corpus-extract/manifests.h"
#include "quarn_check/unit.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/provider.h"

namespace quarn::corpus {

// Where the gates' lines go: progress on standard output, failures on
// standard error, one line each (the line feed is added here).
class Report {
 public:
  virtual ~Report() = default;
  virtual void progress(std::string_view line) = 0;
  virtual void failure(std::string_view line) = 0;
};

// Writes through the driver's standard streams.
class StdReport final : public Report {
 public:
  void progress(std::string_view line) override;
  void failure(std::string_view line) override;
};

// One run: where lines go, and the failures counted so far.
struct CorpusRun {
  Report& report;
  uint64_t failures = 0;

  // Prints a failure line and counts it.
  void fail(std::string_view line) {
    report.failure(line);
    ++failures;
  }
};

// A checkout lacking something a gate cannot do without: the run stops.
struct Broken {
  std::string expectation;
  std::optional<std::string> error;
};

template <class T>
using GateResult = std::variant<T, Broken>;

// `check_corpus` over the checkout at `root`.
int check_corpus_at(const std::string& root, Report& report);

// Each returns its ok count.
GateResult<uint64_t> parse_ok_gate(const std::string& root, const std::vector<quarn::corpus::Row>& rows, CorpusRun& run);
GateResult<uint64_t> layout_gate(const std::string& root, CorpusRun& run);
GateResult<uint64_t> invalid_gate(const std::string& root, CorpusRun& run);
uint64_t check_v52_corpus(const std::string& root, CorpusRun& run);
// Every row of the v5.4 areas, each with the phase it names.
uint64_t check_v54_corpus(const std::string& root, CorpusRun& run);
// The execution areas, then the v5.2 module rows of phase "exec".
GateResult<uint64_t> check_exec_corpus(const std::string& root, CorpusRun& run);

// A module fixture directory loaded for resolution: every file below it a
// module named by its relative path, except ENTRY, ROOT (the module root),
// LINKS.txt ("path -> target" lines) and VFILES.txt (virtual modules) at its
// top. Unreadable files and unlistable directories are passed over.
struct ModuleFixture {
  resolve::InMemoryProvider provider;
  std::optional<std::string> root;
};
ModuleFixture load_module_fixture(const std::string& fixture_dir);

// The `.qrn` files directly inside `dir` (a non-empty stem before the last
// dot), sorted; a directory that cannot be listed breaks the checkout.
GateResult<std::vector<std::string>> qrn_files(const std::string& dir);

// The lines of a sidecar text (LF or CR LF), blank ones dropped, the rest
// untrimmed.
std::vector<std::string> sidecar_lines(std::string_view text);
// "{path} = {text}" per entry in path order; the text is not escaped.
std::vector<std::string> file_state_lines(const std::map<std::string, std::string>& files);

}  // namespace quarn::corpus
