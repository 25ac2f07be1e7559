// TBaseFile: one file of the process as the engine's file registries hold it.
//
// A registered file is shared by every table, cursor and session of the
// process that opens it; each of them holds an engine handle (numbers start
// at 1 and only grow). Two kinds exist: TPhysicalFile (an OS file, one OS
// descriptor however many handles) and TMemoryFile (process memory, for
// in-memory tables).
//
// Every operation returns a value >= 0 on success or a negated engine error
// code (-11010 for a missing file); callers raise the positive code. Every
// operation takes the file's I/O lock (re-entrant), and callers that seek and
// then read or write hold it across the pair (TEngineFile::TIOLock) so that
// the pair is atomic.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace gavrix {

enum class TSeekOrigin : std::uint8_t {
  FromStart = 0,
  FromCurrent = 1,
  FromEnd = 2,  // position = size - offset
};

// What the opener asks for (requested) and what it got (results).
struct TFileFlags {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;
  bool Hidden = false;
  // A scratch disk file with no name: it is made in the directory of its
  // name, but nothing there ever shows it, and it is gone when its last
  // handle closes or the process ends (a crash leaves nothing behind). The
  // name is only its key in the registry; it cannot be opened again.
  bool Unnamed = false;
  // Results of the first open.
  bool OpenedReadOnly = false;
  bool ReadOnlyAttribute = false;
};

class TBaseFile {
 public:
  explicit TBaseFile(std::string name) : name_(std::move(name)) {}
  virtual ~TBaseFile() = default;
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // Logical size in bytes.
  virtual std::int64_t GetSize();
  // Creates (or recreates, empty) the file and adds a handle.
  virtual std::int64_t CreateFile();
  // Adds a handle; returns its number.
  virtual std::int64_t Open();
  virtual std::int64_t Close(std::int32_t handle);
  virtual std::int64_t Rename(const std::string& new_name);
  virtual std::int64_t Delete();
  // Bytes read at the handle's position (fewer only at the end).
  virtual std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count);
  // Bytes written at the handle's position; a count of 0 truncates the file
  // at the position.
  virtual std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count);
  // Makes written data durable: 0 or a negated code.
  virtual std::int64_t Flush();
  // Returns the new position.
  virtual std::int64_t Seek(std::int32_t handle, TSeekOrigin origin, std::int64_t offset);
  // Non-blocking exclusive lock of [offset, offset + length).
  virtual bool LockRange(std::int64_t length, std::int64_t offset);
  virtual bool UnlockRange(std::int64_t length, std::int64_t offset);

  const std::string& FileName() const noexcept { return name_; }
  std::int32_t OpenCount() const noexcept { return std::int32_t(handles_.size()); }
  TFileFlags& Flags() noexcept { return flags_; }
  const TFileFlags& Flags() const noexcept { return flags_; }
  std::recursive_mutex& IOLock() noexcept { return io_lock_; }

 protected:
  struct THandle {
    std::int32_t Number;
    std::int64_t Position;
  };
  std::int32_t AddHandle();
  // Null when the handle is not open.
  THandle* FindHandle(std::int32_t handle);
  std::int64_t NewPosition(std::int64_t current, TSeekOrigin origin, std::int64_t offset);

  std::string name_;
  TFileFlags flags_;
  std::int64_t size_ = 0;
  std::int32_t last_handle_ = 0;
  std::vector<THandle> handles_;
  std::recursive_mutex io_lock_;
};

}  // namespace gavrix
