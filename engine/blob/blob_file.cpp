/*
 * Manages a BLOB file: a header followed by fixed-size blocks, each with previous, next,
 * used-bytes, stamp and value-size fields before its data area. TBlock moves blocks between file
 * slots and the cache, decrypting on load and encrypting on store when the file has a cipher.
 * TBlobFile keeps the header in header_, with header_changed_ telling WriteHeader to write it. It
 * hands out blocks from the free list or past the last block, and queues chain releases and
 * emptyings until ApplyDeferredChanges. ReadBlobChain, WriteBlobChain and EmptyBlobChain walk one
 * value's chain; only the chain's first block carries the stamp and total size.
 */
#include "engine/blob/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/core/md5.h"

namespace gavrix {
namespace {

std::int32_t Get32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(std::uint32_t(v) >> (8 * i));
}

// How many further blocks a read needs, for the cache's read-ahead.
class TChainHint : public TReadAheadHint {
 public:
  // Tells the cache how many consecutive blocks the rest of a read still needs, whatever the
  // direction.
  explicit TChainHint(std::int32_t blocks) : blocks_(blocks) {}
  std::int32_t ConsecutiveBlocks(TScanDirection) const override { return blocks_; }

 private:
  std::int32_t blocks_;
};

// Blocks needed for bytes in data areas of area bytes, rounded up and clamped to 1..1048576. For
// example, 1000 bytes in 248-byte areas give (1000+247)/248 = 5, and 0 bytes give 1.
std::int32_t BlocksFor(std::int64_t bytes, std::int32_t area) {
  return std::int32_t(std::clamp<std::int64_t>((bytes + area - 1) / area, 1, 1 << 20));
}

}  // namespace

// --- Header ------------------------------------------------------------------

void TBlobFileHeader::Decode(const std::uint8_t* image) {
  // Each field is read at its fixed little-endian offset; other header bytes are ignored.
  UpdateCount = std::uint32_t(Get32(image + kUpdateCount));
  Version = image[kVersion];
  std::memcpy(Signature, image + kSignature, sizeof Signature);
  FreeBlockHead = Get32(image + kFreeBlockHead);
  NextNewBlock = Get32(image + kNextNewBlock);
}

void TBlobFileHeader::Encode(std::uint8_t* image) const {
  // The whole header is zeroed first, so bytes outside the named fields are written as 0.
  std::memset(image, 0, kBlobHeaderSize);
  Put32(image + kUpdateCount, std::int32_t(UpdateCount));
  image[kVersion] = Version;
  std::memcpy(image + kSignature, Signature, sizeof Signature);
  Put32(image + kFreeBlockHead, FreeBlockHead);
  Put32(image + kNextNewBlock, NextNewBlock);
}

// --- TBlock --------------------------------------------------------------------

void TBlock::CopyFrom(const TBuffer& other) {
  TBuffer::CopyFrom(other);
  // Block fields are copied only when the source is a TBlock too; otherwise only the base's data
  // is copied.
  if (const auto* b = dynamic_cast<const TBlock*>(&other)) {
    PrevBlock = b->PrevBlock;
    NextBlock = b->NextBlock;
    UsedBytes = b->UsedBytes;
    Stamp = b->Stamp;
    BlobSize = b->BlobSize;
  }
}

void TBlock::Clear() {
  TBuffer::Clear();
  // Clears both the data area and the block header fields.
  ClearHeader();
}

void TBlock::LoadFrom(const std::uint8_t* slot) {
  auto& file = static_cast<TBlobFile&>(Owner());
  const std::uint8_t* block = slot;
  // Decrypts a copy in the file's scratch buffer, so the slot bytes stay as they were.
  if (void* cipher = file.CipherContext()) {
    std::vector<std::uint8_t>& scratch = file.Scratch();
    scratch.assign(slot, slot + file.BlockSize());
    Engine().DecryptBuffer(cipher, scratch);
    block = scratch.data();
  }
  PrevBlock = Get32(block + kPrevBlock);
  NextBlock = Get32(block + kNextBlock);
  // Two bytes, low byte first: F8 01 reads as 504.
  UsedBytes = std::uint16_t(block[kUsedBytes] | block[kUsedBytes + 1] << 8);
  Stamp = Get32(block + kStamp);
  BlobSize = Get32(block + kBlobSize);
  CopyIn(block + kBlockHeaderSize);
}

