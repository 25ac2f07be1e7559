/*
 * Makes session keys, serves the session-level requests of a logged-in client, and keeps the
 * registry through which connections create, take over, release and expire sessions. A session's
 * engine session and table requests are made at its first login and destroyed with it, tables
 * first. The registry holds sessions as shared pointers in a map by ID and works under its mutex.
 * Methods that drop sessions move them out of the map so that they are destroyed only after the
 * lock is released.
 */
#include "server/server_session.h"

#include <random>

#include "engine/core/data_engine.h"

namespace gavrix::server {

// Four 32-bit draws, each written as 8 hex digits with the lowest nibble first, make the
// 32-character key.
std::string NewSessionKey() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) key += kHex[word & 15];
  }
  return key;
}

TServerSession::TServerSession(std::uint32_t id, std::string key, const TServerConfig& config)
    : id_(id), key_(std::move(key)), config_(config) {}

TServerSession::~TServerSession() {
  // Cursors and directory handles before the engine session that owns the
  // tables; closing the tables writes them out.
  if (tables_) tables_->CloseAll();
  tables_.reset();
  engine_.reset();
}

void TServerSession::Login(std::string_view user, std::int64_t client_version) {
  user_ = std::string(user);
  // Only the first login makes the engine session and the table requests; a later one changes the
  // user alone, so the table requests keep the client_version of the first login.
  if (!engine_) {
    engine_ = std::make_unique<TLocalSession>(id_);
    engine_->SetSessionName("Server session " + std::to_string(id_));
    tables_ = std::make_unique<TTableRequests>(TTableRequestContext{
        .engine = engine_.get(),
        .database_directory =
            [this](std::string_view name) {
              // A database name is resolved through the configured databases; an unknown one
              // raises GAVRIX_REMOTENODB naming it.
              const TServerDatabase* db = config_.FindDatabase(name);
              if (!db) Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_REMOTENODB, .ErrorDatabaseName = std::string(name)});
              return db->Directory;
            },
        .client_version = client_version,
        .serve_record_blocks = config_.ServeRecordBlocks});
  }
  logged_in_ = true;
}

void TServerSession::Serve(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply) {
  switch (code) {
    case kRequestSessionParams: {
      // Six items in this order: three bytes, a 16-bit wait, the protocol byte and 16-bit progress
      // steps.
      const bool force_flush = request.ReadValue<std::uint8_t>() != 0;
      const bool strict = request.ReadValue<std::uint8_t>() != 0;
      const std::uint8_t retry = request.ReadValue<std::uint8_t>();
      const std::uint16_t wait = request.ReadValue<std::uint16_t>();
      const std::uint8_t protocol = request.ReadValue<std::uint8_t>();
      const std::uint16_t steps = request.ReadValue<std::uint16_t>();
      // The protocol is checked before any setting changes, so a refused request leaves every
      // setting as it was.
      if (protocol > std::uint8_t(TLockProtocol::lpOptimistic)) Engine().RaiseError(GAVRIX_REMOTEINVREQUEST);
      TSessionSettings& s = engine_->Settings;
      s.ForceBufferFlush = force_flush;
      s.StrictChangeDetection = strict;
      s.LockRetryCount = retry;
      s.LockWaitTime = wait;
      s.LockProtocol = TLockProtocol(protocol);
      progress_steps_ = steps;
      return;
    }
    case kRequestAddPassword:
      engine_->AddPassword(request.ReadString());
      return;
    case kRequestDelPassword:
      engine_->RemovePassword(request.ReadString());
      return;
    case kRequestDelAllPasswords:
      engine_->RemoveAllPasswords();
      return;
    case kRequestGetDbNames:
      reply.WriteValue<std::int32_t>(std::int32_t(config_.Databases.size()));
      for (const TServerDatabase& db : config_.Databases) reply.WriteString(db.Name);
      return;
    default:
      // The record-block codes reach the table requests only when the configuration allows them.
      if (tables_->Serves(code)) {
        tables_->Handle(code, request, reply);
        return;
      }
      Engine().RaiseError(GAVRIX_REMOTEINVREQUEST);
  }
}

std::shared_ptr<TServerSession> TSessionRegistry::Create(const void* owner, std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  // next_id_ wraps to 0 after its maximum; 0 and IDs still in the map are skipped, so after a wrap
  // with 1 in use the new ID is 2.
  std::uint32_t id = next_id_++;
  while (id == 0 || sessions_.contains(id)) id = next_id_++;  // after a wrap
  auto session = std::make_shared<TServerSession>(id, NewSessionKey(), config_);
  session->owner_ = owner;
  session->interrupt_owner_ = std::move(interrupt);
  sessions_.emplace(id, session);
  return session;
}

std::shared_ptr<TServerSession> TSessionRegistry::Reattach(std::uint32_t id, std::string_view key, const void* owner,
                                                           std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  // Sessions that never logged in, or were logged out by Remove, cannot be resumed.
  if (it == sessions_.end() || !it->second->logged_in_) return nullptr;
  TServerSession& s = *it->second;
  // Compare every character so that the time taken tells nothing about
  // how much of a guessed key was right.
  if (key.size() != s.key_.size()) return nullptr;
  unsigned diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= unsigned(key[i] ^ s.key_[i]);
  if (diff != 0) return nullptr;
  // The previous owner's transport is woken so that it closes; from here on the session belongs to
  // the new connection.
  if (s.owner_ && s.interrupt_owner_) s.interrupt_owner_();
  s.owner_ = owner;
  s.interrupt_owner_ = std::move(interrupt);
  return it->second;
}

void TSessionRegistry::Detach(TServerSession& session, const void* owner) {
  // Declared before the lock so that it is destroyed after the lock is released, where the session
  // destructor may run and close tables.
  std::shared_ptr<TServerSession> doomed;  // freed outside the mutex
  std::lock_guard lock(mutex_);
  // A connection that lost the session to a reattach no longer owns it and changes nothing.
  if (session.owner_ != owner) return;
  session.owner_ = nullptr;
  session.interrupt_owner_ = nullptr;
  session.detached_since_ = std::chrono::steady_clock::now();
  // A session that never logged in has nothing to resume; only the map entry holding this very
  // object is erased.
  if (!session.logged_in_) {
    auto it = sessions_.find(session.id_);
    if (it != sessions_.end() && it->second.get() == &session) {
      doomed = std::move(it->second);
      sessions_.erase(it);
    }
  }
}

void TSessionRegistry::Remove(TServerSession& session) {
  std::shared_ptr<TServerSession> doomed;
  std::lock_guard lock(mutex_);
  session.logged_in_ = false;  // logged out: nothing to resume
  auto it = sessions_.find(session.id_);
  if (it != sessions_.end() && it->second.get() == &session) {
    doomed = std::move(it->second);
    sessions_.erase(it);
  }
}

void TSessionRegistry::ExpireDetached(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<TServerSession>> doomed;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    TServerSession& s = *it->second;
    // Only unowned sessions count; detached_since_ is set by Detach, so a session detached at t
    // with lifetime L goes at the first call with now at or past t + L.
    if (!s.owner_ && now - s.detached_since_ >= config_.DetachedSessionLifetime) {
      doomed.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::shared_ptr<TServerSession>> TSessionRegistry::TakeAll() {
  std::vector<std::shared_ptr<TServerSession>> all;
  std::lock_guard lock(mutex_);
  for (auto& [id, s] : sessions_) all.push_back(std::move(s));
  sessions_.clear();
  return all;
}

std::size_t TSessionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace gavrix::server
