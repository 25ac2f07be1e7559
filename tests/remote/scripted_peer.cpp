/*
 * Implements the scripted test peer. An accept thread hands each incoming socket to its own thread
 * running Serve, which reads framed messages through TPeerConnection::Next, logs each request code
 * under the shared mutex, and lets the test's override handle the request or falls back to
 * Answer's canned replies. TPeerConnection keeps the per-connection encryption state: the first
 * message in each direction travels in clear, and the flag carried in the first request decides
 * whether later messages are ciphered. Stop shuts everything down in order, and Log, Count,
 * Received and LastLoginBlock let tests inspect what arrived.
 */
#include "tests/remote/scripted_peer.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/md5.h"

namespace gavrix::remote::test {

// The cipher key comes from the MD5 of the encryption password and is built whether or not the
// client asks for encryption.
TPeerConnection::TPeerConnection(platform::TTcpSocket socket, std::string encryption_password)
    : socket_(std::move(socket)), cipher_(Engine().CryptoInit(Md5(encryption_password))) {}

std::optional<TWireMessage> TPeerConnection::Next() {
  TWireMessage msg;
  try {
    std::uint8_t head[20];
    std::size_t got = 0;
    while (got < sizeof head) {
      std::size_t n = socket_.Receive(head + got, sizeof head - got);
      if (n == 0) return std::nullopt;
      got += n;
    }
    // Bytes 16 to 19 of the header hold the total message length, least significant first. For
    // example, 20 0 0 0 means a bare 20-byte header.
    std::uint32_t length = head[16] | head[17] << 8 | head[18] << 16 | std::uint32_t(head[19]) << 24;
    // The buffer is sized to the whole message and the header already read is copied to its front,
    // so got carries on counting from 20.
    auto bytes = msg.Receive(length);
    std::copy(head, head + 20, bytes.begin());
    while (got < length) {
      std::size_t n = socket_.Receive(bytes.data() + got, length - got);
      if (n == 0) return std::nullopt;
      got += n;
    }
  } catch (const platform::ESocketError&) {
    return std::nullopt;
  }
  // Only messages after the first are deciphered, and only when the first request asked for
  // encryption.
  const bool first = std::exchange(first_in_, false);
  try {
    // Decoding caps the message size at 1 << 26 bytes (64 MiB).
    msg.Decode(encrypted_ && !first ? cipher_.Data() : nullptr, 1 << 26);
  } catch (const EGavrixEngineError&) {
    // Enciphered with another key, as a server sees it.
    msg.Begin(kUndecodable);
    return msg;
  }
  if (first) {
    // Both first requests carry the version and then the encryption flag.
    TWireMessage copy = msg;
    copy.ReadValue<std::int64_t>();
    if (msg.Code() == 10) copy.ReadValue<std::uint32_t>();
    encrypted_ = copy.ReadValue<std::uint8_t>() != 0;
  }
  return msg;
}

void TPeerConnection::Send(TWireMessage& reply, std::uint8_t compression) {
  const bool first = std::exchange(first_out_, false);
  // As with requests, the first reply goes out unciphered.
  reply.Finish(Engine().SignatureDigest(), compression, 44400, encrypted_ && !first ? cipher_.Data() : nullptr);
  auto bytes = reply.Bytes();
  try {
    // Send errors are swallowed; a client that has gone away ends the serving loop through Next
    // instead.
    socket_.SendAll(bytes.data(), bytes.size());
  } catch (const platform::ESocketError&) {
  }
}

TScriptedPeer::TScriptedPeer(std::string user, std::string password, std::string encryption_password)
    : user_(std::move(user)),
      password_(std::move(password)),
      encryption_password_(std::move(encryption_password)),
      listener_(platform::TTcpListener::Listen("127.0.0.1", 0)) {
  // Accept waits at most 50 ms at a time so the loop notices stop_. Each socket gets its own
  // thread and a number counting from 0, which is the connection number passed to overrides.
  accept_thread_ = std::thread([this] {
    int n = 0;
    while (!stop_) {
      platform::TTcpSocket s = listener_.Accept(50);
      if (!s.Valid()) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(s), id = n++]() mutable { Serve(std::move(s), id); });
    }
  });
}

TScriptedPeer::~TScriptedPeer() { Stop(); }

void TScriptedPeer::Stop() {
  // The exchange makes Stop run only once, so the destructor can call it again harmlessly.
  if (stop_.exchange(true)) return;
  // Joining the accept thread first means no thread can be added to connections_ after the swap
  // below.
  accept_thread_.join();
  listener_.Close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Shutting down the live sockets wakes threads blocked in Receive. Joining happens outside the
    // lock because each Serve takes mutex_ to unregister itself.
    for (TPeerConnection* c : live_) c->Shutdown();
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
}

