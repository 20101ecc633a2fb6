// A generated program of 10,000 lines using every construct the Python
// target writes, plain and cooperative, built as a Python application bundle
// (`quarn build` of a package whose build target is Python) and run by
// python3: it prints what `quarn run` prints, and exits as it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "source_gen.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string output;
};

// The command's standard output (standard error to `errors`), and its exit
// status.
Ran run(const std::string& command, const fs::path& errors) {
  Ran ran;
  const std::string full = command + " 2>'" + errors.string() + "'";
  if (FILE* pipe = ::popen(full.c_str(), "r")) {
    char buf[65536];
    while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) ran.output.append(buf, got);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return ran;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PythonFullProgram, TenThousandLinesBuildAndRunAsTheInterpreterRuns) {
  const fs::path root = fs::temp_directory_path() / ("quarn_python_full_program_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "pkg");
  const std::string source = quarn::bench::generate_python_full_module(10000);
  ASSERT_GE(std::count(source.begin(), source.end(), '\n'), 9900);
  std::ofstream(root / "pkg" / "main.qrn", std::ios::binary) << source;
  std::ofstream(root / "pkg" / "quarn.toml", std::ios::binary)
      << "[package]\nname = \"full\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
         "[build]\ntarget = \"python\"\n";
  const fs::path errors = root / "errors.txt";
  const std::string quarn = std::string("'") + QUARN_CLI + "'";

  const Ran interpreted = run("cd '" + (root / "pkg").string() + "' && " + quarn + " run main.qrn", errors);
  ASSERT_EQ(interpreted.status, 0) << read_all(errors);
  ASSERT_FALSE(interpreted.output.empty());

  const Ran built = run(quarn + " build --root '" + (root / "pkg").string() + "' --out-dir '" +
                            (root / "app").string() + "'",
                        errors);
  ASSERT_EQ(built.status, 0) << read_all(errors);

  const Ran python = run("cd '" + (root / "pkg").string() + "' && " + QUARN_PYTHON3 + " '" +
                             (root / "app" / "program.py").string() + "'",
                         errors);
  EXPECT_EQ(python.status, 0) << read_all(errors);
  EXPECT_EQ(read_all(errors), "");
  EXPECT_EQ(python.output, interpreted.output);
  fs::remove_all(root);
}

}  // namespace
