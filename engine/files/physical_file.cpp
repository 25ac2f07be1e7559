/*
 * Wraps one operating-system file for the engine. Every method that touches the descriptor passes
 * its result through Recorded, so the engine keeps the OS error code of any failure. The
 * descriptor opens with the first Open and closes when Close removes the last handle; CreateFile
 * and Delete drop all handles at once. Read, Write and Seek share one position and ignore the
 * handle argument.
 */
#include "engine/files/physical_file.h"

#include <cerrno>
#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// Passes a shim result through, recording the OS error of a failure as the
// pending OS code of the next engine error.
std::int64_t Recorded(std::int64_t result) {
  // Only negative results record an error, and the errno must be read before any other file call
  // replaces it.
  if (result < 0) Engine().RecordOSError(platform::LastFileErrno());
  return result;
}

bool IsAccessFailure(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

std::int64_t TPhysicalFile::GetSize() {
  std::lock_guard lock(io_lock_);
  if (!os_file_.IsOpen()) return -std::int64_t(GAVRIX_OSEBADF);
  return Recorded(os_file_.Size());
}

std::int64_t TPhysicalFile::CreateFile() {
  std::lock_guard lock(io_lock_);
  os_file_.Close();
  handles_.clear();
  std::int64_t rc = Recorded(flags_.Unnamed ? platform::TOsFile::CreateTemporary(
                                                  std::filesystem::path(name_).parent_path().string(), os_file_)
                                            : platform::TOsFile::Create(name_, os_file_));
  if (rc < 0) return rc;
  // A freshly created file is writable, so the read-only flags from any earlier open are cleared.
  flags_.OpenedReadOnly = false;
  flags_.ReadOnlyAttribute = false;
  position_ = 0;
  return AddHandle();
}

std::int64_t TPhysicalFile::Open() {
  std::lock_guard lock(io_lock_);
  // Later opens reuse the descriptor and only add a handle, so the flags set here hold for every
  // holder.
  if (!os_file_.IsOpen()) {
    using platform::TAccessMode;
    const auto share = flags_.Exclusive ? platform::TShareMode::Exclusive : platform::TShareMode::Shared;
    flags_.OpenedReadOnly = false;
    flags_.ReadOnlyAttribute = platform::HasReadOnlyAttribute(name_);
    std::int64_t rc;
    // A read-only attribute or a read-only request opens the file read-only. OpenedReadOnly
    // records that the open in that mode succeeded.
    if (flags_.ReadOnlyAttribute || flags_.ReadOnly) {
      rc = platform::TOsFile::Open(name_, TAccessMode::ReadOnly, share, os_file_);
      flags_.OpenedReadOnly = rc >= 0;
    } else {
      rc = platform::TOsFile::Open(name_, TAccessMode::ReadWrite, share, os_file_);
      // No write permission (a read-only medium, a foreign owner): settle for
      // reading.
      if (rc < 0 && IsAccessFailure(platform::LastFileErrno())) {
        rc = platform::TOsFile::Open(name_, TAccessMode::ReadOnly, share, os_file_);
        flags_.OpenedReadOnly = rc >= 0;
      }
    }
    if (rc < 0) return Recorded(rc);
    position_ = 0;
  }
  return AddHandle();
}

std::int64_t TPhysicalFile::Close(std::int32_t handle) {
  std::lock_guard lock(io_lock_);
  std::int64_t rc = TBaseFile::Close(handle);
  // The descriptor closes only when the last handle goes; a failed base Close keeps it open.
  if (rc >= 0 && handles_.empty()) os_file_.Close();
  return rc;
}

std::int64_t TPhysicalFile::Rename(const std::string& new_name) {
  std::lock_guard lock(io_lock_);
  std::int64_t rc = Recorded(platform::RenameFile(name_, new_name));
  if (rc < 0) return rc;
  // The disk rename comes first, so a failure leaves the stored name matching the file on disk.
  return TBaseFile::Rename(new_name);
}

std::int64_t TPhysicalFile::Delete() {
  std::lock_guard lock(io_lock_);
  os_file_.Close();
  handles_.clear();
  if (flags_.Unnamed) return 0;  // no name to remove: closing freed it
  return Recorded(platform::DeleteFile(name_));
}

std::int64_t TPhysicalFile::Read(std::int32_t, void* buffer, std::int64_t count) {
  std::lock_guard lock(io_lock_);
  if (count <= 0) return 0;
  std::int64_t n = Recorded(os_file_.ReadAt(buffer, std::size_t(count), position_));
  if (n > 0) position_ += n;
  return n;
}

std::int64_t TPhysicalFile::Write(std::int32_t, const void* buffer, std::int64_t count) {
  std::lock_guard lock(io_lock_);
  if (count < 0) return -std::int64_t(GAVRIX_OSUNKNOWN);
  // A zero-byte write truncates the file at the shared position.
  if (count == 0) return Recorded(os_file_.Truncate(position_));
  std::int64_t n = Recorded(os_file_.WriteAt(buffer, std::size_t(count), position_));
  if (n > 0) position_ += n;
  return n;
}

std::int64_t TPhysicalFile::Flush() {
  std::lock_guard lock(io_lock_);
  return Recorded(os_file_.Sync());
}

std::int64_t TPhysicalFile::Seek(std::int32_t, TSeekOrigin origin, std::int64_t offset) {
  std::lock_guard lock(io_lock_);
  std::int64_t pos = NewPosition(position_, origin, offset);
  if (pos >= 0) position_ = pos;
  return pos;
}

bool TPhysicalFile::LockRange(std::int64_t length, std::int64_t offset) {
  // TryLockRange reports 1 when the range is locked; any other value counts as refused.
  return Recorded(os_file_.TryLockRange(offset, length)) == 1;
}

bool TPhysicalFile::UnlockRange(std::int64_t length, std::int64_t offset) {
  return Recorded(os_file_.UnlockRange(offset, length)) == 0;
}

}  // namespace gavrix
