// Where the engine's byte-range locks lie.
//
// Every lock is an exclusive, non-blocking lock on a byte range far beyond
// the end of a file, at offsets no data ever reaches. T is the top of the
// lock space and M the maximum number of records of a table:
//
//   | setting          | T                    | M             |
//   |------------------|----------------------|---------------|
//   | normal           | 2^32 - 1             | 200,000,000   |
//   | LargeFileSupport | 2^63 - 1             | 1,000,000,000 |
//
// A table file is at most 4,000,000,000 (128,000,000,000) bytes long, so no
// range touches file contents.
//
// Lock file (table number n = 1..4096, reader slot s = 1..65534):
//
//   | range                    | first byte                       | length    |
//   |--------------------------|----------------------------------|-----------|
//   | lock-file access region  | T - 65535                        | 65535     |
//   |   reader of the list     | T - 65535 + s - 1                | 1         |
//   | transaction byte of n    | T - 65535 - n                    | 1         |
//   | all transaction bytes    | T - 65535 - 4096                 | 4096      |
//   | region of table n        | T - 65535 - 4096 - 65535 n       | 65535     |
//   |   reader of table n      | region start + s - 1             | 1         |
//   | all table regions        | T - 65535 - 4096 - 65535 * 4096  | 268431360 |
//
// A writer of the list or of a table locks the whole region, so it waits
// until no reader holds a byte of it; readers each hold their own random
// byte and never wait for each other.
//
// Data file of a table (record r = 1..M, semaphore e = 1..1024):
//
//   | range      | first byte  | length |
//   |------------|-------------|--------|
//   | record r   | T - r       | 1      |
//   | table lock | T - M       | M      |  (all record bytes)
//   | semaphore e| T - M - e   | 1      |
//
// With T = 2^32 - 1 the access region is 4294901760..4294967294 and the
// region of table 1 is 4294832129..4294897663.
#pragma once

#include <cstdint>

namespace gavrix {

inline constexpr std::int64_t kLockSlotCount = 65535;    // bytes of an access region
inline constexpr std::int64_t kMaxLockedTables = 4096;   // tables a lock file can list
inline constexpr std::int32_t kMaxSemaphore = 1024;      // semaphores 1..1024 per table

struct TByteRange {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  friend bool operator==(const TByteRange&, const TByteRange&) = default;
};

class TLockLayout {
 public:
  // top = T, max_records = M.
  constexpr TLockLayout(std::int64_t top, std::int64_t max_records) noexcept
      : top_(top), max_records_(max_records) {}
  static constexpr TLockLayout Normal() noexcept { return {4'294'967'295LL, 200'000'000LL}; }
  static constexpr TLockLayout LargeFiles() noexcept { return {9'223'372'036'854'775'807LL, 1'000'000'000LL}; }

  constexpr std::int64_t Top() const noexcept { return top_; }
  constexpr std::int64_t MaxRecords() const noexcept { return max_records_; }

  // --- Lock file ---------------------------------------------------------------
  constexpr TByteRange AccessRegion() const noexcept { return {top_ - kLockSlotCount, kLockSlotCount}; }
  // slot 1..65534 (65535 would be the region's last byte; slots stop short of it).
  constexpr TByteRange AccessReader(std::int64_t slot) const noexcept {
    return {top_ - kLockSlotCount + slot - 1, 1};
  }
  constexpr TByteRange TransactionByte(std::int64_t table) const noexcept {
    return {top_ - kLockSlotCount - table, 1};
  }
  constexpr TByteRange AllTransactionBytes() const noexcept {
    return {top_ - kLockSlotCount - kMaxLockedTables, kMaxLockedTables};
  }
  constexpr TByteRange TableRegion(std::int64_t table) const noexcept {
    return {top_ - kLockSlotCount - kMaxLockedTables - kLockSlotCount * table, kLockSlotCount};
  }
  constexpr TByteRange TableReader(std::int64_t table, std::int64_t slot) const noexcept {
    return {TableRegion(table).Offset + slot - 1, 1};
  }
  constexpr TByteRange AllTableRegions() const noexcept {
    return {TableRegion(kMaxLockedTables).Offset, kLockSlotCount * kMaxLockedTables};
  }

  // --- Data file -----------------------------------------------------------------
  constexpr TByteRange Record(std::int64_t record) const noexcept { return {top_ - record, 1}; }
  constexpr TByteRange TableLock() const noexcept { return {top_ - max_records_, max_records_}; }
  constexpr TByteRange Semaphore(std::int32_t number) const noexcept {
    return {top_ - max_records_ - number, 1};
  }

 private:
  std::int64_t top_;
  std::int64_t max_records_;
};

static_assert(TLockLayout::Normal().AccessRegion() == TByteRange{4294901760LL, 65535});
static_assert(TLockLayout::Normal().TableRegion(1) == TByteRange{4294832129LL, 65535});
static_assert(TLockLayout::Normal().AllTableRegions().Length == 268431360LL);
static_assert(TLockLayout::Normal().AllTransactionBytes().Offset + kMaxLockedTables ==
              TLockLayout::Normal().AccessRegion().Offset);
static_assert(TLockLayout::Normal().AllTableRegions().Offset + TLockLayout::Normal().AllTableRegions().Length ==
              TLockLayout::Normal().AllTransactionBytes().Offset);
static_assert(TLockLayout::Normal().TableLock().Offset + TLockLayout::Normal().TableLock().Length ==
              TLockLayout::Normal().Top());

}  // namespace gavrix
