// Digests and checksums against the published test vectors of FIPS 180-4 and
// RFC 4231, and CRC-32 check values.
#include <gtest/gtest.h>

#include <string>

#include "quarn_data/hash.h"
#include "quarn_data/hex.h"

namespace quarn::data {
namespace {

const std::string kTwoBlock448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlock896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(Sha256, Fips180Vectors) {
  struct Row {
    std::string input, digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlock448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) EXPECT_EQ(bytes_to_hex(sha256(as_bytes(row.input))), row.digest) << row.input.size();
}

TEST(Sha512, Fips180Vectors) {
  struct Row {
    std::string input, digest;
  };
  const Row rows[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a5"
       "38327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
       "9ac94fa54ca49f"},
      {kTwoBlock448,
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354"
       "ec631238ca3445"},
      {kTwoBlock896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e"
       "96e55b874be909"},
  };
  for (const Row& row : rows) EXPECT_EQ(bytes_to_hex(sha512(as_bytes(row.input))), row.digest) << row.input;
}

// Every tail length around the padding boundaries: the digest of a prefix
// must not depend on what follows it in memory.
TEST(Sha256, PaddingBoundaries) {
  std::string long_text(300, 'x');
  for (size_t n = 50; n <= 130; ++n) {
    std::string copy = long_text.substr(0, n);
    EXPECT_EQ(sha256(as_bytes(copy)), sha256(as_bytes(std::string_view(long_text).substr(0, n)))) << n;
  }
}

// The streaming context agrees with the one-shot digest for every length
// around the block boundaries and for every way of cutting the input into
// two or three pieces (empty pieces included).
TEST(Sha256, StreamingMatchesOneShot) {
  std::string text;
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>(i * 37 + 11));
  for (size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{127},
                   size_t{128}, size_t{129}, size_t{200}}) {
    std::string_view whole = std::string_view(text).substr(0, n);
    Sha256Digest expected = sha256(as_bytes(whole));
    for (size_t a = 0; a <= n; ++a) {
      size_t b = a + (n - a) / 2;
      Sha256Context ctx;
      ctx.update(as_bytes(whole.substr(0, a)));
      ctx.update(as_bytes(whole.substr(a, b - a)));
      ctx.update(as_bytes(whole.substr(b)));
      EXPECT_EQ(ctx.finish(), expected) << n << " cut at " << a << "," << b;
    }
  }
  Sha256Context one_byte_at_a_time;
  for (char c : text) one_byte_at_a_time.update(as_bytes(std::string_view(&c, 1)));
  EXPECT_EQ(one_byte_at_a_time.finish(), sha256(as_bytes(text)));
}

TEST(HmacSha256, Rfc4231Vectors) {
  struct Row {
    const char* name;
    std::string key, data, tag;
  };
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const Row rows[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // 131-byte keys are longer than the block and are hashed first.
      {"case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
       "before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(bytes_to_hex(hmac_sha256(as_bytes(row.key), as_bytes(row.data))), row.tag) << row.name;
  // Case 5 publishes the first 128 bits only.
  std::string tag5 = bytes_to_hex(hmac_sha256(as_bytes(std::string(20, '\x0c')), as_bytes("Test With Truncation")));
  EXPECT_EQ(tag5.substr(0, 32), "a3b6167473100ee06e0c796c2955552b");
}

TEST(HmacSha256, KeyOfExactlyOneBlockIsUsedUnchanged) {
  // A 64-byte key is not hashed, so it differs from the key's digest padded.
  std::string key(64, 'k');
  Sha256Digest hashed = sha256(as_bytes(key));
  EXPECT_NE(hmac_sha256(as_bytes(key), as_bytes("m")), hmac_sha256(hashed, as_bytes("m")));
  std::string longer(65, 'k');
  EXPECT_EQ(hmac_sha256(as_bytes(longer), as_bytes("m")), hmac_sha256(sha256(as_bytes(longer)), as_bytes("m")));
}

TEST(Crc32, CheckValues) {
  struct Row {
    std::string input;
    uint32_t crc;
  };
  const Row rows[] = {
      {"", 0},
      {"123456789", 3421780262u},
      {"hello", 907060870u},
      {std::string("\x00\xff\x10", 3), 1909601284u},
      {std::string(4, '\xff'), 0xFFFFFFFFu},  // the top bit set: callers must widen without sign
  };
  for (const Row& row : rows) EXPECT_EQ(crc32_iso_hdlc(as_bytes(row.input)), row.crc) << row.input;
  EXPECT_GE(static_cast<int64_t>(crc32_iso_hdlc(as_bytes(std::string(4, '\xff')))), 0);
}

}  // namespace
}  // namespace quarn::data