void TBlock::StoreTo(std::uint8_t* slot) {
  auto& file = static_cast<TBlobFile&>(Owner());
  // The base stores the data area at the slot's start (and clears the
  // modified and queued flags); move it behind the block header.
  TBuffer::StoreTo(slot);
  // The source and destination overlap when the data area is longer than the header, so memmove is
  // required.
  std::memmove(slot + kBlockHeaderSize, slot, std::size_t(DataSize()));
  Put32(slot + kPrevBlock, PrevBlock);
  Put32(slot + kNextBlock, NextBlock);
  slot[kUsedBytes] = std::uint8_t(UsedBytes);
  slot[kUsedBytes + 1] = std::uint8_t(UsedBytes >> 8);
  Put32(slot + kStamp, Stamp);
  Put32(slot + kBlobSize, BlobSize);
  // Encryption covers the whole block, header included, after every field is in place.
  if (void* cipher = file.CipherContext())
    Engine().EncryptBuffer(cipher, std::span<std::uint8_t>(slot, std::size_t(file.BlockSize())));
}

// --- TBlobFile -------------------------------------------------------------------

TBlobFile::TBlobFile(std::string file_name, bool in_memory, TTableContext& table, std::string table_name,
                     std::int32_t block_size, TFileRegistry& registry)
    : TBufferedFile(std::move(file_name), in_memory, table, registry),
      table_name_(std::move(table_name)),
      block_size_(block_size) {
  // The block size must lie within the allowed range and be a multiple of 8; otherwise
  // GAVRIX_BLOBLIMIT is raised.
  if (block_size_ < kMinBlobBlockSize || block_size_ > kMaxBlobBlockSize || block_size_ % 8 != 0)
    Raise(GAVRIX_BLOBLIMIT);
}

TBlobFile::~TBlobFile() {
  // The cache goes with the base; the handle closes without raising.
  try {
    DropBuffers();
    Close();
  } catch (...) {
  }
}

void TBlobFile::Raise(std::uint16_t code) const {
  // Errors carry the table name, not a field name.
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_});
}

void TBlobFile::RaiseCorrupt() { Raise(GAVRIX_MEMOCORRUPT); }

void TBlobFile::CreateHeader() {
  header_ = {};
  header_.Version = kTableFormatVersion;
  // A new file carries this engine's signature digest. OpenBlobFile later accepts it, or the
  // default engine signature.
  std::memcpy(header_.Signature, Engine().SignatureDigest().data(), sizeof header_.Signature);
  // Block numbers start at 1; 0 means "no block" in chain and free-list links.
  header_.NextNewBlock = 1;
  header_changed_ = true;
}

void TBlobFile::CreateBlobFile() {
  CreateFile();
  CreateHeader();
  // The header is built before it is written, and force writes it whatever the changed flag says.
  WriteHeader(true);
  ResetStatistics();
}

void TBlobFile::ReadHeader() {
  std::uint8_t image[kBlobHeaderSize];
  ReadAt(0, image, kBlobHeaderSize);
  if (void* cipher = CipherContext()) Engine().DecryptBuffer(cipher, image);
  header_.Decode(image);
  header_changed_ = false;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !header_changed_) return false;
  // Every write bumps UpdateCount, which HeaderChanged compares to notice a write made elsewhere.
  ++header_.UpdateCount;
  std::uint8_t image[kBlobHeaderSize];
  header_.Encode(image);
  if (void* cipher = CipherContext()) Engine().EncryptBuffer(cipher, image);
  WriteAt(0, image, kBlobHeaderSize);
  // Writing the header marks the owning table as modified.
  Table().MarkModified();
  header_changed_ = false;
  return true;
}

