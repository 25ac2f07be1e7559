// TServerConnection: the protocol of one client connection, apart from the
// socket. The transport frames each message with a TFrameReader and hands it
// to Handle, which decodes it, serves it and sends the reply through the
// transport's send function.
//
// States of a connection:
//   new --connect (0) / reconnect (10)--> connected --login (20)--> logged in
//   any --logout (30), malformed message, third failed login--> closed
// Invariants:
//   1. The first message of a connection and its reply travel in clear;
//      from the second on both directions are enciphered when the connect
//      or reconnect asked for it.
//   2. Before login only connect, reconnect, login, ping and logout are
//      served; everything else is answered GAVRIX_REMOTEINVREQUEST.
//   3. A connection made over the server's limit or from a blocked address
//      answers its first message with the refusal and closes.
//   4. The first request after a reconnect that repeats the session's last
//      executed request (code and bytes) gets the remembered reply and is
//      not executed again.
//
// Thread-safety: one object is used by its connection's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/core/cipher.h"
#include "remote/frame_reader.h"
#include "remote/wire_message.h"
#include "server/login_throttle.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/server_session.h"

namespace gavrix::server {

inline constexpr std::int64_t kServerVersion = 44400;
// Versions at and above which the connect reply carries its later items.
inline constexpr std::int64_t kVersionConnectMarker = 42300;  // [4] 1, [str] "GAVRIXADD"
inline constexpr std::int64_t kVersionSessionKey = 43800;     // [str] session key
inline constexpr std::string_view kConnectMarker = "GAVRIXADD";
inline constexpr int kMaxFailedLogins = 3;

// What the connections of one server share.
struct TServerContext {
  const TServerConfig& config;
  TSessionRegistry& sessions;
  TServerLog& log;
  // Failed logins per client address; none: logins are never slowed.
  TLoginThrottle* throttle = nullptr;
};

// Framing (remote/frame_reader.h), under the names the server used.
using remote::FrameResultText;
using remote::ReadMessage;
using remote::TByteSource;
using remote::TFrameReader;
using remote::TFrameResult;

class TServerConnection {
 public:
  // Sends a whole message; throws on failure.
  using TSend = std::function<void(std::span<const std::uint8_t>)>;
  // Waits the given time (less when the server stops): before a login from
  // an address that failed too often, and before the connection is dropped
  // after its third failed login.
  using TPause = std::function<void(std::chrono::milliseconds)>;
  // Wakes the transport (from another thread) so that it closes.
  using TInterrupt = std::function<void()>;

  // refusal: 0, or the engine code with which the first message is refused.
  TServerConnection(TServerContext& context, std::string peer, std::uint16_t refusal, TSend send, TPause pause,
                    TInterrupt interrupt);
  ~TServerConnection();
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  // Serves one framed message. False: close the connection.
  bool Handle(remote::TWireMessage& request);
  bool LoggedIn() const noexcept;
  // Also logs the closing; the session (if any) waits for a reconnect.
  void Close(std::string_view reason);

 private:
  bool Connect(remote::TWireMessage& request, bool reconnect);
  bool Login(remote::TWireMessage& request);
  bool FailedLogin(std::string_view user);
  void WaitIfSlowedDown();
  bool ServeSession(std::uint16_t code, remote::TWireMessage& request);
  // False (and the connection closed) on failure.
  bool FinishReply(bool enciphered);
  bool Send(std::span<const std::uint8_t> bytes);
  // Finishes reply_ and sends it; false when the send failed.
  bool SendReply(bool enciphered);
  bool SendError(std::uint16_t code, bool enciphered);
  bool Enciphered() const noexcept { return encrypted_ && connected_; }
  std::string Who() const;

  TServerContext& ctx_;
  std::string peer_;
  std::uint16_t refusal_;
  TSend send_;
  TPause pause_;
  TInterrupt interrupt_;
  TCipherContextHolder cipher_;
  remote::TWireMessage reply_;
  std::shared_ptr<TServerSession> session_;
  bool connected_ = false;  // connect or reconnect done
  bool encrypted_ = false;
  bool replay_armed_ = false;
  bool closed_ = false;
  std::int64_t client_version_ = kServerVersion;
  std::uint8_t client_level_ = 0;
  int failed_logins_ = 0;
};

}  // namespace gavrix::server
