// TDataTableLocks: the table-level lock state of one listed table, as one
// session's directory sees it. The locks themselves lie in the directory's
// lock file (lock_layout.h): a reader holds one random byte of the table's
// region, a writer the whole region, a transaction (and every writer outside
// one) the table's transaction byte.
//
// Flags (combined by OR):
//   kReadLockHeld   1  one byte of the table region, at ReadSlot
//   kWriteLockHeld  2  the whole table region
//   kTransLockHeld  4  the table's transaction byte
//
// Invariants:
//   1. A flag is set exactly while its range is held through this object
//      (or, with LockingDisabled, while it would be).
//   2. Flags do not count nesting: one release undoes a lock.
//   3. A failed request leaves the flags as they were.
//   4. kReadLockHeld and kWriteLockHeld are never both set: a write lock
//      taken while the read lock is held gives the read byte up first (the
//      region would otherwise overlap our own byte and never be granted).
//
// State diagram of one table (t = transaction byte):
//   none --ReadLockTable--> read --ReadUnlockTable--> none
//   none/read --WriteLockTable(w)--> write [+t when w] --WriteUnlockTable--> none
//   none --TransLockTable--> t --TransUnlockTable--> none
//   while t is held ReadLockTable does nothing; WriteLockTable(w) does not
//   take t again.
#pragma once

#include <cstdint>
#include <string>

#include "engine/locking/lock_layout.h"

namespace gavrix {

class TDataDirectoryLocks;

inline constexpr std::uint8_t kReadLockHeld = 1;
inline constexpr std::uint8_t kWriteLockHeld = 2;
inline constexpr std::uint8_t kTransLockHeld = 4;

class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t table_number, std::string table_name)
      : owner_(owner), table_number_(table_number), table_name_(std::move(table_name)) {}
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // Answers true when the read lock was newly taken (the caller then checks
  // for changes); false, doing nothing, when any flag is already set.
  // Raises GAVRIX_READLOCK when the retries run out.
  bool ReadLockTable();
  // Raises GAVRIX_READUNLOCK.
  void ReadUnlockTable();
  // with_trans: take the transaction byte first unless it is held. Answers
  // true when the write lock was newly taken. Raises GAVRIX_WRITELOCK.
  bool WriteLockTable(bool with_trans);
  // Releases the region and, when with_trans, the transaction byte if the
  // write lock took it. Raises GAVRIX_WRITEUNLOCK.
  void WriteUnlockTable(bool with_trans);
  // Raise GAVRIX_TRANSLOCK / GAVRIX_TRANSUNLOCK.
  void TransLockTable();
  void TransUnlockTable();

  // Releases whatever is held, without raising (closing the directory).
  void ReleaseAll() noexcept;

  TDataDirectoryLocks& Owner() const noexcept { return owner_; }
  std::int32_t TableNumber() const noexcept { return table_number_; }
  const std::string& TableName() const noexcept { return table_name_; }
  std::int64_t ReadSlot() const noexcept { return read_slot_; }
  std::uint8_t Flags() const noexcept { return flags_; }
  bool Holds(std::uint8_t flag) const noexcept { return (flags_ & flag) != 0; }

 private:
  friend class TDataDirectoryLocks;
  bool TryRead(std::int64_t slot);
  [[noreturn]] void Raise(std::uint16_t code) const;
  bool Unlock(TByteRange range);

  TDataDirectoryLocks& owner_;
  std::int32_t table_number_;
  std::string table_name_;
  std::int64_t read_slot_ = 0;
  std::uint8_t flags_ = 0;
  bool trans_by_write_ = false;  // the write lock took the transaction byte
};

}  // namespace gavrix
