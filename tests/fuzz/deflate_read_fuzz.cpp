// libFuzzer harness for the stored-block DEFLATE reader.
#include "codec_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::data;
  static constexpr uint8_t kEmptyLast[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  // No trailer is passed, so the re-encoding comparison is skipped only when kEmptyLast matches
  // the input's very last five bytes.
  quarn::fuzz::check_reader(data, size, codec_deflate_decompress, deflate_stored, STORED_BLOCK_MAX_BYTES, kEmptyLast);
  return 0;
}
