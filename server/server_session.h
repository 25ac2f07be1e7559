// TServerSession: one client's session on the server. It outlives its
// connection: when the connection breaks, a logged-in session waits (for
// TServerConfig::DetachedSessionLifetime) until the client reconnects with
// the session's ID and key, and its databases, cursors and table passwords
// are all still there.
//
// States:
//   connected --Login--> logged in --connection breaks--> detached
//       |                    ^  |                             |
//       |                    |  +--Logout--> (removed)        |
//       |                    +------------Reattach------------+
//       +--connection breaks--> (removed)          detached --lifetime over--> (removed)
// Invariants:
//   1. The engine session and the table requests exist exactly while logged in.
//   2. A session has at most one owning connection; a reattach takes it over
//      from the previous owner, whose transport is woken and closes.
//   3. Removing a session closes every table it has open.
//
// Locks: the registry's mutex guards the session map and each session's
// owner fields; each session's Lock() is held by the connection serving a
// request on it, from reading the request to sending the reply, so that a
// reattached connection waits for the request still running on the old one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/local_session.h"
#include "remote/wire_message.h"
#include "server/server_config.h"
#include "server/table_requests.h"

namespace gavrix::server {

// Request codes the server itself serves.
inline constexpr std::uint16_t kRequestConnect = 0;
inline constexpr std::uint16_t kRequestPing = 1;
inline constexpr std::uint16_t kRequestReconnect = 10;
inline constexpr std::uint16_t kRequestLogin = 20;
inline constexpr std::uint16_t kRequestLogout = 30;
inline constexpr std::uint16_t kRequestSessionParams = 40;
inline constexpr std::uint16_t kRequestAddPassword = 80;
inline constexpr std::uint16_t kRequestDelPassword = 90;
inline constexpr std::uint16_t kRequestDelAllPasswords = 100;
inline constexpr std::uint16_t kRequestCallbackResponse = 780;
inline constexpr std::uint16_t kRequestGetDbNames = 900;

class TServerSession {
 public:
  TServerSession(std::uint32_t id, std::string key, const TServerConfig& config);
  ~TServerSession();
  TServerSession(const TServerSession&) = delete;
  TServerSession& operator=(const TServerSession&) = delete;

  std::uint32_t Id() const noexcept { return id_; }
  const std::string& Key() const noexcept { return key_; }
  std::mutex& Lock() noexcept { return lock_; }

  // --- Under Lock() ---------------------------------------------------------------
  bool LoggedIn() const noexcept { return logged_in_; }
  const std::string& UserName() const noexcept { return user_; }
  // Makes the engine session for the user (a second login replaces the user
  // and keeps what is open).
  void Login(std::string_view user, std::int64_t client_version);
  // Serves a request of the logged-in client into `reply` (begun with 0):
  // session parameters, passwords, database names and the table requests.
  // Engine errors propagate; an unknown request raises
  // GAVRIX_REMOTEINVREQUEST.
  void Serve(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  std::uint16_t ProgressSteps() const noexcept { return progress_steps_; }

  // The last request executed and its reply as sent, kept so that a request
  // resent after a reconnect is answered without running it twice. The
  // caller swaps its own messages with these (no copies).
  remote::TWireMessage& LastRequest() noexcept { return last_request_; }
  remote::TWireMessage& LastReply() noexcept { return last_reply_; }
  bool HasLast() const noexcept { return has_last_; }
  bool LastReplyEnciphered() const noexcept { return last_enciphered_; }
  void SetLast(bool enciphered) noexcept {
    has_last_ = true;
    last_enciphered_ = enciphered;
  }

 private:
  friend class TSessionRegistry;

  const std::uint32_t id_;
  const std::string key_;
  const TServerConfig& config_;
  std::mutex lock_;
  std::atomic<bool> logged_in_ = false;
  std::string user_;
  std::unique_ptr<TLocalSession> engine_;
  std::unique_ptr<TTableRequests> tables_;
  std::uint16_t progress_steps_ = 20;
  remote::TWireMessage last_request_, last_reply_;
  bool has_last_ = false;
  bool last_enciphered_ = false;

  // Guarded by the registry's mutex.
  const void* owner_ = nullptr;
  std::function<void()> interrupt_owner_;
  std::chrono::steady_clock::time_point detached_since_;
};

class TSessionRegistry {
 public:
  explicit TSessionRegistry(const TServerConfig& config) : config_(config) {}

  // A new session with an unguessable key, owned by `owner`; `interrupt`
  // wakes the owner's transport when another connection takes it over.
  std::shared_ptr<TServerSession> Create(const void* owner, std::function<void()> interrupt);
  // The logged-in session with this ID and key, now owned by `owner`; null
  // when there is none (unknown, expired or a different key).
  std::shared_ptr<TServerSession> Reattach(std::uint32_t id, std::string_view key, const void* owner,
                                           std::function<void()> interrupt);
  // The owner's connection ended: a session that never logged in is removed,
  // a logged-in one waits for its client to reconnect. Nothing when another
  // connection owns the session by now.
  void Detach(TServerSession& session, const void* owner);
  void Remove(TServerSession& session);
  // Removes sessions detached for longer than their lifetime.
  void ExpireDetached(std::chrono::steady_clock::time_point now);
  // Every session, taken out of the registry (at shutdown).
  std::vector<std::shared_ptr<TServerSession>> TakeAll();
  std::size_t Count() const;

 private:
  const TServerConfig& config_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<TServerSession>> sessions_;
  std::uint32_t next_id_ = 1;
};

// A session key: 32 hex digits from the system's random source.
std::string NewSessionKey();

}  // namespace gavrix::server
