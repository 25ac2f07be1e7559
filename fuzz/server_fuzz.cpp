// Feeds arbitrary bytes to the server's message framing, decoder and
// request dispatcher, in process and without a socket, as a hostile client
// would send them.
//
// Input: byte 0 chooses the mode.
//   bit 0: log in first (a well-formed connect and login), so that the
//          bytes reach the requests of a logged-in session
//   bit 1: the connect asks for encipherment
//   bit 2: the rest is a list of requests that the harness frames
//          ([2] payload size, [2] code, [1] compression code, payload);
//          otherwise it is the raw byte stream of the connection
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/data_engine.h"
#include "server/server_connection.h"

namespace {

using namespace gavrix;

class TSpanSource : public server::TByteSource {
 public:
  TSpanSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::ptrdiff_t Read(std::uint8_t* out, std::size_t n, bool) override {
    n = std::min(n, size_ - pos_);
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return std::ptrdiff_t(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const server::TServerConfig& Config() {
  static const server::TServerConfig config = [] {
    server::TServerConfig c;
    c.Users = {{"fuzz", "password"}};
    c.Databases = {{"Main", "/nonexistent-fuzz-db"}};
    c.MaxMessageSize = 1 << 20;
    return c;
  }();
  return config;
}

void Feed(server::TServerConnection& connection, remote::TWireMessage& msg) {
  const std::vector<std::uint8_t> bytes(msg.Bytes().begin(), msg.Bytes().end());
  TSpanSource source(bytes.data(), bytes.size());
  if (server::ReadMessage(source, msg, Config().MaxMessageSize) == server::TFrameResult::frComplete)
    connection.Handle(msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  server::TSessionRegistry sessions(Config());
  server::TServerLog log([](std::string_view) {});
  server::TServerContext context{.config = Config(), .sessions = sessions, .log = log};
  server::TServerConnection connection(
      context, "fuzz", 0, [](std::span<const std::uint8_t>) {}, [](std::chrono::milliseconds) {}, [] {});
  TCipherContextHolder cipher(Engine().CryptoInit(Md5(Config().EncryptionPassword)));
  const bool encrypt = mode & 2;
  remote::TWireMessage msg;

  if (mode & 1) {
    msg.Begin(server::kRequestConnect);
    msg.WriteValue<std::int64_t>(44400);
    msg.WriteValue<std::uint8_t>(encrypt);
    msg.WriteString("FUZZ1");
    msg.WriteValue<std::uint32_t>(1);
    msg.Finish(Engine().SignatureDigest(), 0, 44400, nullptr);
    Feed(connection, msg);
    std::uint8_t block[16] = {4, 'f', 'u', 'z', 'z', 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    Engine().EncryptBuffer(cipher.Data(), block);
    msg.Begin(server::kRequestLogin);
    msg.WriteValue<std::int32_t>(16);
    msg.WriteItem(block, 16);
    msg.Finish(Engine().SignatureDigest(), 0, 44400, encrypt ? cipher.Data() : nullptr);
    Feed(connection, msg);
  }

  if (mode & 4) {
    // Well-framed requests with arbitrary codes and payloads.
    std::size_t pos = 0;
    while (pos + 5 <= size) {
      const std::size_t n = std::min<std::size_t>(data[pos] | data[pos + 1] << 8, size - pos - 5);
      const std::uint16_t code = std::uint16_t(data[pos + 2] | data[pos + 3] << 8);
      const std::uint8_t compression = data[pos + 4];
      pos += 5;
      std::vector<std::uint8_t> m((remote::kHeaderSize + n + 7) / 8 * 8, 0);
      std::memcpy(m.data(), Engine().SignatureDigest().data(), 16);
      const std::int32_t length = std::int32_t(m.size()), payload = std::int32_t(n);
      std::memcpy(&m[remote::kOffsetMessageLength], &length, 4);
      m[remote::kOffsetCompressionCode] = compression;
      m[remote::kOffsetRequestCode] = std::uint8_t(code);
      m[remote::kOffsetRequestCode + 1] = std::uint8_t(code >> 8);
      std::memcpy(&m[remote::kOffsetPayloadLength], &payload, 4);
      std::memcpy(&m[remote::kHeaderSize], data + pos, n);
      pos += n;
      if (encrypt && (mode & 1))
        Engine().EncryptBuffer(cipher.Data(), std::span(m.data() + remote::kEncryptedFrom, m.size() - remote::kEncryptedFrom));
      TSpanSource source(m.data(), m.size());
      if (server::ReadMessage(source, msg, Config().MaxMessageSize) != server::TFrameResult::frComplete) break;
      if (!connection.Handle(msg)) break;
    }
  } else {
    TSpanSource source(data, size);
    while (server::ReadMessage(source, msg, Config().MaxMessageSize) == server::TFrameResult::frComplete)
      if (!connection.Handle(msg)) break;
  }
  return 0;
}
