/*
 * Tests the remote connector through the session component, against a scripted peer on a local
 * port. The fixture installs remote sessions before each test. Afterwards it clears the connector
 * and deactivates the default engine, so nothing carries into the next test. One test follows
 * activation, login, parameter sending and logout. Another makes the peer answer a cursor request
 * with callbacks of kinds 2, 4, 5 and 8, and checks what the session's events see and which action
 * bytes go back. The last checks that failed logins leave the session inactive and that a later
 * correct login still works.
 */
#include "remote/remote_connector.h"

#include <gtest/gtest.h>

#include <functional>

#include "components/gavrix_engine.h"
#include "components/gavrix_session.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "remote/table_messages.h"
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
  // No password is set, so activation asks this event once. It supplies the password, and go_on =
  // true lets the login go ahead; hence logins is 1 afterwards.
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
  // Two SESSIONPARAMS requests are expected in total. One is sent at activation and one for the
  // first change of the lock wait time to 250.
  c.SetLockWaitTime(250);
  c.SetLockWaitTime(250);  // unchanged: nothing sent
  EXPECT_EQ(peer.Count(REQUEST_SESSIONPARAMS), 2u);
  c.SetActive(false);
  EXPECT_TRUE(peer.Received(REQUEST_LOGOUT, 1));
  EXPECT_EQ(Engine().SessionCount(), 1u);  // the default session's
}

// While a cursor request runs the server reports progress (callback kinds 2
// and 4) and log lines (5), which reach the session component's events, and
// asks about failed record writes (8): the error is built from the
// callback's context and the component's error event answers with the
// action the server gets back.
TEST_F(TRemoteConnectorTest, ServerCallbacksReachTheSessionComponentsEvents) {
  TScriptedPeer peer;
  std::vector<int> actions;
  peer.SetOverride([&](test::TPeerConnection& c, TWireMessage& request, int) {
    TWireMessage reply;
    reply.Begin(0);
    switch (request.Code()) {
      case REQUEST_OPENDATADIR:
        reply.WriteValue(std::int32_t(1));
        reply.WriteValue(std::uint8_t(0));
        break;
      case REQUEST_CREATECURSOR: {
        // Each callback is a kReplyCallback message: the kind, then that kind's items. It is sent
        // before the final reply, so the client handles it while still waiting on
        // REQUEST_CREATECURSOR.
        auto callback = [&](std::uint16_t kind, const std::function<void(TWireMessage&)>& items) {
          TWireMessage cb;
          cb.Begin(kReplyCallback);
          cb.WriteValue(kind);
          items(cb);
          c.Send(cb);
        };
        callback(2, [](TWireMessage& m) { m.WriteValue(std::uint16_t(10)); });
        callback(4, [](TWireMessage& m) {
          m.WriteString("Indexing");
          m.WriteValue(std::uint16_t(40));
        });
        callback(5, [](TWireMessage& m) { m.WriteString("half way"); });
        // For every write-error callback, the peer waits for the client's REQUEST_CALLBACKRESPONSE
        // and keeps its action byte. A missing or different message ends the handler without
        // sending the cursor reply.
        for (const std::uint8_t change : {0, 1, 3}) {  // insert, update, delete
          callback(8, [change](TWireMessage& m) {
            // The items are two 16-byte images filled with the change code, the key-violation
            // code, the change code, a zero byte, and an error context naming table people and
            // index ById.
            const std::vector<std::uint8_t> record(16, change);
            m.WriteItem(record);
            m.WriteItem(record);
            m.WriteValue(std::int32_t(GAVRIX_KEYVIOL));
            m.WriteValue(change);
            m.WriteValue(std::uint8_t(0));
            WriteErrorContext(m, TErrorInfo{.ErrorTableName = "people", .ErrorIndexName = "ById"}, 44400);
          });
          auto response = c.Next();
          if (!response || response->Code() != REQUEST_CALLBACKRESPONSE) return true;
          actions.push_back(response->ReadValue<std::uint8_t>());
        }
        reply.WriteValue(std::int32_t(5));
        break;
      }
      case REQUEST_FREECURSOR:
      case REQUEST_CLOSEDATADIR:
        break;
      default:
        return false;
    }
    c.Send(reply);
    return true;
  });
  TGavrixSession c("Reports");
  c.SetSessionType(TSessionType::stRemote);
  c.SetRemotePort(peer.Port());
  c.SetRemoteUser("user");
  c.SetRemotePassword("secret");
  std::vector<std::string> events;
  c.OnRemoteProgress = [&](TGavrixSession&, std::string_view step, int percent) {
    events.push_back("progress '" + std::string(step) + "' " + std::to_string(percent));
  };
  c.OnRemoteLog = [&](TGavrixSession&, std::string_view message) { events.push_back("log " + std::string(message)); };
  // The event receives eaFail as the default action. It then chooses retry for inserts, abort for
  // updates and fail for deletes. Since the peer records {2, 1, 0}, those three actions travel as
  // bytes 2, 1 and 0.
  c.OnRemoteWriteError = [&](TGavrixSession&, const EGavrixEngineError& e, TErrorKind change,
                             TErrorAction& action) {
    EXPECT_EQ(action, TErrorAction::eaFail);
    events.push_back("error " + std::to_string(e.ErrorCode()) + " " + e.Info().ErrorIndexName + " " +
                     std::to_string(int(change)));
    EXPECT_NE(std::string(e.what()).find("people"), std::string::npos) << e.what();
    action = change == TErrorKind::ekInsert   ? TErrorAction::eaRetry
             : change == TErrorKind::ekUpdate ? TErrorAction::eaAbort
                                              : TErrorAction::eaFail;
  };
  c.SetActive(true);
  {
    // The inner scope releases the cursor and database before the events are checked. The peer
    // answers their REQUEST_FREECURSOR and REQUEST_CLOSEDATADIR with empty replies.
    std::shared_ptr<TEngineDatabase> db = c.OpenRemoteDatabase("Sales", false);
    auto cursor = db->NewCursor("people", false, true);
  }
  // Kind 2 carries only a percent, so its step is empty. The three write errors arrive in the
  // order 0, 1, 3, each with code 9729 and index ById taken from the callback's context.
  EXPECT_EQ(events, (std::vector<std::string>{"progress '' 10", "progress 'Indexing' 40", "log half way",
                                              "error 9729 ById 0", "error 9729 ById 1", "error 9729 ById 3"}));
  EXPECT_EQ(actions, (std::vector<int>{2, 1, 0}));
  c.SetActive(false);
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
  // A wrong password fails with GAVRIX_REMOTEINVLOGIN, and the component stays inactive.
  EXPECT_EQ(gavrix::test::CodeOf([&] { c.SetActive(true); }), GAVRIX_REMOTEINVLOGIN);
  EXPECT_FALSE(c.Active());
  c.SetRemotePassword("secret");
  // The earlier failed attempts do not stop this activation with the correct password from
  // succeeding.
  c.SetActive(true);
  EXPECT_TRUE(c.Active());
}

}  // namespace
}  // namespace gavrix::remote
