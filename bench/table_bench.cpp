// Appending records through a cursor: 1,000,000 records of a 12-field table
// (strings, integers, a date, a float, a boolean, a timestamp, and a memo on
// one record in three) with the default primary index and two secondary
// indexes (a string and a date), through an exclusive cursor and then
// closed; the same rows inserted into SQLite (one transaction, a prepared
// statement, the same two indexes); and the shared-cursor append rate, where
// every append is written through. Each run reports records/s and the
// process's peak resident memory while it ran, and checks the record count
// it left behind.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "tests/support/field_descriptors.h"

namespace gavrix {
namespace {

using bench::PeakMemoryMiB;
using bench::ResetPeakMemory;
using bench::TBenchDir;

// Row i, the same for both engines: names in random order, so that the
// string index is filled out of order as real data fills it.
struct TRow {
  std::string Name, City, Code, Notes;
  std::int64_t Qty, Small, Big, Born, Level;
  double Price, Stamp;
  bool Active;
};

void MakeRow(std::uint64_t i, TRow& row) {
  std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  static const char* kCities[] = {"Berlin", "Paris", "Lisbon", "Oslo", "Riga", "Turin", "Leeds", "Brno"};
  row.Name = "Customer " + std::to_string(h % 100000000) + " " + std::to_string(i);
  row.City = kCities[h % 8];
  row.Code = "C" + std::to_string(i % 9973);
  row.Qty = std::int64_t(h % 100000);
  row.Small = std::int64_t(h % 30000) - 15000;
  row.Big = std::int64_t(h);
  row.Born = 693594 + 20000 + std::int64_t(h % 20000);  // a day number between 1954 and 2009
  row.Level = std::int64_t(h % 65536);
  row.Price = double(h % 1000000) / 100.0;
  row.Stamp = double(row.Born) * 86400000.0 + double(h % 86400000);
  row.Active = (h & 1) != 0;
  row.Notes = i % 3 == 0 ? "Memo of record " + std::to_string(i) + ": delivered on time, invoice settled." : "";
}

TTableDefinition BenchTable() {
  using test::Field;
  TTableDefinition def;
  def.Fields = {Field("Name", ftEngineString, 40),    Field("City", ftEngineString, 20),
                Field("Code", ftEngineString, 8),     Field("Qty", ftEngineInteger),
                Field("Small", ftEngineSmallint),     Field("Big", ftEngineLargeint),
                Field("Born", ftEngineDate),          Field("Price", ftEngineFloat),
                Field("Active", ftEngineBoolean),     Field("Notes", ftEngineBlob, 0, fstMemo),
                Field("Level", ftEngineWord),         Field("Stamp", ftEngineTimestamp)};
  def.SecondaryCount = 2;
  def.Indexes[1].IndexName = "ByName";
  def.Indexes[1].FieldNumbers[0] = 1;
  def.Indexes[1].FieldCount = 1;
  def.Indexes[2].IndexName = "ByBorn";
  def.Indexes[2].FieldNumbers[0] = 7;
  def.Indexes[2].FieldCount = 1;
  return def;
}

void AppendRows(TDataCursor& c, std::int64_t count) {
  TRow row;
  auto r = c.NewRecordBuffer();
  const int name = c.FieldNumber("Name"), city = c.FieldNumber("City"), code = c.FieldNumber("Code"),
            qty = c.FieldNumber("Qty"), small = c.FieldNumber("Small"), big = c.FieldNumber("Big"),
            born = c.FieldNumber("Born"), price = c.FieldNumber("Price"), active = c.FieldNumber("Active"),
            notes = c.FieldNumber("Notes"), level = c.FieldNumber("Level"), stamp = c.FieldNumber("Stamp");
  for (std::int64_t i = 0; i < count; ++i) {
    MakeRow(std::uint64_t(i), row);
    c.InitializeRecord(r);
    c.SetField(r, name, row.Name);
    c.SetField(r, city, row.City);
    c.SetField(r, code, row.Code);
    c.SetField(r, qty, row.Qty);
    c.SetField(r, small, row.Small);
    c.SetField(r, big, row.Big);
    c.SetField(r, born, row.Born);
    c.SetField(r, price, row.Price);
    c.SetField(r, active, row.Active);
    if (!row.Notes.empty())
      c.SetBlobValue(r, notes, std::span(reinterpret_cast<const std::uint8_t*>(row.Notes.data()), row.Notes.size()));
    c.SetField(r, level, row.Level);
    c.SetField(r, stamp, row.Stamp);
    c.AppendRecord(r, TAppendOptions{.PositionOnIt = false});
  }
}

void BM_TableAppend(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const bool exclusive = state.range(1) != 0;
  InstallLocalSessions();
  // Caches of the size SQLite uses by default (2 MB of pages): the index
  // file's, plus half a megabyte for records and a quarter for BLOB blocks.
  // GAVRIX_BENCH_INDEX_CACHE_MIB replaces the index cache size (and gives
  // SQLite the same page budget), to show what the random-order index
  // inserts cost in page I/O.
  const char* mib = std::getenv("GAVRIX_BENCH_INDEX_CACHE_MIB");
  Engine().SetMaxTableIndexBufferSize(mib ? std::atoi(mib) << 20 : 2 << 20);
  if (mib) Engine().SetMaxTableIndexBufferCount((std::atoi(mib) << 20) / 4096);
  Engine().SetMaxTableDataBufferSize(512 << 10);
  Engine().SetMaxTableBlobBufferSize(256 << 10);
  for (auto _ : state) {
    TBenchDir dir;
    TLocalSession& session = AsLocalSession(Engine().CreateSession());
    TDataDirectory& directory = session.OpenDirectory(dir.path.string());
    ResetPeakMemory();
    {
      TDataCursor create(directory, "bench", true);
      create.CreateTable(BenchTable());
      TDataCursor c(directory, "bench", exclusive);
      c.OpenTable();
      AppendRows(c, count);
      c.CloseTable();
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.PauseTiming();
    TDataCursor check(directory, "bench");
    check.OpenTable();
    const std::int64_t n = check.RecordCount();
    check.SetIndex("ByName");
    check.First();
    check.CloseTable();
    Engine().FreeSession(session);
    state.ResumeTiming();
    if (n != count) state.SkipWithError("record count differs");
  }
  state.counters["records/s"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableAppend)
    ->ArgNames({"records", "exclusive"})
    ->Args({1000000, 1})
    ->Args({200000, 1})
    ->Args({20000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Check(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

void BM_SqliteInsert(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  for (auto _ : state) {
    TBenchDir dir;
    ResetPeakMemory();
    sqlite3* db = nullptr;
    sqlite3_open((dir.path / "bench.db").c_str(), &db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE bench(Name TEXT, City TEXT, Code TEXT, Qty INTEGER, Small INTEGER, Big INTEGER,"
                       " Born INTEGER, Price REAL, Active INTEGER, Notes TEXT, Level INTEGER, Stamp REAL);"
                       "CREATE INDEX ByName ON bench(Name); CREATE INDEX ByBorn ON bench(Born); BEGIN",
                       nullptr, nullptr, nullptr),
          db, state);
    // The same page budget as the Gavrix run when the environment gives one.
    if (const char* mib = std::getenv("GAVRIX_BENCH_INDEX_CACHE_MIB"))
      Check(sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(std::atoi(mib) << 10)).c_str(), nullptr,
                         nullptr, nullptr),
            db, state);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    TRow row;
    for (std::int64_t i = 0; i < count; ++i) {
      MakeRow(std::uint64_t(i), row);
      sqlite3_bind_text(insert, 1, row.Name.c_str(), int(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, row.City.c_str(), int(row.City.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, row.Code.c_str(), int(row.Code.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, row.Qty);
      sqlite3_bind_int64(insert, 5, row.Small);
      sqlite3_bind_int64(insert, 6, row.Big);
      sqlite3_bind_int64(insert, 7, row.Born);
      sqlite3_bind_double(insert, 8, row.Price);
      sqlite3_bind_int(insert, 9, row.Active);
      if (row.Notes.empty()) sqlite3_bind_null(insert, 10);
      else sqlite3_bind_text(insert, 10, row.Notes.c_str(), int(row.Notes.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 11, row.Level);
      sqlite3_bind_double(insert, 12, row.Stamp);
      Check(sqlite3_step(insert), db, state);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    sqlite3_close(db);
    state.counters["peak_MiB"] = PeakMemoryMiB();
  }
  state.counters["records/s"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteInsert)->ArgNames({"records"})->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