bool TBlobFile::HeaderChanged() {
  // The re-read replaces header_ with the file's copy. The result tells whether UpdateCount moved
  // since this object last read or wrote it.
  const std::uint32_t known = header_.UpdateCount;
  ReadHeader();
  return header_.UpdateCount != known;
}

void TBlobFile::OpenBlobFile() {
  Open();
  // Any failure after Open closes the file again and rethrows the error.
  try {
    ReadHeader();
    if (header_.Version != kTableFormatVersion)
      Raise(header_.Version < kTableFormatVersion ? GAVRIX_OLDVERSION : GAVRIX_BADSIGNATURE);
    const TDigest& own = Engine().SignatureDigest();
    const TDigest standard = Md5(kDefaultEngineSignature);
    if (std::memcmp(header_.Signature, own.data(), 16) != 0 &&
        std::memcmp(header_.Signature, standard.data(), 16) != 0)
      Raise(GAVRIX_BADSIGNATURE);
    ValidateHeader();
  } catch (...) {
    Close();
    throw;
  }
  ResetStatistics();
}

void TBlobFile::ValidateHeader() {
  const std::int64_t count = BlockCount();
  // The free-list head must be 0 or a counted block, and the file must be long enough to hold
  // every counted block.
  if (count < 0 || header_.FreeBlockHead < 0 || header_.FreeBlockHead > count ||
      GetFileSize() < kBlobHeaderSize + count * block_size_)
    Raise(GAVRIX_HEADERCORRUPT);
}

std::int64_t TBlobFile::BlocksInFile() {
  // Counts only whole blocks after the header. A partial trailing block is not counted, and a file
  // shorter than the header counts 0.
  return std::max<std::int64_t>(0, GetFileSize() - kBlobHeaderSize) / block_size_;
}

void TBlobFile::SetBlockCount(std::int64_t count) {
  // The count must be non-negative, below INT32_MAX and backed by the file. The cache is dropped
  // before the header changes.
  if (count < 0 || count >= std::int64_t(INT32_MAX) || count > BlocksInFile()) RaiseCorrupt();
  DropBuffers();
  if (header_.NextNewBlock != count + 1) {
    header_.NextNewBlock = std::int32_t(count + 1);
    header_changed_ = true;
  }
  // A free-list head past the new count cannot be followed, so the free list is emptied.
  if (header_.FreeBlockHead > count) {
    header_.FreeBlockHead = 0;
    header_changed_ = true;
  }
}

void TBlobFile::ReplaceFreeList(std::span<const std::int32_t> blocks) {
  // Linked back to front, so that each block is pinned once.
  std::int32_t next = 0;
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    // Each listed block gets a cleared header, so a freed block carries no stamp or previous link.
    TBlockHandle block = GetBlock(*b);
    if (!block) RaiseCorrupt();
    block->ClearHeader();
    block->NextBlock = next;
    block->MarkModified();
    next = *b;
  }
  // After the loop, next is the first listed block, or 0 for an empty list, which empties the free
  // list.
  if (header_.FreeBlockHead != next) {
    header_.FreeBlockHead = next;
    header_changed_ = true;
  }
}

void TBlobFile::EmptyBlobFile() {
  DropBuffers();
  // Leaves only the header: no blocks, an empty free list and UpdateCount reset to 0. It is
  // written directly, bypassing WriteHeader.
  Truncate(kBlobHeaderSize);
  header_.UpdateCount = 0;
  header_.NextNewBlock = 1;
  header_.FreeBlockHead = 0;
  std::uint8_t image[kBlobHeaderSize];
  header_.Encode(image);
  if (void* cipher = CipherContext()) Engine().EncryptBuffer(cipher, image);
  WriteAt(0, image, kBlobHeaderSize);
  // Flushed at once only when the table asks for forced flushes.
  if (Table().ForceBufferFlush()) Flush();
  Table().MarkModified();
  header_changed_ = false;
}

