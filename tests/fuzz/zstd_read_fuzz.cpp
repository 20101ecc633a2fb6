// libFuzzer harness for the Zstandard frame reader.
#include "codec_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::data;
  static constexpr uint8_t kEmptyLast[3] = {0x01, 0x00, 0x00};
  quarn::fuzz::check_reader(data, size, codec_zstd_decompress, zstd_compress, ZSTD_BLOCK_MAX, kEmptyLast);
  return 0;
}
