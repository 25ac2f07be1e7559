// The remote client and a real server in this process when the connection
// breaks or the server restarts in the middle of a transfer: no record is
// lost once acknowledged, none is stored twice, and the table on the server
// stays sound. The trace of a remote transfer is checked here too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/core/local_tables.h"
#include "app/core/table_dump.h"
#include "app/core/trace_file.h"
#include "app/core/trace_line.h"
#include "app/core/transfer_run.h"
#include "components/gavrix_database.h"
#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "engine/table/table_verifier.h"
#include "platform/code_page.h"
#include "platform/tcp_socket.h"
#include "remote/remote_connector.h"
#include "remote/table_messages.h"
#include "remote/trace_record.h"
#include "remote/wire_message.h"
#include "samples/sample_tables.h"
#include "server/server.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/app/core/transfer_to_server.h"
#include "tests/remote/sales_server_fixture.h"
#include "tests/support/temp_dir.h"

namespace gavrix::remote {
namespace {

// A TCP relay between the client and the server that forwards whole
// messages (framed by the length at bytes 16..19) and can be armed to break
// one connection right after it forwarded the n-th request of a code to the
// server, before that request's reply reaches the client. Messages must be
// in clear: the request code is read from bytes 21..22.
class TMessageRelay {
 public:
  explicit TMessageRelay(std::int32_t server_port)
      : listener_(platform::TTcpListener::Listen("127.0.0.1", 0)), server_port_(server_port) {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~TMessageRelay() {
    stopping_ = true;
    listener_.Shutdown();
    accept_thread_.join();
    std::lock_guard lock(mutex_);
    for (TLink& link : links_) {
      link.client.Shutdown();
      link.server.Shutdown();
      link.up.join();
      link.down.join();
    }
  }
  std::int32_t Port() const noexcept { return listener_.Port(); }
  void BreakAfterRequest(std::uint16_t code, int nth) {
    break_code_ = code;
    break_countdown_ = nth;
  }
  int Connections() const noexcept { return connections_; }
  bool Broken() const noexcept { return broken_; }

 private:
  struct TLink {
    platform::TTcpSocket client, server;
    std::atomic<bool> break_pending = false;
    std::thread up, down;
  };

  void AcceptLoop() {
    while (!stopping_) {
      platform::TTcpSocket client = listener_.Accept(100);
      if (!client.Valid()) continue;
      std::lock_guard lock(mutex_);
      TLink& link = links_.emplace_back();
      link.client = std::move(client);
      link.server = platform::TTcpSocket::Connect("", "127.0.0.1", "", server_port_);
      ++connections_;
      link.up = std::thread([this, &link] { Pump(link, true); });
      link.down = std::thread([this, &link] { Pump(link, false); });
    }
  }

  static bool ReadExactly(platform::TTcpSocket& from, std::uint8_t* data, std::size_t n) {
    try {
      for (std::size_t got = 0; got < n;) {
        const std::size_t r = from.Receive(data + got, n - got);
        if (r == 0) return false;
        got += r;
      }
      return true;
    } catch (const platform::ESocketError&) {
      return false;
    }
  }

  void Pump(TLink& link, bool to_server) {
    platform::TTcpSocket& from = to_server ? link.client : link.server;
    platform::TTcpSocket& to = to_server ? link.server : link.client;
    std::vector<std::uint8_t> message(kHeaderSize);
    for (;;) {
      if (!ReadExactly(from, message.data(), kOffsetMessageLength + 4)) break;
      std::uint32_t length = 0;
      std::memcpy(&length, message.data() + kOffsetMessageLength, 4);
      if (length < kHeaderSize || length > (1u << 26)) break;
      message.resize(length);
      if (!ReadExactly(from, message.data() + 20, length - 20)) break;
      if (to_server) {
        const std::uint16_t code = std::uint16_t(message[kOffsetRequestCode] | message[kOffsetRequestCode + 1] << 8);
        // Armed before the request goes on: its reply cannot come earlier.
        if (code == break_code_ && --break_countdown_ == 0) link.break_pending = true;
      } else if (link.break_pending) {
        broken_ = true;
        break;
      }
      try {
        to.SendAll(message.data(), message.size());
      } catch (const platform::ESocketError&) {
        break;
      }
    }
    link.client.Shutdown();
    link.server.Shutdown();
  }

  platform::TTcpListener listener_;
  std::int32_t server_port_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::uint16_t> break_code_ = 0;
  std::atomic<int> break_countdown_ = 0;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> broken_ = false;
  std::mutex mutex_;  // guards links_
  std::list<TLink> links_;
  std::thread accept_thread_;
};

// The text with every digit as '9': its shape.
std::string DigitsAsNines(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '9';
  return text;
}

// A decimal count (positive: not 0, no leading zero) followed by the unit.
bool IsCount(const std::string& text, std::string_view unit, bool positive) {
  if (!text.ends_with(unit) || text.size() == unit.size()) return false;
  const std::string digits = text.substr(0, text.size() - unit.size());
  if (DigitsAsNines(digits) != std::string(digits.size(), '9')) return false;
  return !positive || digits[0] != '0';
}

// The pieces of a trace line cut at their columns (widths 24, 10, 16, 30,
// 16, one blank between), each without its padding, and what follows the
// last column (a block request's record count); a piece that runs into the
// next column's separator fails the test.
std::vector<std::string> Pieces(const std::string& line) {
  static constexpr std::size_t kWidths[] = {24, 10, 16, 30, 16};
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t width : kWidths) {
    if (at >= line.size()) break;
    std::string piece = line.substr(at, width);
    EXPECT_EQ(piece.size(), width) << "unpadded piece in '" << line << "'";
    if (at + width < line.size()) {
      EXPECT_EQ(line[at + width], ' ') << line;
    }
    EXPECT_NE(piece.front(), ' ') << line;
    piece.erase(piece.find_last_not_of(' ') + 1);
    pieces.push_back(piece);
    at += width + 1;
  }
  if (at < line.size()) {
    pieces.push_back(line.substr(at));
  } else {
    EXPECT_EQ(at - 1, line.size()) << "'" << line << "'";
  }
  return pieces;
}

class RemoteRobustnessTest : public TSalesServerTest {
 protected:
  // The key field of every record of the table in the server's directory,
  // read from its files in their natural order; the table must verify.
  std::vector<std::int64_t> StoredKeys(const std::string& table, std::string_view field) {
    app::TLocalTables files(sales_dir_.string(), "");
    EXPECT_EQ(VerifyTable(files.Directory(), table), std::vector<std::string>{});
    auto cursor = files.Open(table);
    cursor->SetIndex(TDataCursor::kNaturalOrder);
    const int number = cursor->FieldNumber(field);
    std::vector<std::int64_t> keys;
    for (cursor->First(); cursor->OnRecord(); cursor->Next()) {
      const TFieldValue value = cursor->GetField(number);
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        keys.push_back(*i);
      } else if (const auto* d = std::get_if<double>(&value)) {
        keys.push_back(std::llround(*d));
      } else if (const auto* bcd = std::get_if<TBcdValue>(&value)) {
        keys.push_back(bcd->Fixed4 / 10000);
      } else {
        ADD_FAILURE() << "no number in " << field;
      }
    }
    return keys;
  }
};

// The connection breaks after the server appended a record (or a block of
// them) and before its reply arrives: the client reconnects and sends the
// request again, and the server answers it with the reply it kept instead
// of appending twice.
TEST_F(RemoteRobustnessTest, AppendWhoseReplyWasLostIsNotStoredTwice) {
  struct TCase {
    std::int32_t block_records;
    std::uint16_t code;
    int nth;
  };
  const TCase cases[] = {{1, REQUEST_APPENDRECORD, 7}, {6, REQUEST_ADDRECORDBLOCK, 2}};
  int round = 0;
  for (const TCase& c : cases) {
    const std::string table = "ledger" + std::to_string(++round);
    SCOPED_TRACE(table);
    TMessageRelay relay(server_->Port());
    remote_->SetActive(false);
    remote_->SetRemotePort(relay.Port());
    remote_->SetRemoteBlockRecords(c.block_records);
    TGavrixTable t("DestTable");
    t.SetSessionName("Remote");
    t.SetDatabaseName("Sales");
    t.SetTableName(table);
    t.FieldDefs().Add(1, "Id", ftInteger, 0, false);  // no index: a second copy would be stored
    t.FieldDefs().Add(2, "Name", ftString, 20, false);
    t.FieldDefs().Add(3, "Note", ftMemo, 0, false);
    t.CreateTable(TCreateTableParams{});
    t.SetExclusive(true);  // a cursor holds records back for blocks only on a table of its own
    t.Open();
    relay.BreakAfterRequest(c.code, c.nth);
    constexpr int kRecords = 20;
    for (int i = 1; i <= kRecords; ++i) {
      t.Append();
      t.FieldByName("Id").SetValue(TValue::Integer(i));
      t.FieldByName("Name").SetValue(TValue::Text("name " + std::to_string(i)));
      t.FieldByName("Note").SetValue(TValue::Text(std::string(std::size_t(i) * 10, 'm')));
      t.Post();
    }
    EXPECT_EQ(t.RecordCount(), kRecords);
    EXPECT_TRUE(relay.Broken());
    EXPECT_EQ(relay.Connections(), 2);
    EXPECT_TRUE(ServerLogged(std::string(RequestName(c.code)) +
                             " repeated after the reconnect, answered with the kept reply"));
    t.Close();
    remote_->SetActive(false);
    server_->Stop();

    std::vector<std::int64_t> expected;
    for (int i = 1; i <= kRecords; ++i) expected.push_back(i);
    EXPECT_EQ(StoredKeys(table, "Id"), expected);
    StartServer();
  }
}

// The server stops and a new one takes its port while a transfer appends:
// the new server does not know the session, so the transfer stops with an
// error naming the server; what the old one acknowledged is on disk, once.
TEST_F(RemoteRobustnessTest, ServerRestartedMidTransferStopsItAndKeepsAcknowledgedRecords) {
  const std::filesystem::path source = dir_.Path() / "source";
  std::filesystem::create_directories(source);
  constexpr int kRecords = 3000, kStopAfter = 1000;
  samples::WriteBenchDbf(source / "bench.dbf", kRecords);

  int acknowledged = 0, last_appends = 0;
  bool restarted = false;
  remote_->SetRemoteTrace(true);
  remote_->SetRemoteBlockRecords(100);
  remote_->OnRemoteTrace = [&](TGavrixSession&, const TTraceRecord& r) {
    if (r.EventType == TTraceEventType::teRequest)
      last_appends = r.RequestCode == REQUEST_APPENDRECORD     ? 1
                     : r.RequestCode == REQUEST_ADDRECORDBLOCK ? r.RequestRecords
                                                               : 0;
    if (r.EventType != TTraceEventType::teReply || last_appends == 0 || r.ReplyCode != 0) return;
    acknowledged += last_appends;
    if (acknowledged >= kStopAfter && !restarted) {
      restarted = true;
      server_->Stop();
      StartServer();
    }
  };

  app::TScriptedFrontEnd ui;
  EXPECT_FALSE(app::test::TransferToServer(source, "bench.dbf", ui));
  ASSERT_TRUE(restarted);
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_NE(ui.errors.front().find("the session is not known to the server"), std::string::npos) << ui.errors.front();
  EXPECT_NE(ui.errors.front().find("the database server at '127.0.0.1'"), std::string::npos) << ui.errors.front();
  EXPECT_TRUE(ServerLogged("no session")) << "the new server was not asked to reconnect";
  remote_->SetActive(false);
  server_->Stop();

  const std::vector<std::int64_t> keys = StoredKeys("bench", "ID");
  EXPECT_GE(keys.size(), std::size_t(kStopAfter));
  EXPECT_LT(keys.size(), std::size_t(kRecords));
  EXPECT_EQ(std::set<std::int64_t>(keys.begin(), keys.end()).size(), keys.size()) << "a record was stored twice";
}

// A remote transfer traced as the command line traces it: one padded line
// per event, each request followed by its reply.
TEST_F(RemoteRobustnessTest, TraceFileOfARemoteTransfer) {
  const std::filesystem::path source = dir_.Path() / "source", trace = dir_.Path() / "trace.txt";
  std::filesystem::create_directories(source);
  samples::WriteCustomersDbf(source / "customers.dbf", 5);
  {
    app::TTraceFile file;
    file.Open(trace);
    remote_->SetRemoteTrace(true);
    remote_->OnRemoteTrace = [&](TGavrixSession&, const TTraceRecord& r) { file.WriteLine(app::FormatTraceLine(r)); };
    app::TScriptedFrontEnd ui;
    ASSERT_TRUE(app::test::TransferToServer(source, "customers.dbf", ui))
        << (ui.errors.empty() ? "" : ui.errors.front());
    remote_->SetActive(false);
  }
  std::ifstream in(trace);
  std::vector<std::vector<std::string>> events;
  for (std::string line; std::getline(in, line);) {
    events.push_back(Pieces(line));
    ASSERT_GE(events.back().size(), 3u) << line;
  }
  ASSERT_GT(events.size(), 10u);
  // The session's first connection is made before its trace route is set:
  // the trace begins with the login and ends with the logout, which has no
  // reply, and the disconnect.
  EXPECT_EQ(events.front(), (std::vector<std::string>{events.front()[0], "Request", events.front()[2],
                                                      "REQUEST_LOGIN", events.front()[4]}));
  ASSERT_EQ(events.back().size(), 3u);
  EXPECT_EQ(events.back()[1], "Disconnect");
  const std::vector<std::string>& logout = events[events.size() - 2];
  ASSERT_EQ(logout.size(), 5u);
  EXPECT_EQ(logout[3], "REQUEST_LOGOUT");
  std::multiset<std::string> requests;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::vector<std::string>& e = events[i];
    EXPECT_EQ(DigitsAsNines(e[0]), "9999-99-99 99:99:99") << e[0];
    EXPECT_TRUE(IsCount(e[2], " msecs", false)) << e[2];
    if (i + 2 >= events.size()) continue;
    ASSERT_GE(e.size(), 5u);
    EXPECT_EQ(e[1], "Request");
    EXPECT_TRUE(IsCount(e[4], " bytes", true)) << e[4];
    requests.insert(e[3]);
    // Block requests, and they alone, name their records.
    if (e[3].find("RECORDBLOCK") != std::string::npos) {
      ASSERT_EQ(e.size(), 6u);
      EXPECT_TRUE(IsCount(e[5], " records", true)) << e[5];
      if (e[3] == "REQUEST_ADDRECORDBLOCK") {
        EXPECT_EQ(e[5], "5 records");
      }
    } else {
      EXPECT_EQ(e.size(), 5u) << e[3];
    }
    // Every request is answered, without error.
    const std::vector<std::string>& reply = events[++i];
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[1], "Reply");
    EXPECT_EQ(reply[3], "GAVRIX_NONE") << e[3];
    EXPECT_TRUE(IsCount(reply[4], " bytes", true)) << reply[4];
  }
  EXPECT_EQ(requests.count("REQUEST_OPENDATADIR"), 1u);
  EXPECT_EQ(requests.count("REQUEST_CREATETABLE"), 1u);
  EXPECT_EQ(requests.count("REQUEST_ADDRECORDBLOCK"), 1u);
  EXPECT_EQ(requests.count("REQUEST_APPENDRECORD"), 0u);
}

}  // namespace
}  // namespace gavrix::remote
