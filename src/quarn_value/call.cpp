// The run context and the default operations of a host.
#include "quarn_value/call.h"

#include <string>

namespace quarn::value {

// Builds the record a run shares, with its depth at 0, and gives hosts their fallback operations.
// Reading bytes is composed from the host's own open, read and close; writing bytes, listing a
// directory and extern calls answer an error text.
RtCx RtCx::create(std::shared_ptr<Host> host) {
  auto state = Rc<State>::make();
  state->host = std::move(host);
  return RtCx(std::move(state));
}

Expected<std::vector<uint8_t>, std::string> Host::read_bytes(std::string_view path) {
  auto handle = open(path);
  if (!handle) return unexpected(std::move(handle).error());
  auto text = read(*handle);
  // Closing comes before the result is examined, so a failed read does not leave the handle open.
  close(*handle);
  if (!text) return unexpected(std::move(text).error());
  return std::vector<uint8_t>(text->begin(), text->end());
}

Expected<void, std::string> Host::write_bytes(std::string_view, std::span<const uint8_t>) {
  return unexpected(std::string("FS.writeBytes is not supported by this host"));
}

Expected<std::vector<HostDirEntry>, std::string> Host::list_dir(std::string_view) {
  return unexpected(std::string("FS.list is not supported by this host"));
}

Expected<Value, std::string> Host::extern_call(std::string_view module, std::string_view function,
                                               std::vector<Value>) {
  return unexpected("extern replay for `" + std::string(module) + "." + std::string(function) +
                    "` is not available on this host");
}

}  // namespace quarn::value
