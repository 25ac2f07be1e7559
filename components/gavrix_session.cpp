/*
 * Keeps a process-wide list of sessions under a recursive lock, and makes the "Default" session
 * lazily before any other session so that name checks include it. Each session stores its settings
 * and, while active, holds a pointer to an engine session created by the local engine or by the
 * installed remote connector. Setters either push a change to that engine session at once or
 * refuse it while the session is active. Activate builds the engine session and hands the settings
 * over. Deactivate disconnects the session's databases, frees the temporary ones, frees the engine
 * session and fires OnShutdown, swallowing any errors. OpenDatabase and CloseDatabase count the
 * uses of database components, making a temporary component for a name that has none.
 */
#include "components/gavrix_session.h"

#include <algorithm>
#include <filesystem>

#include "components/definition_list.h"
#include "components/gavrix_database.h"
#include "components/gavrix_engine.h"
#include "components/path_names.h"
#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// Function-local statics are initialised on first use, so a session built during static
// initialisation still finds the lock and the list; the lock is recursive, so nested calls on one
// thread do not deadlock.
std::recursive_mutex& SessionListLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<TGavrixSession*>& SessionList() {
  static std::vector<TGavrixSession*> all;
  return all;
}
// One connector serves all sessions; it is looked up at each use, so replacing it affects later
// activations and calls.
std::shared_ptr<TGavrixSession::TRemoteConnector>& RemoteConnector() {
  static std::shared_ptr<TGavrixSession::TRemoteConnector> connector;
  return connector;
}

constexpr std::string_view kDefaultSessionName = "Default";
// Set while the default session itself is being made.
bool making_default_session = false;

}  // namespace

TGavrixSession::TGavrixSession(std::string session_name) {
  // The default session exists before any other, so that names are checked
  // against it too.
  if (!making_default_session) DefaultSession();
  // The error_code overload leaves the path empty instead of throwing when no temporary directory
  // can be found.
  std::error_code ec;
  private_dir_ = std::filesystem::temp_directory_path(ec).string();
  // The name is checked before the session joins the list, so it is never compared with itself; a
  // duplicate name throws, and the session is never listed.
  SetSessionName(session_name);
  std::lock_guard lock(SessionListLock());
  SessionList().push_back(this);
}

TGavrixSession::~TGavrixSession() {
  Deactivate();
  std::lock_guard lock(SessionListLock());
  // The list holds raw pointers, so this one is removed before the object is gone.
  std::erase(SessionList(), this);
}

void TGavrixSession::SetRemoteConnector(std::shared_ptr<TRemoteConnector> connector) {
  RemoteConnector() = std::move(connector);
}

std::shared_ptr<TEngineDatabase> TGavrixSession::OpenRemoteDatabase(std::string_view name, bool keep_tables_open) {
  SetActive(true);
  // The session is activated first; without the remote type or a connector, the engine's
  // GAVRIX_REMOTECONNECT error names the host, or the address when no host is set.
  if (type_ != TSessionType::stRemote || !RemoteConnector())
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_REMOTECONNECT,
                                   .ErrorServerName = remote_host_.empty() ? remote_address_ : remote_host_,
                                   .ErrorMessage = "remote databases are not available in this build"});
  // engine_session_ is non-null here because SetActive(true) returned without throwing.
  return RemoteConnector()->OpenDatabase(*engine_session_, name, keep_tables_open);
}

void TGavrixSession::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an active session");
}

void TGavrixSession::SetSessionName(std::string_view name) {
  // Setting the current name again does nothing, even on an active session; any other change
  // requires an inactive session.
  if (name == name_) return;
  CheckInactive();
  std::lock_guard lock(SessionListLock());
  // An empty name skips the uniqueness check, so several sessions may share it; Activate refuses
  // an empty name later.
  if (!name.empty())
    for (TGavrixSession* s : SessionList())
      if (s != this && SameName(s->name_, name))
        throw EDatabaseError("Session name '" + std::string(name) + "' already exists");
  name_ = std::string(name);
}

