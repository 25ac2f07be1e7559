/*
 * Caches a file's fixed-size blocks in buffers that sit in two structures at once: the hash table,
 * keyed by block number, and an LRU chain whose head is the most recently used. GetBuffer pins a
 * buffer and returns a handle. On a miss it reads a window of neighbouring blocks and can reuse
 * clean, unpinned buffers from the tail. Releasing a pin queues a modified buffer in dirty_.
 * WriteDirtyBuffers and WriteColdBuffers write that queue as runs of consecutive blocks. An undo
 * scope keeps images of touched blocks so that one record operation can be rolled back.
 */
#include "engine/files/buffered_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "engine/core/errors.h"

namespace gavrix {

// --- TBuffer -----------------------------------------------------------------

TBuffer::TBuffer(TBufferedFile& owner)
    : owner_(owner),
      data_(new std::uint8_t[std::size_t(owner.BufferSize())]()),
      data_size_(owner.BufferSize()),
      block_size_(owner.BlockSizeOnDisk()) {}

// A buffer without a data area has data_size_ 0 and a null data_. Every copy, clear and compare
// below checks for that.
TBuffer::TBuffer(TBufferedFile& owner, TNoDataArea)
    : owner_(owner), data_size_(0), block_size_(owner.BlockSizeOnDisk()) {}

// Copies the flags, number and bytes, but not pin_count_ or the chain links. A restored image
// therefore leaves the live buffer's pins and position unchanged.
void TBuffer::CopyFrom(const TBuffer& other) {
  modified_ = other.modified_;
  queued_ = other.queued_;
  skip_next_load_ = other.skip_next_load_;
  number_ = other.number_;
  if (std::size_t n = std::size_t(std::min(data_size_, other.data_size_)); n > 0)
    std::memcpy(data_.get(), other.data_.get(), n);
}

// Copies at most data_size_ bytes and leaves any tail unchanged. The buffer is marked modified
// even when nothing was copied.
void TBuffer::SetData(std::span<const std::uint8_t> bytes) {
  if (std::size_t n = std::min(bytes.size(), std::size_t(data_size_)); n > 0) std::memcpy(data_.get(), bytes.data(), n);
  modified_ = true;
}

void TBuffer::GetData(std::span<std::uint8_t> out) const {
  if (std::size_t n = std::min(out.size(), std::size_t(data_size_)); n > 0) std::memcpy(out.data(), data_.get(), n);
}

void TBuffer::Clear() {
  if (data_size_ > 0) std::memset(data_.get(), 0, std::size_t(data_size_));
  modified_ = queued_ = skip_next_load_ = false;
}

void TBuffer::CopyIn(const std::uint8_t* slot) {
  if (data_size_ > 0) std::memcpy(data_.get(), slot, std::size_t(std::min(data_size_, block_size_)));
}

// A data area shorter than the block is zero-filled to the full block. With 100 data bytes and a
// 128-byte block, 28 zeros follow.
void TBuffer::CopyOut(std::uint8_t* slot) const {
  std::size_t n = std::size_t(std::min(data_size_, block_size_));
  if (n > 0) std::memcpy(slot, data_.get(), n);
  if (std::size_t(block_size_) > n) std::memset(slot + n, 0, std::size_t(block_size_) - n);
}

void TBuffer::LoadFrom(const std::uint8_t* slot) { CopyIn(slot); }

// Clears modified_ and queued_ before the write is known to succeed, so WriteRuns sets them again
// if the write fails.
void TBuffer::StoreTo(std::uint8_t* slot) {
  if (data_) CopyOut(slot);  // a kind without a data area writes the whole block itself
  modified_ = queued_ = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return number_ == other.number_ && SameData(other.Bytes());
}

// The sizes must match exactly, so a shorter prefix never counts as the same data.
bool TBuffer::SameData(std::span<const std::uint8_t> bytes) const {
  return bytes.size() == std::size_t(data_size_) &&
         (bytes.empty() || std::memcmp(bytes.data(), data_.get(), bytes.size()) == 0);
}

// --- TBufferHandle -----------------------------------------------------------

TBufferHandle::TBufferHandle(TBufferHandle&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)) {}

