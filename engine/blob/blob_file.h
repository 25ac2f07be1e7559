// TBlobFile: a table's BLOB file (extension TableBlobExtension, ".blb"),
// a header and fixed-size blocks; each BLOB value is a chain of blocks.
//
// File layout (little-endian):
//
//   | offset | size                     | content                               |
//   |--------|--------------------------|---------------------------------------|
//   | 0      | 512                      | file header                           |
//   | 512    | block size x block count | blocks 1, 2, ...; block n starts at   |
//   |        |                          | 512 + (n - 1) x block size            |
//
// File header (512 bytes):
//
//   | offset | size | field         | meaning                                     |
//   |--------|------|---------------|---------------------------------------------|
//   | 0      | 4    | UpdateCount   | +1 (32-bit, wrapping) each header write     |
//   | 4      | 4    | reserved      | 0                                           |
//   | 8      | 1    | Version       | 6                                           |
//   | 9      | 16   | Signature     | MD5 digest of the engine signature          |
//   | 25     | 4    | FreeBlockHead | first block of the free list, 0 when empty  |
//   | 29     | 4    | NextNewBlock  | block count + 1; 1 in an empty file         |
//   | 33     | 1    | reserved      | ignored when read; written as 0             |
//   | 34     | 478  | reserved      | 0                                           |
//
// Block header (18 bytes at the start of every block; the data area is the
// block size - 18 bytes):
//
//   | offset | size | field     | meaning                                         |
//   |--------|------|-----------|-------------------------------------------------|
//   | 0      | 4    | PrevBlock | previous block of the chain, 0 in the first     |
//   | 4      | 4    | NextBlock | next block, 0 at the end; in a free block the   |
//   |        |      |           | next free block                                 |
//   | 8      | 2    | UsedBytes | bytes of the value in this block's data area    |
//   | 10     | 4    | Stamp     | first block: the BLOB stamp; others 0           |
//   | 14     | 4    | BlobSize  | first block: size of the stored value; others 0 |
//
// A value of s bytes occupies the first ceil(s / (block size - 18)) blocks
// of its chain, all but the last of them full; a chain may be longer than
// its value needs (chains are reused in place and never shrink) and the
// blocks after the last used one are not significant. The block size is
// chosen at table creation (64..65536, a multiple of 8) and kept in the data
// file header. When the table is encrypted, the header and every whole block
// (block header included) are stored encrypted with the table's cipher.
//
// Invariants of a sound chain, checked while it is walked:
//   1. Every NextBlock that is followed lies in 1..block count.
//   2. The block reached names the block it was reached from as PrevBlock
//      (so a chain that loops back on itself is caught at the first
//      revisit: the first block has PrevBlock 0).
//   3. The first block's Stamp equals the record's stamp.
//   4. The chain holds at least BlobSize bytes.
// A broken chain is GAVRIX_MEMOCORRUPT (1, 2) or GAVRIX_ENDOFBLOB (4); a
// stamp mismatch (3) is reported to the caller, which re-reads the record.
//
// Crash safety. A chain that a stored record names is never changed before
// the record stops naming it: a changed value goes to a new chain (free
// blocks, or blocks appended), the record is written, and only then is the
// old chain released to the free list (its first block gets stamp 0, its
// last block links to the old list head). A deleted record's chains stay
// with its slot and are emptied after the deletion is written; the slot's
// next record writes its values into them. A crash at any point therefore
// leaves every stored record naming an intact chain; what it can leave
// behind is a chain no record names and the free list does not hold (a
// leak, which verification reports).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/files/buffered_file.h"

namespace gavrix {

inline constexpr std::int64_t kBlobHeaderSize = 512;
inline constexpr std::int32_t kBlockHeaderSize = 18;
inline constexpr std::int32_t kMinBlobBlockSize = 64;
inline constexpr std::int32_t kMaxBlobBlockSize = 65536;

struct TBlobFileHeader {
  std::uint32_t UpdateCount = 0;
  std::uint8_t Version = 0;
  std::uint8_t Signature[16] = {};
  std::int32_t FreeBlockHead = 0;
  std::int32_t NextNewBlock = 1;

