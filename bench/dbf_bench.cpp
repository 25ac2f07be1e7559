// dBASE scan: reads every record (memo contents included) of generated
// FoxPro tables with a memo field through the source layer.
//
// Workloads: DbfScan/100000 and DbfScan/1000000 records. Counters:
// records/s, MB/s (table + memo bytes per second) and the process's peak
// resident memory after the scan, which must not grow with the table.
// Each run checks the record count and a checksum of the values, so a scan
// that goes wrong fails instead of looking fast.
//
// The tables are written to $GAVRIX_DBF_BENCH_DIR (kept) or a temporary
// directory (removed). bench/dbf_compare.py runs this and Debian's
// python3-dbfread over the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bde/source_table.h"
#include "samples/dbf_table_builder.h"

namespace {

namespace fs = std::filesystem;
using gavrix::bde::TSourceSession;
using gavrix::bde::TSourceTable;
using gavrix::bde::TValueKind;

constexpr unsigned kBlock = 64;

struct TBenchDir {
  fs::path path;
  bool keep = false;
  TBenchDir() {
    if (const char* d = std::getenv("GAVRIX_DBF_BENCH_DIR"); d && *d) {
      path = d;
      keep = true;
    } else {
      path = fs::temp_directory_path() / "gavrix-dbf-bench";
    }
    fs::create_directories(path);
  }
  ~TBenchDir() {
    if (!keep) fs::remove_all(path);
  }
};
TBenchDir& BenchDir() {
  static TBenchDir dir;
  return dir;
}

void PutBe32(char* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * (3 - i))); }

// FoxPro 2 table: ID N(9) NAME C(30) AMOUNT N(12,2) DAY D FLAG L NOTE M(10),
// every record with a memo of 30..53 bytes (one 64-byte block with its header).
std::string Generate(std::int64_t records) {
  const fs::path dbf = BenchDir().path / ("bench" + std::to_string(records) + ".dbf");
  const fs::path fpt = BenchDir().path / ("bench" + std::to_string(records) + ".fpt");
  if (fs::exists(dbf) && fs::exists(fpt)) return dbf.string();
  gavrix::samples::TDbfTableBuilder table;
  table.Version = 0xF5;
  table.LanguageDriver = 0x03;
  table.Fields = {{"ID", 'N', 9, 0},  {"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 12, 2},
                  {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0},  {"NOTE", 'M', 10, 0}};
  const unsigned rec_len = table.RecordLength();
  const std::string h = table.Header(static_cast<std::uint32_t>(records));
  std::ofstream out(dbf, std::ios::binary), memo(fpt, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  std::string mh(512, '\0');
  const std::uint32_t first_block = 512 / kBlock;
  PutBe32(&mh[0], static_cast<std::uint32_t>(first_block + records));
  mh[6] = 0, mh[7] = char(kBlock);
  memo.write(mh.data(), static_cast<std::streamsize>(mh.size()));
  std::string rec(rec_len, ' '), block(kBlock, '\0');
  char buf[160];
  for (std::int64_t r = 0; r < records; ++r) {
    std::snprintf(buf, sizeof buf, " %9lld%-30s%12.2f%04d%02d%02d%c%10lld", static_cast<long long>(r + 1),
                  ("Customer " + std::to_string(r * 7919 % 100000)).c_str(), static_cast<double>(r % 100000) / 4.0,
                  1990 + int(r % 30), 1 + int(r % 12), 1 + int(r % 28), (r % 3) ? 'T' : 'F',
                  static_cast<long long>(first_block + r));
    std::memcpy(rec.data(), buf, rec_len);
    out.write(rec.data(), rec_len);
    const std::string text = "Memo of record " + std::to_string(r + 1) + std::string(r % 24, '.') + " end";
    std::fill(block.begin(), block.end(), '\0');
    PutBe32(&block[0], 1);
    PutBe32(&block[4], static_cast<std::uint32_t>(text.size()));
    std::memcpy(&block[8], text.data(), text.size());
    memo.write(block.data(), kBlock);
  }
  out.put(gavrix::samples::TDbfTableBuilder::kEndOfFile);
  return dbf.string();
}

void DbfScan(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const fs::path file = Generate(records);
  const double bytes = static_cast<double>(fs::file_size(file) + fs::file_size(fs::path(file).replace_extension(".fpt")));
  std::int64_t expected_memo = 0;
  for (std::int64_t r = 0; r < records; ++r)
    expected_memo += static_cast<std::int64_t>(("Memo of record " + std::to_string(r + 1)).size() + r % 24 + 4);
  TSourceSession session;
  for (auto _ : state) {
    TSourceTable table(session);
    table.SetDatabaseName(file.parent_path().string());
    table.SetTableName(file.filename().string());
    table.Open();
    std::int64_t count = 0, id_sum = 0, memo_bytes = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      ++count;
      id_sum += table.Fields(0).Value().AsInteger();
      memo_bytes += static_cast<std::int64_t>(table.Fields(5).Value().AsBytes().size());
      benchmark::DoNotOptimize(table.Fields(2).Value().AsFloat());
    }
    if (count != records || id_sum != records * (records + 1) / 2 || memo_bytes != expected_memo ||
        table.RecordCount() != records || !table.TakeWarnings().empty()) {
      state.SkipWithError("the scan did not read what was written");
      return;
    }
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = gavrix::bench::PeakMemoryMiB();
}
BENCHMARK(DbfScan)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
