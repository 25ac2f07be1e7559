/*
 * Keeps the bookkeeping that every file kind shares: a name, a logical size, and a list of open
 * engine handles, each with its own position. All of it is guarded by the re-entrant I/O lock.
 * Open and CreateFile add a handle with the next number, Close removes it, and Seek moves one
 * handle's position. The base data operations return the count or 0 without touching any data, and
 * derived kinds override them.
 */
#include "engine/files/base_file.h"

#include <algorithm>

#include "engine/core/errors.h"

namespace gavrix {

std::int64_t TBaseFile::GetSize() {
  std::lock_guard lock(io_lock_);
  return size_;
}

std::int64_t TBaseFile::CreateFile() {
  std::lock_guard lock(io_lock_);
  size_ = 0;
  return AddHandle();
}

std::int64_t TBaseFile::Open() {
  std::lock_guard lock(io_lock_);
  return AddHandle();
}

// A number that is not open, including one already closed, gives the negated bad-descriptor code.
std::int64_t TBaseFile::Close(std::int32_t handle) {
  std::lock_guard lock(io_lock_);
  auto it = std::find_if(handles_.begin(), handles_.end(), [&](const THandle& h) { return h.Number == handle; });
  if (it == handles_.end()) return -std::int64_t(GAVRIX_OSEBADF);
  handles_.erase(it);
  return 0;
}

std::int64_t TBaseFile::Rename(const std::string& new_name) {
  std::lock_guard lock(io_lock_);
  name_ = new_name;
  return 0;
}

std::int64_t TBaseFile::Delete() { return 0; }

std::int64_t TBaseFile::Read(std::int32_t, void*, std::int64_t count) { return count; }

std::int64_t TBaseFile::Write(std::int32_t, const void*, std::int64_t count) { return count; }

std::int64_t TBaseFile::Flush() { return 0; }

// When NewPosition refuses the offset, the handle keeps its old position.
std::int64_t TBaseFile::Seek(std::int32_t handle, TSeekOrigin origin, std::int64_t offset) {
  std::lock_guard lock(io_lock_);
  THandle* h = FindHandle(handle);
  if (!h) return -std::int64_t(GAVRIX_OSEBADF);
  std::int64_t pos = NewPosition(h->Position, origin, offset);
  if (pos < 0) return pos;
  h->Position = pos;
  return pos;
}

bool TBaseFile::LockRange(std::int64_t, std::int64_t) { return false; }
bool TBaseFile::UnlockRange(std::int64_t, std::int64_t) { return false; }

// The caller holds io_lock_. Numbers are never reused, because last_handle_ only grows.
std::int32_t TBaseFile::AddHandle() {
  handles_.push_back(THandle{++last_handle_, 0});
  return last_handle_;
}

TBaseFile::THandle* TBaseFile::FindHandle(std::int32_t handle) {
  for (auto& h : handles_)
    if (h.Number == handle) return &h;
  return nullptr;
}

// For example, FromEnd with size 1000 and offset 200 gives 800, and an offset of -10 gives 1010,
// past the end. The GetSize call takes the recursive lock again.
std::int64_t TBaseFile::NewPosition(std::int64_t current, TSeekOrigin origin, std::int64_t offset) {
  std::int64_t pos = 0;
  switch (origin) {
    case TSeekOrigin::FromStart: pos = offset; break;
    case TSeekOrigin::FromCurrent: pos = current + offset; break;
    case TSeekOrigin::FromEnd: {
      std::int64_t size = GetSize();
      if (size < 0) return size;
      pos = size - offset;
      break;
    }
  }
  // A position before the start is refused as an invalid access.
  return pos < 0 ? -std::int64_t(GAVRIX_OSUNKNOWN) : pos;
}

}  // namespace gavrix
