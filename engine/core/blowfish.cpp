/*
 * Blowfish block encryption and decryption, key schedule and CBC steps over a TBlowfishContext.
 * BlowfishInit must fill the context before any block function uses it. The CBC steps carry
 * CurrentChain from one 8-byte block to the next, so the blocks of one buffer must go through in
 * order. BlowfishReset sets the chain back to InitialChain before the next buffer.
 */
#include "engine/core/blowfish.h"

#include <cstring>

namespace gavrix {
namespace {

#include "engine/core/blowfish_tables.inc"

// Splits x into four bytes, high byte first, each indexing one S-box; the additions wrap modulo
// 2^32.
inline std::uint32_t F(const TBlowfishContext& c, std::uint32_t x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) + c.S[3][x & 0xFF];
}

// Big-endian halves keep the stored cipher bytes the same on any host byte order.
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

}  // namespace

void BlowfishEncrypt(const TBlowfishContext& ctx, std::uint32_t& l, std::uint32_t& r) noexcept {
  std::uint32_t L = l, R = r;
  // Each pass does two rounds, so eight passes use P[0..15]; P[16] and P[17] whiten the output,
  // and returning R as l undoes the last swap.
  for (int i = 0; i < 16; i += 2) {
    L ^= ctx.P[i];
    R ^= F(ctx, L);
    R ^= ctx.P[i + 1];
    L ^= F(ctx, R);
  }
  L ^= ctx.P[16];
  R ^= ctx.P[17];
  l = R;
  r = L;
}

void BlowfishDecrypt(const TBlowfishContext& ctx, std::uint32_t& l, std::uint32_t& r) noexcept {
  std::uint32_t L = l, R = r;
  // Runs the P entries in reverse, P[17] down to P[2], then P[1] and P[0], which inverts
  // BlowfishEncrypt.
  for (int i = 17; i > 1; i -= 2) {
    L ^= ctx.P[i];
    R ^= F(ctx, L);
    R ^= ctx.P[i - 1];
    L ^= F(ctx, R);
  }
  L ^= ctx.P[1];
  R ^= ctx.P[0];
  l = R;
  r = L;
}

void BlowfishInit(TBlowfishContext& ctx, std::span<const std::uint8_t> key) noexcept {
  std::memset(ctx.InitialChain, 0, sizeof ctx.InitialChain);
  std::memset(ctx.CurrentChain, 0, sizeof ctx.CurrentChain);
  std::memcpy(ctx.P, kInitP, sizeof ctx.P);
  std::memcpy(ctx.S[0], kInitS0, sizeof ctx.S[0]);
  std::memcpy(ctx.S[1], kInitS1, sizeof ctx.S[1]);
  std::memcpy(ctx.S[2], kInitS2, sizeof ctx.S[2]);
  std::memcpy(ctx.S[3], kInitS3, sizeof ctx.S[3]);
  // Key bytes repeat cyclically: a 3-byte key abc gives the words abca, bcab, cabc, and so on.
  if (!key.empty()) {
    std::size_t j = 0;
    for (int i = 0; i < 18; ++i) {
      std::uint32_t word = 0;
      for (int k = 0; k < 4; ++k) {
        word = (word << 8) | key[j];
        j = (j + 1) % key.size();
      }
      ctx.P[i] ^= word;
    }
  }
  // The zero block is encrypted repeatedly, and each result overwrites the next two P then S
  // entries. Later encryptions therefore already use the updated entries: 9 encryptions for P,
  // then 512 for the S-boxes.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncrypt(ctx, l, r);
    ctx.P[i] = l;
    ctx.P[i + 1] = r;
  }
  for (auto& box : ctx.S) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncrypt(ctx, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BlowfishEncryptBlockCbc(TBlowfishContext& ctx, std::uint8_t* block) noexcept {
  for (int i = 0; i < 8; ++i) block[i] ^= ctx.CurrentChain[i];
  std::uint32_t l = LoadBe32(block), r = LoadBe32(block + 4);
  BlowfishEncrypt(ctx, l, r);
  StoreBe32(block, l);
  StoreBe32(block + 4, r);
  std::memcpy(ctx.CurrentChain, block, 8);
}

void BlowfishDecryptBlockCbc(TBlowfishContext& ctx, std::uint8_t* block) noexcept {
  // The ciphertext is saved before the in-place decryption because it becomes the chain for the
  // next block.
  std::uint8_t cipher[8];
  std::memcpy(cipher, block, 8);
  std::uint32_t l = LoadBe32(block), r = LoadBe32(block + 4);
  BlowfishDecrypt(ctx, l, r);
  StoreBe32(block, l);
  StoreBe32(block + 4, r);
  for (int i = 0; i < 8; ++i) block[i] ^= ctx.CurrentChain[i];
  std::memcpy(ctx.CurrentChain, cipher, 8);
}

void BlowfishReset(TBlowfishContext& ctx) noexcept {
  std::memcpy(ctx.CurrentChain, ctx.InitialChain, 8);
}

}  // namespace gavrix