// Gives up this handle's own pin before taking over the other handle's pin.
TBufferHandle& TBufferHandle::operator=(TBufferHandle&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

// Leaves the handle empty, so a second call does nothing.
void TBufferHandle::Release() noexcept {
  if (buffer_) file_->ReleaseBuffer(*buffer_);
  buffer_ = nullptr;
  file_ = nullptr;
}

// --- TBufferedFile -----------------------------------------------------------

TBufferedFile::TBufferedFile(std::string file_name, bool in_memory, TTableContext& table,
                             TFileRegistry& registry)
    : TEngineFile(std::move(file_name), in_memory, registry), table_(table) {}

TBufferedFile::~TBufferedFile() = default;

// Example: a size setting of 1,000,000 with 4096-byte buffers and an overhead of 64 gives 1000000
// / 4160 = 240. A count setting of 500 then leaves 240. The result is never below 1.
std::int32_t TBufferedFile::CacheCapacity(std::int64_t size_setting, std::int64_t count_setting,
                                          std::int32_t buffer_size, std::int32_t overhead) {
  std::int64_t by_size = size_setting / std::max<std::int64_t>(1, std::int64_t(buffer_size) + overhead);
  return std::int32_t(std::max<std::int64_t>(1, std::min(by_size, count_setting)));
}

// Example: with release_threshold_ 8, a cursor reporting 20 blocks gives 8 and one reporting 0
// gives 1. Without a cursor the threshold itself is used.
std::int32_t TBufferedFile::ReadAheadCount(const TReadAheadHint* cursor, TScanDirection direction) {
  std::int32_t k = cursor ? cursor->ConsecutiveBlocks(direction) : release_threshold_;
  return std::clamp(k, 1, std::max(1, release_threshold_));
}

void TBufferedFile::ResetStatistics() {
  stats_ = {};
  capacity_ = InitialCapacity();
  release_threshold_ = ReleaseThreshold();
}

// capacity_ 0 means the cache limits were never set, so they are set on first use.
void TBufferedFile::EnsureCapacity() {
  if (capacity_ == 0) {
    capacity_ = InitialCapacity();
    release_threshold_ = ReleaseThreshold();
  }
}

// Keeps only the data before DataStart(). The buffers must be unpinned, because DropBuffers
// asserts that.
void TBufferedFile::Empty() {
  DropBuffers();
  Truncate(DataStart());
  if (table_.ForceBufferFlush()) Flush();
  table_.MarkModified();
}

TBuffer* TBufferedFile::CachedBuffer(std::int64_t n) const { return buffers_.Find(n); }

// The buffer's number_ must already be set, since it becomes the table key.
void TBufferedFile::Insert(std::unique_ptr<TBuffer> buffer) {
  const std::int64_t n = buffer->number_;
  buffers_.Insert(n, std::move(buffer));
}

// Only the table entry goes. The caller still has to handle the chain links.
std::unique_ptr<TBuffer> TBufferedFile::Remove(TBuffer* b) {
  std::unique_ptr<TBuffer> owned = buffers_.Remove(b->number_);
  assert(owned.get() == b);
  return owned;
}

void TBufferedFile::LinkFront(TBuffer* b) noexcept {
  b->prev_ = nullptr;
  b->next_ = head_;
  if (head_) head_->prev_ = b;
  head_ = b;
  if (!tail_) tail_ = b;
}

void TBufferedFile::Unlink(TBuffer* b) noexcept {
  if (b->prev_) b->prev_->next_ = b->next_;
  else head_ = b->next_;
  if (b->next_) b->next_->prev_ = b->prev_;
  else tail_ = b->prev_;
  b->prev_ = b->next_ = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* b) noexcept {
  if (head_ == b) return;
  Unlink(b);
  LinkFront(b);
}

// Scans from the least recently used end and skips buffers that are modified or pinned.
TBuffer* TBufferedFile::FindVictim() const noexcept {
  for (TBuffer* b = tail_; b; b = b->prev_)
    if (!b->modified_ && b->pin_count_ == 0) return b;
  return nullptr;
}

// Returns a buffer that is already linked at the front of the chain but is not in the table. The
// caller must Insert it or Unlink it.
std::unique_ptr<TBuffer> TBufferedFile::ObtainBuffer() {
  if (std::int64_t(buffers_.size()) >= capacity_) {
    TBuffer* victim = FindVictim();
    // Inside a transaction nothing is written before the commit.
    if (!victim && Exclusive() && !table_.InTransaction()) {
      WriteColdBuffers();
      victim = FindVictim();
    }
    // A shared file keeps room for the dirty buffers it cannot write yet.
    if (victim && !Exclusive() &&
        !(std::int64_t(dirty_.size()) + release_threshold_ < std::int64_t(buffers_.size())))
      victim = nullptr;
    // Example of the shared-file check above: with 100 buffers, 10 dirty and a threshold of 8, 18
    // < 100, so the victim is reused. With 95 dirty, the cache grows instead.
    if (victim) {
      std::unique_ptr<TBuffer> buffer = Remove(victim);
      MoveToFront(buffer.get());
      buffer->Clear();
      buffer->number_ = 0;
      return buffer;
    }
    // With no usable victim, the limit rises, so the cache can outgrow its initial capacity.
    capacity_ += GrowBy();
  }
  std::unique_ptr<TBuffer> buffer = NewBuffer();
  LinkFront(buffer.get());
  return buffer;
}

// n runs from 1 to BlockCount() + 1, and the last value appends a block. The handle holds one pin.
// An empty handle means a change check fired before any read.
TBufferHandle TBufferedFile::GetBuffer(const TReadAheadHint* cursor, bool read_ahead, TScanDirection direction,
                                       std::int64_t n) {
  EnsureCapacity();
  std::int64_t count = BlockCount();
  if (n <= 0 || n > count + 1 || BlockSizeOnDisk() <= 0) RaiseCorrupt();
  ++stats_.Requests;

  TBuffer* found = nullptr;
  if (n == count + 1) {
    // A new block at the end of the file.
    CheckFull();
    // Any stale image of a pinned block would be in use through some handle, so that counts as
    // corruption.
    if (TBuffer* stale = CachedBuffer(n)) {
      // Left over from a block count that went back (never on disk).
      if (stale->pin_count_ > 0) RaiseCorrupt();
      if (stale->queued_) std::erase(dirty_, stale);
      stale->Clear();
      MoveToFront(stale);
      found = stale;
    } else {
      std::unique_ptr<TBuffer> buffer = ObtainBuffer();
      buffer->Clear();
      buffer->number_ = n;
      found = buffer.get();
      Insert(std::move(buffer));
    }
    // The count grows only once the block's buffer is in place.
    IncrementCount();
    ++found->pin_count_;
    return TBufferHandle(this, found);
  }

  // The first ScanDepth() buffers at the head of the chain are checked before the hash table.
  std::int32_t depth = ScanDepth();
  for (TBuffer* b = head_; b && depth > 0; b = b->next_, --depth)
    if (b->number_ == n) {
      found = b;
      break;
    }
  if (!found) found = CachedBuffer(n);
  if (!found) {
    if (!table_.StrictChangeDetection() && table_.CheckForChanges()) return TBufferHandle();
    // A read-ahead window is used only when asked for and when a scan direction is known.
    // Otherwise a single block is read.
    std::int32_t k = (read_ahead && direction != TScanDirection::None) ? ReadAheadCount(cursor, direction) : 1;
    ReadBlocks(n, k, direction);
    found = CachedBuffer(n);
    if (!found) RaiseCorrupt();
  }
  MoveToFront(found);
  ++found->pin_count_;
  // While a scope is active, each block that existed at BeginUndo gets an image on first touch.
  // Blocks added later are dropped by Undo instead.
  if (undo_.Active && n <= undo_.BlockCount) KeepUndoImage(*found);
  return TBufferHandle(this, found);
}

// --- Undo of one record operation -------------------------------------------------

void TBufferedFile::BeginUndo() {
  // Ending an earlier scope keeps its changes and releases its pins before the new header state
  // and block count are recorded.
  EndUndo();
  SaveUndoState(undo_.Header);
  undo_.BlockCount = BlockCount();
  undo_.Active = true;
}

// Keeps at most one image per block, so the image holds the contents from the first touch in the
// scope.
void TBufferedFile::KeepUndoImage(TBuffer& b) {
  for (auto it = undo_.Images.rbegin(); it != undo_.Images.rend(); ++it)
    if (it->first == b.number_) return;
  std::unique_ptr<TBuffer> image = NewBuffer();
  image->CopyFrom(b);
  undo_.Images.emplace_back(b.number_, std::move(image));
  ++b.pin_count_;  // the scope's own pin: not written, not evicted
}

// Keeps the changes: it only drops the images and the extra pins that KeepUndoImage took.
void TBufferedFile::EndUndo() noexcept {
  if (!undo_.Active) return;
  undo_.Active = false;
  for (auto& [n, image] : undo_.Images)
    if (TBuffer* b = CachedBuffer(n)) ReleaseBuffer(*b);
  undo_.Images.clear();
}

// Puts back each imaged block and the saved header, then discards blocks added during the scope.
void TBufferedFile::Undo() noexcept {
  if (!undo_.Active) return;
  undo_.Active = false;
  // The kept blocks were pinned throughout: nothing wrote them, and a block
  // clean at its first touch still matches the file.
  for (auto& [n, image] : undo_.Images) {
    TBuffer* b = CachedBuffer(n);
    if (!b) continue;
    // Whether the live buffer is in dirty_ depends on the live buffer, not on the image, so that
    // flag is kept.
    const bool queued = b->queued_;
    b->CopyFrom(*image);
    b->queued_ = queued;
    if (b->pin_count_ > 0) --b->pin_count_;
    // Keeps dirty_ consistent with modified_. A restored modified block that is unpinned joins the
    // queue, and a restored clean block leaves it.
    if (b->modified_ && !b->queued_ && b->pin_count_ == 0) {
      b->queued_ = true;
      dirty_.push_back(b);
    } else if (!b->modified_ && b->queued_) {
      b->queued_ = false;
      std::erase(dirty_, b);
    }
  }
  undo_.Images.clear();
  // Errors are swallowed because Undo is noexcept. A failed restore leaves the header as it is.
  try {
    RestoreUndoState(undo_.Header);
  } catch (...) {
  }
  // Blocks added since BeginUndo: out of the cache, and off the file if the
  // cache wrote any (a later reader must not take them for records).
  std::vector<TBuffer*> added;
  // Collected first because FreeBuffer changes the table, which ForEach forbids.
  buffers_.ForEach([&](std::int64_t n, TBuffer* b) {
    if (n > undo_.BlockCount) added.push_back(b);
  });
  for (TBuffer* b : added) {
    // A pinned block cannot be freed under its handle, so it is only emptied.
    if (b->pin_count_ == 0) {
      FreeBuffer(b);
    } else {
      if (b->queued_) std::erase(dirty_, b);
      b->Clear();
    }
  }
  if (!IsOpen()) return;
  try {
    // Example: DataStart 512, 10 blocks at BeginUndo and 1024-byte blocks give 512 + 10240 =
    // 10752.
    const std::int64_t end = DataStart() + undo_.BlockCount * BlockSizeOnDisk();
    if (GetFileSize() > end) Truncate(end);
  } catch (...) {
  }
}

// The window stops short of the first block that is already cached. Forward, n = 5 and k = 4 with
// 20 blocks aim at 5..8, and a cached block 7 shrinks this to 5..6. Backward, 5 and 4 aim at 2..5,
// and a cached block 3 shrinks this to 4..5.
void TBufferedFile::ReadBlocks(std::int64_t n, std::int32_t k, TScanDirection direction) {
  ++stats_.BlockReads;
  const std::int64_t block_size = BlockSizeOnDisk();
  std::int64_t first = n, last = n;
  if (direction == TScanDirection::Backward) {
    first = std::max<std::int64_t>(1, n - k + 1);
    for (std::int64_t b = n - 1; b >= first; --b)
      if (CachedBuffer(b)) {
        first = b + 1;
        break;
      }
  } else {
    last = std::max(n, std::min(BlockCount(), n + k - 1));
    for (std::int64_t b = n + 1; b <= last; ++b)
      if (CachedBuffer(b)) {
        last = b - 1;
        break;
      }
  }
  const std::int64_t length = (last - first + 1) * block_size;
  read_area_.resize(std::size_t(length));
  read_window_offset_ = DataStart() + (first - 1) * block_size;
  read_window_length_ = length;
  // The window is cleared on every exit. While it is set, writes that ObtainBuffer triggers inside
  // the window mark their buffers with skip_next_load_.
  struct TWindowReset {
    TBufferedFile* file;
    ~TWindowReset() { file->read_window_offset_ = file->read_window_length_ = 0; }
  } reset{this};

  // Blocks that exist only in the cache lie past the end of the file.
  const bool allow_short = (Exclusive() || table_.InTransaction()) && table_.Modified();
  std::int64_t got = ReadAt(read_window_offset_, read_area_.data(), length, allow_short);
  ++stats_.ReadCalls;
  stats_.BytesRead += got;

  // Only whole blocks read are loaded. If n lies past them, GetBuffer finds nothing and raises
  // corruption.
  const std::int64_t blocks = got / block_size;
  auto load = [&](std::int64_t b) {
    const std::uint8_t* slot = read_area_.data() + (b - first) * block_size;
    if (TBuffer* cached = CachedBuffer(b)) {
      // A buffer written after the window was read is newer than these bytes, so it skips this one
      // load. Pinned or modified buffers keep their own contents.
      if (cached->skip_next_load_) cached->skip_next_load_ = false;
      else if (cached->pin_count_ == 0 && !cached->modified_) cached->LoadFrom(slot);
      return;
    }
    std::unique_ptr<TBuffer> buffer = ObtainBuffer();
    buffer->number_ = b;
    try {
      buffer->LoadFrom(slot);
    } catch (...) {
      Unlink(buffer.get());  // it is in the chain but never joined the list
      throw;
    }
    Insert(std::move(buffer));
  };
  // Block n goes last so that it is the most recently used of the window.
  for (std::int64_t b = first; b < first + blocks; ++b)
    if (b != n) load(b);
  if (n < first + blocks) load(n);
}

// queued_ keeps a buffer from entering dirty_ twice, however often it is unpinned.
void TBufferedFile::ReleaseBuffer(TBuffer& buffer) noexcept {
  assert(buffer.pin_count_ > 0);
  if (buffer.pin_count_ > 0) --buffer.pin_count_;
  if (buffer.modified_ && !buffer.queued_) {
    buffer.queued_ = true;
    dirty_.push_back(&buffer);
  }
}

// Counts pinned buffers too, unlike the write paths, which skip or refuse them.
bool TBufferedFile::HasDirtyBuffers() const noexcept {
  return buffers_.Any([](const TBuffer* b) { return b->modified_; });
}

// An exclusive file rebuilds the queue from every queued, unpinned buffer. A shared file only
// drops entries that StoreTo already cleared. Returns false when there is nothing to write.
bool TBufferedFile::WriteDirtyBuffers() {
  if (Exclusive()) {
    dirty_.clear();
    buffers_.ForEach([this](std::int64_t, TBuffer* b) {
      if (b->queued_ && b->pin_count_ == 0) dirty_.push_back(b);
    });
  } else {
    std::erase_if(dirty_, [](TBuffer* b) { return !b->queued_; });  // cleared since it was queued
  }
  if (dirty_.empty()) return false;
  std::size_t written = 0;
  try {
    WriteRuns(dirty_, written);
  } catch (...) {
    // Runs already written leave the queue; the rest stay in it.
    dirty_.erase(dirty_.begin(), dirty_.begin() + std::ptrdiff_t(written));
    // Swapping with an empty vector releases the write area's memory, not only its contents.
    std::vector<std::uint8_t>().swap(write_area_);
    throw;
  }
  dirty_.clear();
  return true;
}

// Example: with 40 buffers, the 20 nearest the tail are examined.
bool TBufferedFile::WriteColdBuffers() {
  // The colder half of the chain: what will be evicted next. Pages near the
  // front (a tree's root and branches, touched by every insert) stay
  // modified and are written once, at the flush, instead of once per pass.
  cold_.clear();
  std::size_t walked = 0;
  const std::size_t half = std::max<std::size_t>(1, buffers_.size() / 2);
  for (TBuffer* b = tail_; b && walked < half; b = b->prev_, ++walked)
    if (b->queued_ && b->pin_count_ == 0) cold_.push_back(b);
  // When nothing cold is queued, every dirty buffer is written instead.
  if (cold_.empty()) return WriteDirtyBuffers();
  std::size_t written = 0;
  // Whether the writes return or throw, this drops from dirty_ every buffer whose queued_ StoreTo
  // cleared.
  struct TQueueCompaction {
    std::vector<TBuffer*>& dirty;
    ~TQueueCompaction() { std::erase_if(dirty, [](TBuffer* b) { return !b->queued_; }); }
  } compaction{dirty_};
  WriteRuns(cold_, written);
  return true;
}

// Sorts by number and writes each run of consecutive blocks with one WriteAt call. Blocks 3, 4, 5
// and 9 make two runs. written counts the list entries already on disk.
void TBufferedFile::WriteRuns(std::vector<TBuffer*>& list, std::size_t& written) {
  std::sort(list.begin(), list.end(), [](TBuffer* a, TBuffer* b) { return a->number_ < b->number_; });
  const std::int64_t block_size = BlockSizeOnDisk();
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = start + 1;
    while (end < list.size() && list[end]->number_ == list[end - 1]->number_ + 1) ++end;
    for (std::size_t i = start; i < end; ++i)
      if (list[i]->pin_count_ > 0) RaiseCorrupt();
    const std::int64_t first = list[start]->number_;
    write_area_.resize(std::size_t(std::int64_t(end - start) * block_size));
    for (std::size_t i = start; i < end; ++i) {
      TBuffer* b = list[i];
      b->StoreTo(write_area_.data() + std::int64_t(i - start) * block_size);
      std::int64_t offset = DataStart() + (b->number_ - 1) * block_size;
      // Marks blocks that lie inside a pending read window, so the older bytes already read for
      // them are not loaded over the newer data.
      if (read_window_length_ > 0 && offset >= read_window_offset_ &&
          offset < read_window_offset_ + read_window_length_)
        b->skip_next_load_ = true;
    }
    try {
      WriteAt(DataStart() + (first - 1) * block_size, write_area_.data(), std::int64_t(write_area_.size()));
    } catch (...) {
      // The run is not on disk: its buffers stay modified and queued so
      // that a later flush writes them again.
      for (std::size_t i = start; i < end; ++i) list[i]->modified_ = list[i]->queued_ = true;
      throw;
    }
    // The table is marked after each run, so even a flush that fails partway records the runs
    // already written.
    table_.MarkModified();
    ++stats_.WriteRuns;
    start = written = end;
  }
}

