/*
 * Drives TRemoteSession against TScriptedPeer, a local peer that answers each request from a
 * canned script unless a test installs an override for it. The tests cover the handshake, login
 * retries, encryption, reconnection after dropped connections, timeouts, malformed replies,
 * compression, server callbacks and idle pings. Each session reports its trace events through the
 * fixture's hook, which stores every record together with the thread that delivered it, under a
 * mutex. Tests also read the peer's log of request codes to see what actually went out on the
 * wire.
 */
#include "remote/remote_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor.h"
#include "tests/remote/scripted_peer.h"
#include "tests/support/raised.h"

namespace gavrix::remote {
namespace {

using gavrix::test::CodeOf;
using gavrix::test::Raised;
using test::TPeerConnection;
using test::TScriptedPeer;
using namespace std::chrono_literals;

class TRemoteSessionTest : public ::testing::Test {
 protected:
  // Every session gets a 5-second timeout and tracing switched on. The trace hook appends under
  // trace_mutex_, which Traces() also takes to return a consistent snapshot.
  std::unique_ptr<TRemoteSession> NewSession(TScriptedPeer& peer, std::string user = "user",
                                             std::string password = "secret") {
    auto s = std::make_unique<TRemoteSession>(1);
    s->SetEndpoint(TRemoteEndpoint{.Address = "127.0.0.1", .Port = peer.Port()});
    s->SetCredentials(std::move(user), std::move(password));
    s->SetRemoteTimeout(5s);
    s->SetRemoteTrace(true);
    s->Hooks.Trace = [this](const TTraceRecord& r) {
      std::lock_guard lock(trace_mutex_);
      traces_.push_back(r);
      trace_threads_.push_back(std::this_thread::get_id());
    };
    return s;
  }
  std::vector<TTraceRecord> Traces() {
    std::lock_guard lock(trace_mutex_);
    return traces_;
  }
  // Event types alone, in order, for tests that check a sequence such as a disconnect followed by
  // a reconnect.
  std::vector<TTraceEventType> TraceTypes() {
    std::vector<TTraceEventType> types;
    for (const auto& r : Traces()) types.push_back(r.EventType);
    return types;
  }