void TBlobFile::CheckFull() {
  const std::int64_t next = BlockCount() + 1;
  // The next block number is checked against both the engine's record limit and its file size
  // limit.
  if (next > Engine().MaxRecords() || kBlobHeaderSize + next * block_size_ > Engine().MaxFileSize())
    Raise(GAVRIX_TABLEFULL);
}

void TBlobFile::IncrementCount() {
  // Raising NextNewBlock is what adds a block to the count; it takes effect on disk only when the
  // header is written.
  ++header_.NextNewBlock;
  header_changed_ = true;
}

std::int32_t TBlobFile::InitialCapacity() const {
  // Cache capacity comes from the engine's BLOB buffer limits and this file's buffer size.
  return CacheCapacity(Engine().MaxTableBlobBufferSize(), Engine().MaxTableBlobBufferCount(), BufferSize(), 60);
}

std::int32_t TBlobFile::ReadAheadCount(const TReadAheadHint* cursor, TScanDirection direction) {
  // Without a hint, one block is read. A hint's count is clamped to 1..Capacity(), and at least 1
  // when the capacity is 0.
  if (!cursor) return 1;
  return std::clamp(cursor->ConsecutiveBlocks(direction), 1, std::max(1, Capacity()));
}

TBlockHandle TBlobFile::GetBlock(std::int64_t n, std::int32_t remaining) {
  // A number beyond the count must never reach the cache, which would take
  // count + 1 for a new block.
  if (n < 1 || n > BlockCount()) RaiseCorrupt();
  TChainHint hint(remaining);
  return TBlockHandle(GetBuffer(&hint, remaining > 1, TScanDirection::Forward, n));
}

// The undo state: the header, its changed flag and how many deferred
// changes were queued.
void TBlobFile::SaveUndoState(std::vector<std::uint8_t>& state) const {
  // Layout: the encoded header, one flag byte, then the deferred count as a native-endian 64-bit
  // integer.
  state.resize(kBlobHeaderSize + 1 + sizeof(std::uint64_t));
  header_.Encode(state.data());
  state[kBlobHeaderSize] = header_changed_ ? 1 : 0;
  const std::uint64_t deferred = deferred_.size();
  std::memcpy(state.data() + kBlobHeaderSize + 1, &deferred, sizeof deferred);
}

void TBlobFile::RestoreUndoState(std::span<const std::uint8_t> state) {
  // A state of any other length is ignored.
  if (state.size() != kBlobHeaderSize + 1 + sizeof(std::uint64_t)) return;
  header_.Decode(state.data());
  // The flag is only ever set here, never cleared, so the restored header gets written if either
  // the saved state or the current one had a pending change.
  header_changed_ = state[kBlobHeaderSize] != 0 || header_changed_;
  std::uint64_t deferred = 0;
  std::memcpy(&deferred, state.data() + kBlobHeaderSize + 1, sizeof deferred);
  // Deferred changes queued after the save are dropped; those queued before it stay.
  if (deferred < deferred_.size()) deferred_.resize(std::size_t(deferred));
}

TBlockHandle TBlobFile::AllocateBlock() {
  TBlockHandle block;
  // A free-list block is unlinked first. Its next link must be 0 or another counted block, not
  // itself. With an empty free list, a new block past the last one is taken from the cache.
  if (header_.FreeBlockHead != 0) {
    block = GetBlock(header_.FreeBlockHead);
    if (!block) RaiseCorrupt();
    const std::int32_t next = block->NextBlock;
    if (next < 0 || next > BlockCount() || next == header_.FreeBlockHead) RaiseCorrupt();
    header_.FreeBlockHead = next;
    header_changed_ = true;
  } else {
    block = TBlockHandle(GetBuffer(nullptr, false, TScanDirection::None, BlockCount() + 1));
  }
  // Either way the header is cleared and the block marked modified, so a reused block loses its
  // old links and stamp.
  block->ClearHeader();
  block->MarkModified();
  return block;
}

