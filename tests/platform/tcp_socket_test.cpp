/*
 * Tests the TCP wrappers over the loopback address: a listener, a connected client, an accepted
 * server socket, and small and large transfers. ReceiveNow returns kNothingYet while nothing is
 * waiting and 0 once the peer has closed, which is how the two cases are told apart. Connect
 * failures must throw ESocketError with a message naming the bad input, or with an error code for
 * a refused port. Shutdown must wake an Accept that waits without limit.
 */
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace gavrix::platform {
namespace {

TEST(TcpSocket, ConnectsSendsAndSeesThePeerClose) {
  // Port 0 lets the system choose a free port, which Port() then reports.
  TTcpListener listener = TTcpListener::Listen("127.0.0.1", 0);
  ASSERT_GT(listener.Port(), 0);
  TTcpSocket client = TTcpSocket::Connect("", "127.0.0.1", "", listener.Port());
  TTcpSocket server = listener.Accept(5000);
  ASSERT_TRUE(server.Valid());
  EXPECT_EQ(server.PeerAddress(), "127.0.0.1");

  EXPECT_FALSE(server.WaitReadable(10)) << "nothing sent yet";
  char small[8];
  EXPECT_EQ(server.ReceiveNow(small, sizeof small), TTcpSocket::kNothingYet);
  client.SendAll("abc", 3);
  ASSERT_TRUE(server.WaitReadable(5000));
  EXPECT_EQ(server.ReceiveNow(small, sizeof small), 3);
  const std::string big(300000, 'x');  // more than one socket buffer: SendAll loops
  // The send runs on its own thread so the server can read while it is still going. Otherwise both
  // sides could stall on full buffers.
  std::thread writer([&] { client.SendAll(big.data(), big.size()); });
  std::string got;
  char buf[65536];
  while (got.size() < big.size()) {
    ASSERT_TRUE(server.WaitReadable(5000));
    // Receive may return fewer bytes than asked, so the loop gathers pieces until all 300000 have
    // arrived.
    std::size_t n = server.Receive(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    got.append(buf, n);
  }
  writer.join();
  EXPECT_EQ(got, big);

  client.Close();
  ASSERT_TRUE(server.WaitReadable(5000));
  EXPECT_EQ(server.ReceiveNow(buf, sizeof buf), 0) << "the peer's close, not 'nothing yet'";
  EXPECT_EQ(server.Receive(buf, sizeof buf), 0u);
  // Writing to a closed peer is an error, never a SIGPIPE.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) server.SendAll(big.data(), big.size());
      },
      ESocketError);
}

// Each case must throw, and the message must contain the expected text. A return from Connect
// counts as a failure.
TEST(TcpSocket, ConnectFailuresNameWhatIsWrong) {
  struct Case {
    const char* host;
    const char* address;
    const char* service;
    const char* expected;
  } cases[] = {
      {"", "", "", "No address specified"},
      {"", "not-an-address", "", "Invalid address 'not-an-address'"},
      {"", "127.0.0.1", "no-such-service-here", "Unknown service 'no-such-service-here'"},
  };
  for (const Case& c : cases) {
    try {
      TTcpSocket::Connect(c.host, c.address, c.service, 1);
      ADD_FAILURE() << c.expected;
    } catch (const ESocketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  // A port nobody listens on: refused, with the errno kept.
  TTcpListener l = TTcpListener::Listen("127.0.0.1", 0);
  // The port is read before the listener closes, so the later connect targets a port known to have
  // just had a listener.
  const std::int32_t port = l.Port();
  l.Close();
  try {
    TTcpSocket::Connect("", "127.0.0.1", "", port);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Code(), 0);
  }
}

TEST(TcpSocket, ShutdownWakesABlockedAccept) {
  TTcpListener listener = TTcpListener::Listen("127.0.0.1", 0);
  // Accept(-1) waits without a time limit; after Shutdown it must return an invalid socket.
  std::thread t([&] { EXPECT_FALSE(listener.Accept(-1).Valid()); });
  // The pause gives the thread time to enter Accept before Shutdown is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.Shutdown();
  t.join();
}

}  // namespace
}  // namespace gavrix::platform