  static constexpr std::size_t kUpdateCount = 0, kVersion = 8, kSignature = 9, kFreeBlockHead = 25,
                               kNextNewBlock = 29;
  void Decode(const std::uint8_t* image);
  void Encode(std::uint8_t* image) const;  // kBlobHeaderSize bytes
};

// One cached block: its header fields and its data area (BufferSize()).
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBufferedFile& owner) : TBuffer(owner) {}

  std::int32_t PrevBlock = 0;
  std::int32_t NextBlock = 0;
  std::uint16_t UsedBytes = 0;
  std::int32_t Stamp = 0;
  std::int32_t BlobSize = 0;

  static constexpr std::size_t kPrevBlock = 0, kNextBlock = 4, kUsedBytes = 8, kStamp = 10, kBlobSize = 14;

  void ClearHeader() noexcept { PrevBlock = NextBlock = Stamp = BlobSize = 0, UsedBytes = 0; }
  void CopyFrom(const TBuffer& other) override;
  void Clear() override;
  void LoadFrom(const std::uint8_t* slot) override;
  void StoreTo(std::uint8_t* slot) override;
};

// A pinned block (the cache's handle, typed).
class TBlockHandle {
 public:
  TBlockHandle() = default;
  explicit TBlockHandle(TBufferHandle h) : h_(std::move(h)) {}
  explicit operator bool() const noexcept { return bool(h_); }
  TBlock* operator->() const noexcept { return static_cast<TBlock*>(h_.get()); }
  TBlock& operator*() const noexcept { return *static_cast<TBlock*>(h_.get()); }
  void Release() noexcept { h_.Release(); }

 private:
  TBufferHandle h_;
};

class TBlobFile : public TBufferedFile {
 public:
  // table_name: the name errors carry; block_size from the data file header.
  TBlobFile(std::string file_name, bool in_memory, TTableContext& table, std::string table_name,
            std::int32_t block_size, TFileRegistry& registry = FileRegistry());
  ~TBlobFile() override;

  std::string GetFileName() const override { return table_name_; }

  // --- Header --------------------------------------------------------------------
  // Fresh header: Version 6, the engine's Signature, NextNewBlock 1, rest 0.
  void CreateHeader();
  // Creates the file and writes a fresh header.
  void CreateBlobFile();
  // Opens the file, reads its header, checks version and signature
  // (12035, 12036) and ValidateHeader.
  void OpenBlobFile();
  // FreeBlockHead 0 or 1..block count, a block count the file holds:
  // otherwise GAVRIX_HEADERCORRUPT.
  void ValidateHeader();
  // Truncates to the header; UpdateCount 0, NextNewBlock 1, FreeBlockHead 0.
  void EmptyBlobFile();
  // The next block for a chain: the head of the free list, or a new block
  // at the end; its 18-byte header zeroed and the block marked modified.
  TBlockHandle AllocateBlock();
  // Deferred until the records are written (ApplyDeferredChanges):
  // ReleaseChain puts the chain starting at first_block on the free list,
  // EmptyChain leaves it with its slot, BlobSize 0. Both mark the first
  // block with stamp 0, which no record carries, so a reader holding a
  // record that named the chain sees a mismatch. Either is skipped when the
  // first block no longer carries stamp (its slot's next record took the
  // chain over) or the chain is not sound (it then stays where it is, a
  // leak that verification reports).
  void ReleaseChainLater(std::int32_t first_block, std::int32_t stamp);
  void EmptyChainLater(std::int32_t first_block, std::int32_t stamp);
  bool ApplyDeferredChanges() override;
  void ForgetDeferredChanges() noexcept override { deferred_.clear(); }
  // Block n (1..block count), pinned. remaining: how many consecutive blocks
  // the caller will want from n on, so that they come in one read.
  TBlockHandle GetBlock(std::int64_t n, std::int32_t remaining = 1);

