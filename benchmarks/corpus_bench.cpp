// Time of the corpus gates in process over a generated checkout shaped like
// the real corpus: 610 parse-ok fences (examples, specification and 558 site
// fences in three locales) among fences of other languages, 10 layout and 14
// invalid fixtures, and the six v5.2 areas with their 171 rows, 137 of them
// module fixtures resolved (and some checked) from three-module directories.
// The thirteen execution areas hold 40 small programs that print, and 11 of
// the module rows are execution rows run as whole units; the execution gate
// also runs over the checked-in corpus itself. Reported: the extraction,
// the drift check, each of the six gates, and the whole run.
//
// Measured on one core (taskset, -O2, a loaded 8-core 2.1 GHz machine):
// generate 12.6 ms, drift 23.9 ms, parse-ok gate 10.1 ms, layout 0.18 ms,
// invalid 0.18 ms, v5.2 gate 13.3 ms; the whole run 74 ms. With the
// execution gate, on the same machine under other load: execution gate
// 5.0 ms, v5.2 gate 16.5 ms, the whole run 99 ms. The execution gate over
// the checked-in corpus (two cores, same machine): 4.2 ms. The v5.4 gate
// over the checked-in corpus without its three cargo builds (one core,
// under load): 259 ms wall, 139 ms processor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corpus-extract/extract.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_diag/large_stack.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;

constexpr std::string_view kProgram =
    "function fib(n: int) -> int {\n"
    "    if n < 2 {\n"
    "        return n\n"
    "    }\n"
    "    return fib(n - 1) + fib(n - 2)\n"
    "}\n"
    "\n"
    "let values = [1, 2, 3, 4, 5]\n"
    "let total = values.length * 2\n"
    "let text = \"sum is {total}\"\n"
    "for v in values {\n"
    "    print(v)\n"
    "}\n"
    "let pair = { name: \"a\", count: 3 }\n"
    "print(pair.name)\n"
    "let doubled = values |> map((x) => x * 2) |> reduce(0, (a, b) => a + b)";

// A golden program of the execution areas, and what it prints.
constexpr std::string_view kExecProgram =
    "function sum_to(n: int) -> int {\n"
    "    if n == 0 { return 0 }\n"
    "    return n + sum_to(n - 1)\n"
    "}\n"
    "let mut total = 0\n"
    "for v in [10, 20, 30, 40, 50] {\n"
    "    total += sum_to(v)\n"
    "    print(\"{v}: {total}\")\n"
    "}\n";
constexpr std::string_view kExecStdout = "10: 55\n20: 265\n30: 730\n40: 1550\n50: 2825\n";

// Execution rows among the module fixtures.
constexpr uint64_t kExecModuleRows = 11;
// Rows of the checked-in v5.4 corpus that build their crate with cargo.
constexpr uint64_t kV54BuildRunRows = 3;

// Keeps the first failure line, to say why a run went wrong, and counts
// them.
class Quiet final : public corpus::Report {
 public:
  void progress(std::string_view) override {}
  void failure(std::string_view line) override {
    if (first.empty()) first = line;
    ++lines;
  }
  std::string first;
  size_t lines = 0;
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A document of `fences` quarn fences, each after a heading and followed by
// a shell fence.
std::string document(int fences, std::string_view heading) {
  std::string text = "---\ntitle: \"Generated\"\n---\n";
  for (int i = 0; i < fences; ++i) {
    text += "## " + std::string(heading) + " " + std::to_string(i) + "\n\nSome prose about the example.\n\n";
    text += "```quarn\n" + std::string(kProgram) + "\n```\n\n```sh\nquarn run main.qrn\n```\n";
  }
  return text;
}

struct Checkout {
  fs::path root;
  quarn::corpus::Generated generated;

