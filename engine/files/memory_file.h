// TMemoryFile: a file kept in process memory, for in-memory tables.
//
// Storage is a list of 65536-byte chunks; the allocated size is always 0 or
// a multiple of 65536. A write ending beyond the allocation rounds the new
// end up to a chunk boundary and allocates the missing chunks; the
// allocation shrinks only when the file is truncated to 0 (all chunks
// freed). Each handle keeps its own position.
//
// Range locks live in the file's own lock table, sorted by start offset and
// guarded by its own lock: a range is refused when one with the same start
// exists or when it overlaps its neighbours in start order.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/files/base_file.h"

namespace gavrix {

class TMemoryFile : public TBaseFile {
 public:
  static constexpr std::int64_t kChunkSize = 65536;
  static constexpr std::size_t kInitialLockCapacity = 8192;

  struct TLockedRange {
    std::int64_t Start;
    std::int64_t End;  // inclusive
    std::int64_t Length;
  };

  TMemoryFile(std::string name, const TFileFlags& flags);
  ~TMemoryFile() override = default;

  std::int64_t CreateFile() override;
  std::int64_t Read(std::int32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::int32_t handle, const void* buffer, std::int64_t count) override;
  bool LockRange(std::int64_t length, std::int64_t offset) override;
  bool UnlockRange(std::int64_t length, std::int64_t offset) override;

  std::int64_t AllocatedSize() const noexcept { return std::int64_t(chunks_.size()) * kChunkSize; }
  std::size_t LockedRangeCount() const;

 private:
  using TChunk = std::array<std::byte, kChunkSize>;
  void SetSize(std::int64_t size);

  std::vector<std::unique_ptr<TChunk>> chunks_;
  mutable std::mutex lock_table_lock_;
  std::vector<TLockedRange> lock_table_;
};

}  // namespace gavrix
