// Load on the server: concurrent clients each repeat the short life of a
// connection (connect, login, database names, logout) for a fixed time.
// Reports requests per second; every failed exchange is counted and fails
// the benchmark.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "bench/bench_support.h"
#include "server/server.h"
#include "tests/server/raw_client.h"

namespace gavrix {
namespace {

constexpr int kRequestsPerCycle = 4;  // connect, login, database names, logout

struct TBenchServer {
  bench::TBenchDir bench_dir;  // goes last, after the server
  const std::filesystem::path dir = bench_dir.path;
  server::TServer server{[this] {
    server::TServerConfig c;
    c.Port = 0;
    c.Users = {{"bench", "bench password"}};
    c.Databases = {{"Main", dir.string()}, {"Archive", dir.string()}};
    return c;
  }(), [](std::string_view) {}};  // a line per connection would measure the terminal
  TBenchServer() { server.Start(); }
  ~TBenchServer() {
    server.Stop();
  }
};

TBenchServer& Server() {
  static TBenchServer s;
  return s;
}

std::atomic<std::int64_t> g_errors = 0;

bool Cycle(std::int32_t port) {
  test::TRawClient c(port);
  if (c.Connect().code != 0) return false;
  if (c.Login("bench", "bench password") != 0) return false;
  if (c.DatabaseNames().size() != 2) return false;
  c.Send(server::kRequestLogout);
  return c.ClosedByServer();
}

void BM_ConnectLoginNamesLogout(benchmark::State& state) {
  const std::int32_t port = Server().server.Port();
  if (state.thread_index() == 0) g_errors = 0;
  std::int64_t errors = 0;
  for (auto _ : state) {
    try {
      if (!Cycle(port)) ++errors;
    } catch (const std::exception&) {
      ++errors;
    }
  }
  g_errors += errors;
  state.SetItemsProcessed(state.iterations() * kRequestsPerCycle);
  state.counters["errors"] = benchmark::Counter(double(errors), benchmark::Counter::kAvgThreads);
  if (errors != 0) state.SkipWithError("exchanges failed");
}
BENCHMARK(BM_ConnectLoginNamesLogout)->Threads(32)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

// One logged-in client's round trip, for comparison.
void BM_DatabaseNamesRoundTrip(benchmark::State& state) {
  test::TRawClient c(Server().server.Port());
  if (c.Connect().code != 0 || c.Login("bench", "bench password") != 0) {
    state.SkipWithError("no login");
    return;
  }
  for (auto _ : state)
    if (c.DatabaseNames().size() != 2) {
      state.SkipWithError("wrong reply");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  c.Send(server::kRequestLogout);
}
BENCHMARK(BM_DatabaseNamesRoundTrip)->Threads(1)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gavrix

BENCHMARK_MAIN();
