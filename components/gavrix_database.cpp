/*
 * Keeps every TGavrixDatabase in a process-wide registry guarded by a recursive lock, and connects
 * each one through its session. A remote session opens a server database held by a shared pointer;
 * a local session opens a directory, or the in-memory database, of its local session. The name,
 * directory, remote-database and session setters refuse a real change while connected. Disconnect
 * closes the registered datasets first, drops the engine handles, and closes the directory only
 * when no other database still points at it. Connect and disconnect events fire around each
 * change, and exceptions from the disconnect events are swallowed.
 */
#include "components/gavrix_database.h"

#include <algorithm>
#include <mutex>

#include "components/definition_list.h"
#include "components/gavrix_data_set.h"
#include "components/gavrix_session.h"
#include "components/path_names.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// Recursive: a visit may disconnect a database, which looks at the registry
// again on the same thread.
std::recursive_mutex& RegistryLock() {
  // A function-local static is built on its first call, so any database created during static
  // initialization still finds the lock ready.
  static std::recursive_mutex lock;
  return lock;
}
std::vector<TGavrixDatabase*>& Registry() {
  static std::vector<TGavrixDatabase*> all;
  return all;
}

}  // namespace

// Each database registers itself here, and the destructor removes it, so ForEach and FindIf only
// ever see living objects.
TGavrixDatabase::TGavrixDatabase() {
  std::lock_guard lock(RegistryLock());
  Registry().push_back(this);
}

// Disconnect runs first, while the object is still registered; the registry entry is removed only
// afterwards, under the lock.
TGavrixDatabase::~TGavrixDatabase() {
  Disconnect();
  std::lock_guard lock(RegistryLock());
  std::erase(Registry(), this);
}

void TGavrixDatabase::ForEach(const std::function<void(TGavrixDatabase&)>& fn) {
  std::lock_guard lock(RegistryLock());
  // A copy: a visit may create a database (and so grow the registry).
  for (TGavrixDatabase* db : std::vector<TGavrixDatabase*>(Registry())) fn(*db);
}

// Unlike ForEach, this walks the live vector rather than a copy, so pred must not add or remove
// databases.
TGavrixDatabase* TGavrixDatabase::FindIf(const std::function<bool(const TGavrixDatabase&)>& pred) {
  std::lock_guard lock(RegistryLock());
  for (TGavrixDatabase* db : Registry())
    if (pred(*db)) return db;
  return nullptr;
}

void TGavrixDatabase::CheckDisconnected() const {
  if (connected_) throw EDatabaseError("Cannot perform this operation on an open database");
}

void TGavrixDatabase::SetDatabaseName(std::string_view name) {
  // Comparing first lets assigning the current name succeed on an open database; only a real
  // change reaches CheckDisconnected, which throws EDatabaseError.
  if (name == database_name_) return;
  CheckDisconnected();
  database_name_ = std::string(name);
}

void TGavrixDatabase::SetDirectory(std::string_view dir) {
  // The value is converted with StoredPath before comparing, so "a/b" and "a\b" count as the same
  // directory and do not trip the connected check.
  const std::string stored = StoredPath(dir);
  if (stored == directory_) return;
  CheckDisconnected();
  directory_ = stored;
}

void TGavrixDatabase::SetRemoteDatabase(std::string_view name) {
  const std::string stored = StoredPath(name);
  if (stored == remote_database_) return;
  CheckDisconnected();
  remote_database_ = stored;
}

void TGavrixDatabase::SetSessionName(std::string_view name) {
  if (name == session_name_) return;
  CheckDisconnected();
  session_name_ = std::string(name);
}

// This is allowed while connected: the flag is pushed at once to whichever engine object is open.
void TGavrixDatabase::SetKeepTablesOpen(bool on) {
  keep_tables_open_ = on;
  if (engine_directory_) engine_directory_->SetKeepTablesOpen(on);
  if (remote_engine_database_) remote_engine_database_->SetKeepTablesOpen(on);
}