void TGavrixSession::SetSessionType(TSessionType t) { SetInactiveOnly(type_, t); }

void TGavrixSession::SetPrivateDir(std::string_view dir) {
  if (dir == private_dir_) return;
  // The directory is stored whether or not the session is active, then pushed if an engine session
  // exists.
  private_dir_ = std::string(dir);
  PushSettings();
}

// --- Settings handed over at once -------------------------------------------------------------

void TGavrixSession::PushSettings() {
  // On an inactive session the values only stay in the members; Activate pushes them later.
  if (!engine_session_) return;
  if (type_ == TSessionType::stLocal) {
    // The whole settings block is copied, then PrivateDirectory is filled from private_dir_, which
    // is kept apart from settings_.
    TSessionSettings& s = AsLocalSession(*engine_session_).Settings;
    s = settings_;
    s.PrivateDirectory = private_dir_;
  } else if (RemoteConnector() && !activating_) {
    RemoteConnector()->ApplySettings(*this, *engine_session_);
  }
}

void TGavrixSession::SetProgressSteps(std::uint16_t n) {
  if (n == progress_steps_) return;
  progress_steps_ = n;
  PushSettings();
}
void TGavrixSession::SetRemoteCompression(std::uint8_t level) {
  // For example, a level of 12 becomes 9.
  remote_compression_ = level > 9 ? 9 : level;
  PushSettings();
}
void TGavrixSession::SetRemoteBlockRecords(std::int32_t n) {
  // A negative count becomes 1, while 0 is kept as given.
  remote_block_records_ = n < 0 ? 1 : n;
  PushSettings();
}
void TGavrixSession::SetRemoteSentDigests(bool on) {
  remote_sent_digests_ = on;
  PushSettings();
}
void TGavrixSession::SetRemoteTrace(bool on) {
  remote_trace_ = on;
  PushSettings();
}
void TGavrixSession::SetRemoteTimeout(std::uint16_t seconds) {
  // For example, 10 seconds becomes 60, and 300 is kept.
  remote_timeout_ = seconds < 60 ? 60 : seconds;
  PushSettings();
}
void TGavrixSession::SetRemotePing(bool on) {
  remote_ping_ = on;
  PushSettings();
}
void TGavrixSession::SetRemotePingInterval(std::uint16_t seconds) {
  // For example, 5 seconds becomes 30, and 60 is kept.
  remote_ping_interval_ = seconds < 30 ? 30 : seconds;
  PushSettings();
}

void TGavrixSession::SetLockProtocol(TLockProtocol p) {
  settings_.LockProtocol = p;
  PushSettings();
}
void TGavrixSession::SetLockRetryCount(std::uint8_t n) {
  settings_.LockRetryCount = n;
  PushSettings();
}
void TGavrixSession::SetLockWaitTime(std::uint16_t ms) {
  settings_.LockWaitTime = ms;
  PushSettings();
}
void TGavrixSession::SetForceBufferFlush(bool on) {
  settings_.ForceBufferFlush = on;
  PushSettings();
}
void TGavrixSession::SetStrictChangeDetection(bool on) {
  settings_.StrictChangeDetection = on;
  PushSettings();
}

// --- Activation -------------------------------------------------------------------------------

void TGavrixSession::SetActive(bool on) {
  // activating_ blocks re-entry: a SetActive call made from inside Activate, for example from a
  // handler, returns without acting.
  if (on == Active() || activating_) return;
  if (on) {
    Activate();
  } else {
    Deactivate();
  }
}

