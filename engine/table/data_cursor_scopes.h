// Pieces shared by the files of TDataCursor (data_cursor.cpp, _read, _write,
// _blobs): the lock scopes of one operation, the record lock of one write
// and the record-image helpers. Not part of the engine's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"

namespace gavrix {

// The start of one read operation of a shared table (when no table-level
// lock is held already). With the session's strict change detection the
// table read lock is held for the operation, and taking it resynchronises a
// table another writer changed. Without it no lock is taken, so a reader
// never waits behind a writer: the data file's change counter alone tells
// whether the caches must be dropped.
class TDataCursor::TReadScope {
 public:
  explicit TReadScope(TDataTable& table) : table_(table) {
    TOpenTableLocks* locks = table.Locks();
    if (!locks || !locks->TableLocks() || locks->TableLocks()->Flags() != 0 || table.Locked()) return;
    if (table.StrictChangeDetection()) {
      table.ReadLock();
      held_ = true;
    } else {
      table.CheckForChanges();
    }
  }
  ~TReadScope() {
    if (held_) table_.ReadUnlock();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TDataTable& table_;
  bool held_ = false;
};

// Table write access for one record write: the write lock with the
// transaction byte, or nothing inside the session's transaction (where a
// change by another writer only refreshes the caches).
class TDataCursor::TWriteScope {
 public:
  explicit TWriteScope(TDataTable& table) : table_(table) {
    if (table.InTransaction()) {
      table.CheckForChanges();
    } else {
      table.WriteLock();
      held_ = true;
      try {
        // A writer that died half-way through the index file left the marker.
        if (!table.Exclusive() && table.Data().IndexWriteMarker()) table.RebuildIndexes();
        table.BeginChange();
      } catch (...) {
        table.WriteUnlock();
        throw;
      }
    }
  }
  ~TWriteScope() {
    if (held_) table_.WriteUnlock();
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TDataTable& table_;
  bool held_ = false;
};

namespace data_cursor_detail {

class TRecordLock {
 public:
  TRecordLock(TDataTable& table, std::int64_t n) : table_(table), n_(n) { table.LockRecord(n); }
  ~TRecordLock() {
    if (n_) table_.UnlockRecord(n_);
  }
  void Release() noexcept {
    if (std::int64_t n = std::exchange(n_, 0)) table_.UnlockRecord(n);
  }
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;

 private:
  TDataTable& table_;
  std::int64_t n_;
};

inline std::int32_t Load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

inline bool SameHash(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::memcmp(a.data() + kRecordHashOffset, b.data() + kRecordHashOffset, 16) == 0;
}

}  // namespace data_cursor_detail

}  // namespace gavrix