  // --- Repair after a writer stopped ------------------------------------------------
  // Blocks the file holds whole; more than BlockCount() when a writer
  // stopped between writing blocks and the header that counts them.
  std::int64_t BlocksInFile();
  // Makes the header count blocks 1..count (the cache is dropped).
  void SetBlockCount(std::int64_t count);
  // Makes `blocks` (ascending, unique, in 1..block count, held by no chain)
  // the free list: each gets a cleared header linking to the next.
  void ReplaceFreeList(std::span<const std::int32_t> blocks);

  const TBlobFileHeader& Header() const noexcept { return header_; }
  std::int32_t BlockSize() const noexcept { return block_size_; }
  std::int32_t DataAreaSize() const noexcept { return block_size_ - kBlockHeaderSize; }
  void* CipherContext() const { return Table().CipherContext(); }
  [[noreturn]] void Raise(std::uint16_t code) const;

  // --- TBufferedFile ---------------------------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBlock>(*this); }
  [[noreturn]] void RaiseCorrupt() override;
  void CheckFull() override;
  void IncrementCount() override;
  std::int32_t InitialCapacity() const override;
  std::int32_t ReleaseThreshold() const override { return 1; }
  std::int32_t BlockSizeOnDisk() const override { return block_size_; }
  std::int32_t BufferSize() const override { return block_size_ - kBlockHeaderSize; }
  std::int64_t DataStart() const override { return kBlobHeaderSize; }
  std::int64_t BlockCount() const override { return std::int64_t(header_.NextNewBlock) - 1; }
  std::uint32_t ChangeCounter() const override { return header_.UpdateCount; }
  std::int32_t ScanDepth() const override { return 4; }
  std::int32_t GrowBy() const override { return 32; }
  // A chain read asks for its remaining blocks; the window is bounded by
  // the cache's capacity rather than the release threshold (1 here).
  std::int32_t ReadAheadCount(const TReadAheadHint* cursor, TScanDirection direction) override;
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override { header_changed_ = true; }
  void Empty() override { EmptyBlobFile(); }
  bool HeaderChanged() override;
  void SaveUndoState(std::vector<std::uint8_t>& state) const override;
  void RestoreUndoState(std::span<const std::uint8_t> state) override;

  // Scratch for decrypting a block as it is loaded.
  std::vector<std::uint8_t>& Scratch() noexcept { return scratch_; }

 private:
  std::string table_name_;
  std::int32_t block_size_;
  TBlobFileHeader header_;
  bool header_changed_ = false;
  std::vector<std::uint8_t> scratch_;
  struct TDeferred {
    std::int32_t FirstBlock;
    std::int32_t Stamp;
    bool Release;  // to the free list; otherwise emptied in place
  };
  std::vector<TDeferred> deferred_;
  void ReleaseChain(const TDeferred& chain);
};

// Reading and writing whole values along a chain.
enum class TChainRead : std::uint8_t { Ok, StampMismatch, Restart };

// Reads the stored bytes of the value whose chain starts at first_block
// (0: empty) and whose first block must carry stamp. Raises
// GAVRIX_MEMOCORRUPT / GAVRIX_ENDOFBLOB for broken chains.
TChainRead ReadBlobChain(TBlobFile& file, std::int32_t first_block, std::int32_t stamp,
                         std::vector<std::uint8_t>& out);

// Writes bytes along the chain starting at first_block (0: allocates one,
// and first_block becomes it), reusing the chain's blocks in place and
// appending blocks when it is too short; the tail of a longer chain stays
// linked and unused. Stamp and BlobSize go into the first block.
void WriteBlobChain(TBlobFile& file, std::int32_t& first_block, std::int32_t stamp,
                    std::span<const std::uint8_t> bytes);

// Marks the value empty (BlobSize 0, the new stamp) and keeps the chain.
void EmptyBlobChain(TBlobFile& file, std::int32_t first_block, std::int32_t stamp);

}  // namespace gavrix
