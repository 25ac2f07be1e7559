// Memo files of dBASE (.dbt) and FoxPro (.fpt) tables.
//
// A memo field of a record holds a block number; the memo starts at
// block number * block size. Block 0 is the header, so 0 means "no memo".
//
// .dbt, dBASE III (tables 0x83): 512-byte blocks.
//   offset size  meaning
//   0      4     next free block (LE)
//   memo   n     text ended by 0x1A (dBASE III writes 0x1A 0x1A)
//
// .dbt, dBASE IV, 5 and 7 (tables 0x8B, 0x8C, 0x7B, 0xCB ...):
//   0      4     next free block (LE)
//   8      8     table name (dBASE IV)
//   20     2     block size in bytes (LE; 64 .. 2048 in real files, 0 = 512;
//                a size that is not a multiple of 64 is a damaged header)
//   memo:  0 4   FF FF 08 00
//          4 4   length (LE) including these 8 bytes
//          8 n   the data (binary memos hold 0x1A and 0x1F bytes: the length
//                alone ends them)
//   A memo without the FF FF 08 00 mark is read as in dBASE III.
//
// .fpt, FoxPro and Visual FoxPro (big-endian):
//   0      4     next free block (BE)
//   6      2     block size (BE; 0 means 1-byte blocks)
//   memo:  0 4   type (BE): 0 picture, 1 text, 2 object
//          4 4   length of the data (BE)
//          8 n   the data
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bde/source_file.h"

namespace gavrix::bde {

enum class TMemoLayout : std::uint8_t { mlDbase3, mlDbase4, mlFoxPro };

class TDbfMemoFile {
 public:
  // Opens and checks the header; raises ESourceError (seCorrupt) on a header
  // that cannot be a memo file of the layout.
  TDbfMemoFile(std::unique_ptr<TSourceFile> file, TMemoLayout layout);

  const std::filesystem::path& Path() const noexcept { return file_->Path(); }
  std::uint32_t BlockSize() const noexcept { return block_size_; }

  // Reads the memo at `block` into out (replacing its contents). Returns an
  // empty string on success, otherwise the problem ("block 912 is past the
  // end of the memo file"); out is then empty.
  std::string Read(std::uint32_t block, std::string& out);

 private:
  std::string ReadTerminated(std::uint64_t offset, std::string& out);

  std::unique_ptr<TSourceFile> file_;
  TMemoLayout layout_;
  std::uint32_t block_size_ = 512;
};

}  // namespace gavrix::bde
