/*
 * Takes and releases one table's read, write and transaction locks as byte ranges in the owning
 * directory's lock file, with retry timings from the engine's TableReadLock, TableWriteLock and
 * TableTransLock settings. With the directory's locking disabled every try succeeds at once and
 * only the flags change. Unlocks leave alone any write region or transaction byte held through the
 * directory's all-table ranges; those go with WriteUnlockAll and TransUnlockAll.
 */
#include "engine/locking/data_table_locks.h"

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/locking/data_directory_locks.h"
#include "engine/locking/lock_retry.h"
#include "engine/locking/range_lock.h"

namespace gavrix {
namespace {

TLockRetry RetryOf(const TDataEngine::TLockTiming& timing) { return {timing.RetryCount, timing.WaitTime}; }

}  // namespace

void TDataTableLocks::Raise(std::uint16_t code) const {
  TErrorInfo info{.ErrorCode = code};
  // The transaction errors name the database, the others the table.
  if (code == GAVRIX_TRANSLOCK || code == GAVRIX_TRANSUNLOCK) info.ErrorDatabaseName = owner_.DatabaseName();
  else info.ErrorTableName = table_name_;
  Engine().RaiseError(std::move(info));
}

// Answers true with locking disabled, so callers raise only on a real unlock failure.
bool TDataTableLocks::Unlock(TByteRange range) {
  return owner_.LockingDisabled() || UnlockRange(owner_.LockFile(), range);
}

bool TDataTableLocks::TryRead(std::int64_t slot) {
  return owner_.LockingDisabled() ||
         TryLockRange(owner_.LockFile(), owner_.Layout().TableReader(table_number_, slot));
}

bool TDataTableLocks::ReadLockTable() {
  // Any set flag already keeps writers out (write region or transaction byte), so no read byte is
  // taken and false tells the caller nothing new was locked.
  if (flags_ != 0) return false;
  std::int64_t slot = DrawReaderSlot();
  bool ok = RetryLock(
      RetryOf(Engine().TableReadLock), [&] { return TryRead(slot); }, [&] { slot = DrawReaderSlot(); });
  if (!ok) Raise(GAVRIX_READLOCK);
  read_slot_ = slot;
  flags_ |= kReadLockHeld;
  return true;
}

void TDataTableLocks::ReadUnlockTable() {
  if (!Holds(kReadLockHeld)) return;
  if (!Unlock(owner_.Layout().TableReader(table_number_, read_slot_))) Raise(GAVRIX_READUNLOCK);
  flags_ &= std::uint8_t(~kReadLockHeld);
  read_slot_ = 0;
}

// Steps: drop our read byte, take the transaction byte if asked and not held, then the region; a
// failure undoes the steps already done in reverse order and raises.
bool TDataTableLocks::WriteLockTable(bool with_trans) {
  if (Holds(kWriteLockHeld)) return false;
  const TLockLayout& layout = owner_.Layout();
  const TLockRetry retry = RetryOf(Engine().TableWriteLock);
  const auto try_range = [&](TByteRange r) {
    return owner_.LockingDisabled() || TryLockRange(owner_.LockFile(), r);
  };

  // Our own read byte lies inside the region: give it up first.
  const bool had_read = Holds(kReadLockHeld);
  const std::int64_t read_slot = read_slot_;
  if (had_read) ReadUnlockTable();
  // Retakes the same slot in a single try, without the retry loop.
  const auto restore_read = [&] {
    if (had_read && try_range(layout.TableReader(table_number_, read_slot))) {
      read_slot_ = read_slot;
      flags_ |= kReadLockHeld;
    }
  };

  bool took_trans = false;
  // A byte already held (for example by a transaction) is not taken again, so trans_by_write_
  // stays false and WriteUnlockTable will not release it.
  if (with_trans && !Holds(kTransLockHeld)) {
    if (!RetryLock(retry, [&] { return try_range(layout.TransactionByte(table_number_)); })) {
      restore_read();
      Raise(GAVRIX_WRITELOCK);
    }
    took_trans = true;
    flags_ |= kTransLockHeld;
  }
  if (!RetryLock(retry, [&] { return try_range(layout.TableRegion(table_number_)); })) {
    if (took_trans) {
      Unlock(layout.TransactionByte(table_number_));
      flags_ &= std::uint8_t(~kTransLockHeld);
    }
    restore_read();
    Raise(GAVRIX_WRITELOCK);
  }
  flags_ |= kWriteLockHeld;
  trans_by_write_ = took_trans;
  return true;
}

void TDataTableLocks::WriteUnlockTable(bool with_trans) {
  // A region held through the all-table range goes with WriteUnlockAll.
  if (!Holds(kWriteLockHeld) || owner_.all_write_) return;
  const TLockLayout& layout = owner_.Layout();
  if (!Unlock(layout.TableRegion(table_number_))) Raise(GAVRIX_WRITEUNLOCK);
  flags_ &= std::uint8_t(~kWriteLockHeld);
  // Commit passes false here, so its transaction bytes stay held until TransUnlockTable.
  if (with_trans && trans_by_write_) {
    trans_by_write_ = false;
    if (!Unlock(layout.TransactionByte(table_number_))) Raise(GAVRIX_WRITEUNLOCK);
    flags_ &= std::uint8_t(~kTransLockHeld);
  }
}

void TDataTableLocks::TransLockTable() {
  if (Holds(kTransLockHeld)) return;
  const TByteRange byte = owner_.Layout().TransactionByte(table_number_);
  bool ok = RetryLock(RetryOf(Engine().TableTransLock), [&] {
    return owner_.LockingDisabled() || TryLockRange(owner_.LockFile(), byte);
  });
  if (!ok) Raise(GAVRIX_TRANSLOCK);
  flags_ |= kTransLockHeld;
}

void TDataTableLocks::TransUnlockTable() {
  // A byte held through the all-table range goes with TransUnlockAll.
  if (!Holds(kTransLockHeld) || owner_.all_trans_) return;
  if (!Unlock(owner_.Layout().TransactionByte(table_number_))) Raise(GAVRIX_TRANSUNLOCK);
  flags_ &= std::uint8_t(~kTransLockHeld);
  trans_by_write_ = false;
}

// Unlock results are ignored and all state is cleared, so this cannot raise while the directory
// closes.
void TDataTableLocks::ReleaseAll() noexcept {
  const TLockLayout& layout = owner_.Layout();
  if (Holds(kReadLockHeld)) Unlock(layout.TableReader(table_number_, read_slot_));
  // Bytes held through the directory's all-table ranges are released there.
  if (Holds(kWriteLockHeld) && !owner_.all_write_) Unlock(layout.TableRegion(table_number_));
  if (Holds(kTransLockHeld) && !owner_.all_trans_) Unlock(layout.TransactionByte(table_number_));
  flags_ = 0;
  read_slot_ = 0;
  trans_by_write_ = false;
}

}  // namespace gavrix
