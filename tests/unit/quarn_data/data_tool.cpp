// A small command-line face of the data library for the cross-checks against
// outside tools (cross_check.py): `data_tool MODE FILE [FILE]` writes the
// result to standard output.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "quarn_data/base64.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"

namespace {

// Applies one operation to a file read whole in binary mode. Digests, the checksum and the
// encoders print text with a newline, while the two decoders go through emit, which writes the raw
// bytes with nothing added. Status 1 means the decoder refused the input, and 2 means wrong usage.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

int emit(const quarn::data::Result<quarn::data::ByteVec, std::string>& decoded) {
  if (!decoded) {
    std::cerr << decoded.error() << "\n";
    return 1;
  }
  std::cout << quarn::data::as_text(decoded.value());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarn::data;
  if (argc < 3) {
    std::cerr << "usage: data_tool sha256|sha512|crc32|hex|base64|unhex|unbase64|hmac FILE [MESSAGE-FILE]\n";
    return 2;
  }
  std::string mode = argv[1];
  std::string data = read_file(argv[2]);
  // Decoders get the file as it stands, so a final newline after `Zg==` makes it five characters
  // and is refused. For hmac the first file is the key and the second the message; without the
  // second, the chain falls through to status 2.
  if (mode == "sha256") std::cout << bytes_to_hex(sha256(as_bytes(data))) << "\n";
  else if (mode == "sha512") std::cout << bytes_to_hex(sha512(as_bytes(data))) << "\n";
  else if (mode == "crc32") std::cout << crc32_iso_hdlc(as_bytes(data)) << "\n";
  else if (mode == "hex") std::cout << bytes_to_hex(as_bytes(data)) << "\n";
  else if (mode == "base64") std::cout << base64_encode(as_bytes(data)) << "\n";
  else if (mode == "unhex") return emit(hex_decode(data));
  else if (mode == "unbase64") return emit(base64_decode(data));
  else if (mode == "hmac" && argc == 4)
    std::cout << bytes_to_hex(hmac_sha256(as_bytes(data), as_bytes(read_file(argv[3])))) << "\n";
  else return 2;
  return 0;
}
