/*
 * Checks the Blowfish cipher against published single-block vectors, every key length from 1 to 24
 * bytes and a CBC vector with an initial value. It then checks the engine's buffer encryption:
 * only whole 8-byte blocks change, each buffer starts from a zero chain, and hooks can replace the
 * block cipher and the reset. EcbEncrypt builds a context from a hex key and encrypts one block in
 * place. It resets the context and decrypts the block again, so every vector is also checked as a
 * round trip.
 */
#include "engine/core/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/data_engine.h"

namespace gavrix {
namespace {

// Reads two hex digits per step; the i + 1 < size test drops an odd trailing digit, so "ABC" gives
// only {0xAB}.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Emits uppercase digits so results compare directly with the tables below; buf holds two digits
// plus the terminator snprintf writes.
std::string ToHex(std::span<const std::uint8_t> bytes) {
  std::string s;
  char buf[3];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

std::string EcbEncrypt(std::string_view key_hex, std::string_view plain_hex) {
  auto key = FromHex(key_hex);
  auto block = FromHex(plain_hex);
  TBlowfishContext ctx;
  BlowfishInit(ctx, key);
  BlowfishEncryptBlockCbc(ctx, block.data());  // zero chain: one CBC block is one ECB block
  std::string cipher = ToHex(block);
  // After encryption the context's chain holds the cipher block, so decryption only pairs with the
  // encryption once the context is reset to the state it started from.
  BlowfishReset(ctx);
  BlowfishDecryptBlockCbc(ctx, block.data());
  EXPECT_EQ(ToHex(block), plain_hex) << "decrypt of " << cipher;
  return cipher;
}

TEST(Blowfish, StandardKeyPlaintextTable) {
  struct Case {
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
  };
  // The key is streamed into the failure message so a failing row can be identified among the
  // twelve.
  for (const auto& c : cases) EXPECT_EQ(EcbEncrypt(c.key, c.plain), c.cipher) << c.key;
}

TEST(Blowfish, VariableKeyLengths) {
  const std::string_view key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
      "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
      "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
  // Each round uses the first len bytes of the key: len 3 takes "F0E1D2" and is compared with
  // expected[2].
  for (std::size_t len = 1; len <= 24; ++len)
    EXPECT_EQ(EcbEncrypt(key.substr(0, 2 * len), "FEDCBA9876543210"), expected[len - 1]) << len;
}

TEST(Blowfish, CbcWithAnInitialValue) {
  // The published CBC vector: 16-byte key, IV FEDCBA9876543210,
  // "7654321 Now is the time for " and a zero byte, zero-padded to 32 bytes.
  auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  TBlowfishContext ctx;
  BlowfishInit(ctx, key);
  auto iv = FromHex("FEDCBA9876543210");
  // The IV is written straight into the chain after BlowfishInit, so the first plaintext block is
  // XORed with it rather than with zeros.
  std::memcpy(ctx.CurrentChain, iv.data(), 8);
  // The literal fills 28 bytes plus its terminator; the remaining three bytes of the 32-byte array
  // are zero-initialized, giving four whole blocks.
  std::uint8_t data[32] = "7654321 Now is the time for ";
  // The context is not reset between blocks, so each block chains on the cipher block before it.
  for (int i = 0; i < 32; i += 8) BlowfishEncryptBlockCbc(ctx, data + i);
  EXPECT_EQ(ToHex(data), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
}

class CipherBuffers : public ::testing::Test {
 protected:
  // Each test gets a fresh engine and a cipher context keyed by the MD5 digest of "secret".
  void SetUp() override { ctx_ = TCipherContextHolder(engine_.CryptoInit(Md5("secret"))); }
  TDataEngine engine_;
  TCipherContextHolder ctx_;
};

TEST_F(CipherBuffers, TailBytesStayAndShortBuffersAreUntouched) {
  std::vector<std::uint8_t> buf(20);
  for (int i = 0; i < 20; ++i) buf[i] = std::uint8_t(i);
  auto original = buf;
  // 20 bytes hold two whole blocks, so bytes 0..15 are encrypted and the 4-byte tail is left as it
  // was.
  engine_.EncryptBuffer(ctx_.Data(), buf);
  EXPECT_NE(std::memcmp(buf.data(), original.data(), 16), 0);
  EXPECT_TRUE(std::equal(buf.begin() + 16, buf.end(), original.begin() + 16));
  engine_.DecryptBuffer(ctx_.Data(), buf);
  EXPECT_EQ(buf, original);

  // Seven bytes are less than one block, so nothing is encrypted.
  std::vector<std::uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  engine_.EncryptBuffer(ctx_.Data(), seven);
  EXPECT_EQ(seven, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CipherBuffers, EveryBufferStartsFromTheZeroChain) {
  // Equal inputs give equal outputs only if no chain state carries over from the first call into
  // the second.
  std::vector<std::uint8_t> a(32, 0x41), b(32, 0x41);
  engine_.EncryptBuffer(ctx_.Data(), a);
  engine_.EncryptBuffer(ctx_.Data(), b);
  EXPECT_EQ(a, b);

  // A change in the first block reaches every block of its buffer, none of the next.
  std::vector<std::uint8_t> c(32, 0x41), next1(16, 0x42), next2(16, 0x42);
  // c differs from d only in its first byte; CBC carries that change through all four blocks of c.
  // next1 and next2 still match because each buffer restarts from the zero chain.
  c[0] = 0x40;
  engine_.EncryptBuffer(ctx_.Data(), c);
  engine_.EncryptBuffer(ctx_.Data(), next1);
  std::vector<std::uint8_t> d(32, 0x41);
  engine_.EncryptBuffer(ctx_.Data(), d);
  engine_.EncryptBuffer(ctx_.Data(), next2);
  for (int blk = 0; blk < 4; ++blk)
    EXPECT_NE(std::memcmp(c.data() + 8 * blk, d.data() + 8 * blk, 8), 0) << blk;
  EXPECT_EQ(next1, next2);
}

TEST_F(CipherBuffers, HooksReplaceTheCipherAndTheChainIsResetAfterAFailure) {
  int resets = 0, blocks = 0;
  // The hook stands in for the block cipher and throws on the second of the three blocks in a
  // 24-byte buffer, so encryption fails midway.
  engine_.Hooks.EncryptBlock = [&](void*, std::uint8_t* block) {
    if (++blocks == 2) throw std::runtime_error("hook failed");
    block[0] ^= 0xFF;
  };
  engine_.Hooks.CryptoReset = [&](void*) { ++resets; };
  std::vector<std::uint8_t> buf(24, 0);
  EXPECT_THROW(engine_.EncryptBuffer(ctx_.Data(), buf), std::runtime_error);
  // The reset hook still ran once although the encryption threw.
  EXPECT_EQ(resets, 1);
  std::vector<std::uint8_t> empty(5, 0);
  engine_.EncryptBuffer(ctx_.Data(), empty);  // no whole block: still a reset
  EXPECT_EQ(resets, 2);
}

}  // namespace
}  // namespace gavrix