void TScriptedPeer::SetOverride(TOverride o) {
  std::lock_guard lock(mutex_);
  override_ = std::move(o);
}

std::vector<std::uint16_t> TScriptedPeer::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t TScriptedPeer::Count(std::uint16_t code) {
  auto log = Log();
  return std::size_t(std::count(log.begin(), log.end(), code));
}

bool TScriptedPeer::Received(std::uint16_t code, std::size_t n) {
  // Polls every 10 ms and gives up after 1000 tries, about 10 s.
  for (int i = 0; i < 1000; ++i) {
    if (Count(code) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::uint8_t> TScriptedPeer::LastLoginBlock() {
  std::lock_guard lock(mutex_);
  return login_block_;
}

void TScriptedPeer::Serve(platform::TTcpSocket socket, int connection) {
  TPeerConnection c(std::move(socket), encryption_password_);
  {
    std::lock_guard lock(mutex_);
    // A connection accepted while Stop runs is dropped here rather than registered after Stop's
    // shutdown pass.
    if (stop_) return;
    live_.push_back(&c);
  }
  while (auto request = c.Next()) {
    TOverride o;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(request->Code());
      // The override is copied under the lock and called outside it, so it may send, sleep or
      // block without holding mutex_.
      o = override_;
    }
    if (o && o(c, *request, connection)) continue;
    Answer(c, *request);
  }
  std::lock_guard lock(mutex_);
  // The connection is unregistered before c is destroyed, so Stop never shuts down a dangling
  // pointer.
  std::erase(live_, &c);
}

void TScriptedPeer::Answer(TPeerConnection& c, TWireMessage& request) {
  TWireMessage reply;
  reply.Begin(0);
  switch (request.Code()) {
    case 0:  // connect
      reply.WriteValue<std::uint32_t>(kSessionId);
      reply.WriteValue<std::int64_t>(44400);
      reply.WriteValue<std::int32_t>(1);
      reply.WriteString("GAVRIXADD");
      reply.WriteString(kSessionKey);
      break;
    case 10: {  // reconnect: the session must be known
      request.ReadValue<std::int64_t>();
      // Only the session id handed out at connect can be resumed; any other id gets an
      // invalid-login reply.
      if (request.ReadValue<std::uint32_t>() != kSessionId) reply.Begin(GAVRIX_REMOTEINVLOGIN);
      break;
    }
    case 20: {  // login
      const std::int32_t size = request.ReadValue<std::int32_t>();
      auto item = request.ReadBytes();
      std::vector<std::uint8_t> block(item.begin(), item.end());
      {
        std::lock_guard lock(mutex_);
        login_block_ = block;
      }
      bool ok = false;
      // The declared size must match the item and be a non-zero multiple of 8. The deciphered
      // block must also hold, within bounds, a user length, the user, a password length and the
      // password. For example, "user"/"secret" uses 1+4+1+6 = 12 of its 16 bytes.
      if (std::size_t(size) == block.size() && block.size() % 8 == 0 && !block.empty()) {
        Engine().DecryptBuffer(c.Cipher(), block);
        const std::size_t ul = block[0];
        if (1 + ul < block.size()) {
          const std::size_t pl = block[1 + ul];
          if (2 + ul + pl <= block.size())
            ok = std::string(block.begin() + 1, block.begin() + 1 + std::ptrdiff_t(ul)) == user_ &&
                 std::string(block.begin() + 2 + std::ptrdiff_t(ul), block.begin() + 2 + std::ptrdiff_t(ul + pl)) ==
                     password_;
        }
      }
      if (!ok) reply.Begin(GAVRIX_REMOTEINVLOGIN);
      break;
    }
    case TPeerConnection::kUndecodable:  // a login with another encryption password
      reply.Begin(GAVRIX_REMOTEINVLOGIN);
      break;
    case 1:  // ping: no reply
      return;
    case 30:  // logout: the client closes
      return;
    case 900:
      reply.WriteValue<std::int32_t>(std::int32_t(databases.size()));
      for (const auto& d : databases) reply.WriteString(d);
      break;
    // These requests succeed with an empty reply.
    case 40:
    case 80:
    case 90:
    case 100:
      break;
    default:
      // Any other code gets an error reply marking the request as invalid.
      WriteErrorReply(reply, TErrorInfo{.ErrorCode = GAVRIX_REMOTEINVREQUEST}, 44400);
  }
  c.Send(reply);
}

}  // namespace gavrix::remote::test
