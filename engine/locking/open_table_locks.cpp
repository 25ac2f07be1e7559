/*
 * Keeps one open table's lock bookkeeping. Record, table and semaphore bytes are locked on the
 * data file through TryLockRange and UnlockRange, at offsets the TLockLayout gives. Table read and
 * write locks go through the optional TDataTableLocks entry and, when newly taken outside a
 * transaction, call RefreshIfChanged. Every wait is a RetryLock loop driven by the session's retry
 * count and wait time. While TDataTransaction has set in_transaction_, record and table unlocks
 * move into the deferred set or flag instead of touching the file. ReleaseLocks frees them later,
 * and Close frees everything without raising.
 */
#include "engine/locking/open_table_locks.h"

#include <cassert>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/locking/lock_retry.h"
#include "engine/locking/range_lock.h"

namespace gavrix {

TOpenTableLocks::TOpenTableLocks(TLockedTable& table, TDataTableLocks* table_locks, TLockLayout layout)
    : table_(table), table_locks_(table_locks), layout_(layout) {}

TOpenTableLocks::~TOpenTableLocks() { Close(); }

void TOpenTableLocks::Raise(std::uint16_t code) const {
  // Raise is declared [[noreturn]], so callers treat it as leaving the method; every lock error
  // carries the table's lock name.
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_.LockTableName()});
}

// Each byte lock of this object lies on the table's data file and is exclusive and non-blocking,
// so a second lock of the same byte fails at once.
bool TOpenTableLocks::Lock(TByteRange range) { return TryLockRange(table_.LockDataFile(), range); }
bool TOpenTableLocks::Unlock(TByteRange range) { return UnlockRange(table_.LockDataFile(), range); }

// --- Table read and write locks ------------------------------------------------

bool TOpenTableLocks::ReadLock() {
  // With no lock-file entry, or under the table lock, nothing is taken and no change is reported.
  if (!table_locks_ || UnderTableLock()) return false;
  if (!table_locks_->ReadLockTable()) return false;
  // The lock stays held, but no refresh runs: RefreshIfChanged drops cached buffers, and inside a
  // transaction those hold the table's uncommitted changes.
  if (in_transaction_) return false;
  try {
    return table_.RefreshIfChanged();
  } catch (...) {
    table_locks_->ReadUnlockTable();
    throw;
  }
}

void TOpenTableLocks::ReadUnlock() {
  // Skips exactly the cases ReadLock skipped, so the two calls stay paired.
  if (table_locks_ && !UnderTableLock()) table_locks_->ReadUnlockTable();
}

bool TOpenTableLocks::WriteLock(bool with_trans) {
  if (!table_locks_ || UnderTableLock()) return false;
  if (!table_locks_->WriteLockTable(with_trans)) return false;
  if (in_transaction_) return false;
  try {
    return table_.RefreshIfChanged();
  } catch (...) {
    table_locks_->WriteUnlockTable(with_trans);
    throw;
  }
}

void TOpenTableLocks::WriteUnlock(bool with_trans) {
  if (table_locks_ && !UnderTableLock()) table_locks_->WriteUnlockTable(with_trans);
}

// A nonzero flag means this entry already holds a lock, which brought the table up to date when it
// was taken, so no check is needed.
bool TOpenTableLocks::CheckForChanges() {
  if (!table_locks_ || table_locks_->Flags() != 0) return false;
  // Without strict change detection readers take no lock: the change
  // counter tells.
  if (!table_.SessionLockSettings().StrictChangeDetection) return table_.RefreshIfChanged();
  // In strict mode the check runs under a momentary read lock, which is given back at once; the
  // answer is ReadLock's.
  const bool changed = ReadLock();
  ReadUnlock();
  return changed;
}

// --- Record locks ----------------------------------------------------------------

