// Blowfish block cipher (64-bit blocks, 16 rounds) in CBC mode.
//
// Context layout, 4184 bytes, opaque outside the cipher:
//
//   offset  size  content
//   0       8     initial chaining value (always zero)
//   8       8     current chaining value: the last cipher block of the buffer
//                 in progress; equal to the initial value between buffers
//   16      4096  S-boxes, 4 x 256 native-endian 32-bit words
//   4112    72    P-array, 18 native-endian 32-bit words
//
// Blocks are read as two big-endian 32-bit halves. Every buffer is an
// independent CBC message starting from the zero chaining value: the buffer
// operations restore it when they finish, also when they fail. A context
// holds the running chaining value, so one buffer operation on a context must
// finish before another starts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gavrix {

struct TBlowfishContext {
  std::uint8_t InitialChain[8];
  std::uint8_t CurrentChain[8];
  std::uint32_t S[4][256];
  std::uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184);
static_assert(offsetof(TBlowfishContext, S) == 16);
static_assert(offsetof(TBlowfishContext, P) == 4112);

inline constexpr std::int32_t kBlowfishContextSize = sizeof(TBlowfishContext);
inline constexpr std::size_t kCipherBlockSize = 8;

// Standard tables and the key schedule (key of 1..56 bytes); chaining values zeroed.
void BlowfishInit(TBlowfishContext& ctx, std::span<const std::uint8_t> key) noexcept;

// Raw ECB block functions on two 32-bit halves.
void BlowfishEncrypt(const TBlowfishContext& ctx, std::uint32_t& l, std::uint32_t& r) noexcept;
void BlowfishDecrypt(const TBlowfishContext& ctx, std::uint32_t& l, std::uint32_t& r) noexcept;

// CBC steps on one 8-byte block, in place.
//   encrypt: block := E(block XOR chain); chain := block
//   decrypt: c := block; block := D(block) XOR chain; chain := c
void BlowfishEncryptBlockCbc(TBlowfishContext& ctx, std::uint8_t* block) noexcept;
void BlowfishDecryptBlockCbc(TBlowfishContext& ctx, std::uint8_t* block) noexcept;
// chain := initial chaining value
void BlowfishReset(TBlowfishContext& ctx) noexcept;

}  // namespace gavrix
