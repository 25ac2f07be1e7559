// TLocalSession: an engine session that works on local directories and the
// in-memory database. It owns one TDataDirectory per directory path and the
// session settings the tables read (flush, change detection, locking).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/files/file_registry.h"
#include "engine/locking/open_table_locks.h"
#include "engine/table/data_directory.h"

namespace gavrix {

struct TSessionSettings {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  TLockProtocol LockProtocol = TLockProtocol::lpPessimistic;
  std::uint32_t LockRetryCount = 15;
  std::uint32_t LockWaitTime = 100;  // milliseconds
  // Where temporary tables live unless the engine creates them in their
  // database; empty: the system's temporary directory.
  std::string PrivateDirectory;
};

class TLocalSession : public TDataSession {
 public:
  explicit TLocalSession(std::uint32_t id) : TDataSession(id) {}
  ~TLocalSession() override;

  // The session's directory object for a path ("Memory": the in-memory
  // database), made on first use.
  TDataDirectory& OpenDirectory(std::string_view path);
  // Frees the directory object (its tables must be closed).
  void CloseDirectory(TDataDirectory& directory);

  // The directory object of the private directory (temporary tables).
  TDataDirectory& OpenPrivateDirectory();

  TSessionSettings Settings;

  // The file layer every file of the session's tables and lock files goes
  // through: the process's registry unless a caller (a fault-injection
  // test) hands its own, before the first directory is opened. The
  // registry must outlive the session.
  TFileRegistry& Files() const noexcept { return files_ ? *files_ : FileRegistry(); }
  void UseFileRegistry(TFileRegistry& registry) noexcept { files_ = &registry; }

 private:
  TFileRegistry* files_ = nullptr;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
};

// Makes the engine create TLocalSession objects (idempotent).
void InstallLocalSessions();
// The local session of an engine session (raises 10000 for another kind).
TLocalSession& AsLocalSession(TDataSession& session);

}  // namespace gavrix