bool TOpenTableLocks::LockRecord(std::int64_t record) {
  // The table lock already covers every record byte, so nothing is taken.
  if (UnderTableLock()) return false;
  // Zero, negative, beyond M or already locked by this object: all raise, since the byte could not
  // be taken twice by its own holder anyway.
  if (record <= 0 || record > layout_.MaxRecords() || locked_records_.contains(record))
    Raise(GAVRIX_RECLOCKFAILED);
  bool changed = false;
  // A deferred record's byte is still held, so it only moves back to locked_records_ and no file
  // call is made.
  if (!deferred_records_.contains(record)) {
    const TSessionLockSettings settings = table_.SessionLockSettings();
    // Without strict change detection no cursor operation holds the read
    // lock: take it here so that a change by another writer is seen.
    bool read_taken = false;
    // read_taken is set only when this call newly acquired the read lock, so a read lock the
    // cursor already held is never released here.
    auto take_read = [&] {
      if (settings.StrictChangeDetection || !table_locks_) return;
      const bool had = table_locks_->Holds(kReadLockHeld);
      // changed accumulates, so a change found by the fresh read lock of any try is reported.
      changed = ReadLock() || changed;
      read_taken = !had && table_locks_->Holds(kReadLockHeld);
    };
    auto drop_read = [&] {
      if (read_taken) ReadUnlock();
      read_taken = false;
    };
    take_read();
    bool ok = false;
    try {
      ok = RetryLock(
          TLockRetry{settings.LockRetryCount, settings.LockWaitTime},
          [&] { return Lock(layout_.Record(record)); },
          [&] {
            // Between tries the read lock is dropped so a writer of the table can proceed, then
            // retaken, which checks for changes again.
            drop_read();
            take_read();
          });
    } catch (...) {
      // An exception from a try or a refresh leaves no read lock taken by this call.
      drop_read();
      throw;
    }
    drop_read();
    if (!ok) Raise(GAVRIX_RECLOCKFAILED);
  }
  // The record is now locked and no longer deferred, which keeps the two sets disjoint.
  locked_records_.insert(record);
  deferred_records_.erase(record);
  return changed;
}

void TOpenTableLocks::UnlockRecord(std::int64_t record) {
  if (UnderTableLock()) return;
  const bool locked = locked_records_.contains(record);
  // A record neither locked nor deferred raises; a deferred one returns quietly below.
  if (record <= 0 || (!locked && !deferred_records_.contains(record))) Raise(GAVRIX_UNLOCKFAILED);
  if (!locked) return;  // already deferred: stays held until the transaction ends
  // Inside a transaction the byte stays held and the record moves to deferred_records_ until
  // ReleaseLocks frees it.
  if (in_transaction_) {
    locked_records_.erase(record);
    deferred_records_.insert(record);
    return;
  }
  // The set changes only after the file unlock succeeds, so a failure leaves the record in
  // locked_records_.
  if (!Unlock(layout_.Record(record))) Raise(GAVRIX_UNLOCKFAILED);
  locked_records_.erase(record);
}

// --- The table lock ----------------------------------------------------------------

bool TOpenTableLocks::LockTable() {
  // The table range covers every record byte, so a record held by this object, locked or deferred,
  // would collide with it.
  if (table_locked_ || !locked_records_.empty() || !deferred_records_.empty()) Raise(GAVRIX_LOCKED);
  // The range is still held from the deferred unlock, so it is reclaimed with no file call and no
  // change check.
  if (table_unlock_deferred_) {
    // Still held from an unlock the transaction deferred.
    table_unlock_deferred_ = false;
    table_locked_ = true;
    return false;
  }
  const TSessionLockSettings settings = table_.SessionLockSettings();
  // The defaults of 15 retries and a 100 ms wait give 16 tries and 1.5 seconds of sleeps before
  // GAVRIX_LOCKED.
  if (!RetryLock(TLockRetry{settings.LockRetryCount, settings.LockWaitTime},
                 [&] { return Lock(layout_.TableLock()); }))
    Raise(GAVRIX_LOCKED);
  bool changed = false;
  try {
    // If the change check throws, the range is given back, so a failed LockTable leaves every
    // field as it was.
    changed = CheckForChanges();
  } catch (...) {
    Unlock(layout_.TableLock());
    throw;
  }
  table_locked_ = true;
  return changed;
}