void TGavrixDatabase::SetConnected(bool on) {
  if (on == connected_) return;
  if (on) {
    Connect();
  } else {
    Disconnect();
  }
}

TGavrixSession& TGavrixDatabase::Session() const { return SessionByName(session_name_); }

TEngineDatabase& TGavrixDatabase::EngineDatabase() const {
  // A remote connection wins; otherwise EngineDirectory throws when the database is not connected.
  if (remote_engine_database_) return *remote_engine_database_;
  return EngineDirectory();
}

TDataDirectory& TGavrixDatabase::EngineDirectory() const {
  if (!engine_directory_) throw EDatabaseError("Database '" + database_name_ + "' is not connected");
  return *engine_directory_;
}

void TGavrixDatabase::Connect() {
  // BeforeConnect runs before the session lookup with connected_ still false, so a handler can
  // still change SessionName or DatabaseName.
  if (BeforeConnect) BeforeConnect(*this);
  TGavrixSession& session = Session();
  session.SetActive(true);
  if (session.SessionType() == TSessionType::stRemote) {
    // The server database is RemoteDatabase, or DatabaseName when RemoteDatabase is empty.
    remote_engine_database_ = session.OpenRemoteDatabase(remote_database_.empty() ? database_name_ : remote_database_,
                                                         keep_tables_open_);
    connected_ = true;
    if (AfterConnect) AfterConnect(*this);
    return;
  }
  // A local database: the in-memory database, or a directory (the database
  // name itself when no directory is given).
  TLocalSession& local = session.LocalSession();
  // Example: DatabaseName "data/main" with an empty Directory opens FileSystemPath("data\main"); a
  // name matching kMemoryDatabaseName under SameName opens the in-memory database instead.
  const std::string path = SameName(database_name_, kMemoryDatabaseName)
                               ? std::string(kMemoryDatabaseName)
                               : FileSystemPath(directory_.empty() ? StoredPath(database_name_) : directory_);
  // connected_ is set only after the open succeeds, so a throw here leaves the database
  // disconnected.
  engine_directory_ = &local.OpenDirectory(path);
  engine_directory_->SetKeepTablesOpen(keep_tables_open_);
  connected_ = true;
  if (AfterConnect) AfterConnect(*this);
}

void TGavrixDatabase::Disconnect() noexcept {
  // disconnecting_ stops re-entry from a BeforeDisconnect handler or from a closing dataset that
  // disconnects again.
  if (!connected_ || disconnecting_) return;
  disconnecting_ = true;
  try {
    if (BeforeDisconnect) BeforeDisconnect(*this);
  } catch (...) {
  }
  // This iterates a copy because a dataset's Close may unregister itself from data_sets_ while the
  // loop runs.
  for (TGavrixDataSet* ds : std::vector<TGavrixDataSet*>(data_sets_)) ds->Close();
  data_sets_.clear();
  remote_engine_database_.reset();  // the last user of a server database closes it
  // The directory object may serve another connected database of the session.
  TDataDirectory* dir = engine_directory_;
  // The pointer is cleared before the FindIf below, so this database never counts as a sharer of
  // its own directory.
  engine_directory_ = nullptr;
  connected_ = false;
  if (dir) {
    const bool shared = FindIf([&](const TGavrixDatabase& d) { return d.engine_directory_ == dir; }) != nullptr;
    if (!shared) dir->Session().CloseDirectory(*dir);
  }
  disconnecting_ = false;
  try {
    if (AfterDisconnect) AfterDisconnect(*this);
  } catch (...) {
  }
}

void TGavrixDatabase::RegisterDataSet(TGavrixDataSet& data_set) {
  if (std::find(data_sets_.begin(), data_sets_.end(), &data_set) == data_sets_.end()) data_sets_.push_back(&data_set);
}

void TGavrixDatabase::UnregisterDataSet(TGavrixDataSet& data_set) noexcept { std::erase(data_sets_, &data_set); }

}  // namespace gavrix
