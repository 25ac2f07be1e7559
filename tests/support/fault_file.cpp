/*
 * Wraps each physical file so that a shared TFaultPlan can fail reads, writes or flushes, simulate
 * a full disk, or simulate a crash. Every operation counts toward the plan's counters. Due decides
 * which numbered operation fails. For PowerLoss, NoteDurable, Flush and CreateFile record each
 * named file's durable bytes in the plan, and LoseUnsyncedWrites later writes those bytes back.
 * After a crash fault strikes, Crashed makes writes, flushes, creates, deletes and renames fail
 * with EIO.
 */
#include "tests/support/fault_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "engine/core/data_engine.h"

namespace gavrix::test {
namespace {

// Records the OS error with the engine and returns the negation of what that gives back, so
// callers see a negative result.
std::int64_t Failed(int err) { return -std::int64_t(Engine().RecordOSError(err)); }

// Only the two crash faults count both non-empty writes and flushes as operations.
bool CountsWrites(TFault f) { return f == TFault::FailWriteOrSync || f == TFault::PowerLoss; }

}  // namespace

// Truncates and rewrites each remembered file with its durable bytes; files not in the map, never
// changed since Arm, stay as they are.
void TFaultPlan::LoseUnsyncedWrites() {
  for (const auto& [name, bytes] : durable_) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  durable_.clear();
}

bool TFaultyFile::Due() {
  // Numbering starts at 1: with FailAt 3, only the third operation fails, or with Sticky the third
  // and every later one; FailAt 0 fails none.
  const int n = ++plan_->Operations;
  if (plan_->FailAt > 0 && (n == plan_->FailAt || (plan_->Sticky && n > plan_->FailAt))) {
    plan_->CountFailure();
    return true;
  }
  return false;
}

std::vector<std::uint8_t> TFaultyFile::Contents() {
  std::ifstream in(FileName(), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TFaultyFile::NoteDurable() {
  // An unnamed scratch file is gone after a crash: nothing of it is kept.
  if (plan_->Fault != TFault::PowerLoss || Flags().Unnamed) return;
  std::lock_guard lock(plan_->mutex_);
  // Only the first change is recorded, because the bytes on disk before it are the durable ones; a
  // flush replaces them later.
  if (!plan_->durable_.contains(FileName()))
    plan_->durable_[FileName()] = Contents();
}

std::int64_t TFaultyFile::Read(std::int32_t handle, void* buffer, std::int64_t count) {
  if (plan_->Fault == TFault::FailRead && Due()) return Failed(EIO);
  return TPhysicalFile::Read(handle, buffer, count);
}

std::int64_t TFaultyFile::Write(std::int32_t handle, const void* buffer, std::int64_t count) {
  // Once crashed, the write fails before it is counted toward Writes or growth.
  if (plan_->Crashed()) return Failed(EIO);
  if (count > 0) {
    ++plan_->Writes;
    NoteDurable();
    const std::int64_t position = Seek(handle, TSeekOrigin::FromCurrent, 0);
    // Growth is the part past the current end: at position 100 with count 50 and size 120 it is
    // 30; a negative size counts as 0.
    const std::int64_t growth = std::max<std::int64_t>(0, position + count - std::max<std::int64_t>(GetSize(), 0));
    if (plan_->Fault == TFault::NoSpaceAfter && growth > 0) {
      // The space left is shared by every file and thread: taken under
      // the lock, with the write that uses it.
      std::lock_guard lock(plan_->mutex_);
      const std::int64_t grown = plan_->Grown;
      if (grown + growth > plan_->SpaceLimit) {
        // What still fits reaches the file, then the disk is full.
        const std::int64_t fits = count - (grown + growth - std::max(grown, plan_->SpaceLimit));
        // Grown reaches the limit only if the partial write wrote something.
        if (fits > 0 && TPhysicalFile::Write(handle, buffer, fits) > 0) plan_->Grown = plan_->SpaceLimit;
        plan_->CountFailure();
        return Failed(ENOSPC);
      }
      plan_->Grown += growth;
    } else {
      plan_->Grown += growth;
    }
  }
  if (count > 0 && plan_->Fault == TFault::ShortWrite && Due())
    return TPhysicalFile::Write(handle, buffer, count / 2);
  if (count > 0 && plan_->Fault == TFault::NoSpace && Due()) return Failed(ENOSPC);
  if (count > 0 && CountsWrites(plan_->Fault) && Due()) return Failed(EIO);
  // Non-empty writes already noted their durable contents above, so this covers empty writes only.
  if (count == 0) NoteDurable();
  return TPhysicalFile::Write(handle, buffer, count);
}

std::int64_t TFaultyFile::Flush() {
  if (plan_->Crashed()) return Failed(EIO);
  ++plan_->Syncs;
  // Flushes count as operations for FailFlush and for both crash faults.
  if ((plan_->Fault == TFault::FailFlush || CountsWrites(plan_->Fault)) && Due()) return Failed(EIO);
  // The plan keeps what a sync made durable itself (a copy of the file), so
  // a real fsync would only cost time: the fault loop syncs thousands of times.
  if (plan_->Fault == TFault::PowerLoss && !Flags().Unnamed) {
    std::lock_guard lock(plan_->mutex_);
    // Each successful flush replaces the snapshot with the file as it is now.
    plan_->durable_[FileName()] = Contents();
  }
  return 0;
}

std::int64_t TFaultyFile::CreateFile() {
  if (plan_->Crashed()) return Failed(EIO);
  if (plan_->Fault == TFault::PowerLoss && !Flags().Unnamed) {
    std::lock_guard lock(plan_->mutex_);
    // A created file starts with nothing durable, so after PowerLoss it comes back empty.
    plan_->durable_[FileName()] = {};
  }
  return TPhysicalFile::CreateFile();
}

std::int64_t TFaultyFile::Delete() {
  if (plan_->Crashed()) return Failed(EIO);
  return TPhysicalFile::Delete();
}

std::int64_t TFaultyFile::Rename(const std::string& new_name) {
  if (plan_->Crashed()) return Failed(EIO);
  return TPhysicalFile::Rename(new_name);
}

TFileRegistry::TDiskFileFactory MakeFaultyFactory(std::shared_ptr<TFaultPlan> plan) {
  return [plan](const std::string& name, const TFileFlags& flags) -> std::unique_ptr<TBaseFile> {
    // Every file the factory makes shares the same plan through the captured pointer.
    return std::make_unique<TFaultyFile>(name, flags, plan);
  };
}

}  // namespace gavrix::test
