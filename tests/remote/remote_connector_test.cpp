#include "remote/remote_connector.h"

#include <gtest/gtest.h>

#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "engine/core/data_engine.h"
#include "remote/remote_session.h"
#include "remote/trace_record.h"
#include "tests/remote/scripted_peer.h"
#include "tests/support/raised.h"

namespace gavrix::remote {
namespace {

using test::TScriptedPeer;

class TRemoteConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRemoteSessions(); }
  void TearDown() override {
    TGavrixSession::SetRemoteConnector(nullptr);
    DefaultEngine().SetActive(false);
  }
};

// A remote session component, start to end: activation connects, logs in
// (asking OnRemoteLogin for what is missing) and sends the session
// parameters; a changed parameter is sent again; deactivation logs out.
TEST_F(TRemoteConnectorTest, SessionComponentActivationAndDeactivation) {
  TScriptedPeer peer;
  TGavrixSession c("RemoteComponent");
  c.SetSessionType(TSessionType::stRemote);
  c.SetRemotePort(peer.Port());
  c.SetRemoteUser("user");
  int logins = 0;
  c.OnRemoteLogin = [&](TGavrixSession&, std::string& user, std::string& password, bool& go_on) {
    ++logins;
    EXPECT_EQ(user, "user");
    password = "secret";
    go_on = true;
  };
  std::vector<TTraceRecord> traces;
  c.OnRemoteTrace = [&](TGavrixSession&, const TTraceRecord& r) { traces.push_back(r); };
  c.SetRemoteTrace(true);
  c.SetActive(true);
  EXPECT_EQ(logins, 1);
  // The trace route is installed after the first connection.
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.front().EventType, TTraceEventType::teRequest);
  EXPECT_EQ(traces.front().RequestName, "REQUEST_LOGIN");

  std::vector<std::string> names;
  c.GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Sales", "Archive"}));
  c.SetLockWaitTime(250);
  c.SetLockWaitTime(250);  // unchanged: nothing sent
  EXPECT_EQ(peer.Count(REQUEST_SESSIONPARAMS), 2u);
  c.SetActive(false);
  EXPECT_TRUE(peer.Received(REQUEST_LOGOUT, 1));
  EXPECT_EQ(Engine().SessionCount(), 1u);  // the default session's
}

TEST_F(TRemoteConnectorTest, FailedActivationLeavesTheSessionInactive) {
  TScriptedPeer peer;
  TGavrixSession c("RemoteComponent");
  c.SetSessionType(TSessionType::stRemote);
  c.SetRemotePort(peer.Port());
  // No credentials and no one to ask: a silent abort.
  EXPECT_ANY_THROW(c.SetActive(true));
  EXPECT_FALSE(c.Active());
  c.SetRemoteUser("user");
  c.SetRemotePassword("wrong");
  EXPECT_EQ(gavrix::test::CodeOf([&] { c.SetActive(true); }), GAVRIX_REMOTEINVLOGIN);
  EXPECT_FALSE(c.Active());
  c.SetRemotePassword("secret");
  c.SetActive(true);
  EXPECT_TRUE(c.Active());
}

}  // namespace
}  // namespace gavrix::remote
