// The deterministic host of `quarn test`: nothing reaches the real world.
// Printed lines and deferred-action errors are captured, files live in an
// in-memory map the caller seeds, the clock is virtual and the input is a
// text the caller sets. The caller reads the captured state afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/extern_replay.h"

namespace quarn::interp {

// What the test host keeps of the program's printed lines (their bytes and
// line feeds): a program that prints without end is stopped once it passes
// this, instead of filling memory.
inline constexpr size_t MAX_TEST_OUTPUT_BYTES = size_t{16} << 20;

class TestHost final : public value::Host {
 public:
  TestHost() = default;
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  ~TestHost() override;

  // ---- Set-up and inspection.
  void add_file(std::string_view path, std::string_view contents) { files_[std::string(path)] = contents; }
  void set_input(std::string text) { input_ = std::move(text); }
  void set_tick_per_poll(uint64_t ms) { tick_ = ms; }
  void set_extern_replay(value::ExternReplayStore store) { extern_replay_ = std::move(store); }
  const std::vector<std::string>& stdout_lines() const { return printed_; }
  // Whether the program printed past MAX_TEST_OUTPUT_BYTES: the lines from
  // there on were not kept, and the run was asked to stop.
  bool output_cut() const { return cut_; }
  const std::vector<std::string>& defer_errors() const { return defer_errors_; }
  // Path → the stored bytes, exactly as written (not necessarily UTF-8).
  const std::map<std::string, std::string>& files() const { return files_; }

  // ---- The host operations.
  void print(std::string_view line) override;
  value::Expected<value::ResourceId, std::string> open(std::string_view path) override;
  value::Expected<std::string, std::string> read(value::ResourceId handle) override;
  value::Expected<void, std::string> write(value::ResourceId handle, std::string_view s) override;
  void close(value::ResourceId handle) override;
  uint64_t now_millis() override;
  void defer_error(std::string_view rendered) override { defer_errors_.emplace_back(rendered); }
  value::Expected<std::string, std::string> input() override { return input_; }
  value::Expected<std::vector<uint8_t>, std::string> read_bytes(std::string_view path) override;
  value::Expected<void, std::string> write_bytes(std::string_view path, std::span<const uint8_t> bytes) override;
  value::Expected<std::vector<value::HostDirEntry>, std::string> list_dir(std::string_view path) override;
  value::Expected<value::Value, std::string> extern_call(std::string_view module, std::string_view function,
                                                         std::vector<value::Value> args) override;

 private:
  struct Resource {
    std::string path;
    bool closed = false;
  };
  std::vector<std::string> printed_;
  size_t printed_bytes_ = 0;
  bool cut_ = false;
  std::vector<std::string> defer_errors_;
  std::string input_;
  value::ExternReplayStore extern_replay_ = value::ExternReplayStore::empty();
  std::map<std::string, std::string> files_;
  std::map<uint64_t, Resource> open_;
  uint64_t last_ = 0;
  uint64_t clock_ = 0;
  uint64_t tick_ = 0;
};

}  // namespace quarn::interp
