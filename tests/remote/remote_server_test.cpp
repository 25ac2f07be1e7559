// The client against the real server in this process.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "remote/remote_session.h"
#include "server/server.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix::remote {
namespace {

using gavrix::test::CodeOf;
using namespace std::chrono_literals;

class TRemoteServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the server pick a free port, which Port() reads back. The zero pause after a
  // failed login keeps the rejection tests fast, and the log callback drops every line.
  void StartServer(bool encrypted_only = false) {
    server::TServerConfig config;
    config.Port = 0;
    config.EncryptedOnly = encrypted_only;
    config.FailedLoginPause = 0ms;
    config.Users = {{"user", "secret"}};
    config.Databases = {{"Work", dir_.Path().string()}};
    server_ = std::make_unique<server::TServer>(config, [](std::string_view) {});
    server_->Start();
  }
  std::unique_ptr<TRemoteSession> NewSession(std::string password = "secret") {
    auto s = std::make_unique<TRemoteSession>(1);
    s->SetEndpoint(TRemoteEndpoint{.Address = "127.0.0.1", .Port = server_->Port()});
    s->SetCredentials("user", std::move(password));
    s->SetRemoteTimeout(10s);
    return s;
  }

  gavrix::test::TTempDir dir_;
  std::unique_ptr<server::TServer> server_;
};

TEST_F(TRemoteServerTest, LoginRequestsAndCompression) {
  StartServer();
  // Each level runs a whole session, from connect to logout, on a fresh connection to the same
  // server.
  for (std::uint8_t level : {0, 1, 9}) {
    SCOPED_TRACE(int(level));
    auto s = NewSession();
    s->SetRemoteCompression(level);
    std::vector<TTraceRecord> traces;
    s->SetRemoteTrace(true);
    s->Hooks.Trace = [&](const TTraceRecord& r) { traces.push_back(r); };
    s->Connect();
    s->Login();
    s->SendSessionParams();
    std::vector<std::string> names;
    s->GetDatabaseNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Work"});
    s->AddPassword(std::string(100'000, 'p'));  // large, compressible
    s->AddPassword("x");
    s->RemovePassword("x");
    s->RemoveAllPasswords();
    // The first trace is the connect. The last is the successful reply to RemoveAllPasswords.
    EXPECT_EQ(traces.front().EventType, TTraceEventType::teConnect);
    EXPECT_EQ(traces.back().ReplyName, "GAVRIX_NONE");
    s->Logout();
  }
}

TEST_F(TRemoteServerTest, RejectedAndDeclinedLogins) {
  StartServer();
  auto s = NewSession("wrong");
  int asked = 0;
  s->Hooks.Login = [&](std::string& user, std::string& password) {
    user = "user";
    password = "still wrong";
    // The hook agrees every time it is asked here, so a count of two shows that the session itself
    // stops re-asking after two rejected retries.
    return ++asked < 10;
  };
  s->Connect();
  EXPECT_EQ(CodeOf([&] { s->Login(); }), GAVRIX_REMOTEINVLOGIN);
  EXPECT_EQ(asked, 2);
  auto declined = NewSession("");
  declined->Hooks.Login = [](std::string&, std::string&) { return false; };
  declined->Connect();
  // A hook that returns false aborts the login and drops the connection instead of raising a login
  // error.
  EXPECT_THROW(declined->Login(), EAbort);
  EXPECT_FALSE(declined->Connected());
}

TEST_F(TRemoteServerTest, Encryption) {
  StartServer(true);
  auto clear = NewSession();
  // With EncryptedOnly set, the server refuses a clear session inside Connect itself, before any
  // login is tried.
  EGavrixEngineError e = gavrix::test::Raised([&] { clear->Connect(); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_REMOTEENCRYPTREQ);
  EXPECT_FALSE(clear->Connected());

  auto good = NewSession();
  good->SetRemoteEncryption(true);
  std::vector<TTraceRecord> traces;
  good->SetRemoteTrace(true);
  good->Connect();
  // The hook is set after Connect, so the collected records start with the login exchange.
  good->Hooks.Trace = [&](const TTraceRecord& r) { traces.push_back(r); };
  good->Login();
  std::vector<std::string> names;
  good->GetDatabaseNames(names);
  EXPECT_EQ(names.size(), 1u);
  // The trace names the request, although its header went out enciphered.
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[traces.size() - 2].RequestName, "REQUEST_GETDBNAMES");
  EXPECT_EQ(traces.back().ReplyName, "GAVRIX_NONE");
  good->Logout();

  auto bad = NewSession();
  bad->SetRemoteEncryption(true);
  // A different encryption password makes the same credentials fail as an invalid login.
  bad->SetRemoteEncryptionPassword("not the server's");
  bad->Connect();
  EXPECT_EQ(CodeOf([&] { bad->Login(); }), GAVRIX_REMOTEINVLOGIN);
}

TEST_F(TRemoteServerTest, PingWhileIdleAndLogoutWithTheServerGone) {
  StartServer();
  auto s = NewSession();
  s->SetRemotePing(true, 20ms);
  s->Connect();
  s->Login();
  std::this_thread::sleep_for(200ms);  // some pings go out meanwhile
  std::vector<std::string> names;
  s->GetDatabaseNames(names);
  EXPECT_EQ(names.size(), 1u);
  // The server is stopped first, so Logout runs against a closed peer and must still clear both
  // the login and the connection.
  server_->Stop();
  s->Logout();
  EXPECT_FALSE(s->LoggedIn() || s->Connected());
}

}  // namespace
}  // namespace gavrix::remote
