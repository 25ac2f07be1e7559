// TDataDirectoryLocks: one session's view of a database directory's lock
// file (`LockFileName`, default "gavrix.lck"), which lists the directory's
// tables and so gives each a number, and carries the table-level read,
// write and transaction locks (lock_layout.h).
//
// Lock file contents (little-endian):
//
//   | offset | size | content                                                |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 4    | ChangeCount: advanced (2147483647 wraps to 1) each     |
//   |        |      | time the table list is written                         |
//   | 4      | 4    | size of the list block in bytes, this field included:  |
//   |        |      | 4 + sum(length + 1)                                    |
//   | 8      | ...  | table names, length-prefixed (1 length byte, 1..255    |
//   |        |      | characters), in table-number order                     |
//
// The table number of a name is its position in the list, from 1. Names
// are only appended, so a table keeps its number while the lock file
// exists; at most 4096 are listed. A list that is truncated, whose size
// field is impossible, or that no longer starts with the names this object
// knows is refused with GAVRIX_HEADERCORRUPT naming the lock file. An empty
// (zero-byte) lock file, left by a creator that died before writing, reads
// as an empty list.
//
// Life cycle:
//   closed --OpenLockFile--> open (locking) | open (LockingDisabled)
//          <--CloseLockFile--
//   With LockingDisabled (read-only media, or a lock file that cannot be
//   opened) every lock request succeeds at once without touching any file,
//   the table list lives in memory only and transactions are not started.
//
// Every session has its own TDataDirectoryLocks (and its own copy of the
// list); sessions of one process exclude each other through the in-process
// lock table of range_lock.h exactly as processes do. Not thread-safe: one
// session uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/files/engine_file.h"
#include "engine/locking/data_table_locks.h"
#include "engine/locking/lock_layout.h"
#include "engine/locking/lock_retry.h"

namespace gavrix {

inline constexpr std::int64_t kLockFileHeaderSize = 8;
inline constexpr std::int64_t kMaxTableListBytes = 4 + kMaxLockedTables * 256;

class TDataDirectoryLocks {
 public:
  // directory: the directory path (or in-memory database path) the table
  // files are named under; database_name: what lock errors name.
  TDataDirectoryLocks(std::string directory, bool in_memory, std::string database_name,
                      TFileRegistry& registry = FileRegistry());
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Names of the tables found in the directory, for a new lock file. The
  // default lists the data files (TableDataExtension) of the directory.
  using TTableListSource = std::function<std::vector<std::string>()>;
  void SetTableListSource(TTableListSource source) { table_source_ = std::move(source); }
  // Tries for creating and opening the lock file: 11 tries 100 ms apart for
  // a disk directory, 32769 tries 5 ms apart in memory.
  void SetOpenRetry(TLockRetry retry) { open_retry_ = retry; }
  // Lock-file access: 32768 retries 3 ms apart.
  void SetAccessRetry(TLockRetry retry) { access_retry_ = retry; }

  void OpenLockFile();
  // Releases every lock still held through this object and closes the file.
  void CloseLockFile() noexcept;

  void ReadTableList();
  void WriteTableList();
  // The entry of a table (trimmed name, case-insensitive), appended to the
  // list when new. Raises GAVRIX_DATABASEFULL beyond 4096 tables.
  TDataTableLocks& GetTableLocks(std::string_view table_name);

  void LockFileReadLock();
  void LockFileReadUnlock();
  void LockFileWriteLock();
  void LockFileWriteUnlock();

  // All 4096 transaction bytes at once (a transaction over all tables).
  void TransLockAll();
  void TransUnlockAll();
  // All table regions at once (commit of a transaction over all tables).
  void WriteLockAll();
  void WriteUnlockAll();

  bool LockingDisabled() const noexcept { return locking_disabled_; }
  bool IsOpen() const noexcept { return open_; }
  std::uint32_t ChangeCount() const noexcept { return change_count_; }
  std::size_t TableCount() const noexcept { return tables_.size(); }
  TDataTableLocks& Table(std::size_t index) const { return *tables_[index]; }
  std::int64_t ReadSlot() const noexcept { return read_slot_; }
  bool AllTransLocked() const noexcept { return all_trans_; }
  const TLockLayout& Layout() const noexcept { return layout_; }
  const std::string& DatabaseName() const noexcept { return database_name_; }
  const std::string& LockFileName() const noexcept { return lock_file_->FileName(); }
  TEngineFile& LockFile() noexcept { return *lock_file_; }

  // Holds the lock-file read or write lock for a scope. Release() gives it
  // up and raises a failed unlock; the destructor releases quietly (on an
  // error path the first error is the one that matters).
  template <void (TDataDirectoryLocks::*Lock)(), void (TDataDirectoryLocks::*Unlock)()>
  class TGuard {
   public:
    explicit TGuard(TDataDirectoryLocks& d) : d_(&d) { (d.*Lock)(); }
    ~TGuard() {
      try {
        Release();
      } catch (...) {
      }
    }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;
    void Release() {
      if (TDataDirectoryLocks* d = std::exchange(d_, nullptr)) (d->*Unlock)();
    }

   private:
    TDataDirectoryLocks* d_;
  };
  using TReadGuard = TGuard<&TDataDirectoryLocks::LockFileReadLock, &TDataDirectoryLocks::LockFileReadUnlock>;
  using TWriteGuard = TGuard<&TDataDirectoryLocks::LockFileWriteLock, &TDataDirectoryLocks::LockFileWriteUnlock>;

 private:
  friend class TDataTableLocks;
  [[noreturn]] void RaiseDatabase(std::uint16_t code) const;
  [[noreturn]] void RaiseCorrupt() const;
  std::vector<std::string> FindTables() const;
  void CreateLockFile();
  bool TryOpenShared();
  TDataTableLocks& Append(std::string name);
  std::vector<std::uint8_t> ListImage() const;

  TFileRegistry& registry_;
  std::string directory_;
  bool in_memory_;
  std::string database_name_;
  std::unique_ptr<TEngineFile> lock_file_;
  TLockLayout layout_;
  TTableListSource table_source_;
  TLockRetry open_retry_;
  TLockRetry access_retry_{32768, 3};
  bool open_ = false;
  bool locking_disabled_ = false;
  bool list_read_ = false;
  bool all_trans_ = false;
  bool all_write_ = false;
  bool access_write_ = false;
  std::uint32_t change_count_ = 0;
  std::int64_t read_slot_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> tables_;
};

}  // namespace gavrix
