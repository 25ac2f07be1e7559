// Remote round trips: a server in this process on 127.0.0.1 and a remote
// session component, driven through the table component as a transfer
// drives it. Append: one request per record (a memo on one record in three
// rides in the same request after its REQUEST_OPENBLOB). Scan: the records
// read back with a read-ahead of 1 (a request per record) and of 256. Each
// run reports records/s and checks the count it saw.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "components/gavrix_table.h"
#include "remote/remote_connector.h"
#include "server/server.h"

namespace gavrix {
namespace {

constexpr std::int64_t kRecords = 20000;

struct TRemoteFixture {
  bench::TBenchDir bench_dir{"gavrix-remote-bench"};  // goes last, after the server
  const std::filesystem::path dir = bench_dir.path;
  std::unique_ptr<server::TServer> server;
  std::unique_ptr<TGavrixSession> session;

  TRemoteFixture() {
    server::TServerConfig config;
    config.Port = 0;
    config.Users = {{"bench", "bench"}};
    config.Databases = {{"Bench", dir.string()}};
    server = std::make_unique<server::TServer>(config, [](std::string_view) {});
    server->Start();
    remote::InstallRemoteSessions();
    session = std::make_unique<TGavrixSession>("Remote");
    session->SetSessionType(TSessionType::stRemote);
    session->SetRemotePort(server->Port());
    session->SetRemoteUser("bench");
    session->SetRemotePassword("bench");
  }
  ~TRemoteFixture() {
    session.reset();
    server.reset();
  }
  std::unique_ptr<TGavrixTable> Table() {
    auto t = std::make_unique<TGavrixTable>("DestTable");
    t->SetSessionName("Remote");
    t->SetDatabaseName("Bench");
    t->SetTableName("records");
    return t;
  }
  void Fill(std::int64_t n) {
    auto t = Table();
    if (t->Exists()) t->DeleteTable();
    t->FieldDefs().Add(1, "Id", ftInteger, 0, true);
    t->FieldDefs().Add(2, "Name", ftString, 40, false);
    t->FieldDefs().Add(3, "Notes", ftMemo, 0, false);
    t->CreateTable(TCreateTableParams{});
    t->SetExclusive(true);
    t->Open();
    for (std::int64_t i = 0; i < n; ++i) {
      t->Append();
      t->FieldByName("Id").SetValue(TValue::Integer(i));
      t->FieldByName("Name").SetValue(TValue::Text("Customer " + std::to_string(i)));
      if (i % 3 == 0) t->FieldByName("Notes").SetValue(TValue::Text("Memo of record " + std::to_string(i)));
      t->Post();
    }
    t->Close();
  }
};

void BM_RemoteAppend(benchmark::State& state) {
  TRemoteFixture f;
  for (auto _ : state) f.Fill(kRecords);
  auto t = f.Table();
  t->Open();
  if (t->RecordCount() != kRecords) state.SkipWithError("wrong record count");
  state.counters["records/s"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RemoteScan(benchmark::State& state) {
  TRemoteFixture f;
  f.Fill(kRecords);
  std::shared_ptr<TEngineDatabase> db = f.session->OpenRemoteDatabase("Bench", false);
  for (auto _ : state) {
    auto cursor = db->NewCursor("records", false, true);
    cursor->OpenTable();
    cursor->SetReadAhead(std::int32_t(state.range(0)));
    std::int64_t seen = 0;
    for (cursor->First(); cursor->OnRecord(); cursor->Next()) ++seen;
    if (seen != kRecords) state.SkipWithError("wrong record count");
  }
  state.counters["records/s"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteScan)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