  Checkout() {
    char tmpl[] = "/tmp/quarn-corpus-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    write(root / "spec/v5.1/EXAMPLES.md", document(22, "Example"));
    write(root / "spec/v5.1/SPEC.md", document(30, "Section"));
    for (const char* locale : {"en", "ko", "ru"})
      for (int page = 0; page < 31; ++page)
        write(root / "corpus/v5.1/site/source" / locale / "docs/guides" / ("page-" + std::to_string(page) + ".mdx"),
              document(6, "Step"));
    generated = std::get<quarn::corpus::Generated>(quarn::corpus::generate(root.string()));
    for (const auto& [path, text] : generated.files) write(root / path, text);
    for (int i = 0; i < 10; ++i) write(root / "corpus/v5.1/layout" / ("l" + std::to_string(i) + ".qrn"), kProgram);
    for (int i = 0; i < 14; ++i)
      write(root / "corpus/v5.1/invalid" / ("qrn2001-" + std::to_string(i) + ".qrn"), "let = 1\n");
    for (const corpus::Area& area : corpus::kV52Areas) {
      if (area.name == "modules")
        module_area(area.fixtures);
      else
        parse_area(area.name, area.fixtures);
    }
    for (const corpus::Area& area : corpus::kExecAreas) exec_area(area.name, area.fixtures);
  }
  ~Checkout() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void parse_area(std::string_view name, uint64_t rows) {
    fs::path dir = root / "corpus/v5.2" / std::string(name);
    write(dir / "main.qrn", kProgram);
    std::string manifest = "[totals]\nrecorded = " + std::to_string(rows) + "\nrunnable = " + std::to_string(rows) +
                           "\npending = 0\n";
    for (uint64_t i = 0; i < rows; ++i)
      manifest += "\n[[fixture]]\nfile = \"main.qrn\"\nphase = \"parse\"\nversions = \"both\"\nresult = \"ok\"\n";
    write(dir / "MANIFEST.toml", manifest);
  }

  void exec_area(std::string_view name, uint64_t rows) {
    fs::path dir = root / "corpus/exec" / std::string(name);
    std::string manifest = "[totals]\nrecorded = " + std::to_string(rows) + "\nrunnable = " + std::to_string(rows) +
                           "\npending = 0\n";
    for (uint64_t i = 0; i < rows; ++i) {
      std::string file = "p" + std::to_string(i);
      write(dir / (file + ".qrn"), kExecProgram);
      write(dir / (file + ".stdout"), kExecStdout);
      manifest += "\n[[fixture]]\nfile = \"" + file + ".qrn\"\nphase = \"exec\"\nversions = \"both\"\nresult = \"ok\"\n";
    }
    write(dir / "MANIFEST.toml", manifest);
  }

  // The last rows are execution rows: recorded, not runnable at 5.2.
  void module_area(uint64_t rows) {
    fs::path dir = root / "corpus/v5.2/modules";
    uint64_t runnable = rows - kExecModuleRows;
    std::string manifest = "[totals]\nrecorded = " + std::to_string(rows) + "\nrunnable = " +
                           std::to_string(runnable) + "\npending = " + std::to_string(kExecModuleRows) + "\n";
    for (uint64_t i = 0; i < rows; ++i) {
      std::string name = "m" + std::to_string(i);
      write(dir / name / "main.qrn",
            "import lib.util\nimport helper\n\nfunction fib(n: int) -> int {\n    if n < 2 {\n        return n\n"
            "    }\n    return fib(n - 1) + fib(n - 2)\n}\n\nlet values = [1, 2, 3, 4, 5]\nlet total = fib(10)\n");
      write(dir / name / "lib/util.qrn", "export function twice(x: int) -> int { x * 2 }\n");
      write(dir / name / "helper.qrn", "import lib.util\nexport let h = 1\n");
      if (i >= runnable) {
        write(dir / name / "ENTRY", "main.qrn\n");
        manifest += "\n[[fixture]]\ndir = \"" + name +
                    "\"\nentry = \"main.qrn\"\nexpect = \"ok\"\nphase = \"exec\"\nstatus = \"pending\"\n"
                    "result = \"ok\"\n";
        continue;
      }
      manifest += "\n[[fixture]]\ndir = \"" + name + "\"\nentry = \"main.qrn\"\nphase = \"" +
                  (i % 4 == 0 ? "check" : "resolve") +
                  "\"\nstatus = \"runnable\"\nresult = \"ok\"\nmodules = \"helper,lib.util,main\"\n";
    }
    write(dir / "MANIFEST.toml", manifest);
  }
};

Checkout& checkout() {
  static Checkout c;
  return c;
}

void BM_Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quarn::corpus::generate(checkout().root.string()));
}

