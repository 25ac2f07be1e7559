// TBufferedFile and TBuffer: the per-file cache of fixed-size blocks under
// the data, index and BLOB files.
//
// A file kind (data, index, BLOB) lays its blocks out after a fixed start:
// block n (1-based) occupies BlockSizeOnDisk() bytes from
// DataStart() + (n - 1) * BlockSizeOnDisk(). Each cached block is a TBuffer
// (or a kind's subclass: TRecord, TPage, TBlock) holding BufferSize() bytes.
//
// Structures:
//   buffer list   every cached buffer, found by block number in constant
//                 time (a hash index); its capacity is the cache size. Where
//                 order matters (write runs) the buffers are sorted by number.
//   MRU chain     the same buffers, most recently used first; a lookup
//                 scans only ScanDepth() entries before the hash lookup.
//   dirty queue   modified buffers that were released and wait to be
//                 written.
//
// Invariants:
//   1. A block number appears at most once in the buffer list, and every
//      buffer of the list is in the chain and vice versa.
//   2. A pinned buffer is neither chosen as a victim, nor trimmed, nor
//      written (a pinned buffer inside a write run is corruption).
//   3. A modified buffer is never chosen as a victim; when no clean victim
//      exists the capacity grows by GrowBy() (an exclusive file outside a
//      transaction first writes the dirty buffers of the chain's colder
//      half), so the cache exceeds its settings only while everything is
//      modified or pinned.
//   4. Queued implies modified, except inside a write of runs. Every entry
//      of the dirty queue is queued (so it is a live buffer).
//
// Reads: one read call per read-ahead window (a forward window never runs
// past the last block, a backward one never before block 1, and neither
// reaches into blocks already cached). Writes: one write call per run of
// consecutive dirty blocks.
//
// A buffered file and its buffers belong to one table object and are used
// under the table's locking; the cache itself takes only the file's I/O
// lock, across the seek and read of a window or the seek and write of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/files/buffer_table.h"
#include "engine/files/engine_file.h"
#include "engine/files/table_context.h"

namespace gavrix {

class TBufferedFile;

enum class TScanDirection : std::uint8_t { None = 0, Forward = 1, Backward = 2 };

// A cursor's estimate of how many consecutive blocks it will visit next in
// a direction (index order, filter bitmap).
class TReadAheadHint {
 public:
  virtual ~TReadAheadHint() = default;
  virtual std::int32_t ConsecutiveBlocks(TScanDirection direction) const = 0;
};

class TBuffer {
 public:
  explicit TBuffer(TBufferedFile& owner);
  // A kind that keeps its block in a structure of its own (and overrides
  // Clear, LoadFrom and StoreTo) allocates no data area: Data() is null and
  // DataSize() 0.
  struct TNoDataArea {};
  TBuffer(TBufferedFile& owner, TNoDataArea);
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Flags, number and data of another buffer of the same file kind.
  virtual void CopyFrom(const TBuffer& other);
  // Copies bytes in from the start and marks the buffer modified.
  virtual void SetData(std::span<const std::uint8_t> bytes);
  virtual void GetData(std::span<std::uint8_t> out) const;
  // Zero data; clears the modified, queued and skip-next-load flags.
  virtual void Clear();
  // From a block slot of the read area (BlockSizeOnDisk bytes).
  virtual void LoadFrom(const std::uint8_t* slot);
  // To a block slot of the write area; clears modified and queued.
  virtual void StoreTo(std::uint8_t* slot);
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(std::span<const std::uint8_t> bytes) const;

  TBufferedFile& Owner() const noexcept { return owner_; }
  std::int64_t BlockNumber() const noexcept { return number_; }
  std::uint8_t* Data() noexcept { return data_.get(); }
  const std::uint8_t* Data() const noexcept { return data_.get(); }
  std::int32_t DataSize() const noexcept { return data_size_; }
  std::span<std::uint8_t> Bytes() noexcept { return {data_.get(), std::size_t(data_size_)}; }
  std::span<const std::uint8_t> Bytes() const noexcept { return {data_.get(), std::size_t(data_size_)}; }
  bool Modified() const noexcept { return modified_; }
  // Callers that change Data() directly mark the buffer modified.
  void MarkModified() noexcept { modified_ = true; }
  bool Queued() const noexcept { return queued_; }
  bool SkipNextLoad() const noexcept { return skip_next_load_; }
  std::int32_t PinCount() const noexcept { return pin_count_; }

