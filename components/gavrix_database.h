// TGavrixDatabase: a named database within a session: a directory, the
// in-memory database "Memory", or a database on a server.
//
// "/" in Directory and RemoteDatabase is stored as "\" (path_names.h says
// how the engine opens such a path). A database is connected while
// Connected is set: a local one holds the engine session's directory
// object for Directory (or the in-memory database when its name is
// "Memory"), a remote one the database RemoteDatabase (DatabaseName when
// that is empty) opened on the server through the remote layer's connector
// (TGavrixSession::TRemoteConnector::OpenDatabase). Datasets register with the
// database while they hold it; disconnecting closes them first.
//
// Temporary databases are made by their session for a name that no
// database component carries, and freed by it; their use count tells how
// many holders they have.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/data_directory.h"
#include "engine/table/engine_cursor.h"

namespace gavrix {

class TGavrixSession;
class TGavrixDataSet;

class TGavrixDatabase {
 public:
  TGavrixDatabase();
  ~TGavrixDatabase();
  TGavrixDatabase(const TGavrixDatabase&) = delete;
  TGavrixDatabase& operator=(const TGavrixDatabase&) = delete;

  const std::string& DatabaseName() const noexcept { return database_name_; }
  void SetDatabaseName(std::string_view name);
  const std::string& Directory() const noexcept { return directory_; }
  void SetDirectory(std::string_view dir);
  const std::string& RemoteDatabase() const noexcept { return remote_database_; }
  void SetRemoteDatabase(std::string_view name);
  const std::string& SessionName() const noexcept { return session_name_; }
  void SetSessionName(std::string_view name);
  bool KeepConnection() const noexcept { return keep_connection_; }
  void SetKeepConnection(bool on) noexcept { keep_connection_ = on; }
  bool KeepTablesOpen() const noexcept { return keep_tables_open_; }
  void SetKeepTablesOpen(bool on);
  bool Connected() const noexcept { return connected_; }
  void SetConnected(bool on);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  bool Temporary() const noexcept { return temporary_; }
  int UseCount() const noexcept { return use_count_; }
  // The session this database belongs to (by SessionName).
  TGavrixSession& Session() const;
  // The engine's database of a connected database, local or remote.
  TEngineDatabase& EngineDatabase() const;
  // The engine directory of a connected local database.
  TDataDirectory& EngineDirectory() const;

  void RegisterDataSet(TGavrixDataSet& data_set);
  void UnregisterDataSet(TGavrixDataSet& data_set) noexcept;

  std::function<void(TGavrixDatabase&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  std::function<void(TGavrixDatabase&)> OnStartTransaction, OnCommit, OnRollback;
  std::function<void(TGavrixDatabase&, std::string_view status, int percent, bool& abort)> OnBackupProgress,
      OnRestoreProgress;
  std::function<void(TGavrixDatabase&, std::string_view message)> OnBackupLog, OnRestoreLog;

  // Every database component of the process (temporary ones included),
  // visited while the process-wide registry is held: no other thread can
  // destroy a database meanwhile (sessions of several threads log out at the
  // same time). `fn` may disconnect databases, never destroy one.
  static void ForEach(const std::function<void(TGavrixDatabase&)>& fn);
  // The first database for which `pred` holds, found under the same guard.
  static TGavrixDatabase* FindIf(const std::function<bool(const TGavrixDatabase&)>& pred);

 private:
  friend class TGavrixSession;
  void CheckDisconnected() const;
  void Connect();
  void Disconnect() noexcept;

  std::string database_name_, directory_, remote_database_, session_name_;
  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  bool connected_ = false;
  bool temporary_ = false;
  bool disconnecting_ = false;
  int use_count_ = 0;
  TDataDirectory* engine_directory_ = nullptr;             // local
  std::shared_ptr<TEngineDatabase> remote_engine_database_;  // remote
  std::vector<TGavrixDataSet*> data_sets_;
};

}  // namespace gavrix
