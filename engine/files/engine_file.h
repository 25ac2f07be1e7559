// TEngineFile: one table's handle on one of its files.
//
// It names the file, remembers how it was opened, and turns the negated
// codes of the registry and of TBaseFile into raised engine errors that name
// the file (data, index and BLOB files name their table instead, through
// GetFileName).
//
// States: closed --Open/CreateFile--> open --Close--> closed.
// The object starts closed; Close of a closed file does nothing; the
// destructor closes an open file without raising.
//
// Positioned I/O: Seek and the following Read or Write are one atomic pair
// only while the caller holds the base file's I/O lock (TIOLock); ReadAt and
// WriteAt do exactly that.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/files/base_file.h"
#include "engine/files/file_registry.h"

namespace gavrix {

class TEngineFile {
 public:
  TEngineFile(std::string file_name, bool in_memory, TFileRegistry& registry = FileRegistry());
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name errors carry as the table name.
  virtual std::string GetFileName() const { return file_name_; }
  virtual void Open();
  virtual void Close();
  virtual void CreateFile();
  virtual void Delete();
  virtual void Rename(const std::string& new_name);
  // Reads count bytes at the current position; raises 9217 when the file is
  // not open or fewer bytes arrive and allow_short is false. Returns the
  // number read.
  virtual std::int64_t Read(void* buffer, std::int64_t count, bool allow_short = false);
  // A length byte and that many bytes.
  virtual std::string ReadString();
  // Raises 9218 unless all count bytes are written.
  virtual void Write(const void* buffer, std::int64_t count);
  // OS flush; a failure is raised as 9218 (written data may not be durable).
  virtual void Flush();

  std::int64_t Seek(TSeekOrigin origin, std::int64_t offset);
  // Seeks to the end and back to the position it had.
  std::int64_t GetFileSize();
  // At most 255 characters.
  void WriteString(std::string_view text);
  // lock = true locks, false unlocks; answers success, never raises.
  bool LockRange(bool lock, std::int64_t length, std::int64_t offset);
  bool Exists() const;
  void LockIO() { base_->IOLock().lock(); }
  void UnlockIO() { base_->IOLock().unlock(); }

  // Seek and read or write as one atomic pair under the I/O lock.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::int64_t count, bool allow_short = false);
  void WriteAt(std::int64_t offset, const void* buffer, std::int64_t count);
  // Truncates the file at offset.
  void Truncate(std::int64_t offset);

  // Holds the file's I/O lock for a scope.
  class TIOLock {
   public:
    explicit TIOLock(TEngineFile& file) : lock_(file.base_->IOLock()) {}

   private:
    std::lock_guard<std::recursive_mutex> lock_;
  };

  const std::string& FileName() const noexcept { return file_name_; }
  bool InMemory() const noexcept { return in_memory_; }
  bool IsOpen() const noexcept { return open_; }
  bool Exclusive() const noexcept { return flags_.Exclusive; }
  void SetExclusive(bool on) noexcept { flags_.Exclusive = on; }
  // In: open read-only; out (after Open): opened read-only.
  bool ReadOnly() const noexcept { return flags_.ReadOnly || flags_.OpenedReadOnly; }
  void SetReadOnly(bool on) noexcept { flags_.ReadOnly = on; }
  bool ReadOnlyAttribute() const noexcept { return flags_.ReadOnlyAttribute; }
  void SetTemporary(bool on) noexcept { flags_.Temporary = on; }
  void SetHidden(bool on) noexcept { flags_.Hidden = on; }
  // Before CreateFile: a scratch file with no name on disk (TFileFlags).
  void SetUnnamed(bool on) noexcept { flags_.Unnamed = on; }
  TBaseFile* BaseFile() const noexcept { return base_; }

 protected:
  [[noreturn]] void Raise(std::uint16_t code) const;
  // Raises the positive code of a negative result.
  std::int64_t Check(std::int64_t result) const;

 private:
  TFileRegistry& registry_;
  bool in_memory_;
  std::string file_name_;
  TBaseFile* base_ = nullptr;
  std::int32_t handle_ = 0;
  bool open_ = false;
  TFileFlags flags_;
};

}  // namespace gavrix
