// Damage made to order in a copy of a dBASE table: the tests that show how
// the reader and the transfer meet a broken file patch a few bytes of it.
//   header: 4 u32 record count, 8 u16 header length, 10 u16 record length
//   record r starts at header length + r * record length (deletion flag
//   first, then the fields)
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace gavrix::test {

struct TDbfLayout {
  std::uint32_t Records = 0;
  std::uint32_t HeaderLength = 0;
  std::uint32_t RecordLength = 0;
};

inline TDbfLayout ReadDbfLayout(const std::filesystem::path& dbf) {
  std::ifstream f(dbf, std::ios::binary);
  unsigned char h[12] = {};
  f.read(reinterpret_cast<char*>(h), sizeof h);
  return {std::uint32_t(h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t(h[7]) << 24), std::uint32_t(h[8] | h[9] << 8),
          std::uint32_t(h[10] | h[11] << 8)};
}

inline void PatchFile(const std::filesystem::path& file, std::uint64_t offset, std::string_view bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Overwrites bytes of record `record` (0-based) from `offset` within the
// record (0 is the deletion flag).
inline void PatchDbfRecord(const std::filesystem::path& dbf, std::uint32_t record, std::uint32_t offset,
                           std::string_view bytes) {
  const TDbfLayout l = ReadDbfLayout(dbf);
  PatchFile(dbf, l.HeaderLength + std::uint64_t(record) * l.RecordLength + offset, bytes);
}

// The header's record count.
inline void SetDbfRecordCount(const std::filesystem::path& dbf, std::uint32_t count) {
  const char bytes[4] = {char(count & 0xFF), char(count >> 8 & 0xFF), char(count >> 16 & 0xFF), char(count >> 24)};
  PatchFile(dbf, 4, {bytes, 4});
}

}  // namespace gavrix::test
