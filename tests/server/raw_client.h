// A client of the server protocol built from raw messages, for the server
// tests and the load benchmark: it sends exactly the bytes it is told to,
// well-formed or not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cipher.h"
#include "engine/core/data_engine.h"
#include "platform/tcp_socket.h"
#include "remote/wire_message.h"
#include "server/server_connection.h"

namespace gavrix::test {

// Keeps one socket and one cipher context for the whole connection. Connect and Reconnect set
// `encrypted`, and Send and Receive then encipher and decipher every message except the connect or
// reconnect itself.
class TRawClient {
 public:
  // The fields of a successful connect reply, in the order they are read; code is 0xFFFF when no
  // reply came.
  struct TConnectReply {
    std::uint16_t code = 0;
    std::uint32_t session_id = 0;
    std::int64_t server_version = 0;
    std::int32_t one = 0;
    std::string marker, key;
  };

  // Connects to the loopback port at once; the cipher key is the MD5 of the encryption password.
  explicit TRawClient(std::int32_t port, std::string_view encryption_password = "mossgranite")
      : socket_(platform::TTcpSocket::Connect("", "127.0.0.1", "", port)),
        cipher_(Engine().CryptoInit(Md5(encryption_password))) {}

  // Message encipherment from the second message on, as the connect asked.
  bool encrypted = false;
  // The level handed to Finish for each message sent.
  std::uint8_t compression = 0;

  void SendRaw(std::span<const std::uint8_t> bytes) { socket_.SendAll(bytes.data(), bytes.size()); }

  void Send(std::uint16_t code, const std::function<void(remote::TWireMessage&)>& items = {}) {
    remote::TWireMessage msg;
    msg.Begin(code);
    if (items) items(msg);
    // Connect and reconnect requests are never enciphered, whatever `encrypted` says.
    const bool first = code == server::kRequestConnect || code == server::kRequestReconnect;
    msg.Finish(Engine().SignatureDigest(), compression, 44400, encrypted && !first ? cipher_.Data() : nullptr);
    SendRaw(msg.Bytes());
  }

  // The next reply, decoded; nullopt when the server closed the connection
  // (or sent nothing for timeout_ms).
  std::optional<std::uint16_t> Receive(remote::TWireMessage& reply, bool clear = false, int timeout_ms = 20'000) {
    // `clear` skips deciphering; Connect and Reconnect use it for their replies.
    TSource source(socket_, timeout_ms);
    // Any result other than a complete frame, a timeout included, gives nullopt. 1 << 26 caps the
    // message size.
    if (server::ReadMessage(source, reply, 1 << 26) != server::TFrameResult::frComplete) return std::nullopt;
    reply.Decode(encrypted && !clear ? cipher_.Data() : nullptr, 1 << 26);
    return reply.Code();
  }
  std::optional<std::uint16_t> Transact(std::uint16_t code, const std::function<void(remote::TWireMessage&)>& items = {}) {
    Send(code, items);
    // The reply lands in the public `reply` member, which callers read after the call.
    return Receive(reply);
  }
  // True when the server closes the connection without sending anything.
  bool ClosedByServer(int timeout_ms = 20'000) {
    remote::TWireMessage msg;
    TSource source(socket_, timeout_ms);
    // Only frClosed counts; a timeout or a received message answers false.
    return server::ReadMessage(source, msg, 1 << 26) == server::TFrameResult::frClosed;
  }

  TConnectReply Connect(bool encrypt = false, std::int64_t version = 44400) {
    encrypted = encrypt;
    Send(server::kRequestConnect, [&](remote::TWireMessage& m) {
      m.WriteValue<std::int64_t>(version);
      m.WriteValue<std::uint8_t>(encrypt);
      m.WriteString("TESTHOST1234");
      m.WriteValue<std::uint32_t>(7);
    });
    TConnectReply r;
    auto code = Receive(reply, true);
    // 0xFFFF marks that no reply came at all.
    r.code = code.value_or(0xFFFF);
    // A nonzero code is returned with only the code filled in.
    if (r.code != 0) return r;
    r.session_id = reply.ReadValue<std::uint32_t>();
    r.server_version = reply.ReadValue<std::int64_t>();
    r.one = reply.ReadValue<std::int32_t>();
    r.marker = reply.ReadString();
    r.key = reply.ReadString();
    return r;
  }
  std::uint16_t Reconnect(std::uint32_t id, std::string_view key, bool encrypt = false) {
    encrypted = encrypt;
    Send(server::kRequestReconnect, [&](remote::TWireMessage& m) {
      m.WriteValue<std::int64_t>(44400);
      m.WriteValue<std::uint32_t>(id);
      m.WriteValue<std::uint8_t>(encrypt);
      m.WriteString("TESTHOST1234");
      m.WriteValue<std::uint32_t>(7);
      m.WriteString(key);
    });
    return Receive(reply, true).value_or(0xFFFF);
  }
  // The login block: [1] n, user, [1] m, password, zeros to a multiple of
  // 8, enciphered with the message key.
  std::optional<std::uint16_t> Login(std::string_view user, std::string_view password) {
    // Sized up to whole 8-byte blocks: "user" and "secret" take 4 + 6 + 2 = 12 bytes, giving 16.
    std::vector<std::uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = std::uint8_t(user.size());
    std::copy(user.begin(), user.end(), block.begin() + 1);
    block[1 + user.size()] = std::uint8_t(password.size());
    std::copy(password.begin(), password.end(), block.begin() + 2 + std::ptrdiff_t(user.size()));
    // The block is enciphered in place with the connection's context, whether or not messages are
    // enciphered.
    Engine().EncryptBuffer(cipher_.Data(), block);
    return Transact(server::kRequestLogin, [&](remote::TWireMessage& m) {
      // The block length goes first, then the block itself as an item.
      m.WriteValue<std::int32_t>(std::int32_t(block.size()));
      m.WriteItem(block);
    });
  }
  std::vector<std::string> DatabaseNames() {
    // "<error>" is the only name when the request fails or no reply came.
    if (Transact(server::kRequestGetDbNames) != 0) return {"<error>"};
    std::vector<std::string> names(std::size_t(reply.ReadValue<std::int32_t>()));
    for (auto& n : names) n = reply.ReadString();
    return names;
  }
  void Close() { socket_.Close(); }

  remote::TWireMessage reply;

 private:
  class TSource : public server::TByteSource {
   public:
    TSource(platform::TTcpSocket& s, int timeout_ms) : socket_(s), timeout_ms_(timeout_ms) {}
    std::ptrdiff_t Read(std::uint8_t* data, std::size_t size, bool) override {
      try {
        // A timeout gives kReadTimedOut; a socket error reads as a close, 0.
        if (!socket_.WaitReadable(timeout_ms_)) return kReadTimedOut;
        return std::ptrdiff_t(socket_.Receive(data, size));
      } catch (const platform::ESocketError&) {
        return 0;
      }
    }

   private:
    platform::TTcpSocket& socket_;
    int timeout_ms_;
  };

  platform::TTcpSocket socket_;
  TCipherContextHolder cipher_;
};

}  // namespace gavrix::test
