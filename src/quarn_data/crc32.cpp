// CRC-32/ISO-HDLC, computed bit by bit: eight branch-free shift steps per byte.
#include "quarn_data/hash.h"

namespace quarn::data {

uint32_t crc32_iso_hdlc(ByteView data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFF;
}

}  // namespace quarn::data
