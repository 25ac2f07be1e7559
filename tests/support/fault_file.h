// A disk file that fails on command, for I/O-error tests.
//
// TFaultPlan counts the operations of the armed kind (reads for FailRead,
// non-empty writes for ShortWrite and NoSpace, flushes for FailFlush) over
// every file made by its factory; the one numbered FailAt (1-based) fails,
// once or, with Sticky, also every later one.
// Plug it in with a TFileRegistry built on MakeFaultyFactory(plan).
#pragma once

#include <memory>

#include "engine/files/file_registry.h"
#include "engine/files/physical_file.h"

namespace gavrix::test {

enum class TFault {
  None,
  FailRead,    // the read fails with EIO
  ShortWrite,  // half of the bytes reach the file, then the write stops
  NoSpace,     // the write fails with ENOSPC before writing anything
  FailFlush,   // fsync fails with EIO
};

struct TFaultPlan {
  TFault Fault = TFault::None;
  int FailAt = 0;       // 1-based number of the operation to fail; 0 = never
  bool Sticky = false;  // keep failing after the first failure
  int Operations = 0;   // data operations seen so far
  int Failures = 0;

  void Arm(TFault fault, int fail_at, bool sticky = false) {
    Fault = fault;
    FailAt = fail_at;
    Sticky = sticky;
    Operations = 0;
    Failures = 0;
  }
  void Disarm() { Fault = TFault::None; }
};

class TFaultyFile : public TPhysicalFile {
 public:
  TFaultyFile(std::string name, const TFileFlags& flags, std::shared_ptr<TFaultPlan> plan)
      : TPhysicalFile(std::move(name), flags), plan_(std::move(plan)) {}

  std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count) override;
  std::int64_t Flush() override;

 private:
  // Counts one operation of the armed kind; true when it is to fail.
  bool Due();
  std::shared_ptr<TFaultPlan> plan_;
};

TFileRegistry::TDiskFileFactory MakeFaultyFactory(std::shared_ptr<TFaultPlan> plan);

}  // namespace gavrix::test