void TBlobFile::ReleaseChainLater(std::int32_t first_block, std::int32_t stamp) {
  // First block 0 means no chain, and nothing is queued.
  if (first_block > 0) deferred_.push_back(TDeferred{first_block, stamp, true});
}

// Release false: the blocks stay linked, and later only the first block's stamp and size are
// cleared.
void TBlobFile::EmptyChainLater(std::int32_t first_block, std::int32_t stamp) {
  if (first_block > 0) deferred_.push_back(TDeferred{first_block, stamp, false});
}

bool TBlobFile::ApplyDeferredChanges() {
  if (deferred_.empty()) return false;
  std::vector<TDeferred> chains;
  // The queue is swapped out before the releases run, so deferred_ is empty even if a release
  // raises.
  chains.swap(deferred_);
  for (const TDeferred& chain : chains) ReleaseChain(chain);
  return true;
}

void TBlobFile::ReleaseChain(const TDeferred& chain) {
  const std::int64_t count = BlockCount();
  // An entry with stamp 0 or a first block out of range is skipped silently.
  if (chain.Stamp == 0 || chain.FirstBlock < 1 || chain.FirstBlock > count) return;
  TBlockHandle first = GetBlock(chain.FirstBlock);
  // The first block must still carry the queued stamp and be a chain head. Otherwise the chain now
  // holds another value and is left alone.
  if (!first || first->Stamp != chain.Stamp || first->PrevBlock != 0) return;
  if (!chain.Release) {
    first->Stamp = 0;
    first->BlobSize = 0;
    first->MarkModified();
    return;
  }
  // The last block of the chain, walked as a reader would; a chain that is
  // not sound is left alone rather than spliced into the free list.
  std::int32_t last = chain.FirstBlock;
  {
    TBlockHandle block = GetBlock(last);
    // steps bounds the walk by the block count, so a cycle stops it. Each next block must point
    // back at the one before.
    for (std::int64_t steps = 0; block && block->NextBlock != 0; ++steps) {
      const std::int32_t next = block->NextBlock;
      if (steps >= count || next < 1 || next > count || next == last) return;
      block.Release();
      block = GetBlock(next);
      if (!block || block->PrevBlock != last) return;
      last = next;
    }
    if (!block) return;
  }
  // Only the head loses its stamp and size. The whole chain then goes to the front of the free
  // list: with free head 9 and chain 4->6, block 6 links to 9 and the head becomes 4.
  first->Stamp = 0;
  first->BlobSize = 0;
  first->MarkModified();
  first.Release();
  TBlockHandle tail = GetBlock(last);
  if (!tail) return;
  tail->NextBlock = header_.FreeBlockHead;
  tail->MarkModified();
  header_.FreeBlockHead = chain.FirstBlock;
  header_changed_ = true;
}

// --- Chains --------------------------------------------------------------------------

TChainRead ReadBlobChain(TBlobFile& file, std::int32_t first_block, std::int32_t stamp,
                         std::vector<std::uint8_t>& out) {
  out.clear();
  // First block 0 is an empty value with nothing to read.
  if (first_block == 0) return TChainRead::Ok;
  const std::int32_t area = file.DataAreaSize();
  TBlockHandle block = file.GetBlock(first_block);
  // A null block, here or mid-chain, answers Restart so the caller can retry.
  if (!block) return TChainRead::Restart;
  // A different stamp means the chain now holds another value; the caller decides whether to
  // re-read the record.
  if (block->Stamp != stamp) return TChainRead::StampMismatch;
  const std::int64_t size = block->BlobSize;
  if (size < 0) file.RaiseCorrupt();
  if (size == 0) return TChainRead::Ok;
  // No chain without revisits holds more than every block of the file.
  if (size > file.BlockCount() * area) file.Raise(GAVRIX_ENDOFBLOB);
  out.resize(std::size_t(size));

  std::int64_t done = 0;
  std::int32_t previous = 0, current = first_block;
  while (true) {
    // Every block must point back at the previous one, and the head at 0.
    if (block->PrevBlock != previous) file.RaiseCorrupt();
    // For example, 600 bytes in 248-byte areas copy 248, 248 and 104 bytes from three blocks.
    const std::int64_t n = std::min<std::int64_t>(area, size - done);
    std::memcpy(out.data() + done, block->Data(), std::size_t(n));
    done += n;
    if (done == size) break;
    const std::int32_t next = block->NextBlock;
    // A chain that ends before size bytes is reported as GAVRIX_ENDOFBLOB rather than as
    // corruption.
    if (next == 0) file.Raise(GAVRIX_ENDOFBLOB);
    if (next < 1 || next > file.BlockCount() || next == current) file.RaiseCorrupt();
    block.Release();
    previous = current;
    current = next;
    // The hint is the number of blocks still needed: 352 bytes left in 248-byte areas gives 2.
    block = file.GetBlock(next, BlocksFor(size - done, area));
    if (!block) return TChainRead::Restart;
  }
  return TChainRead::Ok;
}

