// TPhysicalFile: an operating-system file shared by every engine handle of
// the process.
//
// One OS descriptor is opened with the first handle and closed with the last.
// Read, Write and Seek ignore the engine handle and use one file position
// (callers always seek first while holding the I/O lock). Share modes and
// range locks are those of the platform shim (platform/file.h): an exclusive
// open keeps every other process out, a shared open keeps exclusive openers
// out. The temporary and hidden requests have no attribute on this platform;
// a temporary file is deleted by the registry when its last handle closes.
// An unnamed file (TFileFlags::Unnamed) is created without a name in the
// directory of its name; deleting it only closes it.
#pragma once

#include "engine/files/base_file.h"
#include "platform/file.h"

namespace gavrix {

class TPhysicalFile : public TBaseFile {
 public:
  TPhysicalFile(std::string name, const TFileFlags& flags) : TBaseFile(std::move(name)) { flags_ = flags; }
  ~TPhysicalFile() override = default;

  std::int64_t GetSize() override;
  std::int64_t CreateFile() override;
  std::int64_t Open() override;
  std::int64_t Close(std::int32_t handle) override;
  std::int64_t Rename(const std::string& new_name) override;
  std::int64_t Delete() override;
  std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count) override;
  std::int64_t Flush() override;
  std::int64_t Seek(std::int32_t handle, TSeekOrigin origin, std::int64_t offset) override;
  bool LockRange(std::int64_t length, std::int64_t offset) override;
  bool UnlockRange(std::int64_t length, std::int64_t offset) override;

 private:
  platform::TOsFile os_file_;
  std::int64_t position_ = 0;
};

}  // namespace gavrix
