// Paradox reader throughput: every record of the largest real Paradox table
// (ZIPCODES.DB, 43'185 records) and of a generated 7.x table of 1'000'000
// records (A30, I, N, D, @, L). Reports records/s and the process's peak
// resident memory; each run checks the record count it read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bde/paradox/paradox_format.h"
#include "bde/paradox/paradox_table_reader.h"

namespace fs = std::filesystem;
using namespace gavrix::bde;
using namespace gavrix::bde::paradox;

namespace {

// Writes v as two bytes, low byte first; Le32At below does the same with four bytes.
void Le16At(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Le32At(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes v as four bytes, high byte first; the callers flip the top bit before calling.
void Be32At(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Stores a double as eight big-endian bytes: a negative value has every bit inverted, any other
// value has only its sign bit set.
void DoubleAt(std::uint8_t* p, double d) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

// A Paradox 7.x table without a key, 4 KiB blocks.
fs::path Generate(std::uint32_t records) {
  // The file is built only once per record count and is then reused by later runs, so the
  // generation time stays out of the timing.
  const fs::path path = fs::temp_directory_path() / ("gavrix_px_bench_" + std::to_string(records) + ".db");
  if (fs::exists(path)) return path;
  const std::uint8_t types[][2] = {{0x01, 30}, {0x04, 4}, {0x06, 8}, {0x02, 4}, {0x15, 8}, {0x09, 1}};
  const char* names[] = {"Name", "Id", "Amount", "Day", "Stamp", "Flag"};
  const std::uint16_t nfields = 6, record_size = 55, header_size = 0x800;
  // per_block is how many 55-byte records fit after a block's header, and blocks rounds up: with
  // zero records no block is written.
  const std::uint32_t block_size = 4096, per_block = (block_size - kBlockHeaderSize) / record_size;
  const std::uint32_t blocks = (records + per_block - 1) / per_block;
  std::vector<std::uint8_t> h(header_size);
  Le16At(h, 0x00, record_size);
  Le16At(h, 0x02, header_size);
  h[0x04] = kFileTypeData;
  h[0x05] = 4;
  Le32At(h, 0x06, records);
  Le16At(h, 0x0A, static_cast<std::uint16_t>(blocks));
  Le16At(h, 0x0C, static_cast<std::uint16_t>(blocks));
  Le16At(h, 0x0E, 1);
  Le16At(h, 0x10, static_cast<std::uint16_t>(blocks));
  Le16At(h, 0x21, nfields);
  h[0x39] = kVersion70;
  Le16At(h, 0x6A, 1252);
  // Field descriptors are written as (type, size) byte pairs. The 4 + 4 * nfields bytes after them
  // stay zero before the table name.
  std::size_t at = kFieldInfoOffset;
  for (auto& t : types) h[at++] = t[0], h[at++] = t[1];
  at += 4 + 4 * nfields;
  std::memcpy(&h[at], "bench.db", 8);
  at += kTableNameLength7;
  for (const char* n : names) {
    std::memcpy(&h[at], n, std::strlen(n));
    at += std::strlen(n) + 1;
  }
  // Writes the field numbers 1 to 6, two bytes each, after the null-terminated field names.
  for (std::uint16_t i = 1; i <= nfields; ++i) Le16At(h, at, i), at += 2;
  std::memcpy(&h[at], "ascii", 5);

  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  std::vector<std::uint8_t> block(block_size);
  std::uint32_t written = 0;
  for (std::uint32_t b = 1; b <= blocks; ++b) {
    std::fill(block.begin(), block.end(), 0);
    // Every block is full except the last, which holds what remains of records.
    const std::uint32_t n = std::min(per_block, records - written);
    // Bytes 0-1 link to the next block (0 on the last block), and bytes 2-3 link back to the
    // previous one (0 on the first).
    block[0] = static_cast<std::uint8_t>(b == blocks ? 0 : b + 1);
    block[1] = static_cast<std::uint8_t>(b == blocks ? 0 : (b + 1) >> 8);
    block[2] = static_cast<std::uint8_t>(b - 1);
    block[3] = static_cast<std::uint8_t>((b - 1) >> 8);
    // The block header holds the offset of the last record in the block: with n = 3 this is 2 * 55
    // = 110. The ceiling division keeps n at 1 or more.
    const std::uint16_t last = static_cast<std::uint16_t>((n - 1) * record_size);
    block[4] = static_cast<std::uint8_t>(last);
    block[5] = static_cast<std::uint8_t>(last >> 8);
    for (std::uint32_t r = 0; r < n; ++r, ++written) {
      std::uint8_t* p = &block[kBlockHeaderSize + r * record_size];
      const std::string name = "Customer " + std::to_string(written);
      std::memcpy(p, name.data(), name.size());
      // Id is written big-endian with its top bit flipped, so record 0 stores the value 1.
      Be32At(p + 30, (written + 1) ^ 0x80000000u);
      DoubleAt(p + 34, written * 1.25);
      Be32At(p + 42, (730000 + written % 3000) ^ 0x80000000u);
      // Each value is a day count times 86'400'000 plus 3'600'000. For record 0 this is 730000.0 *
      // 86'400'000 + 3'600'000.
      DoubleAt(p + 46, (730000.0 + written % 3000) * 86'400'000.0 + 3'600'000.0);
      // Odd records get 0x81 and even records get 0x80.
      p[54] = (written & 1) ? 0x81 : 0x80;
    }
    out.write(reinterpret_cast<const char*>(block.data()), block_size);
  }
  return path;
}

// Each iteration opens a new reader and reads until ReadNext returns false. A wrong count marks
// the run as failed, and the summed counts feed the items-per-second rate.
void ReadAll(benchmark::State& state, const fs::path& path, std::int32_t expected) {
  std::int64_t total = 0;
  for (auto _ : state) {
    TParadoxTableReader reader({.Path = path});
    // One value slot per field is reused for every record.
    std::vector<TSourceValue> values(reader.FieldDefs().size());
    std::int32_t n = 0;
    while (reader.ReadNext(values)) ++n;
    if (n != expected) state.SkipWithError("record count differs");
    total += n;
  }
  state.SetItemsProcessed(total);
  state.counters["peak_rss_MiB"] = gavrix::bench::PeakMemoryMiB();
}

void BM_ZipCodes(benchmark::State& state) {
  // GAVRIX_SHARED_DATA overrides the relative default, which depends on the working directory.
  const char* shared = std::getenv("GAVRIX_SHARED_DATA");
  const fs::path path = fs::path(shared ? shared : "../shared/data") / "sources/px-paradoxdriver-areas/ZIPCODES.DB";
  if (!fs::exists(path)) {
    state.SkipWithError("ZIPCODES.DB not found (set GAVRIX_SHARED_DATA)");
    return;
  }
  ReadAll(state, path, 43185);
}
BENCHMARK(BM_ZipCodes)->Unit(benchmark::kMillisecond);

void BM_Generated1M(benchmark::State& state) {
  ReadAll(state, Generate(1'000'000), 1'000'000);
}
BENCHMARK(BM_Generated1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
