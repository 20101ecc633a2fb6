// `quarn emit`: the front end's module text on standard output, or a
// self-contained crate in the out-dir.
#include "quarn_cli/emit_command.h"

#include <cstring>
#include <memory>

#include "quarn_build/native_build.h"
#include "quarn_build/process.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"

namespace quarn::cli {

using namespace driver;

namespace {

// Standard output takes the pieces through one buffer: most are a few
// bytes to a few kilobytes, and a write call each would cost more than the
// copy.
class PieceWriter {
 public:
  void operator()(std::string_view piece) {
    if (piece.size() >= kBuffer) {
      flush();
      write_out(piece);
      return;
    }
    if (piece.size() > kBuffer - used_) flush();
    std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  void flush() {
    write_out(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kBuffer = size_t{1} << 16;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
  size_t used_ = 0;
};

// `emit` once the module text exists: the text on standard output, or the
// crate with its lockfile in the out-dir.
int print_module(ModuleOut&& module, const std::optional<std::string>& out_dir,
                 const std::optional<build::PackageRuntime>& package) {
  if (const int* status = std::get_if<int>(&module)) return *status;
  if (!out_dir) {
    if (const auto* pieces = std::get_if<emit::ModuleText>(&module)) {
      PieceWriter writer;
      pieces->for_each_piece(writer);
      writer.flush();
    } else {
      write_out(std::get<std::string>(module));
    }
    return 0;
  }
  if (out_dir->empty()) {
    report_error("`--out-dir` requires a directory path, not an empty text");
    return 1;
  }
  const std::string text = std::get<std::string>(flat(std::move(module)));
  if (std::optional<std::string> error =
          build::write_locked_crate(*out_dir, text, package, build::process_environment())) {
    report_error(*error);
    return build::status_after_stop(1);
  }
  report_error("wrote a self-contained crate to `" + *out_dir +
               "` (vendored runtime + Cargo.lock; build with `cd " + *out_dir +
               " && cargo build --offline --locked`)");
  return 0;
}

}  // namespace

int emit_entry(std::string_view entry, const std::optional<std::string>& root,
               const std::optional<std::string>& out_dir, syntax::LangVersion language, const FrontEndFlags& flags) {
  return print_module(resolve_and_lower_text(entry, root, language, "emit", flags, "rust"), out_dir, std::nullopt);
}

int emit_package_target(const PackageTarget& package, const std::optional<std::string>& out_dir,
                        const FrontEndFlags& flags) {
  return print_module(resolve_and_lower_package_text(package, flags, "emit", "rust"), out_dir,
                      package_runtime(package));
}

}  // namespace quarn::cli
