// Block cache against plain positional I/O: 1,000,000 records of 128 bytes
// written through TDataFile's cache and flushed, then read back in order and
// at random; the same bytes written and read with one pwrite/pread per
// record for comparison. Each workload checks what it read, and the cache's
// buffer count is reported to show that memory stays within the settings.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "bench/bench_support.h"
#include "engine/table/data_file.h"
#include "engine/table/record.h"
#include "engine/table/table_flush.h"
#include "platform/file.h"

namespace gavrix {
namespace {

constexpr std::int64_t kRecords = 1'000'000;
constexpr std::int64_t kRandomReads = 200'000;
// Bytes 0..24 stay zero, byte 25 is set to 1, and the record number is stored from byte 26 on,
// inside the 102 value bytes.
constexpr int kPayloadOffset = 26;  // value bytes of the one BYTES field

std::string BenchDir() {
  // Function-local static: every benchmark gets the same directory, made on the first call.
  static const bench::TBenchDir dir("gavrix-files-bench");  // removed at exit
  return dir.path.string();
}

// One BYTES(102) field: 25 + 1 + 102 = 128-byte records.
TFieldDescriptor PayloadField() {
  TFieldDescriptor d = EmptyFieldDescriptor();
  d.Name.Set("Payload");
  d.Type = ftEngineBytes;
  d.Size = 102;
  return d;
}

// Writes n as its 8 native bytes at offset 26, so Payload can tell which record a buffer holds;
// Fill(r, 3) followed by Payload(r) gives 3.
void Fill(std::uint8_t* record, std::int64_t n) {
  std::memset(record, 0, 128);
  record[25] = 1;
  std::memcpy(record + kPayloadOffset, &n, sizeof n);
}

std::int64_t Payload(const std::uint8_t* record) {
  std::int64_t n;
  std::memcpy(&n, record + kPayloadOffset, sizeof n);
  return n;
}

// Bytes are records times 128; file is null for the plain runs, which have no cache to report.
void Report(benchmark::State& state, std::int64_t records, const TBufferedFile* file) {
  state.SetBytesProcessed(records * 128);
  state.SetItemsProcessed(records);
  if (file) {
    state.counters["buffers"] = double(file->BufferCount());
    state.counters["capacity"] = double(file->Capacity());
  }
}

void BM_CacheWrite(benchmark::State& state) {
  TSimpleTableContext table;
  const std::string path = BenchDir() + "/cache.dat";
  for (auto _ : state) {
    TFieldDescriptor field = PayloadField();
    TDataFile f(path, "Bench", false, table);
    f.CreateFile();  // exclusive
    f.InitializeHeader();
    // The one field gives the 128-byte record layout that Fill and Payload assume.
    f.SetFieldDescriptors({&field, 1});
    f.WriteHeader(true);
    f.WriteDescriptors();
    f.ResetStatistics();
    for (std::int64_t n = 1; n <= kRecords; ++n) {
      // NewRecordSlot hands back a buffer for the next record, which Fill writes in place through
      // the handle.
      TBufferHandle h = f.NewRecordSlot();
      Fill(h->Data(), n);
    }
    FlushTable(table, f, nullptr, nullptr, {.ForceDataHeader = true});
    // Expected size: the data start plus 128 bytes for each of the 1,000,000 records.
    if (f.GetFileSize() != f.DataStart() + kRecords * 128) state.SkipWithError("wrong file size");
    Report(state, kRecords, &f);
  }
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string path = BenchDir() + "/plain.dat";
  for (auto _ : state) {
    platform::TOsFile f;
    platform::TOsFile::Create(path, f);
    std::uint8_t record[128];
    for (std::int64_t n = 1; n <= kRecords; ++n) {
      Fill(record, n);
      // Record n goes to 1280 + (n - 1) * 128: record 1 at 1280, record 2 at 1408, the last ending
      // at 1280 + 128,000,000.
      if (f.WriteAt(record, 128, 1280 + (n - 1) * 128) != 128) state.SkipWithError("write failed");
    }
    if (f.Size() != 1280 + kRecords * 128) state.SkipWithError("wrong file size");
    Report(state, kRecords, nullptr);
  }
}

void BM_CacheReadSequential(benchmark::State& state) {
  TSimpleTableContext table;
  for (auto _ : state) {
    TDataFile f(BenchDir() + "/cache.dat", "Bench", false, table);
    f.Open();
    f.ReadHeader();
    f.ReadDescriptors();
    // Reset after reading the header and descriptors, so read_calls below counts only the record
    // reads.
    f.ResetStatistics();
    for (std::int64_t n = 1; n <= kRecords; ++n) {
      // Reads records 1 to 1,000,000 in order, telling GetRecord that the scan runs forward.
      TBufferHandle h = f.GetRecord(n, nullptr, true, TScanDirection::Forward);
      if (Payload(h->Data()) != n) state.SkipWithError("wrong record");
    }
    Report(state, kRecords, &f);
    // Read calls since ResetStatistics, to set against one pread per record in the plain run.
    state.counters["read_calls"] = double(f.Statistics().ReadCalls);
  }
}

void BM_PlainReadSequential(benchmark::State& state) {
  for (auto _ : state) {
    platform::TOsFile f;
    platform::TOsFile::Open(BenchDir() + "/plain.dat", platform::TAccessMode::ReadOnly,
                            platform::TShareMode::Shared, f);
    std::uint8_t record[128];
    for (std::int64_t n = 1; n <= kRecords; ++n) {
      f.ReadAt(record, 128, 1280 + (n - 1) * 128);
      if (Payload(record) != n) state.SkipWithError("wrong record");
    }
    Report(state, kRecords, nullptr);
  }
}

void BM_CacheReadRandom(benchmark::State& state) {
  TSimpleTableContext table;
  for (auto _ : state) {
    TDataFile f(BenchDir() + "/cache.dat", "Bench", false, table);
    f.Open();
    f.ReadHeader();
    f.ReadDescriptors();
    f.ResetStatistics();
    // Same seed as the plain random read, so both fetch the same 200,000 record numbers, each from
    // 1 to 1,000,000.
    std::mt19937_64 random(42);
    for (std::int64_t i = 0; i < kRandomReads; ++i) {
      std::int64_t n = std::int64_t(random() % kRecords) + 1;
      TBufferHandle h = f.GetRecord(n);
      if (Payload(h->Data()) != n) state.SkipWithError("wrong record");
    }
    Report(state, kRandomReads, &f);
  }
}

void BM_PlainReadRandom(benchmark::State& state) {
  for (auto _ : state) {
    platform::TOsFile f;
    platform::TOsFile::Open(BenchDir() + "/plain.dat", platform::TAccessMode::ReadOnly,
                            platform::TShareMode::Shared, f);
    std::mt19937_64 random(42);
    std::uint8_t record[128];
    for (std::int64_t i = 0; i < kRandomReads; ++i) {
      std::int64_t n = std::int64_t(random() % kRecords) + 1;
      // Same offset formula as the plain write.
      f.ReadAt(record, 128, 1280 + (n - 1) * 128);
      if (Payload(record) != n) state.SkipWithError("wrong record");
    }
    Report(state, kRandomReads, nullptr);
  }
}

// Writes first: the reads use the files they leave.
BENCHMARK(BM_PlainWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadSequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadSequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadRandom)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gavrix

// Google Benchmark runs the registered benchmarks in the order registered, so the writes run
// before the reads that open their files.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
