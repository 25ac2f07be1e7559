// A disk file that fails on command, for I/O-error and crash tests.
//
// TFaultPlan counts the operations of the armed kind (reads for FailRead,
// non-empty writes for ShortWrite and NoSpace, flushes for FailFlush,
// non-empty writes and flushes together for FailWriteOrSync and PowerLoss)
// over every file made by its factory; the one numbered FailAt (1-based)
// fails, once or, with Sticky, also every later one.
//
// Two faults model the end of the process rather than one failed call:
//   - FailWriteOrSync with Sticky: the process dies at operation FailAt;
//     nothing from it on reaches the disk (every later write and flush
//     fails with EIO).
//   - PowerLoss: as FailWriteOrSync with Sticky, and afterwards
//     LoseUnsyncedWrites() puts every file back to what its last successful
//     flush made durable (a file created and never flushed is left empty).
// NoSpaceAfter is a full disk: a write that would grow the files beyond
// SpaceLimit bytes (counted from Arm) writes what fits and fails with
// ENOSPC, as does every later growing write.
//
// Whatever is armed, the plan counts every non-empty write (Writes), flush
// (Syncs) and byte of growth (Grown), so that a clean run tells how many
// operations a fault loop has to step through.
// Plug it in with a TFileRegistry built on MakeFaultyFactory(plan).
//
// Threads: the engine writes from threads of its own (index builds, key
// spills), so the files of one plan may be used from several at once. The
// counters are atomic and may be read at any time; the decisions that take
// more than one counter (the space left, a file's durable contents) are
// made under the plan's mutex. Arm, ArmNoSpace, Disarm and
// LoseUnsyncedWrites are for the test's thread while no file is in use.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/file_registry.h"
#include "engine/files/physical_file.h"

namespace gavrix::test {

enum class TFault {
  None,
  FailRead,    // the read fails with EIO
  ShortWrite,  // half of the bytes reach the file, then the write stops
  NoSpace,     // the write fails with ENOSPC before writing anything
  FailFlush,   // fsync fails with EIO
  FailWriteOrSync,  // the write or fsync fails with EIO
  PowerLoss,        // as FailWriteOrSync; unsynced writes are then lost
  NoSpaceAfter,     // ENOSPC once SpaceLimit bytes of growth are used
};

struct TFaultPlan {
  TFault Fault = TFault::None;
  int FailAt = 0;       // 1-based number of the operation to fail; 0 = never
  bool Sticky = false;  // keep failing after the first failure
  std::atomic<int> Operations = 0;  // data operations seen so far
  std::atomic<int> Failures = 0;
  // The failures that struck on a thread other than the one that armed the
  // plan: a helper thread of the engine met the fault itself.
  std::atomic<int> FailuresOffThread = 0;
  std::int64_t SpaceLimit = 0;  // NoSpaceAfter: bytes of growth allowed
  // Counted whatever is armed.
  std::atomic<int> Writes = 0;
  std::atomic<int> Syncs = 0;
  std::atomic<std::int64_t> Grown = 0;

  void Arm(TFault fault, int fail_at, bool sticky = false) {
    Fault = fault;
    FailAt = fail_at;
    Sticky = sticky;
    Operations = 0;
    Failures = 0;
    FailuresOffThread = 0;
    Writes = Syncs = 0;
    Grown = 0;
    armed_on_ = std::this_thread::get_id();
    durable_.clear();
  }
  void ArmNoSpace(std::int64_t limit) {
    Arm(TFault::NoSpaceAfter, 0);
    SpaceLimit = limit;
  }
  void Disarm() { Fault = TFault::None; }

  // PowerLoss: puts every file written since Arm back to its durable
  // contents. Call it with every handle on the files closed.
  void LoseUnsyncedWrites();

 private:
  friend class TFaultyFile;
  // True once a crash fault (FailWriteOrSync with Sticky, PowerLoss) has
  // struck: the process is taken as gone, so nothing changes the files.
  bool Crashed() const noexcept {
    return Failures > 0 && (Fault == TFault::PowerLoss || (Fault == TFault::FailWriteOrSync && Sticky));
  }
  // Counts a failure the plan makes.
  void CountFailure() noexcept {
    ++Failures;
    if (std::this_thread::get_id() != armed_on_) ++FailuresOffThread;
  }
  std::thread::id armed_on_ = std::this_thread::get_id();
  // Guards Grown's check against SpaceLimit and durable_.
  std::mutex mutex_;
  // PowerLoss, per file name: the contents the last flush made durable. A
  // file enters when it is first changed since Arm (its contents then were
  // durable) or created (nothing of it is).
  std::map<std::string, std::vector<std::uint8_t>> durable_;
};

class TFaultyFile : public TPhysicalFile {
 public:
  TFaultyFile(std::string name, const TFileFlags& flags, std::shared_ptr<TFaultPlan> plan)
      : TPhysicalFile(std::move(name), flags), plan_(std::move(plan)) {}

  std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count) override;
  std::int64_t Flush() override;
  std::int64_t CreateFile() override;
  std::int64_t Delete() override;
  std::int64_t Rename(const std::string& new_name) override;

 private:
  // Counts one operation of the armed kind; true when it is to fail.
  bool Due();
  // The file's bytes as they are on disk now.
  std::vector<std::uint8_t> Contents();
  // PowerLoss: remembers the file's durable contents before its first
  // change since Arm.
  void NoteDurable();
  std::shared_ptr<TFaultPlan> plan_;
};

TFileRegistry::TDiskFileFactory MakeFaultyFactory(std::shared_ptr<TFaultPlan> plan);

}  // namespace gavrix::test
