// Soak of the server: a real server in a child process on 127.0.0.1 and
// N clients (child processes, one remote session each) that loop,
// for a fixed time, over the whole life of a connection: connect and log
// in, create a table, append records with memos, read them back and compare,
// delete the table, log out. Each cycle also asks for a table named "."
// and must be refused (GAVRIX_OSEACCES): the one planned failure.
//
// The server's resident memory and open descriptors are read from /proc at
// three points: cold (started, no client yet), warm (after every client's
// first cycle, all idle) and after the soak (all idle again). The run fails
// when a request failed unplanned, or when memory or descriptors after the
// soak are more than 10% above the warm figures: the warm-up lets the
// allocator settle its per-thread arenas, so what remains above it is kept
// per connection, table or request.
//
// usage: server_soak [--seconds 300] [--clients 64] [--records 1000]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "components/gavrix_session.h"
#include "components/gavrix_table.h"
#include "engine/core/errors.h"
#include "remote/remote_connector.h"
#include "server/server.h"

namespace gavrix {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TOptions {
  int seconds = 300;
  int clients = 64;
  int records = 1000;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--seconds") o.seconds = value;
    else if (name == "--clients") o.clients = value;
    else if (name == "--records") o.records = value;
    else {
      std::cerr << "usage: server_soak [--seconds N] [--clients N] [--records N]\n";
      std::exit(2);
    }
  }
  return o;
}

// The server in a child forked before this process starts any thread. It
// reports its port through a pipe and stops when the parent closes the
// other pipe (or dies).
class TServerProcess {
 public:
  explicit TServerProcess(const std::filesystem::path& dir, int max_connections) {
    int port_pipe[2], stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(port_pipe[0]);
      close(stop_pipe[1]);
      server::TServerConfig config;
      config.Port = 0;
      config.MaxConnections = std::size_t(max_connections) + 8;
      config.Users = {{"soak", "soak password"}};
      config.Databases = {{"Soak", dir.string()}};
      int code = 0;
      {
        server::TServer server(config, [](std::string_view) {});
        server.Start();
        const std::int32_t port = server.Port();
        if (write(port_pipe[1], &port, sizeof port) != sizeof port) code = 1;
        char c;
        while (read(stop_pipe[0], &c, 1) > 0) {
        }
        server.Stop();
      }
      _exit(code);
    }
    close(port_pipe[1]);
    close(stop_pipe[0]);
    stop_ = stop_pipe[1];
    if (read(port_pipe[0], &port_, sizeof port_) != sizeof port_) throw std::runtime_error("the server did not start");
    close(port_pipe[0]);
  }
  ~TServerProcess() {
    close(stop_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::int32_t Port() const noexcept { return port_; }

  // Resident memory in KiB (VmRSS) and open descriptors of the server.
  std::int64_t ResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
  }
  std::int64_t OpenDescriptors() const {
    std::int64_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
      ++n;
    return n;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  std::int32_t port_ = 0;
};

// What one client process reports to the parent through a pipe.
struct TTally {
  std::int64_t cycles = 0, records = 0, planned = 0, failures = 0;
  char first_failure[400] = {};
  void Fail(const std::string& what) {
    if (failures++ == 0) std::snprintf(first_failure, sizeof first_failure, "%s", what.c_str());
  }
  void Add(const TTally& other) {
    cycles += other.cycles, records += other.records, planned += other.planned, failures += other.failures;
  }
};

std::string MemoOf(int client, int i) {
  return "Memo of record " + std::to_string(i) + " of client " + std::to_string(client) + ": " +
         std::string(std::size_t(50 + i % 200), char('a' + i % 26));
}

// One cycle of one client; throws on anything unplanned.
void Cycle(int client, std::int32_t port, int records, TTally& tally) {
  TGavrixSession session("Soak" + std::to_string(client));
  session.SetSessionType(TSessionType::stRemote);
  session.SetRemotePort(port);
  session.SetRemoteUser("soak");
  session.SetRemotePassword("soak password");
  session.SetActive(true);  // connect and log in

  const std::string name = "soak" + std::to_string(client);
  TGavrixTable t("Table" + std::to_string(client));
  t.SetSessionName(session.SessionName());
  t.SetDatabaseName("Soak");
  t.SetTableName(name);
  t.FieldDefs().Add(1, "Id", ftInteger, 0, true);
  t.FieldDefs().Add(2, "Name", ftString, 40, false);
  t.FieldDefs().Add(3, "Notes", ftMemo, 0, false);
  t.IndexDefs().Add("ById", "Id", TIndexOptions{ixUnique});
  t.CreateTable(TCreateTableParams{});
  t.Open();
  for (int i = 0; i < records; ++i) {
    t.Append();
    t.FieldByName("Id").SetValue(TValue::Integer(i));
    t.FieldByName("Name").SetValue(TValue::Text("Client " + std::to_string(client) + " record " + std::to_string(i)));
    t.FieldByName("Notes").SetValue(TValue::Text(MemoOf(client, i)));
    t.Post();
  }
  t.Close();

  t.Open();
  int seen = 0;
  for (t.First(); !t.Eof(); t.Next(), ++seen) {
    if (t.FieldByName("Id").Value().AsInteger() != seen || t.FieldByName("Notes").Value().AsText() != MemoOf(client, seen))
      throw std::runtime_error(name + ": record " + std::to_string(seen) + " reads back wrong");
  }
  if (seen != records) throw std::runtime_error(name + ": " + std::to_string(seen) + " records read back");
  t.Close();

  // The planned refusal: a name that would make hidden files.
  TGavrixTable hidden("Hidden" + std::to_string(client));
  hidden.SetSessionName(session.SessionName());
  hidden.SetDatabaseName("Soak");
  hidden.SetTableName(".");
  hidden.FieldDefs().Add(1, "Id", ftInteger, 0, false);
  try {
    hidden.CreateTable(TCreateTableParams{});
    throw std::runtime_error("a table named '.' was created");
  } catch (const EGavrixEngineError& e) {
    if (e.ErrorCode() != GAVRIX_OSEACCES) throw;
    ++tally.planned;
  }

  t.DeleteTable();
  session.SetActive(false);  // log out
  tally.records += records;
  ++tally.cycles;
}

void RunCycle(int client, std::int32_t port, int records, TTally& tally) {
  try {
    Cycle(client, port, records, tally);
  } catch (const std::exception& e) {
    tally.Fail("client " + std::to_string(client) + ": " + e.what());
  }
}

// Runs every client in a process of its own (forked from this process,
// which starts no thread): one cycle each, or cycles until the deadline.
// Answers the sum of their tallies.
TTally RunClients(int clients, std::int32_t port, int records, bool once, TClock::time_point deadline) {
  std::vector<std::pair<pid_t, int>> children;
  for (int c = 0; c < clients; ++c) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      close(out[0]);
      remote::InstallRemoteSessions();
      TTally tally;
      do RunCycle(c, port, records, tally);
      while (!once && TClock::now() < deadline);
      const bool sent = write(out[1], &tally, sizeof tally) == sizeof tally;
      _exit(sent ? 0 : 1);
    }
    close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  TTally sum;
  for (auto [pid, in] : children) {
    TTally one;
    if (read(in, &one, sizeof one) != sizeof one) one.Fail("a client process ended without its figures");
    close(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (one.failures != 0 && sum.first_failure[0] == 0) std::memcpy(sum.first_failure, one.first_failure, sizeof one.first_failure);
    sum.Add(one);
  }
  return sum;
}

struct TSample {
  std::int64_t rss_kib, fds;
};

TSample Sample(const TServerProcess& server) {
  std::this_thread::sleep_for(2s);  // connections the server is still closing
  return {server.ResidentKiB(), server.OpenDescriptors()};
}

void Print(const char* when, const TSample& s) {
  std::cout << when << ": resident " << s.rss_kib / 1024.0 << " MiB, " << s.fds << " open descriptors" << std::endl;
}

}  // namespace
}  // namespace gavrix

