// libFuzzer harness for the gzip member reader.
#include "codec_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::data;
  static constexpr uint8_t kEmptyLast[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  // check_reader gets the decompressor itself but a wrapped compressor, since the lambda first
  // unwraps the compressor's result with value().
  quarn::fuzz::check_reader(
      data, size, codec_gzip_decompress, [](ByteView b) { return codec_gzip_compress(b).value(); },
      STORED_BLOCK_MAX_BYTES, kEmptyLast, 8);
  return 0;
}
