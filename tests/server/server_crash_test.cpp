// The server process killed with SIGKILL in the middle of a transfer and
// started again on the same directories: `gavrix server` runs as a real
// child process on 127.0.0.1, the transfer runs in this process through the
// remote session. The run must stop with the server's reason, the table
// must open (through the restarted server and from its files) and verify,
// and every record the killed server acknowledged must be there, once, among
// the first records of the source in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/local_tables.h"
#include "app/core/status_log.h"
#include "app/core/transfer_run.h"
#include "bde/source_table.h"
#include "components/gavrix_session.h"
#include "components/gavrix_table.h"
#include "engine/core/data_engine.h"
#include "engine/table/table_verifier.h"
#include "remote/remote_connector.h"
#include "remote/table_messages.h"
#include "remote/trace_record.h"
#include "samples/sample_tables.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/transfer_to_server.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `gavrix server --config FILE` as a child process; its log goes to a file
// beside the configuration, from which the listening port is read.
class TServerProcess {
 public:
  TServerProcess(const fs::path& config, const fs::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, STDERR_FILENO);
      execl(GAVRIX_CLI, GAVRIX_CLI, "server", "--config", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TServerProcess() {
    if (pid_ > 0) Stop(SIGTERM);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Signals the process and waits for it; answers its wait status.
  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The port of the n-th "listening on" line of the log (1-based), waiting for it.
std::int32_t ListeningPort(const fs::path& log, int nth) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    std::ifstream in(log);
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("listening on 127.0.0.1:");
      if (at != std::string::npos && ++seen == nth) return std::stoi(line.substr(at + 23));
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

void WriteConfig(const fs::path& file, std::int32_t port, const fs::path& database) {
  std::ofstream(file) << "[Server]\nAddress=127.0.0.1\nPort=" << port
                      << "\n[Users]\nuser=secret\n[Databases]\nSales=" << database.string() << "\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Where the kill lands: between two requests, once `KillAfter` records are
// acknowledged; or with a request sent and unanswered, the first append
// request sent after that many.
struct TCrashCase {
  const char* Name;
  std::int32_t BlockRecords;  // records per append request
  bool RequestInFlight;
};

const TCrashCase kCrashCases[] = {
    // One record per request: every acknowledgement is one record's.
    {"OneRecordPerRequest", 1, false},
    // A block posted: its reply is read only when the next block is ready,
    // so the server dies with the block's records somewhere between the
    // socket and the disk.
    {"BlockPostedAndUnanswered", 50, true},
};

class ServerCrashTest : public ::testing::TestWithParam<TCrashCase> {};

TEST_P(ServerCrashTest, KilledMidTransferAndRestartedKeepsAcknowledgedRecordsAndSoundTables) {
  const TCrashCase& row = GetParam();
  gavrix::test::TTempDir dir;
  const fs::path sales = dir.Path() / "sales", source = dir.Path() / "source";
  const fs::path config = dir.Path() / "server.ini", log = dir.Path() / "server.log";
  fs::create_directories(sales);
  fs::create_directories(source);
  constexpr int kRecords = 3000, kKillAfter = 1000;
  samples::WriteBenchDbf(source / "bench.dbf", kRecords);
  samples::WriteOrdersDb(source / "orders.db", 20);

  WriteConfig(config, 0, sales);
  auto server = std::make_unique<TServerProcess>(config, log);
  const std::int32_t port = ListeningPort(log, 1);
  ASSERT_NE(port, 0) << "the server did not start";
  WriteConfig(config, port, sales);  // the restart comes back on the same port

  remote::InstallRemoteSessions();
  TGavrixSession remote("Remote");
  remote.SetSessionType(TSessionType::stRemote);
  remote.SetRemotePort(port);
  remote.SetRemoteUser("user");
  remote.SetRemotePassword("secret");
  remote.SetRemoteBlockRecords(row.BlockRecords);

  auto transfer = [&](const std::string& table, app::TScriptedFrontEnd& ui) {
    return app::test::TransferToServer(source, table, ui);
  };
  // A table complete before the crash.
  app::TScriptedFrontEnd first;
  ASSERT_TRUE(transfer("orders.db", first)) << (first.errors.empty() ? "" : first.errors.front());

  // What the client was told: the records of every append request answered
  // with success.
  int acknowledged = 0, in_request = 0, unanswered = 0;
  bool killed = false;
  auto kill = [&] {
    killed = true;
    const int status = server->Stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    server = std::make_unique<TServerProcess>(config, log);
    EXPECT_EQ(ListeningPort(log, 2), port);
  };
  remote.SetRemoteTrace(true);
  remote.OnRemoteTrace = [&](TGavrixSession&, const TTraceRecord& r) {
    if (r.EventType == TTraceEventType::teRequest) {
      const bool append =
          r.RequestCode == remote::REQUEST_APPENDRECORD || r.RequestCode == remote::REQUEST_ADDRECORDBLOCK;
      in_request = !append ? 0 : r.RequestCode == remote::REQUEST_APPENDRECORD ? 1 : r.RequestRecords;
      if (append && row.RequestInFlight && acknowledged >= kKillAfter && !killed) {
        unanswered = in_request;
        kill();  // the request is on its way; its reply is not read yet
      }
      return;
    }
    if (r.EventType != TTraceEventType::teReply || r.ReplyCode != 0) return;
    acknowledged += in_request;
    in_request = 0;
    if (!row.RequestInFlight && acknowledged == kKillAfter && !killed) kill();
  };
  app::TScriptedFrontEnd ui;
  EXPECT_FALSE(transfer("bench.dbf", ui));
  remote.OnRemoteTrace = nullptr;
  ASSERT_TRUE(killed);
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_NE(ui.errors.front().find("the session is not known to the server"), std::string::npos) << ui.errors.front();
  EXPECT_NE(ui.errors.front().find("the database server at '127.0.0.1'"), std::string::npos) << ui.errors.front();
  if (row.RequestInFlight) {
    EXPECT_EQ(unanswered, row.BlockRecords) << "the kill found no full block in flight";
  }

  // Through the restarted server, in a new connection: both tables open.
  remote.SetActive(false);
  for (const char* table : {"orders", "bench"}) {
    SCOPED_TRACE(table);
    TGavrixTable t("Check");
    t.SetSessionName("Remote");
    t.SetDatabaseName("Sales");
    t.SetTableName(table);
    EXPECT_NO_THROW(t.Open());
    t.Close();
  }
  remote.SetActive(false);
  EXPECT_EQ(WEXITSTATUS(server->Stop(SIGTERM)), 0);
  server.reset();

  // From the files: sound, orders whole, bench the first records of the
  // source in order, each once: every acknowledged one, and of the rest at
  // most those of the request in flight.
  app::TLocalTables files(sales.string(), "");
  for (const char* table : {"orders", "bench"})
    EXPECT_EQ(VerifyTable(files.Directory(), table), std::vector<std::string>{}) << table;
  auto orders = files.Open("orders");
  EXPECT_EQ(orders->RecordCount(), 20);
  auto bench = files.Open("bench");
  bench->SetIndex(TDataCursor::kNaturalOrder);
  const int id = bench->FieldNumber("ID");
  std::vector<std::int64_t> ids;
  for (bench->First(); bench->OnRecord(); bench->Next()) {
    const TFieldValue value = bench->GetField(id);
    if (const auto* d = std::get_if<double>(&value)) ids.push_back(std::llround(*d));
    else if (const auto* i = std::get_if<std::int64_t>(&value)) ids.push_back(*i);
    else if (const auto* bcd = std::get_if<TBcdValue>(&value)) ids.push_back(bcd->Fixed4 / 10000);
  }
  const std::int64_t stored = std::int64_t(ids.size());
  for (std::int64_t k = 0; k < stored; ++k)
    if (ids[std::size_t(k)] != k + 1) {
      ADD_FAILURE() << "record " << k + 1 << " of the table is source record " << ids[std::size_t(k)];
      break;
    }
  EXPECT_GE(stored, acknowledged) << "an acknowledged record was lost";
  EXPECT_GE(acknowledged, kKillAfter);
  EXPECT_LE(stored, acknowledged + std::max(unanswered, 1)) << "more stored than was sent";
  std::cout << row.Name << ": killed after " << acknowledged << " acknowledged records of " << kRecords
            << (row.RequestInFlight ? " with " + std::to_string(unanswered) + " in flight" : std::string())
            << ": " << stored << " records stored, each once\n";
}

INSTANTIATE_TEST_SUITE_P(Kills, ServerCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<TCrashCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace gavrix