void BM_Drift(benchmark::State& state) {
  for (auto _ : state) {
    auto lines = quarn::corpus::drift(checkout().root.string());
    if (!std::holds_alternative<std::vector<std::string>>(lines) || !std::get<0>(lines).empty())
      state.SkipWithError("the generated checkout drifts");
  }
}

template <class Gate>
void run_gate(benchmark::State& state, Gate gate) {
  Quiet quiet;
  for (auto _ : state) {
    corpus::CorpusRun run{quiet};
    benchmark::DoNotOptimize(gate(run));
    if (run.failures != 0) {
      state.SkipWithError(quiet.first.c_str());
      break;
    }
  }
}

void BM_ParseOkGate(benchmark::State& state) {
  run_gate(state, [](corpus::CorpusRun& run) {
    return corpus::parse_ok_gate(checkout().root.string(), checkout().generated.rows, run);
  });
}
void BM_LayoutGate(benchmark::State& state) {
  run_gate(state, [](corpus::CorpusRun& run) { return corpus::layout_gate(checkout().root.string(), run); });
}
void BM_InvalidGate(benchmark::State& state) {
  run_gate(state, [](corpus::CorpusRun& run) { return corpus::invalid_gate(checkout().root.string(), run); });
}
void BM_V52Gate(benchmark::State& state) {
  run_gate(state,
           [](corpus::CorpusRun& run) { return corpus::check_v52_corpus(checkout().root.string(), run); });
}

void BM_ExecGate(benchmark::State& state) {
  run_gate(state,
           [](corpus::CorpusRun& run) { return corpus::check_exec_corpus(checkout().root.string(), run); });
}

// The execution gate over the checked-in corpus: its 40 golden programs
// and 11 module units as they stand, not generated stand-ins.
void BM_ExecGateCheckedIn(benchmark::State& state) {
  run_gate(state, [](corpus::CorpusRun& run) { return corpus::check_exec_corpus(QUARN_SOURCE_DIR, run); });
}

// The v5.4 gate over the checked-in corpus without its cargo builds: with
// no `rustup` on PATH each package-build-run row fails at its toolchain
// check, right after writing its crate, so the figure is every other row
// (file rows, packages checked, emitted both ways, run, tested and
// documented). The three builds cost about 45 s each, cold, on their own.
void BM_V54GateCheckedInWithoutBuilds(benchmark::State& state) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  Quiet quiet;
  for (auto _ : state) {
    corpus::CorpusRun run{quiet};
    benchmark::DoNotOptimize(corpus::check_v54_corpus(QUARN_SOURCE_DIR, run));
    if (run.failures != kV54BuildRunRows) {
      state.SkipWithError(("expected only the build-run rows to fail; first line: " + quiet.first).c_str());
      break;
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
}

// The whole run as `check-corpus` makes it: drift (with its extraction),
// the extraction again for the rows, and the gates; the generated checkout
// has no v5.4 corpus, so every failure line is that gate's.
void BM_WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    Quiet quiet;
    corpus::check_corpus_at(checkout().root.string(), quiet);
    if (quiet.lines == 0 || !quiet.first.starts_with("v5.4/")) {
      state.SkipWithError(quiet.first.c_str());
      break;
    }
  }
}

BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOkGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvalidGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V52Gate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecGateCheckedIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V54GateCheckedInWithoutBuilds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn::diag::run_on_large_stack([&] {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