 protected:
  // Copies the slot's bytes without any transformation (kinds that decrypt
  // or encrypt call these and transform in place).
  void CopyIn(const std::uint8_t* slot);
  void CopyOut(std::uint8_t* slot) const;

 private:
  friend class TBufferedFile;
  TBufferedFile& owner_;
  bool modified_ = false;
  bool queued_ = false;
  bool skip_next_load_ = false;
  std::int32_t pin_count_ = 0;
  std::int64_t number_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  std::int32_t data_size_;
  std::int32_t block_size_;
  TBuffer* prev_ = nullptr;  // towards the most recently used end
  TBuffer* next_ = nullptr;
};

// A pinned buffer; unpins (ReleaseBuffer) when it goes. Empty = "restart":
// another process changed the table and the caches were dropped.
class TBufferHandle {
 public:
  TBufferHandle() = default;
  TBufferHandle(TBufferedFile* file, TBuffer* buffer) noexcept : file_(file), buffer_(buffer) {}
  TBufferHandle(TBufferHandle&& other) noexcept;
  TBufferHandle& operator=(TBufferHandle&& other) noexcept;
  TBufferHandle(const TBufferHandle&) = delete;
  TBufferHandle& operator=(const TBufferHandle&) = delete;
  ~TBufferHandle() { Release(); }

  explicit operator bool() const noexcept { return buffer_ != nullptr; }
  bool Restart() const noexcept { return buffer_ == nullptr; }
  TBuffer* get() const noexcept { return buffer_; }
  // Gives up the handle without unpinning: the caller releases the pin
  // later through TBufferedFile::ReleaseBuffer.
  TBuffer* Detach() noexcept {
    file_ = nullptr;
    return std::exchange(buffer_, nullptr);
  }
  TBuffer* operator->() const noexcept { return buffer_; }
  TBuffer& operator*() const noexcept { return *buffer_; }
  void Release() noexcept;

 private:
  TBufferedFile* file_ = nullptr;
  TBuffer* buffer_ = nullptr;
};

struct TCacheStatistics {
  std::int64_t Requests = 0;    // GetBuffer calls
  std::int64_t BlockReads = 0;  // ReadBlocks calls (cache misses)
  std::int64_t ReadCalls = 0;   // read calls to the file
  std::int64_t BytesRead = 0;
  std::int64_t WriteRuns = 0;   // write calls to the file (one per run)
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(std::string file_name, bool in_memory, TTableContext& table,
                TFileRegistry& registry = FileRegistry());
  ~TBufferedFile() override;

  // --- What each file kind supplies ------------------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  // Raises the kind's corruption error (8962, 8965, 8963).
  [[noreturn]] virtual void RaiseCorrupt() = 0;
  // Raises when one more block would exceed the engine's limits.
  virtual void CheckFull() = 0;
  // Advances the header's block count (and marks the header changed).
  virtual void IncrementCount() = 0;
  virtual std::int32_t InitialCapacity() const = 0;
  virtual std::int32_t ReleaseThreshold() const = 0;
  virtual std::int32_t BlockSizeOnDisk() const = 0;
  virtual std::int32_t BufferSize() const = 0;
  virtual std::int64_t DataStart() const = 0;
  virtual std::int64_t BlockCount() const = 0;
  virtual std::uint32_t ChangeCounter() const = 0;
  virtual std::int32_t ScanDepth() const = 0;
  virtual std::int32_t GrowBy() const = 0;
  // Blocks to read at once; default: the cursor's estimate (the release
  // threshold without a cursor), at most the release threshold.
  virtual std::int32_t ReadAheadCount(const TReadAheadHint* cursor, TScanDirection direction);
  virtual void ResetStatistics();
  virtual void ReadHeader() = 0;
  // Writes the header when forced or changed; answers whether it wrote.
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  // Truncates the file at DataStart() and drops the cached blocks.
  virtual void Empty();
  // Re-reads the header; answers whether another writer changed it.
  virtual bool HeaderChanged() = 0;
  // Writes the kind's descriptors when they changed; answers whether it
  // wrote. Kinds without descriptors write nothing.
  virtual bool WriteDescriptors() { return false; }
  // Changes that may reach the disk only after the table's other files
  // were written (a BLOB file frees the chains that records stopped naming
  // only once those records are on disk). The table flush applies them to
  // the cache after writing the data file and writes this file again;
  // answers whether there were any. DropBuffers forgets them.
  virtual bool ApplyDeferredChanges() { return false; }
  virtual void ForgetDeferredChanges() noexcept {}
  // The header state an undo puts back (counts, chain heads, deferred
  // changes); kinds without one keep nothing.
  virtual void SaveUndoState(std::vector<std::uint8_t>& state) const { state.clear(); }
  virtual void RestoreUndoState(std::span<const std::uint8_t> state) { (void)state; }