void TBufferedFile::FreeBuffer(TBuffer* b) noexcept {
  assert(b->pin_count_ == 0);
  if (b->queued_) std::erase(dirty_, b);
  Unlink(b);
  // FreeBuffer must be called with an unpinned buffer, and it takes the buffer out of the queue,
  // the chain and the table.
  buffers_.Remove(b->number_);  // frees b
}

void TBufferedFile::DropBuffers() {
  // EndUndo runs first so that its pins are dropped before the assertion below.
  EndUndo();  // its pins go with the buffers
  // Dropping a pinned buffer would leave its handle dangling.
  assert(!buffers_.Any([](const TBuffer* b) { return b->pin_count_ > 0; }));
  // The chain is emptied before the table frees the buffers, so no link outlives its buffer.
  head_ = tail_ = nullptr;
  dirty_.clear();
  buffers_.Clear();
  std::vector<std::uint8_t>().swap(read_area_);
  std::vector<std::uint8_t>().swap(write_area_);
  ForgetDeferredChanges();
}

// Frees clean, unpinned buffers from the tail until at most the initial capacity remains. The
// limit then shrinks to whatever is left, but never below the initial capacity.
void TBufferedFile::TrimBuffers() {
  EnsureCapacity();
  const std::int32_t initial = InitialCapacity();
  for (TBuffer* b = tail_; b && std::int64_t(buffers_.size()) > initial;) {
    TBuffer* prev = b->prev_;
    if (!b->modified_ && b->pin_count_ == 0) FreeBuffer(b);
    b = prev;
  }
  capacity_ = std::max(std::int32_t(buffers_.size()), initial);
}

// In debug builds only, checks that the chain and the table hold the same buffers under matching
// numbers and that every queued buffer is modified.
void TBufferedFile::Check() const {
#ifndef NDEBUG
  std::size_t chained = 0;
  for (TBuffer* b = head_; b; b = b->next_) {
    ++chained;
    assert(CachedBuffer(b->number_) == b);
    assert(!b->queued_ || b->modified_);
  }
  assert(chained == buffers_.size());
  buffers_.ForEach([](std::int64_t n, const TBuffer* b) { assert(b->number_ == n); });
#endif
}

}  // namespace gavrix
