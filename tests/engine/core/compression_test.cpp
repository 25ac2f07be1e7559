/*
 * Exercises the engine's Compress and Decompress. Covers round trips over sizes and levels, the
 * zlib stream header, and the mapping of corrupt, truncated or oversized streams to
 * GAVRIX_UNCOMPRESS. Also covers reuse of each thread's zlib streams and hooks that replace or
 * fail compression. TextLike gives deterministic, compressible input for a given seed.
 */
#include "engine/core/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engine/core/data_engine.h"
#include "tests/support/raised.h"

namespace gavrix {
namespace {

using test::CodeOf;

// Draws from a ten-symbol alphabet, so the data compresses well; seeding with n makes each size's
// input repeatable.
std::vector<std::uint8_t> TextLike(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = "abcdefgh \n"[rng() % 10];
  return v;
}

TEST(Compression, RoundTripsAtEveryLevelAndSize) {
  TDataEngine engine;
  // Sizes around the 65536-byte decompression step, incompressible data
  // (which makes deflate grow its output) and the empty input.
  for (std::size_t n : {0u, 1u, 255u, 65535u, 65536u, 65537u, 300000u}) {
    auto data = TextLike(n, std::uint32_t(n));
    for (std::uint8_t level : {1, 6, 9}) {
      auto packed = engine.Compress(data, level);
      EXPECT_EQ(engine.Decompress(packed), data) << n << " at " << int(level);
    }
  }
  // Random bytes do not compress, so deflate output must be larger than the input yet still
  // round-trip.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> noise(100000);
  for (auto& b : noise) b = std::uint8_t(rng());
  auto packed = engine.Compress(noise, 9);
  EXPECT_GT(packed.size(), noise.size());
  EXPECT_EQ(engine.Decompress(packed), noise);
}

TEST(Compression, StreamIsPlainZlibWithTheDefaultHeader) {
  TDataEngine engine;
  auto packed = engine.Compress(TextLike(1000, 1), 6);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);  // deflate, 32K window
  // The first two header bytes, read as a big-endian 16-bit value, must be a multiple of 31 for a
  // valid zlib header.
  EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
}

TEST(Compression, CorruptOrTruncatedStreamsAreError15002) {
  TDataEngine engine;
  auto data = TextLike(200000, 3);
  auto packed = engine.Compress(data, 6);
  std::vector<std::vector<std::uint8_t>> bad;
  // Bad streams: empty, a lone header byte, cuts at half, one short and four short (which drops
  // the trailing checksum), a flipped middle byte, a wrong header byte and a wrong checksum bit.
  bad.push_back({});
  bad.push_back({0x78});
  for (std::size_t cut : {packed.size() / 2, packed.size() - 1, packed.size() - 4})
    bad.emplace_back(packed.begin(), packed.begin() + cut);
  auto flipped = packed;
  flipped[packed.size() / 3] ^= 0x55;
  bad.push_back(flipped);
  auto bad_header = packed;
  bad_header[0] = 0x12;
  bad.push_back(bad_header);
  auto bad_checksum = packed;
  bad_checksum.back() ^= 1;
  bad.push_back(bad_checksum);
  // The index i in the failure message names which bad stream was accepted.
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_EQ(CodeOf([&] { engine.Decompress(bad[i]); }), GAVRIX_UNCOMPRESS) << i;
  // An output cap turns a bomb into the same error.
  EXPECT_EQ(CodeOf([&] { engine.Decompress(packed, 100000); }), GAVRIX_UNCOMPRESS);
}

// Each thread reuses its zlib streams: a stream used before (at another
// level, or left by a failed decompression) gives the bytes of a new one.
TEST(Compression, ReusedStreamsGiveTheOutputOfNewOnes) {
  TDataEngine engine;
  const auto data = TextLike(5000, 11), other = TextLike(70000, 12);
  std::vector<std::uint8_t> first, after_thread;
  // The first compression runs on a new thread, so its bytes come from freshly created streams.
  // The main thread's streams are then used at levels 6 and 1 and left behind by a failed
  // decompression before the comparison.
  std::thread([&] { first = engine.Compress(data, 6); }).join();
  engine.Compress(other, 6);
  engine.Compress(other, 1);
  EXPECT_EQ(CodeOf([&] { engine.Decompress(std::vector<std::uint8_t>(first.begin(), first.end() - 3)); }),
            GAVRIX_UNCOMPRESS);
  // After that reuse the main thread must still produce exactly the bytes of the fresh thread.
  EXPECT_EQ(engine.Compress(data, 6), first);
  EXPECT_EQ(engine.Decompress(first), data);
  EXPECT_EQ(engine.Decompress(engine.Compress(other, 9)), other);
}

TEST(Compression, HookFailuresBecomeEngineErrors) {
  TDataEngine engine;
  engine.Hooks.Compress = [](std::span<const std::uint8_t>, std::uint8_t) -> std::vector<std::uint8_t> {
    throw std::runtime_error("disk on fire");
  };
  engine.Hooks.Decompress = [](std::span<const std::uint8_t>) -> std::vector<std::uint8_t> {
    throw EGavrixEngineError({.ErrorCode = GAVRIX_READERR});
  };
  std::vector<std::uint8_t> data(10, 1);
  // A std::runtime_error from the compress hook becomes GAVRIX_COMPRESS. Even an engine error with
  // GAVRIX_READERR from the decompress hook comes back as GAVRIX_UNCOMPRESS.
  EXPECT_EQ(CodeOf([&] { engine.Compress(data, 5); }), GAVRIX_COMPRESS);
  EXPECT_EQ(CodeOf([&] { engine.Decompress(data); }), GAVRIX_UNCOMPRESS);
  engine.Hooks.Compress = [](std::span<const std::uint8_t> in, std::uint8_t) {
    return std::vector<std::uint8_t>(in.rbegin(), in.rend());
  };
  std::vector<std::uint8_t> abc = {1, 2, 3};
  EXPECT_EQ(engine.Compress(abc, 1), (std::vector<std::uint8_t>{3, 2, 1}));
  // With a hook installed, level 0 reaches the hook and raises nothing, while ZlibCompress itself
  // returns false for level 0.
  EXPECT_EQ(CodeOf([&] { engine.Compress(abc, 0); }), 0);  // the hook decides for itself
  EXPECT_FALSE([&] {
    std::vector<std::uint8_t> out;
    return ZlibCompress(abc, 0, out);
  }());
}

}  // namespace
}  // namespace gavrix
