/*
 * Keeps a file's bytes in process memory as a list of fixed-size chunks, with a logical size that
 * may be smaller than the allocation. Read and Write take the I/O lock, find the handle through
 * FindHandle and move that handle's own position. SetSize expects its caller to hold that lock
 * already. Range locks use a separate mutex and table, so locking a range never waits for I/O.
 */
#include "engine/files/memory_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/errors.h"

namespace gavrix {

TMemoryFile::TMemoryFile(std::string name, const TFileFlags& flags) : TBaseFile(std::move(name)) {
  flags_ = flags;
  lock_table_.reserve(kInitialLockCapacity);
}

std::int64_t TMemoryFile::CreateFile() {
  std::lock_guard lock(io_lock_);
  // All chunks are freed before the base class's CreateFile runs, so earlier contents cannot
  // reappear.
  chunks_.clear();
  return TBaseFile::CreateFile();
}

void TMemoryFile::SetSize(std::int64_t size) {
  if (size == 0) {
    chunks_.clear();
  } else {
    // Rounds up to whole chunks: a size of 65537 needs 2 chunks. Growing adds chunks and shrinking
    // keeps them; only size 0 frees storage.
    std::size_t needed = std::size_t((size + kChunkSize - 1) / kChunkSize);
    while (chunks_.size() < needed) chunks_.push_back(std::make_unique<TChunk>());
    // Bytes past a shrunken end must read as 0 if the file grows again.
    if (size < size_) {
      std::int64_t end = std::min<std::int64_t>(size_, AllocatedSize());
      for (std::int64_t pos = size; pos < end;) {
        std::int64_t in_chunk = pos % kChunkSize;
        std::int64_t n = std::min(end - pos, kChunkSize - in_chunk);
        // Example: shrinking from 70000 to 100 zeroes bytes 100..65535 in chunk 0, then bytes
        // 65536..69999 in chunk 1.
        std::memset(chunks_[std::size_t(pos / kChunkSize)]->data() + in_chunk, 0, std::size_t(n));
        pos += n;
      }
    }
  }
  size_ = size;
}

std::int64_t TMemoryFile::Read(std::int32_t handle, void* buffer, std::int64_t count) {
  std::lock_guard lock(io_lock_);
  THandle* h = FindHandle(handle);
  if (!h) return -std::int64_t(GAVRIX_OSEBADF);
  // Reading at or past the end, or asking for no bytes, returns 0 rather than an error.
  if (count <= 0 || h->Position >= size_) return 0;
  std::int64_t total = std::min(count, size_ - h->Position);
  auto* out = static_cast<std::byte*>(buffer);
  for (std::int64_t done = 0; done < total;) {
    std::int64_t pos = h->Position + done;
    std::int64_t in_chunk = pos % kChunkSize;
    // Each copy stops at a chunk boundary: from position 65530, a read of 10 copies 6 bytes from
    // chunk 0 and then 4 from chunk 1.
    std::int64_t n = std::min(total - done, kChunkSize - in_chunk);
    std::memcpy(out + done, chunks_[std::size_t(pos / kChunkSize)]->data() + in_chunk, std::size_t(n));
    done += n;
  }
  h->Position += total;
  return total;
}

std::int64_t TMemoryFile::Write(std::int32_t handle, const void* buffer, std::int64_t count) {
  std::lock_guard lock(io_lock_);
  THandle* h = FindHandle(handle);
  if (!h) return -std::int64_t(GAVRIX_OSEBADF);
  if (count < 0) return -std::int64_t(GAVRIX_OSUNKNOWN);
  if (count == 0) {
    // A zero-byte write sets the size to the handle's position, which truncates or extends the
    // file there.
    SetSize(h->Position);
    return 0;
  }
  std::int64_t end = h->Position + count;
  if (end > AllocatedSize()) {
    // make_unique value-initializes each std::array, so new chunks start zeroed.
    try {
      while (AllocatedSize() < end) chunks_.push_back(std::make_unique<TChunk>());
    } catch (const std::bad_alloc&) {
      return -std::int64_t(GAVRIX_OSENOMEM);
    }
  }
  // Writing past the end leaves a gap that reads as 0 (fresh chunks are
  // zeroed; SetSize zeroes bytes given up by truncation).
  const auto* in = static_cast<const std::byte*>(buffer);
  for (std::int64_t done = 0; done < count;) {
    std::int64_t pos = h->Position + done;
    std::int64_t in_chunk = pos % kChunkSize;
    std::int64_t n = std::min(count - done, kChunkSize - in_chunk);
    std::memcpy(chunks_[std::size_t(pos / kChunkSize)]->data() + in_chunk, in + done, std::size_t(n));
    done += n;
  }
  h->Position = end;
  if (end > size_) size_ = end;
  return count;
}

bool TMemoryFile::LockRange(std::int64_t length, std::int64_t offset) {
  if (length <= 0) return false;
  std::lock_guard lock(lock_table_lock_);
  auto it = std::lower_bound(lock_table_.begin(), lock_table_.end(), offset,
                             [](const TLockedRange& r, std::int64_t start) { return r.Start < start; });
  if (it != lock_table_.end() && it->Start == offset) return false;
  // End is inclusive: length 100 at offset 100 covers 100..199. While that range is held, a
  // request at offset 150 finds it as its predecessor and is refused because 199 >= 150.
  std::int64_t end = offset + length - 1;
  if (it != lock_table_.end() && it->Start <= end) return false;
  if (it != lock_table_.begin() && std::prev(it)->End >= offset) return false;
  lock_table_.insert(it, TLockedRange{offset, end, length});
  return true;
}

// The length is ignored: a range is found by its start offset alone, so unlocking needs the exact
// start that was given to LockRange.
bool TMemoryFile::UnlockRange(std::int64_t, std::int64_t offset) {
  std::lock_guard lock(lock_table_lock_);
  auto it = std::lower_bound(lock_table_.begin(), lock_table_.end(), offset,
                             [](const TLockedRange& r, std::int64_t start) { return r.Start < start; });
  if (it == lock_table_.end() || it->Start != offset) return false;
  lock_table_.erase(it);
  return true;
}

std::size_t TMemoryFile::LockedRangeCount() const {
  std::lock_guard lock(lock_table_lock_);
  return lock_table_.size();
}

}  // namespace gavrix
