// BLOB values written and read back through a cursor's BLOB buffers (1 KB,
// 64 KB, 1 MB; stored and zlib-compressed), and the cost of the commonest
// locks: one table read lock plus unlock, one record lock plus unlock.
// Every benchmark checks what it did and fails instead of reporting a
// figure for a wrong result.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench/bench_support.h"
#include "engine/locking/data_directory_locks.h"
#include "engine/locking/open_table_locks.h"
#include "tests/engine/blob/blob_table.h"

namespace gavrix {
namespace {

using bench::TBenchDir;

std::vector<std::uint8_t> Value(std::size_t n) {
  // Text-like bytes: compressible, as memo values are.
  static const char kWords[] = "the quick brown fox jumps over the lazy dog 0123456789 ";
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(kWords[(i * 7 + i / 97) % (sizeof kWords - 1)]);
  return v;
}

void BM_BlobWriteRead(benchmark::State& state) {
  const auto value = Value(std::size_t(state.range(0)));
  TBenchDir dir;
  test::TBlobTable table(dir.File("bench.blb"), {.BlockSize = 512, .Compression = std::uint8_t(state.range(1))});
  std::int32_t id = 0;
  // Each round rewrites record 1 in place: its chain is reused.
  for (auto _ : state) {
    table.PutValue(1, ++id, 1, value);
    table.Flush();
    table.BlobFile().DropBuffers();  // read back from the file, not the cache
    if (table.GetValue(1, 1) != value) {
      state.SkipWithError("value read back differs");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(value.size()) * 2);
  state.counters["blocks"] = double(table.BlobFile().BlockCount());
}
BENCHMARK(BM_BlobWriteRead)
    ->ArgsProduct({{1 << 10, 64 << 10, 1 << 20}, {0, 6}})
    ->ArgNames({"bytes", "zlib"})
    ->Unit(benchmark::kMicrosecond);

class TBenchTable : public TLockedTable {
 public:
  explicit TBenchTable(const std::string& path) : data_(path, false) { data_.Open(); }
  std::string LockTableName() const override { return "bench"; }
  TEngineFile& LockDataFile() override { return data_; }
  TSessionLockSettings SessionLockSettings() const override { return {}; }
  bool RefreshIfChanged() override { return false; }
  void FlushChanges() override {}
  void DiscardChanges() override {}

 private:
  TEngineFile data_;
};

struct TLockBench {
  TBenchDir dir;
  std::unique_ptr<TDataDirectoryLocks> directory;
  std::unique_ptr<TBenchTable> table;
  std::unique_ptr<TOpenTableLocks> locks;
  TLockBench() {
    std::ofstream(dir.File("bench.dat")) << "x";
    directory = std::make_unique<TDataDirectoryLocks>(dir.path.string(), false, "bench");
    directory->OpenLockFile();
    table = std::make_unique<TBenchTable>(dir.File("bench.dat"));
    locks = std::make_unique<TOpenTableLocks>(*table, &directory->GetTableLocks("bench"), directory->Layout());
  }
};

void BM_TableReadLockUnlock(benchmark::State& state) {
  TLockBench b;
  for (auto _ : state) {
    b.locks->ReadLock();
    if (!b.locks->TableLocks()->Holds(kReadLockHeld)) {
      state.SkipWithError("read lock not held");
      break;
    }
    b.locks->ReadUnlock();
  }
  if (b.locks->TableLocks()->Flags() != 0) state.SkipWithError("read lock left held");
}
BENCHMARK(BM_TableReadLockUnlock)->Unit(benchmark::kMicrosecond);

void BM_RecordLockUnlock(benchmark::State& state) {
  TLockBench b;
  std::int64_t record = 0;
  for (auto _ : state) {
    record = record % 1000 + 1;
    b.locks->LockRecord(record);
    b.locks->UnlockRecord(record);
  }
  if (!b.locks->LockedRecords().empty()) state.SkipWithError("record lock left held");
}
BENCHMARK(BM_RecordLockUnlock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
