// The host of real runs: printed lines and deferred-action errors on the
// process's standard streams, a monotonic clock, standard input read once,
// and files, optionally confined to the roots a package grants. `quarn run`
// hands it to the interpreter and generated programs link it, so both
// engines perform effects alike. It depends on the value core only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_host_native/paths.h"
#include "quarn_host_native/standard_streams.h"
#include "quarn_value/call.h"
#include "quarn_value/extern_replay.h"

namespace quarn::host_native {

struct CanonicalRoots;  // file_access.h

// The file capabilities of a package: paths lexically under a read root may
// be read, under a write root written; everything is normalised under `base`.
struct FsCaps {
  std::string base;
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
};

class NativeHost final : public value::Host {
 public:
  // Unconfined: every path may be read and written; relative paths resolve
  // against the current directory.
  explicit NativeHost(StdFds fds = {});
  // Confined to the read and write roots, each normalised under `base`.
  static NativeHost with_fs_capabilities(std::string_view base, const std::vector<std::string>& read_roots,
                                         const std::vector<std::string>& write_roots, StdFds fds = {});
  // Extern calls are answered from `store` from now on.
  NativeHost&& with_extern_replay(value::ExternReplayStore store) &&;

  NativeHost(NativeHost&&) = default;
  ~NativeHost() override;

  void print(std::string_view line) override;
  value::Expected<value::ResourceId, std::string> open(std::string_view path) override;
  value::Expected<std::string, std::string> read(value::ResourceId handle) override;
  value::Expected<void, std::string> write(value::ResourceId handle, std::string_view s) override;
  void close(value::ResourceId handle) override;
  uint64_t now_millis() override;
  void defer_error(std::string_view rendered) override;
  value::Expected<std::string, std::string> input() override;
  value::Expected<std::vector<uint8_t>, std::string> read_bytes(std::string_view path) override;
  value::Expected<void, std::string> write_bytes(std::string_view path, std::span<const uint8_t> bytes) override;
  value::Expected<std::vector<value::HostDirEntry>, std::string> list_dir(std::string_view path) override;
  value::Expected<value::Value, std::string> extern_call(std::string_view module, std::string_view function,
                                                         std::vector<value::Value> args) override;

  // Writes out the printed lines still buffered (before the driver writes
  // to standard error itself).
  void flush() { streams_->flush_out(); }
  // Some printed line could not be written (a closed pipe, a full disk);
  // the program was never told, the driver reports it.
  bool output_failed() const { return streams_->out_failed(); }

 private:
  struct OpenFile {
    std::string shown;   // the path as the program gave it
    std::string target;  // the normalised path the operations use
    bool read_allowed = false;
    bool write_allowed = false;
    bool closed = false;
  };
  // The normalised target of a program path with what it may do, or the
  // refusal when it lies under no root.
  struct Resolved {
    std::string target;
    bool read_allowed = true;
    bool write_allowed = true;
  };
  value::Expected<Resolved, std::string> resolve_open(std::string_view path) const;
  // The entry of an issued, open resource that allows the operation.
  value::Expected<const OpenFile*, std::string> usable(value::ResourceId handle, bool writing) const;
  // The canonical form of one root list, checked at the time of the
  // operation; nothing when the host is unconfined.
  std::optional<CanonicalRoots> confined_to(std::vector<std::string> FsCaps::*roots) const;

  uint64_t start_ns_ = 0;
  std::optional<FsCaps> caps_;
  uint64_t next_ = 0;
  std::map<uint64_t, OpenFile> files_;
  std::unique_ptr<StandardStreams> streams_;
  value::ExternReplayStore extern_replay_ = value::ExternReplayStore::empty();
};

}  // namespace quarn::host_native
