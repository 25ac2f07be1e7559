// Index inserts and lookups: 1,000,000 keys (random 32-bit integers, then
// random 20-character strings under "ANSI Standard" and under German) into one
// index with 4096-byte pages through the block cache on a real file, then each
// key looked up; the same keys inserted into an indexed SQLite table inside
// one transaction (with a collation through the same locale for the German
// run) and looked up. Both caches get 8 MB. Each run checks that every key is
// found. Counters: keys/s for inserts and lookups of both, peak resident
// memory of the process (ru_maxrss) after the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/data_engine.h"
#include "engine/index/btree.h"
#include "engine/index/index_page_file.h"
#include "platform/nls/locale_compare.h"

namespace gavrix {
namespace {

// Inserts 1,000,000 generated keys into a B-tree index kept in 4096-byte pages and looks each one
// up, then does the same with an indexed SQLite table, in three runs: 32-bit integers, 20-letter
// strings without a locale, and the same strings under German. MakeWorkload builds the keys once
// per run from a fixed seed, so both engines get the same keys in the same order. RunGavrix and
// RunSqlite time their phases with a steady clock, set keys-per-second counters, skip the run if
// any key is missing, and remove their files.
constexpr std::size_t kKeys = 1'000'000;
constexpr std::uint32_t kPageSize = 4096;
// 8 MiB, matched on the SQLite side by cache_size=-8192, which SQLite reads as 8192 KiB.
constexpr std::int32_t kCacheBytes = 8 << 20;

std::filesystem::path BenchDir() {
  static const bench::TBenchDir dir("gavrix-index-bench");  // removed at exit
  return dir.path;
}

struct TWorkload {
  bool strings;
  std::uint32_t locale;
  std::vector<std::int32_t> numbers;
  std::vector<std::string> texts;
};

// Random keys can repeat; the index is not unique and both lookups only ask whether a key is
// present, so repeats are still found.
TWorkload MakeWorkload(bool strings, std::uint32_t locale) {
  TWorkload w{strings, locale, {}, {}};
  std::mt19937 rng(42);
  if (!strings) {
    for (std::size_t i = 0; i < kKeys; ++i) w.numbers.push_back(static_cast<std::int32_t>(rng()));
  } else {
    for (std::size_t i = 0; i < kKeys; ++i) {
      std::string s(20, ' ');
      // Each character is an upper- or lower-case ASCII letter chosen at random.
      for (char& c : s) c = static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
      w.texts.push_back(std::move(s));
    }
  }
  return w;
}

// One record buffer per key: the field at offset 25 (null byte) and 26.
struct TLayout {
  std::uint8_t type;
  std::uint16_t size;
};

void RunGavrix(benchmark::State& state, const TWorkload& w) {
  Engine().SetMaxTableIndexBufferSize(kCacheBytes);
  // Strings get a 21-byte field for 20 copied characters; the byte after them stays zero from the
  // fill in build.
  const TLayout layout = w.strings ? TLayout{kTypeString, 21} : TLayout{kTypeInteger, 4};
  // Rounds 25 + 1 + size up to a multiple of 8: 30 becomes 32 for integers, 47 becomes 48 for
  // strings.
  const std::size_t record_size = (25 + 1 + layout.size + 7) / 8 * 8;
  // Only field 1 exists, read from offset 25 with the layout's type and size.
  TFieldResolver fields = [&](std::int16_t n) -> std::optional<TKeyFieldSource> {
    if (n != 1) return std::nullopt;
    return TKeyFieldSource{"K", layout.type, 0, layout.size, 25};
  };
  TIndexDescriptor d;
  d.IndexName = "ByKey";
  d.FieldCount = 1;
  d.FieldNumbers[0] = 1;
  d.Unique = false;
  // Create computes the key length, which the descriptor needs before AddSecondaryIndex registers
  // it.
  TIndexKey key = TIndexKey::Create(d, 1, fields, record_size, w.locale, kPageSize, "bench");
  d.KeyLength = static_cast<std::uint16_t>(key.KeyLength());

  TSimpleTableContext table;
  TIndexFile index("bench", kPageSize);
  const std::string path = (BenchDir() / "bench.idx").string();
  auto file = std::make_unique<TIndexPageFile>(index, path, false, table);
  file->SetExclusive(true);
  file->CreateIndexFile();
  // Raw pointer kept for the Flush below, since ownership of the page file moves into the index.
  TIndexPageFile* pages = file.get();
  index.SetPageStore(std::move(file));
  index.AddSecondaryIndex(d, fields);
  TBTree tree(index, 1, key);

  std::vector<std::uint8_t> record(record_size, 0), k(key.KeyLength());
  // Rebuilds key i from scratch: zeroed record, i + 1 as 4 bytes at offset 5, the null byte at 25
  // set to 1, the value from 26, then BuildKey into k. Lookups call it again, so they search for
  // exactly the inserted keys.
  auto build = [&](std::size_t i) {
    std::fill(record.begin(), record.end(), 0);
    const std::int32_t id = static_cast<std::int32_t>(i + 1);
    std::memcpy(&record[5], &id, 4);
    record[25] = 1;
    if (w.strings) {
      std::memcpy(&record[26], w.texts[i].data(), 20);
    } else {
      std::memcpy(&record[26], &w.numbers[i], 4);
    }
    key.BuildKey(record, k.data());
  };
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kKeys; ++i) {
    build(i);
    tree.InsertKey(k.data(), static_cast<std::uint32_t>(i + 1));
  }
  // Flushed inside the timed span, so the insert rate includes writing the pages.
  pages->Flush();
  const double insert_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (std::size_t i = 0; i < kKeys; ++i) {
    build(i);
    found += tree.KeyExists(k.data());
  }
  const double lookup_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (found != kKeys) state.SkipWithError("a key was not found");
  state.counters["gavrix_insert_keys_per_s"] = kKeys / insert_seconds;
  state.counters["gavrix_lookup_keys_per_s"] = kKeys / lookup_seconds;
  // Drops the page store before its file is removed.
  index.SetPageStore(nullptr);
  std::filesystem::remove(path);
}

// SQLite collation callback: the locale travels in the user-data pointer, and the lengths are
// passed on because SQLite's text arguments need not end in a zero byte.
int LocaleCollation(void* locale, int la, const void* a, int lb, const void* b) {
  return platform::LocaleCompareStr(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(locale)),
                                    std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                                    std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)), false);
}