void TGavrixSession::Activate() {
  DefaultEngine().SetActive(true);
  if (OnStartup) OnStartup(*this);
  // The name is checked after OnStartup, so that handler can still supply a name.
  if (name_.empty()) throw EDatabaseError("Session name is missing");
  TGavrixSession& default_session = DefaultSession();
  // The default session's own Activate skips this step, since the reference is itself.
  if (&default_session != this) default_session.SetActive(true);
  activating_ = true;
  try {
    // A remote session with a connector gets its engine session from the connector; any other
    // session, including a remote one without a connector, gets it from the engine and fails
    // further below.
    TDataSession& s = type_ == TSessionType::stRemote && RemoteConnector() ? RemoteConnector()->CreateSession()
                                                                           : Engine().CreateSession();
    // engine_session_ is set before the later steps, so the Deactivate in the catch block can free
    // it.
    engine_session_ = &s;
    s.SetSessionName(name_);
    s.SetSessionType(type_);
    // The callback's return value tells the engine whether to look again; it captures this, which
    // stays valid until Deactivate frees the engine session.
    s.SetPasswordCallback([this](TDataSession&) {
      bool again = false;
      if (OnPassword) OnPassword(*this, again);
      return again;
    });
    if (type_ == TSessionType::stLocal) {
      PushSettings();
    } else if (RemoteConnector()) {
      RemoteConnector()->Open(*this, s);
    } else {
      // The client side of the protocol is not part of this build yet.
      Engine().RaiseError(TErrorInfo{
          .ErrorCode = GAVRIX_REMOTECONNECT,
          .ErrorServerName = remote_host_.empty() ? remote_address_ : remote_host_,
          .ErrorMessage = "remote sessions are not available in this build"});
    }
  } catch (...) {
    // activating_ is cleared first, so a later SetActive is not blocked after the failure.
    activating_ = false;
    Deactivate();
    throw;
  }
  activating_ = false;
}

void TGavrixSession::Deactivate() noexcept {
  // An inactive session returns at once, so the destructor can call this unconditionally.
  if (!engine_session_) return;
  {
    std::lock_guard lock(databases_lock_);
    TGavrixDatabase::ForEach([this](TGavrixDatabase& db) {
      if (Owns(db)) db.Disconnect();
    });
    temporary_databases_.clear();
  }
  TDataSession* s = engine_session_;
  // The pointer is cleared before Close, FreeSession and OnShutdown, so Active() is already false
  // while they run.
  engine_session_ = nullptr;
  if (type_ == TSessionType::stRemote && RemoteConnector()) RemoteConnector()->Close(*s);
  // Errors from freeing the session and from OnShutdown are swallowed, so the function keeps its
  // noexcept promise.
  try {
    Engine().FreeSession(*s);
  } catch (...) {
  }
  try {
    if (OnShutdown) OnShutdown(*this);
  } catch (...) {
  }
}

TLocalSession& TGavrixSession::LocalSession() {
  SetActive(true);
  return AsLocalSession(*engine_session_);
}

void TGavrixSession::AddPassword(std::string_view password) {
  SetActive(true);
  engine_session_->AddPassword(password);
}

// --- Databases --------------------------------------------------------------------------------

bool TGavrixSession::Owns(const TGavrixDatabase& db) const {
  // A database with an empty session name belongs to the default session; for example, a component
  // whose session name is "" is owned by the session named "Default".
  return SameName(db.SessionName().empty() ? kDefaultSessionName : std::string_view(db.SessionName()), name_);
}

TGavrixDatabase* TGavrixSession::FindDatabase(std::string_view name) {
  std::lock_guard lock(databases_lock_);
  // Whether the lookup name is a path is decided once; paths are compared as FileSystemPath forms,
  // so two spellings of one file path match.
  const bool path = IsPathName(StoredPath(name));
  return TGavrixDatabase::FindIf([&](const TGavrixDatabase& db) {
    // A path is compared as a file name (the file system's form), any other
    // name case-insensitively.
    return Owns(db) && (path ? FileSystemPath(StoredPath(db.DatabaseName())) == FileSystemPath(StoredPath(name))
                             : SameName(db.DatabaseName(), name));
  });
}

void TGavrixSession::GetDatabaseNames(std::vector<std::string>& names) {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on an inactive session");
  names.clear();
  if (type_ == TSessionType::stRemote && RemoteConnector()) {
    RemoteConnector()->GetDatabaseNames(*engine_session_, names);
    return;
  }
  std::lock_guard lock(databases_lock_);
  TGavrixDatabase::ForEach([&](TGavrixDatabase& db) {
    // Temporary components are left out, and the names are sorted afterwards.
    if (Owns(db) && !db.Temporary()) names.push_back(db.DatabaseName());
  });
  std::sort(names.begin(), names.end());
}