void TOpenTableLocks::UnlockTable() {
  if (!table_locked_) Raise(GAVRIX_UNLOCKFAILED);
  // Inside a transaction the range stays held and only the flag moves, for ReleaseLocks to free at
  // the end.
  if (in_transaction_) {
    table_locked_ = false;
    table_unlock_deferred_ = true;
    return;
  }
  if (!Unlock(layout_.TableLock())) Raise(GAVRIX_UNLOCKFAILED);
  table_locked_ = false;
}

// --- Semaphores ----------------------------------------------------------------------

bool TOpenTableLocks::LockSemaphore(std::int32_t number) {
  // Out-of-range numbers answer false rather than raising.
  if (number < 1 || number > kMaxSemaphore) return false;
  // Our own byte cannot be locked a second time: no use waiting for it.
  if (held_semaphores_.contains(number)) return false;
  const TSessionLockSettings settings = table_.SessionLockSettings();
  if (!RetryLock(TLockRetry{settings.LockRetryCount, settings.LockWaitTime},
                 [&] { return Lock(layout_.Semaphore(number)); }))
    return false;
  held_semaphores_.insert(number);
  return true;
}

bool TOpenTableLocks::UnlockSemaphore(std::int32_t number) {
  // Only a semaphore this object holds can be released; an unheld one answers false with no file
  // call.
  if (number < 1 || number > kMaxSemaphore || !held_semaphores_.contains(number)) return false;
  if (!Unlock(layout_.Semaphore(number))) return false;
  held_semaphores_.erase(number);
  return true;
}

// --- Release -------------------------------------------------------------------------

void TOpenTableLocks::ReleaseLocks(bool deferred_only) {
  // A failed unlock leaves its entry in place and sets failed; the remaining unlocks are still
  // tried, and one error is raised at the end.
  bool failed = false;
  auto release_records = [&](std::set<std::int64_t>& records) {
    for (auto it = records.begin(); it != records.end();) {
      if (Unlock(layout_.Record(*it))) it = records.erase(it);
      else {
        failed = true;
        ++it;
      }
    }
  };
  // Deferred record and table locks are freed in both modes; held ones only when deferred_only is
  // false.
  release_records(deferred_records_);
  if (table_unlock_deferred_) {
    if (Unlock(layout_.TableLock())) table_unlock_deferred_ = false;
    else failed = true;
  }
  if (!deferred_only) {
    release_records(locked_records_);
    if (table_locked_) {
      if (Unlock(layout_.TableLock())) table_locked_ = false;
      else failed = true;
    }
  }
  if (failed) Raise(GAVRIX_UNLOCKFAILED);
}

void TOpenTableLocks::Close() noexcept {
  // Close must not throw, so an error from ReleaseLocks is swallowed and every set is cleared
  // below regardless.
  try {
    ReleaseLocks(false);
  } catch (...) {
  }
  for (std::int32_t e : held_semaphores_) Unlock(layout_.Semaphore(e));
  held_semaphores_.clear();
  locked_records_.clear();
  deferred_records_.clear();
  table_locked_ = table_unlock_deferred_ = false;
  if (table_locks_) {
    try {
      // Table-level locks go back through the entry, the write lock together with its transaction
      // byte.
      if (table_locks_->Holds(kReadLockHeld)) table_locks_->ReadUnlockTable();
      if (table_locks_->Holds(kWriteLockHeld)) table_locks_->WriteUnlockTable(true);
    } catch (...) {
    }
  }
}

void TOpenTableLocks::Check() const {
#ifndef NDEBUG
  for (std::int64_t r : locked_records_) assert(!deferred_records_.contains(r));
  assert(!(table_locked_ && table_unlock_deferred_));
  if (table_locked_ || table_unlock_deferred_) assert(locked_records_.empty() && deferred_records_.empty());
  if (!in_transaction_) assert(deferred_records_.empty() && !table_unlock_deferred_);
#endif
}

}  // namespace gavrix
