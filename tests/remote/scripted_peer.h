// A small server for client tests: a real listener on 127.0.0.1 that
// speaks the framing and answers the session requests the way a server
// does, with a per-test override for the request at hand. It keeps a log of
// every request code it received.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/cipher.h"
#include "platform/tcp_socket.h"
#include "remote/wire_message.h"

namespace gavrix::remote::test {

class TPeerConnection {
 public:
  // The code Next gives a message it cannot decipher or decode.
  static constexpr std::uint16_t kUndecodable = 0xFFFF;
  TPeerConnection(platform::TTcpSocket socket, std::string encryption_password);

  // The next request, deciphered and decoded; nullopt when the client
  // closed the connection.
  std::optional<TWireMessage> Next();
  // Finishes and sends a reply (enciphered after the first message when the
  // connection asked for encryption).
  void Send(TWireMessage& reply, std::uint8_t compression = 0);
  // Sends raw bytes as they are.
  void SendRaw(const void* data, std::size_t n) { socket_.SendAll(data, n); }
  void Close() noexcept { socket_.Close(); }
  // Ends the connection from another thread: the serving thread's read
  // returns, and the socket is closed by its owner.
  void Shutdown() noexcept { socket_.Shutdown(); }
  void* Cipher() noexcept { return cipher_.Data(); }
  bool Encrypted() const noexcept { return encrypted_; }

 private:
  platform::TTcpSocket socket_;
  TCipherContextHolder cipher_;
  bool encrypted_ = false;
  bool first_in_ = true;
  bool first_out_ = true;
};

class TScriptedPeer {
 public:
  // Answers a request itself: true when it did (or chose not to).
  using TOverride = std::function<bool(TPeerConnection&, TWireMessage& request, int connection)>;

  TScriptedPeer(std::string user = "user", std::string password = "secret",
                std::string encryption_password = "mossgranite");
  ~TScriptedPeer();
  std::int32_t Port() const noexcept { return listener_.Port(); }
  void SetOverride(TOverride o);
  // Every request code received, in order.
  std::vector<std::uint16_t> Log();
  std::size_t Count(std::uint16_t code);
  // Waits (a few seconds at most) until n requests of the code arrived, for
  // requests that get no reply.
  bool Received(std::uint16_t code, std::size_t n);
  // Closes the listener and every connection.
  void Stop();
  std::vector<std::uint8_t> LastLoginBlock();

  std::uint32_t kSessionId = 77;
  std::string kSessionKey = "KEY-77";
  std::vector<std::string> databases = {"Sales", "Archive"};

 private:
  void Serve(platform::TTcpSocket socket, int connection);
  // The standard answers.
  void Answer(TPeerConnection& c, TWireMessage& request);

  std::string user_, password_, encryption_password_;
  platform::TTcpListener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  TOverride override_;
  std::vector<std::uint16_t> log_;
  std::vector<std::uint8_t> login_block_;
  std::vector<std::thread> connections_;
  std::vector<TPeerConnection*> live_;
};

}  // namespace gavrix::remote::test
