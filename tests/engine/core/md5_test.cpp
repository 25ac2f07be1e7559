/*
 * Checks one-shot Md5 against the standard test strings, and that TMd5 fed in two pieces gives the
 * one-shot digest for lengths and split points around the padding boundaries.
 */
#include "engine/core/md5.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"

#include <vector>

namespace gavrix {
namespace {

using test::Hex;

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(Hex(Md5(text)), hex) << '"' << text << '"';
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
  // Split points around the 56- and 64-byte padding boundaries.
  std::vector<std::uint8_t> data(1000);
  // Bytes i * 7 + 3 wrap at 256, giving varied but repeatable data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 3);
  // At 55 bytes the length still fits in the final block; at 56 padding needs a second block. 63,
  // 64 and 65 straddle a whole block.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::span<const std::uint8_t> all(data.data(), len);
    TDigest whole = Md5(all);
    // Split 0 sends an empty first update and len - 1 leaves a single byte for the second.
    for (std::size_t split : {std::size_t(0), std::size_t(1), len / 2, len - 1}) {
      TMd5 md5;
      md5.Update(all.first(split));
      md5.Update(all.subspan(split));
      EXPECT_EQ(md5.Final(), whole) << len << "/" << split;
    }
  }
}

}  // namespace
}  // namespace gavrix
