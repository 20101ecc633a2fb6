// A command-line face of the codecs for the cross-checks against outside
// tools (codec_cross_check.py): `codec_tool MODE IN OUT [MODE IN OUT]...`
// writes each result to OUT, or the refusal's message to OUT.err.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "quarn_data/codec.h"

namespace {

using namespace quarn::data;

// Runs a batch of codec operations on whole files held in memory. main takes the arguments in
// groups of three, reads the input, lets run choose the codec by mode name, and writes the outcome
// before starting the next group. A refusal by a codec goes to the .err file and does not stop the
// batch, whereas an unknown mode ends it with status 2.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The return value only says whether the mode is known; a codec's refusal is carried in `out` with
// a return of true.
bool run(const std::string& mode, ByteView in, CodecResult& out) {
  if (mode == "gzip") out = codec_gzip_compress(in);
  else if (mode == "gunzip") out = codec_gzip_decompress(in);
  else if (mode == "deflate") out = codec_deflate_compress(in);
  else if (mode == "inflate") out = codec_deflate_decompress(in);
  else if (mode == "deflate-fixed") out = codec_deflate_fixed_compress(in);
  else if (mode == "zlib-fixed") out = codec_zlib_fixed_compress(in);
  else if (mode == "zstd") out = CodecResult::ok(zstd_compress(in));
  else if (mode == "unzstd") out = codec_zstd_decompress(in);
  else if (mode == "rs") out = codec_reed_solomon_255_223_protect(in);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // argc includes the program name, so two groups give 7, and 7 - 1 divides by 3.
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::cerr << "usage: codec_tool gzip|gunzip|deflate|inflate|deflate-fixed|zlib-fixed|zstd|unzstd|rs IN OUT ...\n";
    return 2;
  }
  for (int i = 1; i + 2 < argc; i += 3) {
    const std::string data = read_file(argv[i + 1]);
    CodecResult out = CodecResult::err("");
    if (!run(argv[i], as_bytes(data), out)) {
      std::cerr << "unknown mode " << argv[i] << "\n";
      return 2;
    }
    if (out) write_file(argv[i + 2], as_text(out.value()));
    else write_file(std::string(argv[i + 2]) + ".err", out.error());
  }
  return 0;
}
