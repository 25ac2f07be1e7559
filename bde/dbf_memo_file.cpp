/*
 * Reads memo values from a dBASE .dbt or FoxPro .fpt file by block number. The constructor reads
 * the header once to fix the block size for the layout. Read then turns a block number into a byte
 * offset and reads either a length-prefixed memo or text up to 0x1A through ReadTerminated, used
 * for dBASE III and for unmarked dBASE IV memos. Read reports problems as a returned message
 * instead of throwing, so a bad memo costs only its value.
 */
#include "bde/dbf_memo_file.h"

#include <array>
#include <cstring>

#include "bde/source_error.h"

namespace gavrix::bde {

namespace {
constexpr std::size_t kHeaderRead = 24;
constexpr std::uint8_t kDbase4Mark[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr std::size_t kChunk = 4096;
// dBASE IV and later allocate memo blocks in multiples of 64 bytes.
constexpr std::uint32_t kDbase4BlockUnit = 64;

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint32_t Be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
}  // namespace

TDbfMemoFile::TDbfMemoFile(std::unique_ptr<TSourceFile> file, TMemoLayout layout)
    : file_(std::move(file)), layout_(layout) {
  std::array<std::uint8_t, kHeaderRead> h{};
  const std::size_t n = file_->ReadAt(0, h);
  // The bytes needed reach the end of the block-size field, bytes 6-7 in FoxPro and 20-21 in dBASE
  // IV; dBASE III needs only the next-free-block word.
  const std::size_t needed = layout == TMemoLayout::mlFoxPro ? 8 : layout == TMemoLayout::mlDbase4 ? 22 : 4;
  if (n < needed)
    RaiseSourceError(TSourceErrorKind::seCorrupt, file_->Path().string(),
                     "memo file header is " + std::to_string(n) + " bytes long, " + std::to_string(needed) +
                         " needed");
  switch (layout) {
    case TMemoLayout::mlDbase3:
      block_size_ = 512;
      break;
    case TMemoLayout::mlDbase4:
      block_size_ = static_cast<std::uint32_t>(h[20] | h[21] << 8);
      if (block_size_ == 0) block_size_ = 512;
      // Any other size would place memos inside the header or between
      // blocks: every memo read through it would be other bytes.
      if (block_size_ < kDbase4BlockUnit || block_size_ % kDbase4BlockUnit != 0)
        RaiseSourceError(TSourceErrorKind::seCorrupt, file_->Path().string(),
                         "memo block size " + std::to_string(block_size_) + " is impossible (it must be a multiple of " +
                             std::to_string(kDbase4BlockUnit) + ")");
      break;
    case TMemoLayout::mlFoxPro:
      // FoxPro stores the block size big-endian; with 0 taken as 1-byte blocks, the block number
      // is the byte offset.
      block_size_ = static_cast<std::uint32_t>(h[6] << 8 | h[7]);
      if (block_size_ == 0) block_size_ = 1;
      break;
  }
}

// Collects text up to 0x1A or the end of the file in 4096-byte chunks; it always returns an empty
// message, so a missing terminator is not an error.
std::string TDbfMemoFile::ReadTerminated(std::uint64_t offset, std::string& out) {
  std::array<std::uint8_t, kChunk> chunk;
  while (true) {
    const std::size_t n = file_->ReadAt(offset, chunk);
    if (n == 0) return {};  // the end of the file ends the memo too
    const void* end = std::memchr(chunk.data(), 0x1A, n);
    const std::size_t take = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - chunk.data()) : n;
    out.append(reinterpret_cast<const char*>(chunk.data()), take);
    if (end) return {};
    offset += n;
  }
}

std::string TDbfMemoFile::Read(std::uint32_t block, std::string& out) {
  out.clear();
  // Block 3 of 512-byte blocks starts at byte 1536; the 64-bit product cannot overflow.
  const std::uint64_t offset = static_cast<std::uint64_t>(block) * block_size_;
  const std::uint64_t size = file_->Size();
  if (block == 0 || offset >= size)
    return "block " + std::to_string(block) + " is past the end of the memo file (" + std::to_string(size) +
           " bytes)";
  if (layout_ == TMemoLayout::mlDbase3) return ReadTerminated(offset, out);

  std::array<std::uint8_t, 8> head{};
  if (file_->ReadAt(offset, head) < head.size())
    return "memo at block " + std::to_string(block) + " is cut short by the end of the file";
  std::uint64_t length;
  std::uint64_t data = offset + 8;
  if (layout_ == TMemoLayout::mlDbase4) {
    // A dBASE IV memo without the FF FF 08 00 mark is read as dBASE III text.
    if (std::memcmp(head.data(), kDbase4Mark, 4) != 0) return ReadTerminated(offset, out);
    const std::uint32_t stored = Le32(head.data() + 4);
    if (stored < 8) return "memo at block " + std::to_string(block) + " has the invalid length " + std::to_string(stored);
    // The dBASE IV length counts its 8-byte head and the FoxPro length does not, so a stored 108
    // here leaves 100 data bytes.
    length = stored - 8u;
  } else {
    length = Be32(head.data() + 4);
  }
  // Compared against the bytes left after the head, a form that cannot overflow, so a damaged
  // length never sizes out to a huge buffer.
  if (length > size - data)
    return "memo at block " + std::to_string(block) + " claims " + std::to_string(length) +
           " bytes, the memo file ends after " + std::to_string(size - data);
  out.resize(length);
  if (length != 0 &&
      file_->ReadAt(data, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}) != length) {
    out.clear();
    return "memo at block " + std::to_string(block) + " could not be read whole";
  }
  return {};
}

}  // namespace gavrix::bde