void WriteBlobChain(TBlobFile& file, std::int32_t& first_block, std::int32_t stamp,
                    std::span<const std::uint8_t> bytes) {
  // BlobSize is 32-bit, so a larger value is refused.
  if (bytes.size() > std::size_t(INT32_MAX)) file.Raise(GAVRIX_ENDOFBLOB);
  const std::int64_t size = std::int64_t(bytes.size());
  const std::int32_t area = file.DataAreaSize();
  TBlockHandle block;
  std::int32_t current;
  // With no chain yet, a block is allocated and its number returned through first_block.
  if (first_block == 0) {
    block = file.AllocateBlock();
    current = first_block = std::int32_t((*block).BlockNumber());
  } else {
    block = file.GetBlock(first_block, BlocksFor(size, area));
    if (!block) file.RaiseCorrupt();
    current = first_block;
  }
  // Only the head carries PrevBlock 0, the stamp and the full size.
  block->PrevBlock = 0;
  block->Stamp = stamp;
  block->BlobSize = std::int32_t(size);

  std::int64_t done = 0;
  while (true) {
    const std::int64_t n = std::min<std::int64_t>(area, size - done);
    std::memcpy(block->Data(), bytes.data() + done, std::size_t(n));
    // Full blocks record the whole area; the last block records the remainder.
    block->UsedBytes = std::uint16_t(n);
    block->MarkModified();
    done += n;
    // The last block written keeps its old NextBlock, so surplus blocks of a longer previous value
    // stay linked; readers stop by size.
    if (done == size) break;
    TBlockHandle next_block;
    // An existing link continues the old chain in place. Otherwise a new block is allocated and
    // linked.
    std::int32_t next = block->NextBlock;
    if (next != 0) {
      // Reuse the chain in place; it must still be this chain.
      if (next < 1 || next > file.BlockCount() || next == current) file.RaiseCorrupt();
      next_block = file.GetBlock(next, BlocksFor(size - done, area));
      if (!next_block || next_block->PrevBlock != current) file.RaiseCorrupt();
    } else {
      next_block = file.AllocateBlock();
      next = std::int32_t((*next_block).BlockNumber());
      block->NextBlock = next;
    }
    block.Release();
    next_block->PrevBlock = current;
    // Continuation blocks carry stamp 0 and size 0, so ReleaseChain never accepts one as a chain
    // head.
    next_block->Stamp = 0;
    next_block->BlobSize = 0;
    next_block->MarkModified();
    block = std::move(next_block);
    current = next;
  }
}

void EmptyBlobChain(TBlobFile& file, std::int32_t first_block, std::int32_t stamp) {
  // With no chain there is nothing to mark, and the empty value needs no block.
  if (first_block == 0) return;
  TBlockHandle block = file.GetBlock(first_block);
  if (!block) file.RaiseCorrupt();
  // The chain and its blocks are kept; the new stamp and size 0 make ReadBlobChain answer an empty
  // value.
  block->Stamp = stamp;
  block->BlobSize = 0;
  block->MarkModified();
}

}  // namespace gavrix
