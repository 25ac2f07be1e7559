// The operating-system file shim: the only place that speaks POSIX files.
//
// Every operation returns a result >= 0 on success or the negated engine code
// of the failure kind (-11010 for a missing file, see os_error.h); the errno
// of the last failure of the calling thread is kept in LastFileErrno() so
// that the engine can record it as the error's OS code.
//
// Thread-safety: a TOsFile may be used from several threads at once for
// ReadAt/WriteAt/Size/Sync/TryLockRange/UnlockRange (positional calls keep no
// shared position); Close and moving must not race with other calls.
//
// Share modes: Windows-style sharing is emulated with an open-file-description
// lock (F_OFD_SETLK) on byte 0. A shared open holds a read lock there, an
// exclusive open a write lock; both are non-blocking, so an exclusive open
// fails with -11013 while any other process holds the file open, and a shared
// open fails while another process holds it exclusively. Byte 0 lies far
// below every lock range the engine uses.
//
// Byte-range locks: TryLockRange takes an OFD write lock, never blocking, at
// any 64-bit offset (also beyond the end of file). OFD locks belong to the
// open file description, not to the process: they do not conflict with other
// locks taken through the same descriptor, do not vanish when some other
// descriptor of the same file is closed, and are released when the
// descriptor closes or the process dies. Callers that need to keep sessions
// of one process apart keep their own in-process lock table on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gavrix::platform {

// errno of the calling thread's last failed shim call (0 after success is
// not guaranteed: read it only right after a failure).
int LastFileErrno() noexcept;

enum class TShareMode : std::uint8_t { Shared, Exclusive };
enum class TAccessMode : std::uint8_t { ReadWrite, ReadOnly };

// A move-only owner of one open file descriptor and its share lock.
class TOsFile {
 public:
  TOsFile() = default;
  ~TOsFile() { Close(); }
  TOsFile(TOsFile&& other) noexcept;
  TOsFile& operator=(TOsFile&& other) noexcept;
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;

  // Opens an existing file. Fails with -11013 when the share lock conflicts
  // with another open of the file.
  static std::int64_t Open(const std::string& path, TAccessMode access, TShareMode share, TOsFile& out);
  // Opens an existing regular file read-only and takes no share lock: for
  // files of other programs (source tables), which are only ever read.
  static std::int64_t OpenForReading(const std::string& path, TOsFile& out);
  // Creates the file or truncates an existing one, opened for reading and
  // writing with no sharing. The truncation happens only after the
  // exclusive share lock is held, so a file another process has open is
  // never cut.
  static std::int64_t Create(const std::string& path, TOsFile& out);
  // Creates a file with no name in `directory`, for scratch data: readable
  // and writable by this process alone, gone when closed or when the
  // process dies, whatever the way.
  static std::int64_t CreateTemporary(const std::string& directory, TOsFile& out);

  bool IsOpen() const noexcept { return fd_ >= 0; }
  bool ReadOnly() const noexcept { return read_only_; }

  // Reads up to count bytes at offset; returns the number read (short only
  // at the end of file).
  std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset) const;
  // Writes count bytes at offset; returns count, or a negated code (ENOSPC
  // and other failures) after which part of the range may be written.
  std::int64_t WriteAt(const void* buffer, std::size_t count, std::int64_t offset) const;
  std::int64_t Size() const;
  std::int64_t Truncate(std::int64_t size) const;
  std::int64_t Sync() const;
  // 1 = locked, 0 = held by someone else, < 0 = failure. The range is
  // [offset, offset + length).
  std::int64_t TryLockRange(std::int64_t offset, std::int64_t length) const;
  std::int64_t UnlockRange(std::int64_t offset, std::int64_t length) const;

  void Close() noexcept;

 private:
  int fd_ = -1;
  bool read_only_ = false;
};

std::int64_t RenameFile(const std::string& from, const std::string& to);
std::int64_t DeleteFile(const std::string& path);
// Makes the directory's entries durable (names created, renamed or deleted
// in it): fsync of the directory.
std::int64_t SyncDirectory(const std::string& path);
// True only for an existing regular file (not a directory).
bool IsRegularFile(const std::string& path);
// The Windows read-only attribute: a regular file without any write
// permission bit.
bool HasReadOnlyAttribute(const std::string& path);

}  // namespace gavrix::platform