void RunSqlite(benchmark::State& state, const TWorkload& w) {
  const std::string path = (BenchDir() / "bench.sqlite").string();
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);
  std::string collate;
  // The run without a locale keeps SQLite's default binary collation; the index on v follows the
  // column's collation.
  if (w.strings && w.locale != 0) {
    sqlite3_create_collation(db, "LOCALE", SQLITE_UTF8, reinterpret_cast<void*>(std::uintptr_t{w.locale}),
                             LocaleCollation);
    collate = " COLLATE LOCALE";
  }
  const std::string type = w.strings ? "TEXT" : "INTEGER";
  sqlite3_exec(db, ("CREATE TABLE t(id INTEGER PRIMARY KEY, v " + type + collate + ")").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE INDEX t_v ON t(v)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE v = ?", -1, &select, nullptr);
  auto bind = [&](sqlite3_stmt* s, std::size_t i) {
    if (w.strings) {
      // SQLITE_STATIC is enough because the workload's strings outlive the statement.
      sqlite3_bind_text(s, 1, w.texts[i].data(), 20, SQLITE_STATIC);
    } else {
      sqlite3_bind_int(s, 1, w.numbers[i]);
    }
  };
  auto start = std::chrono::steady_clock::now();
  // One transaction around all inserts, so the timed span includes the commit.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < kKeys; ++i) {
    bind(insert, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double insert_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (std::size_t i = 0; i < kKeys; ++i) {
    bind(select, i);
    // count(*) returns one row; a positive count means the key is in the table.
    if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_int(select, 0) > 0) ++found;
    sqlite3_reset(select);
  }
  const double lookup_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (found != kKeys) state.SkipWithError("SQLite did not find a key");
  state.counters["sqlite_insert_keys_per_s"] = kKeys / insert_seconds;
  state.counters["sqlite_lookup_keys_per_s"] = kKeys / lookup_seconds;
  sqlite3_finalize(insert);
  sqlite3_finalize(select);
  sqlite3_close(db);
  std::filesystem::remove(path);
}

void BM_Index(benchmark::State& state, bool strings, std::uint32_t locale) {
  // Keys are generated outside the timed loop; the reported rates come from the steady-clock
  // counters each engine sets.
  const TWorkload w = MakeWorkload(strings, locale);
  for (auto _ : state) {
    RunGavrix(state, w);
    RunSqlite(state, w);
  }
  // VmHWM of the whole process, after both engines ran.
  state.counters["peak_rss_mb"] = bench::PeakMemoryMiB();
}

BENCHMARK_CAPTURE(BM_Index, Integers, false, 0u)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Index, StringsAnsi, true, 0u)->Iterations(1)->Unit(benchmark::kSecond);
// 0x0407 goes both to the index key and to the SQLite collation for this run.
BENCHMARK_CAPTURE(BM_Index, StringsGerman, true, 0x0407u)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
