// A real server on 127.0.0.1 (port 0) and raw clients that send exactly the
// bytes each case needs.
#include "server/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/table/data_cursor.h"
#include "server/password_hash.h"
#include "engine/table/local_session.h"
#include "engine/table/table_verifier.h"
#include "tests/server/raw_client.h"
#include "tests/support/temp_dir.h"

namespace gavrix::server {
namespace {

using test::TRawClient;

// Several tests search the server log for this string to prove that no password is ever written
// there.
constexpr std::string_view kPassword = "Tr0ub4dor&3";
// This must differ from kPassword and must not contain it, so that each log search tests one of
// the two strings on its own.
constexpr std::string_view kWrongPassword = "hunter2-wrong";

// Each test edits config_ before StartServer, which builds a new TServer from it. The two database
// directories are created in SetUp.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() / "main");
    std::filesystem::create_directories(dir_.Path() / "archive");
    // Port 0 lets the system choose a free port, which the tests read back through
    // server_->Port().
    config_.Port = 0;
    config_.Users = {{"alice", std::string(kPassword)}};
    config_.Databases = {{"Main", (dir_.Path() / "main").string()}, {"Archive", (dir_.Path() / "archive").string()}};
    // A short pause keeps the failed-login tests fast.
    config_.FailedLoginPause = std::chrono::milliseconds(10);
  }
  void StartServer() {
    // The log callback can run on the server's threads, so appends are guarded by log_mutex_.
    server_ = std::make_unique<TServer>(config_, [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
    server_->Start();
  }
  // This uses EXPECT rather than ASSERT, so the client is returned even when connecting or logging
  // in failed. The failure is still recorded.
  std::unique_ptr<TRawClient> LoggedIn(bool encrypt = false) {
    auto c = std::make_unique<TRawClient>(server_->Port());
    EXPECT_EQ(c->Connect(encrypt).code, 0);
    EXPECT_EQ(c->Login("alice", kPassword), 0);
    return c;
  }
  // Each line ends with a newline, so a test can match the end of a line, as in "(logout)\n".
  std::string Log() {
    std::lock_guard lock(log_mutex_);
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }
  // The server acts on its own threads: wait (bounded) for a state it
  // reaches after a client's step.
  static bool Eventually(const std::function<bool()>& done) {
    // At most 500 tries 10 ms apart, about 5 s, then one last check.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Members are destroyed in reverse order, so this temporary directory outlives the server and
  // the log.
  test::TTempDir dir_;
  TServerConfig config_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<TServer> server_;  // last: stops before the log goes
};

// The parameters are whether to encipher and the compression level sent by the client, either 0 or
// 6.
class ServerExchangeTest : public ServerTest, public ::testing::WithParamInterface<std::tuple<bool, std::uint8_t>> {};

TEST_P(ServerExchangeTest, ConnectLoginDatabaseNamesLogout) {
  const auto [encrypt, compression] = GetParam();
  StartServer();
  TRawClient c(server_->Port());
  c.compression = compression;
  const TRawClient::TConnectReply r = c.Connect(encrypt);
  ASSERT_EQ(r.code, 0);
  // The session id and the 32-byte key are what a later Reconnect must present.
  EXPECT_NE(r.session_id, 0u);
  EXPECT_EQ(r.server_version, 44400);
  EXPECT_EQ(r.one, 1);
  EXPECT_EQ(r.marker, "GAVRIXADD");
  EXPECT_EQ(r.key.size(), 32u);
  // The user name is matched without regard to case.
  EXPECT_EQ(c.Login("ALICE", kPassword), 0);
  // Names come back in the order the configuration lists them.
  EXPECT_EQ(c.DatabaseNames(), (std::vector<std::string>{"Main", "Archive"}));
  EXPECT_EQ(c.Transact(kRequestAddPassword, [](remote::TWireMessage& m) { m.WriteString("table secret"); }), 0);
  // A well-formed set of six items is answered with 0.
  EXPECT_EQ(c.Transact(kRequestSessionParams, [](remote::TWireMessage& m) {
    m.WriteValue<std::uint8_t>(1);
    m.WriteValue<std::uint8_t>(0);
    m.WriteValue<std::uint8_t>(15);
    m.WriteValue<std::uint16_t>(100);
    m.WriteValue<std::uint8_t>(0);
    m.WriteValue<std::uint16_t>(20);
  }), 0);
  c.Send(kRequestPing);  // no reply
  EXPECT_EQ(c.DatabaseNames().size(), 2u);
  // After several requests, the connection is still the server's only session.
  EXPECT_EQ(server_->SessionCount(), 1u);
  c.Send(kRequestLogout);
  EXPECT_TRUE(c.ClosedByServer());
  // The session is removed on a server thread, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return server_->SessionCount() == 0; }));
  EXPECT_NE(Log().find("user 'alice' logged in"), std::string::npos);
  EXPECT_NE(Log().find("connection closed (logout)\n"), std::string::npos) << "a logged-out session is not kept";
  // The log never shows the password used to log in.
  EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

// Four runs: clear and enciphered, each with and without compression.
INSTANTIATE_TEST_SUITE_P(ClearAndEnciphered, ServerExchangeTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(std::uint8_t(0), std::uint8_t(6))));

// Before a connect, even requests that are valid after login are refused with an error reply.
TEST_F(ServerTest, EverythingButConnectAndLoginIsRefusedBeforeLogin) {
  StartServer();
  TRawClient c(server_->Port());
  for (std::uint16_t code : {kRequestGetDbNames, kRequestAddPassword, std::uint16_t(150)})
    EXPECT_EQ(c.Transact(code), GAVRIX_REMOTEINVREQUEST) << code;  // before connect
  ASSERT_EQ(c.Connect().code, 0);
  // After a connect but before login, only Login is accepted.
  for (std::uint16_t code : {kRequestGetDbNames, kRequestSessionParams, kRequestDelAllPasswords, std::uint16_t(270),
                             kRequestCallbackResponse, std::uint16_t(4242)})
    EXPECT_EQ(c.Transact(code), GAVRIX_REMOTEINVREQUEST) << code;
  EXPECT_EQ(c.Transact(kRequestConnect), GAVRIX_REMOTEINVREQUEST);  // only once per connection
  EXPECT_EQ(c.Login("alice", kPassword), 0);
  EXPECT_EQ(c.DatabaseNames().size(), 2u);
}

// After a refusal, the reply carries eight empty strings and two zero integers as its error
// context, and the connection stays usable.
TEST_F(ServerTest, UnknownRequestsAreRefusedWithEmptyContextAndTheConnectionGoesOn) {
  StartServer();
  auto c = LoggedIn();
  for (std::uint16_t code : {std::uint16_t(4242), std::uint16_t(1050), kRequestCallbackResponse, kRequestReconnect}) {
    ASSERT_EQ(c->Transact(code), GAVRIX_REMOTEINVREQUEST) << code;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c->reply.ReadString(), "");
    EXPECT_EQ(c->reply.ReadValue<std::int32_t>(), 0);  // line
    EXPECT_EQ(c->reply.ReadValue<std::int32_t>(), 0);  // column
  }
  // A request whose items are cut short is an error reply, not a lost connection.
  EXPECT_EQ(c->Transact(kRequestSessionParams, [](remote::TWireMessage& m) { m.WriteValue<std::uint8_t>(1); }),
            GAVRIX_UNCOMPRESS);
  // The connection survives the cut-short request.
  EXPECT_EQ(c->DatabaseNames().size(), 2u);
}

// Each refusal answers with its own code. Address and encryption refusals also close the socket.
TEST_F(ServerTest, ConnectRefusals) {
  config_.EncryptedOnly = true;
  StartServer();
  {
    TRawClient c(server_->Port());
    EXPECT_EQ(c.Connect(false).code, GAVRIX_REMOTEENCRYPTREQ);
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    TRawClient c(server_->Port());
    // A connect announcing a client version other than the one the server accepts is refused.
    EXPECT_EQ(c.Connect(true, 54400).code, GAVRIX_REMOTEVERSION);
  }
  // The settings are changed between a Stop and a new StartServer, which builds a fresh TServer
  // from config_.
  server_->Stop();
  config_.EncryptedOnly = false;
  config_.BlockedAddresses = {"127.0.0.1"};
  StartServer();
  TRawClient c(server_->Port());
  EXPECT_EQ(c.Connect().code, GAVRIX_REMOTEADDRESSBLOCK);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ServerTest, ThreeFailedLoginsEndTheConnectionAndNoPasswordIsLogged) {
  StartServer();
  TRawClient c(server_->Port());
  ASSERT_EQ(c.Connect().code, 0);
  EXPECT_EQ(c.Login("alice", kWrongPassword), GAVRIX_REMOTEINVLOGIN);
  // Even a password given as the user name must stay out of the log.
  EXPECT_EQ(c.Login(kWrongPassword, kPassword), GAVRIX_REMOTEINVLOGIN);  // a password typed as the user name
  EXPECT_EQ(c.Login("alice", kWrongPassword), GAVRIX_REMOTEINVLOGIN);
  // The third failure on one connection ends that connection.
  EXPECT_TRUE(c.ClosedByServer());
  const std::string log = Log();
  EXPECT_NE(log.find("failed login 3 of 3 for user 'alice'"), std::string::npos) << log;
  EXPECT_EQ(log.find(kWrongPassword), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

TEST_F(ServerTest, ADifferentEncryptionPasswordIsARejectedLogin) {
  StartServer();
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    TRawClient c(server_->Port(), "not the server's");
    ASSERT_EQ(c.Connect(encrypt).code, 0);  // the connect travels in clear
    if (!encrypt) {
      EXPECT_EQ(c.Login("alice", kPassword), GAVRIX_REMOTEINVLOGIN);
    } else {
      // The whole message is unreadable to the server, and its answer to
      // this client: what matters is that it answers and keeps counting.
      try {
        EXPECT_TRUE(c.Login("alice", kPassword).has_value());
      } catch (const EGavrixEngineError&) {
      }
    }
  }
  // Each connection has its own count, so both clients produce a "1 of 3" line, and the second
  // search starts after the first match.
  const std::string log = Log();
  const std::string failed = "failed login 1 of 3 (unknown user or unreadable login)";
  const std::size_t first = log.find(failed);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(failed, first + 1), std::string::npos) << log;
}

// Failures are counted per address across connections, so reconnecting does not reset the count.
TEST_F(ServerTest, FailedLoginsFromOneAddressSlowItsNextLoginsUntilOneSucceeds) {
  StartServer();
  // One wrong password per connection: a new connection gains nothing.
  auto fail_once = [&] {
    TRawClient c(server_->Port());
    ASSERT_EQ(c.Connect().code, 0);
    EXPECT_EQ(c.Login("alice", kWrongPassword), GAVRIX_REMOTEINVLOGIN);
  };
  for (int i = 0; i < 5; ++i) fail_once();
  const std::string slowed = "Address 127.0.0.1: 5 failed logins in a row; its next logins are slowed down";
  EXPECT_NE(Log().find(slowed), std::string::npos) << Log();
  // The right password too waits first (0.5 s after five failures).
  TRawClient c(server_->Port());
  ASSERT_EQ(c.Connect().code, 0);
  // 450 ms leaves slack under the 0.5 s pause expected after five failures.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Login("alice", kPassword), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  // The success ended it: five new failures start it again (a second line),
  // where without the reset the first of them would already be the sixth.
  for (int i = 0; i < 5; ++i) fail_once();
  // A second "slowed" line shows the counter restarted at zero after the successful login.
  const std::string log = Log();
  const std::size_t first = log.find(slowed);
  EXPECT_NE(log.find(slowed, first + 1), std::string::npos) << log;
}

TEST_F(ServerTest, HashedPasswordsLogInAndPlainOnesWarnOnceAtStart) {
  // The third field marks a stored password as a hash. alice's value is a fresh argon2id hash of
  // kPassword.
  config_.Users = {{"alice", HashPassword(kPassword), true}, {"bob", "plain pw", false}, {"carol", "plain 2", false}};
  StartServer();
  {
    TRawClient c(server_->Port());
    ASSERT_EQ(c.Connect().code, 0);
    EXPECT_EQ(c.Login("alice", kWrongPassword), GAVRIX_REMOTEINVLOGIN);
    EXPECT_EQ(c.Login("alice", config_.Users[0].Password), GAVRIX_REMOTEINVLOGIN) << "the hash is no password";
    EXPECT_EQ(c.Login("alice", kPassword), 0);
  }
  TRawClient plain(server_->Port());
  ASSERT_EQ(plain.Connect().code, 0);
  EXPECT_EQ(plain.Login("bob", "plain pw"), 0);
  const std::string log = Log();
  // The warning names every plain-text user once, in configuration order, and it is logged when
  // the server starts, not at login.
  const std::string warning = "Warning: the configuration keeps the password of 'bob', 'carol' in plain text";
  const std::size_t at = log.find(warning);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("Warning:", at + 1), std::string::npos) << "one warning, at start: " << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

TEST_F(ServerTest, MalformedMessagesCloseOnlyTheirOwnConnection) {
  StartServer();
  // An enciphered, logged-in bystander must keep working after every bad connection.
  auto bystander = LoggedIn(true);
  const TDigest& digest = Engine().SignatureDigest();
  // Builds a message of total bytes filled with 0xA5: the engine's signature digest in the first
  // 16 bytes, the declared length at offset 16, the compression byte at 20, the request code at 21
  // and 22, and a payload length at 23. The integers are copied in host byte order.
  auto frame = [&](std::int32_t length, std::int32_t payload, std::uint8_t compression, std::size_t total) {
    std::vector<std::uint8_t> m(total, 0xA5);
    std::copy(digest.begin(), digest.end(), m.begin());
    std::memcpy(&m[16], &length, 4);
    m[20] = compression;
    m[21] = 132;  // code 900
    m[22] = 3;
    std::memcpy(&m[23], &payload, 4);
    return m;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool login_first;
  } cases[] = {
      {"foreign signature", std::vector<std::uint8_t>(64, 0x11), false},
      {"length below the header", frame(20, 0, 0, 32), false},
      {"length over the cap", frame(0x7FFFFFF0, 0, 0, 32), false},
      {"negative length", frame(-8, 0, 0, 32), false},
      {"payload past the end", frame(32, 4000, 0, 32), true},
      {"negative payload", frame(32, -1, 0, 32), true},
      {"garbage compressed payload", frame(64, 37, 6, 64), true},
      {"inflates past the cap", {}, true},
      {"cut short", frame(4096, 0, 0, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases send their bytes from a logged-in client, the others from a fresh connection.
    std::unique_ptr<TRawClient> client = c.login_first ? LoggedIn() : std::make_unique<TRawClient>(server_->Port());
    if (std::string_view(c.name) == "inflates past the cap") {
      // 32 MB of zeros compress to a few kilobytes; the cap is 16 MB.
      client->compression = 9;
      client->Send(kRequestAddPassword, [](remote::TWireMessage& m) { m.WriteString(std::string(32 << 20, '\0')); });
    } else {
      client->SendRaw(c.bytes);
      // The declared length is 4096 but only 100 bytes are sent, so the server would wait for
      // more. The client closes itself, and the server's close is not checked for this case.
      if (std::string_view(c.name) == "cut short") client->Close();
    }
    if (std::string_view(c.name) != "cut short") {
      EXPECT_TRUE(client->ClosedByServer());
    }
    // After each case, the bystander still gets its answer.
    EXPECT_EQ(bystander->DatabaseNames().size(), 2u);
  }
  // A brand-new client can still log in after all the bad ones.
  EXPECT_EQ(LoggedIn()->DatabaseNames().size(), 2u);
}

TEST_F(ServerTest, ConnectionsOverTheLimitAreRefused) {
  // A connection that is only connected, like b, counts toward the limit just as a logged-in one
  // does.
  config_.MaxConnections = 2;
  StartServer();
  auto a = LoggedIn();
  auto b = std::make_unique<TRawClient>(server_->Port());
  ASSERT_EQ(b->Connect().code, 0);
  TRawClient over(server_->Port());
  EXPECT_EQ(over.Connect().code, GAVRIX_REMOTEMAXCONNECT);
  EXPECT_TRUE(over.ClosedByServer());
  // Logging out frees a slot, but only once that connection's thread has ended.
  a->Send(kRequestLogout);
  EXPECT_TRUE(a->ClosedByServer());
  // The slot is free once the connection's thread has ended.
  EXPECT_TRUE(Eventually([&] { return TRawClient(server_->Port()).Connect().code == 0; }));
}

TEST_F(ServerTest, AConnectionThatDoesNotLogInInTimeIsDropped) {
  // The timeout covers the time until login, and it ends connections that never even connect.
  config_.LoginTimeout = std::chrono::milliseconds(300);
  StartServer();
  auto logged_in = LoggedIn();
  TRawClient idle(server_->Port());
  ASSERT_EQ(idle.Connect().code, 0);
  EXPECT_TRUE(idle.ClosedByServer());
  TRawClient silent(server_->Port());  // not even a connect
  EXPECT_TRUE(silent.ClosedByServer());
  // Waiting past the 300 ms timeout shows that the logged-in client is not dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(logged_in->DatabaseNames().size(), 2u);  // logged in: no time limit
  EXPECT_NE(Log().find("no login in time"), std::string::npos);
}

TEST_F(ServerTest, AReconnectNeedsTheSessionIdAndKeyAndKeepsTheSession) {
  StartServer();
  TRawClient first(server_->Port());
  const auto r = first.Connect(true);
  ASSERT_EQ(first.Login("alice", kPassword), 0);
  // Closing the socket keeps a logged-in session, so it can be resumed.
  first.Close();
  TRawClient wrong_key(server_->Port());
  // A wrong key or a wrong session id is answered as an unknown session.
  EXPECT_EQ(wrong_key.Reconnect(r.session_id, std::string(32, '0'), true), GAVRIX_REMOTEUNKNOWN);
  TRawClient wrong_id(server_->Port());
  EXPECT_EQ(wrong_id.Reconnect(r.session_id + 1, r.key, true), GAVRIX_REMOTEUNKNOWN);
  TRawClient again(server_->Port());
  // The reconnect passes encrypt=true again, matching how the session was first set up.
  ASSERT_EQ(again.Reconnect(r.session_id, r.key, true), 0);
  EXPECT_EQ(again.DatabaseNames().size(), 2u);  // logged in still, enciphered as before
  // The resumed session replaces the old one rather than adding to the count.
  EXPECT_EQ(server_->SessionCount(), 1u);

  // A session that never logged in ends with its connection.
  TRawClient anonymous(server_->Port());
  const auto a = anonymous.Connect();
  anonymous.Close();
  // The count falling back to 1 shows that the anonymous session was dropped when its socket
  // closed.
  EXPECT_TRUE(Eventually([&] { return server_->SessionCount() == 1; }));
  TRawClient back(server_->Port());
  EXPECT_EQ(back.Reconnect(a.session_id, a.key), GAVRIX_REMOTEUNKNOWN);
}

TEST_F(ServerTest, ARequestResentAfterAReconnectGetsTheKeptReply) {
  StartServer();
  TRawClient first(server_->Port());
  const auto r = first.Connect();
  ASSERT_EQ(first.Login("alice", kPassword), 0);
  auto add = [](remote::TWireMessage& m) { m.WriteString("pw-1"); };
  ASSERT_EQ(first.Transact(kRequestAddPassword, add), 0);
  // A copy of the reply bytes, to compare with what the resent request gets.
  const std::vector<std::uint8_t> original(first.reply.Bytes().begin(), first.reply.Bytes().end());
  first.Close();  // as if the reply had been lost

  TRawClient second(server_->Port());
  ASSERT_EQ(second.Reconnect(r.session_id, r.key), 0);
  second.Send(kRequestPing);  // pings do not count
  ASSERT_EQ(second.Transact(kRequestAddPassword, add), 0);
  // The resend is answered with the kept reply, byte for byte, not by running the request again.
  EXPECT_TRUE(std::equal(original.begin(), original.end(), second.reply.Bytes().begin(), second.reply.Bytes().end()));
  // Only the first request after the reconnect is a resend.
  ASSERT_EQ(second.Transact(kRequestAddPassword, add), 0);
  const std::string log = Log();
  const std::string repeated = "REQUEST_ADDPASSWORD repeated after the reconnect";
  const std::size_t kept = log.find(repeated);
  ASSERT_NE(kept, std::string::npos) << log;
  // Only one "repeated after" line is logged, the one for the resend.
  EXPECT_EQ(log.find("repeated after", kept + repeated.size()), std::string::npos) << log;

  // A different first request after a reconnect runs.
  second.Close();
  TRawClient third(server_->Port());
  ASSERT_EQ(third.Reconnect(r.session_id, r.key), 0);
  // The first request here differs from the last one before the reconnect, so it runs and logs no
  // repeat.
  EXPECT_EQ(third.DatabaseNames().size(), 2u);
  EXPECT_EQ(Log().find("repeated after", kept + repeated.size()), std::string::npos);
}

TEST_F(ServerTest, StopClosesEveryConnectionAndSessionAndTheTablesStaySound) {
  const std::string main_dir = (dir_.Path() / "main").string();
  {
    // The table is created through a local session before the server starts. The scope closes that
    // session before the server opens the same directory.
    TLocalSession local(1);
    TDataDirectory& d = local.OpenDirectory(main_dir);
    TTableDefinition def;
    TFieldDescriptor f = EmptyFieldDescriptor();
    f.Name.Set("Name");
    f.Type = 1;  // string
    f.Size = 20;
    def.Fields.push_back(f);
    // A cursor on the customers table, used here only to create it.
    TDataCursor cursor(d, "customers", true, false);
    cursor.CreateTable(std::move(def));
  }
  StartServer();
  // Both sessions hold the table open through the server when it stops.
  auto open_table = [](TRawClient& c) {
    ASSERT_EQ(c.Transact(60, [](remote::TWireMessage& m) {  // open the database
      m.WriteString("main");
      m.WriteValue<std::uint8_t>(0);
    }), 0);
    // The reply holds the handle of the opened database, which the cursor request needs.
    const auto db = c.reply.ReadValue<std::int32_t>();
    ASSERT_EQ(c.Transact(140, [&](remote::TWireMessage& m) { m.WriteValue(db); }), 0);  // a cursor
    const auto cursor = c.reply.ReadValue<std::int32_t>();
    ASSERT_EQ(c.Transact(150, [&](remote::TWireMessage& m) {  // open it on the table
      m.WriteValue(cursor);
      m.WriteString("customers");
      m.WriteValue<std::uint8_t>(0);
      m.WriteValue<std::uint8_t>(0);
    }), 0);
  };
  auto active = LoggedIn();
  open_table(*active);
  auto detached = LoggedIn(true);
  open_table(*detached);
  // Closing the socket leaves this logged-in session kept, with its table still open.
  detached->Close();
  TRawClient unauthenticated(server_->Port());
  ASSERT_EQ(unauthenticated.Connect().code, 0);
  server_->Stop();
  // Stop also ends kept sessions that no longer have a connection, such as detached's.
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_TRUE(active->ClosedByServer());
  EXPECT_TRUE(unauthenticated.ClosedByServer());
  // Nothing listens on the port after Stop, so connecting throws.
  EXPECT_THROW(TRawClient{server_->Port()}, platform::ESocketError);
  TLocalSession local(2);
  // An empty list from VerifyTable means the table files were found sound.
  EXPECT_TRUE(VerifyTable(local.OpenDirectory(main_dir), "customers").empty());
}

}  // namespace
}  // namespace gavrix::server
