// The Python target's files: `program.py` (the emitted program inside a
// fixed header and a guard that keeps the runtime's first import from
// writing a bytecode cache beside the bundle), the carried runtime module
// `quarn_py_rt.py`, the unmanaged source set `emit --out-dir` writes, and
// the plan `build` commits into a managed output directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/artifact.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

// The text of `program.py` around the emitted program; `verb` is the command
// ("emit" or "build") the header names.
std::string python_program(std::string_view program_text, std::string_view verb);

// The runtime module every emitted program imports.
std::string_view python_runtime_text();

// Writes the source set (`program.py`, `quarn_py_rt.py` and the three
// notices) into `dir`, creating it and its missing parents. The five files
// are written to hidden siblings first and renamed over their names only
// when all of them are written, so a failure (a full disk, a read-only
// directory) leaves the files that were there as they were. Other files in
// the directory are left alone; a file of one of the five names that no
// earlier source set wrote, or a symbolic link there, is refused before
// anything is written. The error names what is in the way, or is the
// system's description.
std::optional<std::string> write_python_source_set(const std::filesystem::path& dir, std::string_view program_py);

// The plan of a Python build: `program.py` then `quarn_py_rt.py`.
Plan python_build_plan(std::string_view entry, syntax::LangVersion language, std::string_view program_py);

}  // namespace quarn::build
