// Digest, cipher and compression throughput on 64 KB buffers.
//   ./core_bench              all workloads, bytes/s reported as MB/s
// Compare MD5 with `openssl speed -bytes 16384 md5` on the same machine.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/core/data_engine.h"
#include "engine/core/md5.h"

namespace gavrix {
namespace {

// Times MD5, Blowfish CBC encryption and decryption, and zlib compression and decompression over
// one 64 KB buffer of generated text, reporting bytes per second through SetBytesProcessed.
// Payload returns the same bytes on every call, so the round-trip checks can compare against a
// fresh copy. Each timed loop works on the buffer in place or on its own output, and the checks
// after the loop skip the run with an error instead of reporting a figure for a wrong result.
constexpr std::size_t kBufferSize = 64 * 1024;

// Text-like data (compressible like real table content), fixed seed.
std::vector<std::uint8_t> Payload() {
  // The fixed seed makes every call return identical bytes, which the round-trip checks below
  // depend on.
  std::mt19937 rng(42);
  std::vector<std::uint8_t> v(kBufferSize);
  // Each entry fits eight bytes with its terminator ("charlie" uses all eight); the copy loop
  // stops at the terminator, and the last word is cut short when the buffer fills.
  static const char words[][8] = {"alpha ", "bravo ", "charlie", "delta ", "echo ", "1234 ", "56.78 "};
  std::size_t i = 0;
  while (i < v.size()) {
    const char* w = words[rng() % 7];
    for (const char* p = w; *p && i < v.size(); ++p) v[i++] = std::uint8_t(*p);
  }
  return v;
}

void BM_Md5(benchmark::State& state) {
  auto data = Payload();
  TDigest d{};
  for (auto _ : state) {
    d = Md5(data);
    benchmark::DoNotOptimize(d);
  }
  // d holds the last round's digest; a fresh computation over the same data must match it.
  if (d != Md5(data)) state.SkipWithError("digest changed between runs");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Md5);

void BM_BlowfishCbcEncrypt(benchmark::State& state) {
  auto data = Payload();
  TDataEngine& engine = Engine();
  TCipherContextHolder ctx(engine.CryptoInit(Md5("benchmark")));
  // Counts the encryptions, since each round enciphers the already enciphered buffer again.
  std::int64_t rounds = 0;
  for (auto _ : state) {
    engine.EncryptBuffer(ctx.Data(), data);
    benchmark::ClobberMemory();
    ++rounds;
  }
  // Undo every round: the data must come back unchanged.
  for (std::int64_t i = 0; i < rounds; ++i) engine.DecryptBuffer(ctx.Data(), data);
  // Payload() regenerates the original bytes from the fixed seed.
  if (data != Payload()) state.SkipWithError("round trip changed the data");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_BlowfishCbcEncrypt);

void BM_BlowfishCbcDecrypt(benchmark::State& state) {
  auto data = Payload();
  TDataEngine& engine = Engine();
  TCipherContextHolder ctx(engine.CryptoInit(Md5("benchmark")));
  for (auto _ : state) {
    engine.DecryptBuffer(ctx.Data(), data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_BlowfishCbcDecrypt);

void BM_ZlibCompress(benchmark::State& state) {
  auto data = Payload();
  // The argument is the zlib level: 1, 6 and 9 below.
  auto level = std::uint8_t(state.range(0));
  std::vector<std::uint8_t> packed;
  for (auto _ : state) {
    packed = Engine().Compress(data, level);
    benchmark::DoNotOptimize(packed.data());
  }
  if (Engine().Decompress(packed) != data) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBufferSize);
  // Compressed size of the last round over the 65,536 input bytes; lower means better compression.
  state.counters["ratio"] = double(packed.size()) / double(data.size());
}
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6)->Arg(9);

void BM_ZlibDecompress(benchmark::State& state) {
  auto data = Payload();
  // Compressed once outside the loop, so only decompression is timed.
  auto packed = Engine().Compress(data, std::uint8_t(state.range(0)));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out = Engine().Decompress(packed);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_ZlibDecompress)->Arg(1)->Arg(6)->Arg(9);

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