  std::mutex trace_mutex_;
  std::vector<TTraceRecord> traces_;
  std::vector<std::thread::id> trace_threads_;
};

TEST_F(TRemoteSessionTest, ConnectLoginAndTraceRecords) {
  TScriptedPeer peer;
  auto s = NewSession(peer);
  s->SetRemoteCompression(6);
  s->Connect();
  // These are the fixed session id, version number and session key that the peer's connect reply
  // carries.
  EXPECT_EQ(s->ServerSessionID(), 77u);
  EXPECT_EQ(s->ServerVersion(), 44400);
  EXPECT_EQ(s->SessionKey(), "KEY-77");
  s->Login();
  s->SendSessionParams();
  EXPECT_TRUE(s->LoggedIn());
  // The list starts with a stale entry to show that GetDatabaseNames replaces the list rather than
  // appending to it.
  std::vector<std::string> names{"stale"};
  s->GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Sales", "Archive"}));
  // There is one code per exchange, in the order the session sent them: Connect, Login,
  // SendSessionParams and GetDatabaseNames.
  EXPECT_EQ(peer.Log(), (std::vector<std::uint16_t>{0, 20, 40, 900}));

  // Login block: [1] 4 "user" [1] 6 "secret", 12 bytes rounded up to 16, enciphered.
  auto block = peer.LastLoginBlock();
  ASSERT_EQ(block.size(), 16u);
  // Deciphering with a key built from the MD5 of "mossgranite" must give back the clear block laid
  // out below.
  TCipherContextHolder key(Engine().CryptoInit(Md5("mossgranite")));
  Engine().DecryptBuffer(key.Data(), block);
  const std::uint8_t expected[16] = {4, 'u', 's', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't', 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(block.begin(), block.end(), expected));

  auto traces = Traces();
  ASSERT_EQ(traces.size(), 9u);  // connect, then request and reply of four exchanges
  EXPECT_EQ(traces[0].EventType, TTraceEventType::teConnect);
  EXPECT_EQ(traces[0].RemoteAddress, "127.0.0.1");
  EXPECT_EQ(traces[0].RemotePort, peer.Port());
  // Indices 7 and 8 are the fourth exchange, after the connect record and the three earlier
  // request and reply pairs.
  const TTraceRecord& request = traces[7];
  EXPECT_EQ(request.EventType, TTraceEventType::teRequest);
  EXPECT_EQ(request.RequestCode, 900);
  EXPECT_EQ(request.RequestName, "REQUEST_GETDBNAMES");
  EXPECT_EQ(request.RequestSize, 32);
  EXPECT_EQ(request.Compression, 6);
  EXPECT_EQ(request.RemoteUser, "user");
  const TTraceRecord& reply = traces[8];
  EXPECT_EQ(reply.EventType, TTraceEventType::teReply);
  EXPECT_EQ(reply.ReplyCode, 0);
  EXPECT_EQ(reply.ReplyName, "GAVRIX_NONE");
  // The size is 27 fixed bytes plus the items, each with a 4-byte length prefix: the count (4+4),
  // "Sales" (4+5) and "Archive" (4+7), 55 in all.
  EXPECT_EQ(reply.ReplySize, 27 + 4 + 4 + 4 + 5 + 4 + 7);

  s->Logout();
  EXPECT_FALSE(s->LoggedIn() || s->Connected());
  EXPECT_EQ(TraceTypes().back(), TTraceEventType::teDisconnect);
  // Logout sends exactly one logout request before closing, and the last trace record is the
  // disconnect.
  EXPECT_TRUE(peer.Received(REQUEST_LOGOUT, 1));
}

TEST_F(TRemoteSessionTest, ErrorReplyIsRaisedWithItsContextAndTheConnectionStays) {
  TScriptedPeer peer;
  // Only the add-password request gets an error reply carrying a table, line and column. Every
  // other request falls through to the peer's canned answer.
  peer.SetOverride([](TPeerConnection& c, TWireMessage& request, int) {
    if (request.Code() != REQUEST_ADDPASSWORD) return false;
    TWireMessage reply;
    WriteErrorReply(reply,
                    TErrorInfo{.ErrorCode = GAVRIX_INVALIDPASSWORD, .ErrorTableName = "orders", .ErrorLine = 3,
                               .ErrorColumn = 9},
                    44400);
    c.Send(reply);
    return true;
  });
  auto s = NewSession(peer);
  s->Connect();
  s->Login();
  EGavrixEngineError e = Raised([&] { s->AddPassword("pw"); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_INVALIDPASSWORD);
  // The reply leaves the server name unset, so the session fills it in from the address it
  // connected to.
  EXPECT_EQ(e.Info().ErrorServerName, "127.0.0.1");
  EXPECT_EQ(e.Info().ErrorTableName, "orders");
  EXPECT_EQ(e.Info().ErrorLine, 3);
  EXPECT_TRUE(s->Connected());
  s->RemoveAllPasswords();  // the next request goes through on the same connection
  // Counting REQUEST_CONNECTPARAMS checks that the error did not make the session start over on a
  // new connection.
  EXPECT_EQ(peer.Count(REQUEST_CONNECTPARAMS), 1u);
}

TEST_F(TRemoteSessionTest, LoginAttempts) {
  TScriptedPeer peer;
  {  // Rejected credentials: the hook is asked twice more, then the error.
    auto s = NewSession(peer, "user", "wrong");
    int asked = 0;
    s->Hooks.Login = [&](std::string& user, std::string& password) {
      // The hook always receives cleared fields, never the rejected user and password.
      EXPECT_TRUE(user.empty() && password.empty());
      user = "user";
      password = "bad" + std::to_string(++asked);
      return true;
    };
    s->Connect();
    EXPECT_EQ(CodeOf([&] { s->Login(); }), GAVRIX_REMOTEINVLOGIN);
    // The wrong password plus two answers from the hook make three rejected logins. After that the
    // session gives up and disconnects, even though this hook would keep going.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(s->Connected());
    EXPECT_TRUE(s->RemoteUser().empty());
  }
  {  // A declined login is a silent abort with the connection closed.
    // With empty credentials the hook is asked before any login is sent, so this case adds nothing
    // to the peer's login count.
    auto s = NewSession(peer, "", "");
    s->Hooks.Login = [](std::string&, std::string&) { return false; };
    s->Connect();
    EXPECT_THROW(s->Login(), EAbort);
    EXPECT_FALSE(s->Connected());
  }
  {  // Nobody to ask: a rejection is final at once, with the reason.
    auto s = NewSession(peer, "user", "wrong");
    s->Connect();
    EXPECT_EQ(CodeOf([&] { s->Login(); }), GAVRIX_REMOTEINVLOGIN);
  }
  // The four logins are three from the first case, none from the declined one and one from the
  // last.
  EXPECT_EQ(peer.Count(REQUEST_LOGIN), 4u);
}

TEST_F(TRemoteSessionTest, EncryptionPasswords) {
  for (const char* client_password : {"mossgranite", "another"}) {
    SCOPED_TRACE(client_password);
    TScriptedPeer peer;
    auto s = NewSession(peer);
    s->SetRemoteEncryption(true);
    s->SetRemoteEncryptionPassword(client_password);
    s->Connect();  // the handshake travels in clear either way
    // Only the first password matches the peer's. With the other, the peer cannot decode the login
    // and answers it as an invalid login.
    if (std::string_view(client_password) == "mossgranite") {
      s->Login();
      std::vector<std::string> names;
      s->GetDatabaseNames(names);
      EXPECT_EQ(names.size(), 2u);
    } else {
      EGavrixEngineError e = Raised([&] { s->Login(); });
      EXPECT_EQ(e.ErrorCode(), GAVRIX_REMOTEINVLOGIN);
      EXPECT_NE(std::string(e.what()).find("the login information provided is invalid"), std::string::npos);
      EXPECT_FALSE(s->Connected());
    }
  }
}

// The server drops the connection between two operations, and in the middle
// of one: the next exchange reconnects (asking the hook), resumes the server
// session and sends the request again; a request is sent at most twice.
TEST_F(TRemoteSessionTest, DroppedConnectionIsRestoredAndTheRequestSentAtMostTwice) {
  TScriptedPeer peer;
  // Connection numbers count accepted connections from 0. The first connection closes just after
  // acknowledging the add-password request, the second closes on the database-name request, and
  // every connection closes on delete-all-passwords.
  peer.SetOverride([&](TPeerConnection& c, TWireMessage& request, int connection) {
    if (request.Code() == REQUEST_ADDPASSWORD && connection == 0) {
      TWireMessage ok;
      ok.Begin(0);
      c.Send(ok);
      c.Close();  // gone before the next operation
      return true;
    }
    if ((request.Code() == REQUEST_GETDBNAMES && connection == 1) || request.Code() == REQUEST_DELALLPASSWORDS) {
      c.Close();  // gone in the middle of the operation
      return true;
    }
    return false;
  });
  auto s = NewSession(peer);
  int asked = 0;
  bool refuse = false;
  // The hook is asked before each reconnect. Clearing go_on and setting stop_asking makes later
  // attempts fail without calling the hook at all.
  s->Hooks.Reconnect = [&](bool& go_on, bool& stop_asking) {
    ++asked;
    if (refuse) go_on = false, stop_asking = true;
  };
  s->Connect();
  s->Login();
  s->AddPassword("a");
  // RemovePassword is written into the already-closed first connection and fails. After one
  // question to the hook, it is sent again on a resumed connection.
  s->RemovePassword("a");
  EXPECT_EQ(asked, 1);
  std::vector<std::string> names;
  s->GetDatabaseNames(names);
  EXPECT_EQ(names.size(), 2u);
  // The second connection closes mid-request, and the third, reached after the second question,
  // answers. So both the request and the reconnect went out twice.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(peer.Count(REQUEST_GETDBNAMES), 2u);
  EXPECT_EQ(peer.Count(REQUEST_RECONNECT), 2u);

  std::size_t requests = 0;
  for (const auto& r : Traces()) requests += r.RequestCode == REQUEST_DELPASSWORD;
  EXPECT_EQ(requests, 2u);  // once into the closed connection, once after reconnecting
  auto types = TraceTypes();
  auto it = std::find(types.begin(), types.end(), TTraceEventType::teDisconnect);
  ASSERT_NE(it, types.end());
  EXPECT_EQ(*(it + 1), TTraceEventType::teReconnect);

  // This request closes every connection. It is sent, reconnected once (the third question), sent
  // again and lost again, then fails as a lost connection after its two sends.
  EXPECT_EQ(CodeOf([&] { s->RemoveAllPasswords(); }), GAVRIX_REMOTECOMMLOST);
  EXPECT_EQ(peer.Count(REQUEST_DELALLPASSWORDS), 2u);
  EXPECT_TRUE(s->LoggedIn());  // the next operation may still resume the session

  refuse = true;
  // The refusing hook is asked once here (the fourth question) and an abort is raised instead of a
  // reconnect.
  EXPECT_THROW(s->GetDatabaseNames(names), EAbort);
  EXPECT_THROW(s->GetDatabaseNames(names), EAbort);  // stop asking: refused without a question
  EXPECT_EQ(asked, 4);
}

TEST_F(TRemoteSessionTest, TimeOutWithAndWithoutHandler) {
  TScriptedPeer peer;
  std::atomic<int> late_replies = 0;
  // Database-name requests are swallowed unless late_replies is positive. In that case one request
  // is answered normally after 300 ms, three times the 100 ms timeout set below.
  peer.SetOverride([&](TPeerConnection&, TWireMessage& request, int) {
    if (request.Code() != REQUEST_GETDBNAMES) return false;
    if (late_replies > 0) {
      --late_replies;
      std::this_thread::sleep_for(300ms);
      return false;  // then the normal answer
    }
    return true;  // never answered
  });
  auto s = NewSession(peer);
  s->Connect();
  s->Login();
  // The timeout is set after login, so only the database-name exchange runs under the short
  // timeout.
  s->SetRemoteTimeout(100ms);
  std::vector<std::string> names;
  EGavrixEngineError e = Raised([&] { s->GetDatabaseNames(names); });
  EXPECT_EQ(e.ErrorCode(), GAVRIX_REMOTECOMMLOST);
  EXPECT_NE(std::string(e.what()).find("'127.0.0.1' has been lost"), std::string::npos);
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(peer.Count(REQUEST_GETDBNAMES), 1u);  // a late reply is no reason to send again

  int asked = 0;
  // Returning true keeps waiting for another timeout step instead of dropping the connection.
  s->Hooks.Timeout = [&] {
    ++asked;
    return true;
  };
  late_replies = 1;
  s->GetDatabaseNames(names);  // reconnects, then waits on in steps
  EXPECT_EQ(names.size(), 2u);
  EXPECT_GE(asked, 1);

  // A hook that declines, with no late reply queued, ends the wait as a lost connection.
  s->Hooks.Timeout = [] { return false; };
  EXPECT_EQ(CodeOf([&] { s->GetDatabaseNames(names); }), GAVRIX_REMOTECOMMLOST);
}

// Replies a hostile or broken server might send: each fails the exchange as a
// lost connection, without reading out of bounds or allocating what the
// header claims.
TEST_F(TRemoteSessionTest, BrokenRepliesAreALostConnection) {
  struct TCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // Builds a raw header in the layout TPeerConnection::Next parses: the digest bytes, then the
  // total length as 4 bytes, least significant first.
  auto header = [](const TDigest& digest, std::uint32_t length) {
    std::vector<std::uint8_t> b(digest.begin(), digest.end());
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(length >> (8 * i)));
    return b;
  };
  TDigest foreign{};
  foreign.fill(0xAB);
  // This header claims 4096 bytes but is followed by only 100 zeros, and the connection stays
  // open, so only the timeout can end the wait.
  std::vector<std::uint8_t> stalled = header(Engine().SignatureDigest(), 4096);
  stalled.resize(stalled.size() + 100, 0);
  // Each case fails a different check: a digest that is not the engine's signature, a length below
  // the header size, a length far above the 1 MiB cap set below, a body that never completes, and
  // 10 bytes that are not even a full header.
  const TCase cases[] = {
      {"foreign digest", header(foreign, 32)},
      {"shorter than a header", header(Engine().SignatureDigest(), 8)},
      {"beyond the cap", header(Engine().SignatureDigest(), 0x7FFFFFF8)},
      {"stops part-way", stalled},
      {"short digest", std::vector<std::uint8_t>(10, 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPeer peer;
    peer.SetOverride([&](TPeerConnection& conn, TWireMessage& request, int) {
      if (request.Code() != REQUEST_GETDBNAMES) return false;
      conn.SendRaw(c.bytes.data(), c.bytes.size());
      // Buffers shorter than 20 bytes are followed by a close, so the session sees the end of the
      // stream instead of waiting.
      if (c.bytes.size() < 20) conn.Close();
      return true;
    });
    auto s = NewSession(peer);
    s->SetMaxMessageSize(1 << 20);
    s->Connect();
    s->Login();
    s->SetRemoteTimeout(100ms);
    std::vector<std::string> names;
    EXPECT_EQ(CodeOf([&] { s->GetDatabaseNames(names); }), GAVRIX_REMOTECOMMLOST);
    // Whatever the case, the request is sent again at most once, after a reconnect.
    EXPECT_LE(peer.Count(REQUEST_GETDBNAMES), 2u);
  }
}

TEST_F(TRemoteSessionTest, CompressionLevelsAndDecompressedReplySize) {
  TScriptedPeer peer;
  std::vector<std::uint8_t> codes;
  std::vector<std::string> received;
  // The override records the compression code and decoded string of each add-password request. It
  // answers the database-name request with 300 names sent at compression level 9.
  peer.SetOverride([&](TPeerConnection& c, TWireMessage& request, int) {
    if (request.Code() == REQUEST_ADDPASSWORD) {
      codes.push_back(request.CompressionCode());
      received.push_back(request.ReadString());
      return false;
    }
    if (request.Code() == REQUEST_GETDBNAMES) {
      TWireMessage reply;
      reply.Begin(0);
      reply.WriteValue<std::int32_t>(300);
      for (int i = 0; i < 300; ++i) reply.WriteString("Database" + std::to_string(i));
      c.Send(reply, 9);
      return true;
    }
    return false;
  });
  auto s = NewSession(peer);
  s->SetRemoteCompression(9);
  s->Connect();
  s->Login();
  const std::string big(2000, 'x'), middle(1000 - 4, 'y'), small(8, 'z');
  for (const std::string* p : {&big, &middle, &small}) s->AddPassword(*p);
  // The code the peer sees depends on the payload size: the 2000-byte string keeps 9, the one
  // written as 1000 - 4 gets 91, and the 8-byte one gets 90. All three still decode to the
  // original strings.
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{9, 91, 90}));
  EXPECT_EQ(received, (std::vector<std::string>{big, middle, small}));

  std::vector<std::string> names;
  s->GetDatabaseNames(names);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names[299], "Database299");
  std::int32_t payload = 8;  // the count item
  for (const auto& n : names) payload += 4 + std::int32_t(n.size());
  const TTraceRecord reply = Traces().back();
  EXPECT_EQ(reply.EventType, TTraceEventType::teReply);
  // ReplySize counts the decompressed payload: 27 fixed bytes, 8 for the count, and 4 plus the
  // length for each name.
  EXPECT_EQ(reply.ReplySize, 27 + payload);
}

// Callbacks inside a request: kinds 0 and 7 are answered by the session
// (a handler may send requests of its own meanwhile), any other kind goes to
// the caller.
TEST_F(TRemoteSessionTest, Callbacks) {
  TScriptedPeer peer;
  std::vector<int> answers;
  std::vector<std::uint16_t> nested;
  // Sends a callback message of the given kind. Progress callbacks also carry a text, a percentage
  // and one more byte.
  auto callback = [](TPeerConnection& c, std::uint16_t kind, bool progress) {
    TWireMessage cb;
    cb.Begin(kReplyCallback);
    cb.WriteValue<std::uint16_t>(kind);
    if (progress) {
      cb.WriteString("Working");
      cb.WriteValue<std::uint16_t>(50);
      cb.WriteValue<std::uint8_t>(0);
    }
    c.Send(cb);
  };
  // For database names the peer raises kinds 7 then 0 before the normal reply; for request 1251 it
  // raises kind 5 and then replies with 42. While it waits for each callback answer, it serves any
  // nested request with an empty success.
  peer.SetOverride([&](TPeerConnection& c, TWireMessage& request, int) {
    if (request.Code() != REQUEST_GETDBNAMES && request.Code() != 1251) return false;
    const bool session_kinds = request.Code() == REQUEST_GETDBNAMES;
    for (std::uint16_t kind : session_kinds ? std::vector<std::uint16_t>{7, 0} : std::vector<std::uint16_t>{5}) {
      callback(c, kind, kind == 7);
      for (;;) {
        auto next = c.Next();
        // The client has gone away, so the peer stops without replying.
        if (!next) return true;
        if (next->Code() == REQUEST_CALLBACKRESPONSE) {
          answers.push_back(next->ReadValue<std::uint8_t>());
          break;
        }
        nested.push_back(next->Code());
        TWireMessage ok;  // a request of the handler, served meanwhile
        ok.Begin(0);
        c.Send(ok);
      }
    }
    if (session_kinds) return false;  // the final reply
    TWireMessage done;
    done.Begin(0);
    done.WriteValue<std::int32_t>(42);
    c.Send(done);
    return true;
  });
  auto s = NewSession(peer);
  std::string status;
  s->Hooks.ProcedureProgress = [&](std::string_view text, int percent, bool& abort) {
    status = std::string(text) + " " + std::to_string(percent);
    abort = true;
  };
  // Kind 0 reaches this callback. Its AddPassword goes out as a nested request while the outer
  // request is still waiting, and lands in nested.
  s->SetPasswordCallback([&](TDataSession& session) {
    session.AddPassword("found");
    return true;
  });
  s->Connect();
  s->Login();
  std::vector<std::string> names;
  s->GetDatabaseNames(names);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(status, "Working 50");
  EXPECT_EQ(answers, (std::vector<int>{1, 1}));
  EXPECT_EQ(nested, std::vector<std::uint16_t>{REQUEST_ADDPASSWORD});

  // With the session lock held, the test drives the exchange by hand. Transact returns false
  // because a callback arrived instead of the reply, and kind 5 is left for the caller to answer.
  auto lock = s->SessionLock();
  s->BeginRequest(1251);
  s->FinishRequest();
  ASSERT_FALSE(s->Transact());
  EXPECT_EQ(s->CallbackKind(), 5);
  // After answering 0 and waiting, the final reply arrives; its error check passes and its value
  // can then be read.
  s->SendCallbackResponse([](TWireMessage& m) { m.WriteValue<std::uint8_t>(0); });
  std::uint16_t kind = 0;
  ASSERT_TRUE(s->WaitForReply(kind));
  s->CheckReplyError();
  EXPECT_EQ(s->ReadValue<std::int32_t>(), 42);
  EXPECT_EQ(answers.back(), 0);
}

TEST_F(TRemoteSessionTest, PingWhileIdleNeverRaisesEventsOnItsThread) {
  TScriptedPeer peer;
  auto s = NewSession(peer);
  int progress_calls = 0;
  // Counts send-progress events, which fire during the caller's own exchanges.
  s->Hooks.SendProgress = [&](std::int64_t, int) { ++progress_calls; };
  s->SetRemotePing(true, 20ms);
  s->Connect();
  s->Login();  // starts pinging
  // Waits for three pings to arrive, for about ten seconds at most.
  ASSERT_TRUE(peer.Received(REQUEST_PING, 3));
  const int before = progress_calls;
  std::vector<std::string> names;
  s->GetDatabaseNames(names);  // exchanges never interleave with a ping
  EXPECT_EQ(names.size(), 2u);
  EXPECT_GT(progress_calls, before);
  // Switching it off joins the ping's threads: every ping is sent by now.
  s->SetRemotePing(false, 20ms);
  // Pending ping records are delivered here, on the calling thread, which the thread check below
  // relies on.
  s->DeliverPendingTraceRecords();
  std::size_t ping_records = 0;
  for (const auto& r : Traces())
    ping_records += r.EventType == TTraceEventType::teRequest && r.RequestCode == REQUEST_PING;
  EXPECT_GE(ping_records, 3u);
  for (std::thread::id id : trace_threads_) EXPECT_EQ(id, std::this_thread::get_id());
  // The peer reads one connection in order: once an exchange after the
  // last ping is answered, every ping sent has arrived, each traced once.
  s->GetDatabaseNames(names);
  EXPECT_EQ(peer.Count(REQUEST_PING), ping_records);
  // Stopped: no ping through several more intervals. (A wait that is too
  // short could only miss a ping that should not be sent, never report one.)
  std::this_thread::sleep_for(5 * 20ms);
  s->GetDatabaseNames(names);
  EXPECT_EQ(peer.Count(REQUEST_PING), ping_records);
  s->Logout();
}

TEST_F(TRemoteSessionTest, LogoutWithTheServerGoneCompletes) {
  auto peer = std::make_unique<TScriptedPeer>();
  auto s = NewSession(*peer);
  // Pinging is on, so the ping machinery is active when the peer disappears; Logout must still
  // finish and reset the state.
  s->SetRemotePing(true, 1000ms);
  s->Connect();
  s->Login();
  peer->Stop();
  // Destroying the peer also closes its listener, so nothing answers any more.
  peer.reset();
  s->Logout();
  EXPECT_FALSE(s->LoggedIn());
  EXPECT_FALSE(s->Connected());
}

TEST_F(TRemoteSessionTest, ConnectFailuresNameTheServer) {
  std::int32_t free_port = 0;
  {
    auto listener = platform::TTcpListener::Listen("127.0.0.1", 0);
    free_port = listener.Port();
  }
  struct TCase {
    TRemoteEndpoint endpoint;
    std::string server;
  };
  // ErrorServerName is the host when one is given, otherwise the address, and empty when both are
  // empty.
  const TCase cases[] = {
      {{.Host = "", .Address = "127.0.0.1", .Port = free_port}, "127.0.0.1"},
      {{.Host = "localhost", .Address = "10.9.9.9", .Port = free_port}, "localhost"},
      {{.Host = "", .Address = "", .Port = free_port}, ""},
  };
  for (const TCase& c : cases) {
    TRemoteSession s(1);
    s.SetEndpoint(c.endpoint);
    EGavrixEngineError e = Raised([&] { s.Connect(); });
    EXPECT_EQ(e.ErrorCode(), GAVRIX_REMOTECONNECT);
    EXPECT_EQ(e.Info().ErrorServerName, c.server);
    EXPECT_FALSE(s.Connected());
  }
}

}  // namespace
}  // namespace gavrix::remote