  // --- The cache ---------------------------------------------------------------
  // The pinned buffer of block n, or an empty handle ("restart").
  TBufferHandle GetBuffer(const TReadAheadHint* cursor, bool read_ahead, TScanDirection direction,
                          std::int64_t n);
  // Unpins; a modified buffer not yet queued joins the dirty queue.
  void ReleaseBuffer(TBuffer& buffer) noexcept;
  // Writes the dirty queue in runs; answers whether anything was written.
  bool WriteDirtyBuffers();
  // Writes the queued buffers of the chain's colder half (all of them when
  // that half holds none), so that a full exclusive cache gets clean
  // victims without rewriting its hot pages.
  bool WriteColdBuffers();
  // Whether any cached buffer holds changes not yet written.
  bool HasDirtyBuffers() const noexcept;
  void DropBuffers();
  void TrimBuffers();

  // --- Undo of one record operation (exclusive files) ----------------------------
  // Between BeginUndo and EndUndo the cache keeps, for each block it hands
  // out that existed at BeginUndo, the block as it was at that first touch,
  // pinned, so that it is neither written nor evicted until the operation
  // ends; and it keeps the header state as it was. Undo puts both back,
  // forgets the blocks added since and cuts them off the file when the
  // cache already wrote them: once the cache is written the file reads as
  // before the operation. Blocks added are free to be written meanwhile:
  // nothing past the old block count is read again.
  void BeginUndo();
  void EndUndo() noexcept;
  void Undo() noexcept;
  bool UndoActive() const noexcept { return undo_.Active; }

  // capacity = max(1, min(size_setting / (buffer_size + overhead), count_setting))
  static std::int32_t CacheCapacity(std::int64_t size_setting, std::int64_t count_setting,
                                    std::int32_t buffer_size, std::int32_t overhead);

  TTableContext& Table() const noexcept { return table_; }
  const TCacheStatistics& Statistics() const noexcept { return stats_; }
  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t ReleaseThresholdValue() const noexcept { return release_threshold_; }
  std::size_t BufferCount() const noexcept { return buffers_.size(); }
  std::size_t DirtyQueueLength() const noexcept { return dirty_.size(); }
  // The cached buffer of block n, or null (no pin, no statistics).
  TBuffer* CachedBuffer(std::int64_t n) const;
  // Debug check of the invariants above.
  void Check() const;

 private:
  void EnsureCapacity();
  void Insert(std::unique_ptr<TBuffer> buffer);
  // Takes buffer b out of the list (it stays in the chain).
  std::unique_ptr<TBuffer> Remove(TBuffer* b);
  void LinkFront(TBuffer* b) noexcept;
  void Unlink(TBuffer* b) noexcept;
  void MoveToFront(TBuffer* b) noexcept;
  TBuffer* FindVictim() const noexcept;
  // GetBuffer step 8: a buffer out of the buffer list, at the chain's front.
  std::unique_ptr<TBuffer> ObtainBuffer();
  void ReadBlocks(std::int64_t n, std::int32_t k, TScanDirection direction);
  // Sorts `list` by block number and writes it in runs of consecutive
  // blocks; `written` counts the entries of the runs on disk so far.
  void WriteRuns(std::vector<TBuffer*>& list, std::size_t& written);
  void FreeBuffer(TBuffer* b) noexcept;
  // The first touch of block n (existing at BeginUndo) during an undo scope.
  void KeepUndoImage(TBuffer& b);

  TTableContext& table_;
  TBufferTable buffers_;
  TBuffer* head_ = nullptr;  // most recently used
  TBuffer* tail_ = nullptr;
  std::vector<TBuffer*> dirty_;  // exactly the queued buffers, except pinned ones of an exclusive file
  std::vector<TBuffer*> cold_;
  std::vector<std::uint8_t> read_area_;
  std::vector<std::uint8_t> write_area_;
  std::int64_t read_window_offset_ = 0;
  std::int64_t read_window_length_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t release_threshold_ = 1;
  TCacheStatistics stats_;
  struct TUndoScope {
    bool Active = false;
    std::int64_t BlockCount = 0;
    std::vector<std::uint8_t> Header;
    std::vector<std::pair<std::int64_t, std::unique_ptr<TBuffer>>> Images;
  } undo_;
};

}  // namespace gavrix
