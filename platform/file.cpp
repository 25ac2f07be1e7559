/*
 * Implements the engine's file operations on POSIX descriptors. Every call returns a non-negative
 * result, or a negated engine error code whose errno is kept per thread for LastFileErrno. Share
 * modes are emulated with an open-file-description lock on byte 0 of the file, and record locks
 * with write locks on other ranges. Such locks belong to the descriptor, so two opens in the same
 * process conflict like two processes, and Close releases all of them at once.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/os_error.h"

namespace gavrix::platform {
namespace {

thread_local int t_last_errno = 0;

// Records errno and returns the negated engine code of its kind.
std::int64_t Fail(int err) noexcept {
  t_last_errno = err;
  return -static_cast<std::int64_t>(EngineCodeOfErrno(err));
}

int SetOfdLock(int fd, short type, std::int64_t offset, std::int64_t length) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required to be 0 for OFD locks
  // Non-blocking: on a conflicting lock it fails at once with EAGAIN or EACCES rather than
  // waiting.
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) noexcept {
  int fd;
  // Retries on signal interruption; O_CLOEXEC keeps the descriptor out of child processes.
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The descriptor of an existing regular file, or -errno. A directory (or
// device) is no table file: access denied, as Windows says.
int OpenRegularFile(const char* path, int flags) noexcept {
  int fd = OpenRetrying(path, flags);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EACCES;
    ::close(fd);
    return -err;
  }
  return fd;
}

}  // namespace

int LastFileErrno() noexcept { return t_last_errno; }

TOsFile::TOsFile(TOsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_only_(other.read_only_) {}

TOsFile& TOsFile::operator=(TOsFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    read_only_ = other.read_only_;
  }
  return *this;
}

std::int64_t TOsFile::Open(const std::string& path, TAccessMode access, TShareMode share, TOsFile& out) {
  const bool read_only = access == TAccessMode::ReadOnly;
  int fd = OpenRegularFile(path.c_str(), read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return Fail(-fd);
  // A write lock needs a descriptor open for writing; a read-only exclusive
  // open can only keep writers and exclusive opens out.
  short type = (share == TShareMode::Exclusive && !read_only) ? F_WRLCK : F_RDLCK;
  // Shared opens take a read lock on byte 0, which an exclusive writer's write lock excludes. Both
  // "busy" errnos are reported as EAGAIN so that callers see one code for a locked file.
  if (SetOfdLock(fd, type, 0, 1) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(err == EAGAIN || err == EACCES ? EAGAIN : err);
  }
  // Assigning a fresh object first closes any file out already held.
  out = TOsFile();
  out.fd_ = fd;
  out.read_only_ = read_only;
  return 0;
}

// Takes no share lock, so it succeeds even while another open holds the file exclusively.
std::int64_t TOsFile::OpenForReading(const std::string& path, TOsFile& out) {
  int fd = OpenRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return Fail(-fd);
  out = TOsFile();
  out.fd_ = fd;
  out.read_only_ = true;
  return 0;
}

std::int64_t TOsFile::CreateTemporary(const std::string& directory, TOsFile& out) {
  const std::string dir = directory.empty() ? "." : directory;
  // An unnamed file in the directory, readable only by its owner, that disappears when the
  // descriptor closes.
  int fd = OpenRetrying(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = dir + "/.gavrix-scratch-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return Fail(errno);
  out = TOsFile();
  out.fd_ = fd;
  out.read_only_ = false;
  return 0;
}

// Opens without truncating: the write lock is taken first, so a file that another open is still
// using is not emptied.
std::int64_t TOsFile::Create(const std::string& path, TOsFile& out) {
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return Fail(errno);
  if (SetOfdLock(fd, F_WRLCK, 0, 1) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(err == EAGAIN || err == EACCES ? EAGAIN : err);
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(err);
  }
  out = TOsFile();
  out.fd_ = fd;
  out.read_only_ = false;
  return 0;
}

// Returns the bytes read; a count below the one asked for means end of file. pread leaves the file
// offset alone, so concurrent reads on one object do not disturb each other.
std::int64_t TOsFile::ReadAt(void* buffer, std::size_t count, std::int64_t offset) const {
  if (fd_ < 0) return Fail(EBADF);
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + std::int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;  // end of file
    done += std::size_t(n);
  }
  return std::int64_t(done);
}

std::int64_t TOsFile::WriteAt(const void* buffer, std::size_t count, std::int64_t offset) const {
  if (fd_ < 0) return Fail(EBADF);
  auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + std::int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // A write that makes no progress is reported as a full disk rather than looping forever.
    if (n == 0) return Fail(ENOSPC);
    done += std::size_t(n);
  }
  return std::int64_t(done);
}

std::int64_t TOsFile::Size() const {
  if (fd_ < 0) return Fail(EBADF);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(errno);
  return st.st_size;
}

std::int64_t TOsFile::Truncate(std::int64_t size) const {
  if (fd_ < 0) return Fail(EBADF);
  int rc;
  do rc = ::ftruncate(fd_, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : Fail(errno);
}

std::int64_t TOsFile::Sync() const {
  if (fd_ < 0) return Fail(EBADF);
  return ::fsync(fd_) == 0 ? 0 : Fail(errno);
}

// Returns 1 when locked, 0 when another open holds an overlapping range (errno recorded but no
// error returned), or a negated error.
std::int64_t TOsFile::TryLockRange(std::int64_t offset, std::int64_t length) const {
  if (fd_ < 0) return Fail(EBADF);
  if (SetOfdLock(fd_, F_WRLCK, offset, length) == 0) return 1;
  if (errno == EAGAIN || errno == EACCES) {
    t_last_errno = errno;
    return 0;
  }
  return Fail(errno);
}

std::int64_t TOsFile::UnlockRange(std::int64_t offset, std::int64_t length) const {
  if (fd_ < 0) return Fail(EBADF);
  return SetOfdLock(fd_, F_UNLCK, offset, length) == 0 ? 0 : Fail(errno);
}

void TOsFile::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the share lock and every range lock of this descriptor
    fd_ = -1;
  }
}

std::int64_t RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Fail(errno);
}

// Flushing the directory itself makes a create, rename or delete in it durable. errno is saved
// before close can change it.
std::int64_t SyncDirectory(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? 0 : Fail(err);
}

std::int64_t DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : Fail(errno); }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True only for a regular file with no write permission bit for owner, group or others, whatever
// the calling user's rights.
bool HasReadOnlyAttribute(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

}  // namespace gavrix::platform