TGavrixDatabase& TGavrixSession::OpenDatabase(std::string_view name) {
  SetActive(true);
  std::lock_guard lock(databases_lock_);
  // The recursive lock lets FindDatabase take databases_lock_ again on this thread.
  TGavrixDatabase* db = FindDatabase(name);
  if (!db) {
    // With no matching component, a temporary one takes the name and this session. A remote
    // session also gives it the stored path as its remote database; a local path other than the
    // memory database name becomes its directory.
    auto temp = std::make_unique<TGavrixDatabase>();
    temp->temporary_ = true;
    temp->database_name_ = std::string(name);
    temp->session_name_ = name_;
    if (type_ == TSessionType::stRemote) {
      temp->remote_database_ = StoredPath(name);
    } else if (IsPathName(StoredPath(name)) && !SameName(name, kMemoryDatabaseName)) {
      temp->directory_ = StoredPath(name);
    }
    temp->keep_connection_ = keep_connections_;
    temporary_databases_.push_back(std::move(temp));
    db = temporary_databases_.back().get();
  }
  try {
    // If connecting fails, a temporary component with no users is removed before the error is
    // rethrown.
    db->SetConnected(true);
  } catch (...) {
    if (db->Temporary() && db->use_count_ == 0)
      std::erase_if(temporary_databases_, [&](const auto& d) { return d.get() == db; });
    throw;
  }
  // The use count rises only after a successful connect.
  ++db->use_count_;
  return *db;
}

void TGavrixSession::CloseDatabase(TGavrixDatabase& database) {
  std::lock_guard lock(databases_lock_);
  // The count never drops below 0, even on an extra close.
  if (database.use_count_ > 0) --database.use_count_;
  // The database stays open while it still has users, while a disconnect is under way, or when it
  // keeps its connection.
  if (database.use_count_ > 0 || database.disconnecting_ || database.KeepConnection()) return;
  if (database.Temporary()) {
    std::erase_if(temporary_databases_, [&](const auto& d) { return d.get() == &database; });
  } else {
    database.Disconnect();
  }
}

// --- Session list -----------------------------------------------------------------------------

TGavrixSession& DefaultSession() {
  // The lambda runs once, and C++ static-local initialisation makes that thread-safe; the session
  // is never deleted.
  static TGavrixSession* session = [] {
    DefaultEngine();  // made first, so that it outlives the session
    // The flag stops the constructor from calling DefaultSession again while this initialisation
    // is running.
    making_default_session = true;
    auto* s = new TGavrixSession(std::string(kDefaultSessionName));
    making_default_session = false;
    return s;
  }();
  return *session;
}

TGavrixSession* FindSession(std::string_view name) {
  // Any other name first makes sure the default session exists, so that it is in the list being
  // searched.
  if (name.empty()) return &DefaultSession();
  DefaultSession();
  std::lock_guard lock(SessionListLock());
  for (TGavrixSession* s : SessionList())
    if (SameName(s->SessionName(), name)) return s;
  return nullptr;
}

TGavrixSession& SessionByName(std::string_view name) {
  TGavrixSession* s = FindSession(name);
  if (!s) throw EDatabaseError("Session name '" + std::string(name) + "' is not valid");
  return *s;
}

void DeactivateAllSessions() noexcept {
  std::vector<TGavrixSession*> sessions;
  {
    std::lock_guard lock(SessionListLock());
    // The list is copied so that SetActive runs without holding the list lock.
    sessions = SessionList();
  }
  // The default session last: the others were activated after it.
  std::stable_partition(sessions.begin(), sessions.end(),
                        [](TGavrixSession* s) { return !SameName(s->SessionName(), kDefaultSessionName); });
  for (TGavrixSession* s : sessions) s->SetActive(false);
}

}  // namespace gavrix
