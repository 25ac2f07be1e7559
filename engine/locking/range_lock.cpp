/*
 * Implements the byte-range locks. In-memory files lock through their own range list. Disk files
 * go through a process-wide table of held ranges per base file: under one mutex the table is
 * checked, the OS lock is requested, and the range is recorded only after it succeeds. For a
 * read-only file the range is recorded in the table alone.
 */
#include "engine/locking/range_lock.h"

#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

namespace gavrix {
namespace {

// start -> length of each range the process holds, per registered file.
using TRangeList = std::map<std::int64_t, std::int64_t>;

// One mutex guards the whole map and is held across the OS call, so check, lock and record form
// one step for every session of the process.
struct TProcessLockTable {
  std::mutex lock;
  std::unordered_map<const TBaseFile*, TRangeList> files;
};

TProcessLockTable& ProcessLocks() {
  static TProcessLockTable table;
  return table;
}

// Ranges are keyed by start and never overlap, so only the first range starting at or after r and
// the one before it can touch r. For example, with {100,10} held and r = {105,5}, next is end and
// prev ends at 110 > 105: overlap.
bool Overlaps(const TRangeList& ranges, TByteRange r) {
  auto next = ranges.lower_bound(r.Offset);
  if (next != ranges.end() && next->first < r.Offset + r.Length) return true;
  if (next == ranges.begin()) return false;
  auto prev = std::prev(next);
  return prev->first + prev->second > r.Offset;
}

}  // namespace

bool TryLockRange(TEngineFile& file, TByteRange range) {
  if (range.Length <= 0 || range.Offset < 0 || !file.IsOpen()) return false;
  if (file.InMemory()) return file.LockRange(true, range.Length, range.Offset);
  TProcessLockTable& table = ProcessLocks();
  std::lock_guard guard(table.lock);
  TRangeList& ranges = table.files[file.BaseFile()];
  if (Overlaps(ranges, range)) return false;
  if (!file.ReadOnly() && !file.LockRange(true, range.Length, range.Offset)) {
    // Drops the empty entry that operator[] may have just created, so a failed lock leaves the
    // table unchanged.
    if (ranges.empty()) table.files.erase(file.BaseFile());
    return false;
  }
  ranges.emplace(range.Offset, range.Length);
  return true;
}

bool UnlockRange(TEngineFile& file, TByteRange range) {
  if (!file.IsOpen()) return false;
  if (file.InMemory()) return file.LockRange(false, range.Length, range.Offset);
  TProcessLockTable& table = ProcessLocks();
  std::lock_guard guard(table.lock);
  auto entry = table.files.find(file.BaseFile());
  if (entry == table.files.end()) return false;
  auto it = entry->second.find(range.Offset);
  // Only the exact start and length that were locked can be unlocked; a sub-range fails.
  if (it == entry->second.end() || it->second != range.Length) return false;
  if (!file.ReadOnly() && !file.LockRange(false, range.Length, range.Offset)) return false;
  entry->second.erase(it);
  if (entry->second.empty()) table.files.erase(entry);
  return true;
}

std::size_t ProcessLockCount(const TEngineFile& file) {
  TProcessLockTable& table = ProcessLocks();
  std::lock_guard guard(table.lock);
  auto entry = table.files.find(file.BaseFile());
  return entry == table.files.end() ? 0 : entry->second.size();
}

}  // namespace gavrix
