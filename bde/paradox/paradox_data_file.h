// The records of a Paradox .db file, in the order of its data block chain.
//
// Opening reads the header and walks the chain once, reading only the six
// block-header bytes of each block: a chain that loops, points past the end
// of the file or holds more records than its block can raise a corrupt error
// before the first record is read, and the record count is known exactly.
// Reading then goes block by block through one block-sized buffer.
//
// A password-protected table's blocks are deciphered here, as they are read
// (paradox_cipher.h): whole 256-byte chunks, so a protected block's records
// must lie in chunks the file holds completely.
//
// Invariants:
//  1. blocks_ lists each block number at most once, in chain order; every
//     block's records lie inside the file (DOS Paradox 3 files may end
//     part-way through their last block, after its records).
//  2. RecordCount() == the sum of the records of blocks_; it may differ
//     from the header's count (Header().RecordCount) in a damaged file,
//     which the caller reports.
//  3. Next() hands out views into buffer_, valid until the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bde/paradox/paradox_cipher.h"
#include "bde/paradox/paradox_file.h"
#include "bde/paradox/paradox_header.h"

namespace gavrix::bde::paradox {

class TParadoxDataFile {
 public:
  explicit TParadoxDataFile(std::unique_ptr<TSourceFile> file);

  const TParadoxHeader& Header() const noexcept { return header_; }
  const TSourceFile& File() const noexcept { return *file_; }
  std::uint32_t RecordCount() const noexcept { return record_count_; }
  bool Protected() const noexcept { return cipher_.has_value(); }

  void Rewind() noexcept;
  // The next record's bytes, or an empty span past the last record.
  std::span<const std::uint8_t> Next();

 private:
  struct TBlock {
    std::uint16_t Number;
    std::uint16_t Records;
  };
  void WalkChain();
  std::uint64_t BlockOffset(std::uint16_t number) const noexcept {
    return header_.HeaderSize + static_cast<std::uint64_t>(number - 1) * header_.BlockSize;
  }
  // The bytes to read for the first `bytes` of a block: whole chunks when
  // the block must be deciphered.
  std::size_t ReadSize(std::size_t bytes) const noexcept {
    return cipher_ ? (bytes + kCipherChunkSize - 1) / kCipherChunkSize * kCipherChunkSize : bytes;
  }
  // Reads the first `bytes` of block `number` into out (deciphered).
  void ReadBlock(std::uint16_t number, std::span<std::uint8_t> out, std::string_view what);

  std::unique_ptr<TSourceFile> file_;
  TParadoxHeader header_;
  std::optional<TParadoxCipher> cipher_;
  std::vector<TBlock> blocks_;
  std::uint32_t record_count_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t block_index_ = 0;  // next block to load
  std::size_t record_in_block_ = 0;
  std::size_t records_loaded_ = 0;
};

}  // namespace gavrix::bde::paradox
