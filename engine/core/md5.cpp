/*
 * Computes MD5 digests incrementally. Update feeds bytes through a 64-byte staging buffer, and
 * each full block goes to Transform, which mixes it into the four-word state. Final appends the
 * padding and the bit length through Update itself, then writes out the state as the digest.
 * bytes_ is the only length record: it picks the buffer offset and the padding length. The
 * one-shot Md5 functions create, update and finish a fresh object.
 */
#include "engine/core/md5.h"

#include <cstring>

namespace gavrix {
namespace {

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr std::uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n always comes from kShift, whose values lie between 4 and 23, so the right shift by 32 - n
// never reaches 32.
inline std::uint32_t Rotl(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Reads the word as little-endian whatever the host byte order is, as the algorithm requires.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// One step of round r (0..3) on message word g: a := b + rotl(a + f + m[g] + K[i], s[i]).
#define MD5_STEP(f, a, b, c, d, i, g) \
  a = b + Rotl(a + (f) + m[g] + kSine[i], kShift[i])

}  // namespace

// Zeroing bytes_ restarts both the buffer offset and the bit count that Final pads with.
void TMd5::Reset() noexcept {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bytes_ = 0;
}

// Mixes one 64-byte block into state_. The working copies a..d are added back at the end, so
// state_ changes only after all 64 steps.
void TMd5::Transform(const std::uint8_t* block) noexcept {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Rounds are unrolled by four so that the variable rotation is static.
  for (int i = 0; i < 16; i += 4) {
    // Each call writes the next variable in the order a, d, c, b, so four calls complete one
    // rotation of the roles. Round one takes the message words in order.
    MD5_STEP((b & c) | (~b & d), a, b, c, d, i, i);
    MD5_STEP((a & b) | (~a & c), d, a, b, c, i + 1, i + 1);
    MD5_STEP((d & a) | (~d & b), c, d, a, b, i + 2, i + 2);
    MD5_STEP((c & d) | (~c & a), b, c, d, a, i + 3, i + 3);
  }
  for (int i = 16; i < 32; i += 4) {
    // Round two visits word (5i + 1) mod 16: for example, i = 16 gives 81 & 15 = 1, and i = 17
    // gives 86 & 15 = 6.
    MD5_STEP((b & d) | (c & ~d), a, b, c, d, i, (5 * i + 1) & 15);
    MD5_STEP((a & c) | (b & ~c), d, a, b, c, i + 1, (5 * (i + 1) + 1) & 15);
    MD5_STEP((d & b) | (a & ~b), c, d, a, b, i + 2, (5 * (i + 2) + 1) & 15);
    MD5_STEP((c & a) | (d & ~a), b, c, d, a, i + 3, (5 * (i + 3) + 1) & 15);
  }
  for (int i = 32; i < 48; i += 4) {
    // Round three visits word (3i + 5) mod 16: i = 32 gives 101 & 15 = 5.
    MD5_STEP(b ^ c ^ d, a, b, c, d, i, (3 * i + 5) & 15);
    MD5_STEP(a ^ b ^ c, d, a, b, c, i + 1, (3 * (i + 1) + 5) & 15);
    MD5_STEP(d ^ a ^ b, c, d, a, b, i + 2, (3 * (i + 2) + 5) & 15);
    MD5_STEP(c ^ d ^ a, b, c, d, a, i + 3, (3 * (i + 3) + 5) & 15);
  }
  for (int i = 48; i < 64; i += 4) {
    // Round four visits word 7i mod 16: i = 48 gives 0, and i = 49 gives 343 & 15 = 7.
    MD5_STEP(c ^ (b | ~d), a, b, c, d, i, (7 * i) & 15);
    MD5_STEP(b ^ (a | ~c), d, a, b, c, i + 1, (7 * (i + 1)) & 15);
    MD5_STEP(a ^ (d | ~b), c, d, a, b, i + 2, (7 * (i + 2)) & 15);
    MD5_STEP(d ^ (c | ~a), b, c, d, a, i + 3, (7 * (i + 3)) & 15);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

#undef MD5_STEP

// Fills a partly used buffer first, then hashes whole blocks straight from the input, and keeps
// the remainder. For example, with used = 60 and n = 10, it copies 4 bytes, transforms the buffer,
// and stores the last 6 bytes at the start of the buffer.
void TMd5::Update(std::span<const std::uint8_t> data) noexcept {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // The offset is taken before bytes_ grows, so it reflects the data already buffered.
  std::size_t used = bytes_ & 63;
  bytes_ += n;
  if (used) {
    std::size_t take = 64 - used;
    if (n < take) {
      if (n) std::memcpy(buffer_ + used, p, n);
      return;
    }
    std::memcpy(buffer_ + used, p, take);
    Transform(buffer_);
    p += take;
    n -= take;
  }
  for (; n >= 64; p += 64, n -= 64) Transform(p);
  if (n) std::memcpy(buffer_, p, n);
}

void TMd5::Update(std::string_view text) noexcept {
  Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Padding always ends exactly on a block boundary. With used = 20, pad_len is 36, and 20 + 36 + 8
// = 64. With used = 60, pad_len is 60, and 60 + 60 + 8 = 128, which spills into a second block.
// Because the padding passes through Update, bytes_ grows, so the object is spent afterwards.
TDigest TMd5::Final() noexcept {
  // Pad with 0x80, zeros to 56 mod 64, then the 64-bit little-endian bit count.
  std::uint64_t bits = bytes_ * 8;
  std::uint8_t pad[72] = {0x80};
  std::size_t used = bytes_ & 63;
  std::size_t pad_len = (used < 56) ? 56 - used : 120 - used;
  // The bit count was captured before the padding grows bytes_, so it counts only the message.
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = std::uint8_t(bits >> (8 * i));
  Update(std::span<const std::uint8_t>(pad, pad_len + 8));
  TDigest out;
  // Each state word is written low byte first, which gives the 16-byte digest.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(state_[i] >> (8 * j));
  return out;
}

TDigest Md5(std::span<const std::uint8_t> data) noexcept {
  TMd5 md5;
  md5.Update(data);
  return md5.Final();
}

TDigest Md5(std::string_view text) noexcept {
  TMd5 md5;
  md5.Update(text);
  return md5.Final();
}

}  // namespace gavrix
