#include "tests/support/fault_file.h"

#include <cerrno>

#include "engine/core/data_engine.h"

namespace gavrix::test {

bool TFaultyFile::Due() {
  int n = ++plan_->Operations;
  if (plan_->FailAt > 0 && (n == plan_->FailAt || (plan_->Sticky && n > plan_->FailAt))) {
    ++plan_->Failures;
    return true;
  }
  return false;
}

std::int64_t TFaultyFile::Read(std::int32_t handle, void* buffer, std::int64_t count) {
  if (plan_->Fault == TFault::FailRead && Due()) return -std::int64_t(Engine().RecordOSError(EIO));
  return TPhysicalFile::Read(handle, buffer, count);
}

std::int64_t TFaultyFile::Write(std::int32_t handle, const void* buffer, std::int64_t count) {
  if (count > 0 && plan_->Fault == TFault::ShortWrite && Due())
    return TPhysicalFile::Write(handle, buffer, count / 2);
  if (count > 0 && plan_->Fault == TFault::NoSpace && Due()) return -std::int64_t(Engine().RecordOSError(ENOSPC));
  return TPhysicalFile::Write(handle, buffer, count);
}

std::int64_t TFaultyFile::Flush() {
  if (plan_->Fault == TFault::FailFlush && Due()) return -std::int64_t(Engine().RecordOSError(EIO));
  return TPhysicalFile::Flush();
}

TFileRegistry::TDiskFileFactory MakeFaultyFactory(std::shared_ptr<TFaultPlan> plan) {
  return [plan](const std::string& name, const TFileFlags& flags) -> std::unique_ptr<TBaseFile> {
    return std::make_unique<TFaultyFile>(name, flags, plan);
  };
}

}  // namespace gavrix::test
