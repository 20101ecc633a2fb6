// The toolchain's own build inputs as observation bundles record them: the
// digest of every compiler source file and of every runtime package that
// generated programs carry, with the fixed digests that identify the build.
// The table is written at build time by tools/provenance/build_inputs.py.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::kernel {

struct SourceFileDigest {
  std::string_view path;  // relative to the source tree, "/"-separated
  uint64_t byte_length = 0;
  std::string_view sha256;
};

struct VendorPackageDigest {
  std::string_view identity;  // name "-" version
  uint64_t file_count = 0;
  std::string_view sha256;
};

struct BuildInputs {
  std::string_view build_profile;
  std::string_view build_target;
  std::string_view bootstrap_profile_sha256;
  std::string_view cargo_lock_sha256;
  std::string_view compiler_source_set_id;
  std::string_view rust_toolchain_sha256;
  std::string_view vendor_set_id;
  std::span<const SourceFileDigest> compiler_source_files;   // ascending by path
  std::span<const VendorPackageDigest> vendor_packages;      // ascending by identity
};

const BuildInputs& built_in_build_inputs();

}  // namespace quarn::kernel