int main(int argc, char** argv) {
  using namespace gavrix;
  const TOptions options = ParseOptions(argc, argv);
  bench::TBenchDir dir("gavrix-server-soak");
  TServerProcess server(dir.path, options.clients);

  const TSample cold = Sample(server);
  Print("cold", cold);
  TTally tally = RunClients(options.clients, server.Port(), options.records, true, TClock::now());
  const TSample warm = Sample(server);
  Print("warm (one cycle per client)", warm);

  const auto started = TClock::now();
  tally.Add(RunClients(options.clients, server.Port(), options.records, false,
                       started + std::chrono::seconds(options.seconds)));
  const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
  const TSample after = Sample(server);
  Print("after the soak", after);

  std::cout << options.clients << " clients, " << seconds << " s: " << tally.cycles << " cycles, " << tally.records
            << " records appended and read back (" << double(tally.records) / seconds << " records/s), "
            << tally.planned << " planned refusals, " << tally.failures << " failures" << std::endl;
  if (tally.failures != 0) std::cout << "  first: " << tally.first_failure << '\n';
  const bool memory_ok = after.rss_kib <= warm.rss_kib * 11 / 10;
  const bool fds_ok = after.fds <= warm.fds + warm.fds / 10;
  std::cout << "resident memory after/warm: " << double(after.rss_kib) / double(warm.rss_kib)
            << (memory_ok ? " (within 10%)" : " (MORE THAN 10% ABOVE)") << "; descriptors after/warm: " << after.fds
            << "/" << warm.fds << (fds_ok ? " (within 10%)" : " (MORE THAN 10% ABOVE)") << std::endl;
  return tally.failures == 0 && memory_ok && fds_ok ? 0 : 1;
}
