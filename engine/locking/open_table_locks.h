// TOpenTableLocks: the lock bookkeeping of one open table object (one
// session's TDataTable): record locks, the whole-table lock and semaphores on
// the table's data file, the table read and write locks through its lock-file
// entry, change detection when one of those is newly taken, and the unlocks
// a transaction defers.
//
// Fields (as the table object exposes them):
//   TableLocks           the lock-file entry; null when the table takes no
//                        table-level locks (opened exclusively, or read-only)
//   TableLocked          the table lock is held for this object
//   TableUnlockDeferred  unlocked inside a transaction: still held
//   LockedRecords        records locked through this object
//   DeferredRecords      records unlocked inside a transaction: still held
//   HeldSemaphores       semaphores held
//   InTransaction        the table takes part in the session's transaction
//
// Invariants:
//   1. Every record in LockedRecords or DeferredRecords, every semaphore in
//      HeldSemaphores and the table lock when TableLocked or
//      TableUnlockDeferred has its byte range locked through the data file;
//      the two record sets are disjoint.
//   2. TableLocked and TableUnlockDeferred are never both set, and while
//      either is set both record sets are empty: record locks and table read
//      and write locks are skipped under the table lock.
//   3. DeferredRecords and TableUnlockDeferred are non-empty/set only while
//      InTransaction.
//   4. A failed request leaves every field as it was.
//
// What the table object supplies is TLockedTable: its data file, name and
// session settings, and the change check, flush and discard that its own
// files implement.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/files/engine_file.h"
#include "engine/locking/data_table_locks.h"
#include "engine/locking/lock_layout.h"

namespace gavrix {

// The session's lock settings (defaults of the session component).
struct TSessionLockSettings {
  std::uint32_t LockRetryCount = 15;
  std::uint32_t LockWaitTime = 100;  // milliseconds
  bool StrictChangeDetection = false;
};

// What the lock bookkeeping needs from its table object.
class TLockedTable {
 public:
  virtual ~TLockedTable() = default;
  // The name lock errors carry.
  virtual std::string LockTableName() const = 0;
  // The data file: record locks, the table lock and semaphores lie on it.
  virtual TEngineFile& LockDataFile() = 0;
  virtual TSessionLockSettings SessionLockSettings() const = 0;
  // Compares the data file's change counter with the one the table knows;
  // when another writer changed it, re-reads the data, index and BLOB
  // headers and drops the cached buffers. Answers whether it changed.
  virtual bool RefreshIfChanged() = 0;
  // Writes the buffered changes of the table (transaction commit, and an
  // exclusive table entering a transaction). Called with InTransaction
  // already cleared for a commit.
  virtual void FlushChanges() = 0;
  // Throws the buffered changes away (rollback).
  virtual void DiscardChanges() = 0;
};

class TOpenTableLocks {
 public:
  // table_locks: null when the table takes no table-level locks.
  TOpenTableLocks(TLockedTable& table, TDataTableLocks* table_locks, TLockLayout layout);
  ~TOpenTableLocks();
  TOpenTableLocks(const TOpenTableLocks&) = delete;
  TOpenTableLocks& operator=(const TOpenTableLocks&) = delete;

  // --- Table read and write locks with change detection ------------------------
  // Skipped under the table lock. Answer whether a newly taken lock found
  // the table changed (outside a transaction only).
  bool ReadLock();
  void ReadUnlock();
  bool WriteLock(bool with_trans = true);
  void WriteUnlock(bool with_trans = true);
  // When none of the entry's flags is set (a held lock already brought the
  // table up to date): with strict change detection takes the read lock for
  // a moment; without it compares the change counter only, taking no lock.
  bool CheckForChanges();

  // --- Record locks, the table lock, semaphores --------------------------------
  // Answers whether a fresh read lock found changes (the cursor then
  // resynchronises); false and nothing done while the table is locked.
  // Raises GAVRIX_RECLOCKFAILED.
  bool LockRecord(std::int64_t record);
  // Raises GAVRIX_UNLOCKFAILED.
  void UnlockRecord(std::int64_t record);
  // Raises GAVRIX_LOCKED.
  bool LockTable();
  // Raises GAVRIX_UNLOCKFAILED.
  void UnlockTable();
  // Never raise: the result tells.
  bool LockSemaphore(std::int32_t number);
  bool UnlockSemaphore(std::int32_t number);

  // Releases the deferred record and table locks (deferred_only), or every
  // record lock and the table lock. Semaphores stay until Close.
  void ReleaseLocks(bool deferred_only);
  // Closing the table: every lock of this object, table-level ones
  // included, released without raising.
  void Close() noexcept;

  // --- Transactions (driven by TDataTransaction) -------------------------------
  void SetInTransaction(bool on) noexcept { in_transaction_ = on; }
  bool InTransaction() const noexcept { return in_transaction_; }

  TLockedTable& Table() const noexcept { return table_; }
  TDataTableLocks* TableLocks() const noexcept { return table_locks_; }
  bool TableLocked() const noexcept { return table_locked_; }
  bool TableUnlockDeferred() const noexcept { return table_unlock_deferred_; }
  const std::set<std::int64_t>& LockedRecords() const noexcept { return locked_records_; }
  const std::set<std::int64_t>& DeferredRecords() const noexcept { return deferred_records_; }
  const std::set<std::int32_t>& HeldSemaphores() const noexcept { return held_semaphores_; }
  // Debug check of the invariants above.
  void Check() const;

 private:
  [[noreturn]] void Raise(std::uint16_t code) const;
  bool UnderTableLock() const noexcept { return table_locked_ || table_unlock_deferred_; }
  bool Lock(TByteRange range);
  bool Unlock(TByteRange range);

  TLockedTable& table_;
  TDataTableLocks* table_locks_;
  TLockLayout layout_;
  bool table_locked_ = false;
  bool table_unlock_deferred_ = false;
  bool in_transaction_ = false;
  std::set<std::int64_t> locked_records_;
  std::set<std::int64_t> deferred_records_;
  std::set<std::int32_t> held_semaphores_;
};

}  // namespace gavrix
